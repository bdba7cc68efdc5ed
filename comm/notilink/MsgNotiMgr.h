#pragma once
// What the rest of the messenger calls to raise or withdraw a system
// notification and to hear about clicks. It applies the user's notice options
// and hands the notice to a notification centre. Main thread only.
#include "comm/notilink/MsgNotiCenter.h"

#include <functional>
#include <memory>

enum TNotiCenterType : int32_t {
    nctAuto = 0, // the desktop's centre through the companion
    nctQuenza, // shows nothing
    nctFreedesktopNotiCenter,
    nctWindows10NotiCenter // no centre on this platform
};

class TMsgNotiMgr {
public:
    using TNotifyEvent = std::function<void()>;

    // nctAuto becomes nctFreedesktopNotiCenter; nctWindows10NotiCenter gets no
    // centre, and then every call does nothing.
    explicit TMsgNotiMgr(TNotiCenterType aNotiCenterType);
    ~TMsgNotiMgr();

    TMsgNotiMgr(const TMsgNotiMgr&) = delete;
    TMsgNotiMgr& operator=(const TMsgNotiMgr&) = delete;

    // Dropped while the option aotNoticeEnable is off; the sound follows
    // aotNoticeSoundEnable. Options are read for every notice. The pictures
    // stay the caller's.
    void addNotiMsg(ENotiType aNotiType, const QString& aRoomId, const QString& aNotiTitle,
        const QString& aNotiBody, const QString& aNotiLinkUrl, const QDateTime& aDate, const QImage& aImg,
        const QImage& aEE36Bmp);
    void closeMsgNoti(const QString& aRoomId);
    // Shows the notices in another centre from now on (a recording one in
    // tests, where no desktop centre runs); its clicks are reported as before.
    void setNotiCenter(std::unique_ptr<TMsgNotiCenter> aNotiCenter);

    TNotiCenterType NotiCenterType() const { return FNotiCenterType; }
    // The desktop's centre found no free port for its link: no notice reaches
    // the desktop in this session.
    bool NotiLinkUnavailable() const { return FNotiLinkUnavailable; }

    // A notice was clicked: kind, unique id, title, body, link (http or https
    // only) and sound flag as the companion sent them back.
    const TMsgNotiFormEvent& OnMsgNotiOKClickEvent() const { return FOnMsgNotiOKClickEvent; }
    void setOnMsgNotiOKClickEvent(TMsgNotiFormEvent aEvent) { FOnMsgNotiOKClickEvent = std::move(aEvent); }
    // The companion reported that it runs: the messenger shows its main window.
    const TNotifyEvent& OnNotiAppActiveEvent() const { return FOnNotiAppActiveEvent; }
    void setOnNotiAppActiveEvent(TNotifyEvent aEvent) { FOnNotiAppActiveEvent = std::move(aEvent); }

private:
    void onMsgNotiOKClick(std::unique_ptr<TMsgNotiInfo> aNotiInfo);

    TNotiCenterType FNotiCenterType;
    bool FNotiLinkUnavailable = false;
    std::unique_ptr<TMsgNotiCenter> FNotiCenter;
    TMsgNotiFormEvent FOnMsgNotiOKClickEvent;
    TNotifyEvent FOnNotiAppActiveEvent;
};
