/*
 * Keeps the chat room rows in a deque and serves them to a view through roles. A load builds its
 * ordered deque with InsertByDate, outside the model and without signals, and hands it over
 * through setRows. Later changes go through the setters, which announce only the roles they
 * touched. Badge and time texts are worked out when a row is written, not when it is read, so
 * labels age until refreshTimeLabels runs. The setters index FRows unchecked: a -1 from indexOf
 * has to be ruled out first.
 */
#include "ui/roomlist/ChatRoomListModel.h"

#include "foundation/base/PelkoDateUtil.h"
#include "foundation/client/ClientLib.h"

#include <algorithm>

int TChatRoomListModel::rowCount(const QModelIndex& aParent) const
{
    return aParent.isValid() ? 0 : static_cast<int>(FRows.size());
}

QVariant TChatRoomListModel::data(const QModelIndex& aIndex, int aRole) const
{
    if (!aIndex.isValid() || aIndex.row() >= rowCount())
        return {};
    const TChatRoomRow& r = row(aIndex.row());
    switch (aRole) {
    case Qt::DisplayRole:
        return r.Title;
    case Qt::DecorationRole:
        return r.Picture;
    case RoomIdRole:
        return r.RoomId;
    case RecentDateRole:
        return r.RecentDate;
    case TextBottomRole:
        return r.TextBottom;
    case TextRightRole:
        return r.TextRight;
    case RImageRole:
        return r.RImage;
    case TextRightBottomRole:
        return r.TextRightBottom;
    case FailureMarkedRole:
        return r.FailureMarked;
    default:
        return {};
    }
}

void TChatRoomListModel::setRows(std::deque<TChatRoomRow> aRows)
{
    beginResetModel();
    FRows = std::move(aRows);
    endResetModel();
}

int TChatRoomListModel::indexOf(const QString& aRoomId) const
{
    const auto it = std::find_if(
        FRows.begin(), FRows.end(), [&](const TChatRoomRow& r) { return r.RoomId == aRoomId; });
    return it == FRows.end() ? -1 : static_cast<int>(it - FRows.begin());
}

void TChatRoomListModel::setTitle(int aRow, const QString& aTitle)
{
    FRows[static_cast<size_t>(aRow)].Title = aTitle;
    changed(aRow, { Qt::DisplayRole });
}

void TChatRoomListModel::setUnreadCount(int aRow, int aCount)
{
    TChatRoomRow& r = FRows[static_cast<size_t>(aRow)];
    // Cell and text change together: a count of 5 gives cell 1 with "5", a count of 0 gives cell 0
    // with no text.
    r.RImage = aCount < 1 ? 0 : 1;
    r.TextRightBottom = BadgeText(aCount);
    changed(aRow, { RImageRole, TextRightBottomRole });
}

void TChatRoomListModel::setPicture(int aRow, const QImage& aPicture)
{
    FRows[static_cast<size_t>(aRow)].Picture = aPicture;
    changed(aRow, { Qt::DecorationRole });
}

void TChatRoomListModel::refreshTimeLabels(const QDateTime& aNow)
{
    // A marked row's TextRight may hold a failure notice instead of a time, so it must not be
    // overwritten.
    for (TChatRoomRow& r : FRows)
        if (!r.FailureMarked)
            r.TextRight = TimeLabel(r.RecentDate, aNow);
    // An empty list has no first or last row to name in the signal.
    if (!FRows.empty())
        emit dataChanged(index(0), index(rowCount() - 1), { TextRightRole });
}

void TChatRoomListModel::InsertByDate(std::deque<TChatRoomRow>& aRows, TChatRoomRow aRow)
{
    auto at = aRows.begin();
    // With rows dated 12:00 and 10:00, a row of 11:00 stops at 10:00 and goes before it. An equal
    // date also goes before the row already there.
    if (!TPelkoDateUtil::IsZeroDateTime(aRow.RecentDate))
        at = std::find_if(aRows.begin(), aRows.end(),
            [&](const TChatRoomRow& r) { return !(r.RecentDate > aRow.RecentDate); });
    aRows.insert(at, std::move(aRow));
}

QString TChatRoomListModel::TimeLabel(const QDateTime& aDate, const QDateTime& aNow)
{
    return TPelkoDateUtil::IsZeroDateTime(aDate) ? QStringLiteral("생성됨") : getTimeToStr(aDate, aNow);
}

QString TChatRoomListModel::BadgeText(int aCount)
{
    if (aCount < 1)
        return {};
    return aCount < 100 ? QString::number(aCount) : QStringLiteral("99+");
}

void TChatRoomListModel::changed(int aRow, const QList<int>& aRoles)
{
    emit dataChanged(index(aRow), index(aRow), aRoles);
}
