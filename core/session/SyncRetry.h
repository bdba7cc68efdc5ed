#pragma once
// Sync runs that end without the server's answer, or with a failure, are
// asked for again: a run that is not repeated leaves what it should have
// brought (a message, an invitation, the user's own exit) on the server until
// something else happens to sync, which in a quiet room may be never.
//
// Per kind of run (a message table, a profile sync type) one retry waits at
// a time, on the growing pauses of the push channel's retry table; the
// table's longest pause is then repeated for as long as the runs fail. A run
// of the kind that is answered, whoever asked for it, starts the pauses anew
// and makes a waiting retry needless. Results that are the session's events
// (97, 99) are not runs to repeat: the owner does not report them.
//
// Main thread only. The session stops the retries when it ends.
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

class TSyncRetry {
public:
    // The pause before the retry after aStep runs in a row without an answer (1 and up).
    using TPause = std::function<std::chrono::milliseconds(int aStep)>;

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
    void setPause(TPause aValue) { FPause = std::move(aValue); }

    // The push channel's pause of aStep, its random part included; the last step's beyond it.
    static std::chrono::milliseconds RetryTablePause(int aStep);

private:
    struct TRetry {
        int Step = 0; // runs in a row without an answer, up to the table's last step
        QTimer Timer;
        std::function<void()> AskAgain;
    };

    TPause FPause = &RetryTablePause;
    std::map<QString, std::unique_ptr<TRetry>> FRetries;
};
