#pragma once
// The base of the messenger's notification centres.
#include "comm/notilink/MsgNotiInfo.h"

#include <QImage>

// A place that shows notices. The base shows nothing and never reports a click.
class TMsgNotiCenter {
public:
    virtual ~TMsgNotiCenter() = default;

    // Shows a notice; the centre owns the pictures passed in.
    virtual void addNotiMsg(ENotiType aNotiType, const QString& aUniqueId, const QString& aNotiTitle,
        const QString& aNotiBody, const QString& aNotiLinkUrl, const QDateTime& aDate, QImage aImg,
        bool aSoundEnable, QImage aEE36Bmp)
    {
    }
    // Withdraws the notice of that id.
    virtual void closeMsgNoti(const QString& aUniqueId) { }

    // The user clicked a notice. Called on the main thread.
    const TMsgNotiFormEvent& OnMsgNotiOKClickEvent() const { return FOnMsgNotiOKClickEvent; }
    void setOnMsgNotiOKClickEvent(TMsgNotiFormEvent aEvent) { FOnMsgNotiOKClickEvent = std::move(aEvent); }

protected:
    TMsgNotiFormEvent FOnMsgNotiOKClickEvent;
};

// The centre of kind nctQuenza: accepts notices and withdrawals, shows nothing.
class TArdeno : public TMsgNotiCenter { };
