/*
 * Checks an ini file class through the exact text it leaves on disk and the values it reads back.
 * Each test builds a path in its own temporary folder, sets values through the Write methods and
 * calls UpdateFile before it looks at the file. Reading takes a default, which is returned when
 * the section or key is missing or the value does not parse.
 */
#include "foundation/base/SyncIni.h"

#include "foundation/base/QuenzaError.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class SyncIniTest : public testing::Test {
protected:
    // Removed with its contents when the fixture is destroyed; each test gets a new fixture and so
    // an empty folder.
    QTemporaryDir dir_;
    QString path(const QString& name = syncini::kMsgSyncFileName) const { return dir_.filePath(name); }
};

TEST_F(SyncIniTest, WritesTheAgentsFormatAndReadsItBack)
{
    TSyncIni ini(path());
    ini.WriteInt64(syncini::kMsgSyncSection, syncini::kLastPrivSeq, 120);
    ini.WriteInt64(syncini::kMsgSyncSection, syncini::kLastCommSeq, -1);
    ini.WriteBool(syncini::kMsgSyncSection, syncini::kRestoreMode, true);
    ini.UpdateFile();

    EXPECT_EQ(
        testsupport::readFile(path()), "[MsgSyncAgent]\nLastPrivSeq=120\nLastCommSeq=-1\nRestoreMode=1\n");
    // A second object has to load from disk. The defaults below differ from the written values, so
    // a failed read cannot look like a success.
    const TSyncIni again(path());
    EXPECT_EQ(again.ReadInt64(syncini::kMsgSyncSection, syncini::kLastPrivSeq, 0), 120);
    EXPECT_EQ(again.ReadInt64(syncini::kMsgSyncSection, syncini::kLastCommSeq, 0), -1);
    EXPECT_TRUE(again.ReadBool(syncini::kMsgSyncSection, syncini::kRestoreMode, false));
    // The folder must list just the ini file, with no working copy left beside it.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList { syncini::kMsgSyncFileName });
}

TEST_F(SyncIniTest, KeepsWhatItDoesNotChangeAndReplacesWhatItDoes)
{
    // Windows line ends, spaces around "=" and lower-case names must all be readable. The
    // rewritten file has plain line feeds and "x=1", but keeps the names as the file spelled them.
    testsupport::writeFile(path(syncini::kProfileSyncFileName),
        "[Other]\r\nx = 1\r\n\r\n[profilesyncagent]\r\nlastdomprofdate=2016-02-03 04:05:06.007 00001\r\n"
        "RestoreMode=0\r\n");
    TSyncIni ini(path(syncini::kProfileSyncFileName));
    EXPECT_EQ(ini.ReadString(syncini::kProfileSyncSection, syncini::kLastDomProfDate, {}),
        "2016-02-03 04:05:06.007 00001");
    EXPECT_EQ(
        ini.ReadString(syncini::kProfileSyncSection, syncini::kLastDomStaDate, syncini::kDefaultSyncDate),
        syncini::kDefaultSyncDate);
    ini.WriteBool(syncini::kProfileSyncSection, syncini::kRestoreMode, true);
    ini.WriteString(syncini::kProfileSyncSection, syncini::kLastDomStaDate, "2017-01-01 00:00:00.000 00000");
    ini.UpdateFile();

    // RestoreMode changes in its place, while LastDomStaDate, absent before, is added at the end
    // of its section.
    EXPECT_EQ(testsupport::readFile(path(syncini::kProfileSyncFileName)),
        "[Other]\nx=1\n\n[profilesyncagent]\nlastdomprofdate=2016-02-03 04:05:06.007 00001\nRestoreMode=1\n"
        "LastDomStaDate=2017-01-01 00:00:00.000 00000\n");
}

TEST_F(SyncIniTest, ValuesOfTheWrongKindReadAsTheDefault)
{
    testsupport::writeFile(path(),
        "[MsgSyncAgent]\nLastPrivSeq=12x\nLastCommSeq=\nRestoreMode=yes\n"
        "Big=9223372036854775807\nOff=0\n");
    const TSyncIni ini(path());
    // "12x" is not read as 12, nor the empty value as 0: a number must parse whole.
    EXPECT_EQ(ini.ReadInt64(syncini::kMsgSyncSection, syncini::kLastPrivSeq, -1), -1);
    EXPECT_EQ(ini.ReadInt64(syncini::kMsgSyncSection, syncini::kLastCommSeq, -1), -1);
    EXPECT_TRUE(ini.ReadBool(syncini::kMsgSyncSection, syncini::kRestoreMode, true));
    // The default is true, so only a real reading of "0" gives false.
    EXPECT_FALSE(ini.ReadBool(syncini::kMsgSyncSection, "Off", true));
    EXPECT_EQ(ini.ReadInt64(syncini::kMsgSyncSection, "Big", 0), std::numeric_limits<qint64>::max());
    EXPECT_EQ(ini.ReadInt64("Missing", syncini::kLastPrivSeq, 5), 5);
}

TEST_F(SyncIniTest, AMissingFolderRaises)
{
    // The folder "gone" is never created. Construction and WriteBool must still succeed; the error
    // belongs to UpdateFile.
    TSyncIni ini(dir_.filePath("gone/") + syncini::kMsgSyncFileName);
    ini.WriteBool(syncini::kMsgSyncSection, syncini::kRestoreMode, false);
    EXPECT_THROW(ini.UpdateFile(), EQuenzaError);
}

} // namespace
