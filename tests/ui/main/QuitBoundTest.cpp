// The bound of the program's end, in a program whose end never comes: it ends
// the program with its exit code and says so on stderr and in the day's log
// file, in the log's own line format, also once the logger has stopped.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>

namespace {

TEST(QuitBound, AnEndPastTheBoundEndsTheProgramAndSaysSoInTheDaysLog)
{
    const QRegularExpression boundLine(QStringLiteral(
        R"(^ 0\[\d\d:\d\d:\d\d \d{3}\],ERROR,The program did not end within 1 s of its quit: ended by its bound$)"));
    for (const char* logger : { "running", "stopped" }) {
        SCOPED_TRACE(logger);
        QTemporaryDir logDir;
        ASSERT_TRUE(logDir.isValid());
        std::string errors;
        EXPECT_EQ(testsupport::runProgram(
                      QCoreApplication::applicationDirPath() + QStringLiteral("/QuitBoundProbe"),
                      { logDir.path(), QString::fromLatin1(logger) }, {}, nullptr, &errors),
            7);
        EXPECT_NE(errors.find("Quenza: The program did not end within 1 s of its quit: ended by its bound"),
            std::string::npos)
            << errors;
        // The bound's line, and the day's files it is in.
        int found = 0;
        QStringList files;
        for (const QFileInfo& file : QDir(logDir.path()).entryInfoList(QDir::Files)) {
            QFile log(file.filePath());
            ASSERT_TRUE(log.open(QIODevice::ReadOnly));
            const QStringList lines = QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
            const auto bound = std::count_if(lines.begin(), lines.end(),
                [&](const QString& aLine) { return boundLine.match(aLine).hasMatch(); });
            found += int(bound);
            if (bound)
                files << file.fileName();
        }
        EXPECT_EQ(found, 1);
        ASSERT_EQ(files.size(), 1);
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\d\.txt$)")).match(files[0]).hasMatch())
            << files[0].toStdString();
    }
}

} // namespace
