#pragma once
// The critical section that guards shared state of the logger, the settings
// store, the WebSocket queue, the HTTP agent queues and the local database.
#include <mutex>

class TSimpleLocker {
public:
    void Acquire() { mutex_.lock(); }
    void Release() { mutex_.unlock(); }

    // BasicLockable, so std::lock_guard / std::unique_lock can hold it.
    void lock() { Acquire(); }
    void unlock() { Release(); }

private:
    std::recursive_mutex mutex_;
};

// Scope guard: acquires on construction and releases when the scope ends.
using TLockGuard = std::lock_guard<TSimpleLocker>;
