// The custom chart editor and the position titles: the chart file's bytes
// beside an independent writer, publishing through the stand-in, the refusals
// and moves of the editor, and the titles kept in the chart in use.
#include "core/buddy/Buddy.h"
#include "tests/comm/agent/CommTestSupport.h"
#include "tests/ui/orgchart/OrgChartUiSupport.h"
#include "ui/buddy/TalkUserListItemAppearance.h"
#include "ui/buddy/UserList.h"
#include "ui/buddy/UserListModel.h"
#include "ui/main/More.h"
#include "ui/orgchart/OrgChart.h"
#include "ui/orgchart/OrgChartFile.h"
#include "ui/orgchart/OrgChartManager.h"
#include "ui/orgchart/PosManager.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <cctype>
#include <optional>
#include <set>

namespace {

using namespace orgchartui;

// The chart file as this test writes it: BOM, compact ASCII JSON with
// upper-case \u escapes and escaped slashes, LF.
QByteArray IndependentChartFile(const Json& aChart)
{
    const std::string text = aChart.dump(-1, ' ', true);
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\\u") == 0) {
            out += "\\u";
            for (size_t k = 2; k < 6; ++k)
                out += char(std::toupper(static_cast<unsigned char>(text[i + k])));
            i += 5;
        } else if (text.compare(i, 2, "\\\\") == 0) {
            out += "\\\\";
            ++i;
        } else if (text[i] == '/') {
            out += "\\/";
        } else {
            out += text[i];
        }
    }
    return QByteArray("\xEF\xBB\xBF") + QByteArray::fromStdString(out) + '\n';
}

// A custom chart of one department with two users, codes out of order.
Json SmallChart(int aVersion)
{
    return { { "ocdomain", kDomain }, { "ocver", aVersion }, { "custom", "true" },
        { "oclist",
            { { { "nt", 0 }, { "nc", "d7" }, { "nn", "연구/개발" }, { "orgid", "X" } },
                { { "nt", 1 }, { "nc", "u9" }, { "pnc", "d7" }, { "nn", "홍길동" },
                    { "userid", "hong@b.com" }, { "talkid", "" }, { "pos", "과장" }, { "sex", "2" },
                    { "mob", "010-1" }, { "tel", "02" }, { "ext", "12" } },
                { { "nt", 1 }, { "nc", "u3" }, { "pnc", "d7" }, { "nn", "Kim" }, { "userid", "kim2@b.com" },
                    { "talkid", "T5" }, { "pos", "대리" } } } } };
}

class OrgChartEditorTest : public SignedInTest {
protected:
    static constexpr auto kPublishEnds = std::chrono::seconds(20);

    // The row of a talk id in the editor's contact list, as the list shows it.
    static QModelIndex ContactRow(const TfrmOrgChartManager& aEditor, const QString& aTalkId)
    {
        const TfmUserList& list = *aEditor.FrameUserList();
        return list.Filter()->mapFromSource(list.Model()->index(list.Model()->findRow(aTalkId)));
    }

    static void SelectContact(TfrmOrgChartManager& aEditor, const QString& aTalkId)
    {
        const QModelIndex row = ContactRow(aEditor, aTalkId);
        ASSERT_TRUE(row.isValid()) << aTalkId.toStdString();
        aEditor.FrameUserList()->lvUserList->setCurrentIndex(row);
    }

    // Publishes with the editor's button and waits for the message that tells how it went.
    QString Publish(TfrmOrgChartManager& aEditor)
    {
        const qsizetype told = prompt.Texts.size();
        aEditor.btnShare->click();
        EXPECT_TRUE(testsupport::waitUntil([&] { return prompt.Texts.size() > told; }, kPublishEnds));
        return prompt.Last();
    }

    // Adds a title to the position list the last click opened and saves it, as the user does.
    static void SaveATitleInTheOpenPositionList(const QString& aTitle)
    {
        auto* positions = dynamic_cast<TfrmPosManager*>(QApplication::activeModalWidget());
        ASSERT_NE(positions, nullptr);
        positions->edtPosName->setText(aTitle);
        positions->btnAdd->click();
        positions->btnOK->click();
    }

    static QStringList ContactTexts(const TfrmOrgChartManager& aEditor)
    {
        QStringList texts;
        const QAbstractItemModel& rows = *aEditor.FrameUserList()->Filter();
        for (int row = 0; row < rows.rowCount(); ++row)
            texts.append(rows.index(row, 0).data().toString());
        return texts;
    }

    // A friend of the user by the name aName.
    void AddFriend(const char* aTalkId, const char* aName)
    {
        const Json profile
            = { { "pver", 1 }, { "pname", aName }, { "userid", std::string(aTalkId) + "@b.com" } };
        mgr->BuddyMgr()->parseProfile(QString::fromLatin1(aTalkId), fstFriend, &profile, dsOnline, usOnLine);
    }
};

TEST_F(OrgChartEditorTest, ChartFileBytesMatchAnIndependentWriter)
{
    TOrgChartModel model(tvuMake, ooftDialog);
    model.setContacts([this] { return mgr->BuddyMgr(); }, QString::fromLatin1(kMe));
    model.build(SmallChart(4), true);
    const Json posList = Json::array({ { { "idx", 0 }, { "pos", "과장" } } });
    const Json chart = MakeCustomOrgChart(CustomOrgChartNodes(model), QStringLiteral("b.com"), 5, &posList);

    const Json expected
        = { { "ocdomain", "b.com" }, { "ocver", 5 }, { "custom", "true" }, { "poslist", posList },
              { "oclist",
                  { { { "nt", 0 }, { "nc", "000001" }, { "nn", "연구/개발" }, { "orgid", "" } },
                      { { "nt", 1 }, { "nc", "000002" }, { "pnc", "000001" }, { "nn", "홍길동" },
                          { "userid", "hong@b.com" }, { "email", "hong@b.com" }, { "tel", "02" },
                          { "mob", "010-1" }, { "ext", "12" }, { "sex", "2" }, { "talkid", "" },
                          { "pos", "과장" } },
                      { { "nt", 1 }, { "nc", "000003" }, { "pnc", "000001" }, { "nn", "Kim" },
                          { "userid", "kim2@b.com" }, { "email", "kim2@b.com" }, { "tel", "" }, { "mob", "" },
                          { "ext", "" }, { "sex", "0" }, { "talkid", "T5" }, { "pos", "대리" } } } } };
    const QByteArray bytes = CustomOrgChartBytes(chart);
    EXPECT_EQ(bytes.toStdString(), IndependentChartFile(expected).toStdString());
    EXPECT_EQ(Json::parse(bytes.mid(3).toStdString()), expected);

    QTemporaryDir folder;
    const QString path = WriteCustomOrgChart(folder.path(), QStringLiteral("b.com"), bytes);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    EXPECT_TRUE(path.endsWith(QStringLiteral("/b.com.oc")));
    for (const char* domain : { "../b.com", "a/b", "", ".." })
        EXPECT_TRUE(WriteCustomOrgChart(folder.path(), QString::fromLatin1(domain), bytes).isEmpty())
            << domain;
}

TEST_F(OrgChartEditorTest, PublishingSendsTheNextVersionEachTimeUntilANewChartArrives)
{
    ServeChart(SmallChart(4));
    TfrmOrgChartManager editor(nullptr, Services());
    editor.init(EditorSession());
    ASSERT_TRUE(TreeShown(*editor.FrameOrgChart()));
    const TOrgChartModel& model = *editor.FrameOrgChart()->Model();
    ASSERT_EQ(model.TopNodes().size(), 1u);
    EXPECT_EQ(model.TopNodes().front()->Children().size(), 2u);

    EXPECT_EQ(Publish(editor), QStringLiteral("조직도 게시에 성공하였습니다."));
    EXPECT_EQ(Publish(editor), QStringLiteral("조직도 게시에 성공하였습니다."));
    std::vector<int> versions;
    for (const Json& entry : server.log(0, "/talkex/publishmsg"))
        if (entry["body"].value("scmd", "") == "ocp")
            versions.push_back(entry["body"].value("ocver", 0));
    EXPECT_EQ(versions, (std::vector<int> { 5, 5 }));
}

TEST_F(OrgChartEditorTest, AddingMovingAndRemovingNodes)
{
    Org();
    ServeChart(SmallChart(4));
    TOrgChartServices services = Services();
    std::deque<QString> positions { QString(), QStringLiteral("부장") };
    services.ChoosePosition = [&](QWidget*, std::function<void(const QString&)> aChosen) {
        const QString pos = positions.front();
        positions.pop_front();
        aChosen(pos);
    };
    TfrmOrgChartManager editor(nullptr, services);
    editor.init(EditorSession());
    ASSERT_TRUE(EditorShown(editor));
    TfmOrgChart& tree = *editor.FrameOrgChart();
    TOrgChartModel& model = *tree.Model();
    TOrgChartTreeViewItem* depart = model.TopNodes().front();

    editor.doAddUser();
    EXPECT_EQ(prompt.Last(), QStringLiteral("부서를 선택해 주세요."));
    tree.selectNode(depart);
    editor.doAddUser();
    EXPECT_EQ(prompt.Last(), QStringLiteral("사용자를 선택해 주세요."));

    SelectContact(editor, QStringLiteral("T10001"));
    editor.doAddUser();
    EXPECT_EQ(prompt.Last(), QStringLiteral("직급을 선택하지 않으면 조직도에 추가할 수 없습니다."));
    EXPECT_EQ(depart->Children().size(), 2u);
    tree.addEmptyDepart(depart, QStringLiteral("하위"));
    editor.doAddUser();
    ASSERT_EQ(depart->Children().size(), 4u);
    EXPECT_EQ(depart->Children()[2]->TalkId(), QStringLiteral("T10001"))
        << "after the users, before the sub-department";
    EXPECT_EQ(depart->Children()[2]->Pos(), QStringLiteral("부장"));
    EXPECT_EQ(mgr->BuddyMgr()->getBuddy(QStringLiteral("T10001"))->OfficePos(), QStringLiteral("부장"));
    editor.doAddUser();
    EXPECT_EQ(prompt.Last(), QStringLiteral("같은 사용자가 존재합니다."));

    // Users stay ahead of sub-departments; the top department never moves.
    TOrgChartTreeViewItem* added = depart->Children()[2];
    tree.selectNode(added);
    editor.doMoveDown();
    EXPECT_EQ(added->Row(), 2);
    editor.doMoveUp();
    EXPECT_EQ(added->Row(), 1);
    tree.selectNode(depart->Children()[3]);
    editor.doMoveUp();
    EXPECT_EQ(depart->Children()[3]->UserName(), QStringLiteral("하위"));
    tree.selectNode(depart);
    editor.doMoveUp();
    editor.doMoveDown();
    EXPECT_EQ(model.TopNodes().front(), depart);

    tree.selectNode(depart->Children()[3]);
    editor.doRemove();
    EXPECT_EQ(depart->Children().size(), 3u);
    tree.selectNode(depart);
    editor.doRemove();
    EXPECT_TRUE(model.TopNodes().empty()) << "\">>\" on the first node removes the whole chart";
    EXPECT_EQ(Publish(editor), QStringLiteral("조직도 게시에 실패하였습니다."));
}

// A chart of a large organisation is read while the editor goes on, its
// buttons and "직급 변경" waiting for the tree; a person in a department at the
// bottom of it, never opened, is found by the tree's search for their address
// and removed, and the chart is published whole but for them.
TEST_F(OrgChartEditorTest, ALargeChartIsReadWhileTheEditorRunsAndPublishedWhole)
{
    const orgcharttest::TGeneratedOrg& org = Org();
    ServeChart(org.Chart);
    // The departments of the last level are the last 64.
    const int deepest = int(org.Departments.size()) - 64;
    int deep = 1;
    while (org.Users[size_t(deep)].Department < deepest)
        ++deep;
    const std::string removed = org.Users[size_t(deep)].UserId;

    TOrgChartEditorSession session = EditorSession();
    Json sent;
    session.PrepareOrgChartSend = [&sent, prepare = session.PrepareOrgChartSend](int aVersion) {
        return [&sent, send = prepare(aVersion)](const QString& aPath, const std::atomic<bool>* aStop) {
            QFile file(aPath);
            if (file.open(QIODevice::ReadOnly))
                sent = Json::parse(file.readAll().mid(3).toStdString());
            return send(aPath, aStop);
        };
    };
    TfrmOrgChartManager editor(nullptr, Services());
    std::optional<bool> treeShownAtNextTurn;
    std::optional<bool> shareAtNextTurn;
    std::optional<bool> titleChangeAtNextTurn;
    QMetaObject::invokeMethod(
        &editor,
        [&] {
            treeShownAtNextTurn = editor.FrameOrgChart()->Model()->rowCount() > 0;
            shareAtNextTurn = editor.btnShare->isEnabled();
            titleChangeAtNextTurn = editor.FrameUserList()->MenuItem6->isEnabled();
        },
        Qt::QueuedConnection);
    editor.init(session);
    editor.show();
    TfmOrgChart& tree = *editor.FrameOrgChart();
    ASSERT_TRUE(testsupport::waitUntil([&] { return treeShownAtNextTurn.has_value(); }));
    EXPECT_FALSE(*treeShownAtNextTurn) << "the event loop turned before the tree was complete";
    EXPECT_FALSE(*shareAtNextTurn);
    EXPECT_FALSE(*titleChangeAtNextTurn) << "a title changed now would miss the posts the tree reads";
    ASSERT_TRUE(TreeShown(tree));
    EXPECT_TRUE(editor.btnShare->isEnabled());
    EXPECT_TRUE(editor.FrameUserList()->MenuItem6->isEnabled());

    QTest::keyClicks(tree.edtSearch, QString::fromStdString(org.Users[size_t(deep)].UserId));
    const TOrgChartTreeViewItem* found = tree.selectedNode();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->UserId().toStdString(), removed);
    editor.btnRemove->click();
    EXPECT_EQ(Publish(editor), QStringLiteral("조직도 게시에 성공하였습니다."));
    ASSERT_TRUE(sent.contains("oclist"));
    EXPECT_EQ(sent["oclist"].size(), org.Chart["oclist"].size() - 1) << "the user's own node included";
    std::set<std::string> userIds;
    for (const Json& node : sent["oclist"])
        userIds.insert(node.value("userid", ""));
    EXPECT_EQ(userIds.count(removed), 0u);
    EXPECT_EQ(userIds.size(), org.Users.size()) << "every other user, and the departments' empty user id";
}

constexpr auto kLimit = std::chrono::milliseconds(2000);
// The step the server keeps and a resend at their limit, with room to spare.
constexpr auto kEndsWithin = 2 * kLimit + std::chrono::seconds(15);
const QString kPublished = QStringLiteral("조직도 게시에 성공하였습니다.");
const QString kNotPublished = QStringLiteral("조직도 게시에 실패하였습니다.");

// The chart is sent off the main thread, from "공유" and after the position
// titles changed: the click returns before the server answers, with "공유"
// and "직급" off meanwhile; the time limit ends the step the server keeps,
// with the failure message for both; the next publish goes through.
TEST_F(OrgChartEditorTest, APublishTheServerKeepsEndsWithTheFailureMessageAndTheNextGoesThrough)
{
    const commtest::ExchangeTimeLimit limit(kLimit);
    ServeChart(SmallChart(4));
    TfrmOrgChartManager editor(nullptr, Services());
    editor.init(EditorSession());
    ASSERT_TRUE(TreeShown(*editor.FrameOrgChart()));
    editor.show();
    const struct {
        const char* Name;
        QPushButton* Button;
        const char* Path; // the step the server keeps
        const commtest::SlowAnswer& Slow;
    } cases[] = {
        { "공유, the file's authorisation", editor.btnShare, "/talkex/requpauth", commtest::kSlowAnswers[0] },
        { "공유, the announcement", editor.btnShare, "/talkex/publishmsg", commtest::kSlowAnswers[1] },
        { "직급, the file's authorisation", editor.btnPos, "/talkex/requpauth", commtest::kSlowAnswers[1] },
        { "직급, the announcement", editor.btnPos, "/talkex/publishmsg", commtest::kSlowAnswers[0] },
    };
    int titles = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        commtest::KeepAnswersSlow(server, c.Path, c.Slow.Script);
        c.Button->click();
        if (c.Button == editor.btnPos) {
            ASSERT_NO_FATAL_FAILURE(SaveATitleInTheOpenPositionList(QStringLiteral("수석 %1").arg(++titles)));
        }
        EXPECT_TRUE(editor.Publishing()) << "the click waited for the server";
        EXPECT_FALSE(editor.btnShare->isEnabled());
        EXPECT_FALSE(editor.btnPos->isEnabled());
        ASSERT_TRUE(testsupport::mainLoopTurns());
        EXPECT_TRUE(editor.Publishing()) << "answered before the main loop turned";
        ASSERT_TRUE(testsupport::waitUntil([&] { return prompt.Last() == kNotPublished; }, kEndsWithin));
        EXPECT_FALSE(editor.Publishing());
        EXPECT_TRUE(editor.btnShare->isEnabled());
        EXPECT_TRUE(editor.btnPos->isEnabled());
        server.call("/script/clear");
        prompt.Texts.clear();
    }
    EXPECT_EQ(Publish(editor), kPublished);
}

// An editor closed while its chart is on its way ends the sending and frees
// nothing it uses, and nobody is told afterwards; the more tab's editor goes
// with the tab, whose session goes after it.
TEST_F(OrgChartEditorTest, AnEditorClosedWhileItsChartIsOnItsWayFreesNothingInUse)
{
    const commtest::ExchangeTimeLimit limit(kLimit);
    ServeChart(SmallChart(4));
    commtest::KeepAnswersSlow(server, "/talkex/publishmsg", commtest::kSlowAnswers[0].Script);
    // The server holds the chart's announcement: the chart is on its way.
    const auto announced = [&, sent = server.log(0, "/talkex/publishmsg").size()](size_t aCount) {
        return testsupport::waitUntil(
            [&] { return server.log(0, "/talkex/publishmsg").size() == sent + aCount; }, kEndsWithin);
    };
    auto* editor = new TfrmOrgChartManager(nullptr, Services());
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->init(EditorSession());
    ASSERT_TRUE(TreeShown(*editor->FrameOrgChart()));
    editor->show();
    editor->btnShare->click();
    ASSERT_TRUE(editor->Publishing());
    ASSERT_TRUE(announced(1)) << "the chart was never announced";
    QPointer<TfrmOrgChartManager> closed = editor;
    editor->close();
    ASSERT_TRUE(testsupport::waitUntil([&] { return closed.isNull(); }));

    QWidget mainForm;
    uitest::TFakeDesktop desktop;
    TTabHostServices services;
    services.Desktop = &desktop;
    services.Prompt = &prompt;
    auto* more = new TfmMore(MoreSessionOf(*mgr), services, &mainForm);
    more->setOwnerForm(&mainForm);
    more->init();
    ASSERT_FALSE(more->ListBoxItem5->isHidden()) << "a custom chart is in use";
    emit more->lbPluginList->itemClicked(more->ListBoxItem5);
    QPointer<TfrmOrgChartManager> opened = more->OrgChartManager();
    ASSERT_FALSE(opened.isNull());
    ASSERT_TRUE(TreeShown(*opened->FrameOrgChart()));
    opened->btnShare->click();
    ASSERT_TRUE(opened->Publishing());
    ASSERT_TRUE(announced(2)) << "the chart was never announced";
    delete more;
    EXPECT_TRUE(opened.isNull()) << "the editor outlived its tab, and so its session";
    delete opened.data();
    mgr.reset();
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(prompt.Texts.isEmpty()) << prompt.Last().toStdString();
}

// The contact list is the buddy list's frame in make mode: the user is
// listed (to place themselves), the memo pad is not, names sort without
// regard to case, rows have pictures, a search filters them, a click on a
// picture shows the profile and "직급 변경" sets a contact's title, which the
// contact's post in the tree takes.
TEST_F(OrgChartEditorTest, TheContactListIsTheBuddyListInMakeMode)
{
    ServeChart(SmallChart(4));
    AddFriend("T901", "alpha");
    AddFriend("T902", "Bravo");
    TOrgChartServices services = Services();
    QString chosen; // what the position list answers next
    services.ChoosePosition = [&](QWidget*, std::function<void(const QString&)> aChosen) { aChosen(chosen); };
    std::vector<QString> profilesShown;
    services.ShowProfileDetail = [&](TBuddy& aBuddy, QWidget*) { profilesShown.push_back(aBuddy.TalkId()); };
    TfrmOrgChartManager editor(nullptr, services);
    editor.init(EditorSession());
    ASSERT_TRUE(TreeShown(*editor.FrameOrgChart()));
    ASSERT_TRUE(testsupport::waitUntil([&] { return editor.FrameUserList()->Listed(); }));
    // The main window passes every profile change to the open editor.
    mgr->setOnBuddyProfileEvent([&](TBuddy* aBuddy, bool) { editor.updateBuddyProfile(aBuddy); });
    editor.resize(640, 480);
    editor.show();
    TfmUserList& list = *editor.FrameUserList();
    EXPECT_EQ(list.UserUIMode(), tvuMake);

    EXPECT_TRUE(ContactRow(editor, QString::fromLatin1(kMyTalkId)).isValid()) << "the user places themselves";
    EXPECT_FALSE(ContactRow(editor, QStringLiteral("0001")).isValid()) << "no memo pad";
    const QStringList texts = ContactTexts(editor);
    EXPECT_LT(texts.indexOf(QStringLiteral("alpha")), texts.indexOf(QStringLiteral("Bravo")))
        << texts.join(u',').toStdString();
    EXPECT_FALSE(
        ContactRow(editor, QStringLiteral("T902")).data(Qt::DecorationRole).value<QImage>().isNull());

    list.edtSearch->setText(QStringLiteral("BRA"));
    EXPECT_EQ(ContactTexts(editor), QStringList { QStringLiteral("Bravo") });
    list.edtSearch->clear();

    // The user goes into the department like any contact.
    editor.FrameOrgChart()->selectNode(editor.FrameOrgChart()->Model()->TopNodes().front());
    chosen = QStringLiteral("대리");
    SelectContact(editor, QString::fromLatin1(kMyTalkId));
    editor.doAddUser();
    chosen = QStringLiteral("과장");
    SelectContact(editor, QStringLiteral("T902"));
    editor.doAddUser();
    const TOrgChartTreeViewItem* bravo
        = editor.FrameOrgChart()->Model()->findOne(nullptr, ftTalkId, QStringLiteral("T902"));
    ASSERT_NE(bravo, nullptr);
    EXPECT_NE(
        editor.FrameOrgChart()->Model()->findOne(nullptr, ftTalkId, QString::fromLatin1(kMyTalkId)), nullptr);
    EXPECT_EQ(bravo->Pos(), QStringLiteral("과장"));

    // "직급 변경" from the row's menu.
    chosen = QStringLiteral("부장");
    const QRect row = list.lvUserList->visualRect(ContactRow(editor, QStringLiteral("T902")));
    QContextMenuEvent menu(
        QContextMenuEvent::Mouse, row.center(), list.lvUserList->viewport()->mapToGlobal(row.center()));
    QCoreApplication::sendEvent(list.lvUserList->viewport(), &menu);
    ASSERT_TRUE(list.pmMakeMode->isVisible());
    EXPECT_FALSE(list.pmUserListMenu->isVisible());
    list.MenuItem6->trigger();
    list.pmMakeMode->close();
    EXPECT_EQ(mgr->BuddyMgr()->getBuddy(QStringLiteral("T902"))->OfficePos(), QStringLiteral("부장"));
    EXPECT_EQ(bravo->Pos(), QStringLiteral("부장")) << "the tree's node follows";

    // A click on a picture shows the contact's profile.
    const auto* appearance = static_cast<TTalkUserListItemAppearance*>(list.lvUserList->itemDelegate());
    QTest::mouseClick(list.lvUserList->viewport(), Qt::LeftButton, {}, appearance->PictureRect(row).center());
    EXPECT_TRUE(testsupport::waitUntil([&] { return !profilesShown.empty(); }));
    EXPECT_EQ(profilesShown, std::vector<QString> { QStringLiteral("T902") });
}

// The contact list is sorted on a worker: a contact renamed meanwhile shows
// under the new name once the rows are in.
TEST_F(OrgChartEditorTest, AContactRenamedWhileTheListIsSortedShowsItsNewName)
{
    ServeChart(SmallChart(4));
    AddFriend("T901", "alpha");
    AddFriend("T902", "Bravo");
    TfrmOrgChartManager editor(nullptr, Services());
    editor.init(EditorSession());
    ASSERT_FALSE(editor.FrameUserList()->Listed());
    TBuddy* bravo = mgr->BuddyMgr()->getBuddy(QStringLiteral("T902"));
    ASSERT_NE(bravo, nullptr);
    bravo->setUserName(QStringLiteral("Charlie"));
    editor.updateBuddyProfile(bravo);
    ASSERT_TRUE(testsupport::waitUntil([&] { return editor.FrameUserList()->Listed(); }));
    const QStringList texts = ContactTexts(editor);
    EXPECT_TRUE(texts.contains(QStringLiteral("Charlie"))) << texts.join(u',').toStdString();
    EXPECT_FALSE(texts.contains(QStringLiteral("Bravo")));
}

TEST_F(OrgChartEditorTest, PositionTitlesDefaultAndAreSavedIntoTheChartInUse)
{
    TfrmPosManager noChart(nullptr, Services());
    noChart.init(Session().OrgChartMgr, true);
    EXPECT_EQ(noChart.Positions(), TfrmPosManager::DefaultPositions());
    noChart.doOK();
    EXPECT_EQ(prompt.Last(), QStringLiteral("저장하였습니다."));
    EXPECT_FALSE(mgr->OrgChartMgr()->OrgChartJson().is_object()) << "no chart: nothing kept";

    ServeChart(SmallChart(4));
    TfrmPosManager editor(nullptr, Services());
    editor.init(Session().OrgChartMgr, true);
    editor.ListBox1->setCurrentRow(1);
    editor.edtPosName->setText(QStringLiteral("  "));
    editor.doAdd();
    EXPECT_EQ(editor.Positions()[1], QStringLiteral("  ")) << "added as typed, at the selected row";
    EXPECT_TRUE(editor.edtPosName->text().isEmpty());
    editor.doOK();
    const Json posList = mgr->OrgChartMgr()->OrgChartJson()["poslist"];
    ASSERT_EQ(posList.size(), 16u);
    for (size_t i = 0; i < posList.size(); ++i)
        EXPECT_EQ(posList[i]["idx"], int(i));
    EXPECT_EQ(posList[0]["pos"], "회장");

    TfrmPosManager chooser(nullptr, Services());
    chooser.init(Session().OrgChartMgr, false);
    EXPECT_EQ(chooser.Positions().size(), 16);
    EXPECT_EQ(chooser.btnOK->text(), QStringLiteral("선택"));
    chooser.doOK();
    EXPECT_TRUE(chooser.SelectPosName().isEmpty());
    chooser.ListBox1->setCurrentRow(2);
    EXPECT_EQ(chooser.SelectPosName(), QStringLiteral("대표"));
}

} // namespace
