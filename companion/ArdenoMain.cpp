/*
 * Joins the two halves of the companion: notices arriving over the notification link are recorded
 * in FMsgNotiList and passed to FNotificationCenter, and a click there looks the record up and
 * sends it back through FNotiMgrRestSvr. The unique id is the key both ways. A close request quits
 * the event loop through a single-shot timer.
 */
#include "companion/ArdenoMain.h"

#include "comm/notilink/NotiMgrRestSvr.h"
#include "companion/FreedesktopNotifications.h"

#include <QCoreApplication>
#include <QDBusConnection>

namespace {
// Notices that arrive right after the close request are still shown.
constexpr int kAppCloseDelayMs = 100;
}

TArdenoMain::TArdenoMain(int aMsgMainHttpPort, const QByteArray& aToken)
    : FNotificationCenter(std::make_unique<TFreedesktopNotifications>(QDBusConnection::sessionBus()))
    , FMsgMainHttpPort(aMsgMainHttpPort)
{
    FAppCloseTimer.setSingleShot(true);
    FAppCloseTimer.setInterval(kAppCloseDelayMs);
    QObject::connect(
        &FAppCloseTimer, &QTimer::timeout, QCoreApplication::instance(), &QCoreApplication::quit);

    const QString unavailable = FNotificationCenter->UnavailableReason();
    if (!unavailable.isEmpty())
        qWarning("Ardeno: notifications cannot show: %s", qPrintable(unavailable));
    if (aToken.isEmpty())
        qWarning("Ardeno: %s is not set; the messenger's requests will be refused", kNotiLinkTokenEnv);
    FNotificationCenter->OnClick = [this](const QString& aUniqueId) { onNotificationClick(aUniqueId); };

    FNotiMgrRestSvr = std::make_unique<TNotiMgrRestSvr>(FMsgMainHttpPort + 1, aToken);
    FNotiMgrRestSvr->setHttpClientPort(FMsgMainHttpPort);
    FNotiMgrRestSvr->setOnNotiEvent(
        [this](std::unique_ptr<TMsgNotiInfo> aNotiInfo) { onRequestMsgNotiShow(std::move(aNotiInfo)); });
    FNotiMgrRestSvr->setOnAppCloseEvent([this] { onAppCloseEvent(); });
    // Both handlers are in place before notifyServerActive announces the port, so a request that
    // follows the announcement finds them set.
    if (FNotiMgrRestSvr->isActive())
        FNotiMgrRestSvr->notifyServerActive();
    else
        qWarning(
            "Ardeno: no free port from %d to %d", FMsgMainHttpPort + 1, FNotiMgrRestSvr->HttpServerPort());
}

TArdenoMain::~TArdenoMain()
{
    FNotificationCenter->withdrawAll();
    FNotiMgrRestSvr.reset();
    FMsgNotiList.clear();
}

void TArdenoMain::onRequestMsgNotiShow(std::unique_ptr<TMsgNotiInfo> aNotiInfo)
{
    if (!aNotiInfo)
        return;
    // std::move only casts here, so the key is still read from aNotiInfo before the map takes the
    // pointer; afterwards the record is reached through the map.
    const TMsgNotiInfo& notice = *(FMsgNotiList[aNotiInfo->UniqueId] = std::move(aNotiInfo));
    FNotificationCenter->present(notice);
}

void TArdenoMain::onNotificationClick(const QString& aUniqueId)
{
    // Every shown notice has its record: records stay until replaced.
    const auto found = FMsgNotiList.find(aUniqueId);
    if (found != FMsgNotiList.end())
        FNotiMgrRestSvr->requestShowNoti(*found->second);
    FNotificationCenter->withdraw(aUniqueId);
}

void TArdenoMain::onAppCloseEvent()
{
    // Starting a running timer begins the 100 ms anew, so a second request at 60 ms moves the quit
    // to 160 ms.
    FAppCloseTimer.start();
}
