// The requests without an answer, on their own: which run of the private
// table's sync answers for which request, and what runs without an answer
// do to them meanwhile.
#include "core/room/UnansweredRequests.h"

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
    }

    // A run of the sync starts, as the agent numbers it.
    quint64 Start() { return ++started; }

    quint64 started = 0;
    int asked = 0;
    QStringList settled;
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
}

// Runs without an answer settle nothing, however many: the session asks for
// them again, not the requests. After kRunsBeforeShownFailed of them a
// message is shown failed, an exit never; the first answered run then
// releases the exit and leaves the message as it is, failed already.
TEST_F(UnansweredRequestsTest, OnlyAnAnsweredRunSettlesAndAMessageIsShownFailedMeanwhile)
{
    requests.AddMessage(QStringLiteral("R1"), QStringLiteral("M1"));
    requests.AddExit(QStringLiteral("R2"));
    for (int run = 1; run < TUnansweredRequests::kRunsBeforeShownFailed; ++run)
        requests.RunEnded(Start(), false);
    EXPECT_TRUE(settled.isEmpty());
    requests.RunEnded(Start(), false);
    EXPECT_EQ(settled, QStringList { QStringLiteral("R1 message M1") });
    for (int run = 0; run < 3 * TUnansweredRequests::kRunsBeforeShownFailed; ++run)
        requests.RunEnded(Start(), false);
    EXPECT_EQ(settled.size(), 1) << "settled without an answer";
    EXPECT_EQ(asked, 1) << "the requests asked on their own for runs after those without an answer";

    requests.RunEnded(Start(), true);
    EXPECT_EQ(settled, (QStringList { QStringLiteral("R1 message M1"), QStringLiteral("R2 exit") }));
    EXPECT_FALSE(requests.Waiting());
}

// A message sent again without an answer is asked about from its new
// publish on: a run between the two publishes answers for neither, and one
// shown failed before is counted afresh.
TEST_F(UnansweredRequestsTest, AMessageSentAgainIsAskedAboutFromItsNewPublish)
{
    requests.AddMessage(QStringLiteral("R1"), QStringLiteral("M1"));
    for (int run = 0; run < TUnansweredRequests::kRunsBeforeShownFailed; ++run)
        requests.RunEnded(Start(), false);
    ASSERT_EQ(settled, QStringList { QStringLiteral("R1 message M1") });

    const quint64 going = Start();
    requests.AddMessage(QStringLiteral("R1"), QStringLiteral("M1"));
    requests.RunEnded(going, true);
    EXPECT_EQ(settled.size(), 1) << "settled by a run that started before the message went again";
    EXPECT_TRUE(requests.Waiting());
    for (int run = 1; run < TUnansweredRequests::kRunsBeforeShownFailed; ++run)
        requests.RunEnded(Start(), false);
    EXPECT_EQ(settled.size(), 1) << "counted with the runs before it went again";
    requests.RunEnded(Start(), true);
    EXPECT_EQ(settled, (QStringList { QStringLiteral("R1 message M1"), QStringLiteral("R1 message M1") }));
    EXPECT_FALSE(requests.Waiting());
}

// A run asked for may give way to another that started before the request
// (the session does not ask while a retry of the table waits, and an
// answered run ends that wait): the request is asked for again at its end.
TEST_F(UnansweredRequestsTest, ARequestIsAskedForAgainAfterAnAnsweredRunThatStartedBeforeIt)
{
    const quint64 going = Start();
    requests.AddExit(QStringLiteral("R1"));
    ASSERT_EQ(asked, 1);
    requests.RunEnded(going, true);
    EXPECT_TRUE(settled.isEmpty());
    EXPECT_EQ(asked, 2);
    requests.RunEnded(Start(), true);
    EXPECT_EQ(settled, QStringList { QStringLiteral("R1 exit") });
}

} // namespace
