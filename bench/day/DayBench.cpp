// The running Quenza program's figures, driven through the day suite's test
// hook (LD_PRELOAD into the unmodified program) on the day fixture's desktop:
// Xvfb, a private session bus, the stand-in server with the demo
// organisation. Beside each, in the same run, its bare counterpart:
//  - start to the main form with a stored session (the program signed in
//    once, then started again on the same home) beside a bare Qt Widgets
//    window program to its window, on the same display with the same
//    environment and the same hook. Neither starts a web engine: the program
//    loads its engine with the first chat page. The two take turns, each
//    started with neither running, so that both meet the same load;
//  - a message posted on the stand-in to its row in the program's open chat
//    window (polled through the hook's "js" op, whose own round trip is
//    measured too; the counter in_view is the share of rows that were also
//    scrolled into view) beside a bare loopback HTTP round trip;
//  - memory (VmRSS, VmHWM, PSS of the program; PSS of the program with its
//    web engine helper processes) after the start and after 10,000 messages
//    pushed through two open chat windows, beside the bare window program
//    after its start, and after 10,000 rows put into the page of a bare
//    Qt Widgets + WebEngine window program in a fresh start twice: once keeping the same count of latest rows
//    as the program's pages kept, once keeping all.
// Times are one sample per repetition (median, 95th and 99th percentiles and
// maximum in the aggregates); memory figures are MiB counters.
#include "bench/common/BenchMain.h"
#include "bench/common/Samples.h"
#include "bench/common/Turns.h"
#include "tests/day/support/DayFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using daytest::Json;
using daytest::TDayDesktop;
using daytest::THookClient;
using daytest::TQuenza;
using Clock = std::chrono::steady_clock;

constexpr int kStartSamples = 5;
constexpr int kPushSamples = 1000; // enough for a 99th percentile
constexpr int kDayMessages = 10000;
constexpr int kBatch = 100;
constexpr auto kShowTimeout = std::chrono::seconds(60);

const Json kMainScreen { { "name", "fmMain" } };
const Json kBareWindow { { "name", "bareWindow" } };
const Json kBareWebWindow { { "name", "bareWebWindow" } };
const Json kWebView { { "class", "QWebEngineView" } };

// The demo's talkers: the demo user, the colleague of a one-to-one room and the group room's lead.
const char kMe[] = "T1001#kim.minsu@hanul.example";
const char kHan[] = "T1011#han.jimin@hanul.example";
const char kJung[] = "T1005#jung.woosung@hanul.example";
const char kGroupRoom[] = "RM$T100520261201093000000";
const char* const kGroupOthers[] = { "T1002#lee.younghee@hanul.example", "T1003#park.jisung@hanul.example",
    "T1004#choi.yuri@hanul.example" };

double Millis(Clock::duration aSpan)
{
    return std::chrono::duration<double, std::milli>(aSpan).count();
}

// A line of /proc/<pid>/<file> starting with aKey, in MiB; 0 when not readable.
double ProcMiB(qint64 aPid, const char* aFile, const QByteArray& aKey)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(aPid).arg(QLatin1String(aFile)));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(aKey))
            return line.mid(aKey.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// The process and every descendant of it.
std::vector<qint64> ProcessTree(qint64 aPid)
{
    std::vector<qint64> tree { aPid };
    for (size_t i = 0; i < tree.size(); ++i)
        for (const QString& task : QDir(QStringLiteral("/proc/%1/task").arg(tree[i])).entryList(QDir::Dirs)) {
            QFile children(QStringLiteral("/proc/%1/task/%2/children").arg(tree[i]).arg(task));
            if (children.open(QIODevice::ReadOnly))
                for (const QByteArray& child : children.readAll().split(' '))
                    if (!child.trimmed().isEmpty())
                        tree.push_back(child.trimmed().toLongLong());
        }
    return tree;
}

void ReportMemory(benchmark::State& aState, qint64 aPid)
{
    aState.counters["rss_MiB"] = ProcMiB(aPid, "status", "VmRSS:");
    aState.counters["hwm_MiB"] = ProcMiB(aPid, "status", "VmHWM:");
    aState.counters["pss_MiB"] = ProcMiB(aPid, "smaps_rollup", "Pss:");
    double tree = 0;
    for (qint64 pid : ProcessTree(aPid))
        tree += ProcMiB(pid, "smaps_rollup", "Pss:");
    aState.counters["tree_pss_MiB"] = tree;
}

// Asks aOp of aTarget back to back until aDone holds; false on the time-out.
bool PollUntil(THookClient& aHook, const std::string& aOp, const Json& aTarget, const Json& aArguments,
    const std::function<bool(const Json&)>& aDone, std::chrono::milliseconds aTimeout)
{
    const auto deadline = Clock::now() + aTimeout;
    while (Clock::now() < deadline) {
        const Json reply = aHook.request(aOp, aTarget, aArguments);
        if (THookClient::ok(reply) && aDone(reply))
            return true;
        QThread::msleep(1);
    }
    return false;
}

bool Shown(THookClient& aHook, const Json& aTarget)
{
    return PollUntil(
        aHook, "find", aTarget, Json::object(), [](const Json&) { return true; }, kShowTimeout);
}

qint64 PidOf(THookClient& aHook)
{
    return aHook.request("pid").value("pid", qint64(0));
}

// Ends a program the hook runs in and waits until it is gone.
void End(THookClient& aHook)
{
    const qint64 pid = PidOf(aHook);
    if (pid <= 0)
        return;
    ::kill(pid_t(pid), SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (QFile::exists(QStringLiteral("/proc/%1/status").arg(pid)) && Clock::now() < deadline) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
}

// A text of aFrom into a room of the demo user; aRoom empty: the one-to-one room.
Json Message(const std::string& aId, const char* aFrom, const std::string& aRoom)
{
    std::string to = kMe;
    int count = 1;
    if (!aRoom.empty())
        for (const char* other : kGroupOthers)
            if (std::string(other) != aFrom) {
                to += std::string(";") + other;
                ++count;
            }
    return { { "mcmd", "imsg" }, { "scmd", "wr" }, { "id", aId }, { "from", aFrom }, { "fromn", "동료" },
        { "to", to }, { "ton", "" }, { "stid", "BENCH-PEER" }, { "ver", 2 }, { "type", "TEXT" },
        { "rcnt", count }, { "body", "진행 상황 공유드립니다 " + aId },
        { "rmid", aRoom.empty() ? std::string(kMe) : aRoom } };
}

enum TRowState { rsAbsent, rsInPage, rsInView };

// The TRowState of the message's row in a chat page.
std::string RowStateScript(const std::string& aMsgId)
{
    return "(function () { var row = document.querySelector('#msgs .row[data-msgid=\"" + aMsgId
        + "\"]'); if (!row) return 0; var box = row.getBoundingClientRect();"
          " return box.height > 0 && box.top >= 0 && box.bottom <= window.innerHeight + 1 ? 2 : 1; })()";
}

struct TDayEnv {
    TDayEnv()
    {
        if (!desktop.Ready())
            return;
        // Signs in once, so that every later start finds a stored session.
        TQuenza& first = desktop.startQuenza(QStringLiteral("kim"));
        if (!desktop.Ready())
            return;
        desktop.signInWithCode(first, desktop.demoLogin()["userid"], daytest::kDemoCode);
        if (!desktop.Ready())
            return;
        QThread::sleep(2); // the session's settings are written after the main screen
        ready = KeepEnvironment(first.hook());
        End(first.hook());
    }

    // The program's environment, which the bare programs are started with
    // (each with a hook socket of its own).
    bool KeepEnvironment(THookClient& aHook)
    {
        QFile environ(QStringLiteral("/proc/%1/environ").arg(PidOf(aHook)));
        if (!environ.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray& pair : environ.readAll().split('\0')) {
            const qsizetype eq = pair.indexOf('=');
            if (eq > 0)
                environment.insert(QString::fromUtf8(pair.left(eq)), QString::fromUtf8(pair.mid(eq + 1)));
        }
        environment.insert(QStringLiteral("QUENZA_TEST_HOOK"),
            environment.value(QStringLiteral("QUENZA_TEST_HOOK")) + QStringLiteral("-bare"));
        return true;
    }

    // Ends the program and the bare program, whichever runs.
    void EndPrograms()
    {
        if (quenza)
            End(quenza->hook());
        quenza = nullptr;
        bare.reset();
        bareProcess.reset();
    }

    // Starts the program on its stored session; the time to its main form.
    bool StartQuenza(Clock::duration& aTook)
    {
        const auto start = Clock::now();
        quenza = &desktop.startQuenza(QStringLiteral("kim"));
        if (!desktop.Ready() || !Shown(quenza->hook(), kMainScreen))
            return false;
        aTook = Clock::now() - start;
        return true;
    }

    // Starts aProgram, a bare window program, with the program's environment;
    // the time to its window aWindow.
    bool StartBare(const char* aProgram, const Json& aWindow, Clock::duration& aTook)
    {
        bare.reset();
        bareProcess = std::make_unique<QProcess>();
        bareProcess->setProcessEnvironment(environment);
        bareProcess->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        bareProcess->setStandardOutputFile(QProcess::nullDevice());
        const auto start = Clock::now();
        bareProcess->start(QString::fromUtf8(aProgram), {});
        bare = std::make_unique<THookClient>();
        QString why;
        if (!bareProcess->waitForStarted()
            || !bare->connectTo(environment.value(QStringLiteral("QUENZA_TEST_HOOK")), kShowTimeout, why)
            || !Shown(*bare, aWindow))
            return false;
        aTook = Clock::now() - start;
        return true;
    }

    // One start of a side of the start pair, with neither program running.
    using TStart = bool (TDayEnv::*)(Clock::duration&);
    std::optional<benchturns::TSample> StartSample(TStart aStart)
    {
        EndPrograms();
        Clock::duration took {};
        if (!(this->*aStart)(took))
            return std::nullopt;
        return benchturns::TSample { Millis(took) / 1000.0, {} };
    }
    bool StartBareWindow(Clock::duration& aTook)
    {
        return StartBare(BARE_WINDOW_PROGRAM, kBareWindow, aTook);
    }

    // Opens the chat windows of the one-to-one room with 한지민 and of the
    // group room (the room list row that names 정우성); the hook picks a row
    // by a part of its text, which no other row holds.
    bool OpenChatWindows()
    {
        THookClient& hook = quenza->hook();
        const Json list { { "name", "lvChatRoomList" } };
        if (!THookClient::ok(hook.request("click", { { "name", "btnChatList" } }, Json::object())))
            return false;
        const Json rows = hook.request("rows", list, Json::object()).value("rows", Json::array());
        std::string oneToOne, group;
        for (const Json& row : rows) {
            const std::string text = row.value("text", "");
            if (text == "한지민")
                oneToOne = text;
            if (group.empty() && text.find("정우성") != std::string::npos)
                group = text;
        }
        if (oneToOne.empty() || group.empty()) {
            fprintf(stderr, "room list rows: %s\n", rows.dump().c_str());
            return false;
        }
        for (std::string* window : { &oneToOneWindow, &groupWindow }) {
            const std::string row = window == &oneToOneWindow ? oneToOne : group;
            if (!THookClient::ok(hook.request("activateRow", list, { { "text", row }, { "double", true } })))
                return false;
            const bool opened = PollUntil(
                hook, "windows", Json::object(), Json::object(),
                [&](const Json& aReply) {
                    for (const Json& shown : aReply.value("windows", Json::array())) {
                        const std::string name = shown.value("name", "");
                        if (name.rfind("ChatForm", 0) == 0 && name != oneToOneWindow) {
                            *window = name;
                            return true;
                        }
                    }
                    return false;
                },
                kShowTimeout);
            // The page is ready once it answers scripts.
            if (!opened
                || !PollUntil(
                    hook, "js", ViewOf(*window),
                    { { "script", "document.querySelectorAll('#msgs .row').length" } },
                    [](const Json& aReply) { return aReply.value("result", Json(0)).get<double>() > 0; },
                    kShowTimeout))
                return false;
        }
        windowsOpen = true;
        return true;
    }

    static Json ViewOf(const std::string& aWindow)
    {
        return { { "window", aWindow }, { "class", "QWebEngineView" } };
    }

    // Posts a message on the stand-in; the time until the hook sees its row
    // in the page, and whether the row came into view within a second of that
    // (a page that holds its place away from the end shows a notice instead).
    bool Push(const std::string& aId, const char* aFrom, const std::string& aRoom, Clock::duration& aTook,
        bool& aInView)
    {
        const auto start = Clock::now();
        desktop.server().call("/msg/inject", { { "msg", Message(aId, aFrom, aRoom) } });
        const Json script { { "script", RowStateScript(aId) } };
        Clock::time_point inPage {};
        const bool seen = PollUntil(
            quenza->hook(), "js", WebViewOf(aRoom), script,
            [&](const Json& aReply) {
                const int state = aReply.value("result", 0);
                if (state != rsAbsent && inPage == Clock::time_point {})
                    inPage = Clock::now();
                return state == rsInView
                    || (state == rsInPage && Clock::now() - inPage > std::chrono::seconds(1));
            },
            std::chrono::seconds(30));
        aTook = inPage - start;
        aInView = seen && inPage != Clock::time_point {} && Clock::now() - inPage <= std::chrono::seconds(1);
        return seen;
    }

    // The web view of a room's open window (each window holds one).
    Json WebViewOf(const std::string& aRoom) const
    {
        return ViewOf(aRoom.empty() ? oneToOneWindow : groupWindow);
    }

    TDayDesktop desktop;
    QProcessEnvironment environment;
    TQuenza* quenza = nullptr;
    std::unique_ptr<QProcess> bareProcess;
    std::unique_ptr<THookClient> bare;
    std::string oneToOneWindow;
    std::string groupWindow;
    bool ready = false;
    bool windowsOpen = false;
    int sent = 0;
    int keptRows = 0; // the rows the program's two pages held after the day
    benchturns::TTurns starts { kStartSamples,
        { [this] { return StartSample(&TDayEnv::StartQuenza); },
            [this] { return StartSample(&TDayEnv::StartBareWindow); } } };
};
TDayEnv* gEnv = nullptr;

TDayEnv* Env(benchmark::State& aState)
{
    if (!gEnv)
        gEnv = new TDayEnv;
    if (!gEnv->ready) {
        aState.SkipWithError("the program did not sign in on the day desktop");
        return nullptr;
    }
    return gEnv;
}

void QuenzaStartToMainForm(benchmark::State& aState)
{
    if (TDayEnv* env = Env(aState))
        env->starts.Report(aState, 0);
}

void BareWindowStartToWindow(benchmark::State& aState)
{
    if (TDayEnv* env = Env(aState))
        env->starts.Report(aState, 1);
}

// The program and the bare window right after their start (the start pair
// left the bare window running, the program is started once more).
void MemoryAfterStart(benchmark::State& aState)
{
    TDayEnv* env = Env(aState);
    Clock::duration took {};
    if (!env || !env->bare || (!env->quenza && !env->StartQuenza(took))) {
        aState.SkipWithError("the programs are not running");
        return;
    }
    THookClient& hook = aState.range(0) == 0 ? env->quenza->hook() : *env->bare;
    for (auto _ : aState) { }
    ReportMemory(aState, PidOf(hook));
    aState.SetLabel(aState.range(0) == 0 ? "Quenza" : "bare window");
}

void QuenzaPushToVisibleRow(benchmark::State& aState)
{
    TDayEnv* env = Env(aState);
    if (!env || !env->quenza)
        return;
    if (!env->windowsOpen && !env->OpenChatWindows()) {
        aState.SkipWithError("the chat windows did not open");
        return;
    }
    for (auto _ : aState) {
        Clock::duration took {};
        bool inView = false;
        if (!env->Push("BENCHDAY" + std::to_string(++env->sent), kHan, std::string(), took, inView)) {
            aState.SkipWithError("the row did not come into the page");
            break;
        }
        aState.SetIterationTime(Millis(took) / 1000.0);
        aState.counters["in_view"] = inView ? 1 : 0;
    }
}

// The probe's own cost: one "js" op through the hook on the open page.
void HookScriptRoundTrip(benchmark::State& aState)
{
    TDayEnv* env = Env(aState);
    if (!env || !env->windowsOpen)
        return;
    const Json target = env->WebViewOf(std::string());
    for (auto _ : aState) {
        const auto start = Clock::now();
        env->quenza->hook().request("js", target, { { "script", RowStateScript("none") } });
        aState.SetIterationTime(Millis(Clock::now() - start) / 1000.0);
    }
}

size_t Discard(char*, size_t aSize, size_t aCount, void*)
{
    return aSize * aCount;
}

void BareHttpRoundTrip(benchmark::State& aState)
{
    TDayEnv* env = Env(aState);
    if (!env)
        return;
    static const std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    static const std::string url = env->desktop.server().baseUrl() + "/res/icon";
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Discard);
    for (auto _ : aState) {
        const auto start = Clock::now();
        curl_easy_perform(curl.get());
        aState.SetIterationTime(Millis(Clock::now() - start) / 1000.0);
    }
}

const char kRowCount[] = "document.querySelectorAll('#msgs .row').length";

// 10,000 messages through the two open windows, a batch at a time, each
// batch waited for until its last row shows; then the program's memory and
// the rows its two pages still hold (a page that follows the end cuts itself
// back to its latest rows).
void QuenzaMemoryAfterDay(benchmark::State& aState)
{
    TDayEnv* env = Env(aState);
    if (!env || !env->windowsOpen) {
        aState.SkipWithError("the chat windows are not open");
        return;
    }
    for (auto _ : aState) {
        for (int n = 0; n < kDayMessages; n += kBatch) {
            const std::string room = (n / kBatch) % 2 == 0 ? std::string() : std::string(kGroupRoom);
            const char* from = room.empty() ? kHan : kJung;
            for (int i = 0; i < kBatch - 1; ++i)
                env->desktop.server().call(
                    "/msg/inject", { { "msg", Message("BENCHHOUR" + std::to_string(n + i), from, room) } });
            Clock::duration took {};
            bool inView = false;
            if (!env->Push("BENCHHOUR" + std::to_string(n + kBatch - 1), from, room, took, inView)) {
                aState.SkipWithError("a batch did not show");
                return;
            }
        }
    }
    ReportMemory(aState, PidOf(env->quenza->hook()));
    env->keptRows = 0;
    for (const std::string& room : { std::string(), std::string(kGroupRoom) })
        env->keptRows += env->quenza->hook()
                             .request("js", env->WebViewOf(room), { { "script", kRowCount } })
                             .value("result", Json(0))
                             .get<int>();
    aState.counters["rows"] = env->keptRows;
}

// The bare counterpart: 10,000 rows put into the page of a freshly started
// bare window, a batch per script; with aState.range(0) == 0 the page keeps
// only as many of the latest rows as the program's two pages held after its
// day, with 1 it keeps every row.
void BareMemoryAfterRows(benchmark::State& aState)
{
    TDayEnv* env = Env(aState);
    Clock::duration took {};
    // Its page is loaded once it shows its text.
    if (!env || !env->StartBare(BARE_WEB_WINDOW_PROGRAM, kBareWebWindow, took)
        || !PollUntil(
            *env->bare, "js", kWebView, { { "script", "document.body && document.body.textContent" } },
            [](const Json& aReply) { return aReply.value("result", Json()) == Json("hello"); },
            kShowTimeout)) {
        aState.SkipWithError("the bare window did not start");
        return;
    }
    const int kept = aState.range(0) == 0 ? env->keptRows : kDayMessages;
    if (kept <= 0) {
        aState.SkipWithError("no row count from the program's pages");
        return;
    }
    const std::string batch = "(function () { for (var i = 0; i < " + std::to_string(kBatch)
        + "; ++i) { var row = document.createElement('div'); row.textContent = '진행 상황 공유드립니다 ' + i;"
          " document.body.appendChild(row); } while (document.body.childElementCount > "
        + std::to_string(kept)
        + ") document.body.firstElementChild.remove(); window.scrollTo(0, document.body.scrollHeight);"
          " return document.body.childElementCount; })()";
    for (auto _ : aState)
        for (int n = 0; n < kDayMessages; n += kBatch)
            env->bare->request("js", kWebView, { { "script", batch } });
    ReportMemory(aState, PidOf(*env->bare));
    aState.counters["rows"]
        = env->bare
              ->request("js", kWebView, { { "script", "document.querySelectorAll('body > div').length" } })
              .value("result", Json(0))
              .get<int>();
    aState.SetLabel(aState.range(0) == 0 ? "the program's rows" : "every row");
}

// In this order: each figure needs the programs the one before left running.
BENCHMARK(QuenzaStartToMainForm)->Apply([](auto* b) { benchsamples::Sampled(b, kStartSamples); });
BENCHMARK(BareWindowStartToWindow)->Apply([](auto* b) { benchsamples::Sampled(b, kStartSamples); });
BENCHMARK(MemoryAfterStart)->Arg(0)->Arg(1)->Iterations(1);
BENCHMARK(QuenzaPushToVisibleRow)->Apply([](auto* b) { benchsamples::Sampled(b, kPushSamples); });
BENCHMARK(HookScriptRoundTrip)->Apply([](auto* b) { benchsamples::Sampled(b, kPushSamples); });
BENCHMARK(BareHttpRoundTrip)->Apply([](auto* b) { benchsamples::Sampled(b, kPushSamples); });
BENCHMARK(QuenzaMemoryAfterDay)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BareMemoryAfterRows)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    return benchmain::RunBenchmarksWithEnv<QCoreApplication>(argc, argv, gEnv);
}
