/*
 * Keeps one retry record for each kind: RunEnded creates it at the kind's first report, and an
 * answer or Stop empties it without removing it. A failed run leaves its request in the record and
 * starts the pause, whose end moves the request out and calls it.
 */
#include "core/session/SyncRetry.h"

TSyncRetry::TRetry::TRetry()
    : Pause([this] {
        // The request may end the session, and with it this retry.
        const std::function<void()> askAgain = std::move(AskAgain);
        if (askAgain)
            askAgain();
    })
{
}

void TSyncRetry::RunEnded(const QString& aKind, bool aAnswered, std::function<void()> aAskAgain)
{
    std::unique_ptr<TRetry>& retry = FRetries[aKind];
    if (!retry) {
        retry = std::make_unique<TRetry>();
        retry->Pause.setPause(FPause);
    }
    if (aAnswered) {
        retry->Pause.Reset();
        retry->AskAgain = nullptr;
        return;
    }
    // A run that failed while one waits is repeated by that one.
    if (retry->Pause.Waiting())
        return;
    // Stored before Failed, so the request is in place when the pause it starts ends.
    retry->AskAgain = std::move(aAskAgain);
    retry->Pause.Failed();
}

bool TSyncRetry::Waiting(const QString& aKind) const
{
    const auto retry = FRetries.find(aKind);
    return retry != FRetries.end() && retry->second->Pause.Waiting();
}

void TSyncRetry::Stop()
{
    for (auto& [kind, retry] : FRetries) {
        retry->Pause.Reset();
        retry->AskAgain = nullptr;
    }
}

void TSyncRetry::setPause(TRetryPause::TPause aValue)
{
    // Kept for records made later; the loop below reaches those that exist.
    FPause = std::move(aValue);
    for (auto& [kind, retry] : FRetries)
        retry->Pause.setPause(FPause);
}
