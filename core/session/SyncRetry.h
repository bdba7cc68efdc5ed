#pragma once
// Sync runs that end without the server's answer, or with a failure, are
// asked for again: a run that is not repeated leaves what it should have
// brought (a message, an invitation, the user's own exit) on the server until
// something else happens to sync, which in a quiet room may be never.
//
// Per kind of run (a message table, a profile sync type) one retry waits at
// a time, on the pauses of TRetryPause: growing along the push channel's retry
// table, the longest then repeated for as long as the runs fail. A run of the
// kind that is answered, whoever asked for it, starts the pauses anew and
// makes a waiting retry needless. Results that are the session's events (97,
// 99) are not runs to repeat: the owner does not report them. What else is
// asked for again on the sync's pauses takes a kind of its own: a room's read
// mark (ReadMarkRetry.h).
//
// Main thread only. The session stops the retries when it ends.
#include "core/room/RetryPause.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>

class TSyncRetry {
public:
    TSyncRetry() = default;
    TSyncRetry(const TSyncRetry&) = delete;
    TSyncRetry& operator=(const TSyncRetry&) = delete;

    // A run of aKind ended. Without an answer, aAskAgain asks for another
    // once the next pause is over, unless a retry of aKind waits already.
    void RunEnded(const QString& aKind, bool aAnswered, std::function<void()> aAskAgain);
    // A retry of aKind waits for its pause to end.
    bool Waiting(const QString& aKind) const;
    // Drops every waiting retry and starts the pauses anew.
    void Stop();
    void setPause(TRetryPause::TPause aValue);

private:
    struct TRetry {
        TRetry();
        std::function<void()> AskAgain; // of the run that failed first
        TRetryPause Pause;
    };

    TRetryPause::TPause FPause = &TRetryPause::RetryTablePause;
    std::map<QString, std::unique_ptr<TRetry>> FRetries;
};
