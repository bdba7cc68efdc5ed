/*
 * Checks how TAppOption turns option ids into key=value lines of one ini file and back. Each test
 * owns a temporary home that holds the file; it writes raw text there, or lets setOption write it,
 * and then compares the whole text, so line order and line ends count as well. The values are read
 * while an option object is built, so the text must be on disk before that. The last two tests use
 * the shared object behind AppOption(), which stays loaded until FreeAppOption() and must
 * therefore be freed before another home or file is tried.
 */
#include "foundation/base/AppOption.h"

#include "foundation/base/QuenzaError.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <memory>

namespace {

// GoogleTest builds a new fixture object for each test, so each one starts with its own home_ and
// without an option file.
class AppOptionTest : public ::testing::Test {
protected:
    // The path is spelt out here rather than asked from FilePath(), so a changed location shows up
    // as a failure.
    QString optionFile() const { return home_.file("data/Pelko/Sondric/option.ini"); }
    std::string fileText() const { return testsupport::readFile(optionFile()); }

    testsupport::TempHome home_;
};

TEST_F(AppOptionTest, MissingFileGivesDefaultsAndIsWrittenAtFirstSet)
{
    TAppOption options;
    EXPECT_EQ(options.FilePath(), optionFile());
    // Each id is asked with both defaults, since an answer that ignored the default would pass one
    // of the two checks.
    for (int id = 0; id < aotMaxCount; ++id) {
        EXPECT_TRUE(options.getBoolOption(EAppOptionType(id), true));
        EXPECT_FALSE(options.getBoolOption(EAppOptionType(id), false));
        EXPECT_EQ(options.getIntOption(EAppOptionType(id), 2), 2);
        EXPECT_EQ(options.getStrOption(EAppOptionType(id)), "");
    }
    EXPECT_FALSE(QFile::exists(optionFile()));

    options.setOption(aotD2DUse, true);
    // True is stored as -1 and false as 0.
    EXPECT_EQ(fileText(), "D2DUse=-1\n");
    options.setOption(aotAutoIdleTime, 3);
    EXPECT_EQ(fileText(), "D2DUse=-1\nAutoIdleTime=3\n");
    options.setOption(aotD2DUse, false);
    // A changed value keeps its line: D2DUse stays first instead of moving behind AutoIdleTime.
    EXPECT_EQ(fileText(), "D2DUse=0\nAutoIdleTime=3\n");

    EXPECT_FALSE(options.getBoolOption(aotD2DUse, true));
    EXPECT_EQ(options.getIntOption(aotAutoIdleTime, 2), 3);

    // A value set again as it is, or an absent one removed, writes nothing:
    // each write waits for the disk.
    ASSERT_TRUE(testsupport::writeFile(optionFile(), "untouched\n"));
    // The first two calls repeat the values held in memory and the third removes a key that was
    // never set. A write by any of them would replace the marker text.
    options.setOption(aotAutoIdleTime, 3);
    options.setOption(aotD2DUse, false);
    options.setOption(aotEnableMsgDel, "");
    EXPECT_EQ(fileText(), "untouched\n");
}

TEST_F(AppOptionTest, EveryOptionIsStoredUnderItsKey)
{
    // The index is the option id, so a new id needs its key at the same position. An entry left
    // out at the end would be a null pointer, which std::string must not be given below.
    const char* const keys[aotMaxCount] = { "NoticeEnable", "NoticeSoundEnable", "ChatRoomPosSave",
        "OrgChartShowNickName", "D2DUse", "DX9Mode", "UseUrlSummary", "AutoIdleTime", "ShowUserPos",
        "EnablePelkoMenu", "EnableTestVersion", "EnableMsgDel", "GWPluginEmailNoti", "GWPluginEtcNoti",
        "ClearTypeFontUse", "AdvanceMode", "FileTailXorByte", "LoginGatewayHost", "TalkRestPort",
        "TalkNotiPort", "MaxReplySize", "UpdateServerUrl", "UpdateManifestPath", "UpdatePackageName",
        "UpdatePublicKeyFile", "WebMailHost" };
    TAppOption options;
    std::string expected;
    for (int id = aotMaxCount - 1; id >= 0; --id) { // lines follow the order of first set
        // Ids are set from last to first, so a file written in id order would not match. Even ids
        // get true and odd ones false, for instance id 5 gives "DX9Mode=0".
        options.setOption(EAppOptionType(id), id % 2 == 0);
        expected += std::string(keys[id]) + "=" + (id % 2 == 0 ? "-1" : "0") + "\n";
    }
    EXPECT_EQ(fileText(), expected);
}

TEST_F(AppOptionTest, ReadsValuesAsBooleansAndIntegers)
{
    struct Case {
        const char* stored;
        bool asBool; // with the default true, then false: a fixed answer or the default
        bool isBool;
        int asInt; // with the default 99
    };
    // A number is true unless it is zero, so "0.5" is true as a boolean but falls back to 99 as an
    // integer. The words true and false count in any of the cases tried here, while "12abc" shows
    // that leading digits are not enough.
    const Case cases[] = {
        { "-1", true, true, -1 },
        { "0", false, true, 0 },
        { "1", true, true, 1 },
        { "2", true, true, 2 },
        { "0.5", true, true, 99 },
        { "true", true, true, 99 },
        { "FALSE", false, true, 99 },
        { "True", true, true, 99 },
        { "yes", false, false, 99 },
        { "", false, false, 99 },
        { "12abc", false, false, 99 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(testsupport::writeFile(optionFile(), std::string("ShowUserPos=") + c.stored + "\n"));
        TAppOption options;
        if (c.isBool) {
            // Both defaults must give the same answer, which shows that the stored text decided
            // it.
            EXPECT_EQ(options.getBoolOption(aotShowUserPos, true), c.asBool);
            EXPECT_EQ(options.getBoolOption(aotShowUserPos, false), c.asBool);
        } else {
            EXPECT_TRUE(options.getBoolOption(aotShowUserPos, true));
            EXPECT_FALSE(options.getBoolOption(aotShowUserPos, false));
        }
        EXPECT_EQ(options.getIntOption(aotShowUserPos, 99), c.asInt);
        EXPECT_EQ(options.getStrOption(aotShowUserPos), c.stored);
    }
}

TEST_F(AppOptionTest, KeepsForeignLinesAndRewritesKeysAsNamed)
{
    // The text mixes CRLF line ends, a known key in lower case, a second "=" inside a value, a
    // line without "=" and one with an empty key.
    ASSERT_TRUE(testsupport::writeFile(optionFile(),
        "Custom=abc=def\r\nnoticeenable=0\r\nno separator\r\n"
        "EnableMsgDel=-1\r\n=orphan\r\n"));
    TAppOption options;
    EXPECT_FALSE(options.getBoolOption(aotNoticeEnable, true));
    EXPECT_TRUE(options.getBoolOption(aotEnableMsgDel, false));

    options.setOption(aotNoticeEnable, true);
    // Rewriting one value writes the whole file anew: line ends become plain newlines and
    // noticeenable takes the spelling of its option, while foreign lines keep their text and
    // place.
    EXPECT_EQ(fileText(), "Custom=abc=def\nNoticeEnable=-1\nno separator\nEnableMsgDel=-1\n=orphan\n");

    options.setOption(aotEnableMsgDel, ""); // the empty text removes the line
    EXPECT_EQ(fileText(), "Custom=abc=def\nNoticeEnable=-1\nno separator\n=orphan\n");
    EXPECT_TRUE(options.getBoolOption(aotEnableMsgDel, true));

    options.setOption(aotUseUrlSummary, "text with = and 한글");
    // The same object is asked again, so this compares the value it holds, not one parsed from the
    // file.
    EXPECT_EQ(options.getStrOption(aotUseUrlSummary), QString::fromUtf8("text with = and 한글"));
}

TEST_F(AppOptionTest, ValuesAreReadOnceAndWrittenAgainAtTheEnd)
{
    // Held by pointer so that reset() below can run the destructor, and with it the last write,
    // before the file is compared.
    auto options = std::make_unique<TAppOption>();
    options->setOption(aotDX9Mode, true);
    // A hand edit while running is overwritten by the next write.
    ASSERT_TRUE(testsupport::writeFile(optionFile(), "DX9Mode=0\nOther=1\n"));
    EXPECT_TRUE(options->getBoolOption(aotDX9Mode, false));
    options.reset();
    // The final write puts out only what the object holds. Other=1 was added after the object had
    // read the file, so it is lost.
    EXPECT_EQ(fileText(), "DX9Mode=-1\n");

    TAppOption reloaded;
    EXPECT_TRUE(reloaded.getBoolOption(aotDX9Mode, false));
}

TEST_F(AppOptionTest, ReadAndWriteFailuresReachTheCaller)
{
    // Must be built while nothing stands at the path; once the folder is there the constructor
    // throws, as the last check shows.
    TAppOption options;
    // A folder where the file should be: it can be neither written nor read.
    ASSERT_TRUE(QDir().mkpath(optionFile()));
    EXPECT_THROW(options.setOption(aotShowUserPos, true), EQuenzaError);
    // The new value stays in memory although its write failed, hence true against a default of
    // false.
    EXPECT_TRUE(options.getBoolOption(aotShowUserPos, false));
    EXPECT_THROW(TAppOption(), EQuenzaError);
}

TEST_F(AppOptionTest, FileTailXorByteIsTheDeploymentsSetting)
{
    // Decimal values from 0 to 255 are taken, both ends included. A missing key, 256, -1 and the
    // hexadecimal spelling all give the default 0x5A, and the key is found in lower case too.
    const struct {
        const char* file;
        int expected;
    } cases[] = {
        { "", 0x5A },
        { "FileTailXorByte=165\n", 165 },
        { "NoticeEnable=0\nfiletailxorbyte=0\n", 0 },
        { "FileTailXorByte=255\n", 255 },
        { "FileTailXorByte=256\n", 0x5A },
        { "FileTailXorByte=-1\n", 0x5A },
        { "FileTailXorByte=0x10\n", 0x5A },
    };
    FreeAppOption(); // forget what options loaded earlier in this process
    for (const auto& c : cases) {
        ASSERT_TRUE(testsupport::writeFile(optionFile(), c.file));
        // No options are loaded at this point, so the answer has to come from the file. After
        // AppOption() the same answer is expected from the loaded object.
        EXPECT_EQ(FileTailXorByte(), c.expected) << c.file << " before the options load";
        AppOption();
        EXPECT_EQ(FileTailXorByte(), c.expected) << c.file << " loaded";
        // Freeing also writes the file, so it has to come before the next case puts its own text
        // there.
        FreeAppOption();
    }
    AppOption().setOption(aotFileTailXorByte, 77);
    EXPECT_EQ(FileTailXorByte(), 77);
    FreeAppOption();
    EXPECT_EQ(fileText(), "FileTailXorByte=77\n");
}

TEST_F(AppOptionTest, GlobalOptionsWriteTheirFileWhenFreed)
{
    TAppOption& options = AppOption();
    EXPECT_EQ(&options, &AppOption());
    EXPECT_EQ(options.FilePath(), optionFile());
    // The reference options is dangling from here on; only the file may be looked at.
    FreeAppOption();
    EXPECT_EQ(fileText(), "");
    // Tells an empty file that was written from one that was never made.
    EXPECT_TRUE(QFile::exists(optionFile()));
}

} // namespace
