#pragma once
// One notice on its way between the messenger and the companion. Built into
// both programs.
#include "foundation/base/PelkoDateUtil.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class QImage;

// The kind of a notice; it travels on the link as its ordinal in decimal, and a
// received number outside the list is kept as it is.
enum ENotiType : int32_t {
    ntMsg = 0, // a chat message; the unique id is the room id
    ntNotice, // a groupware plug-in notice or an external link message
    ntInvite, // a video-meeting invitation; the unique id is the room id
    ntAlarm, // a groupware check alarm
    ntP2PVM, // not sent here
    ntP2PRDC // not sent here
};

struct TMsgNotiInfo {
    ENotiType NotiType = ntMsg;
    QString UniqueId; // the companion keys its shown notices by it
    QString MsgTitle;
    QString MsgBody;
    std::shared_ptr<const QImage> SenderImg; // not carried by the link
    QDateTime RecvDate = TPelkoDateUtil::ZeroDateTime();
    QString LinkUrl; // empty when there is none
    bool SoundEnable = false;
    bool GWIsPlugin = false; // not carried by the link
    int32_t GWPluginIndex = 0; // not carried by the link
    std::shared_ptr<const QImage> EE36Img; // not carried by the link
};

// Hands a notice over; the handler owns it from then on (it may be null).
using TMsgNotiFormEvent = std::function<void(std::unique_ptr<TMsgNotiInfo> aNotiInfo)>;
