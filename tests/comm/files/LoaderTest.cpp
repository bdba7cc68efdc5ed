// The blocking loaders against the stand-in server: encrypted upload of the
// chart file and the profile picture (each with its file key), the plain
// thumbnail upload by POST and PUT, and the download that never leaves a
// partial file under its final name.
#include "comm/files/ClientHttploader.h"
#include "comm/files/FileAuthRequester.h"

#include "tests/comm/agent/CommTestSupport.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <vector>

namespace {

using testsupport::StandInServer;
using Json = nlohmann::ordered_json;

class LoaderTest : public ::testing::Test {
protected:
    LoaderTest()
        : user(server, "kim@b.com", "T100")
    {
    }

    QString Url(const char* aPath) const { return QString::fromStdString(server.baseUrl()) + aPath; }
    QString Folder(const QString& aName) const { return work.filePath(aName); }

    // A loader with the session values of the signed-in user.
    template <class TLoader> void Prepare(TLoader& aLoader, const char* aAuthPath)
    {
        aLoader.setTalkID(user.account.talkId);
        aLoader.setSTID(user.account.stid);
        aLoader.setAuthenticator(user.setting->Authenticator());
        aLoader.setSessSecKey(user.account.sessKey);
        aLoader.setReqAuthUrl(Url(aAuthPath));
        // The callback writes into the fixture through this, so a loader must not outlive it. The
        // loaders here are locals of a test body or of Download and are gone before the fixture
        // is.
        aLoader.setOnProgress(
            [this](THttpWorkType aType, int aProgress) { progress.emplace_back(aType, aProgress); });
    }

    // Checks with EXPECT, since the ASSERT macros return without a value and cannot be used in a
    // method that returns one. A failed write is recorded and the test goes on with the path.
    QString WriteFile(const QString& aName, const QByteArray& aBytes)
    {
        const QString path = Folder(aName);
        EXPECT_TRUE(testsupport::writeFile(path, aBytes.toStdString()));
        return path;
    }

    // The writer is fixed to T300 because Download asks for the file with that same id. Its
    // message id is fixed too, so a file meant for Download has to be seeded as IDPIC1.
    QString SeedFile(const QString& aMsgID, const QByteArray& aPlain)
    {
        const Json reply = server.call("/file/seed",
            { { "msgid", aMsgID.toStdString() }, { "writertalkid", "T300" }, { "name", "pic.png" },
                { "dataB64", aPlain.toBase64().toStdString() } });
        return QString::fromStdString(reply["fileurl"].get<std::string>());
    }

    // Makes a new loader for each call, so a failed download cannot influence the next one. A byte
    // bound of 0 sets no limit: the 70001-byte download below succeeds with it. aName is passed on
    // as it is, which lets the tests see whether a failure touched it.
    bool Download(const QString& aDnUrl, const QString& aTarget, QString& aName, int64_t aMaxBytes = 0,
        int aTimeLimitMs = TClientHttpAgent::kDownloadTimeLimit)
    {
        TClientHttpDownloader loader;
        Prepare(loader, TFileAuthRequester::kDownloadAuthPath);
        loader.setDownloadLimits(aMaxBytes, aTimeLimitMs);
        return loader.SyncDownload("T300", "IDPIC1", aDnUrl, aTarget, aName);
    }

    // Hidden and system files are listed as well, so a temporary file under a dotted name would
    // show up. Subfolders are left out.
    QStringList FolderEntries() const
    {
        return QDir(work.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    // Declared before the user, whose constructor takes it. Members are destroyed in reverse
    // order, so the server also outlasts the user.
    StandInServer server;
    commtest::SignedInUser user;
    QTemporaryDir work;
    std::vector<std::pair<THttpWorkType, int>> progress;
};

// The server decrypts what it received with the talk part named in the request. A file encrypted
// under another key would give a different plain hash, so the hash comparison checks the key as
// well as the bytes.
TEST_F(LoaderTest, UploadsAreKeyedByTheirFileType)
{
    struct Case {
        int fileType;
        const char* talkPart; // of the file key
    };
    // The chart file's key is made from "0000", whoever uploads it.
    for (const Case& c : { Case { 1, "0000" }, Case { 2, "T100" } }) {
        SCOPED_TRACE(c.fileType);
        // 100000 bytes are exactly 6250 blocks of 16, so the four bytes of "tail" form the partial
        // block at the end. Both ways of treating bytes are covered by one file.
        const QByteArray plain = QByteArray(100000, 'p') + "tail";
        const QString path = WriteFile(QStringLiteral("up%1.bin").arg(c.fileType), plain);
        TClientHttpUploader loader;
        Prepare(loader, TFileAuthRequester::kUploadAuthPath);
        // Both passes share the fixture's list. Without this, the check of the first report would
        // look at the previous upload's entry in the second pass.
        progress.clear();
        const QString fileUrl = loader.SyncUpload("IDUP1", path, c.fileType);
        ASSERT_FALSE(fileUrl.isEmpty());
        const Json stored = server.call("/file/get",
            { { "fileurl", fileUrl.toStdString() }, { "talkpart", c.talkPart }, { "msgid", "IDUP1" } });
        EXPECT_EQ(stored["plainSha256"],
            QCryptographicHash::hash(plain, QCryptographicHash::Sha256).toHex().toStdString());
        EXPECT_EQ(stored["filetype"], std::to_string(c.fileType));
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.front(), std::make_pair(hwtBegin, 0));
    }
}

// The refusal is scripted before the upload starts. The file exists and is readable, so the empty
// URL comes from the authorisation, and the upload path must be missing from the server's whole
// log.
TEST_F(LoaderTest, FailedAuthorisationUploadsNothing)
{
    server.script(TFileAuthRequester::kUploadAuthPath, { { "result", 97 } });
    TClientHttpUploader loader;
    Prepare(loader, TFileAuthRequester::kUploadAuthPath);
    EXPECT_TRUE(loader.SyncUpload("IDUP2", WriteFile("a.bin", "abc"), 2).isEmpty());
    EXPECT_TRUE(server.log(0, "/file/upload").empty());
}

// An empty URL makes the loader create a thumbnail by POST to the general upload path. Passing the
// URL it returned makes it PUT to that very address, and the same URL comes back.
TEST_F(LoaderTest, ThumbnailIsPostedPlainThenReplacedByPut)
{
    const QByteArray first = "first thumbnail bytes";
    // QBuffer takes a pointer to an array it may change, so it gets a copy and the constant
    // original stays for the hash below.
    QByteArray firstCopy = first;
    QBuffer firstStream(&firstCopy);
    firstStream.open(QIODevice::ReadOnly);
    TClientHttpUploader loader;
    Prepare(loader, TFileAuthRequester::kThumbnailAuthPath);
    const QString url = loader.SyncThumbnailUpload("IDT", QString(), firstStream);
    ASSERT_FALSE(url.isEmpty());
    const Json posted = server.log(0, "/file/upload");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]["query"], "ctype=3");
    // Asks for the hash of the bytes as stored, giving no talk part or message id. It equals the
    // hash of the source, which shows that the thumbnail went up unencrypted.
    EXPECT_EQ(
        QByteArray::fromStdString(server.call("/file/get", { { "fileurl", url.toStdString() } })["sha256"]),
        QCryptographicHash::hash(first, QCryptographicHash::Sha256).toHex());

    QByteArray second = "second";
    QBuffer secondStream(&second);
    secondStream.open(QIODevice::ReadOnly);
    TClientHttpUploader replacer;
    Prepare(replacer, TFileAuthRequester::kThumbnailAuthPath);
    EXPECT_EQ(replacer.SyncThumbnailUpload("IDT", url, secondStream), url);
    const Json put = server.log(0, QUrl(url).path().toStdString());
    ASSERT_EQ(put.size(), 1u);
    EXPECT_EQ(put[0]["method"], "PUT");
    // "second" has 6 bytes and the first thumbnail 21, so the size tells that the content was
    // replaced.
    EXPECT_EQ(server.call("/file/get", { { "fileurl", url.toStdString() } })["size"], 6);
}

TEST_F(LoaderTest, ThumbnailWithoutApiKeySendsNone)
{
    // Replaces the whole authorisation reply by one that grants the upload but carries no API key.
    // The request must still go out, with the header absent and not merely empty, which is why the
    // test looks for the header's name.
    server.script(TFileAuthRequester::kThumbnailAuthPath,
        { { "reply",
            { { "result", 0 }, { "upurl", server.baseUrl() + "/file/upload" }, { "authid", "A" },
                { "authsesskey", "0123456789abcdef" }, { "authkey", "K" } } } });
    QByteArray bytes = "x";
    QBuffer stream(&bytes);
    stream.open(QIODevice::ReadOnly);
    TClientHttpUploader loader;
    Prepare(loader, TFileAuthRequester::kThumbnailAuthPath);
    EXPECT_TRUE(loader.SyncThumbnailUpload("IDT", QString(), stream).isEmpty()); // refused without a key
    const Json posted = server.log(0, "/file/upload");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_FALSE(posted[0]["headers"].contains("ApiKey"));
}

TEST_F(LoaderTest, DownloadDecryptsIntoTheTargetWithTheServersName)
{
    // 70001 bytes are 4375 whole blocks and one byte more, so the smallest possible tail is
    // decrypted too.
    const QByteArray plain = QByteArray(70001, 'd');
    const QString url = SeedFile("IDPIC1", plain);
    QString name;
    const QString target = Folder("T300.png");
    ASSERT_TRUE(Download(url, target, name));
    // The server's name comes back through the argument, while the bytes go to the path the caller
    // chose. The folder check below would also catch a temporary file or a second copy under
    // "pic.png".
    EXPECT_EQ(name, "pic.png");
    EXPECT_EQ(QByteArray::fromStdString(testsupport::readFile(target)), plain);
    EXPECT_EQ(FolderEntries(), QStringList { "T300.png" });
}

// Whatever goes wrong, nothing partial appears under the final name, and a
// picture kept there from before stays as it was.
TEST_F(LoaderTest, FailedDownloadLeavesNoPartialFile)
{
    struct Case {
        const char* name;
        Json fault;
        const char* faultPath; // null: the download itself
    };
    const std::vector<Case> cases = {
        { "reset mid-transfer", { { "action", "cut" }, { "bytes", 40000 } }, nullptr },
        { "reset before the reply", { { "action", "reset" } }, nullptr },
        { "no Filename header", { { "rawB64", QByteArray(64, 'z').toBase64().toStdString() } }, nullptr },
        { "HTTP 404", { { "status", 404 } }, nullptr },
        { "authorisation refused", { { "result", 5 } }, TFileAuthRequester::kDownloadAuthPath },
    };
    // Longer than the 40000 bytes after which the first case cuts the connection, so that the cut
    // falls inside the body.
    const QString url = SeedFile("IDPIC1", QByteArray(100000, 'n'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString fresh = Folder("fresh.png");
        const QString kept = WriteFile("kept.png", "older picture");
        server.script(c.faultPath ? c.faultPath : QUrl(url).path().toStdString(), c.fault);
        QString name = "unchanged";
        EXPECT_FALSE(Download(url, fresh, name));
        // Scripted again because the first download has used up the fault. Without it the second
        // one would succeed and replace the older picture.
        server.script(c.faultPath ? c.faultPath : QUrl(url).path().toStdString(), c.fault);
        EXPECT_FALSE(Download(url, kept, name));
        EXPECT_EQ(name, "unchanged");
        EXPECT_FALSE(QFile::exists(fresh));
        EXPECT_EQ(testsupport::readFile(kept), "older picture");
        EXPECT_EQ(FolderEntries(), QStringList { "kept.png" });
        // Drops whatever fault a case left unused, so it cannot answer a request of the next case.
        server.call("/script/clear");
    }
}

// The loader sends the file authorisation to the session's file server only,
// and takes no more than its bounds allow.
TEST_F(LoaderTest, DownloadsStayOnTheFileServerAndWithinTheirBounds)
{
    const QString url = SeedFile("IDPIC1", QByteArray(100000, 'b'));
    QUrl elsewhere(url);
    // Port and path stay as they were, so a request sent there in spite of the different host name
    // would still show in this server's log.
    elsewhere.setHost(QStringLiteral("localhost"));
    struct Case {
        const char* name;
        QString dnUrl;
        Json fault; // on the file's path
        int64_t maxBytes;
        int timeLimitMs;
    };
    // The second case announces 100000 bytes against a bound of 50000. The third holds the reply
    // for 3000 ms against a limit of 500 ms. In both the other limit stays at its usual value, so
    // just one of them can be the cause.
    const Case cases[] = {
        { "another host", elsewhere.toString(), {}, 0, TClientHttpAgent::kDownloadTimeLimit },
        { "announced beyond the bound", url, {}, 50000, TClientHttpAgent::kDownloadTimeLimit },
        { "slower than the time limit", url, { { "delayMs", 3000 } }, 0, 500 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.fault.empty())
            server.script(QUrl(url).path().toStdString(), c.fault);
        // The number the next logged request will get. Starting there keeps requests of earlier
        // cases out of the checks below.
        const long since = server.log().size() + 1;
        QString name = "unchanged";
        EXPECT_FALSE(Download(c.dnUrl, Folder("fresh.png"), name, c.maxBytes, c.timeLimitMs));
        EXPECT_EQ(name, "unchanged");
        EXPECT_TRUE(FolderEntries().isEmpty());
        // A foreign host has to be noticed before the authorisation is requested, so neither path
        // may be logged. The other two cases do talk to the server and are left out of this check.
        if (c.dnUrl != url) {
            EXPECT_TRUE(server.log(since, QUrl(url).path().toStdString()).empty());
            EXPECT_TRUE(server.log(since, TFileAuthRequester::kDownloadAuthPath).empty());
        }
        server.call("/script/clear");
    }
}

} // namespace
