// The emoticon catalogue against the stand-in server's emoticon list and
// pictures, into a real emoticon folder.
#include "core/emoticon/Emoticon.h"
#include "foundation/client/ClientLib.h"
#include "tests/support/TestImages.h"

#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using testsupport::StandInServer;
using Json = nlohmann::ordered_json;

// The 24 by 24 size matters: the first test reads 60 by 60 back from Base64Inline, so the inline
// picture has to be a scaled one and not the served file.
std::string PngBase64(Qt::GlobalColor colour)
{
    return testsupport::solidPng(24, 24, colour).toBase64().toStdString();
}

// A list entry; with a picture unless `picture` is false.
Json Entry(const char* dir, const char* name, bool picture = true)
{
    Json entry { { "dir", dir }, { "name", name }, { "desc", std::string("desc of ") + name } };
    if (picture)
        entry["dataB64"] = PngBase64(Qt::red);
    return entry;
}

// A test offers a list, calls Sync and then compares three views of the result: the requests the
// server logged, what Find and EmoticonList return, and the files on disk.
class EmoticonTest : public testing::Test {
protected:
    EmoticonTest()
        : folder(root.filePath("home/Res/Icon/"))
        , catalogue(folder, StandInServer::host(), server.httpPort())
    {
        // A counter and not a flag, as one test runs several syncs. A further catalogue has to
        // raise the same counter, or Sync waits for it until the time-out.
        catalogue.OnSynced = [this] { ++synced; };
    }

    void Offer(const Json& list) { server.call("/emoticon/set", { { "list", list } }); }

    // Runs one sync to its end; the requests it made (their query texts).
    std::vector<std::string> Sync() { return Sync(catalogue); }
    std::vector<std::string> Sync(TEmoticonCatalogue& aCatalogue)
    {
        server.clearLog();
        // Read before the sync starts: taken afterwards, it could already include the sync's end,
        // and the wait would run out.
        const int before = synced;
        aCatalogue.doEmoticonSync();
        EXPECT_TRUE(testsupport::waitUntil([&] { return synced > before; }));
        std::vector<std::string> queries;
        for (const Json& entry : server.log(0, "/res/icon"))
            queries.push_back(entry["query"].get<std::string>());
        return queries;
    }

    // Every file under the temporary root, relative to it.
    QStringList Files() const
    {
        QStringList files;
        // Hidden files are included so that a leftover temporary file with a dot name would show
        // up too.
        QDirIterator it(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(root.path()).relativeFilePath(it.next());
        files.sort();
        return files;
    }

    // Members are built in this order and destroyed in reverse: folder needs root, and catalogue
    // needs folder and the server's port, so the catalogue goes before the server and the
    // directory do.
    QTemporaryDir root;
    StandInServer server;
    QString folder;
    TEmoticonCatalogue catalogue;
    int synced = 0;
};

TEST_F(EmoticonTest, FetchesTheListAndOnlyMissingPictures)
{
    Json noDesc = Entry("a", "nodesc.png");
    noDesc.erase("desc");
    // Joined without a separator, ab with c and a with bc both give abc; the last two entries
    // would then share one key.
    Offer(Json::array({ Entry("a", "smile.png"), noDesc, Entry("ab", "c"), Entry("a", "bc") }));

    const std::vector<std::string> first = Sync();
    EXPECT_EQ(first.size(), 4u) << "the list and three pictures; none for the entry without desc";
    const TEmoticon* smile = catalogue.Find("a", "smile.png");
    ASSERT_NE(smile, nullptr);
    EXPECT_EQ(smile->LocalFilePath, folder + "a/smile.png");
    EXPECT_EQ(smile->Desc, QStringLiteral("desc of smile.png"));
    EXPECT_EQ(
        smile->WebUrl, QString::fromStdString(server.baseUrl()) + "/res/icon?cmd=item&dir=a&name=smile.png");
    EXPECT_FALSE(catalogue.getEmoticonBase64("a", "smile.png").isEmpty());
    EXPECT_EQ(QImage::fromData(QByteArray::fromBase64(smile->Base64Inline.toLatin1())).size(), QSize(60, 60));
    EXPECT_EQ(catalogue.Find("a", "nodesc.png"), nullptr);
    EXPECT_EQ(catalogue.getEmoticonBase64("x", "none.png"), QString());
    // Two null results would be equal and fail here; that neither of the two is missing is settled
    // by the count of three below.
    EXPECT_NE(catalogue.Find("ab", "c"), catalogue.Find("a", "bc")) << "dir and name do not run together";
    EXPECT_EQ(catalogue.EmoticonList().size(), 3u);
    EXPECT_TRUE(QFileInfo::exists(folder + "EmoticonList.json"));

    EXPECT_EQ(Sync(), std::vector<std::string> { "cmd=list" }) << "pictures on disk are not fetched again";
    EXPECT_EQ(catalogue.EmoticonList().size(), 3u);
}

// The list file is written again only when the server's list changed: every
// start fetches it, and a rewrite is a synced file and a rename each time.
TEST_F(EmoticonTest, TheListFileIsRewrittenOnlyWhenTheListChanged)
{
    const QString listFile = folder + "EmoticonList.json";
    const QDateTime longAgo(QDate(2020, 1, 1), QTime(12, 0));
    const auto ageListFile = [&] {
        // ReadWrite keeps the content, where WriteOnly alone would truncate it, and setFileTime
        // needs an open file. A failed ASSERT leaves just this lambda, not the test.
        QFile file(listFile);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(longAgo, QFileDevice::FileModificationTime));
    };
    Offer(Json::array({ Entry("a", "1.png") }));
    Sync();
    ageListFile();

    Sync();
    EXPECT_EQ(QFileInfo(listFile).lastModified(), longAgo) << "the same list leaves the file alone";

    Offer(Json::array({ Entry("a", "1.png"), Entry("a", "2.png") }));
    Sync();
    EXPECT_NE(QFileInfo(listFile).lastModified(), longAgo);
    QFile written(listFile);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(ParseOutsideJson(written.readAll(), "test").size(), 2u) << "a changed list is written";
}

TEST_F(EmoticonTest, AFailedPictureLeavesNoFileAndIsFetchedAtTheNextSync)
{
    // The entry in the middle is listed without a picture, so one list shows both sides of the
    // failure: 1.png is already stored and 3.png is not reached.
    Offer(Json::array({ Entry("a", "1.png"), Entry("a", "2.png", false), Entry("a", "3.png") }));
    Sync();
    EXPECT_NE(catalogue.Find("a", "1.png"), nullptr);
    EXPECT_EQ(catalogue.Find("a", "2.png"), nullptr);
    EXPECT_EQ(catalogue.Find("a", "3.png"), nullptr) << "the walk ends at the failed picture";
    EXPECT_EQ(Files(), QStringList({ "home/Res/Icon/EmoticonList.json", "home/Res/Icon/a/1.png" }));

    Offer(Json::array({ Entry("a", "1.png"), Entry("a", "2.png"), Entry("a", "3.png") }));
    EXPECT_EQ(Sync().size(), 3u) << "the list and the two missing pictures";
    EXPECT_EQ(catalogue.EmoticonList().size(), 3u);
    EXPECT_FALSE(catalogue.getEmoticonBase64("a", "2.png").isEmpty());
}

TEST_F(EmoticonTest, ACutPictureLeavesNoFileAndIsFetchedAtTheNextStart)
{
    Offer(Json::array({ Entry("a", "1.png"), Entry("a", "2.png") }));
    // The query narrows the fault to 2.png, so the list and 1.png arrive whole; the later fetch of
    // the same picture is expected to succeed.
    server.call("/script/add",
        { { "path", "/res/icon" }, { "query", "cmd=item&dir=a&name=2.png" }, { "action", "cut" },
            { "bytes", 20 } });
    EXPECT_EQ(Sync().size(), 3u);
    EXPECT_EQ(catalogue.Find("a", "2.png"), nullptr);
    EXPECT_EQ(Files(), QStringList({ "home/Res/Icon/EmoticonList.json", "home/Res/Icon/a/1.png" }))
        << "no partial picture, under its own name or a temporary one";

    // A second catalogue on the same folder starts with nothing in memory, so skipping 1.png shows
    // that it goes by the file on disk.
    TEmoticonCatalogue restarted(folder, StandInServer::host(), server.httpPort());
    restarted.OnSynced = [this] { ++synced; };
    EXPECT_EQ(Sync(restarted), std::vector<std::string>({ "cmd=list", "cmd=item&dir=a&name=2.png" }));
    EXPECT_FALSE(restarted.getEmoticonBase64("a", "2.png").isEmpty());
}

TEST_F(EmoticonTest, HostileNamesStayInsideTheEmoticonFolder)
{
    // Taken literally, the first entry would resolve to home/evil.png: ../x leads to home/Res/x,
    // and ../../ from there to home. That is still under the temporary root, so Files() would show
    // the stray file.
    Offer(Json::array({ Entry("../x", "../../evil.png"), Entry("..", "b.png"), Entry("a", "..\\c.png"),
        Entry("d", "ok.png") }));
    Sync();
    const TEmoticon* evil = catalogue.Find("../x", "../../evil.png");
    ASSERT_NE(evil, nullptr) << "fetched under its own names, stored under safe ones";
    EXPECT_EQ(evil->LocalFilePath, folder + "x/evil.png");
    EXPECT_EQ(catalogue.Find("..", "b.png"), nullptr) << "nothing usable is left of the dir";
    EXPECT_EQ(Files(),
        QStringList({ "home/Res/Icon/EmoticonList.json", "home/Res/Icon/a/c.png", "home/Res/Icon/d/ok.png",
            "home/Res/Icon/x/evil.png" }));
}

TEST_F(EmoticonTest, AFailedOrSlowListKeepsTheCatalogue)
{
    Offer(Json::array({ Entry("a", "1.png") }));
    Sync();
    // Without an entry to lose, the checks below for a kept catalogue would prove nothing.
    ASSERT_EQ(catalogue.EmoticonList().size(), 1u);

    server.script("/res/icon", { { "status", 500 } });
    // OnSynced has to come after a failed list as well, since Sync waits for it.
    Sync();
    EXPECT_EQ(catalogue.EmoticonList().size(), 1u);

    catalogue.SetTimeouts(1000, 200);
    // The server holds its answer for ten seconds, far beyond the time-outs just set, so the sync
    // has to end by itself.
    server.script("/res/icon", { { "delayMs", 10000 } });
    Sync(); // ends within the wait only through the read time-out
    EXPECT_EQ(catalogue.EmoticonList().size(), 1u);

    server.script("/res/icon", { { "action", "nonjson" } });
    Sync();
    EXPECT_TRUE(catalogue.EmoticonList().empty()) << "a reply that is not a list leaves an empty catalogue";
}

} // namespace
