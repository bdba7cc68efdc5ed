// The built programs: a second start of Quenza hands over to the first and
// ends, and QuenzaScreens renders every window into a PNG file.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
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
}

} // namespace
