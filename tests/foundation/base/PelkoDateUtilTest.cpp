#include "foundation/base/PelkoDateUtil.h"

#include <gtest/gtest.h>

namespace {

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
        Parser parse;
        const char* text;
        QDateTime expected;
    };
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
    const QDateTime values[] = { Local(2016, 3, 5, 7, 8, 9, 45), Local(1999, 12, 31, 23, 59, 59, 999),
        Local(1, 1, 1), TPelkoDateUtil::ZeroDateTime() };
    for (const QDateTime& value : values) {
        SCOPED_TRACE(value.toString().toStdString());
        EXPECT_EQ(TPelkoDateUtil::FullStrToDateTime(TPelkoDateUtil::FullDatetimeToStr(value)), value);
        EXPECT_EQ(TPelkoDateUtil::FullStrToDateTimeEx(TPelkoDateUtil::FullDatetimeToStrEx(value)), value);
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

} // namespace
