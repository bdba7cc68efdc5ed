#include "core/room/ServerClock.h"

#include "foundation/base/PelkoDateUtil.h"

#include <algorithm>

namespace {
std::shared_ptr<TPresenceClock>& ServerClockElapsedSource()
{
    static std::shared_ptr<TPresenceClock> clock;
    return clock;
}
} // namespace

void TServerClock::SetElapsedClock(std::shared_ptr<TPresenceClock> aClock)
{
    ServerClockElapsedSource() = std::move(aClock);
}

TServerClock::TServerClock()
    : FClock(
        ServerClockElapsedSource() ? ServerClockElapsedSource() : std::make_shared<TDesktopPresenceClock>())
{
}

std::optional<qint64> TServerClock::NowMs() const
{
    if (!FServerMs)
        return std::nullopt;
    return *FServerMs + (FClock->NowMs() - FLearntAtMs);
}

void TServerClock::Learn(const QDateTime& aServerDate)
{
    if (!aServerDate.isValid())
        return;
    const qint64 date = aServerDate.toMSecsSinceEpoch();
    const std::optional<qint64> now = NowMs();
    // An older date (a message stored before, a copy the server kept) tells
    // less than what is known.
    if (now && date <= *now)
        return;
    FServerMs = date;
    FLearntAtMs = FClock->NowMs();
    if (now && date - *now > kMovedOnMs && FOnMovedOn)
        FOnMovedOn();
}

void TServerClock::Learn(const QString& aServerDate)
{
    if (aServerDate.isEmpty())
        return;
    try {
        Learn(TPelkoDateUtil::FullStrToDateTime(aServerDate));
    } catch (const std::exception&) {
        // Another date of the server will do.
    }
}

qint64 TServerClock::MsecsSince(const QDateTime& aServerDate) const
{
    const std::optional<qint64> now = NowMs();
    if (!now || !aServerDate.isValid())
        return 0;
    return std::max<qint64>(0, *now - aServerDate.toMSecsSinceEpoch());
}

void TServerClock::Woke()
{
    if (FOnMovedOn)
        FOnMovedOn();
}
