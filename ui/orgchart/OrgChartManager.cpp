/*
 * Runs the dialog in which the custom chart is edited and published, with the chart tree on the
 * left and the contacts on the right. The constructor only prepares the services; init takes the
 * session, creates both frames and enables the buttons once the tree is built. Adding, removing
 * and moving nodes changes just the tree model in memory. Publishing copies that tree, writes it
 * as a file under the next version number and sends it from a worker, one publication at a time. A
 * changed position list also starts a publication.
 */
#include "ui/orgchart/OrgChartManager.h"

#include "core/buddy/BuddyMgr.h"
#include "core/orgchart/OrgChartMgr.h"
#include "ui/buddy/TalkUserListItemAppearance.h"
#include "ui/forms/FrameFormDefault.h"
#include "ui/forms/ModalDialog.h"
#include "ui/orgchart/OrgChartFile.h"
#include "ui/orgchart/PosManager.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QListView>
#include <QPushButton>
#include <QSizeGrip>
#include <QTreeView>
#include <QVBoxLayout>

using Json = nlohmann::ordered_json;

TfrmOrgChartManager::TfrmOrgChartManager(QWidget* aOwner, const TOrgChartServices& aServices)
    : QDialog(aOwner, Qt::Dialog | Qt::FramelessWindowHint)
    , FServices(aServices.Completed())
    , FChrome(new TFrameFormSubDefault(this))
{
    setObjectName(QStringLiteral("frmOrgChartManager"));
    resize(640, 480);
    FChrome->init(QStringLiteral("조직도 관리자"));
    FChrome->setOnCloseClick([this] { close(); });
    // The position list belongs to the window that asks (and goes with it);
    // it answers when it closes.
    if (!FServices.ChoosePosition)
        FServices.ChoosePosition = [this](QWidget* aParent, std::function<void(const QString&)> aChosen) {
            auto* chooser = new TfrmPosManager(aParent, FServices);
            chooser->init(FSession.Chart.OrgChartMgr, false);
            connect(
                chooser, &QDialog::finished, chooser, [chooser, chosen = std::move(aChosen)](int aResult) {
                    // Cancelling gives an empty string, which doAddUser takes as no position
                    // chosen.
                    chosen(aResult == QDialog::Accepted ? chooser->SelectPosName() : QString());
                });
            OpenModal(chooser);
        };
    if (!FServices.EditPositions)
        FServices.EditPositions = [this](QWidget* aParent, std::function<void()> aClosed) {
            auto* editor = new TfrmPosManager(aParent, FServices);
            editor->init(FSession.Chart.OrgChartMgr, true);
            // Called however the window was closed; doPositions finds out by itself whether the
            // list changed.
            connect(editor, &QDialog::finished, editor, [closed = std::move(aClosed)] { closed(); });
            OpenModal(editor);
        };
    FFileDir.setAutoRemove(true);
}

TfrmOrgChartManager::~TfrmOrgChartManager() = default;

// Creates the frames that the other methods use, so it has to run before them, and once only. The
// services passed on to the frames include the defaults set in the constructor.
void TfrmOrgChartManager::init(TOrgChartEditorSession aSession)
{
    FSession = std::move(aSession);
    QWidget* content = FChrome->ContentArea();
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(8, 8, 8, 4);

    FFrameOrgChart = new TfmOrgChart(this, FSession.Chart, content, FServices);
    grid->addWidget(FFrameOrgChart, 0, 0);
    auto* order = new QHBoxLayout;
    btnUp = new QPushButton(QStringLiteral("∧"), content);
    btnDown = new QPushButton(QStringLiteral("∨"), content);
    order->addWidget(btnUp);
    order->addWidget(btnDown);
    grid->addLayout(order, 1, 0);

    auto* middle = new QVBoxLayout;
    btnAddUser = new QPushButton(QStringLiteral("<<"), content);
    btnRemove = new QPushButton(QStringLiteral(">>"), content);
    middle->addStretch();
    middle->addWidget(btnAddUser);
    middle->addWidget(btnRemove);
    middle->addStretch();
    grid->addLayout(middle, 0, 1);

    FFrameUserList = new TfmUserList(FSession.Contacts, content);
    FFrameUserList->setOwnerForm(this);
    FFrameUserList->setFixedWidth(300);
    FFrameUserList->setOnChoosePosition(FServices.ChoosePosition);
    FFrameUserList->setOnShowProfileDetail(FServices.ShowProfileDetail);
    // The person's posts placed in the tree take the title, which "공유" then publishes.
    FFrameUserList->setOnPositionChanged([this](TBuddy& aBuddy) { FFrameOrgChart->takeUserPos(aBuddy); });
    grid->addWidget(FFrameUserList, 0, 2);

    auto* bottom = new QHBoxLayout;
    btnPos = new QPushButton(QStringLiteral("직급"), content);
    btnShare = new QPushButton(QStringLiteral("공유"), content);
    bottom->addStretch();
    bottom->addWidget(btnPos);
    bottom->addWidget(btnShare);
    bottom->addWidget(new QSizeGrip(content), 0, Qt::AlignBottom | Qt::AlignRight);
    grid->addLayout(bottom, 2, 0, 1, 3);
    grid->setColumnStretch(0, 1);

    connect(btnUp, &QPushButton::clicked, this, &TfrmOrgChartManager::doMoveUp);
    connect(btnDown, &QPushButton::clicked, this, &TfrmOrgChartManager::doMoveDown);
    connect(btnAddUser, &QPushButton::clicked, this, &TfrmOrgChartManager::doAddUser);
    connect(btnRemove, &QPushButton::clicked, this, &TfrmOrgChartManager::doRemove);
    connect(btnPos, &QPushButton::clicked, this, &TfrmOrgChartManager::doPositions);
    connect(btnShare, &QPushButton::clicked, this, &TfrmOrgChartManager::doPublish);

    // The buttons and "직급 변경" work on the tree and publish it: they wait for it to show the chart.
    setTreeButtonsEnabled(false);
    FFrameOrgChart->init(tvuMake, ooftDialog, [this] {
        // An empty chart gets a first department with a prompt as its name, because doAddUser
        // needs a department to add to and publishChart refuses an empty tree.
        if (FFrameOrgChart->Model()->TopNodes().empty())
            FFrameOrgChart->addEmptyDepart(nullptr, QStringLiteral("부서명을 입력해 주세요"));
        setTreeButtonsEnabled(true);
    });
    FFrameUserList->init(tvuMake);
    // Set last, as the update methods below use it to tell whether both frames exist.
    FInited = true;
}

// A contact's change goes to both the tree and the list; a null contact, or a call before init, is
// ignored.
void TfrmOrgChartManager::updateBuddyProfile(TBuddy* aBuddy)
{
    if (!FInited || !aBuddy)
        return;
    FFrameOrgChart->updateUserProfile(aBuddy);
    FFrameUserList->updateBuddyProfile(aBuddy);
}

// Passed to the contact list alone, the tree has no part in it. Calls before init are dropped
// because there is no list yet.
void TfrmOrgChartManager::beginBuddyChanges()
{
    if (FInited)
        FFrameUserList->beginBuddyChanges();
}

void TfrmOrgChartManager::endBuddyChanges()
{
    if (FInited)
        FFrameUserList->endBuddyChanges();
}

void TfrmOrgChartManager::Message(const QString& aText)
{
    FServices.Prompt->ShowMessage(this, mtInformation, aText);
}

// Covers all the dialog's tree buttons and the list's position menu entry, so both frames must
// exist. While publishing, setPublishButtonsEnabled switches just two of them.
void TfrmOrgChartManager::setTreeButtonsEnabled(bool aValue)
{
    for (QPushButton* button : { btnUp, btnDown, btnAddUser, btnRemove, btnPos, btnShare })
        button->setEnabled(aValue);
    FFrameUserList->MenuItem6->setEnabled(aValue);
}

void TfrmOrgChartManager::relayout()
{
    // The tree lays its rows out again after a move.
    FFrameOrgChart->tvOrgChart->doItemsLayout();
}

// Adds the contact selected in the list to the selected department, checking in turn the
// selections, duplicates, the contact itself and bots. A contact without a position goes through
// the position list first, so the node may be added long after this method has returned.
void TfrmOrgChartManager::doAddUser()
{
    TOrgChartModel& model = *FFrameOrgChart->Model();
    TOrgChartTreeViewItem* selected = FFrameOrgChart->selectedNode();
    if (!selected) {
        Message(QStringLiteral("부서를 선택해 주세요."));
        return;
    }
    const QModelIndex row = FFrameUserList->lvUserList->currentIndex();
    if (!row.isValid()) {
        Message(QStringLiteral("사용자를 선택해 주세요."));
        return;
    }
    // The talk id is kept rather than a pointer to the contact, which is looked up again after the
    // position list closes.
    const QString talkId = row.data(urTalkId).toString();
    // A selected user stands for the department it is in; a user at the top level has none, and
    // nothing is added.
    TOrgChartTreeViewItem* depart = selected->IsDepart() ? selected : model.ParentDepart(selected);
    if (!depart)
        return;
    // The search starts at the target department, not at the top, so the same person can hold a
    // post in another branch of the chart as well.
    if (model.findOne(depart, ftTalkId, talkId)) {
        Message(QStringLiteral("같은 사용자가 존재합니다."));
        return;
    }
    TBuddy* buddy = FSession.Chart.BuddyMgr()->getBuddy(talkId);
    if (!buddy) {
        Message(QStringLiteral("사용자를 찾을 수 없습니다."));
        return;
    }
    if (buddy->IsBot()) {
        Message(QStringLiteral("봇 친구는 추가 할 수 없습니다."));
        return;
    }
    // A position of blanks only counts as none.
    if (!buddy->OfficePos().trimmed().isEmpty()) {
        addContactNode(*depart, *buddy);
        return;
    }
    // The tree may change while the list shows (a new chart): the department
    // is found again, and nothing is added when it went.
    FServices.ChoosePosition(
        this, [this, talkId, at = QPersistentModelIndex(model.indexOf(depart))](const QString& aPos) {
            if (aPos.isEmpty()) {
                Message(QStringLiteral("직급을 선택하지 않으면 조직도에 추가할 수 없습니다."));
                return;
            }
            TOrgChartTreeViewItem* target = at.isValid() ? FFrameOrgChart->Model()->nodeOf(at) : nullptr;
            TBuddy* contact = FSession.Chart.BuddyMgr()->getBuddy(talkId);
            if (!target || !contact)
                return;
            // Has to precede addContactNode, which reads the position from the contact for the new
            // node.
            contact->setOfficePos(aPos);
            addContactNode(*target, *contact);
        });
}

// Describes the contact as a user entry with the keys of the chart file and lets the node parse
// it, so that added users are read the same way as users of a chart. It carries no node code,
// since CustomOrgChartNodes numbers the whole tree when it is published.
void TfrmOrgChartManager::addContactNode(TOrgChartTreeViewItem& aDepart, const TBuddy& aContact)
{
    TOrgChartModel& model = *FFrameOrgChart->Model();
    const Json item = { { "nt", 1 }, { "nn", aContact.getUserName().toStdString() },
        { "userid", aContact.UserId().toStdString() }, { "email", aContact.UserId().toStdString() },
        { "mob", aContact.UserTel().toStdString() }, { "tel", aContact.OfficeTel().toStdString() },
        { "talkid", aContact.TalkId().toStdString() }, { "pos", aContact.OfficePos().toStdString() },
        { "ext", aContact.OfficeExt().toStdString() } };
    auto node = model.makeNode();
    node->parseJsonItem(item, model.Lookup());
    node->setActive(true);
    // Users go after the department's users, ahead of its sub-departments.
    const auto& children = aDepart.Children();
    // With children user, user, department the new node goes to row 2. Without sub-departments the
    // search ends at the end of the list and the node is appended.
    const auto firstDepart = std::find_if(
        children.begin(), children.end(), [](const auto* aChild) { return aChild->IsDepart(); });
    model.insertNode(&aDepart, int(firstDepart - children.begin()), std::move(node));
    // Opens the department so that the new row can be seen.
    FFrameOrgChart->tvOrgChart->expand(model.indexOf(&aDepart));
}

// Removes the selected node without asking; the chart others have stays as it is until the next
// publication.
void TfrmOrgChartManager::doRemove()
{
    if (TOrgChartTreeViewItem* node = FFrameOrgChart->selectedNode())
        FFrameOrgChart->Model()->removeNode(node);
}

// Swaps the selected node with the sibling below it; the last sibling stays where it is.
void TfrmOrgChartManager::doMoveDown()
{
    TOrgChartModel& model = *FFrameOrgChart->Model();
    TOrgChartTreeViewItem* node = FFrameOrgChart->selectedNode();
    if (!node)
        return;
    const int row = node->Row();
    const auto& siblings = node->Parent()->Children();
    if (row + 1 >= int(siblings.size()))
        return;
    // A user may only pass another user, which keeps users ahead of departments as addContactNode
    // places them. Among user A, user B and a department, A can move to row 1, but B cannot go
    // further down.
    if (node->IsUser() && (!model.ParentDepart(node) || !siblings[size_t(row + 1)]->IsUser()))
        return;
    model.moveNode(node, row + 1);
    // Selected again so that repeated clicks keep moving the same node.
    FFrameOrgChart->selectNode(node);
    relayout();
}

void TfrmOrgChartManager::doMoveUp()
{
    TOrgChartModel& model = *FFrameOrgChart->Model();
    TOrgChartTreeViewItem* node = FFrameOrgChart->selectedNode();
    if (!node)
        return;
    const int row = node->Row();
    if (row <= 0)
        return;
    const auto& siblings = node->Parent()->Children();
    // The same rule seen from below: a department may only pass another department. Among a user,
    // department A and department B, B moves from row 2 to row 1, and the next click does nothing
    // because a user is above it.
    if (node->IsDepart() && (!model.ParentDepart(node) || !siblings[size_t(row - 1)]->IsDepart()))
        return;
    model.moveNode(node, row - 1);
    FFrameOrgChart->selectNode(node);
    relayout();
}

// The other buttons stay usable while a chart is being sent, as the worker has its own copy of the
// tree.
void TfrmOrgChartManager::setPublishButtonsEnabled(bool aValue)
{
    btnPos->setEnabled(aValue);
    btnShare->setEnabled(aValue);
}

void TfrmOrgChartManager::doPositions()
{
    if (Publishing())
        return;
    // The list's text is taken before the window opens and compared when it closes, so closing
    // without a change publishes nothing. Publishing is checked again because the window may have
    // been open for some time.
    FServices.EditPositions(this, [this, before = PositionsText()] {
        // Only a failure is told: the titles were saved, the user must not take them for published.
        if (PositionsText() != before && !Publishing())
            publishChart([this](bool aSent) {
                if (!aSent)
                    Message(QStringLiteral("조직도 게시에 실패하였습니다."));
            });
    });
}

// The position list as JSON text, for comparing two states of it. With no chart manager, no chart
// object or no list the text is empty.
std::string TfrmOrgChartManager::PositionsText() const
{
    const TOrgChartMgr* charts = FSession.Chart.OrgChartMgr();
    if (!charts)
        return {};
    const Json& chart = charts->OrgChartJson();
    return chart.is_object() && chart.contains("poslist") ? chart["poslist"].dump() : std::string();
}

void TfrmOrgChartManager::doPublish()
{
    if (Publishing())
        return;
    publishChart([this](bool aSent) {
        Message(aSent ? QStringLiteral("조직도 게시에 성공하였습니다.")
                      : QStringLiteral("조직도 게시에 실패하였습니다."));
    });
}

// Publishes the tree as it is now and reports through aDone. Where a precondition fails, aDone
// gets false before this method returns; otherwise it is called from the completion step with the
// result of the send.
void TfrmOrgChartManager::publishChart(std::function<void(bool aSent)> aDone)
{
    TOrgChartModel& model = *FFrameOrgChart->Model();
    const TOrgChartMgr* charts = FSession.Chart.OrgChartMgr();
    if (model.TopNodes().empty() || !FFileDir.isValid() || !charts || !FSession.PrepareOrgChartSend) {
        aDone(false);
        return;
    }
    // The chart in use at version 7 is published as 8; the same number goes into the file and to
    // the sender.
    const int version = charts->getOrgChartVer() + 1;
    // An empty function means the chart cannot be sent, and nothing has been changed or disabled
    // at this point.
    TOrgChartEditorSession::TSendOrgChart send = FSession.PrepareOrgChartSend(version);
    if (!send) {
        aDone(false);
        return;
    }
    // What the worker makes the file of is copied here, where the tree and the chart in use live.
    const Json& current = charts->OrgChartJson();
    // Stays null when the chart has no position list; the worker then passes nullptr and the file
    // gets no "poslist" key.
    Json posList = current.is_object() && current.contains("poslist") ? current["poslist"] : Json();
    // Shared by the two functions below, which both outlive this call: the worker stores the
    // result and the completion step reads it.
    auto sent = std::make_shared<bool>(false);
    setPublishButtonsEnabled(false);
    // The captures are evaluated here, before the worker starts. That matters for
    // CustomOrgChartNodes, which reads the tree and writes new node codes into it.
    FPublish.Start(
        [nodes = CustomOrgChartNodes(model), posList = std::move(posList),
            domain = charts->getOrgChartDomain(), version, folder = FFileDir.path(), send = std::move(send),
            sent, stop = &FPublish.AbortFlag()] {
            const Json chart
                = MakeCustomOrgChart(nodes, domain, version, posList.is_null() ? nullptr : &posList);
            // The send is skipped when the file could not be written; it gets the abort flag so
            // that it can be stopped.
            const QString path = WriteCustomOrgChart(folder, domain, CustomOrgChartBytes(chart));
            *sent = !path.isEmpty() && send(path, stop);
        },
        [this, sent, done = std::move(aDone)] {
            // The buttons come back before the result is reported, since the report may open a
            // message box.
            setPublishButtonsEnabled(true);
            done(*sent);
        });
}
