/*
 * Builds the chat room tab and keeps its rows in step with the session's rooms. A reload rebuilds
 * the rows from the room manager, and smaller events touch single titles, badges, labels or
 * pictures in between. Pictures are fetched for the rows in view, by a short timer that scrolling
 * and reloads start. Rooms are found again by id whenever they are needed, because a room may go
 * while a dialog, a timer or a request is pending. init must run before reload requests have any
 * effect, since it creates their timer. User commands start from the menu, a double click, the
 * Enter key or a click on a picture, and their dialogs are children of the list.
 */
#include "ui/roomlist/ChatRoomList.h"

#include "core/buddy/Buddy.h"
#include "core/buddy/BuddyMgr.h"
#include "core/buddy/Summary.h"
#include "core/indv/IndvSettings.h"
#include "core/room/ChatRoom.h"
#include "core/room/ChatRoomMgr.h"
#include "core/store/DbMgr.h"
#include "foundation/base/Logger.h"
#include "foundation/client/ClientLib.h"
#include "ui/forms/FrameFormDefault.h"
#include "ui/forms/ModalDialog.h"
#include "ui/roomlist/ChatRoomListModel.h"
#include "ui/roomlist/ExportDialogs.h"
#include "ui/roomlist/TalkListItemAppearance.h"

#include <QAction>
#include <QCursor>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <optional>
#include <utility>

namespace {

// Milliseconds. Each scroll step restarts this wait, so pictures are fetched once the scrolling
// pauses, not for every row that passes by.
constexpr int kPicturePassDelay = 20;

// The menu owns the action. The object name makes it findable without its translated text.
QAction* AddAction(QMenu* aMenu, const char* aName, const QString& aText)
{
    QAction* action = aMenu->addAction(aText);
    action->setObjectName(QLatin1String(aName));
    return action;
}

// What a row says, in the red of what failed, of what the user sent that
// came to nothing: the exit from the room, a secret room's invitation, or
// the one a group room waits for.
struct TFailureMark {
    // Both pointers are borrowed, so they must point to text that outlives the mark, such as the
    // model's constants. They are read as UTF-8.
    const char* Label; // where the time goes
    const char* Text; // under the title
};

// The first match wins, so a room shows one failure at a time: a room with both a failed exit and
// a failed invitation shows the exit. An empty result means the row shows its time and last
// message as usual.
std::optional<TFailureMark> FailureMarkOf(const TChatRoom& aRoom)
{
    // The user's latest try first: an exit from a room whose invitation failed.
    if (aRoom.ExitFailed())
        return TFailureMark { TChatRoomListModel::kSendFailedLabel, TChatRoomListModel::kExitFailedText };
    switch (aRoom.InvitationState()) {
    case TChatRoom::EInvitationState::Failed:
        return TFailureMark { TChatRoomListModel::kSendFailedLabel,
            TChatRoomListModel::kInvitationFailedText };
    case TChatRoom::EInvitationState::Unanswered:
        return TFailureMark { TChatRoomListModel::kInvitationExpiredLabel,
            TChatRoomListModel::kInvitationExpiredText };
    // The other states are no failure of the room's own invitation, so the check for a group room
    // below still gets its turn.
    default:
        break;
    }
    if (aRoom.WaitsForFailedInvitation())
        return TFailureMark { TChatRoomListModel::kSendFailedLabel,
            TChatRoomListModel::kGroupInvitationFailedText };
    return std::nullopt;
}

} // namespace

// The answer is the dialog's result code: accepted for the OK button, rejected for Cancel and for
// the close button of the frame.
TClearRoomTitleDlg::TClearRoomTitleDlg(QWidget* aParent)
    : QDialog(aParent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("ClearRoomTitleDlg"));
    auto* chrome = new TFrameFormSubDefault(this);
    chrome->init(QStringLiteral("대화방 타이틀 초기화"));
    chrome->setOnCloseClick([this] { reject(); });
    auto* layout = new QVBoxLayout(chrome->ContentArea());
    auto* text
        = new QLabel(QStringLiteral("대화방 타이틀 설정값을 모두 초기화시겠습니까?"), chrome->ContentArea());
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    layout->addWidget(text, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* ok = new QPushButton(QStringLiteral("확  인"), chrome->ContentArea());
    ok->setObjectName(QStringLiteral("btnOK"));
    auto* cancel = new QPushButton(QStringLiteral("취소"), chrome->ContentArea());
    cancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(305, 165);
}

// ---------------------------------------------------------------------------

TfmChatRoomList::TfmChatRoomList(QWidget* aOwnerForm, TChatRoomListServices aServices, QWidget* aParent)
    : TFrameTabBase(aParent)
    , FServices(std::move(aServices))
{
    // One message box prompt serves every list and lives until the program ends. FPrompt is not
    // owned, so a prompt given to setPrompt must outlive its use by the list.
    static TMessageBoxPrompt messageBox;
    FPrompt = &messageBox;
    FWallClock = [] { return QDateTime::currentDateTime(); };
    setObjectName(QStringLiteral("fmChatRoomList"));
    setOwnerForm(aOwnerForm);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Built hidden; TabChanged shows it. Its close button just hides it, because the reason for
    // showing it is already ticked off by then.
    FCoutRoomUpd = new QFrame(this);
    FCoutRoomUpd->setObjectName(QStringLiteral("coutRoomUpd"));
    FCoutRoomUpd->setStyleSheet(
        QStringLiteral("#coutRoomUpd { background: #FFF8C6; border: 1px solid #E0D890; }"));
    auto* callout = new QVBoxLayout(FCoutRoomUpd);
    auto* heading = new QHBoxLayout;
    auto* text1 = new QLabel(QStringLiteral("대화방 타이틀 작업 안내"), FCoutRoomUpd);
    text1->setStyleSheet(QStringLiteral("font-weight: bold;"));
    auto* close = new QToolButton(FCoutRoomUpd);
    close->setObjectName(QStringLiteral("Image2"));
    close->setText(QStringLiteral("✕"));
    close->setAutoRaise(true);
    heading->addWidget(text1, 1);
    heading->addWidget(close);
    callout->addLayout(heading);
    auto* updInfo = new QLabel(
        QStringLiteral("대화방 데이터 업데이트 작업을 수행했습니다. 대화방 타이틀이 정상적으로 출력되지 "
                       "않으면, 마우스 팝업메뉴에서 \"대화방 타이틀 설정값 모두 초기화\"를 "
                       "수행하여 주시기 바랍니다."),
        FCoutRoomUpd);
    updInfo->setObjectName(QStringLiteral("txtUpdInfo"));
    updInfo->setWordWrap(true);
    callout->addWidget(updInfo);
    FCoutRoomUpd->hide();
    connect(close, &QToolButton::clicked, FCoutRoomUpd, &QWidget::hide);
    layout->addWidget(FCoutRoomUpd);

    FModel = new TChatRoomListModel(this);
    FAppearance = new TTalkListItemAppearance(this);
    FAppearance->OnPictureClick = [this](const QModelIndex& aIndex) { openRoomInfo(aIndex); };
    FList = new QListView(this);
    FList->setObjectName(QStringLiteral("lvChatRoomList"));
    FList->setModel(FModel);
    FList->setItemDelegate(FAppearance);
    // The view then takes one row's size for all of them, which keeps long lists quick but
    // requires the delegate to give each row the same height.
    FList->setUniformItemSizes(true);
    FList->setMouseTracking(true);
    FList->setFrameShape(QFrame::NoFrame);
    FList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    FList->setContextMenuPolicy(Qt::CustomContextMenu);
    // The filter sees key presses before the view does, which lets Enter open the current room.
    FList->installEventFilter(this);
    layout->addWidget(FList, 1);

    FTmUpdList = new QTimer(this);
    FTmUpdList->setSingleShot(true);
    FTmUpdList->setInterval(kPicturePassDelay);
    connect(FTmUpdList, &QTimer::timeout, this, [this] { loadVisiblePictures(true); });
    connect(FList->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { schedulePicturePass(); });

    FMenu = new QMenu(this);
    FMenu->setObjectName(QStringLiteral("pmChatListMenu"));
    connect(AddAction(FMenu, "acChatRoomSetting", QStringLiteral("대화방 설정")), &QAction::triggered, this,
        [this] { roomSetting(); });
    FMenu->addSeparator();
    FExitAction = AddAction(FMenu, "acExit", QStringLiteral("나가기"));
    connect(FExitAction, &QAction::triggered, this, [this] { exitRoom(); });
    FMenu->addSeparator();
    connect(AddAction(FMenu, "acExport", QStringLiteral("선택대화방 대화메시지 내보내기")),
        &QAction::triggered, this, [this] { exportRoom(); });
    connect(AddAction(FMenu, "acExportAll", QStringLiteral("모든 대화방 메시지 내보내기")),
        &QAction::triggered, this, [this] { exportAllRooms(); });
    FMenu->addSeparator();
    connect(AddAction(FMenu, "acClearRoomTitle", QStringLiteral("대화방 타이틀 모두 초기화")),
        &QAction::triggered, this, [this] { clearRoomTitles(); });

    connect(
        FList, &QListView::customContextMenuRequested, this, [this](const QPoint& aPos) { showMenu(aPos); });
    // The id is read from the current row, not from the clicked index; a row with a blank id opens
    // nothing.
    connect(FList, &QListView::doubleClicked, this, [this] {
        const QString roomId = selectedRoomId().trimmed();
        if (FList->currentIndex().isValid() && !roomId.isEmpty())
            showChatRoom(roomId);
        else if (!FList->currentIndex().isValid())
            AddLog(lolInfo, "lvChatRoomListDblClick item nil");
    });
}

// The subscribed handler captures this list, so the subscription must not outlive it. An id of 0
// stands for no subscription.
TfmChatRoomList::~TfmChatRoomList()
{
    if (FRoomTitleChangeMsgSubsID != 0)
        TIndvSettings::Unsubscribe(QString::fromLatin1(TIndvCateRmTitles::kCatID), FRoomTitleChangeMsgSubsID);
}

// Rows come first, then the timers. The label timer runs from here on, while the reload timer
// waits for its first request. A clock or prompt meant for the first load has to be set before
// this call.
void TfmChatRoomList::init()
{
    loadChatRoomList();

    FMsgRecvTimeUpdateTimer = new QTimer(this);
    FMsgRecvTimeUpdateTimer->setInterval(kTimeLabelInterval);
    connect(FMsgRecvTimeUpdateTimer, &QTimer::timeout, this, [this] { onMsgRecvTimeUpdateTimer(); });
    FMsgRecvTimeUpdateTimer->start();

    FChatRoomListUpdateTimer = new QTimer(this);
    FChatRoomListUpdateTimer->setInterval(kIdleReloadInterval);
    connect(FChatRoomListUpdateTimer, &QTimer::timeout, this, [this] { onChatRoomListUpdateTimer(); });
    // The load above may have run before the view had its final size; this pass runs later from
    // the event loop and fills the rows still without a picture.
    schedulePicturePass();
}

// Setting changes are followed while the tab is active. Leaving the tab drops the subscription and
// hides the callout.
void TfmChatRoomList::TabChanged(bool aActive)
{
    const QString category = QString::fromLatin1(TIndvCateRmTitles::kCatID);
    if (!aActive) {
        if (FRoomTitleChangeMsgSubsID != 0)
            TIndvSettings::Unsubscribe(category, FRoomTitleChangeMsgSubsID);
        FRoomTitleChangeMsgSubsID = 0;
        FCoutRoomUpd->hide();
        return;
    }
    if (TDbMgr* store = FServices.DBMgr(); store && store->TalkRoomSchemaChanged()) {
        // Cleared before the callout shows, so one schema change brings it up once and not at each
        // return to the tab.
        store->SetTalkRoomSchemaChanged(false);
        FCoutRoomUpd->show();
    }
    schedulePicturePass();
    // The check keeps a repeated activation from subscribing twice, which would lose the first id
    // and leave that subscription without an end.
    if (FRoomTitleChangeMsgSubsID == 0)
        FRoomTitleChangeMsgSubsID = TIndvSettings::Subscribe(
            category, [this](const void*, const TIndvCateMsg&) { updateRoomTitles(); });
}

void TfmChatRoomList::onChatRoomModEvent(TChatRoom& aChatRoom)
{
    // Rooms of type rtVM are not listed, so their changes need no reload.
    if (aChatRoom.GetChatRoomType() != rtVM)
        doRequestChatRoomListUpdate();
}

void TfmChatRoomList::onChatRoomDelEvent(const QString&)
{
    // Just an id arrives here, so the room's type is not checked; at worst the list reloads
    // without a visible change.
    doRequestChatRoomListUpdate();
}

// A first request waits 200 ms. A second one within that time restarts the wait at 190, a third at
// 180, and the eighteenth at 30. Even if each comes just before the wait ends, the reload is at
// most 200 + 190 + ... + 30 = 2070 ms of countdown away.
void TfmChatRoomList::doRequestChatRoomListUpdate()
{
    // Before init there is no timer, and the load in init will read the rooms' state anyway.
    if (!FChatRoomListUpdateTimer)
        return;
    if (FChatRoomListUpdateTimer->isActive()) {
        // At the shortest interval the running countdown is left alone. Restarting it here would
        // let a steady stream of events put the reload off for good.
        if (FChatRoomListUpdateTimer->interval() <= kShortestReloadInterval)
            return;
        FChatRoomListUpdateTimer->setInterval(FChatRoomListUpdateTimer->interval() - 10);
    }
    FChatRoomListUpdateTimer->start();
}

void TfmChatRoomList::onChatRoomListUpdateTimer()
{
    // The timer repeats, so it must be stopped by hand. Stopping it and restoring the long
    // interval before the load means that a request raised during the load starts a countdown of
    // its own.
    FChatRoomListUpdateTimer->stop();
    FChatRoomListUpdateTimer->setInterval(kIdleReloadInterval);
    loadChatRoomList();
    schedulePicturePass();
}

void TfmChatRoomList::onMsgRecvTimeUpdateTimer()
{
    FModel->refreshTimeLabels(FWallClock());
}

// Rebuilds all rows from scratch. Without a room manager the list becomes empty and its unread
// total 0.
void TfmChatRoomList::loadChatRoomList()
{
    // A pending pass would be wasted work, since the pictures in view are read again below.
    FTmUpdList->stop();
    TChatRoomMgr* rooms = FServices.ChatRoomMgr();
    std::deque<TChatRoomRow> rows;
    // Ids already taken: if the manager lists a room twice, the first entry wins and the list
    // keeps one row per id.
    QSet<QString> listed;
    // Read once, so that all labels of a load refer to the same moment, even across midnight.
    const QDateTime now = FWallClock();
    if (rooms) {
        for (TChatRoom* room : rooms->getChatRoomList()) {
            if (room->GetChatRoomType() == rtVM || listed.contains(room->RoomId()))
                continue;
            listed.insert(room->RoomId());
            TChatRoomRow row;
            row.RoomId = room->RoomId();
            row.RecentDate = room->RecentDate();
            // Filled by the title call as a second result, which the row does not use.
            QString caption;
            row.Title = room->getChatRoomTitle(caption);
            const std::optional<TFailureMark> mark = FailureMarkOf(*room);
            row.FailureMarked = mark.has_value();
            // A mark replaces both the last message and the time label. RecentDate stays the
            // room's own, so a failure does not move the row.
            row.TextBottom = mark ? QString::fromUtf8(mark->Text) : room->RecentMsg();
            row.TextRight
                = mark ? QString::fromUtf8(mark->Label) : TChatRoomListModel::TimeLabel(row.RecentDate, now);
            if (room->MsgUnreadCnt() > 0) {
                row.RImage = 1;
                row.TextRightBottom = TChatRoomListModel::BadgeText(room->MsgUnreadCnt());
            }
            TChatRoomListModel::InsertByDate(rows, std::move(row));
        }
    }
    // The scroll position survives the reset, so the pass below fills what is in view.
    const int scroll = FList->verticalScrollBar()->value();
    // Keeps the reset and the restored position from scheduling a picture pass through
    // valueChanged. The block lasts until the function returns.
    const QSignalBlocker noScrollPass(FList->verticalScrollBar());
    FModel->setRows(std::move(rows));
    FList->verticalScrollBar()->setValue(scroll);
    // False reads the pictures in view again even where a row already has one, so a changed room
    // picture appears after a reload.
    loadVisiblePictures(false);
    // The rooms' counts may have changed without a count event of their own
    // (a sync of the rooms' history): the total follows the rows shown.
    reportUnreadTotal(true);
}

void TfmChatRoomList::schedulePicturePass()
{
    // Starting a running timer begins its wait anew, so a run of requests ends in a single pass.
    FTmUpdList->start();
}

// Finds the visible range by asking the view which rows lie at its top and bottom edge, then reads
// the pictures of those rows. With aOnlyMissing, rows that have a picture are skipped; a row whose
// picture stays null is tried again at each pass.
void TfmChatRoomList::loadVisiblePictures(bool aOnlyMissing)
{
    if (FModel->rowCount() == 0)
        return;
    const QModelIndex first = FList->indexAt(QPoint(1, 1));
    if (!first.isValid())
        return;
    QModelIndex last = FList->indexAt(QPoint(1, FList->viewport()->height() - 1));
    // No row at the bottom edge means the list ends above it. With 5 rows filling 300 of 600
    // pixels, nothing lies at y 599, and the range runs to row 4.
    const int lastRow = last.isValid() ? last.row() : FModel->rowCount() - 1;
    // An exception ends the pass and is logged, since it must not escape into Qt's event loop.
    // Rows after the failing one keep what they have until a later pass.
    try {
        for (int i = first.row(); i <= lastRow; ++i) {
            if (aOnlyMissing && !FModel->row(i).Picture.isNull())
                continue;
            if (TChatRoom* room = roomOf(i)) {
                QImage picture;
                room->getChatRoomImage(picture);
                FModel->setPicture(i, picture);
            }
        }
    } catch (const std::exception& e) {
        AddLog(lolWarn, "TfmChatRoomList.loadVisiblePictures / Exception : " + QString::fromUtf8(e.what()));
    }
}

// An empty or unlisted id changes no badge, but the total is still reported, even when it is the
// same as before. The total comes from the rooms and not from aMsgCnt, so the room should hold its
// new count before this call.
void TfmChatRoomList::OnMsgUnreadCntEvent(const QString& aRoomId, int aMsgCnt)
{
    const int row = aRoomId.isEmpty() ? -1 : FModel->indexOf(aRoomId);
    if (row >= 0)
        FModel->setUnreadCount(row, aMsgCnt);
    reportUnreadTotal(false);
}

void TfmChatRoomList::reportUnreadTotal(bool aOnlyChanged)
{
    // Leaves before anything is recorded, so the first reload after a listener is set still
    // reports.
    if (!FMsgUnreadTotalCntEvent)
        return;
    int total = 0;
    for (int i = 0; i < FModel->rowCount(); ++i) {
        if (const TChatRoom* room = roomOf(i))
            total += room->MsgUnreadCnt();
    }
    // The recorded total is empty until the first report, so a first load with 0 unread messages
    // reports 0, while a second load with 0 stays silent.
    if (aOnlyChanged && FReportedUnreadTotal == total)
        return;
    // Recorded before the call, so a reload started by the listener compares against the new
    // total.
    FReportedUnreadTotal = total;
    FMsgUnreadTotalCntEvent(total);
}

void TfmChatRoomList::updateChatRoomTitle(TChatRoom& aChatRoom)
{
    const int row = FModel->indexOf(aChatRoom.RoomId());
    QString caption;
    if (row >= 0)
        FModel->setTitle(row, aChatRoom.getChatRoomTitle(caption));
}

// Refreshes titles in place; order, pictures and labels stay. It runs on title setting changes and
// after an accepted clearing of all titles.
void TfmChatRoomList::updateRoomTitles()
{
    QString caption;
    for (int i = 0; i < FModel->rowCount(); ++i) {
        if (FModel->row(i).RoomId.isEmpty())
            continue;
        if (const TChatRoom* room = roomOf(i))
            FModel->setTitle(i, room->getChatRoomTitle(caption));
    }
}

void TfmChatRoomList::updateBuddyProfile(TBuddy& aBuddy)
{
    TBuddyMgr* buddies = FServices.BuddyMgr();
    // The user's own entry is left out: its changes touch no row through this path.
    if (buddies && buddies->Buddy() && buddies->Buddy()->TalkId() == aBuddy.TalkId())
        return;
    // A set, so a contact changed several times in one share counts once. Outside a share the set
    // is shown at once.
    FChangedMembers.insert(aBuddy.TalkId());
    if (FShareDepth == 0)
        showMemberChanges();
}

// Shares may nest, and each begin needs its own end. After begin, begin, end the depth is 1 and
// nothing shows yet; the second end brings it to 0 and shows all changes together.
void TfmChatRoomList::beginBuddyChanges()
{
    ++FShareDepth;
}

void TfmChatRoomList::endBuddyChanges()
{
    // A surplus end is ignored, so the depth cannot fall below 0, where later changes would stay
    // unseen.
    if (FShareDepth > 0 && --FShareDepth == 0)
        showMemberChanges();
}

void TfmChatRoomList::showMemberChanges()
{
    // The set is emptied before the rows are touched, so a change reported during the loop is kept
    // for its own round and not wiped out at the end.
    const QSet<QString> changed = std::exchange(FChangedMembers, {});
    if (changed.isEmpty())
        return;
    // Each row once for all changed contacts: a share of a sync's changes
    // costs the rooms' members, not rooms times contacts.
    QString caption;
    for (int i = 0; i < FModel->rowCount(); ++i) {
        TChatRoom* room = roomOf(i);
        // Rooms without a changed member are passed over, which saves building their titles and
        // pictures.
        if (!room || room->MembersAmong(changed).isEmpty())
            continue;
        FModel->setTitle(i, room->getChatRoomTitle(caption));
        QImage picture;
        room->getChatRoomImage(picture);
        FModel->setPicture(i, picture);
    }
}

void TfmChatRoomList::updateBuddyState(TBuddy& aBuddy)
{
    // Gathered in an open share and filtered just like a profile change.
    updateBuddyProfile(aBuddy);
}

// Looks the room up by the row's id at each call. aRow must be a valid row. Callers must test for
// null, and should not keep the pointer beyond the current event, since the room may go.
TChatRoom* TfmChatRoomList::roomOf(int aRow) const
{
    TChatRoomMgr* rooms = FServices.ChatRoomMgr();
    return rooms ? rooms->getChatRoom(FModel->row(aRow).RoomId) : nullptr;
}

QString TfmChatRoomList::selectedRoomId() const
{
    const QModelIndex current = FList->currentIndex();
    return current.isValid() ? FModel->row(current.row()).RoomId : QString();
}

void TfmChatRoomList::showChatRoom(const QString& aRoomId)
{
    TChatRoomMgr* rooms = FServices.ChatRoomMgr();
    TChatRoom* room = rooms ? rooms->getChatRoom(aRoomId) : nullptr;
    if (!room) {
        AddLog(lolInfo, "lvChatRoomListDblClick chatroom nil");
        return;
    }
    TSimpleUserList users;
    ListToSimpleUserList(room->TalkUserIdList(), room->TalkUserIdNameList(), users);
    // Required by the call as a result; whether the window is new makes no difference here.
    bool created = false;
    rooms->showChatRoomForm(aRoomId, users, room->GetChatRoomType() == rtSecret, created, false);
}

bool TfmChatRoomList::eventFilter(QObject* aWatched, QEvent* aEvent)
{
    if (aWatched == FList && aEvent->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(aEvent)->key();
        // Both the main Enter key and the keypad one count. Returning true keeps the key from the
        // view; without a current row it takes the normal path.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && FList->currentIndex().isValid()) {
            showChatRoom(selectedRoomId());
            return true;
        }
    }
    return TFrameTabBase::eventFilter(aWatched, aEvent);
}

QPoint TfmChatRoomList::DialogPos() const
{
    const QPoint mouse = QCursor::pos();
    // In screen coordinates: with the mouse at (1000, 400) and a list 300 wide, the dialog goes to
    // (850, 400).
    return { static_cast<int>(std::lround(mouse.x() - width() / 2.0)), mouse.y() };
}

void TfmChatRoomList::place(QWidget* aDialog) const
{
    aDialog->move(DialogPos());
}

void TfmChatRoomList::showMenu(const QPoint& aPos)
{
    const QModelIndex hit = FList->indexAt(aPos);
    if (!hit.isValid())
        return;
    // The menu's actions read the current row when they run, so the row under the mouse must
    // become current first. A click below the last row opens no menu.
    FList->setCurrentIndex(hit);
    const TChatRoom* room = roomOf(hit.row());
    FExitAction->setEnabled(!(room && room->Leaving()));
    FMenu->popup(FList->viewport()->mapToGlobal(aPos));
}

void TfmChatRoomList::openRoomInfo(const QModelIndex& aIndex)
{
    if (!aIndex.isValid() || !FRoomInfoDialog)
        return;
    if (TChatRoom* room = roomOf(aIndex.row())) {
        // Opened after the click is through, never inside the view's own handling.
        const QString roomId = room->RoomId();
        // The id is carried over instead of the pointer, and the room is looked up again when the
        // call runs. With the list as context object, the call is dropped if the list is destroyed
        // first.
        QTimer::singleShot(0, this, [this, roomId] {
            TChatRoomMgr* rooms = FServices.ChatRoomMgr();
            if (TChatRoom* current = rooms ? rooms->getChatRoom(roomId) : nullptr)
                FRoomInfoDialog(this, DialogPos(), *current);
        });
    }
}

void TfmChatRoomList::roomSetting()
{
    const QString roomId = selectedRoomId();
    TChatRoomMgr* rooms = FServices.ChatRoomMgr();
    TChatRoom* room = roomId.isEmpty() || !rooms ? nullptr : rooms->getChatRoom(roomId);
    if (!room || !FRoomTitleEditor)
        return;
    // A copy of the title as the dialog shows it, to tell an edit from a mere confirmation.
    const QString kept = room->GetRoomTitle();
    // The dialog belongs to the list: its answer never reaches a list that is gone.
    FRoomTitleEditor(this, DialogPos(), kept, [this, roomId, kept](const QString& aEdited) {
        // Spaces at the ends do not count as an edit: with \"Team\" kept, an answer of \" Team \"
        // changes nothing. A cleared field is passed on as an empty title.
        const QString title = aEdited.trimmed();
        if (title == kept)
            return;
        // The room may have gone while the dialog showed.
        TChatRoomMgr* manager = FServices.ChatRoomMgr();
        if (TChatRoom* again = manager ? manager->getChatRoom(roomId) : nullptr)
            again->SetRoomTitle(title, NoticeToUser());
    });
}

std::function<void(const QString& aText)> TfmChatRoomList::NoticeToUser()
{
    // The answer to a request may come after the list is gone. The guarded pointer is null by
    // then, and the text is dropped.
    return [list = QPointer<TfmChatRoomList>(this)](const QString& aText) {
        if (list)
            list->FPrompt->ShowNotice(list, mtInformation, aText);
    };
}

void TfmChatRoomList::exitRoom()
{
    const QString roomId = selectedRoomId();
    if (roomId.isEmpty())
        return;
    if (FPrompt->ShowMessage(this, mtInformation,
            QStringLiteral("대화방에서 나가면 해당 대화방의 메시지가 삭제됩니다. 대화방에서 나가시겠습니까?"),
            mbYesNo)
        != mrYes)
        return;
    // The room is looked up after the answer, not before the question, because it may go while the
    // question is open.
    TChatRoomMgr* rooms = FServices.ChatRoomMgr();
    // The row is not removed here; it stays until a reload finds the room no longer listed.
    if (TChatRoom* room = rooms ? rooms->getChatRoom(roomId) : nullptr)
        room->tryExit(NoticeToUser());
}

void TfmChatRoomList::exportRoom()
{
    const QString roomId = selectedRoomId();
    if (FModel->rowCount() == 0 || roomId.isEmpty() || !FServices.DBMgr())
        return;
    // The room's details come from the store, not from the room manager. A room without an entry
    // there opens no dialog and gives no message.
    const std::optional<TChatRoomInfo> info = FServices.DBMgr()->getChatRoomInfoWithRoomID(roomId);
    if (!info)
        return;
    auto* dialog = new TfrmExportRoomMsg(this);
    dialog->setServices(FServices.Export);
    dialog->setChatRoomInfo(*info);
    openExport(dialog);
}

void TfmChatRoomList::exportAllRooms()
{
    // An empty list has nothing to export, so no dialog opens.
    if (FModel->rowCount() == 0)
        return;
    auto* dialog = new TFrmExportAllRoomMsg(this);
    dialog->setServices(FServices.Export);
    openExport(dialog);
}

void TfmChatRoomList::openExport(QDialog* aDialog)
{
    // No event loop runs inside the menu's handler: the list may go while
    // the export runs (the session ends), and the dialog, its child, with it.
    place(aDialog);
    OpenModal(aDialog);
}

void TfmChatRoomList::clearRoomTitles()
{
    // A child of the list: the question goes with it, unanswered.
    auto* dialog = new TClearRoomTitleDlg(this);
    place(dialog);
    // The outer handler may use this, since the dialog is the list's child and goes with it. The
    // request it starts can outlast both, so its answer goes through a guarded pointer.
    OpenModal(dialog, [this] {
        TIndvSettings::ClearAllRoomTitle(
            [list = QPointer<TfmChatRoomList>(this)](TIndvSettings::EChangeOutcome aOutcome) {
                if (!list)
                    return;
                // An accepted clearing refreshes the titles here as well, without relying on the
                // subscription, which exists just while the tab is active. Another outcome shows
                // its notice, unless that has no text.
                if (aOutcome == TIndvSettings::EChangeOutcome::Accepted)
                    list->updateRoomTitles();
                else if (const QString notice = TIndvSettings::ChangeNotice(aOutcome); !notice.isEmpty())
                    list->FPrompt->ShowNotice(list, mtInformation, notice);
            });
    });
}
