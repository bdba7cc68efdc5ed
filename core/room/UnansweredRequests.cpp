#include "core/room/UnansweredRequests.h"

#include "comm/noti/ClientNotiRcvAgent.h"

#include <algorithm>

static_assert(TUnansweredRequests::kRunsBeforeShownFailed == TClientNotiControlThread::kMaxRetryStep + 1);

TUnansweredRequests::TUnansweredRequests(THost aHost)
    : FHost(std::move(aHost))
{
}

void TUnansweredRequests::AddMessage(const QString& aRoomId, const QString& aMsgId)
{
    std::erase_if(FItems, [&](const TItem& aItem) { return aItem.MsgId == aMsgId; });
    Add({ aRoomId, aMsgId });
}

void TUnansweredRequests::AddExit(const QString& aRoomId)
{
    Add({ aRoomId, QString() });
}

void TUnansweredRequests::KeepExit(const QString& aRoomId)
{
    FItems.push_back({ aRoomId, QString(), FHost.RunsStarted() });
}

void TUnansweredRequests::Add(TItem aItem)
{
    aItem.After = FHost.RunsStarted();
    FItems.push_back(std::move(aItem));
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
    if (!aAnswered) {
        std::vector<TItem> shown;
        for (TItem& item : FItems)
            if (item.After < aRunNumber && ++item.Unanswered == kRunsBeforeShownFailed
                && !item.MsgId.isEmpty()) {
                item.ShownFailed = true;
                shown.push_back(item);
            }
        for (const TItem& item : shown)
            FHost.MessageNotTaken(item.RoomId, item.MsgId);
        return;
    }
    Settle(aRunNumber);
    // For the items that came while the run went; the server answers now,
    // and a run asked for earlier may have given way to this one.
    if (!FItems.empty()) {
        FAsked = false;
        Ask();
    }
}

void TUnansweredRequests::Settle(quint64 aRunNumber)
{
    std::vector<TItem> settled;
    std::erase_if(FItems, [&](const TItem& aItem) {
        if (aItem.After >= aRunNumber)
            return false;
        settled.push_back(aItem);
        return true;
    });
    for (const TItem& item : settled) {
        if (item.MsgId.isEmpty())
            FHost.ExitNotTaken(item.RoomId);
        else if (!item.ShownFailed) // else failed already, and what came after (a resend) is its own
            FHost.MessageNotTaken(item.RoomId, item.MsgId);
    }
}
