/*
 * Holds a member's ids, name and read window, where one setter only moves the window forward and
 * the other stores both ends unchecked.
 */
#include "core/buddy/TalkUser.h"

void TTalkUser::setTalkId(const QString& aValue)
{
    if (aValue != FTalkId)
        FTalkId = aValue;
}

void TTalkUser::setMsgReadDateTo(const QDateTime& aValue)
{
    // An equal date is dropped too: taking it would make both ends the same and lose the span of
    // the last advance.
    if (aValue <= FMsgReadDateTo)
        return;
    FMsgReadDateFrom = FMsgReadDateTo;
    FMsgReadDateTo = aValue;
}

void TTalkUser::setMsgReadDate(const QDateTime& aFrom, const QDateTime& aTo)
{
    FMsgReadDateFrom = aFrom;
    FMsgReadDateTo = aTo;
}

QString TTalkUser::getTalkUserId() const
{
    return FTalkId + u'#' + FUserId;
}

QString TTalkUser::getString() const
{
    const QString format = QStringLiteral("yyyy-MM-dd hh:mm:ss");
    return QStringLiteral("UserId:%1, TalkId:%2, UserName:%3, ReadFrom:%4, ReadTo:%5")
        .arg(FUserId, FTalkId, FUserName, FMsgReadDateFrom.toString(format), FMsgReadDateTo.toString(format));
}
