// A company of 50,000 through the path a user's session takes: the stand-in
// server on loopback seeded with the company (/company/seed: a custom chart of
// 50,000 people in nested departments, 33,334 accounts with profiles, 13,334
// of them online), the real main window (TfrmMainForm, offscreen) with its
// session (TTalkMgr), the chart tab shown (and a company of 100,000, with
// 66,667 accounts, for its start from the store):
//  - FirstSignIn: a new device signs in through the sign-in and code screens:
//    the chart is asked of the administrator and downloaded, the profile sync
//    of 33,333 contacts and the state sync are parsed by the session and
//    dispatched to the window; from the click on the sign-in button until the
//    chart tab shows the whole chart with every colleague's presence;
//  - StartFromStore: the second start of the same account (the window of a
//    new run on the same home): contacts and chart from the store, then the
//    state sync; from the window's showing until the same; at 100,000 too
//    (its first sign-in, untimed, fills the store);
//  - PresenceBurst/N: N colleagues go offline at once, then online again,
//    each change pushed by the server, while the chart tab shows; from the
//    server's call (made off the main thread) until the chart counts them;
//  - Renames/N/editor:E: N colleagues rename themselves at once (a profile
//    sync of N changed profiles) while the chart tab shows, and with E the
//    custom chart editor open over it; from the server's call until the last
//    one renamed shows his new name in the buddy list (and in the editor's
//    own contact list).
// "The chart tab shows everything": the tab's tree is built from the seeded
// chart, the session has every contact and has finished the syncs of its
// start, and the top department counts as online exactly the colleagues the
// server has online.
//
// Each reports the main thread's longest stall (the widest gap between two
// turns of the event loop, on the wall clock and in the thread's processor
// time; ChartStall.h) and the time to the end, beside the longest stall of a
// bare QStandardItemModel tree of the same chart's rows built right after it
// in the same run, and their ratios (the target: at most 1).
//
// Run it from a build folder, each case once (a session that dispatches a
// sync's changes one by one takes many minutes over a first sign-in):
//   QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 LC_ALL=C.UTF-8
//   bench/orgchartui/company_session_bench --benchmark_counters_tabular=true
// On a shared machine pin it to cores of its own (taskset -c 2,3 ...): the
// session works on threads of its own besides the main thread. To see what a
// loaded machine does to a start, run busy loops on the same cores.
#include "bench/common/BenchMain.h"
#include "bench/orgchartui/ChartStall.h"
#include "core/buddy/BuddyMgr.h"
#include "core/orgchart/OrgChartMgr.h"
#include "core/session/TalkMgr.h"
#include "tests/core/session/SessionTestSupport.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "tests/ui/main/MainFormSeams.h"
#include "ui/buddy/UserList.h"
#include "ui/buddy/UserListModel.h"
#include "ui/main/Login.h"
#include "ui/main/Main.h"
#include "ui/main/MainForm.h"
#include "ui/main/More.h"
#include "ui/main/RequestAuthNum.h"
#include "ui/orgchart/OrgChart.h"
#include "ui/orgchart/OrgChartManager.h"
#include "ui/orgchart/OrgChartModel.h"
#include "ui/orgchart/OrgChartTreeViewItem.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>

namespace {

using Json = nlohmann::ordered_json;

// Bare trees built after each measurement.
constexpr int kBareTreeBuilds = 3;
// Turns of the event loop after the end: the painting that shows it.
constexpr int kTurnsAfterShown = 2;
// How long a case may take before it counts as failed: a session that
// dispatches each change of a sync on its own froze the window for up to ten
// minutes at a first sign-in.
constexpr auto kCaseTimeout = std::chrono::minutes(40);

// The people of the company most cases take.
constexpr int kPeople = 50000;

// The seeded company and the window of its user: one at a time, on the home
// of the device that signed in last.
struct TCompany {
    explicit TCompany(int aPeople)
        : facts(server.seedCompany({ { "people", aPeople } }))
        , online(facts["onlineOthers"].get<int>())
    {
    }
    ~TCompany() { EndWindow(); }

    // A new window on the current home: the program's start.
    void StartWindow()
    {
        EndWindow();
        window = std::make_unique<TfrmMainForm>(uitest::MainFormServicesOn(prompt, desktop, clock, server));
        window->show();
    }
    void EndWindow() { window.reset(); }

    // A new device: a fresh home, the window at its sign-in screen.
    bool NewDevice()
    {
        EndWindow();
        home.reset();
        home = std::make_unique<testsupport::TempHome>();
        codeTyped = false;
        StartWindow();
        return testsupport::waitUntil([this] { return window->FrameLogin() != nullptr; });
    }

    // The user's steps of a sign-in: the address on the sign-in screen, then
    // (SignInStep, as each screen comes up) the mailed code, then the chart
    // tab; SignInStep holds once the chart tab shows everything.
    void TypeAddress() const
    {
        window->FrameLogin()->edtEMail->setText(QString::fromStdString(facts["userid"].get<std::string>()));
        window->FrameLogin()->btnLogin->click();
    }
    bool SignInStep()
    {
        if (TfmRequestAuthNum* code = window->FrameRequestAuthNum(); code && !codeTyped) {
            code->edtAuthNumber->setText(QString::fromStdString(facts["authcode"].get<std::string>()));
            code->btnRequestAuthNumOK->click();
            codeTyped = true;
        }
        ShowChartTab();
        return ShowsEverything();
    }

    // The chart tab as soon as the main screen is up (as a user's click on it).
    void ShowChartTab() const
    {
        if (TfmMain* main = window->FrameMain(); main && main->TabMenu() != tmOrgChart)
            main->setTabMenu(tmOrgChart);
    }

    // See the header comment.
    bool ShowsEverything() const
    {
        const TfmMain* main = window->FrameMain();
        const TTalkMgr* session = window->TalkMgr();
        if (!main || !session || main->TabMenu() != tmOrgChart || !main->FrameOrgChart())
            return false;
        const TOrgChartModel* model = main->FrameOrgChart()->Model();
        if (model->IsBuilding() || model->OCVer() != facts["ocver"].get<int>() || model->TopNodes().empty()
            || model->TopNodes().front()->ChildOnlineCnt() != online)
            return false;
        return session->IsMsgSynced() && session->BuddyMgr()
            && session->BuddyMgr()->Count() >= facts["accounts"].get<int>();
    }

    // A window that shows everything, as a start leaves it: a device signs
    // in first when none has; false when it does not come.
    bool Settled()
    {
        if (!home) {
            if (!NewDevice())
                return false;
            TypeAddress();
        } else if (!window)
            StartWindow();
        return testsupport::waitUntil([this] { return SignInStep(); }, kCaseTimeout);
    }

    const Json& Chart() const { return window->TalkMgr()->OrgChartMgr()->OrgChartJson(); }

    // The custom chart editor opened from the more tab (a user's click on its
    // entry, which the custom chart shows), once its tree and its contact
    // list show; null when it does not come.
    TfrmOrgChartManager* OpenEditor()
    {
        TfmMore* more = window->FrameMain() ? window->FrameMain()->FrameMore() : nullptr;
        if (!more || more->ListBoxItem5->isHidden())
            return nullptr;
        emit more->lbPluginList->itemClicked(more->ListBoxItem5);
        TfrmOrgChartManager* editor = more->OrgChartManager();
        const bool shown = editor
            && testsupport::waitUntil(
                [editor] {
                    return !editor->FrameOrgChart()->Model()->IsBuilding()
                        && editor->FrameUserList()->Listed();
                },
                kCaseTimeout);
        return shown ? editor : nullptr;
    }
    // The row of aTalkId in a contact list shows a name that ends with aSuffix.
    static bool RowEndsWith(const TfmUserList& aList, const QString& aTalkId, const QString& aSuffix)
    {
        const int row = aList.Model()->findRow(aTalkId);
        return row >= 0 && aList.Model()->row(row).Name.endsWith(aSuffix);
    }

    testsupport::StandInServer server;
    const Json facts; // what /company/seed answered
    int online; // colleagues online on the server
    uitest::TScriptedPrompt prompt;
    uitest::TFakeDesktop desktop;
    uitest::TFakeClock clock;
    std::unique_ptr<testsupport::TempHome> home;
    std::unique_ptr<TfrmMainForm> window;
    bool codeTyped = false;
    int renames = 0; // rounds of renames so far
};
// The company of the cases that run now, made by the first case that needs
// it. One at a time: its home is where the environment points (a home points
// it at itself and back when it goes), and another company's session would
// take turns of the main thread.
struct TCompanies {
    std::unique_ptr<TCompany> Current;
    int People = 0;
};
TCompanies* gCompanies = nullptr;

TCompany& Company(int aPeople = kPeople)
{
    if (!gCompanies)
        gCompanies = new TCompanies;
    if (!gCompanies->Current || gCompanies->People != aPeople) {
        gCompanies->Current.reset();
        gCompanies->Current = std::make_unique<TCompany>(aPeople);
        gCompanies->People = aPeople;
    }
    return *gCompanies->Current;
}

// One case per iteration: aStart from the event loop, then the loop until
// aStep (called every turn) says it is over; its longest stall and time.
// The time-out ends a case that never gets there as failed.
struct TCase {
    chartstall::TStall Stall;
    double Seconds = 0;
    bool Ended = false;
};

TCase RunCase(const std::function<void()>& aStart, const std::function<bool()>& aStep)
{
    TCase result;
    QElapsedTimer clock;
    const auto deadline = std::chrono::steady_clock::now() + kCaseTimeout;
    result.Stall = chartstall::LongestStall(
        [&] {
            clock.start();
            aStart();
        },
        [&] {
            if (!result.Ended && aStep()) {
                result.Ended = true;
                result.Seconds = double(clock.nsecsElapsed()) / 1e9;
            }
            return result.Ended || std::chrono::steady_clock::now() > deadline;
        },
        kTurnsAfterShown);
    return result;
}

// The cases of one benchmark: the longest stall and time of those that ended.
struct TCases {
    chartstall::TStall Longest;
    double LongestSeconds = 0;

    // Takes a case's figures; false, the benchmark skipped, when it did not end.
    bool Take(benchmark::State& aState, const TCase& aCase, const char* aWhy)
    {
        aState.SetIterationTime(aCase.Seconds);
        if (!aCase.Ended) {
            aState.SkipWithError(aWhy);
            return false;
        }
        Longest |= aCase.Stall;
        LongestSeconds = std::max(LongestSeconds, aCase.Seconds);
        return true;
    }

    // The longest stall beside the bare tree of the chart shown, built now.
    void Report(benchmark::State& aState, const TCompany& aCompany) const
    {
        const chartstall::TStall bare = chartstall::BareTreeStall(aCompany.Chart(), kBareTreeBuilds);
        chartstall::ReportStall(aState, Longest, &bare);
        aState.counters["to_end_s"] = LongestSeconds;
    }
};

void BM_Company50k_FirstSignIn(benchmark::State& state)
{
    TCompany& company = Company();
    TCases cases;
    for (auto _ : state) {
        state.PauseTiming();
        if (!company.NewDevice()) {
            state.SkipWithError("no sign-in screen");
            return;
        }
        state.ResumeTiming();
        if (!cases.Take(state, RunCase([&] { company.TypeAddress(); }, [&] { return company.SignInStep(); }),
                "the chart tab did not show the company"))
            return;
    }
    cases.Report(state, company);
}

void BM_Company_StartFromStore(benchmark::State& state)
{
    TCompany& company = Company(int(state.range(0)));
    if (!company.Settled()) {
        state.SkipWithError("the first sign-in did not show the company");
        return;
    }
    TCases cases;
    for (auto _ : state) {
        state.PauseTiming();
        company.EndWindow();
        state.ResumeTiming();
        const TCase start = RunCase([&] { company.StartWindow(); },
            [&] {
                company.ShowChartTab();
                return company.ShowsEverything();
            });
        if (!cases.Take(state, start, "the chart tab did not show the company"))
            return;
    }
    cases.Report(state, company);
}

void BM_Company50k_PresenceBurst(benchmark::State& state)
{
    TCompany& company = Company();
    const int colleagues = int(state.range(0));
    if (!company.Settled()) {
        state.SkipWithError("the window did not show the company");
        return;
    }
    TCases cases;
    bool goOnline = false;
    for (auto _ : state) {
        std::future<Json> changed;
        const TCase burst = RunCase(
            [&] {
                changed = std::async(std::launch::async, [&company, colleagues, goOnline] {
                    return company.server.changePresence(colleagues, goOnline);
                });
            },
            [&] {
                if (changed.valid()) {
                    if (changed.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                        return false;
                    company.online = changed.get()["onlineOthers"].get<int>();
                }
                return company.ShowsEverything();
            });
        if (!cases.Take(state, burst, "the chart tab did not count the changes"))
            return;
        goOnline = !goOnline;
    }
    cases.Report(state, company);
}

void BM_Company50k_Renames(benchmark::State& state)
{
    TCompany& company = Company();
    const int colleagues = int(state.range(0));
    if (!company.Settled()) {
        state.SkipWithError("the window did not show the company");
        return;
    }
    TfrmOrgChartManager* editor = state.range(1) != 0 ? company.OpenEditor() : nullptr;
    if (state.range(1) != 0 && !editor) {
        state.SkipWithError("the chart editor did not show");
        return;
    }
    const TfmUserList& buddies = *company.window->FrameMain()->FrameUserList();
    const TfmUserList& contacts = editor ? *editor->FrameUserList() : buddies;
    TCases cases;
    for (auto _ : state) {
        // A suffix of its own: the same colleagues come round again in the next case.
        const QString suffix = QStringLiteral(" *%1").arg(++company.renames);
        std::future<Json> renamed;
        QString last; // the last colleague renamed: his change is dispatched last
        const TCase renames = RunCase(
            [&] {
                renamed = std::async(std::launch::async, [&company, colleagues, suffix] {
                    return company.server.renameColleagues(
                        colleagues, { { "suffix", suffix.toStdString() } });
                });
            },
            [&] {
                if (renamed.valid()) {
                    if (renamed.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                        return false;
                    last = QString::fromStdString(renamed.get()["changed"].back().get<std::string>());
                }
                return TCompany::RowEndsWith(buddies, last, suffix)
                    && TCompany::RowEndsWith(contacts, last, suffix);
            });
        if (!cases.Take(state, renames, "the lists did not show the new names"))
            return;
    }
    cases.Report(state, company);
    if (editor)
        editor->close();
}

BENCHMARK(BM_Company50k_FirstSignIn)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
// Of 50,000 and of 100,000 people.
BENCHMARK(BM_Company_StartFromStore)
    ->ArgName("people")
    ->Arg(kPeople)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
// 1,000 go offline, then the same number come online.
BENCHMARK(BM_Company50k_PresenceBurst)
    ->Arg(1000)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
// Every colleague renamed, with the chart tab alone and with the editor open.
BENCHMARK(BM_Company50k_Renames)
    ->ArgNames({ "", "editor" })
    ->Args({ 33333, 0 })
    ->Args({ 33333, 1 })
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return benchmain::RunBenchmarksWithEnv<QApplication>(argc, argv, gCompanies);
}
