#include "core/room/UnansweredRequests.h"

#include "comm/noti/ClientNotiRcvAgent.h"
#include "foundation/crypto/PelkoCryptoFmx.h"

#include <algorithm>

TUnansweredRequests::TUnansweredRequests(THost aHost)
    : FHost(std::move(aHost))
{
    FNextAsk.setSingleShot(true);
    QObject::connect(&FNextAsk, &QTimer::timeout, [this] { Ask(); });
}

std::chrono::milliseconds TUnansweredRequests::RetryTablePause(int aStep)
{
    const uint32_t base = TClientNotiControlThread::kRetryTable[std::clamp(
        aStep, 1, TClientNotiControlThread::kMaxRetryStep)];
    return std::chrono::milliseconds(base + TPelkoCryptoFmx::GetRandomRange(0, base - 1));
}

void TUnansweredRequests::AddMessage(const QString& aRoomId, const QString& aMsgId)
{
    Add({ aRoomId, aMsgId });
}

void TUnansweredRequests::AddExit(const QString& aRoomId)
{
    Add({ aRoomId, QString() });
}

void TUnansweredRequests::Add(TItem aItem)
{
    aItem.After = FHost.RunsStarted();
    FItems.push_back(std::move(aItem));
    // While a pause runs the server is slow: the run after it answers for this one too.
    if (!FNextAsk.isActive())
        Ask();
}

void TUnansweredRequests::Ask()
{
    // One run asked for at a time: the items it started too early for ask again when it ends.
    if (FAsked)
        return;
    FAsked = true;
    FAskedAfter = FHost.RunsStarted();
    FHost.RequestSync();
}

void TUnansweredRequests::RunEnded(quint64 aRunNumber, bool aAnswered)
{
    if (FAsked && aRunNumber > FAskedAfter)
        FAsked = false;
    if (FItems.empty()) {
        FStep = 0;
        return;
    }
    const bool forItems = std::any_of(
        FItems.begin(), FItems.end(), [&](const TItem& aItem) { return aItem.After < aRunNumber; });
    if (aAnswered) {
        FStep = 0;
        Settle(aRunNumber, false);
    } else if (forItems && ++FStep > TClientNotiControlThread::kMaxRetryStep) {
        FStep = 0;
        Settle(aRunNumber, true);
    }
    if (FItems.empty() || FNextAsk.isActive())
        return;
    if (aAnswered || !forItems)
        Ask(); // for the items that came while the run went
    else if (!FAsked)
        FNextAsk.start(FPause(FStep));
}

void TUnansweredRequests::Settle(quint64 aRunNumber, bool aAll)
{
    std::vector<TItem> settled;
    std::erase_if(FItems, [&](const TItem& aItem) {
        if (!aAll && aItem.After >= aRunNumber)
            return false;
        settled.push_back(aItem);
        return true;
    });
    if (aAll)
        FNextAsk.stop();
    for (const TItem& item : settled) {
        if (item.MsgId.isEmpty())
            FHost.ExitNotTaken(item.RoomId);
        else
            FHost.MessageNotTaken(item.RoomId, item.MsgId);
    }
}
