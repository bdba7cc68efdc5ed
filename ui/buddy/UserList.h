#pragma once
// The buddy list tab: one row per friend (picture with presence, name,
// nickname) under a search box, with commands to open a one-to-one or a
// secret room and to show the office position before the names; a click on
// a picture shows the contact's profile. In make mode (the custom chart
// editor's list) it lists the user too and sets a contact's position. The
// rows live in a model filtered by the search; changes always reach the
// model, also for rows the search hides. Between beginBuddyChanges and
// endBuddyChanges (a share of a sync's changes) new, renamed and departing
// contacts wait, and their rows change in one pass at the end.
// Main thread only.
#include "core/buddy/TalkIdList.h"
#include "foundation/client/ClientLib.h"
#include "ui/forms/FrameTabBase.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QLineEdit;
class QListView;
class QMenu;
class QSortFilterProxyModel;
class QTimer;
class QToolButton;
class TBackgroundTask;
class TBuddy;
class TBuddyMgr;
class TChatRoomMgr;
class TTalkUserListItemAppearance;
class TUserListModel;
struct TUserRow;

// What the contact list reaches of the session.
struct TUserListServices {
    // The session's managers; unset or null while it has none.
    std::function<TBuddyMgr*()> BuddyMgr;
    std::function<TChatRoomMgr*()> ChatRoomMgr;
    // Tells every list showing the contact of its changed record; may be unset.
    std::function<void(TBuddy* aBuddy)> BuddyChanged;
};

class TfmUserList : public TFrameTabBase {
public:
    static constexpr int kRowHeight = 59;
    static constexpr int kProfDnDelayMs = 250;

    // The profile detail window of a contact (owned by aOwner).
    using TShowProfileDetail = std::function<void(TBuddy& aBuddy, QWidget* aOwner)>;
    // The position list in choice mode over aParent (it goes with it); aChosen
    // hears the title chosen, or nothing (empty) when it closed without one.
    using TChoosePosition
        = std::function<void(QWidget* aParent, std::function<void(const QString& aPos)> aChosen)>;

    TfmUserList(TUserListServices aServices, QWidget* aParent);
    ~TfmUserList() override;

    void setOnShowProfileDetail(TShowProfileDetail aValue) { FOnShowProfileDetail = std::move(aValue); }
    void setOnChoosePosition(TChoosePosition aValue) { FOnChoosePosition = std::move(aValue); }
    // "직급 변경" gave the contact the position it holds now.
    void setOnPositionChanged(std::function<void(TBuddy& aBuddy)> aValue)
    {
        FOnPositionChanged = std::move(aValue);
    }

    // Rebuilds every row for the mode: the rows are made a share of the
    // contacts per turn of the event loop, a worker sorts them, and they
    // replace the rows shown when it is done; pictures follow as rows come
    // into view.
    void init(EUserUIMode aUserUIMode);
    // The rows of the last init are shown.
    bool Listed() const { return FListed; }
    void TabChanged(bool aActive) override;
    void updateBuddyProfile(TBuddy* aBuddy);
    void updateBuddyState(TBuddy* aBuddy);
    void beginBuddyChanges();
    void endBuddyChanges();
    // Shows the rows whose text contains aValue (trimmed, any letter case).
    void doSearch(const QString& aValue);
    bool IsSearching() const { return FIsSearching; }
    void doSelectedItemShowChatRoom();
    // The profile detail window of the row's contact (a click on its picture).
    void showUserProfileDetail(const QString& aTalkId);
    // "직급 변경" (make mode): the selected contact takes the chosen title.
    void MenuItem6Click();

    // The rows of a list of equal row heights that a view of aViewHeight
    // scrolled to aScrollPos shows; false without rows.
    static bool GetIndexInView(
        int aRowCount, int aRowHeight, int aScrollPos, int aViewHeight, int& aFirst, int& aLast);

    TUserListModel* Model() const { return FModel; }
    QSortFilterProxyModel* Filter() const { return FFilter; }
    EUserUIMode UserUIMode() const { return FUserUIMode; }

    QLineEdit* edtSearch;
    QToolButton* btnSearchClear;
    QListView* lvUserList;
    QMenu* pmUserListMenu;
    QAction* acMakeNormalChatRoom;
    QAction* acMakeSecreatChatRoom;
    QAction* miSecretBar;
    QAction* miPosDispBar;
    QAction* miPosDisp;
    QMenu* pmMakeMode;
    QAction* MenuItem6;
    QTimer* tmProfDnDelay;

protected:
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    TUserRow RowOf(TBuddy& aBuddy, bool aShowPos) const;
    // The rows of the next contacts init lists; once all are made, a worker sorts them.
    void makeListingShare();
    QImage PictureOf(const QString& aTalkId) const;
    // The rows of changed contacts: texts rewritten in place; rows that
    // come, go or move to their new name's place in one pass.
    void showProfileChanges(const std::vector<TBuddy*>& aBuddies);
    // The directory's records of those talk ids it still holds.
    std::vector<TBuddy*> KnownContacts(const QStringList& aTalkIds) const;
    // Rows come and go keeping the view on the contact at its top (a view at
    // the very top stays there) and the selected contact, whether the rows
    // change one at a time or in a reset of the model.
    void changeRowsKeepingPlace(const QSet<QString>& aLeaving, std::vector<TUserRow> aComing);
    void lvUserListScrollViewChange();
    void tmProfDnDelayTimer();
    void acMakeNormalChatRoomExecute();
    void acMakeSecreatChatRoomExecute();
    void makeChatRoom(
        const QString& aRoomId, const QString& aMemberIds, const QString& aMemberNames, bool aSecret);
    void ShowUserListPopupMenu(QPoint aPos);
    void pmUserListMenuPopup();
    void miPosDispClick();
    TBuddy* SelectedBuddy() const;
    bool IsOwnRecord(const TBuddy& aBuddy) const;
    TBuddyMgr* Buddies() const;

    TUserListServices FServices;
    EUserUIMode FUserUIMode = tvuView;
    bool FIsSearching = false;
    TUserListModel* FModel;
    QSortFilterProxyModel* FFilter;
    TTalkUserListItemAppearance* FAppearance;
    TShowProfileDetail FOnShowProfileDetail;
    TChoosePosition FOnChoosePosition;
    std::function<void(TBuddy& aBuddy)> FOnPositionChanged;
    bool FListed = false;
    // The contacts of the last init, taken into rows a share per turn.
    struct TListing {
        TBuddyMgr* From = nullptr;
        std::vector<TBuddy*> Contacts;
        size_t Next = 0; // the first contact not taken yet
        std::vector<TUserRow> Rows;
    };
    TListing FListing;
    QTimer* FListingTimer;
    // Contacts whose profile changed while the rows were being sorted.
    TTalkIdList FChangedWhileListing;
    // Contacts whose profile changed in the open share.
    TTalkIdList FChangedInShare;
    int FShareDepth = 0;
    std::unique_ptr<TBackgroundTask> FListRows;
};
