// The program's size installed, beside a bare Qt Widgets + WebEngine window
// program built and installed the same way: `cmake --install` of the build
// into a temporary prefix (as built, and with --strip), then
// scripts/install-size counts the installed files and the Qt 6 run time from
// the system that the programs need and a Debian 12 desktop does not carry
// (the owners of the Qt libraries they load, with the Qt 6 packages those
// depend on or recommend, by their Installed-Size). Sizes are MiB counters;
// the time is the install's.
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// Runs a command to its end; its output, or an empty text when it failed.
QByteArray Run(const QString& aProgram, const QStringList& aArgs)
{
    QProcess process;
    process.start(aProgram, aArgs);
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

// The key=value lines of the size script.
QMap<QByteArray, QByteArray> Sizes(const QString& aPrefix)
{
    QMap<QByteArray, QByteArray> sizes;
    for (const QByteArray& line : Run(QStringLiteral(QUENZA_INSTALL_SIZE), { aPrefix }).split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            sizes.insert(line.left(eq), line.mid(eq + 1));
    }
    return sizes;
}

// Installs the build (only aComponent when given) and reports its sizes.
void Installed(benchmark::State& aState, const QString& aComponent)
{
    const bool strip = aState.range(0) != 0;
    QMap<QByteArray, QByteArray> sizes;
    for (auto _ : aState) {
        QTemporaryDir prefix;
        QStringList args { QStringLiteral("--install"), QStringLiteral(QUENZA_BUILD_DIR),
            QStringLiteral("--prefix"), prefix.path() };
        if (!aComponent.isEmpty())
            args << QStringLiteral("--component") << aComponent;
        if (strip)
            args << QStringLiteral("--strip");
        if (Run(QStringLiteral(QUENZA_CMAKE), args).isNull()) {
            aState.SkipWithError("the install failed");
            return;
        }
        aState.PauseTiming();
        sizes = Sizes(prefix.path());
        aState.ResumeTiming();
    }
    if (!sizes.contains("installed_bytes")) {
        aState.SkipWithError("the size script failed");
        return;
    }
    const double installed = sizes.value("installed_bytes").toDouble() / kMiB;
    const double qt6 = sizes.value("qt6_bytes").toDouble() / kMiB;
    aState.counters["installed_MiB"] = installed;
    aState.counters["qt6_MiB"] = qt6;
    aState.counters["total_MiB"] = installed + qt6;
    aState.SetLabel(strip ? "stripped" : "as built");
    fprintf(stderr, "%s%s qt6 packages: %s\n", aComponent.isEmpty() ? "program" : qPrintable(aComponent),
        strip ? " (stripped)" : "", sizes.value("qt6_packages").constData());
}

// Everything the project installs: Quenza, its web module and chat template, Ardeno, icons.
void ProgramInstalled(benchmark::State& aState)
{
    Installed(aState, QString());
}
BENCHMARK(ProgramInstalled)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BareWebWindowInstalled(benchmark::State& aState)
{
    Installed(aState, QStringLiteral("bare_web_window"));
}
BENCHMARK(BareWebWindowInstalled)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
