// The presence checker on a fake clock: the idle limit of each option value,
// the order of what it publishes, a state the user picked, and the pauses.
#include "comm/presence/UserStateChecker.h"

#include "FakePresenceClock.h"
#include "foundation/base/AppOption.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

using presencetest::TFakePresenceClock;

// The checker's publish and auto-idle callbacks write into one shared list, so a test can compare
// the order of events across callbacks. Time moves only through the fake clock: a test sets the
// idle time, advances by whole check intervals, then takes and clears the list.
class UserStateCheckerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        checker.setOnPublishMyState([this](TUserStateType aState) {
            events.push_back("state:" + std::to_string(aState));
            return publishSucceeds;
        });
        checker.setOnPublishDevState([this](EDevIdleStatus aState) {
            events.push_back("dev:" + std::to_string(aState));
            return publishSucceeds;
        });
        checker.setOnAutoIdle([this](TUserStateChecker*) { events.push_back("autoidle"); });
        // Counted apart from the list because it fires on every check that finds the device in
        // use, which would bury the state changes.
        checker.setOnBusyFiveMinTimer([this](TUserStateChecker*) { ++busyChecks; });
    }
    // Options are process-wide, so a limit set by one test must not reach the next. This runs
    // before the fixture's members, the temporary home among them, are destroyed.
    void TearDown() override { FreeAppOption(); }

    // What was published since the last call.
    std::vector<std::string> Take() { return std::exchange(events, {}); }

    static constexpr int kTick = TUserStateChecker::kIdleCheckIntervalMs;

    testsupport::TempHome home;
    // Must be declared before the checker, which is constructed from it.
    std::shared_ptr<TFakePresenceClock> clock = std::make_shared<TFakePresenceClock>();
    TUserStateChecker checker { clock };
    std::vector<std::string> events;
    int busyChecks = 0;
    bool publishSucceeds = true;
};

TEST_F(UserStateCheckerTest, GoingIdleAndComingBackPublishEachChangeOnceInOrder)
{
    checker.SetActive(true);
    clock->Advance(kTick); // the first check publishes the device in use
    EXPECT_EQ(Take(), std::vector<std::string> { "dev:1" });

    clock->Advance(180000 - kTick); // untouched for exactly the default 3 minutes: still in use
    EXPECT_TRUE(Take().empty());
    // One call per check: 180000 ms at 5000 ms a check gives 36.
    EXPECT_EQ(busyChecks, 36);

    // The idle time is now 185 s, and only exceeding the 180 s limit counts as idle.
    clock->Advance(kTick);
    EXPECT_EQ(Take(), (std::vector<std::string> { "state:6", "autoidle", "dev:2" }));
    clock->Advance(600000);
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(busyChecks, 36);

    clock->Input();
    clock->Advance(kTick);
    EXPECT_EQ(Take(), (std::vector<std::string> { "state:0", "dev:1" }));
    EXPECT_EQ(busyChecks, 37);
    EXPECT_EQ(checker.GetUserState(), usOnLine);
}

TEST_F(UserStateCheckerTest, TheIdleLimitFollowsTheOption)
{
    // Option value and its limit in seconds; values outside 0 to 4 fall back to 180.
    const std::pair<int, int> limits[]
        = { { 0, 60 }, { 1, 120 }, { 2, 180 }, { 3, 300 }, { 4, 600 }, { 5, 180 }, { 7, 180 }, { -1, 180 } };
    for (const auto& [option, seconds] : limits) {
        SCOPED_TRACE(option);
        AppOption().setOption(aotAutoIdleTime, option);
        TUserStateChecker fresh(clock);
        fresh.SetActive(true);
        // The tick adds the 5 s taken off here, so the check sees exactly the limit: for option 0,
        // 55 + 5 = 60, still in use.
        clock->SetIdleSeconds(seconds - kTick / 1000);
        clock->Advance(kTick);
        EXPECT_EQ(fresh.GetDeviceIdle(), disBusy);
        // One second more: 56 + 5 = 61 is over the limit of 60.
        clock->SetIdleSeconds(seconds + 1 - kTick / 1000);
        clock->Advance(kTick);
        EXPECT_EQ(fresh.GetDeviceIdle(), disIdle);
    }
}

TEST_F(UserStateCheckerTest, AStateTheUserPickedIsKeptWhileOnlyTheDeviceGoesIdle)
{
    checker.SetActive(true);
    clock->Advance(kTick);
    checker.SetUserState(usBusy);
    EXPECT_EQ(Take(), (std::vector<std::string> { "dev:1", "state:2" }));

    clock->SetIdleSeconds(1000);
    clock->Advance(kTick);
    // The auto-idle callback fires even though the picked state stays and no state is published.
    EXPECT_EQ(Take(), (std::vector<std::string> { "autoidle", "dev:2" }));
    EXPECT_EQ(checker.GetDebugString(),
        "Active: True, Suspended: False, UserState: usBusy, DevIdle: disIdle, SessLock: False, "
        "PwrSaveMode: False");

    clock->Input();
    clock->Advance(kTick);
    EXPECT_EQ(Take(), std::vector<std::string> { "dev:1" });
    EXPECT_EQ(checker.GetUserState(), usBusy);
}

TEST_F(UserStateCheckerTest, ChecksPauseWhileSuspendedOrInPowerSaving)
{
    checker.SetActive(true);
    checker.Resume(); // never suspended: nothing changes
    clock->Advance(kTick);
    Take();

    checker.Suspend();
    clock->SetIdleSeconds(1000);
    clock->Advance(10 * kTick);
    EXPECT_TRUE(Take().empty());
    checker.Resume();
    clock->Advance(kTick);
    EXPECT_EQ(Take(), (std::vector<std::string> { "state:6", "autoidle", "dev:2" }));

    clock->Input();
    clock->Advance(kTick);
    Take();
    publishSucceeds = false; // a failed publish keeps the state changed
    // Power saving publishes idle at once, without a check and although the last input was only 5
    // s ago.
    checker.SetIsPwrSaveMode(true);
    EXPECT_EQ(Take(), (std::vector<std::string> { "state:6", "autoidle", "dev:2" }));
    EXPECT_EQ(checker.GetUserState(), usIdle);
    // Idle time reaches just 55 s, so a running check would have published the return.
    clock->Advance(10 * kTick); // the user is at the device, but the checks are skipped
    EXPECT_TRUE(Take().empty());
    checker.SetIsPwrSaveMode(false);
    // Leaving power saving publishes the return itself, with no tick in between.
    EXPECT_EQ(Take(), (std::vector<std::string> { "state:0", "dev:1" }));

    checker.SetActive(false);
    clock->SetIdleSeconds(1000);
    clock->Advance(10 * kTick);
    EXPECT_TRUE(Take().empty());
}

} // namespace
