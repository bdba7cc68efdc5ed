// What the client program reports of one client to another beyond rooms: a
// secret room's invitation, its answer and its text, a profile and a presence.
#include "tests/e2e/support/E2ETest.h"
#include "tests/e2e/support/PeerClient.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using e2e::PeerAccount;
using e2e::PeerClient;
using Json = nlohmann::ordered_json;

// Builds a matcher for an event by its name and one field. The captures are copies, so the matcher
// can outlive the arguments it was made from. The key is looked up with contains first, because
// reading an absent key of a const JSON object is undefined. Types count in the comparison: the
// number 2 does not match "2".
PeerClient::EventMatch Event(const std::string& aName, const std::string& aKey, const Json& aValue)
{
    return [=](const Json& aEvent) {
        return aEvent.value("event", "") == aName && aEvent.contains(aKey) && aEvent[aKey] == aValue;
    };
}

class PeerHarnessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.call("/domain/add", { { "domain", e2e::kDomain } });
        for (const e2e::TUser& user : { e2e::kKim, e2e::kLee })
            e2e::AddContactUser(server, user);
        kim = std::make_unique<PeerClient>(
            server, PeerAccount { e2e::kKim.Email, e2e::kPassword, "DEVICE-KIM" }, "kim");
        lee = std::make_unique<PeerClient>(
            server, PeerAccount { e2e::kLee.Email, e2e::kPassword, "DEVICE-LEE" }, "lee");
        ASSERT_TRUE(kim->start());
        ASSERT_TRUE(lee->start());
    }

    // The state reply has no keyPairReady field while the session has no room manager, so the
    // default false also covers a client that is not that far yet.
    static bool KeyPairReady(PeerClient& aPeer)
    {
        return aPeer
            .waitState("state", Json::object(),
                [](const Json& aState) { return aState.value("keyPairReady", false); })
            .has_value();
    }

    // Members are destroyed in reverse order, so both clients go before the server they were
    // given, and the temporary home goes last.
    testsupport::TempHome home;
    testsupport::StandInServer server;
    std::unique_ptr<PeerClient> kim;
    std::unique_ptr<PeerClient> lee;
};

TEST_F(PeerHarnessTest, ASecretRoomIsOfferedAcceptedAndCarriesText)
{
    ASSERT_TRUE(KeyPairReady(*kim));
    ASSERT_TRUE(KeyPairReady(*lee));
    const std::string room
        = kim->command("createSecretRoom", { { "members", { "T200" } } }).value("room", "");
    // A search backwards from position 0 can match at the very start alone, so this is a prefix
    // test: 0 on a match, npos otherwise.
    ASSERT_EQ(room.rfind("SM$", 0), 0u);

    const auto invitation = lee->waitEvent(Event("secretInvite", "room", room));
    ASSERT_TRUE(invitation);
    EXPECT_EQ(invitation->value("fromTalkId", ""), "T100");
    lee->command("answerInvite",
        { { "room", room }, { "fromTalkId", "T100" }, { "fromName", invitation->value("fromName", "") },
            { "fromUserId", invitation->value("fromUserId", "") }, { "accept", true } });
    // The text waits for this event because the body that lee reports is decrypted with the room's
    // key as it stands at the time of the report.
    ASSERT_TRUE(lee->waitEvent(Event("secretKey", "room", room)));

    const std::string id
        = kim->command("send", { { "room", room }, { "text", "비밀 이야기" } }).value("id", "");
    const auto received = lee->waitEvent(Event("message", "id", id));
    ASSERT_TRUE(received);
    EXPECT_EQ(received->value("body", ""), "비밀 이야기");
    EXPECT_TRUE(lee->command("room", { { "room", room } }).value("hasKey", false));
}

TEST_F(PeerHarnessTest, AProfileAndAPresenceChangeReachTheOtherClient)
{
    ASSERT_TRUE(lee->command("updateProfile", { { "name", "이영희(휴가)" }, { "nick", "8월 휴가" } })
                    .value("updated", false));
    const auto profile = kim->waitEvent(Event("profile", "name", "이영희(휴가)"));
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->value("talkId", ""), "T200");
    EXPECT_EQ(profile->value("nick", ""), "8월 휴가");

    // The number is cast to the presence type in lee's session and comes back as a number in kim's
    // event, so both sides compare 2.
    lee->command("setPresence", { { "state", 2 } });
    const auto presence = kim->waitEvent(Event("presence", "state", 2));
    ASSERT_TRUE(presence);
    EXPECT_EQ(presence->value("talkId", ""), "T200");
}

} // namespace
