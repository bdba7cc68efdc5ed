#pragma once
// The dialogs that pick people or rooms for a room: adding participants
// (friends list or organisation chart, picks shown as chips) and forwarding a
// message (to friends or to rooms). Their base listens to the buddy
// directory's finished thumbnails and redraws only the friend rows in view.
#include "core/buddy/BuddyMgr.h"
#include "core/room/ChatRoom.h"
#include "ui/chat/dialogs/InviteChipModel.h"
#include "ui/chat/dialogs/RoomDialogs.h"
#include "ui/orgchart/OrgChart.h"

#include <QFrame>

#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QTabWidget;
class QToolButton;
class TBackgroundTask;
class TChatRoomMgr;
class TOrgChartTreeViewItem;

// A friend row that is in view.
struct TUserViewItem {
    QString TalkID;
    int ItemIndex = 0;
};

class TInviteBaseForm : public TChatSubDialog {
public:
    // The data of a list row ("talkid" or "roomid").
    static constexpr int kRowIdRole = Qt::UserRole;
    // 1 when the row shows a picture of the buddy's own.
    static constexpr int kRowPictureTagRole = Qt::UserRole + 1;

    TInviteBaseForm(QWidget* aOwner, const QString& aCaption);
    ~TInviteBaseForm() override;

    // Registers the dialog as a listener of the directory's thumbnails.
    void setBuddyMgr(TBuddyMgr* aValue);
    TBuddyMgr* BuddyMgr() const { return FBuddyMgr; }
    void AddUserViewList(const QString& aTalkId, int aItemIndex);
    void ClearUserViewList() { FUserViewInList.clear(); }
    const std::vector<TUserViewItem>& UserViewInList() const { return FUserViewInList; }
    // A finished batch: redraws the rows in view whose buddy got a picture.
    void ProfDLObjReceive(const TProfDLObjList& aObjList);

protected:
    virtual void UpdateProfDLImage(const QString& aTalkId, int aItemIndex);
    virtual void TmUpdListTimer() { }

    // The friends search box (prompt "친구 찾기" and a clear button).
    QWidget* MakeSearchBox(QWidget* aParent, QLineEdit*& aEdit, QToolButton*& aClear);
    // Rows with check boxes from the room's filler; aIdKey names the row's id.
    static void FillList(QListWidget* aList, const TRoomListItems& aItems, const QString& aIdKey);
    // Appends the rows of aItems from aFirst to before aLast, unchecked.
    static void AppendRows(QListWidget* aList, const TRoomListItems& aItems, std::size_t aFirst,
        std::size_t aLast, const QString& aIdKey);
    // Shows only the rows (from aFirstRow on) whose text holds the trimmed search text, ignoring case.
    static void ApplySearch(QListWidget* aList, const QString& aText, int aFirstRow = 0);
    // The indexes of the rows now in view (visible rows only).
    static std::vector<int> RowsInView(QListWidget* aList);
    // Draws the friend rows in view, records them and asks for their thumbnails.
    void DrawFriendPicturesInView(QListWidget* aList);
    void DrawFriendPicture(QListWidgetItem* aItem);
    void RedrawFriendRow(QListWidget* aList, const QString& aTalkId, int aItemIndex);

    QTimer* tmUpdList;

private:
    std::vector<TUserViewItem> FUserViewInList;
    TBuddyMgr* FBuddyMgr = nullptr;
    int FListenerId = 0;
};

// A picked person under the lists: name and picture, with a cancel button
// when the pick can be taken back.
class TInviteItem : public QFrame {
public:
    TInviteItem(const TInviteChipModel::TChip& aChip, const QImage& aPicture, std::function<void()> aOnCancel,
        QWidget* aParent);
    const QString& TalkId() const { return FTalkId; }
    QToolButton* CancelButton() const { return FCancelBtn; }

private:
    QString FTalkId;
    QToolButton* FCancelBtn = nullptr;
};

class TfrmChatRoomAddUser : public TInviteBaseForm {
public:
    static inline const QString kOverLimitText
        = QStringLiteral("대화방 참여자 최대 인원이 초과되었습니다.  최대 인원 : ");

    // aOrgChart: what the chart tab reaches; without a chart manager getter there is no chart tab.
    TfrmChatRoomAddUser(QWidget* aOwner, TOrgChartSession aOrgChart);
    ~TfrmChatRoomAddUser() override;

    // Shows the members as fixed chips and lists the friends that can be added:
    // the directory is filtered and sorted on a worker, the rows come after.
    void init(TChatRoom* aChatRoom);
    // Every friend that can be added is in the list.
    bool FriendsListed() const { return FFriendsListed; }
    void ClearInviteList();
    // Receives the new members' talk ids, ";" between, when the user confirms.
    std::function<void(const QString& aInviteUserList)> OnConfirmBtnClickEvent;

    const TInviteChipModel& Chips() const { return FChips; }
    TfmOrgChart* OrgChartFrame() const { return FFrameOrgChart; }
    bool WarningShown() const;
    // A chip's cancel button.
    void onBtnInviteDelete(const QString& aTalkId);
    void TMSFMXBitmap1Click();
    QListWidgetItem* FriendRow(const QString& aTalkId) const;

    QTabWidget* TabControl1;
    QLineEdit* edtSearch;
    QToolButton* btnSearchClear;
    QListWidget* lvUserList;
    QListWidget* lbInviteList;
    QLabel* txtPopup;
    QPushButton* TMSFMXBitmap1;

protected:
    void UpdateProfDLImage(const QString& aTalkId, int aItemIndex) override;
    void TmUpdListTimer() override;

private:
    // Adds the next friends to the list, and asks for the turn of the event loop
    // that adds the ones after them.
    void AddFriendRows();
    void InitOrgFrame();
    // Adds a chip for the buddy; warns when the limit is reached.
    void addInviteUser(const QString& aTalkId, bool aRemovable);
    void delInviteUser(const QString& aTalkId);
    void RebuildChips();
    void ShowPopWarn();
    void lvUserListButtonChange(QListWidgetItem* aItem);
    void onTreeViewItemCheckChange(TOrgChartTreeViewItem* aNode);
    void TabControl1Change(int aIndex);

    TOrgChartSession FOrgChart;
    TChatRoom* FChatRoom = nullptr;
    TfmOrgChart* FFrameOrgChart = nullptr;
    TInviteChipModel FChips;
    // The friends the list shows, and how many of them it holds so far.
    TRoomListItems FFriends;
    std::size_t FFriendRowsAdded = 0;
    bool FFriendsListed = false;
    std::unique_ptr<TBackgroundTask> FListFriends;
    QTimer* tmAddFriendRows;
    QWidget* Rectangle4;
    QFrame* popWarn;
};

class TfrmChatRoomMsgForward : public TInviteBaseForm {
public:
    explicit TfrmChatRoomMsgForward(QWidget* aOwner = nullptr);

    // Lists the friends outside the room and the other rooms.
    void init(TChatRoom* aChatRoom);
    QString ForwardMsgId;
    // Forwards to the checked rows of the active tab, then closes.
    void btnOKClick();
    void lvUserListItemClick(QListWidgetItem* aItem);

    QPushButton* btnOK;
    QTabWidget* tabForwardList;
    QCheckBox* chkUsers;
    QLineEdit* edtSearch;
    QToolButton* btnSearchClear;
    QListWidget* lvUserList;
    QListWidget* lstChatRoom;

protected:
    void UpdateProfDLImage(const QString& aTalkId, int aItemIndex) override;
    void TmUpdListTimer() override;

private:
    void DrawRoomPicturesInView();
    void tabForwardListChange(int aIndex);

    TChatRoom* FChatRoom = nullptr;
    IChatRoomOwner* FChatRoomMgr = nullptr;
};
