#pragma once
// The requests of the rooms whose answer never came: a message published
// (a text, a file, an invitation) or an exit. The server may have taken
// them, and what it took comes back through the sync of the user's private
// table: a message of this device confirms its stored copy, the user's exit
// removes the room. So that table is synced, and synced again after each run
// without an answer, on the growing pauses of the push channel's retry table,
// until a run that started after the request has an answer. Only then is a
// message that did not come back failed (the user may send it again, under
// its own id) and an exit that did not come back released (the room is the
// user's to write in again). After the table's last step the asking stops:
// the messages are failed and the exits released then, and a later sync
// that brings them still shows what the server holds.
//
// Main thread only. Its owner, the room manager, ends with the session: a
// sign-out or a quit ends the asking.
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <vector>

class TUnansweredRequests {
public:
    // The pause before the next run after aStep runs in a row without an answer (1 and up).
    using TPause = std::function<std::chrono::milliseconds(int aStep)>;

    struct THost {
        // Asks for a run of the private table's sync.
        std::function<void()> RequestSync;
        // The private table's runs started so far.
        std::function<quint64()> RunsStarted;
        // The server did not take the message: it is failed, unless the sync confirmed it.
        std::function<void(const QString& aRoomId, const QString& aMsgId)> MessageNotTaken;
        // The server did not take the user's exit from the room, or nobody could tell.
        std::function<void(const QString& aRoomId)> ExitNotTaken;
    };

    explicit TUnansweredRequests(THost aHost);
    TUnansweredRequests(const TUnansweredRequests&) = delete;
    TUnansweredRequests& operator=(const TUnansweredRequests&) = delete;

    // A message published without an answer.
    void AddMessage(const QString& aRoomId, const QString& aMsgId);
    // An exit sent without an answer.
    void AddExit(const QString& aRoomId);
    // A run of the private table's sync ended; aAnswered: the server answered all of it.
    void RunEnded(quint64 aRunNumber, bool aAnswered);

    // Requests still waiting to be settled.
    bool Waiting() const { return !FItems.empty(); }
    void setPause(TPause aValue) { FPause = std::move(aValue); }

private:
    struct TItem {
        QString RoomId;
        QString MsgId; // empty for an exit
        quint64 After = 0; // the runs started before it: a later one answers for it
    };

    void Add(TItem aItem);
    // Asks for a run now, unless one asked for has not ended yet.
    void Ask();
    // Settles the items that a run numbered aRunNumber answers for (all with aAll).
    void Settle(quint64 aRunNumber, bool aAll);
    static std::chrono::milliseconds RetryTablePause(int aStep);

    THost FHost;
    TPause FPause = &RetryTablePause;
    std::vector<TItem> FItems;
    // Runs in a row without an answer since the last one that had it.
    int FStep = 0;
    // A run asked for has not ended: it is numbered above FAskedAfter.
    bool FAsked = false;
    quint64 FAskedAfter = 0;
    QTimer FNextAsk;
};
