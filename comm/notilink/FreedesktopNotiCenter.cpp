/*
 * Runs the companion process that shows notices, and passes notices and clicks between it and the
 * messenger. Construction clears away an old companion, makes a token, opens the link and only
 * then starts the new process, which gets the link's port as its argument. Notices leave through
 * addNotiMsg into the link's queue. Clicks and the port report come back through the link to two
 * private handlers, which pass them to the owner's events.
 */
#include "comm/notilink/FreedesktopNotiCenter.h"

#include "comm/notilink/NotiMgrRestSvr.h"
#include "foundation/base/Logger.h"
#include "foundation/client/ClientLib.h"
#include "foundation/crypto/PelkoCryptoFmx.h"

#include <QCoreApplication>
#include <QProcess>
#include <QUrl>

#include <chrono>
#include <thread>

namespace {

constexpr int kTokenBytes = 32;
// Kills after the first one while the old companion still runs, and the pause
// after each of the first kKillPauses of them.
constexpr int kKillRetries = 6;
constexpr int kKillPauses = 5;
constexpr auto kKillPause = std::chrono::milliseconds(200);
constexpr int kStartTimeoutMs = 5000;
// The companion ends at once on SIGTERM; do not wait long for one that hangs.
constexpr int kStopTimeoutMs = 1000;

QByteArray NewToken()
{
    // 32 random bytes become 64 hex characters, so the token can stand in an environment variable
    // and an HTTP header as it is.
    unsigned char bytes[kTokenBytes];
    TPelkoCryptoFmx::GetRandomBytes(bytes, sizeof(bytes));
    return QByteArray(reinterpret_cast<const char*>(bytes), sizeof(bytes)).toHex();
}

// Links come back from another program; only web pages may be opened.
bool IsWebLink(const QString& aLinkUrl)
{
    // Text without a scheme gives an empty one and is refused.
    const QString scheme = QUrl(aLinkUrl).scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

TFreedesktopNotiCenter::TFreedesktopNotiCenter()
{
    stopLeftCompanion();

    FToken = NewToken();
    // Port 0 makes the link search its range. It already listens when this returns, yet the
    // handlers set below miss nothing, because the link queues its events to this thread.
    FNotiMgrRestSvr = std::make_unique<TNotiMgrRestSvr>(0, FToken);
    FNotiMgrRestSvr->setOnNotiEvent(
        [this](std::unique_ptr<TMsgNotiInfo> aNotiInfo) { onMsgNotiOKClick(std::move(aNotiInfo)); });
    FNotiMgrRestSvr->setOnNotiAppActiveEvent([this] { onNotiAppActiveEvent(); });
    if (!FNotiMgrRestSvr->isActive()) {
        AddLog(lolError,
            QStringLiteral(
                "TFreedesktopNotiCenter / no free port from %1 to %2: no desktop notice in this session")
                .arg(kNotiLinkFirstPort)
                .arg(kNotiLinkLastPort));
        return;
    }
    // Still running after all the kills: no second companion is started beside it, and FCompanion
    // stays null.
    if (IsRunningApp(QLatin1String(kCompanionIdentifier))) {
        AddLog(lolWarn, QStringLiteral("Fail to kill Ardeno.app"));
        return;
    }
    startCompanion();
}

TFreedesktopNotiCenter::~TFreedesktopNotiCenter()
{
    // The request needs the link and first waits until queued notices are posted. Freeing the link
    // then ends events into this object before the process is stopped.
    FNotiMgrRestSvr->requestNotiAppClose();
    FNotiMgrRestSvr.reset();
    KillNotiCenterApp(QLatin1String(kCompanionIdentifier));
    // FCompanion is null when no start succeeded. The two waits together block for at most 2 x
    // 1000 ms.
    if (FCompanion && !FCompanion->waitForFinished(kStopTimeoutMs)) {
        FCompanion->kill();
        FCompanion->waitForFinished(kStopTimeoutMs);
    }
}

bool TFreedesktopNotiCenter::IsLinkListening() const
{
    return FNotiMgrRestSvr->isActive();
}

void TFreedesktopNotiCenter::stopLeftCompanion()
{
    const QString identifier = QLatin1String(kCompanionIdentifier);
    KillNotiCenterApp(identifier);
    // At most 1 + 6 kills and 5 x 200 ms of pauses, all on the constructing thread; no pause
    // follows the last kill.
    for (int retry = 0; retry < kKillRetries && IsRunningApp(identifier); ++retry) {
        KillNotiCenterApp(identifier);
        if (retry < kKillPauses)
            std::this_thread::sleep_for(kKillPause);
    }
}

void TFreedesktopNotiCenter::startCompanion()
{
    // The token goes through the environment: a command line is readable by
    // every local user.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kNotiLinkTokenEnv), QString::fromLatin1(FToken));
    environment.insert(
        QLatin1String(kNotiLinkParentEnv), QString::number(QCoreApplication::applicationPid()));

    auto companion = std::make_unique<QProcess>();
    companion->setProgram(QCoreApplication::applicationDirPath() + u'/' + QLatin1String(kCompanionFileName));
    companion->setArguments({ QString::number(FNotiMgrRestSvr->HttpServerPort()) });
    companion->setProcessEnvironment(environment);
    companion->setStandardInputFile(QProcess::nullDevice());
    companion->setProcessChannelMode(QProcess::ForwardedChannels);
    companion->start();
    // Blocks for up to 5 s. On failure the local QProcess is freed and FCompanion stays null,
    // which the destructor allows for.
    if (!companion->waitForStarted(kStartTimeoutMs)) {
        AddLog(lolWarn,
            QStringLiteral("TFreedesktopNotiCenter.startCompanion / %1").arg(companion->errorString()));
        return;
    }
    // The process id is known only once the process has started, so this cannot move above the
    // wait.
    RegisterRunningApp(QLatin1String(kCompanionIdentifier), companion->processId());
    FCompanion = std::move(companion);
}

void TFreedesktopNotiCenter::addNotiMsg(ENotiType aNotiType, const QString& aUniqueId,
    const QString& aNotiTitle, const QString& aNotiBody, const QString& aNotiLinkUrl, const QDateTime& aDate,
    QImage aImg, bool aSoundEnable, QImage aEE36Bmp)
{
    TMsgNotiInfo notice;
    notice.NotiType = aNotiType;
    notice.UniqueId = aUniqueId;
    notice.MsgTitle = aNotiTitle;
    notice.MsgBody = aNotiBody;
    notice.SenderImg = std::make_shared<const QImage>(std::move(aImg));
    notice.RecvDate = aDate;
    notice.LinkUrl = aNotiLinkUrl;
    notice.SoundEnable = aSoundEnable;
    notice.EE36Img = std::make_shared<const QImage>(std::move(aEE36Bmp));
    FNotiMgrRestSvr->queueShowNoti(notice);
}

void TFreedesktopNotiCenter::onMsgNotiOKClick(std::unique_ptr<TMsgNotiInfo> aNotiInfo)
{
    if (!aNotiInfo || !FOnMsgNotiOKClickEvent)
        return;
    // Only the link is dropped; the click itself is still reported. An empty link passes without a
    // warning.
    if (!aNotiInfo->LinkUrl.isEmpty() && !IsWebLink(aNotiInfo->LinkUrl)) {
        AddLog(lolWarn,
            QStringLiteral("TFreedesktopNotiCenter.onMsgNotiOKClick / link dropped: not http or https"));
        aNotiInfo->LinkUrl.clear();
    }
    FOnMsgNotiOKClickEvent(std::move(aNotiInfo));
}

void TFreedesktopNotiCenter::onNotiAppActiveEvent()
{
    if (FOnNotiAppActiveEvent)
        FOnNotiAppActiveEvent();
}
