/*
 * Turns eventfd writes from other threads into calls of one action on the main loop.
 */
#include "foundation/thread/MainThreadCall.h"

#include "foundation/base/QuenzaError.h"

#include <QSocketNotifier>
#include <sys/eventfd.h>
#include <unistd.h>

TMainThreadCall::TMainThreadCall(std::function<void()> aAction)
    : FAction(std::move(aAction))
    , FEventFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (FEventFd < 0)
        throw EQuenzaError("TMainThreadCall: no eventfd");
    FNotifier = std::make_unique<QSocketNotifier>(FEventFd, QSocketNotifier::Read);
    connect(FNotifier.get(), &QSocketNotifier::activated, this, &TMainThreadCall::Run);
}

TMainThreadCall::~TMainThreadCall()
{
    // The notifier watches the descriptor, so it goes before the close.
    FNotifier.reset();
    close(FEventFd);
}

void TMainThreadCall::Post()
{
    eventfd_write(FEventFd, 1);
}

void TMainThreadCall::Run()
{
    eventfd_t pending = 0;
    // The read takes the whole count and zeroes it: three posts give one call.
    if (eventfd_read(FEventFd, &pending) == 0)
        FAction();
}
