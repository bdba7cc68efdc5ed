#pragma once
// Frees large structures on a worker of its owner: a chart of tens of
// thousands of nodes is hundreds of thousands of allocations, too long to
// free on the main thread. After each batch the allocator gives its free
// pages back to the system, as the structures were often made on other
// workers whose heaps keep them otherwise. Freeing the release waits for the
// worker, which frees what is still queued first.
//
// Create, use and free it on one thread.
#include "foundation/thread/AutoResetEvent.h"
#include "foundation/thread/LockedQueue.h"

#include <atomic>
#include <memory>
#include <thread>

class TBackgroundRelease {
public:
    TBackgroundRelease() = default;
    ~TBackgroundRelease();
    TBackgroundRelease(const TBackgroundRelease&) = delete;
    TBackgroundRelease& operator=(const TBackgroundRelease&) = delete;

    // Drops this reference on the worker; what others still hold lives on.
    void Release(std::shared_ptr<const void> aGarbage);

private:
    struct TGarbage {
        std::shared_ptr<const void> Held;
    };
    void Loop(); // the worker

    TLockedQueue<TGarbage> FQueue;
    TAutoResetEvent FQueued;
    std::atomic<bool> FStop { false };
    std::thread FWorker; // started with the first release
};
