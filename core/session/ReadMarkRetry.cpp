/*
 * Keeps the latest owed read mark per room in FOwed and leaves the pauses between attempts to
 * FRetry; an entry goes once a mark as late is taken, FPublish declines it or everything stops.
 */
#include "core/session/ReadMarkRetry.h"

TReadMarkRetry::TReadMarkRetry(TPublish aPublish)
    : FPublish(std::move(aPublish))
{
}

void TReadMarkRetry::Taken(const QString& aRoomId, const QDateTime& aReadDate)
{
    const auto owed = FOwed.find(aRoomId);
    // A later one still owed keeps its retry.
    if (owed == FOwed.end() || owed->second.ReadDate > aReadDate)
        return;
    FOwed.erase(owed);
    FRetry.RunEnded(aRoomId, true, {});
}

void TReadMarkRetry::NotTaken(const QString& aRoomId, const QDateTime& aReadDate, nlohmann::ordered_json aMsg)
{
    TOwed& owed = FOwed[aRoomId];
    // A null Msg means the entry was just created. With 10:05 owed, a failed 10:03 changes
    // nothing, and an equal date keeps the first message and its id.
    if (owed.Msg.is_null() || owed.ReadDate < aReadDate)
        owed = { aReadDate, std::move(aMsg) };
    // A retry that waits already sends the latest when its pause is over.
    FRetry.RunEnded(aRoomId, false, [this, aRoomId] { SendAgain(aRoomId); });
}

void TReadMarkRetry::Owed(const QString& aRoomId, const QDateTime& aReadDate, nlohmann::ordered_json aMsg)
{
    TOwed& owed = FOwed[aRoomId];
    if (owed.Msg.is_null() || owed.ReadDate < aReadDate)
        owed = { aReadDate, std::move(aMsg) };
    SendAgain(aRoomId);
}

void TReadMarkRetry::SendAgain(const QString& aRoomId)
{
    const auto owed = FOwed.find(aRoomId);
    if (owed == FOwed.end())
        return;
    // After a successful publish the entry stays owed until Taken or NotTaken reports the outcome.
    if (FPublish(aRoomId, owed->second.ReadDate, owed->second.Msg))
        return;
    FOwed.erase(owed);
    FRetry.RunEnded(aRoomId, true, {});
}

void TReadMarkRetry::Stop()
{
    FRetry.Stop();
    FOwed.clear();
}
