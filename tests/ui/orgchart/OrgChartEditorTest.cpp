// The custom chart editor and the position titles: the chart file's bytes
// beside an independent writer, publishing through the stand-in, the refusals
// and moves of the editor, and the titles kept in the chart in use.
#include "tests/ui/orgchart/OrgChartUiSupport.h"
#include "ui/orgchart/FrameOrgChart.h"
#include "ui/orgchart/OrgChartFile.h"
#include "ui/orgchart/OrgChartManager.h"
#include "ui/orgchart/PosManager.h"

#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>

#include <cctype>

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

using OrgChartEditorTest = SignedInTest;

TEST_F(OrgChartEditorTest, ChartFileBytesMatchAnIndependentWriter)
{
    TOrgChartModel model(tvuMake, ooftDialog);
    model.setContacts(mgr->BuddyMgr(), QString::fromLatin1(kMe));
    model.build(SmallChart(4), true);
    const Json posList = Json::array({ { { "idx", 0 }, { "pos", "과장" } } });
    const Json chart = MakeCustomOrgChart(model, QStringLiteral("b.com"), 5, &posList);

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
    editor.init(mgr.get());
    const TOrgChartModel& model = *editor.FrameOrgChart()->Model();
    ASSERT_EQ(model.TopNodes().size(), 1u);
    EXPECT_EQ(model.TopNodes().front()->Children().size(), 2u);

    editor.doPublish();
    EXPECT_EQ(prompt.Last(), QStringLiteral("조직도 게시에 성공하였습니다."));
    editor.doPublish();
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
    services.ChoosePosition = [&](QWidget*, QString& aPos) {
        aPos = positions.front();
        positions.pop_front();
        return !aPos.isEmpty();
    };
    TfrmOrgChartManager editor(nullptr, services);
    editor.init(mgr.get());
    TfmOrgChart& tree = *editor.FrameOrgChart();
    TOrgChartModel& model = *tree.Model();
    TOrgChartTreeViewItem* depart = model.TopNodes().front();

    editor.doAddUser();
    EXPECT_EQ(prompt.Last(), QStringLiteral("부서를 선택해 주세요."));
    tree.selectNode(depart);
    editor.doAddUser();
    EXPECT_EQ(prompt.Last(), QStringLiteral("사용자를 선택해 주세요."));

    int row = 0;
    while (row < editor.lvUserList->count()
        && editor.lvUserList->item(row)->data(Qt::UserRole + 1).toString() != QStringLiteral("T10001"))
        ++row;
    ASSERT_LT(row, editor.lvUserList->count());
    editor.lvUserList->setCurrentRow(row);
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
    editor.doPublish();
    EXPECT_EQ(prompt.Last(), QStringLiteral("조직도 게시에 실패하였습니다."));
}

TEST_F(OrgChartEditorTest, PositionTitlesDefaultAndAreSavedIntoTheChartInUse)
{
    TfrmPosManager noChart(nullptr, Services());
    noChart.init(mgr.get(), true);
    EXPECT_EQ(noChart.Positions(), TfrmPosManager::DefaultPositions());
    noChart.doOK();
    EXPECT_EQ(prompt.Last(), QStringLiteral("저장하였습니다."));
    EXPECT_FALSE(mgr->OrgChartMgr()->OrgChartJson().is_object()) << "no chart: nothing kept";

    ServeChart(SmallChart(4));
    TfrmPosManager editor(nullptr, Services());
    editor.init(mgr.get(), true);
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
    chooser.init(mgr.get(), false);
    EXPECT_EQ(chooser.Positions().size(), 16);
    EXPECT_EQ(chooser.btnOK->text(), QStringLiteral("선택"));
    chooser.doOK();
    EXPECT_TRUE(chooser.SelectPosName().isEmpty());
    chooser.ListBox1->setCurrentRow(2);
    EXPECT_EQ(chooser.SelectPosName(), QStringLiteral("대표"));
}

} // namespace
