#pragma once
// The requests of the rooms whose answer never came: a message published
// (a text, a file, an invitation) or an exit. The server may have taken
// them, and what it took comes back through the sync of the user's private
// table: a message of this device confirms its stored copy, the user's exit
// removes the room. So that table is synced until a run that started after
// the request has an answer; the session asks again for every run that had
// none, on the push channel's retry pauses. Only an answered run settles a
// request: a message that did not come back is failed (the user may send it
// again, under its own id), an exit that did not come back is released (the
// room is the user's to write in again). An exit is released on nothing
// less: while the server may hold it, nothing is written into the room. A
// message still unsettled after kRunsBeforeShownFailed runs without an
// answer is shown failed meanwhile, so that the user may send it again; the
// asking goes on, and a sync that brings it shows it sent.
//
// Main thread only. Its owner, the room manager, ends with the session: a
// sign-out or a quit ends the asking.
#include <QString>

#include <functional>
#include <vector>

class TUnansweredRequests {
public:
    // The runs without an answer after which a message is shown failed: the
    // one after the push channel's retry table's longest pause among them.
    static constexpr int kRunsBeforeShownFailed = 12;

    struct THost {
        // Asks for a run of the private table's sync. A run that ends
        // without an answer is asked for again by the session, not here.
        std::function<void()> RequestSync;
        // The private table's runs started so far.
        std::function<quint64()> RunsStarted;
        // The server is not known to hold the message: it is failed, unless the sync confirmed it.
        std::function<void(const QString& aRoomId, const QString& aMsgId)> MessageNotTaken;
        // The server does not hold the user's exit from the room.
        std::function<void(const QString& aRoomId)> ExitNotTaken;
    };

    explicit TUnansweredRequests(THost aHost);
    TUnansweredRequests(const TUnansweredRequests&) = delete;
    TUnansweredRequests& operator=(const TUnansweredRequests&) = delete;

    // A message published without an answer; one sent again replaces the
    // request of its earlier publish.
    void AddMessage(const QString& aRoomId, const QString& aMsgId);
    // An exit sent without an answer.
    void AddExit(const QString& aRoomId);
    // An exit an earlier run of the program left on its way. Nothing is
    // asked: the session's first sync of the private table, which its chain
    // asks for, answers for it.
    void KeepExit(const QString& aRoomId);
    // A run of the private table's sync ended; aAnswered: the server answered all of it.
    void RunEnded(quint64 aRunNumber, bool aAnswered);

    // Requests still waiting to be settled.
    bool Waiting() const { return !FItems.empty(); }

private:
    struct TItem {
        QString RoomId;
        QString MsgId; // empty for an exit
        quint64 After = 0; // the runs started before it: a later one answers for it
        int Unanswered = 0; // runs after it without an answer
        bool ShownFailed = false;
    };

    void Add(TItem aItem);
    // Asks for a run now, unless one asked for has not ended yet.
    void Ask();
    // Settles the items that an answered run numbered aRunNumber answers for.
    void Settle(quint64 aRunNumber);

    THost FHost;
    std::vector<TItem> FItems;
    // A run asked for has not ended: it is numbered above FAskedAfter.
    bool FAsked = false;
    quint64 FAskedAfter = 0;
};
