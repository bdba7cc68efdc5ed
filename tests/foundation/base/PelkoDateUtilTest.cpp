/*
 * Checks the conversion between QDateTime and date texts of fixed layout: writing, reading,
 * refusing and the way there and back. All values are local times, and an invalid date is written
 * as the zero date, 1899-12-30 at midnight. The last two tests repeat the checks under other time
 * zones, where a TLocalZone sets the zone for its scope and both the expected and the actual value
 * are built inside it, since the same local fields mean another moment elsewhere.
 */
#include "foundation/base/PelkoDateUtil.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using testsupport::TLocalZone;

// Builds the value in the zone in force at the call; the time left out means midnight.
QDateTime Local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

TEST(PelkoDateUtil, FormatsEveryForm)
{
    struct Case {
        QDateTime value;
        const char* full;
        const char* compact;
        const char* seconds;
    };
    // The year is padded to four digits and the milliseconds to three, so 987 becomes 0987 and 7
    // becomes 007. The form in seconds drops the milliseconds without rounding: 23:59:59.999 stays
    // 23:59:59. The last two rows show that an invalid value and the zero date give the same
    // texts.
    const Case cases[] = {
        { Local(2016, 3, 5, 7, 8, 9, 45), "2016-03-05 07:08:09.045", "20160305070809045",
            "2016-03-05 07:08:09" },
        { Local(987, 1, 2, 3, 4, 5, 7), "0987-01-02 03:04:05.007", "09870102030405007",
            "0987-01-02 03:04:05" },
        { Local(2024, 12, 31, 23, 59, 59, 999), "2024-12-31 23:59:59.999", "20241231235959999",
            "2024-12-31 23:59:59" },
        { TPelkoDateUtil::ZeroDateTime(), "1899-12-30 00:00:00.000", "18991230000000000",
            "1899-12-30 00:00:00" },
        { QDateTime(), "1899-12-30 00:00:00.000", "18991230000000000", "1899-12-30 00:00:00" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.full);
        EXPECT_EQ(TPelkoDateUtil::FullDatetimeToStr(c.value), c.full);
        EXPECT_EQ(TPelkoDateUtil::FullDatetimeToStrEx(c.value), c.compact);
        EXPECT_EQ(TPelkoDateUtil::DatetimeToStr(c.value), c.seconds);
    }
}

TEST(PelkoDateUtil, ParsesFixedPositionsAndIgnoresTheRest)
{
    using Parser = QDateTime (*)(const QString&);
    struct Case {
        // A function pointer lets one table run all four parsers, which share this signature.
        Parser parse;
        const char* text;
        QDateTime expected;
    };
    // Fields are found by their offsets, so other separators such as "/" or "T" change nothing.
    // What follows the last field is skipped: "00000" after the milliseconds, .999 where only
    // seconds are read, or a whole time where only the date is.
    const Case cases[] = {
        { TPelkoDateUtil::FullStrToDateTime, "2015-01-01 00:00:00.000 00000", Local(2015, 1, 1) },
        { TPelkoDateUtil::FullStrToDateTime, "2016-03-05 07:08:09.045", Local(2016, 3, 5, 7, 8, 9, 45) },
        { TPelkoDateUtil::FullStrToDateTime, "2016/03/05T07.08,09:045", Local(2016, 3, 5, 7, 8, 9, 45) },
        { TPelkoDateUtil::FullStrToDateTime, "1899-12-30 00:00:00.000", TPelkoDateUtil::ZeroDateTime() },
        { TPelkoDateUtil::FullStrToDateTimeEx, "20160305070809045", Local(2016, 3, 5, 7, 8, 9, 45) },
        { TPelkoDateUtil::FullStrToDateTimeEx, "20160305070809045 1", Local(2016, 3, 5, 7, 8, 9, 45) },
        { TPelkoDateUtil::StrToDateTime, "2016-03-05 07:08:09", Local(2016, 3, 5, 7, 8, 9) },
        { TPelkoDateUtil::StrToDateTime, "2016-03-05 07:08:09.999", Local(2016, 3, 5, 7, 8, 9) },
        { TPelkoDateUtil::StrToDate, "2017-01-31", Local(2017, 1, 31) },
        { TPelkoDateUtil::StrToDate, "2016-03-05 07:08:09", Local(2016, 3, 5) },
        { TPelkoDateUtil::StrToDate, "2016-02-29", Local(2016, 2, 29) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.parse(c.text), c.expected);
    }
}

TEST(PelkoDateUtil, RejectsShortTextsAndFieldsOutOfRange)
{
    using Parser = QDateTime (*)(const QString&);
    struct Case {
        Parser parse;
        const char* text;
    };
    // Each character counts as its distance from '0' and the field is then checked against its
    // range. A blank is 32 - 48 = -16, so " 1" as month gives -160 + 1 = -159. Other rows are one
    // character short: 22 instead of 23, 16 instead of 17, 18 instead of 19.
    const Case cases[] = {
        { TPelkoDateUtil::FullStrToDateTime, "2015-13-01 00:00:00.000" },
        { TPelkoDateUtil::FullStrToDateTime, "2015-01-01 24:00:00.000" },
        { TPelkoDateUtil::FullStrToDateTime, "2015-01-01 00:60:00.000" },
        { TPelkoDateUtil::FullStrToDateTime, "2015-02-29 00:00:00.000" },
        { TPelkoDateUtil::FullStrToDateTime, "0000-01-01 00:00:00.000" },
        { TPelkoDateUtil::FullStrToDateTime, "2015-01-0a 00:00:00.000" }, // 'a' reads as 49
        { TPelkoDateUtil::FullStrToDateTime, "2015-01-01 00:00:00.00" },
        { TPelkoDateUtil::FullStrToDateTime, "" },
        { TPelkoDateUtil::FullStrToDateTimeEx, "20151301000000000" },
        { TPelkoDateUtil::FullStrToDateTimeEx, "2015010100000000" },
        { TPelkoDateUtil::StrToDateTime, "2015-13-01 00:00:00" },
        { TPelkoDateUtil::StrToDateTime, "2015-01-01 00:00:6" },
        { TPelkoDateUtil::StrToDateTime, "2015- 1-01 00:00:00" }, // blank reads below zero
        { TPelkoDateUtil::StrToDate, "2015-13-01" },
        { TPelkoDateUtil::StrToDate, "2015-01-1" },
        { TPelkoDateUtil::StrToDate, "null" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_THROW(c.parse(c.text), EConvertError);
    }
}

TEST(PelkoDateUtil, RoundTripsThroughTheText)
{
    // Covers the early end of the range with year 1, the last millisecond of a year and the zero
    // date.
    const QDateTime values[] = { Local(2016, 3, 5, 7, 8, 9, 45), Local(1999, 12, 31, 23, 59, 59, 999),
        Local(1, 1, 1), TPelkoDateUtil::ZeroDateTime() };
    for (const QDateTime& value : values) {
        SCOPED_TRACE(value.toString().toStdString());
        EXPECT_EQ(TPelkoDateUtil::FullStrToDateTime(TPelkoDateUtil::FullDatetimeToStr(value)), value);
        EXPECT_EQ(TPelkoDateUtil::FullStrToDateTimeEx(TPelkoDateUtil::FullDatetimeToStrEx(value)), value);
        // The text in seconds has lost the milliseconds, so the expected value is rebuilt without
        // them: 07:08:09.045 comes back as 07:08:09.
        EXPECT_EQ(TPelkoDateUtil::StrToDateTime(TPelkoDateUtil::DatetimeToStr(value)),
            QDateTime(
                value.date(), QTime(value.time().hour(), value.time().minute(), value.time().second())));
    }
    EXPECT_TRUE(TPelkoDateUtil::IsZeroDateTime(TPelkoDateUtil::FullStrToDateTime("1899-12-30 00:00:00.000")));
    // No date given: written and read back as the zero date, never a text the parser rejects.
    EXPECT_TRUE(TPelkoDateUtil::IsZeroDateTime(
        TPelkoDateUtil::FullStrToDateTime(TPelkoDateUtil::FullDatetimeToStr({}))));
    EXPECT_TRUE(
        TPelkoDateUtil::IsZeroDateTime(TPelkoDateUtil::StrToDateTime(TPelkoDateUtil::DatetimeToStr({}))));
}

// What building the value anew in the zone in force gives, field by field.
void ExpectSameLocalValue(const QDateTime& aValue, const QDateTime& aFresh)
{
    // Comparing two QDateTime values compares moments only: a UTC value for the same moment would
    // be equal though it shows other fields. Hence date, time, time spec and offset are compared
    // one by one.
    EXPECT_EQ(aValue.isValid(), aFresh.isValid());
    EXPECT_EQ(aValue.date(), aFresh.date());
    EXPECT_EQ(aValue.time(), aFresh.time());
    EXPECT_EQ(aValue.timeSpec(), aFresh.timeSpec());
    EXPECT_EQ(aValue.isDaylightTime(), aFresh.isDaylightTime());
    EXPECT_EQ(aValue.offsetFromUtc(), aFresh.offsetFromUtc());
    EXPECT_EQ(aValue.toMSecsSinceEpoch(), aFresh.toMSecsSinceEpoch());
    EXPECT_EQ(aValue, aFresh);
}

TEST(PelkoDateUtil, TheZeroDateIsTheLocalValueOfEveryZone)
{
    // Made in the zone furthest east, then compared in every other.
    {
        const TLocalZone zone("Pacific/Kiritimati");
        // The result is not used, but the call matters: a zero date kept from it would carry this
        // zone's offset and fail in the zones below.
        TPelkoDateUtil::ZeroDateTime();
    }
    const QList<QByteArray> zones = QTimeZone::availableTimeZoneIds();
    // With an empty list the loop would check nothing and the test would still pass.
    ASSERT_GT(zones.size(), 100) << "the time zone database is missing";
    for (const QByteArray& name : zones) {
        SCOPED_TRACE(name.constData());
        // Must stand before the values below, which take on the zone in force when they are built.
        const TLocalZone zone(name.constData());
        const QDateTime fresh(QDate(1899, 12, 30), QTime(0, 0));
        ExpectSameLocalValue(TPelkoDateUtil::ZeroDateTime(), fresh);
        // fresh is built apart from ZeroDateTime(), so it has to be recognised by its value.
        EXPECT_TRUE(TPelkoDateUtil::IsZeroDateTime(fresh));
        ExpectSameLocalValue(TPelkoDateUtil::FullStrToDateTime("1899-12-30 00:00:00.000"), fresh);
        // The expected value goes back one real millisecond, across midnight into the day before.
        ExpectSameLocalValue(TPelkoDateUtil::JustBefore(TPelkoDateUtil::ZeroDateTime()), fresh.addMSecs(-1));
        // The same step from a zero date built separately must not differ from the one taken from
        // ZeroDateTime().
        ExpectSameLocalValue(TPelkoDateUtil::JustBefore(fresh), fresh.addMSecs(-1));
    }
}

// A time inside a daylight-saving gap, which no clock there shows, is the
// moment after the gap (Qt alone makes it invalid, which shows and sorts as no
// date); any other is what building it anew in the zone gives.
TEST(PelkoDateUtil, ParsedTextsAreTheLocalValuesOfZonesWithDaylightSaving)
{
    struct Case {
        const char* text;
        int fields[7]; // year, month, day, hour, minute, second, msec
        // Left as {} where no zone in the list has a gap at that time. The zeros make an invalid
        // date, which the check in the loop catches if a gap turns up after all.
        int afterGap[7]; // the local fields read, in the zone where the text is in a gap
    };
    // Each text is read in each of the six zones, though its remark names only the one it was
    // picked for: 2021-03-28 02:30 lies in the gap in Berlin but is an ordinary time in New York.
    // Values in a gap move on by its length, so 02:15 becomes 02:45 on Lord Howe and noon in Apia
    // becomes noon of the next day.
    const Case cases[] = {
        { "2021-03-28 01:59:59.999", { 2021, 3, 28, 1, 59, 59, 999 }, {} }, // Berlin: before the gap
        { "2021-03-28 02:30:00.000", { 2021, 3, 28, 2, 30, 0, 0 }, { 2021, 3, 28, 3, 30, 0, 0 } }, // Berlin
        { "2021-03-28 03:00:00.000", { 2021, 3, 28, 3, 0, 0, 0 }, {} },
        { "2021-10-31 02:30:00.000", { 2021, 10, 31, 2, 30, 0, 0 }, {} }, // Berlin: the hour twice
        { "2021-03-14 02:30:00.000", { 2021, 3, 14, 2, 30, 0, 0 }, { 2021, 3, 14, 3, 30, 0, 0 } }, // New York
        { "2021-11-07 01:30:00.000", { 2021, 11, 7, 1, 30, 0, 0 }, {} }, // New York: the hour twice
        // Lord Howe: a gap of half an hour
        { "2021-10-03 02:15:00.000", { 2021, 10, 3, 2, 15, 0, 0 }, { 2021, 10, 3, 2, 45, 0, 0 } },
        // Apia: the day skipped
        { "2011-12-30 12:00:00.000", { 2011, 12, 30, 12, 0, 0, 0 }, { 2011, 12, 31, 12, 0, 0, 0 } },
        // Seoul: its last gap
        { "1988-05-08 02:30:00.000", { 1988, 5, 8, 2, 30, 0, 0 }, { 1988, 5, 8, 3, 30, 0, 0 } },
        { "2024-02-29 23:59:59.999", { 2024, 2, 29, 23, 59, 59, 999 }, {} },
        { "2023-12-31 23:59:59.999", { 2023, 12, 31, 23, 59, 59, 999 }, {} },
        { "2023-04-30 00:00:00.000", { 2023, 4, 30, 0, 0, 0, 0 }, {} },
        { "2000-02-29 12:00:00.000 00000", { 2000, 2, 29, 12, 0, 0, 0 }, {} },
    };
    // Takes the zone in force when it is called, not when it is defined, so it has to be called
    // after TLocalZone is set up.
    const auto local
        = [](const int* f) { return QDateTime(QDate(f[0], f[1], f[2]), QTime(f[3], f[4], f[5], f[6])); };
    const char* const zones[]
        = { "Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Pacific/Apia", "Asia/Seoul", "UTC" };
    for (const char* name : zones) {
        const TLocalZone zone(name);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + " " + c.text);
            QDateTime expected = local(c.fields);
            // Qt itself tells whether the time exists in this zone. If it does not, the fields
            // after the gap are the expected ones.
            if (!expected.isValid()) {
                expected = local(c.afterGap);
                ASSERT_TRUE(expected.isValid()) << "a gap in this zone the case does not name";
            }
            const QDateTime parsed = TPelkoDateUtil::FullStrToDateTime(QString::fromLatin1(c.text));
            ExpectSameLocalValue(parsed, expected);
            // Steps back in real time, not on the clock face: one millisecond before 03:00 on
            // 2021-03-28 in Berlin is 01:59:59.999, as the hour between does not exist.
            ExpectSameLocalValue(TPelkoDateUtil::JustBefore(parsed), expected.addMSecs(-1));
        }
        // A day missing from the calendar is an error in any zone and must not be moved on like a
        // time in a gap. 2100 is no leap year, and "2x" reads as 20 + 72 = 92 hours.
        for (const char* malformed : { "2023-02-29 00:00:00.000", "2023-04-31 00:00:00.000",
                 "2100-02-29 00:00:00.000", "2023-01-01 2x:00:00.000", "2023-01-01" }) {
            SCOPED_TRACE(std::string(name) + " " + malformed);
            EXPECT_THROW(TPelkoDateUtil::FullStrToDateTime(QString::fromLatin1(malformed)), EConvertError);
        }
    }
}

} // namespace
