#pragma once
// The messaging server's clock as the session knows it, which the age of a
// secret room's invitation is measured on. Each date the server stamped (the
// answer to a publish, the dates a profile sync reached, the date of a synced
// handshake) shows that its clock stood there or later when the date arrived;
// from the latest of them the server's time runs on by the time since, on a
// clock that counts the computer's sleep. The device's own date and time are
// never read: a device clock far ahead of or behind the server's changes
// nothing. The time so known is never ahead of the server's; it lags behind
// by at most how old the latest date was as it arrived.
//
// Main thread only.
#include "comm/presence/PresenceClock.h"

#include <QDateTime>

#include <functional>
#include <memory>
#include <optional>

class TServerClock {
public:
    // A date learnt further ahead than this of where the time ran to moves it on.
    static constexpr qint64 kMovedOnMs = 1000;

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
    std::optional<qint64> NowMs() const;

    const std::shared_ptr<TPresenceClock> FClock;
    // The latest date learnt (ms since the epoch), and the elapsed clock then.
    std::optional<qint64> FServerMs;
    int64_t FLearntAtMs = 0;
    std::function<void()> FOnMovedOn;
};
