/*
 * Lets the user tick friends or rooms in lists, either to invite people to a room or to forward a
 * message. A shared base fills and filters the lists and draws friend pictures only for rows in
 * view, noting those rows so that a finished download can redraw them. In the invite dialog the
 * chip model holds the picks, and changes made in the friend list, the organisation tree or the
 * chip strip are carried over to the others. Each dialog needs init before it has rows to show;
 * confirming hands over the ticked ids and closes it.
 */
#include "ui/chat/dialogs/InviteDialogs.h"

#include "core/buddy/BuddyMgr.h"
#include "foundation/base/Logger.h"
#include "foundation/thread/BackgroundTask.h"
#include "ui/forms/PlainText.h"
#include "ui/forms/RoundedPicture.h"
#include "ui/forms/SearchField.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

constexpr int kFriendPictureSize = 36;
constexpr int kChipPictureSize = 26;
// These keys must match the ones used in the Data map of the room list items; a row without its
// key gets an empty id.
const QString kTalkIdKey = QStringLiteral("talkid");
const QString kRoomIdKey = QStringLiteral("roomid");
// Friend rows added in one turn of the event loop: tens of thousands of friends
// come over several turns, and a few hundred are there as soon as the list opens.
constexpr std::size_t kFriendRowsPerTurn = 1000;
// Rows the list lays out in one turn.
constexpr int kRowsLaidOutPerTurn = 1000;

} // namespace

// --- base -----------------------------------------------------------------------------------

TInviteBaseForm::TInviteBaseForm(QWidget* aOwner, const QString& aCaption)
    : TChatSubDialog(aOwner, aCaption)
{
    // Draws the first pictures shortly after a list is filled rather than during the fill. The
    // timer repeats by nature, so the overrides of TmUpdListTimer stop it first and each start()
    // leads to one drawing.
    tmUpdList = new QTimer(this);
    tmUpdList->setInterval(10);
    connect(tmUpdList, &QTimer::timeout, this, [this] { TmUpdListTimer(); });
}

TInviteBaseForm::~TInviteBaseForm()
{
    // The listener captures this, so it must be gone before the form is. The buddy manager
    // therefore has to outlive the form, or be replaced through setBuddyMgr first.
    if (FBuddyMgr && FListenerId != 0)
        FBuddyMgr->RemoveProdDLMsgListener(FListenerId);
}

void TInviteBaseForm::setBuddyMgr(TBuddyMgr* aValue)
{
    // The old registration is dropped before the pointer changes, since its id belongs to the old
    // manager. Calling init twice thus leaves one listener, not two. An id of 0 stands for no
    // registration.
    if (FBuddyMgr && FListenerId != 0)
        FBuddyMgr->RemoveProdDLMsgListener(FListenerId);
    FListenerId = 0;
    FBuddyMgr = aValue;
    if (FBuddyMgr)
        FListenerId = FBuddyMgr->AddProdDLMsgListener(
            [this](const TProfDLObjList& aList) { ProfDLObjReceive(aList); });
}

void TInviteBaseForm::AddUserViewList(const QString& aTalkId, int aItemIndex)
{
    FUserViewInList.push_back({ aTalkId, aItemIndex });
}

void TInviteBaseForm::ProfDLObjReceive(const TProfDLObjList& aObjList)
{
    // Walked on a copy, because redrawing goes through a virtual method and a change to
    // FUserViewInList during the loop would invalidate its iterators.
    const auto rows = FUserViewInList;
    for (const TUserViewItem& row : rows)
        for (const auto& done : aObjList)
            if (done->TalkID() == row.TalkID) {
                UpdateProfDLImage(row.TalkID, row.ItemIndex);
                // One redraw per row is enough, even if the person appears twice among the
                // finished downloads.
                break;
            }
}

void TInviteBaseForm::UpdateProfDLImage(const QString&, int) { }

// Returns the box for the caller to place and hands out the edit and the clear button through the
// references. The button starts hidden; the textChanged handlers of both dialogs show it while the
// text is not blank.
QWidget* TInviteBaseForm::MakeSearchBox(QWidget* aParent, QLineEdit*& aEdit, QToolButton*& aClear)
{
    auto* box = new QFrame(aParent);
    box->setObjectName(QStringLiteral("searchBox"));
    box->setStyleSheet(QStringLiteral("#searchBox { border: 1px solid #DBDBDE; border-radius: 3px; }"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(4, 1, 4, 1);
    aEdit = new QLineEdit(box);
    aEdit->setObjectName(QStringLiteral("edtSearch"));
    aEdit->setPlaceholderText(QStringLiteral("친구 찾기"));
    aEdit->setFrame(false);
    ClearSearchOnEscape(*aEdit);
    aClear = new QToolButton(box);
    aClear->setObjectName(QStringLiteral("btnSearchClear"));
    aClear->setText(QStringLiteral("✕"));
    aClear->setAutoRaise(true);
    aClear->hide();
    row->addWidget(aEdit, 1);
    row->addWidget(aClear);
    QLineEdit* edit = aEdit;
    connect(aClear, &QToolButton::clicked, edit, &QLineEdit::clear);
    return box;
}

// Replaces all rows in one call and leaves no current row. The invite dialog adds its friends in
// batches through AppendRows instead.
void TInviteBaseForm::FillList(QListWidget* aList, const TRoomListItems& aItems, const QString& aIdKey)
{
    {
        const QSignalBlocker quiet(aList);
        aList->clear();
    }
    AppendRows(aList, aItems, 0, aItems.size(), aIdKey);
    aList->setCurrentRow(-1);
    aList->scrollToTop();
}

// Adds the items of the half-open range from aFirst up to, but not including, aLast, which must
// not exceed the number of items.
void TInviteBaseForm::AppendRows(QListWidget* aList, const TRoomListItems& aItems, std::size_t aFirst,
    std::size_t aLast, const QString& aIdKey)
{
    aList->setUpdatesEnabled(false);
    // Each setter below changes an item already in the list and would emit itemChanged; in the
    // invite dialog that would run the tick handler several times per row.
    const QSignalBlocker quiet(aList);
    for (std::size_t i = aFirst; i < aLast; ++i) {
        const TRoomListItem& row = aItems[i];
        auto* item = new QListWidgetItem(aList);
        // The detail goes into the item's text on a second line, so ApplySearch finds a row by its
        // detail as well as by its name.
        item->setText(row.Detail.isEmpty() ? row.Text : row.Text + u'\n' + row.Detail);
        const auto id = row.Data.find(aIdKey);
        item->setData(kRowIdRole, id == row.Data.end() ? QString() : id->second);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        item->setCheckState(Qt::Unchecked);
    }
    aList->setUpdatesEnabled(true);
}

void TInviteBaseForm::ApplySearch(QListWidget* aList, const QString& aText, int aFirstRow)
{
    // Matching ignores case and outer blanks: " KIM " finds "Kim". A blank text shows every row
    // from aFirstRow on. Hiding a row does not touch its tick.
    const QString filter = aText.trimmed().toLower();
    for (int i = aFirstRow; i < aList->count(); ++i) {
        QListWidgetItem* item = aList->item(i);
        item->setHidden(!filter.isEmpty() && !item->text().toLower().contains(filter));
    }
}

std::vector<int> TInviteBaseForm::RowsInView(QListWidget* aList)
{
    std::vector<int> rows;
    const QRect view = aList->viewport()->rect();
    // From the row at the top of the view to the first below it: a list of
    // tens of thousands of friends is not walked whole at each scroll.
    const QModelIndex top = aList->indexAt(view.topLeft());
    // Where no row lies at the top left corner, indexAt gives an invalid index and the walk starts
    // at row 0.
    for (int i = top.isValid() ? top.row() : 0; i < aList->count(); ++i) {
        QListWidgetItem* item = aList->item(i);
        // Hidden rows must be passed over before geometry is looked at, since they take up no
        // place in the view.
        if (item->isHidden())
            continue;
        const QRect rect = aList->visualItemRect(item);
        // Rows run downwards, so the first visible one that starts below the view ends the walk.
        if (rect.top() > view.bottom())
            break;
        if (rect.intersects(view))
            rows.push_back(i);
    }
    return rows;
}

void TInviteBaseForm::DrawFriendPicture(QListWidgetItem* aItem)
{
    TBuddy* buddy = FBuddyMgr ? FBuddyMgr->getBuddy(aItem->data(kRowIdRole).toString()) : nullptr;
    // The tag is 1 once the person's own picture is on the row. With 0 the row shows a substitute,
    // or nothing yet, and is drawn again on the next pass.
    if (!buddy || aItem->data(kRowPictureTagRole).toInt() == 1)
        return;
    QImage picture;
    buddy->getBuddyPicBitmap(picture, kFriendPictureSize, false, 0, true, false);
    aItem->setIcon(QPixmap::fromImage(picture));
    aItem->setData(kRowPictureTagRole, buddy->HasOwnPicture() ? 1 : 0);
}

void TInviteBaseForm::DrawFriendPicturesInView(QListWidget* aList)
{
    if (aList->count() == 0)
        return;
    // The noted rows are rebuilt on every pass, so a finished download redraws only what was in
    // view at the last drawing.
    ClearUserViewList();
    for (const int row : RowsInView(aList)) {
        QListWidgetItem* item = aList->item(row);
        const QString talkId = item->data(kRowIdRole).toString();
        TBuddy* buddy = FBuddyMgr ? FBuddyMgr->getBuddy(talkId) : nullptr;
        if (!buddy)
            continue;
        DrawFriendPicture(item);
        // Noted before the download is requested, so that the row can already be found when the
        // result is reported.
        AddUserViewList(talkId, row);
        FBuddyMgr->downloadThumbnailImg(buddy, pdlntNoNoti);
    }
}

void TInviteBaseForm::RedrawFriendRow(QListWidget* aList, const QString& aTalkId, int aItemIndex)
{
    // The index dates from the last drawing, and the list may have been scrolled or refilled
    // since. Finding it among the rows in view also proves it is in range; the id check below then
    // proves the row still belongs to the same person.
    const std::vector<int> rows = RowsInView(aList);
    if (std::find(rows.begin(), rows.end(), aItemIndex) == rows.end())
        return;
    QListWidgetItem* item = aList->item(aItemIndex);
    if (item->data(kRowIdRole).toString() != aTalkId)
        return;
    // Without the reset DrawFriendPicture would skip a row that already carries an own picture,
    // and the new one would not appear.
    item->setData(kRowPictureTagRole, 0);
    DrawFriendPicture(item);
}

// --- chips ----------------------------------------------------------------------------------

TInviteItem::TInviteItem(const TInviteChipModel::TChip& aChip, const QImage& aPicture,
    std::function<void()> aOnCancel, QWidget* aParent)
    : QFrame(aParent)
    , FTalkId(aChip.TalkId)
{
    // One chip: picture, name and, if removable, a cancel button. A fixed chip is grey instead of
    // turquoise, has a wider right margin (10 instead of 4) where the button would be, and never
    // uses aOnCancel.
    setObjectName(QStringLiteral("inviteItem"));
    setStyleSheet(
        QStringLiteral("#inviteItem { background: %1; border: 1px solid #C0C0C0; border-radius: 12px; }")
            .arg(aChip.Removable ? QStringLiteral("#1CCCCC") : QStringLiteral("#CCCCCC")));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, aChip.Removable ? 4 : 10, 2);
    row->setSpacing(4);
    auto* picture = new QLabel(this);
    picture->setPixmap(RoundedPicture(aPicture, kChipPictureSize, kChipPictureSize / 2.0));
    row->addWidget(picture);
    auto* name = NewPlainLabel(this, aChip.UserName);
    name->setStyleSheet(
        QStringLiteral("color: white; font-weight: bold; background: transparent; border: none;"));
    row->addWidget(name);
    if (aChip.Removable) {
        FCancelBtn = new QToolButton(this);
        FCancelBtn->setObjectName(QStringLiteral("btnCancel"));
        FCancelBtn->setText(QStringLiteral("✕"));
        FCancelBtn->setAutoRaise(true);
        FCancelBtn->setFixedWidth(20);
        connect(FCancelBtn, &QToolButton::clicked, this, std::move(aOnCancel));
        row->addWidget(FCancelBtn);
    }
}

// --- add participants -----------------------------------------------------------------------

TfrmChatRoomAddUser::TfrmChatRoomAddUser(QWidget* aOwner, TOrgChartSession aOrgChart)
    : TInviteBaseForm(aOwner, QStringLiteral("대화상대 추가"))
    , FOrgChart(std::move(aOrgChart))
{
    auto* layout = new QVBoxLayout(Content());
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);

    TabControl1 = new QTabWidget(Content());
    TabControl1->setObjectName(QStringLiteral("TabControl1"));
    auto* tabUser = new QWidget;
    auto* userLayout = new QVBoxLayout(tabUser);
    userLayout->setContentsMargins(0, 6, 0, 0);
    userLayout->addWidget(MakeSearchBox(tabUser, edtSearch, btnSearchClear));
    lvUserList = new QListWidget(tabUser);
    lvUserList->setObjectName(QStringLiteral("lvUserList"));
    lvUserList->setIconSize(QSize(kFriendPictureSize, kFriendPictureSize));
    // A long list is laid out over turns of the event loop, as it is filled.
    lvUserList->setLayoutMode(QListView::Batched);
    lvUserList->setBatchSize(kRowsLaidOutPerTurn);
    userLayout->addWidget(lvUserList, 1);
    TabControl1->addTab(tabUser, QStringLiteral("친구"));
    Rectangle4 = new QWidget;
    Rectangle4->setObjectName(QStringLiteral("Rectangle4"));
    auto* orgLayout = new QVBoxLayout(Rectangle4);
    orgLayout->setContentsMargins(0, 0, 0, 0);
    TabControl1->addTab(Rectangle4, QStringLiteral("조직도"));
    layout->addWidget(TabControl1, 1);

    lbInviteList = new QListWidget(Content());
    lbInviteList->setObjectName(QStringLiteral("lbInviteList"));
    lbInviteList->setFlow(QListView::LeftToRight);
    lbInviteList->setWrapping(true);
    lbInviteList->setResizeMode(QListView::Adjust);
    lbInviteList->setSpacing(2);
    lbInviteList->setSelectionMode(QAbstractItemView::NoSelection);
    lbInviteList->setFixedHeight(96);
    lbInviteList->setStyleSheet(QStringLiteral("QListWidget { background: transparent; border: none; }"));
    layout->addWidget(lbInviteList);

    TMSFMXBitmap1 = new QPushButton(QStringLiteral("확인"), Content());
    TMSFMXBitmap1->setObjectName(QStringLiteral("TMSFMXBitmap1"));
    layout->addWidget(TMSFMXBitmap1);

    // Not part of any layout: it floats over the content, and ShowPopWarn places it.
    popWarn = new QFrame(Content());
    popWarn->setObjectName(QStringLiteral("popWarn"));
    popWarn->setStyleSheet(QStringLiteral("#popWarn { background: #FFFDE8; border: 1px solid #C8C8C8; }"));
    auto* popLayout = new QHBoxLayout(popWarn);
    txtPopup = new QLabel(popWarn);
    txtPopup->setObjectName(QStringLiteral("txtPopup"));
    popLayout->addWidget(txtPopup);
    popWarn->hide();

    connect(lvUserList, &QListWidget::itemChanged, this, &TfrmChatRoomAddUser::lvUserListButtonChange);
    // Scrolling brings rows into view that have no picture yet.
    connect(lvUserList->verticalScrollBar(), &QScrollBar::valueChanged, this,
        [this] { DrawFriendPicturesInView(lvUserList); });
    connect(edtSearch, &QLineEdit::textChanged, this, [this](const QString& aText) {
        btnSearchClear->setVisible(!aText.trimmed().isEmpty());
        ApplySearch(lvUserList, aText);
        // isVisibleTo answers for the button even while the dialog itself is not on screen, when
        // isVisible would be false.
        if (btnSearchClear->isVisibleTo(this))
            DrawFriendPicturesInView(lvUserList);
    });
    // Connected after both tabs are in, because adding the first tab already changes the current
    // index and would run the handler on a half-built dialog.
    connect(TabControl1, &QTabWidget::currentChanged, this, &TfrmChatRoomAddUser::TabControl1Change);
    connect(TMSFMXBitmap1, &QPushButton::clicked, this, &TfrmChatRoomAddUser::TMSFMXBitmap1Click);
    // With an interval of 0 and a single shot, each batch of rows runs after the events already
    // waiting, so the window keeps reacting while a long list fills.
    tmAddFriendRows = new QTimer(this);
    tmAddFriendRows->setSingleShot(true);
    tmAddFriendRows->setInterval(0);
    connect(tmAddFriendRows, &QTimer::timeout, this, &TfrmChatRoomAddUser::AddFriendRows);
    resize(500, 416);
}

TfrmChatRoomAddUser::~TfrmChatRoomAddUser()
{
    ClearInviteList();
}

// May be called again: chips, rows and the state of a batched fill are all reset before a new
// listing starts. A null room only clears FChatRoom, after which confirming closes the dialog
// without calling back.
void TfrmChatRoomAddUser::init(TChatRoom* aChatRoom)
{
    FChatRoom = aChatRoom;
    if (!aChatRoom)
        return;
    setBuddyMgr(&aChatRoom->ChatRoomMgr().BuddyMgr());
    FChips.clear();
    for (const auto& [talkId, member] : aChatRoom->TalkUserList())
        if (BuddyMgr()->getBuddy(talkId))
            FChips.add(talkId, BuddyMgr()->getBuddy(talkId)->getUserName(), false);
    RebuildChips();
    // A batch still pending would run on the emptied list and mark it as fully listed before the
    // new friends have come.
    tmAddFriendRows->stop();
    FFriends.clear();
    FFriendRowsAdded = 0;
    FFriendsListed = false;
    {
        const QSignalBlocker quiet(lvUserList);
        lvUserList->clear();
    }
    // A large directory takes long to filter and sort: a worker does it on
    // plain copies of the contacts, so that none it reads can go meanwhile.
    auto source = std::make_shared<TChatRoom::TAddUserListSource>(aChatRoom->AddUserListSource());
    // Shared by the worker, which fills it, and the completion, which empties it, so it lives
    // until both lambdas are gone.
    auto friends = std::make_shared<TRoomListItems>();
    FListFriends = std::make_unique<TBackgroundTask>();
    // The second lambda works on widgets and so has to run on the interface thread. It adds the
    // first batch at once and starts the picture timer only then, when there are rows to draw.
    FListFriends->Start([source, friends] { TChatRoom::GetAddUserList(std::move(*source), *friends); },
        [this, friends] {
            FFriends = std::move(*friends);
            AddFriendRows();
            lvUserList->setCurrentRow(-1);
            lvUserList->scrollToTop();
            tmUpdList->start();
        });
}

void TfrmChatRoomAddUser::AddFriendRows()
{
    // With 2500 friends the turns add rows 0 to 999, 1000 to 1999 and 2000 to 2499; the third
    // finds nothing left and ends the fill. An empty list ends it on the first turn.
    const std::size_t first = FFriendRowsAdded;
    FFriendRowsAdded = std::min(FFriends.size(), first + kFriendRowsPerTurn);
    AppendRows(lvUserList, FFriends, first, FFriendRowsAdded, kTalkIdKey);
    // Rows that come after the search or the picks take them up.
    const bool searching = !edtSearch->text().trimmed().isEmpty();
    // Only the new rows need filtering; the earlier ones were handled by their own batch or by
    // textChanged.
    if (searching)
        ApplySearch(lvUserList, edtSearch->text(), int(first));
    {
        // The ticks restored here reflect chips that exist already, so the tick handler need not
        // run for them.
        const QSignalBlocker quiet(lvUserList);
        for (int row = int(first); row < lvUserList->count(); ++row) {
            QListWidgetItem* item = lvUserList->item(row);
            if (FChips.contains(item->data(kRowIdRole).toString()))
                item->setCheckState(Qt::Checked);
        }
    }
    if (searching)
        DrawFriendPicturesInView(lvUserList);
    if (FFriendRowsAdded < FFriends.size()) {
        tmAddFriendRows->start();
    } else {
        // The list widget holds its own copies of the texts and ids by now, so the source rows can
        // be released.
        FFriends.clear();
        FFriendsListed = true;
    }
}

void TfrmChatRoomAddUser::TmUpdListTimer()
{
    tmUpdList->stop();
    DrawFriendPicturesInView(lvUserList);
}

void TfrmChatRoomAddUser::UpdateProfDLImage(const QString& aTalkId, int aItemIndex)
{
    RedrawFriendRow(lvUserList, aTalkId, aItemIndex);
}

void TfrmChatRoomAddUser::ClearInviteList()
{
    lbInviteList->clear();
}

// Throws the whole strip away and builds it anew from the model, so the strip cannot drift from
// FChips. Clearing the list also deletes the chip widgets set on its items.
void TfrmChatRoomAddUser::RebuildChips()
{
    ClearInviteList();
    for (const TInviteChipModel::TChip& chip : FChips.Chips()) {
        QImage picture;
        if (TBuddy* buddy = BuddyMgr() ? BuddyMgr()->getBuddy(chip.TalkId) : nullptr)
            buddy->getBuddyPicBitmap(picture, kChipPictureSize, false, 1, false, false);
        // The lambdas need a copy: chip refers into the model's vector, which may have changed by
        // the time the button is clicked. The removal itself rebuilds the strip and with it
        // destroys the clicked button, hence the extra turn of the event loop.
        const QString talkId = chip.TalkId;
        auto* widget = new TInviteItem(
            chip, picture,
            [this, talkId] {
                // After the click that asked for it has been handled.
                QTimer::singleShot(0, this, [this, talkId] { onBtnInviteDelete(talkId); });
            },
            lbInviteList);
        auto* item = new QListWidgetItem(lbInviteList);
        item->setFlags(Qt::ItemIsEnabled);
        // A list item does not take its size from the widget placed on it; without the hint the
        // chip would be squeezed into the default row size.
        item->setSizeHint(widget->sizeHint());
        lbInviteList->setItemWidget(item, widget);
    }
}

void TfrmChatRoomAddUser::addInviteUser(const QString& aTalkId, bool aRemovable)
{
    // An id the buddy manager does not know is dropped quietly, since a chip needs a name.
    TBuddy* buddy = BuddyMgr() ? BuddyMgr()->getBuddy(aTalkId) : nullptr;
    if (!buddy)
        return;
    switch (FChips.add(aTalkId, buddy->getUserName(), aRemovable)) {
    case TInviteChipModel::arAdded:
        RebuildChips();
        break;
    case TInviteChipModel::arOverLimit:
        ShowPopWarn();
        break;
    // No message here, because the same person can be ticked both in the friend list and in the
    // tree.
    case TInviteChipModel::arDuplicate:
        break;
    }
}

void TfrmChatRoomAddUser::delInviteUser(const QString& aTalkId)
{
    // The model refuses ids it does not hold and fixed members, so unticking a member of the room
    // leaves that chip in place.
    if (FChips.remove(aTalkId))
        RebuildChips();
}

void TfrmChatRoomAddUser::ShowPopWarn()
{
    txtPopup->setText(kOverLimitText + QString::number(TInviteChipModel::kMaxChips));
    popWarn->adjustSize();
    // The warning and the strip share the same parent, so the strip's geometry can be used without
    // mapping coordinates.
    popWarn->move(lbInviteList->geometry().topLeft());
    popWarn->raise();
    popWarn->show();
    // The frame is the timer's context object, so nothing is called if the dialog is destroyed
    // within the three seconds.
    QTimer::singleShot(3000, popWarn, &QWidget::hide);
}

bool TfrmChatRoomAddUser::WarningShown() const
{
    return popWarn->isVisibleTo(this);
}

// Null when the person is not a friend or the row has not been added yet. Callers may skip the row
// then, because AddFriendRows ticks late rows from the chips.
QListWidgetItem* TfrmChatRoomAddUser::FriendRow(const QString& aTalkId) const
{
    for (int i = 0; i < lvUserList->count(); ++i)
        if (lvUserList->item(i)->data(kRowIdRole).toString() == aTalkId)
            return lvUserList->item(i);
    return nullptr;
}

void TfrmChatRoomAddUser::InitOrgFrame()
{
    // The tree is built once, when it is first needed. Without an organisation chart manager it
    // stays null, so callers test FFrameOrgChart after calling this.
    if (FFrameOrgChart || !FOrgChart.OrgChartMgr)
        return;
    FFrameOrgChart = new TfmOrgChart(this, FOrgChart, Rectangle4);
    Rectangle4->layout()->addWidget(FFrameOrgChart);
    FFrameOrgChart->setOnItemCheckChangeEvent(
        [this](TOrgChartTreeViewItem* aNode) { onTreeViewItemCheckChange(aNode); });
    // The loop runs over the live chip vector. If a tick set here is reported back through
    // onTreeViewItemCheckChange, add refuses the id it already holds and the vector stays
    // unchanged. Fixed chips are left out because they are members, not picks.
    FFrameOrgChart->init(tvuEdit, ooftDialog, [this] {
        // Picks made before the tree showed the chart show as ticks there too.
        for (const TInviteChipModel::TChip& chip : FChips.Chips())
            if (chip.Removable)
                FFrameOrgChart->doChangeCheckItem(chip.TalkId, true);
    });
}

void TfrmChatRoomAddUser::lvUserListButtonChange(QListWidgetItem* aItem)
{
    const QString talkId = aItem->data(kRowIdRole).toString();
    if (talkId.isEmpty())
        return;
    // A row changes too when its picture is drawn: only a tick the picks do not hold goes on.
    const bool checked = aItem->checkState() == Qt::Checked;
    // This comparison also ends the echo between the views: when the tree or a chip's cancel
    // button has already updated the chips and then sets the row's tick, both sides agree and
    // nothing is passed on again.
    if (checked == FChips.contains(talkId))
        return;
    if (checked)
        addInviteUser(talkId, true);
    else
        delInviteUser(talkId);
    // The chips change first, so a tree created by this call can take the new pick from them.
    InitOrgFrame();
    if (FFrameOrgChart)
        FFrameOrgChart->doChangeCheckItem(talkId, checked);
}

void TfrmChatRoomAddUser::onTreeViewItemCheckChange(TOrgChartTreeViewItem* aNode)
{
    // Only people with an id can be picked; a tick on any other node is ignored here.
    if (!aNode || !aNode->IsUser() || aNode->TalkId().trimmed().isEmpty())
        return;
    const QString talkId = aNode->TalkId();
    const bool checked = aNode->IsCheckBoxChecked();
    if (checked)
        addInviteUser(talkId, true);
    else
        delInviteUser(talkId);
    // The chips were updated first, so once they agree with the new tick the itemChanged raised
    // here stops in lvUserListButtonChange.
    if (QListWidgetItem* row = FriendRow(talkId))
        row->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void TfrmChatRoomAddUser::onBtnInviteDelete(const QString& aTalkId)
{
    // The chip must go before the row is unticked; the row's handler then finds nothing to do and
    // returns early. For that reason it does not reach the tree either, which is unticked
    // separately below.
    delInviteUser(aTalkId);
    if (QListWidgetItem* row = FriendRow(aTalkId); row && row->checkState() == Qt::Checked)
        row->setCheckState(Qt::Unchecked);
    InitOrgFrame();
    if (FFrameOrgChart)
        FFrameOrgChart->doChangeCheckItem(aTalkId, false);
}

void TfrmChatRoomAddUser::TabControl1Change(int aIndex)
{
    if (aIndex == 0) {
        AddLog(lolDebug, QStringLiteral("TfrmChatRoomAddUser.TabControl1Change / tabUser active"));
        DrawFriendPicturesInView(lvUserList);
    } else {
        // Building the tree is put off until its tab is opened or a pick has to be shown in it.
        InitOrgFrame();
    }
}

void TfrmChatRoomAddUser::TMSFMXBitmap1Click()
{
    // The callback also runs when nobody was picked, with an empty string, so the receiver has to
    // cope with that.
    if (FChatRoom && OnConfirmBtnClickEvent)
        OnConfirmBtnClickEvent(FChips.InviteList());
    accept();
}

// --- forward --------------------------------------------------------------------------------

TfrmChatRoomMsgForward::TfrmChatRoomMsgForward(QWidget* aOwner)
    : TInviteBaseForm(aOwner, QStringLiteral("메시지 전달"))
{
    auto* layout = new QVBoxLayout(Content());
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);
    tabForwardList = new QTabWidget(Content());
    tabForwardList->setObjectName(QStringLiteral("tabForwardList"));

    auto* tabUser = new QWidget;
    auto* userLayout = new QVBoxLayout(tabUser);
    userLayout->setContentsMargins(0, 6, 0, 0);
    chkUsers = new QCheckBox(QStringLiteral("전체 선택"), tabUser);
    chkUsers->setObjectName(QStringLiteral("chkUsers"));
    userLayout->addWidget(chkUsers);
    lvUserList = new QListWidget(tabUser);
    lvUserList->setObjectName(QStringLiteral("lvUserList"));
    lvUserList->setIconSize(QSize(kFriendPictureSize, kFriendPictureSize));
    userLayout->addWidget(lvUserList, 1);
    userLayout->addWidget(MakeSearchBox(tabUser, edtSearch, btnSearchClear));
    tabForwardList->addTab(tabUser, QStringLiteral("친구 목록"));

    lstChatRoom = new QListWidget;
    lstChatRoom->setObjectName(QStringLiteral("lstChatRoom"));
    lstChatRoom->setIconSize(QSize(kFriendPictureSize, kFriendPictureSize));
    tabForwardList->addTab(lstChatRoom, QStringLiteral("대화방 목록"));
    layout->addWidget(tabForwardList, 1);

    btnOK = new QPushButton(QStringLiteral("확인"), Content());
    btnOK->setObjectName(QStringLiteral("btnOK"));
    layout->addWidget(btnOK);

    tabForwardList->tabBar()->setStyleSheet(
        QStringLiteral("QTabBar::tab { color: #989EA8; } QTabBar::tab:selected { color: #000000; }"));
    // Goes by row, not by visibility, so friends hidden by a search are ticked or unticked too.
    connect(chkUsers, &QCheckBox::toggled, this, [this](bool aChecked) {
        for (int i = 0; i < lvUserList->count(); ++i)
            lvUserList->item(i)->setCheckState(aChecked ? Qt::Checked : Qt::Unchecked);
    });
    // A press remembers the row's state so that a click on the check box
    // itself (which toggles it) is told from a click on the row.
    auto pressed = std::make_shared<std::pair<QListWidgetItem*, Qt::CheckState>>(nullptr, Qt::Unchecked);
    connect(lvUserList, &QListWidget::itemPressed, this, [pressed](QListWidgetItem* aItem) {
        *pressed = { aItem, aItem->checkState() };
    });
    connect(lvUserList, &QListWidget::itemClicked, this, [this, pressed](QListWidgetItem* aItem) {
        // Clicking an unticked box gives Unchecked at the press and Checked at the click; the
        // states differ, so the other ticks stay and several friends can be chosen. A click on the
        // text leaves the state equal and goes to lvUserListItemClick.
        if (pressed->first != aItem || pressed->second == aItem->checkState())
            lvUserListItemClick(aItem);
    });
    connect(lvUserList->verticalScrollBar(), &QScrollBar::valueChanged, this,
        [this] { DrawFriendPicturesInView(lvUserList); });
    connect(lstChatRoom->verticalScrollBar(), &QScrollBar::valueChanged, this,
        &TfrmChatRoomMsgForward::DrawRoomPicturesInView);
    connect(edtSearch, &QLineEdit::textChanged, this, [this](const QString& aText) {
        btnSearchClear->setVisible(!aText.trimmed().isEmpty());
        ApplySearch(lvUserList, aText);
        if (btnSearchClear->isVisibleTo(this))
            DrawFriendPicturesInView(lvUserList);
    });
    connect(tabForwardList, &QTabWidget::currentChanged, this, &TfrmChatRoomMsgForward::tabForwardListChange);
    connect(btnOK, &QPushButton::clicked, this, &TfrmChatRoomMsgForward::btnOKClick);
    resize(334, 450);
}

// Fills both lists completely before it returns, unlike the invite dialog. A null room changes
// nothing, and confirming then forwards nothing unless a room was set earlier.
void TfrmChatRoomMsgForward::init(TChatRoom* aChatRoom)
{
    if (!aChatRoom)
        return;
    FChatRoom = aChatRoom;
    setBuddyMgr(&aChatRoom->ChatRoomMgr().BuddyMgr());
    FChatRoomMgr = &aChatRoom->ChatRoomMgr();
    TRoomListItems friends;
    aChatRoom->GetAddUserList(friends);
    FillList(lvUserList, friends, kTalkIdKey);
    TRoomListItems rooms;
    aChatRoom->GetRoomList(rooms, false);
    // Room ids land in the same item role as the friends' talk ids, which lets btnOKClick read
    // either list in the same way.
    FillList(lstChatRoom, rooms, kRoomIdKey);
    tmUpdList->start();
}

void TfrmChatRoomMsgForward::TmUpdListTimer()
{
    tmUpdList->stop();
    DrawFriendPicturesInView(lvUserList);
    DrawRoomPicturesInView();
}

void TfrmChatRoomMsgForward::UpdateProfDLImage(const QString& aTalkId, int aItemIndex)
{
    RedrawFriendRow(lvUserList, aTalkId, aItemIndex);
}

void TfrmChatRoomMsgForward::DrawRoomPicturesInView()
{
    if (!FChatRoomMgr)
        return;
    for (const int row : RowsInView(lstChatRoom)) {
        QListWidgetItem* item = lstChatRoom->item(row);
        // A room's picture is drawn once and then kept. Friend rows use a tag instead, because a
        // download may replace their first picture.
        if (!item->icon().isNull())
            continue;
        if (TChatRoom* room = FChatRoomMgr->getChatRoom(item->data(kRowIdRole).toString())) {
            QImage picture;
            room->getChatRoomImage(picture);
            item->setIcon(QPixmap::fromImage(picture));
        }
    }
}

void TfrmChatRoomMsgForward::tabForwardListChange(int aIndex)
{
    // Each tab draws its pictures when it comes to the front, for the rows then in view.
    if (aIndex == 1)
        DrawRoomPicturesInView();
    else
        DrawFriendPicturesInView(lvUserList);
}

void TfrmChatRoomMsgForward::lvUserListItemClick(QListWidgetItem* aItem)
{
    // Read before the loop, which unticks the clicked row as well. With A and C ticked, a click on
    // C's text leaves only C; a click on the unticked B leaves no tick at all.
    const Qt::CheckState kept = aItem->checkState();
    for (int i = 0; i < lvUserList->count(); ++i)
        lvUserList->item(i)->setCheckState(Qt::Unchecked);
    aItem->setCheckState(kept);
}

void TfrmChatRoomMsgForward::btnOKClick()
{
    if (FChatRoom) {
        // Only the tab in front counts: ticks made on the other one are ignored.
        const bool toUsers = tabForwardList->currentIndex() == 0;
        QListWidget* list = toUsers ? lvUserList : lstChatRoom;
        QStringList ids;
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->checkState() == Qt::Checked)
                ids.append(list->item(i)->data(kRowIdRole).toString());
        // With nothing ticked no message is forwarded, yet the dialog still closes. ForwardMsgId
        // must have been set by whoever opened the dialog.
        if (!ids.isEmpty()) {
            if (toUsers)
                FChatRoom->ForwardMessageToUsers(ForwardMsgId, ids);
            else
                FChatRoom->ForwardMessageToRooms(ForwardMsgId, ids);
        }
    }
    accept();
}
