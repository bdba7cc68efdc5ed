/*
 * Four threads each enter the same lock twice, nested, around a plain counter that has no
 * protection of its own.
 */
#include "foundation/base/SimpleLocker.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

TEST(SimpleLocker, GuardsCounterAcrossThreadsAndIsReentrant)
{
    TSimpleLocker lock;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                TLockGuard outer(lock);
                TLockGuard inner(lock); // a critical section may be entered again by its owner
                ++counter;
            }
        });
    for (auto& th : threads)
        th.join();
    // 4 threads times 10000 rounds; an increment lost to a race would leave less.
    EXPECT_EQ(counter, 40000);
}
