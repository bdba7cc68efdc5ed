/*
 * Shows an organisation tree with a search field above it and lets the user open chats, send SMS
 * or mail, read user details and, through row buttons, edit departments. A chart arrives as JSON,
 * the model turns it into nodes, and the tree view, the result list and the menus work on pointers
 * to those nodes, so search results have to be dropped before nodes are freed. Actions from menus,
 * Enter and double clicks start from the tree's current row, which search and right click set
 * first. Buddy data is looked up through the session at the moment of use and can be absent.
 * Thumbnails are requested when a department expands and come back through the subscription that
 * init makes.
 */
#include "ui/orgchart/OrgChart.h"

#include "core/buddy/BuddyMgr.h"
#include "core/buddy/Summary.h"
#include "core/orgchart/OrgChartMgr.h"
#include "core/room/ChatRoom.h"
#include "core/room/ChatRoomMgr.h"
#include "foundation/base/Logger.h"
#include "foundation/base/ProductName.h"
#include "ui/buddy/UserInfo.h"
#include "ui/forms/ModalDialog.h"
#include "ui/forms/SearchField.h"
#include "ui/orgchart/OrgChartDelegate.h"

#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

using Json = nlohmann::ordered_json;

namespace {

const QString kNotRegistered
    = QString::fromLatin1(kProductName) + QStringLiteral("에 등록된 사용자가 아닙니다.");
const QString kNoTarget = QStringLiteral("대상이 존재하지 않습니다.");
const QString kTopNotDeletable = QStringLiteral("최상위 아이템은 삭제할 수 없습니다.");
constexpr int kSearchRowHeight = 35;
constexpr int kSearchBoxHeight = 145;
// The result rows one turn of the event loop adds: a key that matches a whole
// company shows its first rows at once and the rest over the turns after.
constexpr size_t kSearchRowsPerTurn = 500;

// Qt reports the main key as Key_Return and the keypad key as Key_Enter, so both have to be
// tested.
bool IsEnterKey(int aKey)
{
    return aKey == Qt::Key_Return || aKey == Qt::Key_Enter;
}

// Reads back the pointer that addSearchRows stored. It went in as void*, and QVariant returns it
// only when asked for that same type. The node belongs to the model, so the row is valid only
// while the node lives.
TOrgChartTreeViewItem* NodeOfRow(const QListWidgetItem* aRow)
{
    return static_cast<TOrgChartTreeViewItem*>(aRow->data(Qt::UserRole).value<void*>());
}

// The result list: a dragged row carries what the tree's row of its node carries.
class TSearchBox : public QListWidget {
public:
    TSearchBox(const TOrgChartModel& aModel, QWidget* aParent)
        : QListWidget(aParent)
        , FModel(aModel)
    {
    }

protected:
    QStringList mimeTypes() const override { return FModel.mimeTypes(); }
    // Maps the dragged rows to tree indexes and lets the model encode them, so a drop target sees
    // one format whichever view the drag began in.
    QMimeData* mimeData(const QList<QListWidgetItem*>& aRows) const override
    {
        QModelIndexList indexes;
        for (const QListWidgetItem* row : aRows)
            indexes.append(FModel.indexOf(NodeOfRow(row)));
        return FModel.mimeData(indexes);
    }

private:
    // Borrowed, not owned: the model has to outlive the list's drags.
    const TOrgChartModel& FModel;
};

} // namespace

// Builds the widgets and wires their signals but loads no chart; init does that. FModel has to
// exist before the delegate, the search box and the tree, which all take it. The mode and owner
// type given to it here are placeholders until init sets the real ones.
TfmOrgChart::TfmOrgChart(
    QWidget* aOwnerForm, TOrgChartSession aSession, QWidget* aParent, const TOrgChartServices& aServices)
    : TFrameTabBase(aParent)
    , FSession(std::move(aSession))
    , FServices(aServices.Completed())
    , FModel(new TOrgChartModel(tvuView, ooftMain, this))
    , FDelegate(new TOrgChartDelegate(*FModel, this))
{
    setOwnerForm(aOwnerForm);
    setObjectName(QStringLiteral("fmOrgChart"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* searchRow = new QWidget(this);
    searchRow->setFixedHeight(kSearchRowHeight);
    auto* searchLayout = new QHBoxLayout(searchRow);
    searchLayout->setContentsMargins(6, 4, 6, 4);
    edtSearch = new QLineEdit(searchRow);
    edtSearch->setObjectName(QStringLiteral("edtSearch"));
    edtSearch->setPlaceholderText(QStringLiteral("친구 찾기"));
    btnSearchClear = new QToolButton(searchRow);
    btnSearchClear->setObjectName(QStringLiteral("btnSearchClear"));
    btnSearchClear->setText(QStringLiteral("✕"));
    btnSearchClear->setAutoRaise(true);
    btnSearchClear->hide();
    searchLayout->addWidget(edtSearch);
    searchLayout->addWidget(btnSearchClear);
    layout->addWidget(searchRow);

    lbSearchBox = new TSearchBox(*FModel, this);
    lbSearchBox->setObjectName(QStringLiteral("lbSearchBox"));
    lbSearchBox->setFixedHeight(kSearchBoxHeight);
    lbSearchBox->setDragEnabled(true);
    // One line each: the list lays tens of thousands of rows out without measuring each.
    lbSearchBox->setUniformItemSizes(true);
    lbSearchBox->hide();
    // A zero interval fires once the event loop has dealt with waiting events, so typing and
    // painting get their turn between batches. Being single shot, it has to be started again by
    // addSearchRows while hits remain.
    FSearchRowsTimer = new QTimer(this);
    FSearchRowsTimer->setSingleShot(true);
    FSearchRowsTimer->setInterval(0);
    connect(FSearchRowsTimer, &QTimer::timeout, this, &TfmOrgChart::addSearchRows);
    layout->addWidget(lbSearchBox);

    tvOrgChart = new QTreeView(this);
    tvOrgChart->setObjectName(QStringLiteral("tvOrgChart"));
    tvOrgChart->setHeaderHidden(true);
    tvOrgChart->setUniformRowHeights(true);
    // A plain click already toggles departments in the clicked handler below, and a double click
    // is taken for opening a chat. The view's own expansion would toggle the same row on top of
    // that.
    tvOrgChart->setExpandsOnDoubleClick(false);
    tvOrgChart->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvOrgChart->setContextMenuPolicy(Qt::CustomContextMenu);
    tvOrgChart->setFrameShape(QFrame::NoFrame);
    tvOrgChart->setModel(FModel);
    tvOrgChart->setItemDelegate(FDelegate);
    layout->addWidget(tvOrgChart, 1);

    buildMenus();

    // textChanged also fires for changes made by code, so each edtSearch->clear() comes through
    // here and throws the old results away.
    connect(edtSearch, &QLineEdit::textChanged, this, [this](const QString& aText) {
        btnSearchClear->setVisible(!aText.trimmed().isEmpty());
        doSearch(aText);
    });
    connect(btnSearchClear, &QToolButton::clicked, edtSearch, &QLineEdit::clear);
    connect(lbSearchBox, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* aItem) {
        selectNode(NodeOfRow(aItem));
        lbSearchBox->hide();
    });
    // The result rows point at nodes a new tree or a removal frees.
    connect(FModel, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        dropSearch();
        lbSearchBox->hide();
    });
    // Sent while the nodes still exist, so Contains can still walk them. After the removal the
    // result rows would hold freed pointers.
    connect(FModel, &QAbstractItemModel::rowsAboutToBeRemoved, this,
        [this](const QModelIndex& aAbove, int aFirst, int aLast) {
            for (int row = aFirst; row <= aLast; ++row)
                dropSearchHitsBelow(FModel->nodeOf(FModel->index(row, 0, aAbove)));
        });
    connect(tvOrgChart, &QTreeView::expanded, this, &TfmOrgChart::onExpanded);
    connect(tvOrgChart, &QTreeView::doubleClicked, this, [this] { doSelectedItemShowChatRoom(); });
    // Shift and Ctrl clicks leave the department as it is, since those keys belong to selecting
    // rows.
    connect(tvOrgChart, &QTreeView::clicked, this, [this](const QModelIndex& aIndex) {
        const TOrgChartTreeViewItem* node = FModel->nodeOf(aIndex);
        if (node && node->IsDepart()
            && !(QApplication::keyboardModifiers() & (Qt::ShiftModifier | Qt::ControlModifier)))
            tvOrgChart->setExpanded(aIndex, !tvOrgChart->isExpanded(aIndex));
    });
    connect(tvOrgChart, &QTreeView::customContextMenuRequested, this, [this](const QPoint& aPos) {
        if (FModel->TreeUIMode() != tvuView)
            return;
        const QModelIndex at = tvOrgChart->indexAt(aPos);
        if (!at.isValid())
            return;
        // The menu actions work on selectedNode(), so the row under the pointer has to become
        // current before the menu shows.
        tvOrgChart->setCurrentIndex(at);
        // Converted now because aPos is relative to the viewport, while the popup needs screen
        // coordinates.
        const QPoint global = tvOrgChart->viewport()->mapToGlobal(aPos);
        // The menu follows a little later, once the selection has been drawn.
        QTimer::singleShot(50, this, [this, global] { showMenuAt(global); });
    });
    FDelegate->setOnButtonClick([this](TOrgChartTreeViewItem* aNode, TOrgChartDelegate::EButton aButton) {
        doTreeButton(aNode, aButton);
    });
    // The owner's callback is tested at the time of the change, so it can be set after
    // construction or not at all.
    FModel->setOnItemCheckChange([this](TOrgChartTreeViewItem* aNode) {
        if (FOnItemCheckChange)
            FOnItemCheckChange(aNode);
    });
    // The three widgets share one eventFilter, which tells them apart by aWatched.
    edtSearch->installEventFilter(this);
    ClearSearchOnEscape(*edtSearch);
    lbSearchBox->installEventFilter(this);
    tvOrgChart->installEventFilter(this);
}

TfmOrgChart::~TfmOrgChart()
{
    // Zero means init never subscribed. The subscribed callback captures this, so it has to be
    // gone before the form is. The kind is worked out from FOwnerFrameType as in init, so that the
    // id is cancelled under the kind it was made for.
    if (FProfThumbNailDLSubsID != 0)
        TBuddyMgr::UnsubscribeOrgThumbnails(
            FOwnerFrameType == ooftMain ? pdlntMainOrg : ptlntDlgOrg, FProfThumbNailDLSubsID);
}

// Keeps the actions as members because applyMenuVisibility shows and hides them later, when the
// groupware settings change or a menu is about to open.
void TfmOrgChart::buildMenus()
{
    pmUserMenu = new QMenu(this);
    pmUserMenu->setObjectName(QStringLiteral("pmUserMenu"));
    FActUserInfo = pmUserMenu->addAction(QStringLiteral("사용자 정보"), this, &TfmOrgChart::doShowUserInfo);
    pmUserMenu->addSeparator();
    FActRoom = pmUserMenu->addAction(QStringLiteral("대화방 생성"), this, &TfmOrgChart::doOpenOneToOneRoom);
    // Video chat is not offered: the item stays hidden with its separator.
    QAction* videoSep = pmUserMenu->addSeparator();
    FActVideo = pmUserMenu->addAction(QStringLiteral("1:1 화상채팅"));
    videoSep->setVisible(false);
    FActVideo->setVisible(false);
    FActSecretSep = pmUserMenu->addSeparator();
    FActSecret
        = pmUserMenu->addAction(QStringLiteral("비밀 대화방 생성"), this, &TfmOrgChart::doOpenSecretRoom);
    FActDialSep = pmUserMenu->addSeparator();
    FActDial = pmUserMenu->addAction(QStringLiteral("전화 걸기"));
    FActSMSSep = pmUserMenu->addSeparator();
    FActSMS = pmUserMenu->addAction(QStringLiteral("SMS 보내기"), this, [this] { doSendGW(gwkSMS); });
    FActMail = pmUserMenu->addAction(QStringLiteral("메일 보내기"), this, [this] { doSendGW(gwkMail); });

    pmDepartMenu = new QMenu(this);
    pmDepartMenu->setObjectName(QStringLiteral("pmDepartMenu"));
    FActGroupRoom
        = pmDepartMenu->addAction(QStringLiteral("그룹 대화방 생성"), this, &TfmOrgChart::doOpenGroupRoom);
    FActGroupSMSSep = pmDepartMenu->addSeparator();
    FActGroupSMS
        = pmDepartMenu->addAction(QStringLiteral("그룹 SMS 보내기"), this, [this] { doSendGW(gwkSMS); });
    pmDepartMenu->addSeparator();
    FActGroupMail
        = pmDepartMenu->addAction(QStringLiteral("그룹 메일 보내기"), this, [this] { doSendGW(gwkMail); });
    applyMenuVisibility();
}

// Secret rooms, SMS and mail depend on a groupware gate URL; with an empty one their actions are
// hidden in both menus. Separators that belong to a hidden action go with it.
void TfmOrgChart::applyMenuVisibility()
{
    const bool gw = !FGWPluginApis.GWGateUrl.isEmpty();
    for (QAction* action : { FActSecret, FActSecretSep, FActSMS, FActSMSSep, FActMail, FActGroupSMS,
             FActGroupSMSSep, FActGroupMail })
        action->setVisible(gw);
    FActDial->setVisible(false);
    FActDialSep->setVisible(false);
}

// Subscribes to thumbnails, sets the mode and starts the first build. Without a chart aOnBuilt
// runs before init returns; otherwise it runs when the background build reports back, so callers
// have to cope with both.
void TfmOrgChart::init(
    EUserUIMode aTreeUIMode, EOrgOwnerFrameType aOwnerFrameType, std::function<void()> aOnBuilt)
{
    FOwnerFrameType = aOwnerFrameType;
    FModel->setOwnerFrameType(aOwnerFrameType);
    const EProfDLNotiType kind = aOwnerFrameType == ooftMain ? pdlntMainOrg : ptlntDlgOrg;
    // The callback keeps this bare pointer, which is fine because both choices are string literals
    // and live as long as the program.
    const char* where = aOwnerFrameType == ooftMain ? "TfmOrgChart.ProfDLCompMainMsgReceive / Exception : "
                                                    : "TfmOrgChart.ProfDLCompDialogMsgReceive / Exception : ";
    FProfThumbNailDLSubsID
        = TBuddyMgr::SubscribeOrgThumbnails(kind, [this, where](const void*, const TProfDLMsgOrg& aMsg) {
              // A standard exception from handling one picture is logged here and does not travel
              // back into the code that delivers the message.
              try {
                  onThumbnail(aMsg.TalkID);
              } catch (const std::exception& e) {
                  AddLog(lolWarn, QString::fromUtf8(where) + QString::fromUtf8(e.what()));
              }
          });
    FModel->setTreeUIMode(aTreeUIMode);
    // Dragging people out belongs to the view mode; in other modes both the drag switch and the
    // drag and drop mode are off.
    tvOrgChart->setDragEnabled(aTreeUIMode == tvuView);
    tvOrgChart->setDragDropMode(
        aTreeUIMode == tvuView ? QAbstractItemView::DragOnly : QAbstractItemView::NoDragDrop);
    const TOrgChartMgr* charts = FSession.OrgChartMgr ? FSession.OrgChartMgr() : nullptr;
    if (!charts || !charts->IsExistOrgChart()) {
        if (aOnBuilt)
            aOnBuilt();
        return;
    }
    // The chart is passed as a shared pointer, so the JSON stays alive for the background build
    // even if the manager moves on to another one.
    doOrgChartUpdateInBackground(charts->SharedOrgChartJson(), charts->IsCustomOrgChart(),
        [this, onBuilt = std::move(aOnBuilt)](const QString&) {
            // Text typed while the tree was being built could not match nodes that did not exist
            // yet, so the search runs again over the new tree.
            if (!edtSearch->text().isEmpty())
                doSearch(edtSearch->text());
            if (onBuilt)
                onBuilt();
        });
}

// The blocking variant: the tree is complete on return. The result is the same name that the
// background variant hands to its callback.
QString TfmOrgChart::doOrgChartUpdate(const Json& aChart, bool aIsCustom)
{
    takeContacts();
    const QString myName = FModel->build(aChart, aIsCustom);
    showBuiltTree(aIsCustom);
    return myName;
}

// Same steps as doOrgChartUpdate, with the end moved into the callback. showBuiltTree runs before
// aOnBuilt, so the caller's code already finds FIsCustom set and a single top node expanded.
void TfmOrgChart::doOrgChartUpdateInBackground(
    std::shared_ptr<const Json> aChart, bool aIsCustom, TOrgChartModel::TBuiltEvent aOnBuilt)
{
    takeContacts();
    FModel->buildInBackground(std::move(aChart), aIsCustom,
        [this, aIsCustom, onBuilt = std::move(aOnBuilt)](const QString& aMyName) {
            showBuiltTree(aIsCustom);
            if (onBuilt)
                onBuilt(aMyName);
        });
}

void TfmOrgChart::takeContacts()
{
    // Has to come before the build, which works with the contacts the model was given.
    TBuddyMgr* buddies = Buddies();
    // The model receives the getter and not the manager, so it can ask again later. With no
    // manager the own user id is empty.
    FModel->setContacts(FSession.BuddyMgr, buddies ? buddies->Buddy()->UserId() : QString());
}

void TfmOrgChart::showBuiltTree(bool aIsCustom)
{
    // Recorded once the tree it describes is in place. takeProfile and UserInfoLines use it to
    // choose between chart data and contact data.
    FIsCustom = aIsCustom;
    // A single root is opened so that the user sees more than one row. With two or more roots they
    // stay closed.
    if (FModel->TopNodes().size() == 1)
        tvOrgChart->expand(FModel->indexOf(FModel->TopNodes().front()));
}

void TfmOrgChart::OrgChartApisUpdate(const TGWPluginApis& aApis)
{
    FGWPluginApis = aApis;
    applyMenuVisibility();
}

// Null both when the session has no getter and when the getter has no manager, so callers test the
// result.
TBuddyMgr* TfmOrgChart::Buddies() const
{
    return FSession.BuddyMgr ? FSession.BuddyMgr() : nullptr;
}

bool TfmOrgChart::IsCustomChart() const
{
    return FIsCustom;
}

// Null for a node without a talk id, such as a person the chart lists who has no account, and for
// one the buddy manager does not know.
TBuddy* TfmOrgChart::ContactOf(const TOrgChartTreeViewItem& aNode) const
{
    TBuddyMgr* buddies = Buddies();
    return buddies && !aNode.TalkId().isEmpty() ? buddies->getBuddyByPureTalkID(aNode.TalkId()) : nullptr;
}

TBuddy* TfmOrgChart::ContactByTalkId(const QString& aTalkId) const
{
    TBuddyMgr* buddies = Buddies();
    return buddies ? buddies->getBuddyByPureTalkID(aTalkId) : nullptr;
}

// Copies a contact's state to its nodes. The manager's own Buddy() is left out, compared by
// pointer. While the model is adopting nodes the update is applied now and queued to run once more
// afterwards, so that nodes arriving in between get it too. If the contact has gone by then, the
// lookup gives null and the first test ends the call.
void TfmOrgChart::updateUserState(const TBuddy* aBuddy)
{
    TBuddyMgr* buddies = Buddies();
    if (!aBuddy || (buddies && aBuddy == buddies->Buddy()))
        return;
    // Looked up again then: the contact may be gone by the time.
    if (FModel->IsAdopting())
        FModel->afterAdoption(
            [this, talkId = aBuddy->TalkId()] { updateUserState(ContactByTalkId(talkId)); });
    for (TOrgChartTreeViewItem* node : FModel->findAll(nullptr, ftUserId, aBuddy->UserId()))
        FModel->takeProfile(node, *aBuddy, FIsCustom);
}

void TfmOrgChart::updateUserProfile(const TBuddy* aBuddy)
{
    TBuddyMgr* buddies = Buddies();
    // The own buddy is skipped here as well, except in tvuMake mode, where its profile is taken
    // like anyone else's.
    if (!aBuddy || (FModel->TreeUIMode() != tvuMake && buddies && aBuddy == buddies->Buddy()))
        return;
    if (FModel->IsAdopting())
        FModel->afterAdoption(
            [this, talkId = aBuddy->TalkId()] { updateUserProfile(ContactByTalkId(talkId)); });
    for (TOrgChartTreeViewItem* node : FModel->findAll(nullptr, ftUserId, aBuddy->UserId())) {
        // The talk id is changed through the model, whereas the active flag is set on the node
        // directly. takeProfile comes last, when the node already has both.
        FModel->setNodeTalkId(node, aBuddy->TalkId());
        node->setActive(aBuddy->FriendType() == fstFriend);
        FModel->takeProfile(node, *aBuddy, FIsCustom);
    }
}

// One user id can match several nodes, for instance a person listed in two departments, and all
// matches take the new position. The setter changes only the node, so nodeChanged has to follow
// for the views to hear of it.
void TfmOrgChart::takeUserPos(const TBuddy& aBuddy)
{
    for (TOrgChartTreeViewItem* node : FModel->findAll(nullptr, ftUserId, aBuddy.UserId())) {
        node->setPos(aBuddy.OfficePos());
        FModel->nodeChanged(node);
    }
}

void TfmOrgChart::userActiveChange(const QString& aUserId, bool aActive)
{
    // Queued in addition to the loop below, not instead of it: matches already in the tree change
    // at once, later ones when adoption ends.
    if (FModel->IsAdopting())
        FModel->afterAdoption([this, aUserId, aActive] { userActiveChange(aUserId, aActive); });
    for (TOrgChartTreeViewItem* node : FModel->findAll(nullptr, ftUserId, aUserId)) {
        node->setActive(aActive);
        FModel->nodeChanged(node);
    }
}

// Matches by talk id, while the profile updates match by user id.
void TfmOrgChart::doChangeCheckItem(const QString& aTalkId, bool aChecked)
{
    for (TOrgChartTreeViewItem* node : FModel->findAll(nullptr, ftTalkId, aTalkId))
        FModel->setChecked(node, aChecked);
}

// The tree's current row, which can be missing, so callers test for null.
TOrgChartTreeViewItem* TfmOrgChart::selectedNode() const
{
    return FModel->nodeOf(tvOrgChart->currentIndex());
}

void TfmOrgChart::selectNode(const TOrgChartTreeViewItem* aNode)
{
    const QModelIndex at = FModel->indexOf(aNode);
    if (!at.isValid())
        return;
    // A row inside a closed department cannot be scrolled to, so its ancestors are opened first,
    // from the parent up to the root.
    for (QModelIndex up = at.parent(); up.isValid(); up = up.parent())
        tvOrgChart->expand(up);
    tvOrgChart->setCurrentIndex(at);
    tvOrgChart->scrollTo(at);
}

// No hit hides the list, one hit is selected in the tree straight away, and two or more fill the
// list. After a single hit, Enter in the search field therefore opens a chat with that person.
void TfmOrgChart::doSearch(const QString& aText)
{
    dropSearch();
    FSearchHits = FModel->findAll(nullptr, ftAll, aText);
    if (FSearchHits.size() < 2) {
        lbSearchBox->hide();
        if (FSearchHits.size() == 1)
            selectNode(FSearchHits.front());
        // Keeps no node pointers when no list is shown, so there is nothing to clean up when nodes
        // are removed.
        FSearchHits.clear();
        return;
    }
    addSearchRows();
    // The list of a new search starts at its first hit, however far the one before was scrolled.
    lbSearchBox->scrollToTop();
    lbSearchBox->show();
}

// Timer, hits, counter and rows are one state and are reset together. A batch left pending would
// otherwise run against the hits of the next search.
void TfmOrgChart::dropSearch()
{
    FSearchRowsTimer->stop();
    FSearchHits.clear();
    FSearchRowsShown = 0;
    lbSearchBox->clear();
}

// A department shows its name. A user "Kim" with position "Manager" in department "Sales" gives
// "Sales [Manager] Kim", and without a parent department "[Manager] Kim".
QString TfmOrgChart::SearchRowText(const TOrgChartTreeViewItem& aNode) const
{
    if (aNode.IsDepart())
        return aNode.UserName();
    if (const TOrgChartTreeViewItem* depart = FModel->ParentDepart(&aNode))
        return depart->UserName() + QStringLiteral(" [") + aNode.Pos() + QStringLiteral("] ")
            + aNode.UserName();
    return u'[' + aNode.Pos() + QStringLiteral("] ") + aNode.UserName();
}

void TfmOrgChart::addSearchRows()
{
    // FSearchRowsShown is both the count of hits already turned into rows and the index of the
    // next one. With 1200 hits the calls stop at 500, 1000 and 1200, and the timer is started
    // after the first two.
    const size_t end = std::min(FSearchHits.size(), FSearchRowsShown + kSearchRowsPerTurn);
    for (; FSearchRowsShown < end; ++FSearchRowsShown) {
        TOrgChartTreeViewItem* node = FSearchHits[FSearchRowsShown];
        auto* row = new QListWidgetItem(SearchRowText(*node));
        row->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(node)));
        lbSearchBox->addItem(row);
    }
    if (FSearchRowsShown < FSearchHits.size())
        FSearchRowsTimer->start();
}

// Removes what lies at or below aRemoved from both halves of the result: hits already shown as
// rows, and hits still waiting for their batch.
void TfmOrgChart::dropSearchHitsBelow(const TOrgChartTreeViewItem* aRemoved)
{
    if (!aRemoved || FSearchHits.empty())
        return;
    // Goes from the last row up, because takeItem moves the later rows down by one. It also gives
    // up ownership, hence the delete.
    for (int row = lbSearchBox->count() - 1; row >= 0; --row)
        if (aRemoved->Contains(NodeOfRow(lbSearchBox->item(row))))
            delete lbSearchBox->takeItem(row);
    // Hits before this point stay in the vector even when their nodes are about to be freed: they
    // are no longer read, and erasing them would shift the positions FSearchRowsShown counts. Only
    // the part from here on is dereferenced, by addSearchRows.
    const auto waiting = FSearchHits.begin() + std::ptrdiff_t(FSearchRowsShown);
    FSearchHits.erase(std::remove_if(waiting, FSearchHits.end(),
                          [aRemoved](const TOrgChartTreeViewItem* aHit) { return aRemoved->Contains(aHit); }),
        FSearchHits.end());
}

void TfmOrgChart::doSelectedItemShowChatRoom()
{
    doOpenOneToOneRoom();
}

void TfmOrgChart::doDupleSearchBoxSetFocus()
{
    if (!lbSearchBox->isVisible())
        return;
    lbSearchBox->setFocus();
    // A row that is already current is kept, so coming back to the list does not lose the place.
    if (lbSearchBox->currentRow() < 0 && lbSearchBox->count() > 0)
        lbSearchBox->setCurrentRow(0);
}

// Returning true swallows the key. Other events and keys go on to the base class.
bool TfmOrgChart::eventFilter(QObject* aWatched, QEvent* aEvent)
{
    if (aEvent->type() != QEvent::KeyPress)
        return TFrameTabBase::eventFilter(aWatched, aEvent);
    // The keys the chart answers act on their press and go no further: a
    // dialog holding the chart would take Enter for its confirmation, and be
    // gone before the key's release.
    const int key = static_cast<QKeyEvent*>(aEvent)->key();
    if (aWatched == tvOrgChart && IsEnterKey(key)) {
        doSelectedItemShowChatRoom();
        return true;
    }
    if (aWatched == edtSearch) {
        if (IsEnterKey(key)) {
            // Works on the tree's current row, not on the text in the field. The field is emptied
            // afterwards, which also drops the results.
            doSelectedItemShowChatRoom();
            edtSearch->clear();
            return true;
        }
        // Consumed even when the list is hidden, in which case nothing moves.
        if (key == Qt::Key_Down) {
            doDupleSearchBoxSetFocus();
            return true;
        }
    } else if (aWatched == lbSearchBox && IsEnterKey(key) && lbSearchBox->currentItem()) {
        // Read before the field is cleared: clear() runs doSearch, which deletes the list's rows.
        // The node itself belongs to the model and stays.
        const auto* node = static_cast<TOrgChartTreeViewItem*>(
            lbSearchBox->currentItem()->data(Qt::UserRole).value<void*>());
        selectNode(node);
        edtSearch->clear();
        lbSearchBox->hide();
        tvOrgChart->setFocus();
        return true;
    }
    return TFrameTabBase::eventFilter(aWatched, aEvent);
}

TOrgChartTreeViewItem* TfmOrgChart::findOneTreeItemByNodeCode(
    const TOrgChartTreeViewItem* aStart, EFindType aType, const QString& aText) const
{
    return FModel->findOne(aStart, aType, aText);
}

// Appends to both outputs without emptying them. If they start out equally long, the user id and
// the node at one position belong together.
void TfmOrgChart::findAllTreeItemByNodeCode(const TOrgChartTreeViewItem* aStart, EFindType aType,
    const QString& aText, QStringList& aUserIds, std::vector<TOrgChartTreeViewItem*>& aNodes) const
{
    for (TOrgChartTreeViewItem* node : FModel->findAll(aStart, aType, aText)) {
        aUserIds.append(node->UserId());
        aNodes.push_back(node);
    }
}

// Goes through parseJsonItem, so a department added by hand is set up like one from a chart. With
// a null aParent it has no parent code and becomes a top node. The returned pointer stays owned by
// the model.
TOrgChartTreeViewItem* TfmOrgChart::addEmptyDepart(TOrgChartTreeViewItem* aParent, const QString& aName)
{
    // The double braces make a JSON object: the library reads a list of pairs that start with a
    // string as keys and values.
    Json item = { { "nt", 0 } };
    if (aParent)
        item["pnc"] = aParent->NodeCode().toStdString();
    item["nn"] = aName.toStdString();
    item["orgid"] = "000000";
    auto node = FModel->makeNode();
    node->parseJsonItem(item, FModel->Lookup());
    TOrgChartTreeViewItem* added = FModel->insertNode(aParent, -1, std::move(node));
    if (aParent)
        tvOrgChart->expand(FModel->indexOf(aParent));
    return added;
}

// Joins the talk ids of checked users with semicolons, as in "a;b", and gives an empty string when
// none is checked. A person checked under two departments appears twice.
QString TfmOrgChart::getCheckedTalkIdList() const
{
    QStringList talkIds;
    FModel->forEachNode(nullptr, [&](TOrgChartTreeViewItem* aNode) {
        if (aNode->IsUser() && aNode->IsCheckBoxChecked())
            talkIds.append(aNode->TalkId());
    });
    return talkIds.join(u';');
}

// Zero matches aDepartCode against the organisation id, other values against the department name.
// The first matching department alone is used. Its active users are added to what aList already
// holds, and a user id present there is not added again.
void TfmOrgChart::getDepartUserList(QStringList& aList, const QString& aDepartCode, int aMatchKind) const
{
    const EFindType type = aMatchKind == 0 ? ftDepartOrgId : ftDepartName;
    for (const TOrgChartTreeViewItem* depart : FModel->findAll(nullptr, type, aDepartCode)) {
        // The search can also return nodes that are not departments; they are passed over in
        // favour of the next match.
        if (!depart->IsDepart())
            continue;
        FModel->forEachNode(depart, [&](TOrgChartTreeViewItem* aNode) {
            if (aNode->IsUser() && aNode->Active() && !aList.contains(aNode->UserId()))
                aList.append(aNode->UserId());
        });
        return;
    }
}

void TfmOrgChart::DoUncheckAll()
{
    FModel->forEachNode(nullptr, [this](TOrgChartTreeViewItem* aNode) {
        if (aNode->IsCheckBoxChecked())
            FModel->setChecked(aNode, false);
    });
}

void TfmOrgChart::TabChanged(bool aActive)
{
    // Only hides the list; the text and the hits stay as they are.
    if (!aActive)
        lbSearchBox->hide();
}

void TfmOrgChart::showMenuAt(const QPoint& aPos)
{
    // Asked again because the menu opens with a delay, and the tree may have changed since the
    // right click.
    const TOrgChartTreeViewItem* node = selectedNode();
    if (!node)
        return;
    applyMenuVisibility();
    (node->IsDepart() ? pmDepartMenu : pmUserMenu)->popup(aPos);
}

void TfmOrgChart::Message(const QString& aText)
{
    FServices.Prompt->ShowMessage(this, mtInformation, aText);
}

void TfmOrgChart::doOpenOneToOneRoom()
{
    // Enter and double clicks end up here in other modes too, where they must not open a chat.
    if (FModel->TreeUIMode() == tvuView)
        openRoomWithSelectedUser(false);
}

void TfmOrgChart::doOpenSecretRoom()
{
    openRoomWithSelectedUser(true);
}

// Departments are ignored silently. A user who is inactive or has no contact gets a message, since
// a room needs the contact's id and name.
void TfmOrgChart::openRoomWithSelectedUser(bool aSecret)
{
    const TOrgChartTreeViewItem* node = selectedNode();
    if (!node || !node->IsUser())
        return;
    TBuddy* buddy = ContactOf(*node);
    if (!node->Active() || !buddy) {
        Message(kNotRegistered);
        return;
    }
    TSimpleUserList users;
    ListToSimpleUserList(buddy->getTalkUserId(), buddy->getUserName(), users);
    // A secret room is always made new (no id given); a one-to-one room has the buddy's id.
    FSession.ChatRoomMgr()->showChatRoomForm(aSecret ? QString() : buddy->getTalkUserId(), users, aSecret);
}

// Opens a room with the active users under the selected department, reusing one that already has
// those members. A department without children or without active users does nothing.
void TfmOrgChart::doOpenGroupRoom()
{
    const TOrgChartTreeViewItem* node = selectedNode();
    if (!node || !node->IsDepart() || node->Children().empty())
        return;
    QStringList talkUserIds;
    QStringList names;
    FModel->collectActiveUsers(node, talkUserIds, names);
    if (talkUserIds.isEmpty())
        return;
    TSimpleUserList users;
    // Ids and names are joined in the order they were collected, because they are matched by
    // position.
    ListToSimpleUserList(talkUserIds.join(u';'), names.join(u';'), users);
    // Sorting a copy makes the key independent of the tree's order: "b;a" and "a;b" both look up
    // "a;b". Sorting talkUserIds itself would separate it from the names.
    QStringList sorted = talkUserIds;
    sorted.sort();
    TChatRoomMgr* rooms = FSession.ChatRoomMgr();
    if (TChatRoom* room = rooms->getChatRoom(sorted.join(u';'), true)) {
        rooms->showChatRoomForm(room->RoomId(), users, false);
        return;
    }
    // A new room id is the prefix, the own talk id and the current time down to the millisecond,
    // 17 digits, so rooms made one after another differ.
    const QString roomId = QStringLiteral("RM$") + FSession.BuddyMgr()->Buddy()->TalkId()
        + FServices.Now().toString(QStringLiteral("yyyyMMddhhmmsszzz"));
    rooms->showChatRoomForm(roomId, users, false);
}

QStringList TfmOrgChart::UserInfoLines(const TOrgChartTreeViewItem& aNode) const
{
    const TBuddy* buddy = ContactOf(aNode);
    // In a custom chart the contact's data take precedence over the node's, provided there is a
    // contact.
    const bool fromContact = FIsCustom && buddy;
    const QString officeTel = fromContact ? buddy->OfficeTel() : aNode.OfficeTel();
    const QString ext = fromContact ? buddy->OfficeExt() : aNode.Ext();
    QString mobile;
    // If the node has "111" and the contact "222", a custom chart shows "222" and an ordinary one
    // "111". If the node has none, the contact's number fills in for both kinds of chart unless it
    // is blank, and otherwise the line stays empty.
    if (!aNode.MobileTel().isEmpty())
        mobile = fromContact ? buddy->UserTel() : aNode.MobileTel();
    else if (buddy && !buddy->UserTel().trimmed().isEmpty())
        mobile = buddy->UserTel();
    return { QStringLiteral("직급 : ") + aNode.Pos(), QStringLiteral("성명 : ") + aNode.UserName(),
        QStringLiteral("전자우편 : ") + aNode.UserId(), QStringLiteral("전화번호 : ") + officeTel,
        QStringLiteral("내선번호 : ") + ext, QStringLiteral("휴대폰 : ") + mobile };
}

void TfmOrgChart::doShowUserInfo()
{
    const TOrgChartTreeViewItem* node = selectedNode();
    if (!node || !node->IsUser())
        return;
    auto* window = new TfrmUserInfo(this);
    window->FrameUserInfo1->init(nullptr, UserInfoLines(*node));
    // Without a contact the window opens with the text lines alone.
    if (TBuddy* buddy = ContactOf(*node)) {
        // The window never waits for a download: the full-size picture follows when it comes.
        window->ShowOrgPicture({ *buddy, FSession.BuddyMgr });
        QImage badge;
        buddy->FillEEOrgProf(badge);
        window->setEEOrgProfBitmap(badge);
    }
    window->move(QCursor::pos() + QPoint(5, 5));
    OpenModal(window);
}

// Strips the usual separators, so "(02) 12-34" becomes "021234". Other characters stay, letters
// included; a number made of separators alone becomes empty.
QString TfmOrgChart::CleanMobile(const QString& aNumber)
{
    QString number = aNumber.trimmed();
    number.remove(QRegularExpression(QStringLiteral("[-()+\\s]")));
    return number;
}

// A user node stands for itself, a department for the users below it, active or not. Mail targets
// are user ids. Other kinds give "name|+|number" and leave out users whose cleaned number is
// empty, so the result can be empty even for a full department.
QStringList TfmOrgChart::GWTargets(const TOrgChartTreeViewItem& aNode, EGWKind aKind) const
{
    std::vector<const TOrgChartTreeViewItem*> users;
    if (aNode.IsUser())
        users.push_back(&aNode);
    else
        FModel->forEachNode(&aNode, [&](TOrgChartTreeViewItem* aChild) {
            if (aChild->IsUser())
                users.push_back(aChild);
        });
    QStringList targets;
    for (const TOrgChartTreeViewItem* user : users) {
        if (aKind == gwkMail) {
            targets.append(user->UserId());
        } else if (const QString mobile = CleanMobile(user->MobileTel()); !mobile.isEmpty()) {
            targets.append(user->UserName() + QStringLiteral("|+|") + mobile);
        }
    }
    return targets;
}

// The groupware reads the targets as they are ("name|+|number"): only what
// would start another parameter ("&"), end the address ("#") or read as an
// escape ("%"), and control characters, are percent-encoded.
QString TfmOrgChart::GWParamValue(const QString& aValue)
{
    QString value;
    for (const QChar c : aValue) {
        // The first percent sign in the pattern is literal and %1 takes the code as two hex digits
        // padded with zero: "&" becomes "%26" and a line feed "%0A". Characters outside the test,
        // Korean names among them, pass unchanged.
        if (c == u'&' || c == u'#' || c == u'%' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            value += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QChar(u'0')).toUpper();
        else
            value += c;
    }
    return value;
}

QString TfmOrgChart::GWParams(EGWKind aKind, const QStringList& aTargets)
{
    QString params = QStringLiteral("type=%1").arg(int(aKind));
    // Targets "a" and "b" give "&data_list[0]=a&data_list[1]=b" after the type. The value is
    // filled in last because an escape such as "%26" in it would look like a place marker to a
    // later arg().
    for (int i = 0; i < aTargets.size(); ++i)
        params += QStringLiteral("&data_list[%1]=%2").arg(i).arg(GWParamValue(aTargets[i]));
    return params;
}

void TfmOrgChart::doSendGW(EGWKind aKind)
{
    const TOrgChartTreeViewItem* node = selectedNode();
    if (!node || FGWPluginApis.GWGateUrl.trimmed().isEmpty())
        return;
    const QStringList targets = GWTargets(*node, aKind);
    // Happens for an empty department, or for SMS when nobody has a mobile number; the user is
    // told and no page opens.
    if (targets.isEmpty()) {
        Message(kNoTarget);
        return;
    }
    FSession.OrgChartMgr()->openGWWebPage(FGWPluginApis.GWGateUrl, GWParams(aKind, targets),
        QStringLiteral("C0B5C8AFB8C9ADE9FD%1.html").arg(int(aKind)), true, QStringLiteral("get"));
}

// Asks for the pictures of the users directly in the opened department, so a large chart does not
// load them all at once. Expansion by code, as in selectNode and showBuiltTree, comes through here
// too.
void TfmOrgChart::onExpanded(const QModelIndex& aIndex)
{
    const TOrgChartTreeViewItem* node = FModel->nodeOf(aIndex);
    TBuddyMgr* buddies = FModel->BuddyMgr();
    if (!node || !node->IsDepart() || !buddies)
        return;
    // Has to be the kind init subscribed with, or the finished downloads would not be reported to
    // onThumbnail.
    const EProfDLNotiType kind = FOwnerFrameType == ooftMain ? pdlntMainOrg : ptlntDlgOrg;
    for (const TOrgChartTreeViewItem* child : node->Children())
        if (child->IsUser())
            if (TBuddy* buddy = ContactOf(*child))
                buddies->downloadThumbnailImg(buddy, kind);
}

void TfmOrgChart::onThumbnail(const QString& aTalkId)
{
    for (TOrgChartTreeViewItem* node : FModel->findAll(nullptr, ftTalkId, aTalkId)) {
        // The node gives up the picture it holds before the change is announced, so a repaint does
        // not find the old one.
        node->dropPicture();
        FModel->nodeChanged(node);
    }
}

void TfmOrgChart::AskDepartName(TOrgChartTreeViewItem* aDepart, const QString& aCaption,
    const QString& aPrompt, const QString& aText,
    std::function<void(TOrgChartTreeViewItem& aDepart, const QString& aName)> aNamed)
{
    // The tree may change while the question shows (a new chart): the
    // department is found again, and is gone when it went.
    FServices.InputQuery(this, aCaption, aPrompt, aText,
        [this, at = QPersistentModelIndex(FModel->indexOf(aDepart)), named = std::move(aNamed)](
            const QString& aName) {
            // The persistent index follows its row when others are inserted or removed, and turns
            // invalid when the row goes or the model is reset. A blank name counts as no answer;
            // other names are passed on untrimmed.
            TOrgChartTreeViewItem* depart = at.isValid() ? FModel->nodeOf(at) : nullptr;
            if (depart && !aName.trimmed().isEmpty())
                named(*depart, aName);
        });
}

void TfmOrgChart::doTreeButton(TOrgChartTreeViewItem* aNode, int aButton)
{
    switch (aButton) {
    case TOrgChartDelegate::btnAdd:
        AskDepartName(aNode, QStringLiteral("부서명"), QStringLiteral("이름"),
            QStringLiteral("이름을 입력해 주세요."),
            [this](
                TOrgChartTreeViewItem& aDepart, const QString& aName) { addEmptyDepart(&aDepart, aName); });
        break;
    case TOrgChartDelegate::btnDel:
        // The removal below takes whatever is selected when it runs, so the row whose button was
        // clicked has to be made current first.
        selectNode(aNode);
        // Compared with the first top node only.
        if (aNode == FModel->TopNodes().front()) {
            Message(kTopNotDeletable);
            break;
        }
        // Later, outside the click that is still being handled on this row.
        QTimer::singleShot(10, this, [this] {
            if (TOrgChartTreeViewItem* node = selectedNode())
                FModel->removeNode(node);
        });
        break;
    case TOrgChartDelegate::btnMod:
        AskDepartName(aNode, QStringLiteral("부서명을 입력해 주세요."), QStringLiteral("부서명"),
            aNode->UserName(), [this](TOrgChartTreeViewItem& aDepart, const QString& aName) {
                // The setter changes the node alone; nodeChanged is what tells the views.
                aDepart.setDepartName(aName);
                FModel->nodeChanged(&aDepart);
            });
        break;
    default:
        break;
    }
}
