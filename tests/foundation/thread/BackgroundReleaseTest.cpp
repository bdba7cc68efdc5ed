#include "foundation/thread/BackgroundRelease.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Records the thread its destructor runs on.
struct TRecorded {
    TRecorded(std::mutex& aLock, std::vector<std::thread::id>& aFreedOn)
        : Lock(aLock)
        , FreedOn(aFreedOn)
    {
    }
    ~TRecorded()
    {
        std::lock_guard<std::mutex> guard(Lock);
        FreedOn.push_back(std::this_thread::get_id());
    }
    std::mutex& Lock;
    std::vector<std::thread::id>& FreedOn;
};

} // namespace

// What is released is freed on another thread, each item once; freeing the
// release waits until everything given to it is freed. A reference still held
// elsewhere keeps its item alive.
TEST(BackgroundRelease, FreesOnItsWorkerAndFinishesBeforeItIsFreed)
{
    std::mutex lock;
    std::vector<std::thread::id> freedOn;
    auto kept = std::make_shared<TRecorded>(lock, freedOn);
    {
        TBackgroundRelease release;
        for (int i = 0; i < 100; ++i)
            release.Release(std::make_shared<TRecorded>(lock, freedOn));
        release.Release(kept);
    }
    ASSERT_EQ(freedOn.size(), 100u);
    for (const std::thread::id& id : freedOn)
        EXPECT_NE(id, std::this_thread::get_id());
    kept.reset();
    EXPECT_EQ(freedOn.size(), 101u);
    EXPECT_EQ(freedOn.back(), std::this_thread::get_id());
}
