#include "foundation/thread/BackgroundRelease.h"

#include <malloc.h>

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
        bool freed = false;
        while (std::unique_ptr<TGarbage> garbage = FQueue.Pop()) {
            garbage.reset();
            freed = true;
        }
        if (freed)
            malloc_trim(0);
        if (FStop)
            return;
        FQueued.WaitFor();
    }
}
