// The whole program, started for real on a company of 50,000, and how its
// main window answers the window manager's ping (_NET_WM_PING, WmPinger.h):
// an unanswered ping is a window the user sees frozen. The day suite's
// desktop (tests/day: Xvfb, a private session bus, the stand-in server)
// with the stand-in's company (/company/seed: a custom chart of 50,000
// people, 33,334 accounts, 13,334 online); the unmodified Quenza program as a
// user's run starts it (its own XDG home, option.ini naming the stand-in),
// driven through the day suite's hook (LD_PRELOAD). Every 100 ms a ping goes
// to its main window, and to a bare Qt Widgets window program on the same
// display (bench/ui BareWindow: what the machine's load alone gives). Phases:
//  - FirstSignIn: a new device (a fresh home): from typing the address on
//    the sign-in screen (then the mailed code, through the hook) until the
//    chart tab shows the company: the chart asked of the administrator, the
//    profile sync of 33,333 colleagues and the state sync;
//  - StartFromStore: the program started again on that home: from its
//    start until the chart tab shows the company again and the state sync of
//    the start has ended;
//  - PresenceBurst/N: N colleagues go offline at once, then online, each
//    change pushed by the stand-in; from the stand-in's call until the
//    chart tab counts them.
// "The chart tab shows the company": the top department's count reads the
// colleagues online on the server, out of 49,999 (the user's own node is not
// counted); a phase ends once a ping sent after that has been answered.
//
// Counters per phase: the longest wait of a ping for its answer and the pings
// late by more than a second (ping_longest_wait_ms, pings_late_over_1s,
// pings), the same for the bare window (bare_...), the program's main-thread
// and whole-process processor time in the phase (main_thread_cpu_s,
// process_cpu_s) beside its wall time (the benchmark's time): on a shared
// machine the wall clock also counts waits for a processor. The program's
// window is pinged from when it is first shown (first_ping_s into the phase).
//
// Run it from a build folder (each case once; a first sign-in may take minutes):
//   LANG=C.UTF-8 LC_ALL=C.UTF-8 bench/day/window_ping_bench --benchmark_counters_tabular=true
// and pin it on a shared machine, e.g. taskset -c 4-7 (the program, the
// stand-in, Xvfb and the bare window all run on those cores).
#include "bench/common/BenchMain.h"
#include "bench/day/WmPinger.h"
#include "tests/day/support/DayFixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace {

using daytest::Json;
using daytest::TDayDesktop;
using daytest::THookClient;
using daytest::TQuenza;
using Clock = std::chrono::steady_clock;

// A session that dispatches each change of a sync on its own froze the window
// for up to ten minutes at a first sign-in.
constexpr auto kPhaseTimeout = std::chrono::minutes(40);
constexpr auto kEndTimeout = std::chrono::seconds(60);

const Json kChartTree { { "name", "tvOrgChart" } };

// The processor time of a process (aThread 0) or one of its threads, in seconds; 0 once it is gone.
double CpuSeconds(qint64 aPid, qint64 aThread = 0)
{
    QFile stat(aThread ? QStringLiteral("/proc/%1/task/%2/stat").arg(aPid).arg(aThread)
                       : QStringLiteral("/proc/%1/stat").arg(aPid));
    if (aPid <= 0 || !stat.open(QIODevice::ReadOnly))
        return 0;
    // After the command's closing parenthesis: state, then utime and stime are the 12th and 13th fields.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

struct TPingEnv {
    TPingEnv()
    {
        if (!desktop.Ready())
            return;
        // A new device starts at the end of its private table, so it asks the administrator for the chart.
        desktop.server().call("/config/set", { { "newDeviceHistory", false } });
        facts = Json::parse(desktop.server().seedCompany().dump());
        online = facts["onlineOthers"].get<int>();
        QString why;
        if (!pinger.start(desktop.display(), why)) {
            fprintf(stderr, "%s\n", qPrintable(why));
            return;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), desktop.display());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        bare.setProcessEnvironment(environment);
        bare.setStandardOutputFile(QProcess::nullDevice());
        bare.start(QStringLiteral(BARE_WINDOW_PROGRAM), {});
        ready = bare.waitForStarted();
        pinger.watch(bare.processId());
    }
    ~TPingEnv()
    {
        bare.kill();
        bare.waitForFinished();
    }

    // The stand-in's request log from here on.
    long LogMark()
    {
        return desktop.server().call("/log/get", { { "since", 1L << 40 } })["next"].get<long>();
    }

    // The state sync of the user's session, asked since aLogMark, has had its last page.
    bool StateSyncEnded(long aLogMark)
    {
        for (const auto& entry : desktop.server().log(aLogMark, "/talkex/requestprofsync"))
            if (entry.value("body", Json::object()).value("synctype", -1) == 2
                && entry.value("auth", Json::object()).value("talkid", "") == facts["talkid"]
                && entry.contains("reply") && !entry["reply"].value("moremsg", true))
                return true;
        return false;
    }

    // Opens the chart tab and waits until its top department counts the
    // colleagues online on the server (and, with aStateSyncSince, until the
    // state sync asked since then has ended).
    bool ShowsCompany(std::optional<long> aStateSyncSince = std::nullopt)
    {
        THookClient& hook = quenza->hook();
        if (!THookClient::ok(hook.waitFor(
                "click", { { "name", "btnOrganizationChart" } }, [](const Json&) { return true; },
                kPhaseTimeout)))
            return false;
        const std::string counted
            = "(" + std::to_string(online) + "/" + std::to_string(facts["people"].get<int>() - 1) + ")";
        const auto countsOnline = [&](const Json& aRoles) {
            return std::any_of(
                aRoles.begin(), aRoles.end(), [&](const Json& aRole) { return aRole == counted; });
        };
        const Json shown = hook.waitFor(
            "row", kChartTree, { { "text", facts["company"] }, { "exact", true } },
            [&](const Json& aReply) {
                return countsOnline(aReply["roles"])
                    && (!aStateSyncSince || StateSyncEnded(*aStateSyncSince));
            },
            kPhaseTimeout);
        return THookClient::ok(shown);
    }

    // A new device signs in (untimed unless aPhase runs); false when it does not get there.
    bool SignIn(const std::function<void()>& aBegin = {})
    {
        EndQuenza();
        home = QStringLiteral("device%1").arg(++devices);
        quenza = &desktop.startQuenza(home);
        pinger.watch(quenza->pid());
        if (!desktop.Ready() || !quenza->hook().waitShown({ { "name", "edtEMail" } }, kPhaseTimeout))
            return false;
        const long mark = LogMark();
        if (aBegin)
            aBegin();
        daytest::SignInWithCode(quenza->hook(), facts["userid"].get<std::string>(),
            facts["authcode"].get<std::string>(), kPhaseTimeout);
        return desktop.Ready() && ShowsCompany(mark);
    }

    // The program on the last signed-in home, its chart tab showing the company.
    bool Running()
    {
        if (quenza && quenza->running())
            return ShowsCompany();
        if (home.isEmpty())
            return SignIn();
        return StartAgain();
    }

    bool StartAgain()
    {
        EndQuenza();
        const long mark = LogMark();
        quenza = &desktop.startQuenza(home);
        pinger.watch(quenza->pid());
        return desktop.Ready() && quenza->hook().waitShown({ { "name", "fmMain" } }, kPhaseTimeout)
            && ShowsCompany(mark);
    }

    void EndQuenza()
    {
        if (!quenza)
            return;
        pinger.unwatch(quenza->pid());
        quenza->end(kEndTimeout);
        quenza = nullptr;
    }

    TDayDesktop desktop;
    Json facts; // what /company/seed answered
    int online = 0; // colleagues online on the server
    TWmPinger pinger;
    QProcess bare;
    bool ready = false;
    TQuenza* quenza = nullptr; // the running program
    QString home; // of the device that signed in last
    int devices = 0;
};
TPingEnv* gEnv = nullptr;

TPingEnv& Env()
{
    if (!gEnv)
        gEnv = new TPingEnv;
    return *gEnv;
}

// One phase: its start, and its figures once a ping sent after its end has been answered.
class TPhase {
public:
    explicit TPhase(TPingEnv& aEnv)
        : FEnv(aEnv)
    {
    }

    void Begin()
    {
        FStart = Clock::now();
        FPid = FEnv.quenza ? FEnv.quenza->pid() : 0;
        FMainCpu = CpuSeconds(FPid, FPid);
        FProcessCpu = CpuSeconds(FPid);
    }

    // False when the program's window did not answer at the end.
    bool End(benchmark::State& aState)
    {
        const qint64 pid = FEnv.quenza->pid();
        if (!FEnv.pinger.waitAnsweredAfter(pid, Clock::now(), kPhaseTimeout))
            return false;
        const auto end = Clock::now();
        // A program started in the phase started from nothing.
        if (pid != FPid)
            FMainCpu = FProcessCpu = 0;
        const TWmPinger::TPingSpan program = FEnv.pinger.span(pid, FStart, end);
        const TWmPinger::TPingSpan bare = FEnv.pinger.span(FEnv.bare.processId(), FStart, end);
        aState.SetIterationTime(std::chrono::duration<double>(end - FStart).count());
        auto& counters = aState.counters;
        counters["ping_longest_wait_ms"]
            = std::max(counters["ping_longest_wait_ms"].value, program.LongestWaitMs);
        counters["pings_late_over_1s"] = counters["pings_late_over_1s"].value + program.LateOverOneSecond;
        counters["pings"] = counters["pings"].value + program.Pings;
        counters["bare_longest_wait_ms"]
            = std::max(counters["bare_longest_wait_ms"].value, bare.LongestWaitMs);
        counters["bare_pings_late_over_1s"]
            = counters["bare_pings_late_over_1s"].value + bare.LateOverOneSecond;
        counters["main_thread_cpu_s"] = counters["main_thread_cpu_s"].value + CpuSeconds(pid, pid) - FMainCpu;
        counters["process_cpu_s"] = counters["process_cpu_s"].value + CpuSeconds(pid) - FProcessCpu;
        if (program.FirstSent)
            counters["first_ping_s"] = std::chrono::duration<double>(*program.FirstSent - FStart).count();
        return true;
    }

private:
    TPingEnv& FEnv;
    Clock::time_point FStart;
    qint64 FPid = 0;
    double FMainCpu = 0;
    double FProcessCpu = 0;
};

bool Failed(benchmark::State& aState, bool aOk, const char* aWhy)
{
    if (aOk && Env().desktop.Ready())
        return false;
    aState.SkipWithError(aWhy);
    return true;
}

void BM_WindowPing_FirstSignIn(benchmark::State& state)
{
    TPingEnv& env = Env();
    if (Failed(state, env.ready, "no desktop"))
        return;
    for (auto _ : state) {
        TPhase phase(env);
        const bool shown = env.SignIn([&] { phase.Begin(); });
        if (Failed(state, shown && phase.End(state), "the chart tab did not show the company"))
            return;
    }
}

void BM_WindowPing_StartFromStore(benchmark::State& state)
{
    TPingEnv& env = Env();
    if (Failed(state, env.ready && env.Running(), "no signed-in program"))
        return;
    for (auto _ : state) {
        env.EndQuenza();
        TPhase phase(env);
        phase.Begin();
        const bool shown = env.StartAgain();
        if (Failed(state, shown && phase.End(state), "the chart tab did not show the company"))
            return;
    }
}

void BM_WindowPing_PresenceBurst(benchmark::State& state)
{
    TPingEnv& env = Env();
    if (Failed(state, env.ready && env.Running(), "no signed-in program"))
        return;
    bool goOnline = false;
    for (auto _ : state) {
        TPhase phase(env);
        phase.Begin();
        env.online
            = env.desktop.server().changePresence(int(state.range(0)), goOnline)["onlineOthers"].get<int>();
        if (Failed(state, env.ShowsCompany() && phase.End(state), "the chart tab did not count the changes"))
            return;
        goOnline = !goOnline;
    }
}

BENCHMARK(BM_WindowPing_FirstSignIn)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WindowPing_StartFromStore)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
// N go offline, then the same number come online.
BENCHMARK(BM_WindowPing_PresenceBurst)
    ->Arg(300)
    ->Arg(1000)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    return benchmain::RunBenchmarksWithEnv<QCoreApplication>(argc, argv, gEnv);
}
