// HTML export from a real store file into real folders, with progress
// through the message pump.
#include "core/export/ExportLib.h"

#include "foundation/client/ClientLib.h"
#include "tests/core/store/TablesTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QRegularExpression>
#include <mutex>

namespace {

using namespace storetest;

// The dollar sign becomes a hyphen in the file name, so this room is written to RM-1234.html.
const QString kGroup = QStringLiteral("RM$1234");
const QString kHostileName = QStringLiteral("<img src=x onerror=alert(1)>");
const QString kHostileBody = QStringLiteral("<script>alert('x')</script> & \"q\"");

// The progress events of a job as text, in order.
class RecordingProgress : public IExportMsg {
public:
    void UpdateMainProgress(int aPercent) override { Add(QStringLiteral("main %1").arg(aPercent)); }
    void InitSubProgress(const QString& aText) override { Add("room " + aText); }
    void UpdateSubProgress(int aPercent) override { Add(QStringLiteral("sub %1").arg(aPercent)); }
    void WorkSuccess() override { Add("success"); }
    void WorkFailure() override { Add("failure"); }
    void RoomNotExported(const QString& aRoomTitle) override { Add("not exported " + aRoomTitle); }
    QStringList Events()
    {
        // Add runs on the export worker while a test may read from its own thread, so a copy is
        // returned under the lock.
        std::lock_guard lock(mutex);
        return events;
    }
    // Called on the worker with the mutex held, so it must not call Events or a progress method,
    // which would lock the same non-recursive mutex again. Set it before the job starts.
    std::function<void()> onRoom;

private:
    void Add(const QString& event)
    {
        std::lock_guard lock(mutex);
        events << event;
        // The hook runs before InitSubProgress returns, so a stop it sets is in place before the
        // job goes on with that room.
        if (event.startsWith("room") && onRoom)
            onRoom();
    }
    std::mutex mutex;
    QStringList events;
};

// AddRoom fills the store, AllRoomsJob describes the export, Run carries it out and returns the
// recorded events, and the tests read the written files back. kUUID ties the first two together: a
// secret room's key is stored under it, and the job is given the same value.
class ExportTest : public TablesTest {
protected:
    static constexpr char kUUID[] = "DEVICE-UUID";
    static constexpr char kRoomKey[] = "Ab3-dE_fGh1jKlMn";

    // A room whose last message is dated aDate, holding aMessages messages from
    // Lee; a secret room's are sealed under its key, which is stored as this
    // device keeps it.
    void AddRoom(const QString& aRoomId, const QString& aNames, const char* aDate, int aMessages = 1)
    {
        // The last message is a field of the room, apart from the messages inserted below, so a
        // room added with aMessages 0 still has one.
        store().setChatRoomAddUsers(
            aRoomId, kMe + ';' + kLee, aNames, kLee, QStringLiteral("last <msg>"), QString(), At(aDate));
        const bool secret = getRoomType(aRoomId) == rtSecret;
        if (secret)
            store().updateSecretKey(aRoomId, EncryptStoredRoomKey(kRoomKey, aRoomId, kUUID));
        for (int i = 0; i < aMessages; ++i) {
            // Room id and counter keep the message ids apart within and across rooms, as in
            // ID0456SM$new.2; the messages added here for one room share one date.
            Json msg = ChatMsg(QStringLiteral("ID0456%1.%2").arg(aRoomId).arg(i), kLee, kMe, aDate);
            if (secret)
                EncryptJsonBodyField(msg, kRoomKey);
            store().insertTalkMsg(aRoomId, msg, msSendOK);
        }
    }

    TExportAllRoomsJob AllRoomsJob(const QString& aDir)
    {
        TExportAllRoomsJob job;
        job.DBMgr = &store();
        job.SaveDir = aDir;
        job.MyTalkUserID = kMe;
        job.MyUserID = kUserId;
        job.UUID = kUUID;
        return job;
    }

    // Runs a job on the export worker and waits for it.
    QStringList Run(const TExportExecProc& aJob, RecordingProgress& aProgress)
    {
        TExportEvtObj evtObj;
        evtObj.ExportIntf = &aProgress;
        TExportWorkThread worker(evtObj, aJob);
        EXPECT_TRUE(evtObj.Started);
        worker.Join();
        EXPECT_FALSE(evtObj.Started);
        // Read after Join, so the list is complete up to the closing success or failure.
        return aProgress.Events();
    }

    static QString Read(const QString& path) { return QString::fromStdString(testsupport::readFile(path)); }

    // The src values of a page other than the search script's.
    static QStringList Sources(const QString& page)
    {
        // A picture whose source was dropped still counts, as an empty string, so its place in the
        // page order stays visible.
        QStringList sources;
        static const QRegularExpression src(QStringLiteral("src=\"([^\"]*)\""));
        for (const QRegularExpressionMatch& m : src.globalMatch(page))
            if (m.captured(1) != QLatin1String("find5.js"))
                sources << m.captured(1);
        return sources;
    }

    QTemporaryDir target;
};

TEST_F(ExportTest, OutsideTextIsEscapedAndOnlyInlinePicturesRemain)
{
    AddRoom(kGroup, kHostileName, "2024-05-06 01:00:00.000");
    Json named = ChatMsg(QStringLiteral("ID0456n"), kLee, kMe, "2024-05-06 01:00:01.000", kHostileBody);
    named["fromn"] = kHostileName.toStdString();
    store().insertTalkMsg(kGroup, named, msSendOK);
    const char* const sources[]
        = { "javascript:alert(1)", "http://evil.example/x.png", "data:image/png;base64,QUJD" };
    for (int i = 0; i < 3; ++i) {
        // Seconds 02 to 04, after the two messages above and before the own one at 09.
        const QByteArray date = QStringLiteral("2024-05-06 01:00:0%1.000").arg(i + 2).toLatin1();
        Json image = ChatMsg(
            QStringLiteral("ID0456i%1").arg(i), kLee, kMe, date.constData(), QString::fromLatin1(sources[i]));
        image["type"] = "IMG";
        image["attach"] = "<b>사진</b>.png";
        store().insertTalkMsg(kGroup, image, msSendOK);
    }
    store().insertTalkMsg(
        kGroup, ChatMsg(QStringLiteral("ID0123m"), kMe, kLee, "2024-05-06 01:00:09.000"), msSendOK);

    TExportAllRoomsJob job = AllRoomsJob(target.path());
    job.RoomTitles[kGroup] = QStringLiteral("<i>팀</i>");
    RecordingProgress progress;
    EXPECT_EQ(Run([&](TExportEvtObj& e) { ExportAllRooms(e, job); }, progress).last(), "success");

    const QString index = Read(target.filePath("index.html"));
    EXPECT_TRUE(index.contains(
        "<div class=\"mpeople\">&lt;i&gt;팀&lt;/i&gt;(" + kHostileName.toHtmlEscaped() + ")</div>"))
        << index.toStdString();
    EXPECT_TRUE(index.contains("<a target=\"room\" href=\"./RM-1234.html\">"));
    EXPECT_TRUE(index.contains("last &lt;msg&gt;"));

    const QString page = Read(target.filePath("RM-1234.html"));
    EXPECT_FALSE(page.contains("<script>alert") || page.contains("<img src=x") || page.contains("<b>사진"))
        << page.toStdString();
    EXPECT_TRUE(page.contains("<pre>" + kHostileBody.toHtmlEscaped()));
    EXPECT_TRUE(page.contains("[ " + kHostileName.toHtmlEscaped() + " ]"));
    EXPECT_TRUE(page.contains("<div class=\"m_title\"> " + kHostileName.toHtmlEscaped() + " "));
    EXPECT_EQ(Sources(page), QStringList({ "", "", "data:image/png;base64,QUJD" }))
        << "only the inline picture keeps its source";
    // Six messages alternate between two backgrounds, three of each: the one from AddRoom, the
    // named one, three pictures and the own one.
    EXPECT_EQ(page.count("style=\"background-color:white;\""), 3);
    EXPECT_EQ(page.count("style=\"background-color:#f6f6fa;\""), 3);
    EXPECT_EQ(page.count("class=\"m_rcont\""), 1) << "the user's own message, without a name line";
    EXPECT_TRUE(page.contains("href=\"export.css\"")) << "no remote host";
    EXPECT_TRUE(
        QFileInfo::exists(target.filePath("export.css")) && QFileInfo::exists(target.filePath("find5.js")));
}

TEST_F(ExportTest, AllRoomsGoNewestFirstWithTheirProgressThroughThePump)
{
    // Added oldest first, so the newest-first order expected below cannot come from the order of
    // insertion.
    AddRoom(QStringLiteral("RM$old"), QStringLiteral("오래된 방"), "2024-05-01 00:00:00.000");
    AddRoom(kLee, QStringLiteral("이영희"), "2024-05-03 00:00:00.000", 0);
    AddRoom(QStringLiteral("SM$new"), QStringLiteral("새 방"), "2024-05-05 00:00:00.000", 3);

    TPMsgListener listener;
    listener.SetActive(true);
    QStringList events;
    listener.SetOnReceive([&](std::unique_ptr<TPMsgObj> msg) {
        const auto* e = dynamic_cast<TPExportMsgObj*>(msg.get());
        ASSERT_NE(e, nullptr);
        // Command, value and text in one string: 2 opens a room, 3 is its progress, 1 the overall
        // progress and 4 the success at the end.
        events << QStringLiteral("%1 %2 %3").arg(int(e->ExportCmd)).arg(e->ProgValue).arg(e->SubText);
    });
    TExportMsgPoster poster(listener);
    TExportEvtObj evtObj;
    evtObj.ExportIntf = &poster;
    const TExportAllRoomsJob job = AllRoomsJob(target.path());
    TExportWorkThread worker(evtObj, [&](TExportEvtObj& e) { ExportAllRooms(e, job); });
    // The events arrive through the message pump after the worker posted them, so the wait is for
    // the closing event and not for the worker.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !events.isEmpty() && events.last().startsWith("4 "); }));
    // The room with three messages passes 33 and 67 as well and reports just 100, so the rule of
    // even percentages covers a room's own progress too. The room without messages still reports
    // 100.
    EXPECT_EQ(events,
        QStringList(
            { "2 0 새 방", "3 100 ", "2 0 이영희", "3 100 ", "2 0 오래된 방", "3 100 ", "1 100 ", "4 0 " }))
        << "overall progress only at even percentages (33 and 67 are odd)";
    QStringList files = QDir(target.path()).entryList(QDir::Files);
    files.sort();
    EXPECT_EQ(files,
        QStringList({ "RM-old.html", "SM-new.html", "export.css", "find5.js", "index.html",
            "lee@example.com.html" }));
    EXPECT_EQ(Read(target.filePath("SM-new.html")).count("<pre>hello\r\n"), 3) << "the secret room in clear";
    const QString index = Read(target.filePath("index.html"));
    EXPECT_LT(index.indexOf("SM-new.html"), index.indexOf("RM-old.html"));
    EXPECT_TRUE(index.contains("<div class=\"mpeople\">이영희</div>")) << "no own title: the members alone";
}

TEST_F(ExportTest, OneRoomGoesToTheChosenFile)
{
    // An ending other than html is replaced, html in capitals stays, and a missing ending is
    // added. The dot in a.b belongs to the folder, so a.b/room counts as having none.
    const struct {
        const char* given;
        const char* written;
    } paths[] = { { "a/room.txt", "a/room.html" }, { "a/room", "a/room.html" },
        { "a/room.HTML", "a/room.HTML" }, { "a.b/room", "a.b/room.html" } };
    for (const auto& p : paths)
        EXPECT_EQ(HtmlExportFilePath(QString::fromLatin1(p.given)), QString::fromLatin1(p.written))
            << p.given;

    AddRoom(kGroup, QStringLiteral("팀"), "2024-05-06 01:00:00.000", 2);
    TExportRoomJob job { &store(), HtmlExportFilePath(target.filePath("내 방.txt")), kMe, kGroup,
        QStringLiteral("<팀>"), QString(), QString() };
    RecordingProgress progress;
    // Two messages give 50 and 100; a single room reports neither a room start nor overall
    // progress.
    EXPECT_EQ(Run([&](TExportEvtObj& e) { ExportOneRoom(e, job); }, progress),
        QStringList({ "sub 50", "sub 100", "success" }));
    const QString page = Read(target.filePath("내 방.html"));
    EXPECT_TRUE(page.contains(" &lt;팀&gt; ")) << page.toStdString();
    EXPECT_EQ(page.count("class=\"m_lcont\""), 2);
}

TEST_F(ExportTest, FailuresReachTheCaller)
{
    AddRoom(kGroup, QStringLiteral("팀"), "2024-05-06 01:00:00.000");
    // A folder that is a file cannot be written to, whoever runs the test.
    ASSERT_TRUE(testsupport::writeFile(target.filePath("file"), "x"));
    RecordingProgress unwritable;
    EXPECT_EQ(
        Run([&, job = AllRoomsJob(target.filePath("file"))](TExportEvtObj& e) { ExportAllRooms(e, job); },
            unwritable)
            .last(),
        "failure");
    RecordingProgress oneRoom;
    const TExportRoomJob roomJob { &store(), target.filePath("file/room.html"), kMe, kGroup, "t", QString(),
        QString() };
    EXPECT_EQ(Run([&](TExportEvtObj& e) { ExportOneRoom(e, roomJob); }, oneRoom).last(), "failure");

    RecordingProgress raising;
    // The whole list is compared: an exception from the job has to end in one failure event and
    // nothing else.
    EXPECT_EQ(
        Run([](TExportEvtObj&) { throw EQuenzaError("store gone"); }, raising), QStringList { "failure" });
}

TEST_F(ExportTest, AStopEndsTheWalkAndStillWritesTheIndex)
{
    // The dates run from 1 to 5 May, so the walk begins with room 4.
    for (int n = 0; n < 5; ++n)
        AddRoom(QStringLiteral("RM$%1").arg(n), QStringLiteral("방%1").arg(n),
            qPrintable(QStringLiteral("2024-05-0%1 00:00:00.000").arg(n + 1)));
    const TExportAllRoomsJob job = AllRoomsJob(target.path());
    // The worker stores its event object here before it calls ExportAllRooms, because the hook
    // dereferences the pointer as soon as the first room is reported.
    std::atomic<TExportEvtObj*> running { nullptr };
    RecordingProgress progress;
    progress.onRoom = [&] { running.load()->StopWork = true; };
    // No sub event comes between, as the stop cuts off the room's messages, yet the room still
    // counts toward the overall progress: 1 of 5 is 20.
    EXPECT_EQ(Run(
                  [&](TExportEvtObj& e) {
                      running = &e;
                      ExportAllRooms(e, job);
                  },
                  progress),
        QStringList({ "room 방4", "main 20", "failure" }))
        << "the newest room was under way when the stop came";
    // The interrupted room keeps its row in the index, and the next in line, room 3, gets no file.
    EXPECT_EQ(Read(target.filePath("index.html")).count("<tr class"), 1);
    EXPECT_FALSE(QFileInfo::exists(target.filePath("RM-3.html")));

    RecordingProgress stopped;
    TExportEvtObj second;
    second.ExportIntf = &stopped;
    TExportWorkThread worker(second, [&](TExportEvtObj& e) { ExportAllRooms(e, job); });
    // How far the walk gets before this stop is left to timing, so just the last event is checked.
    worker.StopAndJoin();
    EXPECT_FALSE(second.Started);
    EXPECT_EQ(stopped.Events().last(), "failure");
}

TEST_F(ExportTest, AHundredRoomsReportEachEvenPercentUntilStopped)
{
    // Room n is dated n seconds after midnight: room 75 gets 00:01:15, and room 99, at 00:01:39,
    // is the newest. The zero padding keeps the times well formed and their texts in time order.
    for (int n = 0; n < 100; ++n)
        AddRoom(QStringLiteral("RM$%1").arg(n), QStringLiteral("방%1").arg(n),
            qPrintable(QStringLiteral("2024-05-01 00:%1:%2.000")
                           .arg(n / 60, 2, 10, QChar(u'0'))
                           .arg(n % 60, 2, 10, QChar(u'0'))));
    const TExportAllRoomsJob job = AllRoomsJob(target.path());
    std::atomic<TExportEvtObj*> running { nullptr };
    int started = 0;
    RecordingProgress progress;
    progress.onRoom = [&] {
        // The stop comes during the 51st of 100 rooms. That room still counts, but 51 is odd, so
        // the last overall event is 50 while the index has 51 rows.
        if (++started == 51)
            running.load()->StopWork = true;
    };
    const QStringList events = Run(
        [&](TExportEvtObj& e) {
            running = &e;
            ExportAllRooms(e, job);
        },
        progress);
    QStringList expectedMain;
    for (int percent = 2; percent <= 50; percent += 2)
        expectedMain << QStringLiteral("main %1").arg(percent);
    EXPECT_EQ(events.filter(QRegularExpression("^main ")), expectedMain);
    EXPECT_EQ(events.first(), "room 방99");
    EXPECT_EQ(events.last(), "failure");
    EXPECT_EQ(Read(target.filePath("index.html")).count("<tr class"), 51);
}

} // namespace
