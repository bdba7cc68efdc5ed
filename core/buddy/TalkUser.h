#pragma once
// One member of a chat room and the span of message dates its latest read
// advance covered (the room's view lowers the read counts of the messages in
// it). Main thread only.
#include "foundation/base/PelkoDateUtil.h"

#include <QDateTime>
#include <QString>

class TTalkUser {
public:
    const QString& UserId() const { return FUserId; }
    void setUserId(const QString& aValue) { FUserId = aValue; }
    const QString& TalkId() const { return FTalkId; }
    void setTalkId(const QString& aValue);
    const QString& UserName() const { return FUserName; }
    void setUserName(const QString& aValue) { FUserName = aValue; }
    const QDateTime& MsgReadDateFrom() const { return FMsgReadDateFrom; }
    const QDateTime& MsgReadDateTo() const { return FMsgReadDateTo; }
    // Only a later date moves the window: its old end becomes its start.
    void setMsgReadDateTo(const QDateTime& aValue);
    // Both ends as given.
    void setMsgReadDate(const QDateTime& aFrom, const QDateTime& aTo);

    // Talk id, "#" and user id.
    QString getTalkUserId() const;
    // The member for log lines.
    QString getString() const;

private:
    QString FUserId;
    QString FTalkId;
    QString FUserName;
    QDateTime FMsgReadDateFrom = TPelkoDateUtil::ZeroDateTime();
    QDateTime FMsgReadDateTo = TPelkoDateUtil::ZeroDateTime();
};
