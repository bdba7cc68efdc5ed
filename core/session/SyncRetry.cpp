#include "core/session/SyncRetry.h"

#include "comm/noti/ClientNotiRcvAgent.h"
#include "foundation/crypto/PelkoCryptoFmx.h"

#include <algorithm>

std::chrono::milliseconds TSyncRetry::RetryTablePause(int aStep)
{
    const uint32_t base = TClientNotiControlThread::kRetryTable[std::clamp(
        aStep, 1, TClientNotiControlThread::kMaxRetryStep)];
    return std::chrono::milliseconds(base + TPelkoCryptoFmx::GetRandomRange(0, base - 1));
}

void TSyncRetry::RunEnded(const QString& aKind, bool aAnswered, std::function<void()> aAskAgain)
{
    std::unique_ptr<TRetry>& retry = FRetries[aKind];
    if (!retry) {
        retry = std::make_unique<TRetry>();
        retry->Timer.setSingleShot(true);
        QObject::connect(&retry->Timer, &QTimer::timeout, [entry = retry.get()] {
            // The request may end the session, and with it this retry.
            const std::function<void()> askAgain = std::move(entry->AskAgain);
            if (askAgain)
                askAgain();
        });
    }
    if (aAnswered) {
        retry->Step = 0;
        retry->Timer.stop();
        retry->AskAgain = nullptr;
        return;
    }
    // A run that failed while one waits is repeated by that one.
    if (retry->Timer.isActive())
        return;
    retry->Step = std::min(retry->Step + 1, TClientNotiControlThread::kMaxRetryStep);
    retry->AskAgain = std::move(aAskAgain);
    retry->Timer.start(FPause(retry->Step));
}

bool TSyncRetry::Waiting(const QString& aKind) const
{
    const auto retry = FRetries.find(aKind);
    return retry != FRetries.end() && retry->second->Timer.isActive();
}

void TSyncRetry::Stop()
{
    for (auto& [kind, retry] : FRetries) {
        retry->Timer.stop();
        retry->Step = 0;
        retry->AskAgain = nullptr;
    }
}
