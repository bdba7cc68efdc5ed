#include "foundation/thread/BackgroundRelease.h"

#include <malloc.h>

namespace {
// The sanitizers' allocators stand in for malloc: glibc's trim would walk
// arenas that were never set up, and there is nothing of glibc's to give back.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kTrimsTheHeap = false;
#else
constexpr bool kTrimsTheHeap = true;
#endif
} // namespace

TBackgroundRelease::~TBackgroundRelease()
{
    FStop = true;
    FQueued.SetEvent();
    if (FWorker.joinable())
        FWorker.join();
}

void TBackgroundRelease::Release(std::shared_ptr<const void> aGarbage)
{
    FQueue.Push(std::make_unique<TGarbage>(TGarbage { std::move(aGarbage) }));
    if (!FWorker.joinable())
        FWorker = std::thread([this] { Loop(); });
    FQueued.SetEvent();
}

void TBackgroundRelease::Loop()
{
    for (;;) {
        // Read before the queue is emptied: what came before the stop is
        // freed here too, also when it came after the queue was last empty.
        const bool stop = FStop;
        bool freed = false;
        while (std::unique_ptr<TGarbage> garbage = FQueue.Pop()) {
            garbage.reset();
            freed = true;
        }
        if (freed && kTrimsTheHeap)
            malloc_trim(0);
        if (stop)
            return;
        FQueued.WaitFor();
    }
}
