// The store's table operations against bare SQL doing the same work on the same
// file in the same run. The file is generated once per run: 1,000 rooms of
// 1,000 messages each, written with bare SQL in one transaction. Beside them,
// a sync's 33,000 new contacts written as one batch, each on its own, and by
// bare SQL in one transaction.
#include "core/store/DbMgr.h"
#include "foundation/base/PelkoDateUtil.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

constexpr int kRooms = 1000;
constexpr int kMsgsPerRoom = 1000;
// The last ten messages of a room lie after its read date. Of messages 990 to 999 the user wrote
// 990, 993, 996 and 999, since every third one is the user's, so kBareUnreadCountSql counts six
// for a room, not ten.
constexpr int kUnreadPerRoom = 10;
constexpr int kInsertBatch = 10000;
constexpr int kPageSize = 20;

const QString kMyTalkId = QStringLiteral("0123");
const QString kMe = QStringLiteral("0123#kim@example.com");

const char* const kBodies[] = {
    "안녕하세요, 오늘 회의는 오후 3시에 3층 회의실에서 진행합니다. 자료는 공유 폴더를 확인해 주세요 :)",
    "네 확인했습니다. 보고서 초안은 내일 오전까지 올리겠습니다.",
    "점심 같이 드실 분? 12시에 로비에서 만나요",
    "The build is green again; release notes are in the wiki.",
};

QString Peer(int n)
{
    return QStringLiteral("1%1#user%1@example.com").arg(n, 3, 10, QChar('0'));
}

QString RoomId(int room)
{
    return QStringLiteral("RM$0123$2024%1").arg(room, 4, 10, QChar('0'));
}

// Message dates: whole minutes, so each is exact to the millisecond.
double DateOf(int room, int msg)
{
    // A date is days since the store's zero date, with the time as a fraction. The integer
    // division gives the whole days and the remainder the time: room 61, message 300 is minute 1 +
    // 2100 = 2101, so one day and 661 minutes, 11:01 on 2 January. Messages of a room lie seven
    // minutes apart, so no two in it share a date.
    const double firstDay = DateTimeToDbReal(QDateTime(QDate(2024, 1, 1), QTime(0, 0)));
    const int minute = room % 60 + msg * 7;
    return firstDay + minute / 1440 + double(minute % 1440) * 60000.0 / 86400000.0;
}

// The variant picks the text by its remainder, so four consecutive variants use all four bodies.
// The fields keep the order in which they are set here, because Json is the ordered kind.
Json MakeMsg(const QString& id, const QString& from, const QString& to, const QString& room,
    const QString& date, int variant)
{
    Json msg;
    msg["mcmd"] = "imsg";
    msg["id"] = id.toStdString();
    msg["from"] = from.toStdString();
    msg["fromn"] = "김철수";
    msg["stid"] = "ST-7f3a9c";
    msg["to"] = to.toStdString();
    msg["ton"] = "이영희;박소라";
    msg["ver"] = 2;
    msg["scmd"] = "wr";
    msg["type"] = "TEXT";
    msg["body"] = kBodies[variant % std::size(kBodies)];
    msg["rcnt"] = 2;
    msg["rmid"] = room.toStdString();
    msg["date"] = date.toStdString();
    return msg;
}

// A prepared statement of our own on the store's connection.
class BareStmt {
public:
    BareStmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~BareStmt() { sqlite3_finalize(stmt_); }
    // Not copyable, since two owners would finalize the same statement. An instance has to go
    // before its connection is closed, because sqlite3_close refuses while a statement is still
    // open.
    BareStmt(const BareStmt&) = delete;
    BareStmt& operator=(const BareStmt&) = delete;
    sqlite3_stmt* operator*() const { return stmt_; }
    void text(int index, const QString& value)
    {
        // SQLite wants the length in bytes, hence two per UTF-16 unit. SQLITE_TRANSIENT makes it
        // copy the text, so callers can pass temporaries such as to + ';' + from.
        sqlite3_bind_text16(stmt_, index, value.utf16(), int(value.size() * 2), SQLITE_TRANSIENT);
    }
    // For statements that return no rows. A failure is printed and the run goes on. The reset
    // comes last, after the error text is read, and is needed before the next row can be bound; it
    // keeps the old bindings, so a caller binds every parameter that changes.
    void run()
    {
        if (sqlite3_step(stmt_) != SQLITE_DONE)
            std::fprintf(stderr, "bare statement failed: %s\n", sqlite3_errmsg(sqlite3_db_handle(stmt_)));
        sqlite3_reset(stmt_);
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// A bare connection of our own on a file.
class BareDb {
public:
    explicit BareDb(const QString& file)
    {
        // Without SQLITE_OPEN_CREATE a missing file is an error and not a new empty database.
        sqlite3_open_v2(file.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    }
    ~BareDb() { sqlite3_close(db_); }
    BareDb(const BareDb&) = delete;
    BareDb& operator=(const BareDb&) = delete;
    sqlite3* get() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

QString ColumnText(sqlite3_stmt* stmt, int column)
{
    // SQL NULL becomes a null QString. The text is copied because SQLite's pointer holds only
    // until the next step, reset or finalize; the byte count is halved to get UTF-16 units.
    const void* text = sqlite3_column_text16(stmt, column);
    return text ? QString(static_cast<const QChar*>(text), sqlite3_column_bytes16(stmt, column) / 2)
                : QString();
}

// Members are destroyed in reverse order, so the store closes its file before the temporary folder
// around it is removed. Keep dir declared ahead of store.
struct TBenchStore {
    QTemporaryDir dir;
    std::unique_ptr<TDbMgr> store;
    std::vector<QString> rooms;
};
// Borrowed from main, which sets it once the file is generated and clears it after the last
// benchmark. Benchmarks can use it, code that runs before main cannot.
TBenchStore* gBench = nullptr;

// Needs gBench set and its store open. BM_OpenAndCheck_Store empties the store while it runs, so
// nothing may call this during that time.
TDbMgr& Store()
{
    return *gBench->store;
}

sqlite3* Db()
{
    return Store().SQLConn();
}

// Rows go straight into the three message tables, as the view's trigger
// would put them, in one transaction.
void Generate(TBenchStore& bench)
{
    bench.store = std::make_unique<TDbMgr>(bench.dir.path() + '/', kMyTalkId, QString(), false, kMe);
    sqlite3* db = bench.store->SQLConn();
    TLockGuard lock(bench.store->SqlLock());
    ExecSql(db, "BEGIN");
    BareStmt room(db,
        "INSERT INTO talkroom (tr_roomid, tr_roomusers, tr_roomusernames, tr_recentsenderid, "
        "tr_roomtitle, tr_recentdate, tr_roomtype) VALUES (?, ?, '김철수;이영희;박소라', ?, '', ?, 0)");
    BareStmt readDate(db, "INSERT INTO talkroomsub (tr_roomid, trs_readdate) VALUES (?, ?)");
    BareStmt msg(db,
        "INSERT INTO talkmsg (tm_msgid, tr_roomid, tm_jsonmsg, tm_msgstate, tm_date, tm_msgtype, "
        "tm_senderid) "
        "VALUES (?, ?, ?, 1, ?, 'wr', ?)");
    // The content row takes its rowid from the message row just inserted. It therefore has to run
    // straight after msg.run(), before the insert into talkmsgsub can change last_insert_rowid().
    BareStmt content(db, "INSERT INTO talkmsgcontent (rowid, content) VALUES (last_insert_rowid(), NULL)");
    BareStmt sub(db, "INSERT INTO talkmsgsub (tm_msgid, tms_to, tms_readcnt) VALUES (?, ?, ?)");
    for (int r = 0; r < kRooms; ++r) {
        const QString roomId = RoomId(r);
        // The two peers come from separate halves, 0 to 499 and 500 to 999, so they always differ.
        // Rooms 7 and 507 have the same members, peers 7 and 507.
        const QString a = Peer(r % 500);
        const QString b = Peer(500 + r % 500);
        const QString members = kMe + ';' + a + ';' + b;
        bench.rooms.push_back(roomId);
        for (int i = 0; i < kMsgsPerRoom; ++i) {
            // The sender rotates through the user, a and b, and the other two members are the
            // recipients. The user writes messages 0, 3, 6 and so on.
            const QString from = i % 3 == 0 ? kMe : i % 3 == 1 ? a : b;
            const QString to = from == kMe ? a + ';' + b : from == a ? kMe + ';' + b : kMe + ';' + a;
            // The sender's four-character talk id is part of the message id: message 1 of room 7,
            // sent by peer 7, is ID1007R0007M00001. The user's own ids begin with ID0123, which
            // the unread count looks for.
            const QString id = QStringLiteral("ID%1R%2M%3")
                                   .arg(from.left(4))
                                   .arg(r, 4, 10, QChar('0'))
                                   .arg(i, 5, 10, QChar('0'));
            // One date feeds both the JSON text and the tm_date column, so the two agree.
            const double date = DateOf(r, i);
            const QString json = JsonToRawByteString(MakeMsg(
                id, from, to, roomId, TPelkoDateUtil::FullDatetimeToStr(DbRealToDateTime(date)), r + i));
            msg.text(1, id);
            msg.text(2, roomId);
            msg.text(3, json);
            sqlite3_bind_double(*msg, 4, date);
            msg.text(5, from);
            msg.run();
            content.run();
            sub.text(1, id);
            // The sender goes last in the list. The unread count's SQL takes the part after the
            // last semicolon as the sender when tm_senderid is NULL.
            sub.text(2, to + ';' + from);
            // Messages 990 to 999 get a read count of 2 and the earlier ones 0, the same border as
            // the read date below.
            sqlite3_bind_int(*sub, 3, i >= kMsgsPerRoom - kUnreadPerRoom ? 2 : 0);
            sub.run();
        }
        room.text(1, roomId);
        room.text(2, members);
        room.text(3, kMe);
        sqlite3_bind_double(*room, 4, DateOf(r, kMsgsPerRoom - 1));
        room.run();
        readDate.text(1, roomId);
        // The read date is that of message 1000 - 1 - 10 = 989. The comparison is strictly
        // greater, and DateOf gives the same double for the same message, so 989 itself is read
        // and 990 is the first one after it.
        sqlite3_bind_double(*readDate, 2, DateOf(r, kMsgsPerRoom - 1 - kUnreadPerRoom));
        readDate.run();
    }
    ExecSql(db, "COMMIT");
}

// New messages for the insert runs; ids never repeat within a run.
std::vector<Json> NewMessages(int count)
{
    // Carries on from one call to the next over all insert benchmarks, so the second batch of
    // 10,000 starts at ID0456N00010000. It also shifts the date by that many milliseconds.
    static int next = 0;
    std::vector<Json> msgs;
    msgs.reserve(count);
    // This room is not among gBench->rooms, so the paging, unread, search and export runs keep
    // reading rooms of exactly 1,000 messages however many rows the inserts add.
    const QString room = QStringLiteral("RM$0123$insert");
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < count; ++i, ++next) {
        msgs.push_back(MakeMsg(QStringLiteral("ID0456N%1").arg(next, 8, 10, QChar('0')), Peer(456), kMe, room,
            TPelkoDateUtil::FullDatetimeToStr(now.addMSecs(next)), next));
    }
    return msgs;
}

// What insertTalkMsg binds, prepared for the bare statement.
struct TBareRow {
    QString id, room, type, to, json;
    double date;
    qint64 readCnt;
};

// All conversion from JSON happens here, and InsertBare calls it with the timer paused. The bare
// side thus times SQL on ready values, while the store is handed the Json and its work on it is
// timed.
std::vector<TBareRow> BareRows(const std::vector<Json>& msgs)
{
    std::vector<TBareRow> rows;
    for (const Json& msg : msgs) {
        rows.push_back({ QString::fromStdString(msg["id"].get<std::string>()),
            QString::fromStdString(msg["rmid"].get<std::string>()), "wr",
            QString::fromStdString(msg["to"].get<std::string>()) + ';'
                + QString::fromStdString(msg["from"].get<std::string>()),
            JsonToRawByteString(msg),
            DateTimeToDbReal(
                TPelkoDateUtil::FullStrToDateTime(QString::fromStdString(msg["date"].get<std::string>()))),
            msg["rcnt"].get<qint64>() });
    }
    return rows;
}

void InsertThroughStore(benchmark::State& state, bool oneTransaction)
{
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<Json> msgs = NewMessages(kInsertBatch);
        state.ResumeTiming();
        // Taken before BEGIN and released after COMMIT at the end of the iteration, so no other
        // user of this lock can slip a statement into the transaction on the shared connection.
        TLockGuard lock(Store().SqlLock());
        if (oneTransaction)
            ExecSql(Db(), "BEGIN IMMEDIATE");
        for (const Json& msg : msgs)
            Store().insertTalkMsg(QStringLiteral("RM$0123$insert"), msg, msSendOK);
        if (oneTransaction)
            ExecSql(Db(), "COMMIT");
    }
    state.SetItemsProcessed(state.iterations() * kInsertBatch);
}

void InsertBare(benchmark::State& state, bool oneTransaction)
{
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<TBareRow> rows = BareRows(NewMessages(kInsertBatch));
        state.ResumeTiming();
        TLockGuard lock(Store().SqlLock());
        // Goes into the view, as one statement per message, and leaves the split into the three
        // tables to its trigger. Preparing is timed once per batch. The statement is declared
        // after the lock, so it is finalized while the lock is still held.
        BareStmt insert(Db(),
            "INSERT INTO talkmsgview (msgid, roomid, msgdate, msgstate, msgtype, msgto, readcnt, jsonmsg) "
            "VALUES (?, ?, ?, 1, ?, ?, ?, ?)");
        // Without this each insert is a transaction of its own. IMMEDIATE takes the write lock at
        // the start and not at the first insert.
        if (oneTransaction)
            ExecSql(Db(), "BEGIN IMMEDIATE");
        for (const TBareRow& row : rows) {
            insert.text(1, row.id);
            insert.text(2, row.room);
            sqlite3_bind_double(*insert, 3, row.date);
            insert.text(4, row.type);
            insert.text(5, row.to);
            sqlite3_bind_int64(*insert, 6, row.readCnt);
            insert.text(7, row.json);
            insert.run();
        }
        if (oneTransaction)
            ExecSql(Db(), "COMMIT");
    }
    state.SetItemsProcessed(state.iterations() * kInsertBatch);
}

void BM_Insert10k_Store_CommitEach(benchmark::State& state)
{
    InsertThroughStore(state, false);
}
void BM_Insert10k_Bare_CommitEach(benchmark::State& state)
{
    InsertBare(state, false);
}
void BM_Insert10k_Store_OneTransaction(benchmark::State& state)
{
    InsertThroughStore(state, true);
}
void BM_Insert10k_Bare_OneTransaction(benchmark::State& state)
{
    InsertBare(state, true);
}

// A sync's contacts as the directory hands them to the store: new rows with
// a name, an office number and the further data of a record.
constexpr int kSyncContacts = 33000;

std::vector<TBuddyWrite> SyncContacts()
{
    std::vector<TBuddyWrite> writes;
    writes.reserve(kSyncContacts);
    for (int n = 0; n < kSyncContacts; ++n) {
        TBuddyRow row;
        row.TalkId = QStringLiteral("C%1").arg(n, 5, 10, QChar('0'));
        row.UserId = QStringLiteral("user%1@example.com").arg(n, 5, 10, QChar('0'));
        row.UserName = QStringLiteral("동료 %1").arg(n);
        // The talk id is unique but the phone number repeats after 10,000 contacts: contact 12345
        // has talk id C12345 and number 01012342345, the same number as contact 2345.
        row.UserTel = QStringLiteral("0101234%1").arg(n % 10000, 4, 10, QChar('0'));
        row.AdditionalInfo = QStringLiteral("{\"pver\":1,\"ppicver\":0,\"fstate\":0,\"ftype\":0,"
                                            "\"fdevicestate\":1,\"poffice\":{\"tel\":\"0212345678\"}}");
        writes.push_back({ bwAdd, std::move(row) });
    }
    return writes;
}

// Empties the table before each iteration, so that every run adds new rows; otherwise the second
// one would replace those of the first. It takes the store's lock itself and releases it on
// return.
void ClearContacts()
{
    TLockGuard lock(Store().SqlLock());
    ExecSql(Db(), "DELETE FROM talkbuddys");
}

void BM_SyncContacts33k_Store_OneTransaction(benchmark::State& state)
{
    // Built once ahead of the loop, so making the 33,000 rows is not timed; the timer runs only
    // inside the loop.
    const std::vector<TBuddyWrite> writes = SyncContacts();
    for (auto _ : state) {
        state.PauseTiming();
        ClearContacts();
        state.ResumeTiming();
        Store().writeBuddies(writes);
    }
    state.SetItemsProcessed(state.iterations() * kSyncContacts);
}

// As the directory wrote them before: each on its own.
void BM_SyncContacts33k_Store_CommitEach(benchmark::State& state)
{
    const std::vector<TBuddyWrite> writes = SyncContacts();
    for (auto _ : state) {
        state.PauseTiming();
        ClearContacts();
        state.ResumeTiming();
        for (const TBuddyWrite& write : writes)
            Store().addBuddy(write.Row);
    }
    state.SetItemsProcessed(state.iterations() * kSyncContacts);
}

void BM_SyncContacts33k_Bare_OneTransaction(benchmark::State& state)
{
    const std::vector<TBuddyWrite> writes = SyncContacts();
    for (auto _ : state) {
        state.PauseTiming();
        ClearContacts();
        state.ResumeTiming();
        TLockGuard lock(Store().SqlLock());
        BareStmt insert(Db(),
            "INSERT OR REPLACE INTO talkbuddys (tb_talkid, tb_userid, tb_username, tb_usernicname, "
            "tb_usertel, "
            "tb_additionalinfo, tb_userpic, tb_tnailpicver) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        ExecSql(Db(), "BEGIN IMMEDIATE");
        for (const TBuddyWrite& write : writes) {
            insert.text(1, write.Row.TalkId);
            insert.text(2, write.Row.UserId);
            insert.text(3, write.Row.UserName);
            insert.text(4, write.Row.UserNicName);
            // The number goes into the column behind an underscore: contact 0 is written as
            // _01012340000.
            insert.text(5, u'_' + write.Row.UserTel);
            insert.text(6, write.Row.AdditionalInfo);
            insert.text(7, write.Row.PicBase64Img);
            sqlite3_bind_int64(*insert, 8, write.Row.ThumbNailPicVer);
            insert.run();
        }
        ExecSql(Db(), "COMMIT");
    }
    state.SetItemsProcessed(state.iterations() * kSyncContacts);
}

void BM_FirstPage_Store(benchmark::State& state)
{
    int room = 0;
    for (auto _ : state) {
        TKeyedMsgList page;
        bool more = false;
        // Each iteration reads the next room and wraps round after the last, so the same pages are
        // not read over and over.
        Store().getMsgListLimit(gBench->rooms[room++ % kRooms], kPageSize, page, more);
        benchmark::DoNotOptimize(page.data());
    }
}

void BM_FirstPage_Bare(benchmark::State& state)
{
    // The lock and the prepared statement are taken once for the whole run, outside the timed
    // loop. An iteration therefore costs only binding, stepping and copying the texts.
    TLockGuard lock(Store().SqlLock());
    BareStmt query(Db(),
        "SELECT m.tm_jsonmsg, m.tm_date, m.tm_msgstate, m.tm_msgtype, s.tms_readcnt FROM talkmsg m "
        "JOIN talkmsgsub s ON s.tm_msgid = m.tm_msgid WHERE m.tr_roomid = ? ORDER BY m.tm_date DESC LIMIT ?");
    int room = 0;
    for (auto _ : state) {
        query.text(1, gBench->rooms[room++ % kRooms]);
        // Asks for 21 rows, one past the page of 20: the extra row shows that older messages
        // follow. Every generated room has enough messages to return all 21.
        sqlite3_bind_int(*query, 2, kPageSize + 1);
        std::vector<QString> texts;
        while (sqlite3_step(*query) == SQLITE_ROW) {
            texts.push_back(ColumnText(*query, 0));
            benchmark::DoNotOptimize(sqlite3_column_double(*query, 1));
        }
        sqlite3_reset(*query);
        benchmark::DoNotOptimize(texts.data());
    }
}

void BM_UnreadCountAllRooms_Store(benchmark::State& state)
{
    for (auto _ : state) {
        int total = 0;
        for (const QString& room : gBench->rooms)
            total += Store().getUnreadMsgCnt(room, kMyTalkId);
        benchmark::DoNotOptimize(total);
    }
    // An item here is a room, not a message, so the rate reads as rooms counted per second.
    state.SetItemsProcessed(state.iterations() * kRooms);
}

// The store's unread count as bare SQL, run for one room.
constexpr const char* kBareUnreadCountSql
    = "SELECT count(*) FROM talkmsg WHERE tr_roomid = ?1 AND tm_msgtype = 'wr' "
      "AND NOT (substr(tm_msgid, 1, length(?2)) = ?2 AND ifnull(substr(ifnull(tm_senderid, "
      "(SELECT substr(tms_to, length(rtrim(tms_to, replace(tms_to, ';', ''))) + 1) FROM talkmsgsub "
      "WHERE talkmsgsub.tm_msgid = talkmsg.tm_msgid)), 1, length(?3)) = ?3, 0)) "
      "AND tm_date > (SELECT trs_readdate FROM talkroomsub WHERE tr_roomid = ?1)";

// A message is left out as the user's own only if its id starts with ID0123 and its sender with
// 0123#. For a NULL sender the SQL cuts the last entry from tms_to: from a;b;c the rtrim leaves
// a;b; and the rest is c. If no sender is found either way, the message counts. A room without a
// read date gives 0, as a comparison with NULL is never true.
int BareUnreadCount(BareStmt& query, const QString& room)
{
    query.text(1, room);
    query.text(2, QStringLiteral("ID") + kMyTalkId);
    // The # ends the talk id. Without it 0123 would also match the sender 01230, and that member's
    // messages would be taken for the user's.
    query.text(3, kMyTalkId + u'#');
    const int count = sqlite3_step(*query) == SQLITE_ROW ? sqlite3_column_int(*query, 0) : 0;
    sqlite3_reset(*query);
    return count;
}

void BM_UnreadCountAllRooms_Bare(benchmark::State& state)
{
    TLockGuard lock(Store().SqlLock());
    BareStmt query(Db(), kBareUnreadCountSql);
    for (auto _ : state) {
        int total = 0;
        for (const QString& room : gBench->rooms)
            total += BareUnreadCount(query, room);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kRooms);
}

// A colleague's text of 16 Mi characters, unread, from member 01230: its id
// begins with "ID" and the user's talk id 0123, as the user's own do.
constexpr qsizetype kHugeBodyChars = qsizetype(16) << 20;

// The room holding only that message, stored through the store once per run.
const QString& HugeMsgRoom()
{
    // The initialiser runs on the first call only, so whichever of the two benchmarks comes first
    // stores the message and the other finds it. Both call this before their loop, which keeps the
    // storing out of the timing.
    static const QString room = [] {
        const QString roomId = QStringLiteral("RM$0123$huge");
        const QDateTime date(QDate(2024, 6, 1), QTime(12, 0));
        // The id passes the test for ID0123, so the count has to look at the sender too: its first
        // five characters, 01230, differ from 0123#, and the message counts as unread.
        Json msg = MakeMsg(QStringLiteral("ID01230202406011200000001"),
            QStringLiteral("01230#lee@example.com"), kMe, roomId, TPelkoDateUtil::FullDatetimeToStr(date), 0);
        msg["body"] = std::string(kHugeBodyChars, 'A');
        // Puts the read date at 11:59, a minute before the message. The bare count would give 0
        // for a room with no read date at all.
        Store().setLastReadMsgDate(roomId, date.addSecs(-60));
        Store().insertTalkMsg(roomId, msg, msSendOK);
        return roomId;
    }();
    return room;
}

void BM_UnreadCountHugeMsg_Store(benchmark::State& state)
{
    const QString& room = HugeMsgRoom();
    for (auto _ : state) {
        if (Store().getUnreadMsgCnt(room, kMyTalkId) != 1)
            state.SkipWithError("the message does not count");
    }
}

void BM_UnreadCountHugeMsg_Bare(benchmark::State& state)
{
    const QString& room = HugeMsgRoom();
    TLockGuard lock(Store().SqlLock());
    BareStmt query(Db(), kBareUnreadCountSql);
    for (auto _ : state) {
        if (BareUnreadCount(query, room) != 1)
            state.SkipWithError("the message does not count");
    }
}

// Arg 0: a text no message holds (the whole room is read); 1: a text of the newest messages.
const QString kSearches[] = { QStringLiteral("없는 말"), QStringLiteral("회의실") };

// The argument is an index into kSearches. The second text is in the first body only, which every
// fourth message carries, so it turns up among the newest four: in room 0 at message 996, in room
// 1 at message 999.
void BM_Search_Store(benchmark::State& state)
{
    int room = 0;
    for (auto _ : state) {
        TKeyedMsgList found;
        Store().doSearch(gBench->rooms[room++ % kRooms], kSearches[state.range(0)], found);
        benchmark::DoNotOptimize(found.data());
    }
}

void BM_Search_Bare(benchmark::State& state)
{
    TLockGuard lock(Store().SqlLock());
    BareStmt query(Db(),
        "SELECT tm_jsonmsg, tm_date FROM talkmsg WHERE tr_roomid = ? AND tm_msgtype = 'wr' "
        "AND tm_jsonmsg LIKE ? ESCAPE '\\' ORDER BY tm_date DESC LIMIT 1");
    // The search text is written as JSON in the same way as the stored messages, so both carry the
    // same escapes. The surrounding quotes are then cut off, and backslashes are doubled because
    // LIKE uses the backslash as its escape: a"b becomes a\"b in JSON and a\\"b in the pattern.
    const QString stored = JsonToRawByteString(Json(kSearches[state.range(0)].toStdString()));
    const QString pattern = '%' + stored.mid(1, stored.size() - 2).replace("\\", "\\\\") + '%';
    int room = 0;
    for (auto _ : state) {
        query.text(1, gBench->rooms[room++ % kRooms]);
        query.text(2, pattern);
        QString text;
        if (sqlite3_step(*query) == SQLITE_ROW)
            text = ColumnText(*query, 0);
        sqlite3_reset(*query);
        benchmark::DoNotOptimize(text.data());
    }
}

// How long an export of one room holds the store's lock.
class CountingPage : public IExportMsgPage {
public:
    // The sink keeps nothing but a total, so the run measures the store reading and handing over
    // messages, with no output being written.
    QString MyTalkUserID() const override { return kMe; }
    void AddIMGMsgRecord(
        bool, bool, const QString&, const QString& content, const QString&, const QString&) override
    {
        bytes += content.size();
    }
    void AddOtherMsgRecord(bool, bool, const QString&, const QString& content, const QString&) override
    {
        bytes += content.size();
    }
    // Adds up QString::size(), so the unit is UTF-16 code units. Each iteration makes a new page
    // and starts again from 0.
    qint64 bytes = 0;
};

void BM_ExportRoom_Store(benchmark::State& state)
{
    int room = 0;
    // Stays false, so every export runs through to the end of its room; the empty lambda below
    // ignores the progress calls.
    const std::atomic<bool> stop { false };
    for (auto _ : state) {
        CountingPage page;
        Store().ExportRoomMsg2(page, gBench->rooms[room++ % kRooms], QString(), stop, [](int) {});
        benchmark::DoNotOptimize(page.bytes);
    }
    state.SetItemsProcessed(state.iterations() * kMsgsPerRoom);
}

void BM_ExportRoom_Bare(benchmark::State& state)
{
    TLockGuard lock(Store().SqlLock());
    BareStmt query(Db(),
        "SELECT tm_jsonmsg, tm_date FROM talkmsg WHERE tr_roomid = ? AND tm_msgtype = 'wr' ORDER BY tm_date");
    int room = 0;
    for (auto _ : state) {
        query.text(1, gBench->rooms[room++ % kRooms]);
        // Sums the length of the whole JSON texts, where CountingPage sums the content it is
        // handed. Neither figure is reported; they keep the reads from being optimised away.
        qint64 bytes = 0;
        while (sqlite3_step(*query) == SQLITE_ROW)
            bytes += ColumnText(*query, 0).size();
        sqlite3_reset(*query);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kMsgsPerRoom);
}

// Start-up on the 1M-message file: the store's construction and check, after
// a run that closed the file (arg 0) and after one that left its -wal behind
// (arg 1: the whole file is checked), beside bare SQLite doing the same
// opening and checks. The benchmark's own store is closed meanwhile.
void BM_OpenAndCheck_Store(benchmark::State& state)
{
    const QString folder = gBench->dir.path() + '/';
    // Closes the benchmark's own store first. When the last connection to a WAL file closes,
    // SQLite folds the -wal back into the file and removes it, which is the state argument 0
    // measures; another open connection would prevent that.
    gBench->store.reset();
    std::unique_ptr<BareDb> leftOpen;
    if (state.range(0) == 1) {
        // This connection stays open over all iterations, so closing the store in the loop is
        // never the last close and the -wal remains for the next opening.
        leftOpen = std::make_unique<BareDb>(folder + "QuenzaV2.db3");
        ExecSql(leftOpen->get(), "PRAGMA user_version = 1"); // a frame in the -wal
    }
    for (auto _ : state) {
        auto store = std::make_unique<TDbMgr>(folder, kMyTalkId, QString(), false, kMe);
        if (!store->doDBSchemaCheck())
            state.SkipWithError("check failed");
        // Closing the store is kept out of the figure; only construction and check are timed.
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    // The extra connection goes before the store is opened again, with the same arguments as in
    // Generate. The later benchmarks depend on that store, so this has to run even after a failed
    // check.
    leftOpen.reset();
    gBench->store = std::make_unique<TDbMgr>(folder, kMyTalkId, QString(), false, kMe);
}

// Arg 0: open and read the schema; 1: and quick_check; 2: and integrity_check.
void BM_OpenAndCheck_Bare(benchmark::State& state)
{
    const QString file = gBench->dir.path() + "/QuenzaV2.db3";
    // The argument picks the statement. The 1 in brackets makes a check stop at the first problem
    // it finds.
    const char* const checks[]
        = { "SELECT count(*) FROM sqlite_master", "PRAGMA quick_check(1)", "PRAGMA integrity_check(1)" };
    for (auto _ : state) {
        // Opening and closing are both timed here. The statement is declared after the connection
        // and so finalized before it, which the close needs.
        BareDb db(file);
        BareStmt check(db.get(), checks[state.range(0)]);
        if (sqlite3_step(*check) != SQLITE_ROW)
            state.SkipWithError("check failed");
    }
}

} // namespace

// Benchmarks run in the order they are registered, so the two opening runs come first and see the
// file as generated, before the inserts make it larger.
BENCHMARK(BM_OpenAndCheck_Store)->Arg(0)->Arg(1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAndCheck_Bare)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// Real time, because a commit waits for the disk and CPU time would not show that. The iteration
// count is fixed, since each iteration adds 10,000 rows for good.
BENCHMARK(BM_Insert10k_Store_CommitEach)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert10k_Bare_CommitEach)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert10k_Store_OneTransaction)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert10k_Bare_OneTransaction)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncContacts33k_Store_OneTransaction)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// A single iteration, as it already makes 33,000 separate writes.
BENCHMARK(BM_SyncContacts33k_Store_CommitEach)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncContacts33k_Bare_OneTransaction)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPage_Store)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstPage_Bare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnreadCountAllRooms_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnreadCountAllRooms_Bare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnreadCountHugeMsg_Store)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnreadCountHugeMsg_Bare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Search_Store)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Search_Bare)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExportRoom_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportRoom_Bare)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize removes the options it knows from argv, so whatever is left is a mistyped one.
    // The program ends here, before the slow generation of a million messages.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TBenchStore bench;
    QElapsedTimer timer;
    timer.start();
    Generate(bench);
    std::printf(
        "generated %d rooms x %d messages in %.1f s\n", kRooms, kMsgsPerRoom, timer.elapsed() / 1000.0);
    gBench = &bench;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Cleared while bench still exists; on return the store closes and the folder is deleted.
    gBench = nullptr;
    return 0;
}
