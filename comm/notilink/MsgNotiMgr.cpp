/*
 * Stands between the messenger and one notification centre, chosen at construction and replaceable
 * through setNotiCenter. Outgoing notices pass the user's options and are shortened before the
 * centre gets them; clicks return through a lambda that setNotiCenter installs in the centre.
 * FNotiCenter may be null, and adding or closing a notice then does nothing.
 */
#include "comm/notilink/MsgNotiMgr.h"

#include "comm/notilink/FreedesktopNotiCenter.h"
#include "foundation/base/AppOption.h"
#include "foundation/base/Logger.h"
#include "foundation/base/ShownText.h"

TMsgNotiMgr::TMsgNotiMgr(TNotiCenterType aNotiCenterType)
    : FNotiCenterType(aNotiCenterType == nctAuto ? nctFreedesktopNotiCenter : aNotiCenterType)
{
    AddLog(lolInfo, QStringLiteral("TMsgNotiMgr.Create"));
    if (FNotiCenterType == nctQuenza) {
        setNotiCenter(std::make_unique<TArdeno>());
    } else if (FNotiCenterType == nctFreedesktopNotiCenter) {
        auto center = std::make_unique<TFreedesktopNotiCenter>();
        // Asked here because the base class has no IsLinkListening and the pointer is moved away
        // below.
        FNotiLinkUnavailable = !center->IsLinkListening();
        center->setOnNotiAppActiveEvent([this] {
            // The handler is read when the event arrives, so the owner may set it after
            // construction.
            if (FOnNotiAppActiveEvent)
                FOnNotiAppActiveEvent();
        });
        setNotiCenter(std::move(center));
    }
}

void TMsgNotiMgr::setNotiCenter(std::unique_ptr<TMsgNotiCenter> aNotiCenter)
{
    // The previous centre is destroyed here; for a TFreedesktopNotiCenter that also stops its
    // companion.
    FNotiCenter = std::move(aNotiCenter);
    if (FNotiCenter)
        FNotiCenter->setOnMsgNotiOKClickEvent(
            [this](std::unique_ptr<TMsgNotiInfo> aNotiInfo) { onMsgNotiOKClick(std::move(aNotiInfo)); });
}

TMsgNotiMgr::~TMsgNotiMgr() = default;

void TMsgNotiMgr::addNotiMsg(ENotiType aNotiType, const QString& aRoomId, const QString& aNotiTitle,
    const QString& aNotiBody, const QString& aNotiLinkUrl, const QDateTime& aDate, const QImage& aImg,
    const QImage& aEE36Bmp)
{
    if (!FNotiCenter || !AppOption().getBoolOption(aotNoticeEnable, true))
        return;
    const bool soundEnable = AppOption().getBoolOption(aotNoticeSoundEnable, true);
    // A notice shows a line of title and a few of body: a message megabytes
    // long goes to the companion and the desktop as its start.
    FNotiCenter->addNotiMsg(aNotiType, aRoomId, ShownLine(aNotiTitle), ShownLines(aNotiBody), aNotiLinkUrl,
        aDate, aImg, soundEnable, aEE36Bmp);
}

void TMsgNotiMgr::closeMsgNoti(const QString& aRoomId)
{
    // No option is checked: a notice can still be withdrawn after notices were switched off.
    if (FNotiCenter)
        FNotiCenter->closeMsgNoti(aRoomId);
}

void TMsgNotiMgr::onMsgNotiOKClick(std::unique_ptr<TMsgNotiInfo> aNotiInfo)
{
    if (aNotiInfo && FOnMsgNotiOKClickEvent)
        FOnMsgNotiOKClickEvent(std::move(aNotiInfo));
}
