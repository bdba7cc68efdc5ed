#pragma once
// Owned items first in, first out, shared between threads: every access holds
// the queue's lock. Queues with rules of their own (duplicates, a backlog cap)
// apply them to the items through Locked.
#include "foundation/base/SimpleLocker.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

template <typename T> class TLockedQueue {
public:
    using TItems = std::deque<std::unique_ptr<T>>;

    void Push(std::unique_ptr<T> aItem)
    {
        TLockGuard lock(FLocker);
        FItems.push_back(std::move(aItem));
    }

    // The oldest item, handed to the caller; null when none waits.
    std::unique_ptr<T> Pop()
    {
        TLockGuard lock(FLocker);
        if (FItems.empty())
            return nullptr;
        std::unique_ptr<T> first = std::move(FItems.front());
        FItems.pop_front();
        return first;
    }

    // Everything queued, oldest first.
    std::vector<std::unique_ptr<T>> PopAll()
    {
        TLockGuard lock(FLocker);
        std::vector<std::unique_ptr<T>> all;
        all.reserve(FItems.size());
        for (auto& item : FItems)
            all.push_back(std::move(item));
        FItems.clear();
        return all;
    }

    std::size_t Count() const
    {
        TLockGuard lock(FLocker);
        return FItems.size();
    }

    void Clear()
    {
        TItems dropped; // freed outside the lock
        TLockGuard lock(FLocker);
        dropped.swap(FItems);
    }

    // Runs aEdit(items) under the lock and returns what it returns.
    template <typename F> decltype(auto) Locked(F&& aEdit)
    {
        TLockGuard lock(FLocker);
        return std::forward<F>(aEdit)(FItems);
    }

private:
    mutable TSimpleLocker FLocker;
    TItems FItems;
};
