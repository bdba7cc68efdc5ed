#pragma once
// The chat room list tab: every room of the session but meeting rooms, newest
// message first, with title, last message, time label, unread badge and
// picture. Room events come in bursts, so they only ask for a reload, which
// waits until the burst is over. From the list the user opens a room, opens
// its info, renames it for himself, leaves it, exports its history or all
// rooms' history, and clears all his own room titles.
//
// Main thread only: the tab host's calls, the timers and the title changes.
#include "ui/forms/FrameTabBase.h"
#include "ui/forms/UiServices.h"
#include "ui/roomlist/ExportDialogs.h"

#include <QDateTime>
#include <QDialog>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QLabel;
class QListView;
class QMenu;
class QTimer;
class TBuddy;
class TBuddyMgr;
class TChatRoom;
class TChatRoomListModel;
class TTalkListItemAppearance;

// What the room list reaches of the session: its managers (the list needs
// them while the session is active) and what the export dialogs reach.
struct TChatRoomListServices {
    std::function<TChatRoomMgr*()> ChatRoomMgr;
    std::function<TBuddyMgr*()> BuddyMgr;
    std::function<TDbMgr*()> DBMgr;
    TExportServices Export;
};

using TMsgUnreadTotalCntEvent = std::function<void(int aTotal)>;
// The wall clock of the time labels.
using TWallClock = std::function<QDateTime()>;

// Asks whether to clear every own room title.
class TClearRoomTitleDlg : public QDialog {
public:
    explicit TClearRoomTitleDlg(QWidget* aParent);
};

class TfmChatRoomList : public TFrameTabBase {
public:
    static constexpr int kIdleReloadInterval = 200;
    static constexpr int kShortestReloadInterval = 30;
    static constexpr int kTimeLabelInterval = 30 * 60 * 1000;

    TfmChatRoomList(QWidget* aOwnerForm, TChatRoomListServices aServices, QWidget* aParent = nullptr);
    ~TfmChatRoomList() override;

    // Seams for tests; defaults are the message box and the system clock.
    void setPrompt(IUserPrompt* aPrompt) { FPrompt = aPrompt; }
    void setWallClock(TWallClock aClock) { FWallClock = std::move(aClock); }
    // The room title dialog, started with aTitle and owned by aParent (it
    // goes with the list): aConfirmed hears the edited title when the user
    // confirms. Nothing opens while unset.
    using TRoomTitleEditor = std::function<void(QWidget* aParent, const QPoint& aPos, const QString& aTitle,
        std::function<void(const QString& aTitle)> aConfirmed)>;
    void setRoomTitleEditor(TRoomTitleEditor aEditor) { FRoomTitleEditor = std::move(aEditor); }
    // The room info dialog of a room; nothing opens while unset.
    void setRoomInfoDialog(
        std::function<void(QWidget* aParent, const QPoint& aPos, TChatRoom& aRoom)> aDialog)
    {
        FRoomInfoDialog = std::move(aDialog);
    }

    void setMsgUnreadTotalCntEvent(TMsgUnreadTotalCntEvent aValue)
    {
        FMsgUnreadTotalCntEvent = std::move(aValue);
    }

    // Loads the rows, reports the total unread count and starts the timers.
    void init();
    void TabChanged(bool aActive) override;
    void onChatRoomModEvent(TChatRoom& aChatRoom);
    void onChatRoomDelEvent(const QString& aRoomId);
    // A reload after the burst: each request within the countdown restarts
    // it 10 ms shorter, down to 30 ms.
    void doRequestChatRoomListUpdate();
    void OnMsgUnreadCntEvent(const QString& aRoomId, int aMsgCnt);
    void updateChatRoomTitle(TChatRoom& aChatRoom);
    // The rows of the contact's rooms take their titles and pictures again;
    // between beginBuddyChanges and endBuddyChanges (a share of a sync's
    // changes) once for the whole share.
    void updateBuddyProfile(TBuddy& aBuddy);
    void updateBuddyState(TBuddy& aBuddy);
    void beginBuddyChanges();
    void endBuddyChanges();

    // The reload countdown ran out (the reload timer's handler).
    void onChatRoomListUpdateTimer();
    // The time labels' half-hour pass (the label timer's handler).
    void onMsgRecvTimeUpdateTimer();
    // Opens the room's chat window through the room manager.
    void showChatRoom(const QString& aRoomId);

    QListView* lvChatRoomList() const { return FList; }
    TChatRoomListModel* Model() const { return FModel; }
    QTimer* ChatRoomListUpdateTimer() const { return FChatRoomListUpdateTimer; }
    QMenu* ChatListMenu() const { return FMenu; }
    QWidget* RoomUpdateCallout() const { return FCoutRoomUpd; }

private:
    void loadChatRoomList();
    // Reports the rows' unread total; a reload reports only a changed one, so
    // it asks the launcher for no attention of its own.
    void reportUnreadTotal(bool aOnlyChanged);
    void updateRoomTitles();
    void showMemberChanges();
    void loadVisiblePictures(bool aOnlyMissing);
    void schedulePicturePass();
    TChatRoom* roomOf(int aRow) const;
    QString selectedRoomId() const;
    // Where a dialog opened from the list goes: its left edge half the list's
    // width left of the mouse, its top at the mouse.
    QPoint DialogPos() const;
    void place(QWidget* aDialog) const;
    void showMenu(const QPoint& aPos);
    void openRoomInfo(const QModelIndex& aIndex);
    void roomSetting();
    void exitRoom();
    void exportRoom();
    void exportAllRooms();
    // Shows an export dialog (a child of the list) modally.
    void openExport(QDialog* aDialog);
    void clearRoomTitles();
    // Tells the user a request's outcome in a notice over the list, while the list lives; what
    // waited behind the request goes on meanwhile.
    std::function<void(const QString& aText)> NoticeToUser();
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

    TChatRoomListServices FServices;
    TMsgUnreadTotalCntEvent FMsgUnreadTotalCntEvent;
    std::optional<int> FReportedUnreadTotal;
    IUserPrompt* FPrompt;
    TWallClock FWallClock;
    TRoomTitleEditor FRoomTitleEditor;
    std::function<void(QWidget*, const QPoint&, TChatRoom&)> FRoomInfoDialog;

    QListView* FList;
    TChatRoomListModel* FModel;
    TTalkListItemAppearance* FAppearance;
    QTimer* FMsgRecvTimeUpdateTimer = nullptr;
    QTimer* FChatRoomListUpdateTimer = nullptr;
    QTimer* FTmUpdList;
    QMenu* FMenu;
    QAction* FExitAction; // off for a room whose exit is on its way
    QWidget* FCoutRoomUpd;
    int FRoomTitleChangeMsgSubsID = 0;
    // Contacts changed in the open share, and how deep shares are open.
    QSet<QString> FChangedMembers;
    int FShareDepth = 0;
};
