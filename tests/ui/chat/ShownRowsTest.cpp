// The rows the talk view knows the chat page to hold, and where a page that
// holds too many is cut: never between rows that the store's paging by date
// could not give back in order.
#include "ui/chat/ShownRows.h"

#include <gtest/gtest.h>

namespace {

// A date of the day of the test at hh:mm:ss "aSecond" seconds after 09:00.
QString At(int aSecond)
{
    return QStringLiteral("2026-12-15 09:%1:%2.000")
        .arg(aSecond / 60, 2, 10, QLatin1Char('0'))
        .arg(aSecond % 60, 2, 10, QLatin1Char('0'));
}

QStringList Ids(const TShownRows& aRows)
{
    QStringList ids;
    for (const TShownRows::TRow& row : aRows.Rows())
        ids << row.MsgId;
    return ids;
}

TEST(ShownRowsTest, RowsFollowThePageAndAShownMessageKeepsItsPlace)
{
    TShownRows rows;
    rows.Add(QStringLiteral("b"), At(2), false);
    rows.Add(QStringLiteral("c"), At(3), false);
    rows.Add(QStringLiteral("a"), At(1), true);
    rows.Add(QStringLiteral("b"), At(5), false); // shown again: replaced where it is
    rows.Add(QStringLiteral("d"), At(4), false);
    rows.Remove(QStringLiteral("c"));
    rows.Remove(QStringLiteral("none"));
    rows.SetDate(QStringLiteral("d"), At(6));
    EXPECT_EQ(Ids(rows), QStringList({ "a", "b", "d" }));
    EXPECT_EQ(rows.Rows()[1].Date, At(5));
    EXPECT_EQ(rows.Rows()[2].Date, At(6));
    rows.Add(QStringLiteral("c"), At(7), false); // removed rows may come back
    EXPECT_EQ(Ids(rows), QStringList({ "a", "b", "d", "c" }));
}

TEST(ShownRowsTest, TheTopIsCutOnlyWhereEveryRowGoneIsOlderThanEveryRowKept)
{
    struct TCase {
        const char* Name;
        std::vector<int> Seconds; // the rows' dates, top first
        int Keep;
        int KeptRows; // rows left after the cut
        int KeptFrom; // the earliest date kept, when a cut was made
    };
    const TCase cases[] = {
        { "dates in order", { 1, 2, 3, 4, 5, 6 }, 4, 4, 3 },
        { "few enough rows: nothing goes", { 1, 2, 3 }, 3, 3, -1 },
        { "same date across the cut: it moves up", { 1, 2, 3, 3, 4, 5 }, 3, 4, 3 },
        { "a kept row dated before the cut: fewer go", { 1, 2, 5, 6, 3, 7 }, 3, 4, 3 },
        { "every row at one date: nothing goes", { 4, 4, 4, 4 }, 2, 4, -1 },
        { "a late row at the top holds the rest", { 9, 1, 2, 3 }, 2, 4, -1 },
    };
    for (const TCase& c : cases) {
        TShownRows rows;
        for (size_t i = 0; i < c.Seconds.size(); ++i)
            rows.Add(QStringLiteral("m%1").arg(i), At(c.Seconds[i]), false);
        const std::optional<TShownRows::TCut> cut = rows.TrimTop(c.Keep);
        EXPECT_EQ(rows.size(), c.KeptRows) << c.Name;
        ASSERT_EQ(cut.has_value(), c.KeptFrom >= 0) << c.Name;
        if (!cut)
            continue;
        EXPECT_EQ(cut->KeepFromId, rows.Rows().front().MsgId) << c.Name;
        EXPECT_EQ(cut->KeptFromDate, At(c.KeptFrom)) << c.Name;
        // A row cut off is gone from the rows: shown again, it comes in anew.
        rows.Add(QStringLiteral("m0"), At(0), true);
        EXPECT_EQ(rows.Rows().front().MsgId, QStringLiteral("m0")) << c.Name;
    }
}

} // namespace
