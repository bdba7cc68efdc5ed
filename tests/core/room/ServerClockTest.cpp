// The server's clock on its own: which of the dates the server stamped move
// the time it knows, and when the waiting timers hear that it moved on.
#include "core/room/ServerClock.h"
#include "tests/comm/presence/FakePresenceClock.h"

#include <gtest/gtest.h>

#include <QScopeGuard>
#include <QTimeZone>

#include <vector>

namespace {

constexpr qint64 kYearSec = 365LL * 24 * 3600;

// The server's time the clock knows after the dates of each case, all
// learnt at one moment, and how often it told that it moved on.
TEST(ServerClockTest, OneDateFarFromTheOthersMovesTheTimeNowhere)
{
    const auto clock = std::make_shared<presencetest::TFakePresenceClock>();
    TServerClock::SetElapsedClock(clock);
    const auto restore = qScopeGuard([] { TServerClock::SetElapsedClock(nullptr); });
    const QDateTime day(QDate(2026, 3, 4), QTime(9, 0), QTimeZone::utc());
    const struct {
        const char* Name;
        std::vector<qint64> Learnt; // seconds off the day, in the order learnt
        qint64 Known; // the server's time known then
        int MovedOn;
    } cases[] = {
        { "one date", { 0 }, 0, 0 },
        { "a date a little ahead", { 0, 1, 30 }, 30, 1 },
        { "a date a year ahead", { 0, 1, kYearSec }, 1, 0 },
        { "the same far date twice", { 0, 1, kYearSec, kYearSec }, 1, 0 },
        { "two far dates apart", { 0, 1, kYearSec, 1200 }, 1, 0 },
        { "two far dates that agree: the server's clock was set on", { 0, 1, 1200, 1201 }, 1201, 1 },
        { "the first date a year ahead, and one more", { kYearSec, 0 }, 0, 0 },
        { "the first date a year ahead, and two that agree", { kYearSec, 0, 1 }, 1, 0 },
        { "older dates than the time", { 0, 1, -3600, -3599 }, 1, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TServerClock server;
        int movedOn = 0;
        server.setOnMovedOn([&movedOn] { ++movedOn; });
        for (const qint64 date : c.Learnt)
            server.Learn(day.addSecs(date));
        EXPECT_EQ(server.MsecsSince(day), c.Known * 1000);
        EXPECT_EQ(movedOn, c.MovedOn);
        // The time runs on from there.
        clock->Advance(5000);
        EXPECT_EQ(server.MsecsSince(day), c.Known * 1000 + 5000);
    }
}

} // namespace
