#include "core/room/ServerClock.h"

#include "foundation/base/PelkoDateUtil.h"

#include <algorithm>
#include <cstdlib>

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

std::optional<qint64> TServerClock::AgreeingOffset(qint64 aOffsetMs, qint64 aServerMs) const
{
    std::optional<qint64> latest;
    for (const TLearnt& learnt : FLearnt)
        if (learnt.ServerMs != aServerMs && std::abs(learnt.OffsetMs - aOffsetMs) <= kAgreeMs)
            latest = std::max(latest.value_or(learnt.OffsetMs), learnt.OffsetMs);
    return latest;
}

std::optional<qint64> TServerClock::KnownOffset() const
{
    if (!FOffsetMs || FAgreed)
        return FOffsetMs;
    // One date alone may be far off: the earliest kept is surely not ahead,
    // as long as one of them is right.
    qint64 earliest = *FOffsetMs;
    for (const TLearnt& learnt : FLearnt)
        earliest = std::min(earliest, learnt.OffsetMs);
    return earliest;
}

std::optional<qint64> TServerClock::NowMs() const
{
    const std::optional<qint64> offset = KnownOffset();
    if (!offset)
        return std::nullopt;
    return *offset + FClock->NowMs();
}

void TServerClock::Learn(const QDateTime& aServerDate)
{
    if (!aServerDate.isValid())
        return;
    const qint64 date = aServerDate.toMSecsSinceEpoch();
    // The same date again (an invitation's, as its publish answered and as
    // the sync brought it back) agrees with nothing but itself.
    if (std::any_of(FLearnt.begin(), FLearnt.end(),
            [date](const TLearnt& aLearnt) { return aLearnt.ServerMs == date; }))
        return;
    const std::optional<qint64> before = KnownOffset();
    const qint64 offset = date - FClock->NowMs();
    FLearnt.push_back({ date, offset });
    if (FLearnt.size() > kKeptDates)
        FLearnt.erase(FLearnt.begin());
    if (!FOffsetMs) {
        FOffsetMs = offset;
    } else if (offset > *FOffsetMs + kAgreeMs || (!FAgreed && offset < *FOffsetMs - kAgreeMs)) {
        // Far from where the time stands, or from the one date it rests on:
        // a second date must agree.
        if (const std::optional<qint64> agreeing = AgreeingOffset(offset, date)) {
            FOffsetMs = std::max(offset, *agreeing);
            FAgreed = true;
        }
    } else if (offset >= *FOffsetMs - kAgreeMs) {
        FOffsetMs = std::max(*FOffsetMs, offset);
        FAgreed = true;
    }
    // Else an older date (a message stored before, a copy the server kept)
    // tells less than what is known.
    const std::optional<qint64> after = KnownOffset();
    if (before && after && *after - *before > kMovedOnMs && FOnMovedOn)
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
