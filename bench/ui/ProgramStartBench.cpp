// The start of the Quenza program from a stored session with a store of a
// million messages: from starting the process to the first paint of the main
// screen (offscreen), after the push handshake with the stand-in server on
// loopback. Beside it, in the same run, a bare Qt program from its start to
// the first paint of one empty window.
//
// The first paint is read from Qt's own painting diagnostics
// (qt.widgets.painting), switched on for both programs alike. The peak
// resident memory is the program's high-water mark at that paint.
//
// Setup (once, not timed): one device sign-in, then a million messages in
// 500 rooms, each room with its row, written into the account's store file;
// option.ini of the temporary home points at the stand-in.
#include "bench/session/StoredSessionEnv.h"
#include "tests/support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>

namespace {

constexpr int kStoredMessages = 1000000;
constexpr int kRooms = 500;
constexpr int kPaintTimeoutMs = 60000;

using TStartEnv = benchsession::TStoredSessionEnv;

TStartEnv* gEnv = nullptr;

TStartEnv& Env()
{
    if (!gEnv) {
        gEnv = new TStartEnv(kStoredMessages, kRooms, true);
        testsupport::writeFile(gEnv->home.file(QStringLiteral("data/Pelko/Sondric/option.ini")),
            "LoginGatewayHost=127.0.0.1\nTalkRestPort=" + std::to_string(gEnv->server.httpPort())
                + "\nTalkNotiPort=" + std::to_string(gEnv->server.wsPort()) + "\n");
    }
    return *gEnv;
}

// The process's resident high-water mark in MiB; 0 when it cannot be read.
double HighWaterMiB(qint64 aPid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(aPid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// Starts aProgram and waits for the first paint of the widget named aWidget;
// the time to it, or a negative duration when it did not come.
std::chrono::duration<double> StartToFirstPaint(
    const QString& aProgram, const QByteArray& aWidget, double& aPeakMiB)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.widgets.painting=true"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    const QByteArray marker = "Drawing QRegion(";
    const QByteArray name = "name=\"" + aWidget + "\")";
    const auto start = std::chrono::steady_clock::now();
    process.start(aProgram, {});
    QByteArray pending;
    std::chrono::duration<double> elapsed(-1);
    while (process.waitForReadyRead(kPaintTimeoutMs)) {
        pending += process.readAll();
        qsizetype end;
        bool painted = false;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (line.contains(marker) && line.contains(name))
                painted = true;
        }
        if (painted) {
            elapsed = std::chrono::steady_clock::now() - start;
            aPeakMiB = HighWaterMiB(process.processId());
            break;
        }
    }
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
    return elapsed;
}

void Measure(benchmark::State& state, const QString& aProgram, const QByteArray& aWidget)
{
    double peak = 0;
    for (auto _ : state) {
        const auto elapsed = StartToFirstPaint(aProgram, aWidget, peak);
        if (elapsed.count() < 0) {
            state.SkipWithError("no first paint");
            break;
        }
        state.SetIterationTime(elapsed.count());
    }
    state.counters["peak_rss_MiB"] = peak;
}

// Quenza from the stored session to its main screen.
void QuenzaStartToMainScreen(benchmark::State& state)
{
    Env();
    Measure(state, QStringLiteral(QUENZA_PROGRAM), "fmMain");
}
BENCHMARK(QuenzaStartToMainScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A bare Qt program to its one empty window.
void BareQtStartToWindow(benchmark::State& state)
{
    Measure(state, QStringLiteral(BARE_WINDOW_PROGRAM), "bareWindow");
}
BENCHMARK(BareQtStartToWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    return benchsession::RunBenchmarks(argc, argv, gEnv);
}
