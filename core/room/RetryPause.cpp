/*
 * Failures in a row raise a step counter and start a one-shot timer that runs the retry; failures
 * during the wait change nothing, and Reset clears both.
 */
#include "core/room/RetryPause.h"

#include "comm/noti/ClientNotiRcvAgent.h"
#include "foundation/crypto/PelkoCryptoFmx.h"

#include <algorithm>

TRetryPause::TRetryPause(std::function<void()> aRetry)
    : FRetry(std::move(aRetry))
{
    FNext.setSingleShot(true);
    QObject::connect(&FNext, &QTimer::timeout, [this] { FRetry(); });
}

std::chrono::milliseconds TRetryPause::RetryTablePause(int aStep)
{
    const uint32_t base = TClientNotiControlThread::kRetryTable[std::clamp(
        aStep, 1, TClientNotiControlThread::kMaxRetryStep)];
    // A table entry of 1000 gives 1000 to 1999 ms, which spreads out clients that failed together.
    return std::chrono::milliseconds(base + TPelkoCryptoFmx::GetRandomRange(0, base - 1));
}

void TRetryPause::Failed()
{
    if (FNext.isActive())
        return;
    FStep = std::min(FStep + 1, TClientNotiControlThread::kMaxRetryStep);
    FNext.start(FPause(FStep));
}

void TRetryPause::Reset()
{
    FNext.stop();
    FStep = 0;
}
