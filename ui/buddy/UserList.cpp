#include "ui/buddy/UserList.h"

#include "core/buddy/Buddy.h"
#include "core/buddy/BuddyMgr.h"
#include "core/buddy/Summary.h"
#include "core/room/ChatRoomMgr.h"
#include "foundation/base/AppOption.h"
#include "foundation/thread/BackgroundTask.h"
#include "ui/buddy/TalkUserListItemAppearance.h"
#include "ui/buddy/UserListModel.h"
#include "ui/forms/SearchField.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

constexpr int kStateMarkSize = 10;
// The contacts made into rows in one turn of the event loop: a few milliseconds' work.
constexpr size_t kRowsPerTurn = 4000;
const QString kMemoTalkId = QStringLiteral("0001");
const QPoint kTitleOffset(45, 11);
const QPoint kTextBottomOffset(45, 33);

// The system accounts "0000" to "0003" get no secret room.
bool IsBotTalkId(const QString& aTalkId)
{
    return aTalkId.size() == 4 && aTalkId >= QLatin1String("0000") && aTalkId <= QLatin1String("0003");
}

} // namespace

TfmUserList::TfmUserList(TUserListServices aServices, QWidget* aParent)
    : TFrameTabBase(aParent)
    , FServices(std::move(aServices))
{
    setObjectName(QStringLiteral("fmUserList"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* lySearch = new QWidget(this);
    lySearch->setObjectName(QStringLiteral("lySearch"));
    lySearch->setFixedHeight(35);
    lySearch->setAttribute(Qt::WA_StyledBackground);
    lySearch->setStyleSheet(
        QStringLiteral("#lySearch { background: white; border-bottom: 1px solid #DFDADB; }"));
    auto* searchLayout = new QHBoxLayout(lySearch);
    searchLayout->setContentsMargins(10, 6, 10, 6);
    edtSearch = new QLineEdit(lySearch);
    edtSearch->setObjectName(QStringLiteral("edtSearch"));
    edtSearch->setPlaceholderText(QStringLiteral("친구 찾기"));
    edtSearch->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid #DFDADB; border-radius: 3px; "
                                            "padding: 0 24px 0 6px; background: #FAFAFA; }"));
    searchLayout->addWidget(edtSearch);
    btnSearchClear = new QToolButton(edtSearch);
    btnSearchClear->setObjectName(QStringLiteral("btnSearchClear"));
    btnSearchClear->setText(QStringLiteral("✕"));
    btnSearchClear->setAutoRaise(true);
    btnSearchClear->setCursor(Qt::PointingHandCursor);
    btnSearchClear->setFixedSize(20, 21);
    btnSearchClear->hide();
    auto* clearLayout = new QHBoxLayout(edtSearch);
    clearLayout->setContentsMargins(0, 0, 2, 0);
    clearLayout->addStretch(1);
    clearLayout->addWidget(btnSearchClear);
    layout->addWidget(lySearch);

    FModel = new TUserListModel(this);
    FModel->setPictureSource([this](const QString& aTalkId) { return PictureOf(aTalkId); });
    FFilter = new QSortFilterProxyModel(this);
    FFilter->setSourceModel(FModel);
    FFilter->setFilterCaseSensitivity(Qt::CaseInsensitive);

    lvUserList = new QListView(this);
    lvUserList->setObjectName(QStringLiteral("lvUserList"));
    lvUserList->setFrameShape(QFrame::NoFrame);
    lvUserList->setModel(FFilter);
    lvUserList->setUniformItemSizes(true);
    lvUserList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lvUserList->setResizeMode(QListView::Adjust);
    lvUserList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    lvUserList->setSelectionMode(QAbstractItemView::SingleSelection);
    lvUserList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvUserList->setMouseTracking(true);
    lvUserList->setContextMenuPolicy(Qt::DefaultContextMenu);
    FAppearance = new TTalkUserListItemAppearance(lvUserList);
    FAppearance->setRowHeight(kRowHeight);
    FAppearance->setTitleOffset(kTitleOffset);
    FAppearance->setTextBottomOffset(kTextBottomOffset);
    lvUserList->setItemDelegate(FAppearance);
    lvUserList->installEventFilter(this);
    lvUserList->viewport()->installEventFilter(this);
    layout->addWidget(lvUserList, 1);

    pmUserListMenu = new QMenu(this);
    pmUserListMenu->setObjectName(QStringLiteral("pmUserListMenu"));
    acMakeNormalChatRoom = pmUserListMenu->addAction(QStringLiteral("대화방 생성"));
    acMakeNormalChatRoom->setObjectName(QStringLiteral("acMakeNormalChatRoom"));
    miSecretBar = pmUserListMenu->addSeparator();
    acMakeSecreatChatRoom = pmUserListMenu->addAction(QStringLiteral("비밀대화방 생성"));
    acMakeSecreatChatRoom->setObjectName(QStringLiteral("acMakeSecreatChatRoom"));
    miPosDispBar = pmUserListMenu->addSeparator();
    miPosDisp = pmUserListMenu->addAction(QStringLiteral("직급 표시"));
    miPosDisp->setObjectName(QStringLiteral("miPosDisp"));
    miPosDisp->setCheckable(true);
    miPosDisp->setChecked(AppOption().getBoolOption(aotShowUserPos, false));
    connect(acMakeNormalChatRoom, &QAction::triggered, this, &TfmUserList::acMakeNormalChatRoomExecute);
    connect(acMakeSecreatChatRoom, &QAction::triggered, this, &TfmUserList::acMakeSecreatChatRoomExecute);
    connect(miPosDisp, &QAction::triggered, this, &TfmUserList::miPosDispClick);
    connect(pmUserListMenu, &QMenu::aboutToShow, this, &TfmUserList::pmUserListMenuPopup);

    pmMakeMode = new QMenu(this);
    pmMakeMode->setObjectName(QStringLiteral("pmMakeMode"));
    MenuItem6 = pmMakeMode->addAction(QStringLiteral("직급 변경"));
    MenuItem6->setObjectName(QStringLiteral("MenuItem6"));
    connect(MenuItem6, &QAction::triggered, this, &TfmUserList::MenuItem6Click);

    FListingTimer = new QTimer(this);
    FListingTimer->setSingleShot(true);
    FListingTimer->setInterval(0);
    connect(FListingTimer, &QTimer::timeout, this, &TfmUserList::makeListingShare);

    tmProfDnDelay = new QTimer(this);
    tmProfDnDelay->setSingleShot(true);
    tmProfDnDelay->setInterval(kProfDnDelayMs);
    connect(tmProfDnDelay, &QTimer::timeout, this, &TfmUserList::tmProfDnDelayTimer);

    connect(edtSearch, &QLineEdit::textChanged, this, [this](const QString& aText) {
        btnSearchClear->setVisible(!aText.trimmed().isEmpty());
        doSearch(aText);
    });
    connect(btnSearchClear, &QToolButton::clicked, edtSearch, &QLineEdit::clear);
    connect(lvUserList->verticalScrollBar(), &QScrollBar::valueChanged, this,
        &TfmUserList::lvUserListScrollViewChange);
    connect(lvUserList, &QListView::doubleClicked, this, [this] {
        if (FUserUIMode != tvuMake && FUserUIMode != tvuManage)
            acMakeNormalChatRoomExecute();
    });
    edtSearch->installEventFilter(this);
    ClearSearchOnEscape(*edtSearch);
}

TfmUserList::~TfmUserList() = default;

TBuddyMgr* TfmUserList::Buddies() const
{
    return FServices.BuddyMgr ? FServices.BuddyMgr() : nullptr;
}

bool TfmUserList::IsOwnRecord(const TBuddy& aBuddy) const
{
    const TBuddyMgr* buddies = Buddies();
    return buddies && &aBuddy == buddies->Buddy();
}

TUserRow TfmUserList::RowOf(TBuddy& aBuddy, bool aShowPos) const
{
    return { aBuddy.TalkId(), aShowPos ? aBuddy.UserPosName() : aBuddy.getUserName(), aBuddy.UserNicName(),
        aBuddy.getUserName() };
}

QImage TfmUserList::PictureOf(const QString& aTalkId) const
{
    TBuddyMgr* buddies = Buddies();
    TBuddy* buddy = buddies ? buddies->getBuddy(aTalkId) : nullptr;
    if (!buddy)
        return {};
    QImage picture;
    const bool showState = FUserUIMode != tvuMake && FUserUIMode != tvuManage;
    buddy->getBuddyPicBitmap(
        picture, TTalkUserListItemAppearance::kPictureSize, showState, kStateMarkSize, true, false);
    return picture;
}

void TfmUserList::init(EUserUIMode aUserUIMode)
{
    FUserUIMode = aUserUIMode;
    FListed = false;
    FChangedWhileListing.clear();
    FListRows.reset();
    FModel->setDragEnabled(aUserUIMode == tvuView);
    lvUserList->setDragEnabled(aUserUIMode == tvuView);
    lvUserList->setDragDropMode(
        aUserUIMode == tvuView ? QAbstractItemView::DragOnly : QAbstractItemView::NoDragDrop);
    // A large directory takes long to list: its rows are made over the turns
    // that follow, a share each, and a worker sorts them by name.
    TBuddyMgr* buddies = Buddies();
    FListing = { buddies, buddies ? buddies->Records() : std::vector<TBuddy*>(), 0, {} };
    FListing.Rows.reserve(FListing.Contacts.size());
    FListingTimer->start();
}

void TfmUserList::makeListingShare()
{
    TBuddyMgr* buddies = Buddies();
    if (buddies != FListing.From) {
        // Another session's contacts.
        init(FUserUIMode);
        return;
    }
    const bool withoutMemo = FUserUIMode == tvuMake || FUserUIMode == tvuManage;
    const bool showPos = AppOption().getBoolOption(aotShowUserPos, false);
    const size_t end = std::min(FListing.Contacts.size(), FListing.Next + kRowsPerTurn);
    for (; FListing.Next < end; ++FListing.Next) {
        TBuddy* buddy = FListing.Contacts[FListing.Next];
        // A contact that went since init is not listed; one that came reaches
        // the list as a change.
        if (!buddies->Holds(buddy) || !buddies->IsListed(*buddy, false, FUserUIMode == tvuMake))
            continue;
        if (withoutMemo && buddy->TalkId() == kMemoTalkId && buddy->BuddyBotType() == bbtMemo)
            continue;
        FListing.Rows.push_back(RowOf(*buddy, showPos));
    }
    if (FListing.Next < FListing.Contacts.size()) {
        FListingTimer->start();
        return;
    }
    auto rows = std::make_shared<std::vector<TUserRow>>(std::move(FListing.Rows));
    FListing = {};
    auto sorted = std::make_shared<TUserListModel::TSortedRows>();
    FListRows = std::make_unique<TBackgroundTask>();
    FListRows->Start([rows, sorted] { *sorted = TUserListModel::SortRows(std::move(*rows)); },
        [this, sorted] {
            FModel->setSortedRows(std::move(*sorted));
            FListed = true;
            // The rows were made before these changes.
            showProfileChanges(KnownContacts(FChangedWhileListing.take()));
            lvUserListScrollViewChange();
        });
}

void TfmUserList::TabChanged(bool aActive)
{
    TFrameTabBase::TabChanged(aActive);
    if (aActive)
        lvUserListScrollViewChange();
}

bool TfmUserList::GetIndexInView(
    int aRowCount, int aRowHeight, int aScrollPos, int aViewHeight, int& aFirst, int& aLast)
{
    if (aRowCount <= 0 || aRowHeight <= 0)
        return false;
    aFirst = aScrollPos / aRowHeight;
    aLast = qMin((aScrollPos + aViewHeight) / aRowHeight, aRowCount - 1);
    return true;
}

void TfmUserList::lvUserListScrollViewChange()
{
    // The pictures of the rows in view are drawn as the view paints them;
    // their thumbnails are asked for once scrolling rests.
    tmProfDnDelay->start();
}

void TfmUserList::tmProfDnDelayTimer()
{
    TBuddyMgr* buddies = Buddies();
    int first = 0;
    int last = 0;
    if (!buddies
        || !GetIndexInView(FFilter->rowCount(), kRowHeight, lvUserList->verticalScrollBar()->value(),
            lvUserList->viewport()->height(), first, last))
        return;
    for (int row = first; row <= last; ++row) {
        if (TBuddy* buddy = buddies->getBuddy(FFilter->index(row, 0).data(urTalkId).toString()))
            buddies->downloadThumbnailImg(buddy, pdlntNoNoti);
    }
}

void TfmUserList::updateBuddyProfile(TBuddy* aBuddy)
{
    if (!aBuddy || (IsOwnRecord(*aBuddy) && FUserUIMode != tvuMake))
        return;
    if (!FListed)
        FChangedWhileListing.append(aBuddy->TalkId());
    if (FShareDepth > 0)
        FChangedInShare.append(aBuddy->TalkId());
    else
        showProfileChanges({ aBuddy });
}

void TfmUserList::beginBuddyChanges()
{
    ++FShareDepth;
}

void TfmUserList::endBuddyChanges()
{
    if (FShareDepth == 0 || --FShareDepth > 0)
        return;
    showProfileChanges(KnownContacts(FChangedInShare.take()));
}

std::vector<TBuddy*> TfmUserList::KnownContacts(const QStringList& aTalkIds) const
{
    // Looked up again: a contact may have gone since.
    std::vector<TBuddy*> contacts;
    TBuddyMgr* buddies = Buddies();
    for (const QString& talkId : aTalkIds)
        if (TBuddy* buddy = buddies ? buddies->getBuddyByPureTalkID(talkId) : nullptr)
            contacts.push_back(buddy);
    return contacts;
}

void TfmUserList::showProfileChanges(const std::vector<TBuddy*>& aBuddies)
{
    const bool showPos = AppOption().getBoolOption(aotShowUserPos, false);
    QSet<QString> leaving;
    std::vector<TUserRow> coming;
    for (TBuddy* buddy : aBuddies) {
        const int row = FModel->findRow(buddy->TalkId());
        const bool isFriend = buddy->FriendType() == fstFriend;
        if (row >= 0 && isFriend && FModel->row(row).Name == buddy->getUserName()) {
            FModel->updateUserRow(row, RowOf(*buddy, showPos));
            continue;
        }
        if (row >= 0)
            leaving.insert(buddy->TalkId());
        if (isFriend)
            coming.push_back(RowOf(*buddy, showPos));
    }
    if (!leaving.isEmpty() || !coming.empty())
        changeRowsKeepingPlace(leaving, std::move(coming));
}

void TfmUserList::changeRowsKeepingPlace(const QSet<QString>& aLeaving, std::vector<TUserRow> aComing)
{
    const QString current = lvUserList->currentIndex().data(urTalkId).toString();
    QScrollBar* bar = lvUserList->verticalScrollBar();
    // A view at the very top stays there: rows that come above its first row show.
    const bool atTop = bar->value() == bar->minimum();
    // Rows inserted or removed above the view move what it shows as much as
    // a reset does: the view holds on to the first contact in it that stays.
    QString anchorTalkId;
    int anchorOffset = 0;
    for (QModelIndex at = lvUserList->indexAt(QPoint(0, 0)); at.isValid();
         at = at.siblingAtRow(at.row() + 1)) {
        const QRect rect = lvUserList->visualRect(at);
        if (rect.top() >= lvUserList->viewport()->height())
            break;
        if (const QString talkId = at.data(urTalkId).toString(); !aLeaving.contains(talkId)) {
            anchorTalkId = talkId;
            anchorOffset = rect.top();
            break;
        }
    }
    FModel->changeRows(aLeaving, std::move(aComing));
    const auto shown = [this](const QString& aTalkId) {
        const int row = aTalkId.isEmpty() ? -1 : FModel->findRow(aTalkId);
        return row < 0 ? QModelIndex() : FFilter->mapFromSource(FModel->index(row));
    };
    if (const QModelIndex at = shown(current); at.isValid() && at != lvUserList->currentIndex())
        lvUserList->setCurrentIndex(at);
    if (atTop) {
        lvUserList->scrollToTop();
    } else if (const QModelIndex at = shown(anchorTalkId); at.isValid()) {
        lvUserList->scrollTo(at, QAbstractItemView::PositionAtTop);
        bar->setValue(bar->value() - anchorOffset);
    }
}

void TfmUserList::updateBuddyState(TBuddy* aBuddy)
{
    if (!aBuddy || IsOwnRecord(*aBuddy))
        return;
    const int row = FModel->findRow(aBuddy->TalkId());
    if (row >= 0)
        FModel->invalidatePicture(row);
}

void TfmUserList::doSearch(const QString& aValue)
{
    const QString value = aValue.trimmed();
    FFilter->setFilterFixedString(value);
    if (FFilter->rowCount() > 0)
        lvUserList->setCurrentIndex(FFilter->index(0, 0));
    FIsSearching = !value.isEmpty();
    if (FIsSearching)
        lvUserListScrollViewChange();
}

TBuddy* TfmUserList::SelectedBuddy() const
{
    const QModelIndex current = lvUserList->currentIndex();
    TBuddyMgr* buddies = Buddies();
    if (!current.isValid() || !buddies)
        return nullptr;
    return buddies->getBuddy(current.data(urTalkId).toString());
}

void TfmUserList::doSelectedItemShowChatRoom()
{
    if (lvUserList->currentIndex().isValid())
        acMakeNormalChatRoomExecute();
}

void TfmUserList::acMakeNormalChatRoomExecute()
{
    if (TBuddy* buddy = SelectedBuddy())
        makeChatRoom(buddy->getTalkUserId(), buddy->getTalkUserId(), buddy->getUserName(), false);
}

void TfmUserList::acMakeSecreatChatRoomExecute()
{
    if (TBuddy* buddy = SelectedBuddy())
        makeChatRoom(QString(), buddy->getTalkUserId(), buddy->getUserName(), true);
}

void TfmUserList::makeChatRoom(
    const QString& aRoomId, const QString& aMemberIds, const QString& aMemberNames, bool aSecret)
{
    TChatRoomMgr* rooms = FServices.ChatRoomMgr ? FServices.ChatRoomMgr() : nullptr;
    if (!rooms)
        return;
    TSimpleUserList members;
    ListToSimpleUserList(aMemberIds, aMemberNames, members);
    rooms->showChatRoomForm(aRoomId, members, aSecret);
}

void TfmUserList::ShowUserListPopupMenu(QPoint aPos)
{
    if (FUserUIMode == tvuMake)
        pmMakeMode->popup(aPos);
    else if (FUserUIMode != tvuManage)
        pmUserListMenu->popup(aPos);
}

void TfmUserList::MenuItem6Click()
{
    const QString talkId = lvUserList->currentIndex().data(urTalkId).toString();
    if (talkId.trimmed().isEmpty() || !SelectedBuddy() || !FOnChoosePosition)
        return;
    // The list belongs to this frame; the contact is looked up again once chosen.
    FOnChoosePosition(this, [this, talkId](const QString& aPos) {
        TBuddyMgr* buddies = Buddies();
        TBuddy* buddy = aPos.isEmpty() || !buddies ? nullptr : buddies->getBuddy(talkId);
        if (!buddy)
            return;
        buddy->setOfficePos(aPos);
        if (FOnPositionChanged)
            FOnPositionChanged(*buddy);
        // Every list showing the contact hears of the change, this one included.
        if (FServices.BuddyChanged)
            FServices.BuddyChanged(buddy);
    });
}

void TfmUserList::showUserProfileDetail(const QString& aTalkId)
{
    TBuddyMgr* buddies = Buddies();
    TBuddy* buddy = buddies && !aTalkId.trimmed().isEmpty() ? buddies->getBuddy(aTalkId) : nullptr;
    if (buddy && FOnShowProfileDetail)
        FOnShowProfileDetail(*buddy, this); // goes with the list, and so with the session
}

void TfmUserList::pmUserListMenuPopup()
{
    const bool bot = IsBotTalkId(lvUserList->currentIndex().data(urTalkId).toString());
    acMakeSecreatChatRoom->setVisible(!bot);
    miSecretBar->setVisible(!bot);
    const bool searching = !edtSearch->text().isEmpty();
    miPosDisp->setVisible(!searching);
    miPosDispBar->setVisible(!searching);
}

void TfmUserList::miPosDispClick()
{
    AppOption().setOption(aotShowUserPos, miPosDisp->isChecked());
    init(FUserUIMode);
}

bool TfmUserList::eventFilter(QObject* aWatched, QEvent* aEvent)
{
    if (aWatched == edtSearch && aEvent->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(aEvent)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            doSelectedItemShowChatRoom();
            edtSearch->clear();
            return true;
        }
    } else if (aWatched == lvUserList && aEvent->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(aEvent)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            doSelectedItemShowChatRoom();
            return true;
        }
    } else if (aWatched == lvUserList->viewport() && aEvent->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(aEvent);
        const QPoint at = mouse->position().toPoint();
        const QModelIndex row = lvUserList->indexAt(at);
        // A click on a picture shows the profile, once the list has finished
        // with the click.
        if (mouse->button() == Qt::LeftButton && row.isValid()
            && FAppearance->PictureRect(lvUserList->visualRect(row)).contains(at)) {
            lvUserList->setCurrentIndex(row);
            QTimer::singleShot(
                0, this, [this, talkId = row.data(urTalkId).toString()] { showUserProfileDetail(talkId); });
        }
    } else if (aWatched == lvUserList->viewport() && aEvent->type() == QEvent::ContextMenu) {
        auto* menu = static_cast<QContextMenuEvent*>(aEvent);
        const QModelIndex at = lvUserList->indexAt(menu->pos());
        // Below the last row there is no menu.
        if (at.isValid()) {
            lvUserList->setCurrentIndex(at);
            ShowUserListPopupMenu(menu->globalPos());
        }
        return true;
    }
    return TFrameTabBase::eventFilter(aWatched, aEvent);
}
