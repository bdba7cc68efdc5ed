#pragma once
// The rows of the chat room list: one per room, newest message first, rooms
// without a message at the bottom. Each row keeps what its appearance draws
// (title, last message, time label, unread badge, picture) and the date the
// order and the time label come from.
#include <QAbstractListModel>
#include <QDateTime>
#include <QImage>
#include <QString>

#include <deque>

struct TChatRoomRow {
    QString RoomId;
    QDateTime RecentDate; // the zero date when the room has no message
    QString Title;
    QString TextBottom; // the last message, or what became of the exit or the invitation
    QString TextRight; // the time label, or what became of the exit or the invitation
    // A room whose exit the server does not hold, a secret room whose
    // invitation the server does not hold, or that its member did not answer
    // in time, and a group room whose other members all wait for an
    // invitation the server does not hold: its time label and last-message
    // line say so.
    bool FailureMarked = false;
    int RImage = 0; // 1: the badge cell of the strip
    QString TextRightBottom; // the unread count over the badge
    QImage Picture; // null until a picture pass loads it
};

class TChatRoomListModel : public QAbstractListModel {
public:
    // Qt::DisplayRole is the title, Qt::DecorationRole the picture.
    enum TRole {
        RoomIdRole = Qt::UserRole + 1,
        RecentDateRole,
        TextBottomRole,
        TextRightRole,
        RImageRole,
        TextRightBottomRole,
        FailureMarkedRole,
    };
    static constexpr const char* kSendFailedLabel = "전송실패";
    static constexpr const char* kExitFailedText = "대화방을 나가지 못했습니다.";
    static constexpr const char* kInvitationFailedText = "비밀대화 초대를 보내지 못했습니다.";
    static constexpr const char* kInvitationExpiredLabel = "초대만료";
    static constexpr const char* kInvitationExpiredText = "비밀대화 초대가 만료되었습니다.";
    static constexpr const char* kGroupInvitationFailedText = "대화 초대를 보내지 못했습니다.";

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& aParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& aIndex, int aRole) const override;

    // Replaces every row in one reset.
    void setRows(std::deque<TChatRoomRow> aRows);
    const TChatRoomRow& row(int aRow) const { return FRows[static_cast<size_t>(aRow)]; }
    // The row of the room, -1 for none.
    int indexOf(const QString& aRoomId) const;

    void setTitle(int aRow, const QString& aTitle);
    // The badge: hidden below 1, the count up to 99, "99+" from 100.
    void setUnreadCount(int aRow, int aCount);
    void setPicture(int aRow, const QImage& aPicture);
    // Every time label again, against aNow (an invitation's mark stays).
    void refreshTimeLabels(const QDateTime& aNow);

    // Inserts aRow where a load puts it among aRows: a dated room before the
    // first row that is not newer, a room without a message on top (rooms
    // come oldest first, so those end up below every dated room).
    static void InsertByDate(std::deque<TChatRoomRow>& aRows, TChatRoomRow aRow);
    // The time label of a date: "생성됨" for the zero date.
    static QString TimeLabel(const QDateTime& aDate, const QDateTime& aNow);
    static QString BadgeText(int aCount);

private:
    void changed(int aRow, const QList<int>& aRoles);

    std::deque<TChatRoomRow> FRows;
};
