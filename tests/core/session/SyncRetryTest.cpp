// The retries of sync runs without an answer, on their own: one waits per
// kind of run, on pauses that grow along the retry table and stay at its last
// step, until a run of the kind is answered.
#include "core/session/SyncRetry.h"
#include "comm/noti/ClientNotiRcvAgent.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using testsupport::waitUntil;
constexpr int kLastStep = TClientNotiControlThread::kMaxRetryStep;

class SyncRetryTest : public ::testing::Test {
protected:
    SyncRetryTest()
    {
        retry.setPause([this](int aStep) {
            steps.push_back(aStep);
            return std::chrono::milliseconds(0);
        });
    }

    // A run of aKind ended; a retry it leads to is counted in asked.
    void Ended(const QString& aKind, bool aAnswered)
    {
        retry.RunEnded(aKind, aAnswered, [this, aKind] { ++asked[aKind]; });
    }
    // The retries asked for aKind reach aCount once their pauses are over.
    bool Asked(const QString& aKind, int aCount)
    {
        return waitUntil([&] { return asked[aKind] == aCount; }) && !retry.Waiting(aKind);
    }

    TSyncRetry retry;
    std::vector<int> steps;
    std::map<QString, int> asked;
    const QString im = QStringLiteral("im");
    const QString al = QStringLiteral("al");
};

// Every run without an answer is asked for again, the pauses growing with
// the runs in a row up to the table's last step, which goes on; an answered
// run starts them anew.
TEST_F(SyncRetryTest, RunsWithoutAnAnswerAreAskedForAgainUntilOneIsAnswered)
{
    const int runs = kLastStep + 3;
    for (int run = 1; run <= runs; ++run) {
        Ended(im, false);
        ASSERT_TRUE(Asked(im, run));
    }
    std::vector<int> expected;
    for (int step = 1; step <= runs; ++step)
        expected.push_back(std::min(step, kLastStep));
    EXPECT_EQ(steps, expected);

    steps.clear();
    Ended(im, true);
    Ended(im, false);
    ASSERT_TRUE(Asked(im, runs + 1));
    EXPECT_EQ(steps, std::vector<int> { 1 });
}

// One retry waits per kind: a run of the kind that fails meanwhile is
// repeated by it, one that is answered makes it needless. Kinds go their
// own ways, and a stop drops every waiting retry.
TEST_F(SyncRetryTest, OneRetryWaitsPerKindAndAnAnsweredRunOrAStopDropsIt)
{
    retry.setPause([this](int aStep) {
        steps.push_back(aStep);
        return std::chrono::hours(1);
    });
    Ended(im, false);
    Ended(im, false);
    Ended(al, false);
    EXPECT_EQ(steps, (std::vector<int> { 1, 1 }));
    EXPECT_TRUE(retry.Waiting(im));
    EXPECT_TRUE(retry.Waiting(al));

    Ended(im, true);
    EXPECT_FALSE(retry.Waiting(im));
    EXPECT_TRUE(retry.Waiting(al));
    retry.Stop();
    EXPECT_FALSE(retry.Waiting(al));
    ASSERT_TRUE(testsupport::mainLoopTurns());
    EXPECT_TRUE(asked.empty());
    steps.clear();
    Ended(al, false);
    EXPECT_EQ(steps, std::vector<int> { 1 }) << "the pauses went on after the stop";
}

} // namespace
