#pragma once
// What is sent again until the server holds it: after a failed try the next
// one comes after a pause that grows with the failures in a row, on the push
// channel's retry table (its last step repeating), so a server that stays
// down is asked ever less often and never given up on. Main thread only; the
// retry ends with its owner.
#include <QTimer>

#include <chrono>
#include <functional>

class TRetryPause {
public:
    // The pause before the next try after aStep failures in a row (1 and up).
    using TPause = std::function<std::chrono::milliseconds(int aStep)>;

    explicit TRetryPause(std::function<void()> aRetry);
    TRetryPause(const TRetryPause&) = delete;
    TRetryPause& operator=(const TRetryPause&) = delete;

    // A try failed: the retry comes after the next step's pause, unless one is waited for already.
    void Failed();
    // A try got through: the next failure waits the first step's pause again.
    void Succeeded() { FStep = 0; }
    // Nothing is waited for any more.
    void Reset();
    // A retry waits for its pause to end.
    bool Waiting() const { return FNext.isActive(); }
    void setPause(TPause aValue) { FPause = std::move(aValue); }

    static std::chrono::milliseconds RetryTablePause(int aStep);

private:
    std::function<void()> FRetry;
    TPause FPause = &RetryTablePause;
    int FStep = 0;
    QTimer FNext;
};
