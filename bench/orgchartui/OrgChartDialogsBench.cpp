// The dialogs that show a 50,000-user organisation chart, opened over a
// session signed in to the stand-in server whose chart manager holds that
// chart, beside a bare QStandardItemModel tree of the same 50,000 rows built
// from the same chart into a shown QTreeView, in the same run:
//  - adding participants to a room ("대화상대 추가"): the dialog opened,
//    shown with its friends listed and its chart tab chosen at once; and the
//    chart tab chosen in a dialog already open on its friends list;
//  - the custom chart editor: opened and shown, with its contact list; and
//    its chart published ("공유") until the outcome is told.
// Each opening runs the event loop until the dialog's tree shows the chart,
// and a few turns more for the view's layout and painting that follow.
//
// Each benchmark reports the main thread's longest stall: the widest gap
// between two turns of the event loop, seen by a zero-interval timer.
#include "bench/common/BenchMain.h"
#include "bench/orgchartui/ChartStall.h"
#include "core/buddy/BuddyMgr.h"
#include "core/buddy/Summary.h"
#include "core/orgchart/OrgChartMgr.h"
#include "core/room/ChatRoomMgr.h"
#include "core/session/TalkMgr.h"
#include "tests/core/orgchart/GeneratedOrg.h"
#include "tests/core/session/SessionTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/chat/dialogs/InviteDialogs.h"
#include "ui/main/SessionServices.h"
#include "ui/orgchart/OrgChart.h"
#include "ui/orgchart/OrgChartManager.h"

#include <QApplication>
#include <QPushButton>
#include <QTabWidget>
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace {

using Json = nlohmann::ordered_json;
using namespace orgcharttest;
using namespace sessiontest;

constexpr int kUsers = 50000;
constexpr int kOpenings = 5;
// Turns of the loop still measured once a tree shows its rows: the view lays
// them out and paints them in the turns after.
constexpr int kTurnsAfterShown = 5;
const QString kRoomId = QStringLiteral("RM$T10020261201093000000");

// A signed-in session whose contacts are the organisation's account holders,
// whose chart manager holds the organisation's chart, with a group room.
struct TBench {
    TBench()
        : org(MakeOrg(kUsers, 2, kDomain, kMe))
    {
        AddUsers(server);
        session = std::make_unique<TTalkMgr>(EndpointsOf(server));
        session->doLoginProcessInit(kMe);
        session->doLoginProcess(QString::fromStdString(server.authCode(kMe)), kPassword, kDeviceUUID, 0, 0);
        testsupport::waitUntil(
            [this] { return session->BuddyMgr() && session->OrgChartMgr(); }, std::chrono::seconds(30));
        AddContacts(org, *session->BuddyMgr(), kMe);
        const Json reply = server.call("/file/seed",
            { { "msgid", "OC2" }, { "writertalkid", "0000" }, { "name", "org.json" },
                { "dataB64", QByteArray::fromStdString(org.Chart.dump()).toBase64().toStdString() } });
        session->OrgChartMgr()->recvNewOrgChart(
            { { "id", "OC2" }, { "ocver", 2 }, { "fileurl", reply["fileurl"] } });
        testsupport::waitUntil(
            [this] { return session->OrgChartMgr()->getOrgChartVer() == 2; }, std::chrono::seconds(60));
        TSimpleUserList members;
        ListToSimpleUserList(
            QStringLiteral("T200#lee@b.com;T10001#u1@b.com"), QStringLiteral("이영희;사용자1"), members);
        room = &session->ChatRoomMgr()->addChatRoom(kRoomId, &members, false, true);
    }
    ~TBench() { session.reset(); }

    testsupport::TempHome home;
    testsupport::StandInServer server;
    TGeneratedOrg org;
    std::unique_ptr<TTalkMgr> session;
    TChatRoom* room = nullptr;
};
TBench* gBench = nullptr;

// One opening per iteration: aStart and the loop until aShown, then aEnd
// and aPrepare (for the next one) untimed.
void MeasureOpenings(benchmark::State& aState, const std::function<void()>& aStart,
    const std::function<bool()>& aShown, const std::function<void()>& aEnd,
    const std::function<void()>& aPrepare = {})
{
    chartstall::TStall longest;
    if (aPrepare)
        aPrepare();
    for (auto _ : aState) {
        longest |= chartstall::LongestStall(aStart, aShown, kTurnsAfterShown);
        aState.PauseTiming();
        aEnd();
        if (aPrepare)
            aPrepare();
        aState.ResumeTiming();
    }
    chartstall::ReportStall(aState, longest);
}

bool TreeShows(const TfmOrgChart* aTree)
{
    return aTree && !aTree->Model()->IsBuilding() && aTree->Model()->rowCount() > 0;
}

std::unique_ptr<TfrmChatRoomAddUser> OpenAddUserDialog()
{
    auto dialog = std::make_unique<TfrmChatRoomAddUser>(nullptr, OrgChartSessionOf(*gBench->session));
    dialog->init(gBench->room);
    dialog->show();
    return dialog;
}

// The dialog opened, shown and its chart tab chosen at once.
void BM_Chart50k_AddUserDialogOnItsChartTab(benchmark::State& state)
{
    std::unique_ptr<TfrmChatRoomAddUser> dialog;
    MeasureOpenings(
        state,
        [&] {
            dialog = OpenAddUserDialog();
            dialog->TabControl1->setCurrentIndex(1);
        },
        [&] { return dialog && TreeShows(dialog->OrgChartFrame()); }, [&] { dialog.reset(); });
}

// The chart tab chosen in a dialog open on its friends list.
void BM_Chart50k_AddUserDialogChartTabChosen(benchmark::State& state)
{
    std::unique_ptr<TfrmChatRoomAddUser> dialog;
    MeasureOpenings(
        state, [&] { dialog->TabControl1->setCurrentIndex(1); },
        [&] { return TreeShows(dialog->OrgChartFrame()); }, [&] { dialog.reset(); },
        [&] {
            dialog = OpenAddUserDialog();
            // The friends list's first pictures are drawn a moment after it opens.
            testsupport::waitUntil([&] { return !dialog->UserViewInList().empty(); });
        });
}

void BM_Chart50k_OrgChartEditor(benchmark::State& state)
{
    std::unique_ptr<TfrmOrgChartManager> editor;
    MeasureOpenings(
        state,
        [&] {
            editor = std::make_unique<TfrmOrgChartManager>(nullptr);
            editor->init(OrgChartEditorSessionOf(*gBench->session));
            editor->show();
        },
        [&] { return editor && TreeShows(editor->FrameOrgChart()); }, [&] { editor.reset(); });
}

// "공유" in an editor showing the chart, until the outcome is told: the file
// is written and sent while the window goes on.
void BM_Chart50k_OrgChartEditorPublish(benchmark::State& state)
{
    uitest::TScriptedPrompt prompt;
    TOrgChartServices services;
    services.Prompt = &prompt;
    std::unique_ptr<TfrmOrgChartManager> editor;
    MeasureOpenings(
        state, [&] { editor->btnShare->click(); }, [&] { return !prompt.Texts.isEmpty(); },
        [&] {
            if (prompt.Last() != QStringLiteral("조직도 게시에 성공하였습니다."))
                state.SkipWithError("the chart was not published");
            editor.reset();
            prompt.Texts.clear();
        },
        [&] {
            editor = std::make_unique<TfrmOrgChartManager>(nullptr, services);
            editor->init(OrgChartEditorSessionOf(*gBench->session));
            editor->show();
            testsupport::waitUntil(
                [&] { return TreeShows(editor->FrameOrgChart()); }, std::chrono::seconds(60));
        });
}

void BM_Chart50k_BareStandardItemTree(benchmark::State& state)
{
    std::unique_ptr<chartstall::TBareTree> kept;
    MeasureOpenings(
        state, [&] { kept = chartstall::BuildBareTree(gBench->org.Chart); }, [&] { return kept != nullptr; },
        [&] { kept.reset(); });
}

BENCHMARK(BM_Chart50k_AddUserDialogOnItsChartTab)
    ->UseRealTime()
    ->Iterations(kOpenings)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chart50k_AddUserDialogChartTabChosen)
    ->UseRealTime()
    ->Iterations(kOpenings)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chart50k_OrgChartEditor)->UseRealTime()->Iterations(kOpenings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chart50k_OrgChartEditorPublish)
    ->UseRealTime()
    ->Iterations(kOpenings)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chart50k_BareStandardItemTree)
    ->UseRealTime()
    ->Iterations(kOpenings)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return benchmain::RunBenchmarksOnEnv<QApplication>(argc, argv, gBench);
}
