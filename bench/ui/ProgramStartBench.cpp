// The start of the Quenza program, offscreen, from starting the process to the
// first paint of its first window:
//  - the login screen, in a home of its own with nothing stored;
//  - the main screen from a stored session with a store of a million
//    messages, after the push handshake with the stand-in server on loopback.
// Beside them, in the same run, a bare Qt Widgets program from its start to
// the first paint of one empty window. The three starts take turns, one of
// each in every round, so that all meet the same load; each figure is one
// sample per repetition (median, 95th and 99th percentiles and maximum in the
// aggregates).
//
// The first paint is read from Qt's own painting diagnostics
// (qt.widgets.painting), switched on for every program alike. At that paint
// each reports its resident high-water mark and its private dirty memory
// (what the process alone holds written: heap, stacks, relocated data).
//
// Setup (once, not timed): one device sign-in, then a million messages in
// 500 rooms, each room with its row, written into the account's store file;
// option.ini of the temporary home points at the stand-in.
#include "bench/common/Samples.h"
#include "bench/common/Turns.h"
#include "bench/session/StoredSessionEnv.h"
#include "tests/support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <optional>

namespace {

constexpr int kStoredMessages = 1000000;
constexpr int kRooms = 500;
constexpr int kPaintTimeoutMs = 60000;
constexpr int kSamples = 10;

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

// A "<field>: <n> kB" line of the process's /proc file aFile in MiB; 0 when
// it cannot be read.
double ProcKiBFieldMiB(qint64 aPid, const char* aFile, const QByteArray& aField)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(aPid).arg(QLatin1String(aFile)));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(aField + ':'))
            return line.mid(aField.size() + 1).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

struct TFirstPaint {
    std::chrono::duration<double> elapsed { -1 };
    double peakMiB = 0;
    double privateDirtyMiB = 0;
};

// Starts aProgram with aEnv and waits for the first paint of the widget named
// aWidget; elapsed stays negative when it did not come.
TFirstPaint StartToFirstPaint(const QString& aProgram, const QByteArray& aWidget, QProcessEnvironment env)
{
    QProcess process;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.widgets.painting=true"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    const QByteArray marker = "Drawing QRegion(";
    const QByteArray name = "name=\"" + aWidget + "\")";
    const auto start = std::chrono::steady_clock::now();
    process.start(aProgram, {});
    QByteArray pending;
    TFirstPaint paint;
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
            paint.elapsed = std::chrono::steady_clock::now() - start;
            paint.peakMiB = ProcKiBFieldMiB(process.processId(), "status", "VmHWM");
            paint.privateDirtyMiB = ProcKiBFieldMiB(process.processId(), "smaps_rollup", "Private_Dirty");
            break;
        }
    }
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
    return paint;
}

// One start of aProgram to the first paint of aWidget; none when it did not come.
std::optional<benchturns::TSample> StartSample(
    const QString& aProgram, const QByteArray& aWidget, const QProcessEnvironment& aEnv)
{
    const TFirstPaint paint = StartToFirstPaint(aProgram, aWidget, aEnv);
    if (paint.elapsed.count() < 0)
        return std::nullopt;
    return benchturns::TSample { paint.elapsed.count(),
        { { "peak_rss_MiB", paint.peakMiB }, { "private_dirty_MiB", paint.privateDirtyMiB } } };
}

enum TSide { sdLoginScreen, sdMainScreen, sdBareWindow };

// The three starts in turns: Quenza to its login screen, Quenza to its main
// screen, the bare program to its window; again and again.
benchturns::TTurns& Turns()
{
    static benchturns::TTurns turns(kSamples,
        {
            // Quenza in a fresh home with nothing stored.
            [] {
                testsupport::TempHome home;
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                env.insert(QStringLiteral("HOME"), home.path());
                return StartSample(QStringLiteral(QUENZA_PROGRAM), "fmLogin", env);
            },
            // Quenza from the stored session.
            [] {
                Env();
                return StartSample(
                    QStringLiteral(QUENZA_PROGRAM), "fmMain", QProcessEnvironment::systemEnvironment());
            },
            [] {
                return StartSample(QStringLiteral(BARE_WINDOW_PROGRAM), "bareWindow",
                    QProcessEnvironment::systemEnvironment());
            },
        });
    return turns;
}

void Sampled(benchmark::internal::Benchmark* aBench)
{
    benchsamples::Sampled(aBench, kSamples);
}

// Quenza in a home with nothing stored to its login screen.
void QuenzaStartToLoginScreen(benchmark::State& state)
{
    Turns().Report(state, sdLoginScreen);
}
BENCHMARK(QuenzaStartToLoginScreen)->Apply(Sampled);

// Quenza from the stored session to its main screen.
void QuenzaStartToMainScreen(benchmark::State& state)
{
    Turns().Report(state, sdMainScreen);
}
BENCHMARK(QuenzaStartToMainScreen)->Apply(Sampled);

// A bare Qt program to its one empty window.
void BareQtStartToWindow(benchmark::State& state)
{
    Turns().Report(state, sdBareWindow);
}
BENCHMARK(BareQtStartToWindow)->Apply(Sampled);

} // namespace

int main(int argc, char** argv)
{
    return benchsession::RunBenchmarks(argc, argv, gEnv);
}
