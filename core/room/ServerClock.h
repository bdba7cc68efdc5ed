#pragma once
// The messaging server's clock as the session knows it, which the age of a
// secret room's invitation is measured on. Each date the server stamped (the
// answer to a publish, the dates a profile sync reached, the date of a synced
// handshake) shows that its clock stood there or later when the date arrived;
// the server's time runs on from there by the time since, on a clock that
// counts the computer's sleep. The device's own date and time are never read:
// a device clock far ahead of or behind the server's changes nothing.
//
// One date alone does not move the time far: a server's glitch, or a damaged
// date, a year ahead would end every waiting invitation at once and drop
// every one that came after without asking. A date more than kAgreeMs ahead
// of where the time stands moves it only once a second date agrees with it
// (within kAgreeMs, both run on to now): the server's clock was set on. While
// the time rests on one date alone (the first one learnt), the earliest date
// kept is taken instead, and two dates that agree take its place. So the time
// known is never ahead of the server's unless two dates agreed on a time
// ahead of it; it lags behind by at most how old the dates it rests on were
// as they arrived.
//
// Main thread only.
#include "comm/presence/PresenceClock.h"

#include <QDateTime>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TServerClock {
public:
    // A date learnt further ahead than this of where the time ran to moves it on.
    static constexpr qint64 kMovedOnMs = 1000;
    // Two dates agree when, each run on to now, they are at most this far
    // apart; and a date this far ahead of the time at most moves it alone.
    static constexpr qint64 kAgreeMs = 60 * 1000;
    // The latest dates kept, which a far date finds agreement among.
    static constexpr size_t kKeptDates = 16;

    // The clock the time since the latest date is counted on, for the clocks
    // made from then on; null: the desktop's. Tests set their own while no
    // session runs.
    static void SetElapsedClock(std::shared_ptr<TPresenceClock> aClock);

    TServerClock();
    TServerClock(const TServerClock&) = delete;
    TServerClock& operator=(const TServerClock&) = delete;

    // A date the server stamped; an invalid one tells nothing.
    void Learn(const QDateTime& aServerDate);
    // The same as the server writes it ("2015-01-01 00:00:00.000 00000"); a
    // text that is no date tells nothing.
    void Learn(const QString& aServerDate);
    // How long before the server's time now aServerDate is, never less than
    // nothing; nothing before any date was learnt.
    qint64 MsecsSince(const QDateTime& aServerDate) const;
    // The computer woke from sleep: the server's time ran on meanwhile, and
    // the main thread's timers stood still.
    void Woke();

    // Raised when the server's time moved on further than the timers waiting
    // on it saw: a date learnt ahead of it, or a wake.
    void setOnMovedOn(std::function<void()> aValue) { FOnMovedOn = std::move(aValue); }

private:
    // A date learnt, as the server's time less the elapsed clock then: the
    // same for every date of a server whose clock runs as the elapsed one.
    struct TLearnt {
        qint64 ServerMs;
        qint64 OffsetMs;
    };
    // The latest offset of a kept date other than aServerMs that agrees with aOffsetMs.
    std::optional<qint64> AgreeingOffset(qint64 aOffsetMs, qint64 aServerMs) const;
    // The server's time less the elapsed clock, as far as it is known.
    std::optional<qint64> KnownOffset() const;
    std::optional<qint64> NowMs() const;

    const std::shared_ptr<TPresenceClock> FClock;
    std::vector<TLearnt> FLearnt; // the latest kKeptDates distinct dates, in the order learnt
    std::optional<qint64> FOffsetMs; // where the time stands
    bool FAgreed = false; // two dates agree on it
    std::function<void()> FOnMovedOn;
};
