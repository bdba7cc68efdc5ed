// The statement helper and the stored date form.
#include "StoreTestSupport.h"

#include "foundation/base/PelkoDateUtil.h"
#include "tests/support/TestSupport.h"

#include <cmath>

using namespace storetest;

namespace {

// Builds a date in the local time zone of the moment it is called, so expected values follow a
// test that switches the zone. Left-out time parts mean midnight.
QDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

// Day 1.0 is 31 December 1899, so zero falls on the 30th. Before that day the whole part is
// negative and the time is added to its size: 29 December 06:00 is day -1 with a quarter day,
// stored as -1.25, where a plain number line would give -0.75.
TEST(DbDateTest, StoresDaysSince1899AsTheFormerFilesDid)
{
    struct Case {
        QDateTime value;
        double real;
    } cases[] = {
        { TPelkoDateUtil::ZeroDateTime(), 0.0 }, { At(1899, 12, 31), 1.0 }, { At(2015, 1, 1), 42005.0 },
        { At(2015, 1, 1, 12), 42005.5 }, { At(2015, 1, 1, 6), 42005.25 },
        { At(1899, 12, 29, 6), -1.25 }, // before the epoch the time still counts forward
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toString(Qt::ISODateWithMs).toStdString());
        EXPECT_DOUBLE_EQ(DateTimeToDbReal(c.value), c.real);
        EXPECT_EQ(DbRealToDateTime(c.real), c.value);
    }
    // A null date is stored as the same number as the zero date, so the two can't be told apart
    // once stored.
    EXPECT_EQ(DateTimeToDbReal(QDateTime()), 0.0);
}

// One millisecond is about 1.16e-8 of a day, while doubles near 45000 lie about 7.3e-12 apart. The
// precision is enough, but the way back has to round to the nearest millisecond, not cut off.
TEST(DbDateTest, RoundTripsEveryMillisecond)
{
    for (const QDateTime& value : { At(2016, 3, 5, 7, 8, 9, 45), At(2024, 12, 31, 23, 59, 59, 999),
             At(2000, 2, 29, 0, 0, 0, 1), At(1970, 1, 1, 9, 0, 0, 500) }) {
        EXPECT_EQ(DbRealToDateTime(DateTimeToDbReal(value)), value)
            << value.toString(Qt::ISODateWithMs).toStdString();
    }
    // A value a hair below midnight reads as that midnight, not as 23:59:59.1000.
    EXPECT_EQ(DbRealToDateTime(std::nextafter(42006.0, 0.0)), At(2015, 1, 2));
}

// A message dated inside a daylight-saving gap is stored as written and reads
// as the moment after the gap, not as no date (which sorts first).
TEST(DbDateTest, AStoredTimeInsideADaylightSavingGapReadsAsTheMomentAfterIt)
{
    // Has to be set before the conversions below, because reading a stored number and building the
    // expected date both use the local zone.
    const testsupport::TLocalZone zone("America/New_York");
    // Date and time are passed apart since 02:30 does not exist on this day: New York clocks jump
    // from 02:00 to 03:00. The stored number keeps 02:30:15.250, and reading it gives
    // 03:30:15.250.
    const double stored = WallClockToDbReal(QDate(2026, 3, 8), QTime(2, 30, 15, 250));
    EXPECT_EQ(DbRealToDateTime(stored), At(2026, 3, 8, 3, 30, 15, 250));
}

class DbQueryTest : public testing::Test {
protected:
    QTemporaryDir dir_;
    // Declared after the folder, so the store is destroyed first and its files are closed before
    // the folder is removed.
    TTestDbMgr store_ { AccountFolder(dir_) };
};

TEST_F(DbQueryTest, DatesCompareExactlyInSql)
{
    const QDateTime read = At(2023, 5, 6, 7, 8, 9, 123);
    store_.InsertMessage("ID01231", "RM$1", read);
    // One millisecond past the bound value, so the <= below has to leave this row out.
    store_.InsertMessage("ID01232", "RM$1", read.addMSecs(1));
    TLockGuard lock(store_.SqlLock());
    TDbQuery query
        = store_.Query("SELECT msgid, msgdate FROM talkmsgview WHERE msgdate <= :read ORDER BY msgid");
    query.BindDate(":read", read);
    ASSERT_TRUE(query.Next());
    EXPECT_EQ(query.Text("msgid"), "ID01231");
    EXPECT_EQ(query.Date("msgdate"), read);
    EXPECT_FALSE(query.Next());
}

TEST_F(DbQueryTest, TextGoesInAndOutAsUtf16)
{
    const QString text = QStringLiteral("안녕하세요 😀 '; DROP TABLE macro; -- %_");
    TLockGuard lock(store_.SqlLock());
    store_.Query("INSERT INTO macro (mc_name, mc_roomid, mc_tolist, mc_shortcut) VALUES (:n, :r, :t, :s)")
        .BindText(":n", text)
        .BindText(":r", "RM$1")
        .BindText(":t", QString())
        .BindText(":s", "Ctrl+1")
        .Exec();
    TDbQuery query = store_.Query("SELECT mc_name, mc_tolist, length(mc_name) FROM macro");
    ASSERT_TRUE(query.Next());
    EXPECT_EQ(query.Text(0), text);
    EXPECT_FALSE(query.IsNull(1)); // an empty text is stored as '', not NULL (the column is NOT NULL)
    // SQLite counts code points while QString counts UTF-16 units. The emoji is one of the former
    // and two of the latter, hence the conversion before counting.
    EXPECT_EQ(query.Int(2), text.toUcs4().size());
}

TEST_F(DbQueryTest, MistakesRaise)
{
    TLockGuard lock(store_.SqlLock());
    // The error comes from Query itself, before any Exec or Next.
    EXPECT_THROW(store_.Query("SELECT * FROM nosuchtable"), EDbError);
    TDbQuery query = store_.Query("SELECT tr_roomid FROM talkroom WHERE tr_roomid = :roomid");
    EXPECT_THROW(query.BindText(":room", "x"), EDbError);
    EXPECT_THROW(query.ColumnIndex("nosuchcolumn"), EDbError);
    TDbQuery insert = store_.Query("INSERT INTO talkroom (tr_roomid) VALUES (:roomid)");
    insert.BindText(":roomid", "RM$1");
    try {
        insert.Exec();
        ADD_FAILURE() << "a NOT NULL column left empty must raise";
    } catch (const EDbError& e) {
        // This is SQLite's extended result code, which names the kind of constraint; the plain
        // SQLITE_CONSTRAINT would not match.
        EXPECT_EQ(e.code(), SQLITE_CONSTRAINT_NOTNULL);
    }
}

// Statements are kept per SQL text: each use starts unbound and from the
// first row, and a nested use of the same text gets a statement of its own.
TEST_F(DbQueryTest, AKeptStatementComesBackFreshAndNestedUsesDoNotShareIt)
{
    store_.InsertMessage("ID01231", "RM$1", At(2023, 5, 6));
    store_.InsertMessage("ID01232", "RM$2", At(2023, 5, 7));
    // An unbound parameter is NULL in SQLite, so without a binding the second condition holds for
    // all rows. A binding left over from an earlier use would show as a count of 1 instead of 2.
    const char* const sql = "SELECT count(*) FROM talkmsg WHERE tr_roomid = :roomid OR :roomid IS NULL";
    TLockGuard lock(store_.SqlLock());
    const auto count = [&](const char* room) {
        TDbQuery query = store_.Query(sql);
        if (room)
            query.BindText(":roomid", room);
        return query.Next() ? query.Int(0) : -1;
    };
    EXPECT_EQ(count("RM$1"), 1);
    EXPECT_EQ(count(nullptr), 2) << "the binding of the last use is gone";

    TDbQuery outer = store_.Query("SELECT tm_msgid FROM talkmsg ORDER BY tm_msgid");
    ASSERT_TRUE(outer.Next());
    {
        // Same text while the outer statement stands on its first row. Were the statement shared,
        // stepping here would move the outer one as well.
        TDbQuery inner = store_.Query("SELECT tm_msgid FROM talkmsg ORDER BY tm_msgid");
        ASSERT_TRUE(inner.Next());
        EXPECT_EQ(inner.Text(0), "ID01231");
        ASSERT_TRUE(inner.Next());
    }
    EXPECT_EQ(outer.Text(0), "ID01231");
    ASSERT_TRUE(outer.Next());
    EXPECT_EQ(outer.Text(0), "ID01232");
    EXPECT_FALSE(outer.Next());
}

TEST_F(DbQueryTest, AFailedWriteReturnsAndIsLoggedWhereItIsSeen)
{
    LogCapture log(lolWarn); // the level the program runs at
    // GuardedWrite turns the exception into a false result, so the log line checked next is what
    // tells the cause.
    EXPECT_FALSE(store_.GuardedWrite(
        [&] { store_.Query("INSERT INTO talkroom (tr_roomid) VALUES ('RM$1')").Exec(); }));
    EXPECT_NE(log.text().find(",ERROR,error : NOT NULL constraint failed: talkroom.tr_roomusers"),
        std::string::npos);
}

} // namespace
