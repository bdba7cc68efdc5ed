// The built programs: Quenza's login screen maps no web library, a second
// start of Quenza hands over to the first and ends, and QuenzaScreens renders
// every window into a PNG file, each window with a title of its own.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>

namespace {

QString BinDir()
{
    return qEnvironmentVariable("QUENZA_BINARY_DIR") + QStringLiteral("/bin/");
}

// Offscreen, with every standard folder inside the test's home.
QProcessEnvironment ProgramEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// The web stack (the engine, its channel, Qt Quick and the program's web
// module) is loaded with the first web view: the login screen, which has
// none, maps none of it.
TEST(ProgramTest, TheLoginScreenMapsNoWebLibrary)
{
    testsupport::TempHome home;
    QProcessEnvironment env = ProgramEnvironment();
    // The program as a user starts it: nothing of the tests' own is loaded into it.
    env.remove(QStringLiteral("LD_PRELOAD"));
    env.remove(QStringLiteral("QUENZA_TEST_HOOK"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.widgets.painting=true"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    testsupport::endWithTest(program);
    program.start(BinDir() + "Quenza", {});
    ASSERT_TRUE(program.waitForStarted());
    QByteArray output;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            output += program.readAll();
            return output.contains("name=\"fmLogin\")");
        },
        std::chrono::seconds(30)))
        << "the login screen was not painted:\n"
        << output.right(4000).toStdString();

    QFile maps(QStringLiteral("/proc/%1/maps").arg(program.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    for (const char* library : { "libQt6WebEngineCore", "libQt6WebEngineWidgets", "libQt6WebChannel",
             "libQt6Quick", "libQt6Qml", "libquenza-web" })
        EXPECT_FALSE(mapped.contains(library)) << library << " is mapped at the login screen";

    program.terminate();
    program.waitForFinished(10000);
}

TEST(ProgramTest, ASecondStartHandsOverToTheRunningProgramAndEnds)
{
    testsupport::TempHome home;
    const QString lockFile = home.file("data/Pelko/Sondric/quenza.lock");
    QProcess first;
    first.setProcessEnvironment(ProgramEnvironment());
    testsupport::endWithTest(first);
    first.start(BinDir() + "Quenza", {});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return QFile::exists(lockFile) && QFile::exists(home.file("data/Pelko/Sondric/quenza.sock")); },
        std::chrono::seconds(20)))
        << first.readAllStandardError().toStdString();

    QProcess second;
    second.setProcessEnvironment(ProgramEnvironment());
    testsupport::endWithTest(second);
    second.start(BinDir() + "Quenza", {});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running) << "the first one goes on";

    first.terminate();
    first.waitForFinished(10000);
}

TEST(ProgramTest, TheScreenshotsShowEveryWindow)
{
    const QString out = qEnvironmentVariable("QUENZA_BINARY_DIR") + QStringLiteral("/screenshots");
    QDir(out).removeRecursively();
    std::string errors;
    ASSERT_EQ(testsupport::runProgram(BinDir() + "QuenzaScreens", { out }, {}, nullptr, &errors), 0)
        << errors;

    for (const char* name : { "login", "login-error", "login-password", "auth-code", "main",
             "main-disconnected", "message-box" }) {
        SCOPED_TRACE(name);
        const QImage image(out + QStringLiteral("/%1.png").arg(QLatin1String(name)));
        ASSERT_FALSE(image.isNull());
        EXPECT_GE(image.width(), 200);
        EXPECT_GE(image.height(), 60);
        // Not blank: a window with a title bar and text has many shades.
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 2) {
            for (int x = 0; x < image.width(); x += 2)
                colours.insert(image.pixel(x, y));
        }
        EXPECT_GT(colours.size(), 8);
    }

    // Every window and dialog drawn carries its own title: the window list and
    // the task bar show the program's file name for a window without one.
    QFile windowsFile(out + QStringLiteral("/windows.json"));
    ASSERT_TRUE(windowsFile.open(QIODevice::ReadOnly));
    const QJsonObject windows = QJsonDocument::fromJson(windowsFile.readAll()).object();
    for (const char* name : { "main", "message-box", "file-dialog", "settings-profile", "chatdlg-room-info" })
        EXPECT_TRUE(windows.contains(QLatin1String(name))) << name << " is not listed as a window";
    for (auto it = windows.begin(); it != windows.end(); ++it) {
        const QJsonObject window = it.value().toObject();
        const QString title = window.value(QStringLiteral("title")).toString();
        EXPECT_TRUE(!title.trimmed().isEmpty() && title != QStringLiteral("Quenza"))
            << it.key().toStdString() << " ("
            << window.value(QStringLiteral("class")).toString().toStdString() << ") is titled \""
            << title.toStdString() << '"';
    }
}

} // namespace
