// Uploads and downloads through the agents against the stand-in server, which
// decrypts and encrypts files with its own implementation of the cipher.
#include "TransferFixture.h"

#include "FileCipherReference.h"
#include "foundation/base/AppOption.h"

#include <QElapsedTimer>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <thread>

namespace {

using namespace filetest;

using TransferTest = TransferFixture;

// Lists subfolders as well as files, hidden ones included, so anything a transfer leaves behind
// counts. Without the dot entries an empty folder gives 0, and so does a folder that does not
// exist.
QStringList FolderEntries(const QString& aPath)
{
    return QDir(aPath).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Sends the files up, has the server decrypt them, then fetches them back and compares. Upload and
// download use the same message ids, because the id is part of the file key. WaitEnd still tells
// them apart, since it also looks at the type of the report.
TEST_F(TransferTest, FilesTravelByteExactBothWays)
{
    struct Case {
        qsizetype size;
        QString secret;
    };
    // The sizes sit around the 16-byte block: nothing at all, a tail alone (15), one block without
    // a tail (16), two blocks and 1 byte (33), two blocks and 6 bytes (38), and 65536 blocks. The
    // last case repeats 38 bytes with a secret, which goes into the key.
    const Case cases[] = { { 0, {} }, { 15, {} }, { 16, {} }, { 33, {} }, { 38, {} }, { 1 << 20, {} },
        { 38, "roomsecret" } };
    // The test does not create this folder, so the download agent has to make it.
    const QString store = Folder("store");
    // Files stream to disk: the bound of replies held in memory does not apply.
    const commtest::MaxReplySize smallBound(64 << 10);

    std::vector<QString> dnUrls;
    // The whole batch is posted before the first wait, so items pile up in the agent's queue. The
    // index seeds the pattern: the two files of 38 bytes differ, and one delivered in place of the
    // other would be noticed.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const QString name = QStringLiteral("f%1.bin").arg(i);
        ASSERT_TRUE(testsupport::writeFile(Folder(name), Pattern(cases[i].size, int(i)).toStdString()));
        PostFile(QStringLiteral("IDT100UP%1").arg(i), Folder(name), cases[i].secret);
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const QString msgId = QStringLiteral("IDT100UP%1").arg(i);
        const QString name = QStringLiteral("f%1.bin").arg(i);
        const QByteArray plain = Pattern(cases[i].size, int(i));
        const auto* end = WaitEnd<THttpUploadStatusMsg>(msgId);
        ASSERT_NE(end, nullptr) << msgId.toStdString();
        ASSERT_TRUE(end->Success) << end->ErrMsg.toStdString();
        EXPECT_EQ(end->Progress, 100);
        EXPECT_EQ(end->FileName, Folder(name));
        EXPECT_EQ(end->TalkID, "T100");
        EXPECT_EQ(end->RoomID, "T200");
        // The server is given the same secret as the upload. If the client had left it out of the
        // key, the plain hash would not match.
        const Json stored = ServerFile(end->DnUrl, msgId, cases[i].secret);
        EXPECT_EQ(stored["size"], cases[i].size);
        EXPECT_EQ(stored["name"], name.toStdString());
        EXPECT_EQ(stored["plainSha256"], Sha256Hex(plain).toStdString()) << "size " << cases[i].size;
        // Kept in the order of the cases, so the download loop can pair URL, name and secret by
        // index.
        dnUrls.push_back(end->DnUrl);
    }

    for (size_t i = 0; i < std::size(cases); ++i)
        DownloadFile(QStringLiteral("IDT100UP%1").arg(i), QStringLiteral("f%1.bin").arg(i), dnUrls[i], store,
            cases[i].secret);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto* end = WaitEnd<THttpDownloadStatusMsg>(QStringLiteral("IDT100UP%1").arg(i));
        ASSERT_NE(end, nullptr);
        ASSERT_TRUE(end->Success) << end->ErrMsg.toStdString();
        EXPECT_EQ(end->FileName, QStringLiteral("f%1.bin").arg(i));
        EXPECT_EQ(end->SaveFileName, QDir(store).filePath(QStringLiteral("f%1.bin").arg(i)));
        EXPECT_EQ(end->PostFileWorkType, pfwFileOpen);
        EXPECT_EQ(QByteArray::fromStdString(testsupport::readFile(end->SaveFileName)),
            Pattern(cases[i].size, int(i)))
            << "size " << cases[i].size;
    }
    EXPECT_EQ(FolderEntries(store).size(), std::size(cases)); // no part file left behind
}

// Changes the byte that the partial block is XORed with on both sides and checks that client and
// server still understand each other. 165 is 0xA5, so a tail byte 0x10 travels as 0xB5, where the
// default 0x5A would give 0x4A.
TEST_F(TransferTest, BothEndsUseTheDeploymentsFileTailByte)
{
    constexpr uint8_t kDeploymentTail = 165;
    ASSERT_TRUE(testsupport::writeFile(user.home.appFolder() + "option.ini", "FileTailXorByte=165\n"));
    // The destructor runs on every way out of the test, also when an ASSERT returns early, so this
    // test's options do not stay behind for later ones. For that it has to be declared before the
    // options are loaded below.
    struct TOptionsFreed {
        ~TOptionsFreed() { FreeAppOption(); }
    } freed;
    // Has to come after option.ini is written, so that the options read here contain the new byte.
    AppOption();
    server.call("/config/set", { { "fileXorByte", kDeploymentTail } });

    // 38 bytes leave a tail of 6 after two blocks. With a multiple of 16 the XOR byte would never
    // be used and the test would prove nothing.
    const QByteArray plain = Pattern(38);
    ASSERT_TRUE(testsupport::writeFile(Folder("tail.bin"), plain.toStdString()));
    PostFile("IDT100TAIL", Folder("tail.bin"));
    const auto* up = WaitEnd<THttpUploadStatusMsg>("IDT100TAIL");
    ASSERT_NE(up, nullptr);
    ASSERT_TRUE(up->Success) << up->ErrMsg.toStdString();
    const Json stored = ServerFile(up->DnUrl, "IDT100TAIL");
    // Computes the expected cipher text apart from the client, with the key made from the talk id
    // T100 followed by the message id. Comparing the stored bytes with it catches a mistake that
    // client and server might share, which the plain hash alone would let pass.
    const QByteArray cipher = Transform(plain, FileKey("T100IDT100TAIL"), true, kDeploymentTail);
    EXPECT_EQ(stored["sha256"], Sha256Hex(cipher).toStdString()) << "the bytes on the wire";
    EXPECT_EQ(stored["plainSha256"], Sha256Hex(plain).toStdString()) << "as the server reads them";

    DownloadFile("IDT100TAIL", "tail.bin", up->DnUrl, Folder("store"));
    const auto* down = WaitEnd<THttpDownloadStatusMsg>("IDT100TAIL");
    ASSERT_NE(down, nullptr);
    ASSERT_TRUE(down->Success) << down->ErrMsg.toStdString();
    EXPECT_EQ(QByteArray::fromStdString(testsupport::readFile(down->SaveFileName)), plain);
}

// Checks the order of the reports: one begin at 0, then working steps that grow, then the end. The
// handler called for the worker must get a report object of its own, since both handlers take
// ownership of what they are given.
TEST_F(TransferTest, ProgressComesInStepsBeforeOneEndAndTheWorkerGetsACopy)
{
    ASSERT_TRUE(testsupport::writeFile(Folder("big.bin"), Pattern(4 << 20).toStdString()));
    PostFile("IDT100BIG", Folder("big.bin"));
    const auto* end = WaitEnd<THttpUploadStatusMsg>("IDT100BIG");
    ASSERT_NE(end, nullptr);
    ASSERT_TRUE(end->Success);

    const auto steps = ReportsOf("IDT100BIG");
    // Begin, at least one step and the end. With fewer, the loop below would have nothing to
    // check.
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(steps.front()->WorkStatus, hwtBegin);
    EXPECT_EQ(steps.front()->Progress, 0);
    EXPECT_EQ(steps.back(), end);
    int last = 0;
    // Leaves out the first and the last report, which are the begin and the end checked above.
    for (size_t i = 1; i + 1 < steps.size(); ++i) {
        EXPECT_EQ(steps[i]->WorkStatus, hwtWorking);
        // A step has to be at least 4 points above the one before, counted from 0: 4, 8, 12 pass,
        // while 4, 7 fail. This keeps a large file from flooding the main thread, as no more than
        // 25 steps fit up to 100.
        EXPECT_GT(steps[i]->Progress - last, 3);
        last = steps[i]->Progress;
    }
    EXPECT_LE(last, 100);

    // This list has its own lock because its handler need not run on the main thread. The list of
    // main-thread reports is read without one.
    std::lock_guard<std::mutex> lock(threadReportsLock);
    // The second handler gets the end and none of the steps. As there is no wait here, its copy
    // must have been delivered by the time the main thread has the end report.
    ASSERT_EQ(threadReports.size(), 1u);
    const auto* copy = dynamic_cast<const THttpUploadStatusMsg*>(threadReports[0].get());
    ASSERT_NE(copy, nullptr);
    // Compares addresses: equal content in a separate object is wanted.
    EXPECT_NE(copy, end);
    EXPECT_EQ(copy->MsgID, "IDT100BIG");
    EXPECT_EQ(copy->DnUrl, end->DnUrl);
    EXPECT_TRUE(copy->Success);
}

// Network pieces need not end on block bounds, so the download has to carry unfinished blocks over
// from one piece to the next. The server is told how to cut its replies, and the decrypted file
// must not show it.
TEST_F(TransferTest, DownloadsArrivingInOddPiecesDecrypt)
{
    struct Case {
        qsizetype size;
        Json pieces;
        int delayMs;
    };
    // In the first case 7 bytes give no block yet, 30 more make 37, which is two blocks with 5
    // left over, and the last byte completes a tail of 6. In the third, a piece of 4099 bytes is
    // 256 blocks and 3 bytes, so the carry-over starts with the first piece.
    const Case cases[]
        = { { 38, { 7, 30, 1 }, 20 }, { 33, { 1 }, 1 }, { (1 << 20) + 5, { 4099, 13, 7 }, 0 } };
    for (size_t i = 0; i < std::size(cases); ++i) {
        server.call(
            "/config/set", { { "filePieces", cases[i].pieces }, { "filePieceDelayMs", cases[i].delayMs } });
        const QString msgId = QStringLiteral("IDT100ODD%1").arg(i);
        const QByteArray plain = Pattern(cases[i].size, 7);
        // The message id serves as folder name too. The cases share one file name, and in a common
        // folder the later files would be stored under a changed name.
        DownloadFile(msgId, "odd.bin", SeedFile(msgId, "odd.bin", plain), Folder(msgId));
        const auto* end = WaitEnd<THttpDownloadStatusMsg>(msgId);
        ASSERT_NE(end, nullptr);
        ASSERT_TRUE(end->Success) << end->ErrMsg.toStdString();
        EXPECT_EQ(QByteArray::fromStdString(testsupport::readFile(end->SaveFileName)), plain)
            << "size " << cases[i].size;
    }
}

// The name comes from the message and cannot be relied on. The agent has to reduce it to a plain
// file name, keep it within the length the file system takes and find a free variant when it is in
// use, without touching the files already there.
TEST_F(TransferTest, DownloadNamesNeverOverwriteAndStayInTheStoreFolder)
{
    const QString store = Folder("store");
    QDir().mkpath(store);
    // Fixes the time, because the last resort for a free name starts with it: the end of 2016
    // becomes 161231235959.
    download.setNowSource([] { return QDateTime(QDate(2016, 12, 31), QTime(23, 59, 59)); });
    const QByteArray plain = Pattern(20);
    const QString prefix = TClientHttpDownloadAgent::kCopyPrefix;

    struct Case {
        QString name; // as the message gives it
        QStringList existing; // already in the store
        QString stored; // expected, empty: no file
    };
    // A taken name gets the copy prefix once more for each try. When the name itself and its
    // variants with one to four prefixes exist, the time stamp is used instead. For the long
    // names, a Hangul letter takes 3 bytes in UTF-8: 83 of them and ".pdf" make 253 bytes, and one
    // more would make 256. With a prefix, its bytes are taken off the 251 left beside the
    // extension before dividing by 3.
    const Case cases[] = {
        { "a.txt", {}, "a.txt" },
        { "b.txt", { "b.txt", prefix + "b.txt" }, prefix + prefix + "b.txt" },
        { "c.txt",
            { "c.txt", prefix + "c.txt", prefix + prefix + "c.txt", prefix + prefix + prefix + "c.txt",
                prefix + prefix + prefix + prefix + "c.txt" },
            "161231235959_c.txt" },
        { "../../escape.txt", {}, "escape.txt" },
        { "..\\..\\win.txt", {}, "win.txt" },
        { "/etc/abs.txt", {}, "abs.txt" },
        { "line\nbreak.txt", {}, "linebreak.txt" },
        // 300 bytes: cut to the file system's 255 on a character's bounds, the extension kept.
        { QString(100, u'가') + ".pdf", {}, QString(83, u'가') + ".pdf" },
        { QString(100, u'나') + ".pdf", { QString(83, u'나') + ".pdf" },
            prefix + QString((251 - prefix.toUtf8().size()) / 3, u'나') + ".pdf" },
        // Shown right to left, "conexe.png".
        { QString::fromUtf8("con\u202Egnp.exe"), {}, "congnp.exe" },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        for (const QString& existing : cases[i].existing)
            ASSERT_TRUE(testsupport::writeFile(QDir(store).filePath(existing), "old"));
        const QString msgId = QStringLiteral("IDT100N%1").arg(i);
        // The server knows the file as "x", so the expected names can only come from the message.
        DownloadFile(msgId, cases[i].name, SeedFile(msgId, "x", plain), store);
        const auto* end = WaitEnd<THttpDownloadStatusMsg>(msgId);
        ASSERT_NE(end, nullptr);
        ASSERT_TRUE(end->Success) << cases[i].name.toStdString() << ": " << end->ErrMsg.toStdString();
        EXPECT_EQ(end->SaveFileName, QDir(store).filePath(cases[i].stored));
        EXPECT_EQ(QByteArray::fromStdString(testsupport::readFile(end->SaveFileName)), plain);
        for (const QString& existing : cases[i].existing)
            EXPECT_EQ(testsupport::readFile(QDir(store).filePath(existing)), "old");
    }
    EXPECT_FALSE(QFile::exists(work.filePath("escape.txt")));
}

// Runs through the points at which a download can fail: the checks of name and URL, the
// authorisation, the reply and the choice of a free name. The end report must carry the reason, be
// the last one, and leave the folder as it was.
TEST_F(TransferTest, FailedDownloadsReportOnceAndLeaveNothing)
{
    // The last case puts a file under the time-stamped name in advance, which needs a known time.
    download.setNowSource([] { return QDateTime(QDate(2016, 12, 31), QTime(23, 59, 59)); });
    const QByteArray plain = Pattern(100);
    const QString prefix = TClientHttpDownloadAgent::kCopyPrefix;
    struct Case {
        const char* what;
        Json script; // applied to scriptPath before the download
        std::string scriptPath; // "{file}" is the file's own path
        QString name;
        QString dnUrl; // empty: the seeded file's URL
        QString errMsg; // expected; "*" any non-empty text
        QStringList existing;
    };
    // The text "AAAA" decodes to three bytes, hence the size 3 in the expected message. The last
    // case occupies all six names the agent tries: the plain one, those with one to four prefixes,
    // and the stamped one. An empty expected text means that the report comes without a reason.
    const Case cases[] = {
        { "refused authorisation", { { "result", 3 } }, "/talkex/reqdnauth", "a.bin", {}, "", {} },
        { "unknown file", {}, "", "a.bin", Url("/file/get/999"), "*", {} },
        { "no content", { { "status", 204 } }, "{file}", "a.bin", {}, "HTTP Response Code : 204", {} },
        { "connection reset", { { "action", "reset" } }, "{file}", "a.bin", {}, "*", {} },
        { "no announced size", { { "action", "flood" }, { "floodBytes", 1 << 20 } }, "{file}", "a.bin", {},
            "The reply does not announce its size.", {} },
        { "no file name", { { "rawB64", "AAAA" } }, "{file}", "a.bin", {},
            "Invalid File. size : 3, filename : ", {} },
        { "not http", {}, "", "a.bin", "file:///etc/passwd", "Invalid Download URL", {} },
        { "no usable name", {}, "", "..", {}, "Invalid File Name", {} },
        { "every name taken", {}, "", "t.bin", {}, "",
            { "t.bin", prefix + "t.bin", prefix + prefix + "t.bin", prefix + prefix + prefix + "t.bin",
                prefix + prefix + prefix + prefix + "t.bin", "161231235959_t.bin" } },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const QString msgId = QStringLiteral("IDT100F%1").arg(i);
        // A folder for each case, so the number of entries can be compared with the files that the
        // case itself put there.
        const QString store = Folder(msgId);
        QDir().mkpath(store);
        for (const QString& existing : c.existing)
            ASSERT_TRUE(testsupport::writeFile(QDir(store).filePath(existing), "old"));
        const QString seeded = SeedFile(msgId, "a.bin", plain);
        if (!c.script.empty()) {
            // The address of the seeded file is known only at this point, so the table uses a
            // placeholder for its path.
            const std::string path
                = c.scriptPath == "{file}" ? QUrl(seeded).path().toStdString() : c.scriptPath;
            server.script(path, c.script);
        }
        // Taken after seeding, so that the check at the end of the loop sees just the requests
        // made by this download.
        const long since = server.log().size() + 1;
        DownloadFile(msgId, c.name, c.dnUrl.isEmpty() ? seeded : c.dnUrl, store);
        const auto* end = WaitEnd<THttpDownloadStatusMsg>(msgId);
        ASSERT_NE(end, nullptr) << c.what;
        EXPECT_FALSE(end->Success) << c.what;
        if (c.errMsg == "*") {
            EXPECT_FALSE(end->ErrMsg.isEmpty()) << c.what;
        } else {
            EXPECT_EQ(end->ErrMsg, c.errMsg) << c.what;
        }
        EXPECT_EQ(ReportsOf(msgId).back(), end);
        // Compares counts: a partial file would add an entry, and a removed older file would take
        // one away.
        EXPECT_EQ(FolderEntries(store).size(), c.existing.size())
            << c.what << ": " << FolderEntries(store).join(", ").toStdString();
        // A URL that is not HTTP and a name with nothing usable in it are refused before any
        // authorisation is requested.
        if (c.dnUrl.startsWith("file:") || c.name == "..") {
            EXPECT_TRUE(server.log(since, "/talkex/reqdnauth").empty()) << c.what;
        }
    }
}

// A sender names the file's address: the one-time file authorisation goes to
// the session's file server only, never to another host.
TEST_F(TransferTest, DownloadsGoOnlyToTheSessionsFileServer)
{
    const QByteArray plain = Pattern(300);
    const QString seeded = SeedFile("IDT200", "a.bin", plain);
    QUrl elsewhere(seeded);
    elsewhere.setHost(QStringLiteral("localhost")); // the same server under a name the session does not use
    const long since = server.log().size() + 1;
    DownloadFile("IDT200", "a.bin", elsewhere.toString(), Folder("IDT200"));
    const auto* refused = WaitEnd<THttpDownloadStatusMsg>("IDT200");
    ASSERT_NE(refused, nullptr);
    EXPECT_FALSE(refused->Success);
    EXPECT_EQ(refused->ErrMsg, QString::fromUtf8(kForeignFileHostError));
    EXPECT_TRUE(server.log(since, elsewhere.path().toStdString()).empty()) << "nothing reached that host";
    EXPECT_TRUE(server.log(since, TFileAuthRequester::kDownloadAuthPath).empty());

    // The same content from the session's own address succeeds. This shows that the host was the
    // reason for the refusal, and that the agent goes on working after it.
    DownloadFile("IDT201", "a.bin", SeedFile("IDT201", "a.bin", plain), Folder("IDT201"));
    const auto* taken = WaitEnd<THttpDownloadStatusMsg>("IDT201");
    ASSERT_NE(taken, nullptr);
    EXPECT_TRUE(taken->Success) << taken->ErrMsg.toStdString();
}

// A failed upload must give its reason, no download URL and exactly one end report, which comes
// last. The same agent handles the cases one after another, so a failure must not stop it from
// taking the next item.
TEST_F(TransferTest, UploadFailuresEndWithTheirReason)
{
    ASSERT_TRUE(testsupport::writeFile(Folder("u.bin"), "payload"));
    struct Case {
        const char* what;
        Json script;
        std::string scriptPath;
        QString file;
        QString errMsg; // "*": any non-empty text
    };
    // The first two cases fail at the authorisation and share one message, whether the refusal is
    // in the reply's result or in its HTTP status. The third passes the authorisation and fails at
    // the upload itself. The last needs no script, as the file cannot be opened.
    const Case cases[] = {
        { "refused authorisation", { { "result", 3 } }, "/talkex/requpauth", Folder("u.bin"),
            "Request File Auth Fail!" },
        { "authorisation 401", { { "status", 401 } }, "/talkex/requpauth", Folder("u.bin"),
            "Request File Auth Fail!" },
        { "server error", { { "status", 500 } }, "/file/upload", Folder("u.bin"),
            "HTTP Response Code : 500" },
        { "missing file", {}, "", Folder("missing.bin"), "*" },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Scripts are not cleared between the cases because a scripted reply answers one request.
        // If the 401 stayed, the third case would fail at the authorisation and not with status
        // 500.
        if (!c.script.empty())
            server.script(c.scriptPath, c.script);
        const QString msgId = QStringLiteral("IDT100UF%1").arg(i);
        PostFile(msgId, c.file);
        const auto* end = WaitEnd<THttpUploadStatusMsg>(msgId);
        ASSERT_NE(end, nullptr) << c.what;
        EXPECT_FALSE(end->Success) << c.what;
        EXPECT_TRUE(end->DnUrl.isEmpty()) << c.what;
        if (c.errMsg == "*") {
            EXPECT_FALSE(end->ErrMsg.isEmpty()) << c.what;
        } else {
            EXPECT_EQ(end->ErrMsg, c.errMsg) << c.what;
        }
        const auto steps = ReportsOf(msgId);
        // WaitEnd returns the latest matching end report and would hide an earlier one, so the
        // ends are counted here.
        EXPECT_EQ(
            std::count_if(steps.begin(), steps.end(), [](auto r) { return r->WorkStatus == hwtEnd; }), 1)
            << c.what;
        EXPECT_EQ(steps.back(), end) << c.what;
    }
}

// An inactive agent has to throw to the caller at once, and a prefetch of the size limit must work
// without telling the progress handler anything.
TEST_F(TransferTest, InactiveAgentsRefuseItemsAndPrefetchReportsNothing)
{
    upload.SetActive(false);
    download.SetActive(false);
    try {
        PostFile("IDT100X", Folder("x"));
        // Reached when nothing was thrown. FAIL() records the failure and returns from the test,
        // so it does not land in the catch below.
        FAIL();
    } catch (const EQuenzaError& e) {
        EXPECT_EQ(e.message(), "TClientHttpUploadAgent not active");
    }
    try {
        DownloadFile("IDT100X", "x", Url("/file/get/1"), Folder("s"));
        FAIL();
    } catch (const EQuenzaError& e) {
        EXPECT_EQ(e.message(), "TClientHttpDownloadAgent not active");
    }

    upload.SetActive(true);
    upload.PrefetchFileUpLimitSize(TalkId(), user.account.stid, user.setting->Authenticator(),
        user.account.sessKey, Url(TFileAuthRequester::kUploadAuthPath));
    // Waits until the prefetch has reached the server. The file posted next therefore comes behind
    // it.
    EXPECT_EQ(server.waitRequests(TFileAuthRequester::kUploadAuthPath, 1).size(), 1u);
    ASSERT_TRUE(testsupport::writeFile(Folder("after.bin"), "x"));
    PostFile("IDT100AFTER", Folder("after.bin")); // queued behind the prefetch
    ASSERT_NE(WaitEnd<THttpUploadStatusMsg>("IDT100AFTER"), nullptr);
    // Items are worked off in order, so once the later upload has ended, a report of the prefetch
    // would already be in the list. The loop also shows that the refused items left no report.
    for (const auto& r : reports)
        EXPECT_EQ(r->MsgID, "IDT100AFTER");
}

// An upload agent that lets the test act while it is being switched on.
class TInterceptedUploadAgent : public TClientHttpUploadAgent {
public:
    // Must be set before the agent is activated: CreateWorker calls it unconditionally, and
    // calling an empty std::function throws.
    std::function<void()> DuringActivation;

protected:
    std::unique_ptr<THttpAgentWorkThread> CreateWorker() override
    {
        // The real worker is made first and the hook runs before it is handed back. The test's
        // code thus runs in the middle of the activation, when the worker exists but the agent has
        // not received it yet.
        std::unique_ptr<THttpAgentWorkThread> worker = TClientHttpUploadAgent::CreateWorker();
        DuringActivation();
        return worker;
    }
};

// A file posted from another thread while the agent is being switched on is
// either refused (the agent is not on yet) or uploaded, never left waiting.
TEST_F(TransferTest, FilePostedDuringActivationIsNeverMissed)
{
    ASSERT_TRUE(testsupport::writeFile(Folder("early.bin"), "early"));
    TInterceptedUploadAgent agent;
    agent.setClock(std::make_shared<TNoPauseClock>());
    // Delivers into the fixture's list, so WaitEnd and its matching by message id work for this
    // agent as well.
    agent.setOnProgress([this](TClientHttploadAgent&, std::unique_ptr<THttpFileStatusMsgObj> aMsg) {
        reports.push_back(std::move(aMsg));
    });
    const auto post = [&] {
        agent.PostFile("IDT100EARLY", TalkId(), "T200", Folder("early.bin"), user.account.stid,
            user.setting->Authenticator(), user.account.sessKey, Url(TFileAuthRequester::kUploadAuthPath), {},
            0);
    };
    // A plain bool is enough: the other thread writes it, and it is read after join(), which
    // orders the two accesses.
    bool refused = false;
    agent.DuringActivation = [&] {
        std::thread other([&] {
            // The refusal has to be caught inside the thread, since an exception leaving a
            // thread's function ends the process.
            try {
                post();
            } catch (const EQuenzaError&) {
                refused = true;
            }
        });
        // Holds the activation until the other thread is done, so the post surely falls into it.
        // This also means that PostFile must not wait for the activation to finish, or the join
        // would never return.
        other.join();
    };
    agent.SetActive(true);
    // A refused file was not queued, so it is posted again now that the agent is on. An accepted
    // one must be found by the worker without further help. Either way one upload is due.
    if (refused)
        post();
    const auto* end = WaitEnd<THttpUploadStatusMsg>("IDT100EARLY", std::chrono::seconds(5));
    ASSERT_NE(end, nullptr);
    EXPECT_TRUE(end->Success) << end->ErrMsg.toStdString();
    agent.SetActive(false);
}

// Switching the agent off must break off a request that waits for its answer, and drop what is
// queued behind it.
TEST_F(TransferTest, DeactivatingCutsTheRunningTransfer)
{
    ASSERT_TRUE(testsupport::writeFile(Folder("slow.bin"), Pattern(1 << 20).toStdString()));
    // Scripted before posting, so that the first upload is still waiting when the agent is
    // switched off.
    server.script("/file/upload", { { "delayMs", 30000 } });
    PostFile("IDT100SLOW", Folder("slow.bin"));
    PostFile("IDT100QUEUED", Folder("slow.bin"));
    // The request is logged when it arrives; the server holds its answer.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !server.log(0, "/file/upload").empty(); }));

    QElapsedTimer timer;
    timer.start();
    upload.SetActive(false);
    // Waiting for the held answer would take about 30 s, so staying below 10 s shows that the
    // request was cut, with ample room for a slow machine.
    EXPECT_LT(timer.elapsed(), 10000); // the server would answer after 30 s
    // The condition never holds, so this waits the full 100 ms and gives late reports time to
    // arrive before the list is checked.
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(100));
    for (const auto& r : reports) {
        EXPECT_EQ(r->MsgID, "IDT100SLOW"); // the queued item was never started
        // The cut upload may end with a failure report or with none at all. What must not appear
        // is a successful end.
        EXPECT_FALSE(r->WorkStatus == hwtEnd && r->Success);
    }
}

} // namespace
