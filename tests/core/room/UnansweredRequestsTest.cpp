// The requests without an answer, on their own: which run of the private
// table's sync answers for which request, and how long the server is asked.
#include "core/room/UnansweredRequests.h"
#include "comm/noti/ClientNotiRcvAgent.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

class UnansweredRequestsTest : public ::testing::Test {
protected:
    UnansweredRequestsTest()
        : requests({ [this] { ++asked; }, [this] { return started; },
            [this](const QString& aRoomId, const QString& aMsgId) {
                settled << aRoomId + QStringLiteral(" message ") + aMsgId;
            },
            [this](const QString& aRoomId) { settled << aRoomId + QStringLiteral(" exit"); } })
    {
        requests.setPause([this](int aStep) {
            pauses.push_back(aStep);
            return std::chrono::milliseconds(0);
        });
    }

    // A run of the sync starts, as the agent numbers it.
    quint64 Start() { return ++started; }
    // The paused ask has come (its pause is over on the next turns of the event loop).
    bool AskedAgain(int aTimes)
    {
        return testsupport::waitUntil([&] { return asked == aTimes; });
    }

    quint64 started = 0;
    int asked = 0;
    QStringList settled;
    std::vector<int> pauses;
    TUnansweredRequests requests;
};

// A run answers for the requests made before it started; one made while it
// went is asked for again at its end, and answered by the next.
TEST_F(UnansweredRequestsTest, ARunAnswersForTheRequestsMadeBeforeItStarted)
{
    requests.AddMessage(QStringLiteral("R1"), QStringLiteral("M1"));
    EXPECT_EQ(asked, 1);
    const quint64 first = Start();
    requests.AddExit(QStringLiteral("R2"));
    EXPECT_EQ(asked, 1) << "asked twice while the run asked for went";
    EXPECT_TRUE(requests.Waiting());

    requests.RunEnded(first, true);
    EXPECT_EQ(settled, QStringList { QStringLiteral("R1 message M1") });
    EXPECT_EQ(asked, 2);
    requests.RunEnded(Start(), true);
    EXPECT_EQ(settled, (QStringList { QStringLiteral("R1 message M1"), QStringLiteral("R2 exit") }));
    EXPECT_FALSE(requests.Waiting());
    EXPECT_TRUE(pauses.empty());
}

// Runs without an answer are followed by others on the growing pauses of the
// retry table, an answered one ends them; after the table's last step the
// asking stops and the requests are settled as not taken.
TEST_F(UnansweredRequestsTest, RunsWithoutAnAnswerAreAskedAgainUntilTheTableEnds)
{
    requests.AddMessage(QStringLiteral("R1"), QStringLiteral("M1"));
    for (int step = 1; step <= 3; ++step) {
        requests.RunEnded(Start(), false);
        ASSERT_TRUE(AskedAgain(step + 1));
    }
    requests.RunEnded(Start(), true);
    EXPECT_EQ(pauses, (std::vector<int> { 1, 2, 3 }));
    EXPECT_EQ(settled, QStringList { QStringLiteral("R1 message M1") });

    settled.clear();
    pauses.clear();
    requests.AddExit(QStringLiteral("R2"));
    const int before = asked;
    constexpr int kSteps = TClientNotiControlThread::kMaxRetryStep;
    for (int step = 1; step <= kSteps; ++step) {
        requests.RunEnded(Start(), false);
        ASSERT_TRUE(AskedAgain(before + step));
    }
    EXPECT_TRUE(settled.isEmpty());
    requests.RunEnded(Start(), false);
    EXPECT_EQ(settled, QStringList { QStringLiteral("R2 exit") });
    EXPECT_FALSE(requests.Waiting());
    EXPECT_EQ(pauses.size(), size_t(kSteps)) << "paused for another run after the last step";
    EXPECT_EQ(pauses.back(), kSteps);
    ASSERT_TRUE(testsupport::mainLoopTurns());
    EXPECT_EQ(asked, before + kSteps);
}

} // namespace
