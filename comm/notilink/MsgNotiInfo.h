#pragma once
// One notice on its way between the messenger and the companion, and the base
// of the messenger's notification centres. Built into both programs.
#include "foundation/base/PelkoDateUtil.h"

#include <QDateTime>
#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

// The kind of a notice; it travels on the link as its ordinal in decimal, and a
// received number outside the list is kept as it is.
enum ENotiType : int32_t {
    ntMsg = 0,   // a chat message; the unique id is the room id
    ntNotice,    // a groupware plug-in notice or an external link message
    ntInvite,    // a video-meeting invitation; the unique id is the room id
    ntAlarm,     // a groupware check alarm
    ntP2PVM,     // not sent here
    ntP2PRDC     // not sent here
};

struct TMsgNotiInfo {
    ENotiType NotiType = ntMsg;
    QString UniqueId;   // the companion keys its shown notices by it
    QString MsgTitle;
    QString MsgBody;
    QImage SenderImg;   // not carried by the link
    QDateTime RecvDate = TPelkoDateUtil::ZeroDateTime();
    QString LinkUrl;    // empty when there is none
    bool SoundEnable = false;
    bool GWIsPlugin = false;    // not carried by the link
    int32_t GWPluginIndex = 0;  // not carried by the link
    QImage EE36Img;     // not carried by the link
};

// Hands a notice over; the handler owns it from then on (it may be null).
using TMsgNotiFormEvent = std::function<void(std::unique_ptr<TMsgNotiInfo> aNotiInfo)>;

// A place that shows notices. The base shows nothing and never reports a click.
class TMsgNotiCenter {
public:
    virtual ~TMsgNotiCenter() = default;

    // Shows a notice; the centre owns the pictures passed in.
    virtual void addNotiMsg(ENotiType aNotiType, const QString& aUniqueId, const QString& aNotiTitle,
                            const QString& aNotiBody, const QString& aNotiLinkUrl, const QDateTime& aDate,
                            QImage aImg, bool aSoundEnable, QImage aEE36Bmp) { }
    // Withdraws the notice of that id.
    virtual void closeMsgNoti(const QString& aUniqueId) { }

    // The user clicked a notice. Called on the main thread.
    const TMsgNotiFormEvent& OnMsgNotiOKClickEvent() const { return FOnMsgNotiOKClickEvent; }
    void setOnMsgNotiOKClickEvent(TMsgNotiFormEvent aEvent) { FOnMsgNotiOKClickEvent = std::move(aEvent); }

protected:
    TMsgNotiFormEvent FOnMsgNotiOKClickEvent;
};
