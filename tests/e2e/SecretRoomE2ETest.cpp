// Secret rooms between clients, each a program of its own with its own store,
// through the stand-in server: the invited member accepts and both sides hold
// one room key; the member declines, also while the server does not take
// the refusal; the member's other device answers first;
// an invitation met too late, or left unanswered, which its inviter sends
// again; a client outside the room holds nothing it can read. Whichever
// message of the exchange is lost - held as its sender is killed, cut on
// every try, met in a run a kill cut short, or a prompt open at a kill - both
// sides end up with one key.
#include "foundation/base/ProtocolSecrets.h"
#include "foundation/client/ClientLib.h"
#include "tests/e2e/support/E2ETest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace e2e;

constexpr char kInvitationText[] = "김민수님이 비밀대화방에 초대하였습니다. 수락하시겠습니까?";
// TChatRoom::EInvitationState as the peer reports it.
constexpr int kInvitationWaits = 0;
constexpr int kInvitationUnanswered = 4;
// A request the server holds until its client is gone.
const PeerClient::Json kHeldUntilGone = { { "delayMs", 600000 }, { "dropIfGone", true } };
// Requests a hold script keeps, whichever of them come.
constexpr int kHeldRequests = 100;

class SecretRoomE2ETest : public E2ETest {
protected:
    // Kim invites Lee into a new secret room; its id.
    std::string Invite(PeerClient& aInviter, const TUser& aMember)
    {
        return aInviter.command("createSecretRoom", { { "members", { aMember.TalkId } } }).value("room", "");
    }

    // The member's answer to the invitation that the event showed; an
    // acceptance carries the key pair, which a session makes in the background.
    static void Answer(PeerClient& aMember, const Json& aInvitation, bool aAccept)
    {
        ASSERT_TRUE(aMember.waitState(
            "state", Json::object(), [](const Json& aState) { return aState.value("keyPairReady", false); }));
        aMember.command("answerInvite",
            { { "room", aInvitation["room"] }, { "fromTalkId", aInvitation["fromTalkId"] },
                { "fromName", aInvitation["fromName"] }, { "fromUserId", aInvitation["fromUserId"] },
                { "accept", aAccept } });
    }

    // The room key as the peer's store keeps it: sealed under the key of the
    // room id, the storage salt and the device; opened by the stand-in.
    std::string StoredRoomKey(PeerClient& aPeer, const std::string& aRoom)
    {
        const auto rows
            = aPeer.query("SELECT tr_secretkey FROM talksecretroom WHERE tr_roomid = ?", { aRoom });
        if (rows.size() != 1) {
            ADD_FAILURE() << aPeer.name() << " keeps " << rows.size() << " key rows of " << aRoom;
            return {};
        }
        const std::string device = aPeer.command("state").value("deviceUuid", "");
        return server
            .call("/crypto/open",
                { { "text", rows[0][0] }, { "keyText", aRoom + kRoomKeyStorageSalt + device } })
            .value("plain", "");
    }

    // Whether any text of a message (or of anything in it) contains aText.
    static bool HoldsText(const Json& aValue, const std::string& aText)
    {
        if (aValue.is_string())
            return aValue.get<std::string>().find(aText) != std::string::npos;
        if (!aValue.is_structured())
            return false;
        for (const Json& item : aValue)
            if (HoldsText(item, aText))
                return true;
        return false;
    }

    // Where the key exchange of aRoom stands, for a failure to name: the
    // member's key request ("skq") and the creator's key response ("skr"), each
    // on the server, and as its receiver keeps it to act on.
    std::string KeyExchangeState(PeerClient& aCreator, PeerClient& aMember, const std::string& aRoom)
    {
        const auto stage = [&](const char* aScmd, PeerClient& aReceiver) {
            const Json table
                = server.call("/table/get", { { "talkid", aReceiver.talkId() }, { "tbl", "im" } });
            bool onServer = false;
            for (const Json& message : table["messages"])
                onServer |= message.value("scmd", "") == aScmd && message.value("rmid", "") == aRoom;
            if (!onServer)
                return std::string(aScmd) + " not on the server";
            const auto kept = aReceiver.query("SELECT ps_acted FROM pendingsyncmsg WHERE "
                                              "json_extract(ps_jsonmsg, '$.scmd') = ? AND "
                                              "json_extract(ps_jsonmsg, '$.rmid') = ?",
                { aScmd, aRoom });
            if (kept.empty())
                return std::string(aScmd) + " on the server, not fetched by " + aReceiver.name();
            return std::string(aScmd) + " kept by " + aReceiver.name()
                + (kept[0][0] == "1" ? ", acted on" : ", not acted on yet");
        };
        return "key exchange of " + aRoom + ": " + stage("skq", aCreator) + "; " + stage("skr", aMember);
    }

    // The room as the peer shows it, once aDone holds of it; none after the time-out.
    static std::optional<Json> WaitRoom(
        PeerClient& aPeer, const std::string& aRoom, const std::function<bool(const Json& aRoom)>& aDone)
    {
        return aPeer.waitState("room", { { "room", aRoom } },
            [&](const Json& aReply) { return aReply.value("ok", false) && aDone(aReply); });
    }

    // Both hold one key of the room and read each other's texts under it;
    // aToMember takes the id of the creator's text.
    void ExpectOneKeyAndTextsBothWays(
        PeerClient& aCreator, PeerClient& aMember, const std::string& aRoom, std::string* aToMember = nullptr)
    {
        for (PeerClient* peer : { &aCreator, &aMember })
            ASSERT_TRUE(
                WaitRoom(*peer, aRoom, [](const Json& aShown) { return aShown.value("hasKey", false); }))
                << peer->name() << " has no key; " << KeyExchangeState(aCreator, aMember, aRoom);
        const std::string key = StoredRoomKey(aCreator, aRoom);
        ASSERT_EQ(key.size(), 16u);
        EXPECT_EQ(StoredRoomKey(aMember, aRoom), key);
        const std::string toMember
            = aCreator.command("send", { { "room", aRoom }, { "text", "비밀 이야기입니다" } })
                  .value("id", "");
        EXPECT_EQ(MessageOf(WaitRoomMessage(aMember, aRoom, toMember), toMember).value("body", ""),
            "비밀 이야기입니다");
        const std::string toCreator
            = aMember.command("send", { { "room", aRoom }, { "text", "잘 받았어요" } }).value("id", "");
        EXPECT_EQ(MessageOf(WaitRoomMessage(aCreator, aRoom, toCreator), toCreator).value("body", ""),
            "잘 받았어요");
        if (aToMember)
            *aToMember = toMember;
    }

    // A message of the key exchange on its way to the server, held or answered.
    bool Published(const std::string& aScmd, const std::string& aRoom) const
    {
        for (const Json& request : server.log(0, "/talkex/publishmsg"))
            if (request["body"].is_object() && request["body"].value("scmd", "") == aScmd
                && request["body"].value("rmid", "") == aRoom)
                return true;
        return false;
    }

    // A message of aScmd of the room in the user's table on the server; null when none.
    Json ServerHandShake(const TUser& aUser, const std::string& aScmd, const std::string& aRoom) const
    {
        for (const Json& message : ServerTable(aUser))
            if (message.value("scmd", "") == aScmd && message.value("rmid", "") == aRoom)
                return message;
        return nullptr;
    }

    // The invitation prompts of the room in the peer's events since aMark.
    static int Prompts(const PeerClient& aPeer, const std::string& aRoom, size_t aMark = 0)
    {
        int prompts = 0;
        for (size_t i = aMark; i < aPeer.events().size(); ++i)
            prompts += Named("secretInvite", "room", aRoom)(aPeer.events()[i]);
        return prompts;
    }

    bool HasRoom(PeerClient& aPeer, const std::string& aRoom)
    {
        const Json state = aPeer.command("state");
        for (const Json& id : state["rooms"])
            if (id == aRoom)
                return true;
        return false;
    }
};

TEST_F(SecretRoomE2ETest, AnAcceptedRoomHasOneKeyOnBothSidesAndItsTextsTravelUnderIt)
{
    PeerClient& kim = Start(kKim);
    PeerClient& lee = Start(kLee);
    const std::string room = Invite(kim, kLee);
    ASSERT_EQ(room.rfind("SM$T100", 0), 0u) << room;
    const auto invitation = lee.waitEvent(Named("secretInvite", "room", room));
    ASSERT_TRUE(invitation);
    EXPECT_EQ((*invitation)["text"], kInvitationText);
    EXPECT_EQ((*invitation)["fromTalkId"], kKim.TalkId);

    Answer(lee, *invitation, true);
    std::string toLee;
    ASSERT_NO_FATAL_FAILURE(ExpectOneKeyAndTextsBothWays(kim, lee, room, &toLee));

    // Each store keeps the key sealed, never in clear.
    const auto stored = kim.query("SELECT tr_secretkey FROM talksecretroom WHERE tr_roomid = ?", { room });
    ASSERT_EQ(stored.size(), 1u);
    const std::string key = StoredRoomKey(kim, room);
    EXPECT_EQ(stored[0][0].find(key), std::string::npos);

    // On the server a text is sealed under the room key inside the message's own key.
    const Json onServer = ServerMessage(kLee, toLee);
    ASSERT_FALSE(onServer.is_null());
    const std::string inner
        = server
              .call("/crypto/open", { { "text", onServer["body"] }, { "keyText", toLee + kMessageKeySalt } })
              .value("plain", "");
    EXPECT_EQ(server.call("/crypto/open", { { "text", inner }, { "key", key } }).value("plain", ""),
        "비밀 이야기입니다");
}

TEST_F(SecretRoomE2ETest, AClientOutsideTheRoomHoldsNoClearTextAndCannotOpenACopyThatReachesIt)
{
    PeerClient& kim = Start(kKim);
    PeerClient& lee = Start(kLee);
    PeerClient& park = Start(kPark);
    const std::string room = Invite(kim, kLee);
    const auto invitation = lee.waitEvent(Named("secretInvite", "room", room));
    ASSERT_TRUE(invitation);
    Answer(lee, *invitation, true);
    ASSERT_TRUE(kim.waitEvent(Named("secretKey", "room", room))) << KeyExchangeState(kim, lee, room);
    ASSERT_TRUE(lee.waitEvent(Named("secretKey", "room", room))) << KeyExchangeState(kim, lee, room);
    const std::string key = StoredRoomKey(kim, room);
    ASSERT_EQ(key.size(), 16u);

    const struct {
        PeerClient& From;
        PeerClient& To;
        const char* Text;
    } texts[] = {
        { kim, lee, "인수 대상은 한빛전자, 가격은 1,200억 🔒" },
        { lee, kim, "확인했습니다. 이사회는 금요일 👍🏻" },
    };
    std::vector<std::string> ids;
    for (const auto& text : texts) {
        SCOPED_TRACE(text.Text);
        const std::string id
            = text.From.command("send", { { "room", room }, { "text", text.Text } }).value("id", "");
        EXPECT_EQ(MessageOf(WaitRoomMessage(text.To, room, id), id).value("body", ""), text.Text);
        // Both members' stores keep the text under the room key.
        for (PeerClient* member : { &kim, &lee })
            EXPECT_EQ(StoredText(*member, id, key), text.Text) << member->name();
        ids.push_back(id);
    }
    for (const Json& message : ServerTable(kPark))
        EXPECT_NE(message.value("rmid", ""), room) << "the server sent park " << message.dump();

    // A copy of a text that reaches park anyway: sealed like any message to
    // park, the text inside still under the room key that park never got.
    const Json original = ServerMessage(kLee, ids[0]);
    ASSERT_FALSE(original.is_null());
    Json copy = original;
    copy.erase("date");
    copy["id"] = ids[0] + "P";
    copy["to"] = TalkUserId(kPark);
    copy["body"]
        = server
              .call("/crypto/open", { { "text", original["body"] }, { "keyText", ids[0] + kMessageKeySalt } })
              .value("plain", "");
    EncryptJsonBodyField(copy, QString());
    server.call("/msg/inject", { { "msg", copy } });
    // A text after it: once park has it, park has dealt with the copy.
    kim.command("openRoom", { { "members", { kPark.TalkId } } });
    const std::string after
        = kim.command("send", { { "room", TalkUserId(kPark) }, { "text", "다음 주 일정 공유드려요" } })
              .value("id", "");
    ASSERT_TRUE(park.waitEvent(Named("message", "id", after)));

    EXPECT_TRUE(park.query("SELECT 1 FROM talksecretroom").empty());
    for (const auto& text : texts) {
        SCOPED_TRACE(text.Text);
        for (const Json& event : park.events())
            EXPECT_FALSE(HoldsText(event, text.Text)) << event.dump();
        // Every message as the server and the stores keep it, in any of its
        // fields: the members' stores keep it sealed, park has nothing to open.
        for (const TUser& user : { kKim, kLee, kPark })
            for (const Json& message : ServerTable(user))
                EXPECT_FALSE(HoldsText(message, text.Text)) << user.Email << ": " << message.dump();
        for (PeerClient* peer : { &kim, &lee, &park }) {
            for (const auto& row : peer->query("SELECT tm_jsonmsg FROM talkmsg"))
                EXPECT_FALSE(HoldsText(Json::parse(row[0]), text.Text)) << peer->name() << ": " << row[0];
            for (const auto& row : peer->query("SELECT * FROM talkroom"))
                EXPECT_FALSE(HoldsText(Json(row), text.Text)) << peer->name() << ": " << Json(row).dump();
        }
    }
    // Whatever park stored of the copy opens to nothing but the sealed text.
    if (const auto stored = StoredText(park, copy["id"])) {
        EXPECT_EQ(stored->find(texts[0].Text), std::string::npos);
    }
    // Nowhere in park's store files, in any table or in pages not yet merged.
    const std::string store = park.storeFile().toStdString();
    for (const std::string& file : { store, store + "-wal", store + "-journal" }) {
        const std::string bytes = testsupport::readFile(QString::fromStdString(file));
        for (const auto& text : texts)
            EXPECT_EQ(bytes.find(text.Text), std::string::npos) << file;
    }
}

TEST_F(SecretRoomE2ETest, ADeclinedInvitationLeavesNoRoomOnEitherSide)
{
    PeerClient& kim = Start(kKim);
    PeerClient& lee = Start(kLee);
    const std::string room = Invite(kim, kLee);
    const auto invitation = lee.waitEvent(Named("secretInvite", "room", room));
    ASSERT_TRUE(invitation);

    Answer(lee, *invitation, false);
    EXPECT_TRUE(kim.waitEvent(Named("roomRemoved", "room", room)));
    EXPECT_FALSE(HasRoom(kim, room));
    EXPECT_FALSE(HasRoom(lee, room));
    for (PeerClient* peer : { &kim, &lee })
        EXPECT_TRUE(peer->query("SELECT 1 FROM talkroom WHERE tr_roomid = ?", { room }).empty())
            << peer->name();
    // The refusal carries neither key nor signature.
    bool refused = false;
    for (const Json& message : ServerTable(kKim))
        if (message.value("scmd", "") == "skq" && message.value("rmid", "") == room) {
            refused = true;
            EXPECT_EQ(message["accept"], 0);
            EXPECT_EQ(message["pubkey"], "");
            EXPECT_EQ(message["sign"], "");
        }
    EXPECT_TRUE(refused);
}

// The member declines while its refusal does not reach the server: cut on
// both tries of its publish while the program runs on, or held there as the
// member quits, the server back at the next start. The refusal goes again,
// under its one id and although the member has no room, until the server
// holds it; the inviter's room closes on it. The next start sends it on and
// does not ask the member again.
TEST_F(SecretRoomE2ETest, ARefusalTheServerDidNotTakeGoesAgainAndClosesTheInvitersRoom)
{
    PeerClient& kim = Start(kKim);
    PeerClient& lee = Start(kLee);
    const struct {
        const char* Name;
        Json Fault;
        int Count;
        bool Quit; // the member quits while the server holds the refusal, and starts again
    } cases[] = {
        { "cut on both tries", { { "action", "reset" } }, 2, false },
        { "held as the member quits", kHeldUntilGone, 1, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const size_t mark = lee.eventMark();
        const std::string room = Invite(kim, kLee);
        const auto invitation
            = lee.waitEvent(Named("secretInvite", "room", room), PeerClient::kDefaultTimeout, mark);
        ASSERT_TRUE(invitation);
        server.script("/talkex/publishmsg",
            testsupport::StandInServer::onlyFor({ { "scmd", "skq" }, { "rmid", room } }, c.Fault), c.Count);
        Answer(lee, *invitation, false);
        if (c.Quit) {
            ASSERT_TRUE(
                testsupport::waitUntil([&] { return Published("skq", room); }, PeerClient::kDefaultTimeout));
            lee.stop();
            ASSERT_TRUE(lee.start());
            EXPECT_EQ(Prompts(lee, room), 0) << "the member is asked again";
        }

        EXPECT_TRUE(kim.waitEvent(Named("roomRemoved", "room", room))) << "the inviter's room waits on";
        EXPECT_FALSE(HasRoom(kim, room));
        EXPECT_FALSE(HasRoom(lee, room));
        std::set<std::string> ids;
        for (const Json& request : server.log(0, "/talkex/publishmsg"))
            if (request["body"].is_object() && request["body"].value("scmd", "") == "skq"
                && request["body"].value("rmid", "") == room)
                ids.insert(request["body"].value("id", ""));
        EXPECT_EQ(ids.size(), 1u) << "the refusal went under more than one id";
        int refusals = 0;
        for (const Json& message : ServerTable(kKim))
            refusals += message.value("scmd", "") == "skq" && message.value("rmid", "") == room
                && message.value("accept", -1) == 0;
        EXPECT_EQ(refusals, 1);
    }
}

TEST_F(SecretRoomE2ETest, TheMembersOtherDeviceAnsweringFirstClosesThePromptHere)
{
    PeerClient& kim = Start(kKim);
    PeerClient& leeHere = Start(kLee, "1");
    PeerClient& leeThere = Start(kLee, "2");
    const std::string room = Invite(kim, kLee);
    ASSERT_TRUE(leeHere.waitEvent(Named("secretInvite", "room", room)));
    const auto invitation = leeThere.waitEvent(Named("secretInvite", "room", room));
    ASSERT_TRUE(invitation);

    Answer(leeThere, *invitation, true);
    EXPECT_TRUE(leeHere.waitEvent(Named("secretInviteCancel", "room", room)));
    ASSERT_TRUE(leeThere.waitEvent(Named("secretKey", "room", room)))
        << KeyExchangeState(kim, leeThere, room);
    ASSERT_TRUE(kim.waitEvent(Named("secretKey", "room", room))) << KeyExchangeState(kim, leeThere, room);
    EXPECT_EQ(StoredRoomKey(leeThere, room), StoredRoomKey(kim, room));
    const std::string sent
        = kim.command("send", { { "room", room }, { "text", "두 번째 기기로" } }).value("id", "");
    EXPECT_EQ(MessageOf(WaitRoomMessage(leeThere, room, sent), sent).value("body", ""), "두 번째 기기로");

    // The key answer reached this device before that text, sealed for the other device's key pair: it took
    // nothing.
    ASSERT_TRUE(leeHere.waitEvent(Named("message", "id", sent)));
    for (const Json& event : leeHere.events())
        EXPECT_FALSE(Named("secretKey", "room", room)(event)) << event.dump();
    EXPECT_TRUE(leeHere.query("SELECT 1 FROM talksecretroom WHERE tr_roomid = ?", { room }).empty());
}

// The devices' clocks against the server's: the stand-in stamps every date
// off theirs by so much from the start.
struct TDeviceClockCase {
    const char* Name;
    int ServerShiftSec;
};

void PrintTo(const TDeviceClockCase& aCase, std::ostream* aOut)
{
    *aOut << aCase.Name;
}

class SecretRoomClockE2ETest : public SecretRoomE2ETest,
                               public testing::WithParamInterface<TDeviceClockCase> {
protected:
    void SetUp() override
    {
        server.call("/config/set", { { "clockShiftSec", GetParam().ServerShiftSec } });
        SecretRoomE2ETest::SetUp();
    }
};

// With both devices' clocks an hour off the server's, a new invitation is
// fresh on the server's clock: the member is asked, the inviter's room waits
// for the answer rather than saying its time is over, and the accepted room
// holds one key on both sides.
TEST_P(SecretRoomClockE2ETest, AnInvitationIsAskedAndAwaitedWhereverTheDevicesClocksStand)
{
    PeerClient& kim = Start(kKim);
    PeerClient& lee = Start(kLee);
    const auto invited = std::chrono::steady_clock::now();
    const std::string room = Invite(kim, kLee);
    const auto invitation = lee.waitEvent(Named("secretInvite", "room", room));
    ASSERT_TRUE(invitation) << "the member is not asked";
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitRoom(kim, room, [](const Json& aShown) {
        return aShown.value("invitation", -1) == kInvitationWaits;
    })) << "the inviter does not wait";
    EXPECT_EQ(kim.command("room", { { "room", room } }).value("invitation", -1), kInvitationWaits);
    Answer(lee, *invitation, true);
    ASSERT_NO_FATAL_FAILURE(ExpectOneKeyAndTextsBothWays(kim, lee, room));
    const auto keyed = std::chrono::steady_clock::now();
    const auto ms
        = [](auto aSpan) { return std::chrono::duration_cast<std::chrono::milliseconds>(aSpan).count(); };
    std::cout << GetParam().Name << ": asked " << ms(asked - invited)
              << " ms after the invitation, both keyed "
              << "and texts read " << ms(keyed - invited) << " ms after it" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(DeviceClocks, SecretRoomClockE2ETest,
    testing::Values(TDeviceClockCase { "AnHourAhead", -3600 }, TDeviceClockCase { "AnHourBehind", 3600 }),
    [](const testing::TestParamInfo<TDeviceClockCase>& aInfo) { return std::string(aInfo.param.Name); });

// An invitation that reaches the member more than ten minutes after its date
// asks nobody there. The inviter's room says it can no longer be answered,
// also after a restart, and invites again: a new invitation the member is
// asked about, accepts, and both sides hold the key.
TEST_F(SecretRoomE2ETest, AnInvitationMetTooLateAsksNobodyAndItsInviterInvitesAgain)
{
    PeerClient& kim = Start(kKim);
    PeerClient& lee = Start(kLee);
    struct Case {
        const char* name;
        // Seconds between the invitation's date and its arrival, about; the
        // member knows the server's time only from the dates it saw.
        int age;
        bool asked;
    };
    std::string tooLate;
    for (const Case& c :
        { Case { "met a minute after its time", 660, false }, Case { "met in time", 590, true } }) {
        SCOPED_TRACE(c.name);
        const size_t mark = lee.eventMark();
        server.call("/config/set", { { "msgDateShiftSec", -c.age } });
        const std::string room = Invite(kim, kLee);
        ASSERT_TRUE(testsupport::waitUntil([&] { return !ServerHandShake(kLee, "priq", room).is_null(); }));
        server.call("/config/set", { { "msgDateShiftSec", 0 } });
        // A text after it: once its room summary is applied, the invitation before it was handled.
        const std::string text = std::string("초대 뒤 ") + c.name;
        kim.command("openRoom", { { "members", { kLee.TalkId } } });
        kim.command("send", { { "room", TalkUserId(kLee) }, { "text", text } });
        ASSERT_TRUE(lee.waitEvent(Named("roomChanged", "recent", text), PeerClient::kDefaultTimeout, mark));
        EXPECT_EQ(Prompts(lee, room, mark) > 0, c.asked);
        if (!c.asked)
            tooLate = room;
    }

    const auto unanswered = [](const Json& aShown) {
        return !aShown.value("hasKey", true) && aShown.value("invitation", -1) == kInvitationUnanswered;
    };
    EXPECT_TRUE(WaitRoom(kim, tooLate, unanswered)) << "the inviter still waits";
    kim.stop();
    ASSERT_TRUE(kim.start());
    EXPECT_TRUE(WaitRoom(kim, tooLate, unanswered)) << "the inviter waits again after a restart";

    const size_t mark = lee.eventMark();
    kim.command("inviteAgain", { { "room", tooLate } });
    const auto invitation
        = lee.waitEvent(Named("secretInvite", "room", tooLate), PeerClient::kDefaultTimeout, mark);
    ASSERT_TRUE(invitation) << "the new invitation asks nobody";
    EXPECT_TRUE(WaitRoom(
        kim, tooLate, [](const Json& aShown) { return aShown.value("invitation", -1) == kInvitationWaits; }));
    int invitations = 0;
    for (const Json& message : ServerTable(kLee))
        invitations += message.value("scmd", "") == "priq" && message.value("rmid", "") == tooLate;
    EXPECT_EQ(invitations, 2) << "the new invitation went under the first one's id";
    Answer(lee, *invitation, true);
    ExpectOneKeyAndTextsBothWays(kim, lee, tooLate);
}

// The member leaves the question of an invitation unanswered while the
// program runs on. Its time runs out on the inviter's side, who invites again
// into the same room: the member is asked about the new invitation, accepts,
// and both sides hold the key.
TEST_F(SecretRoomE2ETest, AnInvitationLeftUnansweredIsAskedAboutAgainWhenItsInviterInvitesAgain)
{
    // The invitation's age as it is met: the member is asked, and soon after
    // its time runs out.
    constexpr int kAge = 585;
    PeerClient& kim = Start(kKim);
    PeerClient& lee = Start(kLee);
    server.call("/config/set", { { "msgDateShiftSec", -kAge } });
    const std::string room = Invite(kim, kLee);
    ASSERT_TRUE(lee.waitEvent(Named("secretInvite", "room", room)));
    server.call("/config/set", { { "msgDateShiftSec", 0 } });
    ASSERT_TRUE(WaitRoom(kim, room,
        [](const Json& aShown) { return aShown.value("invitation", -1) == kInvitationUnanswered; }));

    const size_t mark = lee.eventMark();
    kim.command("inviteAgain", { { "room", room } });
    const auto invitation
        = lee.waitEvent(Named("secretInvite", "room", room), PeerClient::kDefaultTimeout, mark);
    ASSERT_TRUE(invitation) << "the new invitation asks nobody";
    Answer(lee, *invitation, true);
    ASSERT_NO_FATAL_FAILURE(ExpectOneKeyAndTextsBothWays(kim, lee, room));
    EXPECT_EQ(Prompts(lee, room), 2) << "an invitation asked twice";
}

// The member's key request or the creator's key answer does not reach the
// server: held there as its sender is killed (which starts again), or cut on
// both tries of its publish while its sender runs on. It goes again - the
// answer under its own id, the request after a restart under a new key pair -
// and both sides end up with one key.
TEST_F(SecretRoomE2ETest, EachLostMessageOfTheKeyExchangeGoesAgainUntilBothSidesHoldOneKey)
{
    PeerClient& kim = Start(kKim);
    PeerClient& lee = Start(kLee);
    const Json cut = { { "action", "reset" } };
    const struct {
        const char* Name;
        std::string Scmd; // of the message lost
        Json Fault;
        int Count;
        bool Killed; // its sender, while the server holds it
    } cases[] = {
        { "the key answer held as the creator is killed", "skr", kHeldUntilGone, 1, true },
        { "the key answer cut on both tries", "skr", cut, 2, false },
        { "the key request held as the member is killed", "skq", kHeldUntilGone, 1, true },
        { "the key request cut on both tries", "skq", cut, 2, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        PeerClient& sender = c.Scmd == "skr" ? kim : lee;
        const size_t mark = lee.eventMark();
        const std::string room = Invite(kim, kLee);
        const auto invitation
            = lee.waitEvent(Named("secretInvite", "room", room), PeerClient::kDefaultTimeout, mark);
        ASSERT_TRUE(invitation);
        server.script("/talkex/publishmsg",
            testsupport::StandInServer::onlyFor({ { "scmd", c.Scmd }, { "rmid", room } }, c.Fault), c.Count);
        Answer(lee, *invitation, true);
        if (c.Killed) {
            ASSERT_TRUE(
                testsupport::waitUntil([&] { return Published(c.Scmd, room); }, PeerClient::kDefaultTimeout));
            sender.kill();
            ASSERT_TRUE(sender.start());
        }
        ASSERT_NO_FATAL_FAILURE(ExpectOneKeyAndTextsBothWays(kim, lee, room));
    }
}

// The creator's key answer reaches the member in a sync run that a kill cuts
// short, sealed to the key pair of a session that has ended: the next start
// can do nothing with it. The room, accepted and without its key, asks its
// maker for it again with this session's key pair; the text the creator wrote
// meanwhile reads then. The maker is the one the room id names, also where
// the member's talk id begins with the maker's (T1002, T10022), as ids do in a
// large company.
TEST_F(SecretRoomE2ETest, AKeyAnswerMetInARunAKillCutShortIsAskedForAgain)
{
    const TUser kChoi { "choi@b.com", "T1002", "최민호" };
    const TUser kChoiJ { "choij@b.com", "T10022", "최민지" };
    AddUser(kChoi);
    AddUser(kChoiJ);
    const struct {
        const char* Name;
        const TUser& Creator;
        const TUser& Member;
    } cases[] = {
        { "ids of their own", kKim, kLee },
        { "the member's talk id begins with the creator's", kChoi, kChoiJ },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        PeerClient& creator = Start(c.Creator);
        PeerClient& member = Start(c.Member);
        const std::string room = Invite(creator, c.Member);
        const auto invitation = member.waitEvent(Named("secretInvite", "room", room));
        ASSERT_TRUE(invitation);
        const Json membersSync = { { "talkid", c.Member.TalkId }, { "tbl", "im" } };
        // The member's syncs wait from here on: the answer, and a text after it, stay on the server.
        server.script("/talkex/requestmsgsync",
            testsupport::StandInServer::optionalScript(
                testsupport::StandInServer::onlyFor(membersSync, kHeldUntilGone)),
            kHeldRequests);
        Answer(member, *invitation, true);
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return !ServerHandShake(c.Member, "skr", room).is_null(); }, PeerClient::kDefaultTimeout))
            << KeyExchangeState(creator, member, room);
        const std::string meanwhile
            = creator.command("send", { { "room", room }, { "text", "키를 받기 전에 쓴 글" } })
                  .value("id", "");
        ASSERT_TRUE(testsupport::waitUntil([&] { return !ServerMessage(c.Member, meanwhile).is_null(); }));
        member.kill();
        server.call("/script/clear");

        // The next start stores the answer and is killed before its run ends.
        Json afterAnswer = membersSync;
        afterAnswer["seq"] = ServerHandShake(c.Member, "skr", room)["seq"];
        server.call("/config/set", { { "pageSize", 1 } });
        server.script(
            "/talkex/requestmsgsync", testsupport::StandInServer::onlyFor(afterAnswer, kHeldUntilGone));
        ASSERT_TRUE(member.launch());
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                return !member
                            .query("SELECT 1 FROM pendingsyncmsg WHERE ps_acted = 0 AND "
                                   "json_extract(ps_jsonmsg, '$.scmd') = 'skr' AND "
                                   "json_extract(ps_jsonmsg, '$.rmid') = ?",
                                { room })
                            .empty();
            },
            PeerClient::kDefaultTimeout));
        member.kill();
        server.call("/script/clear");
        server.call("/config/set", { { "pageSize", 50 } });

        ASSERT_TRUE(member.start());
        ASSERT_NO_FATAL_FAILURE(ExpectOneKeyAndTextsBothWays(creator, member, room));
        EXPECT_EQ(MessageOf(WaitRoomMessage(member, room, meanwhile), meanwhile).value("body", ""),
            "키를 받기 전에 쓴 글");
        creator.stop();
        member.stop();
    }
}

// The member's invitation prompt is open when the program is killed: the
// next start asks again, as long as the invitation can be answered. A later
// run of one session asks no more, and once answered nothing asks again.
TEST_F(SecretRoomE2ETest, AnInvitationWhosePromptWasOpenAtAKillAsksAgainAtTheNextStart)
{
    PeerClient& kim = Start(kKim);
    PeerClient& lee = Start(kLee);
    const std::string room = Invite(kim, kLee);
    ASSERT_TRUE(lee.waitEvent(Named("secretInvite", "room", room)));
    kim.command("openRoom", { { "members", { kLee.TalkId } } });
    const std::string later
        = kim.command("send", { { "room", TalkUserId(kLee) }, { "text", "초대 뒤의 글" } }).value("id", "");
    ASSERT_TRUE(lee.waitEvent(Named("message", "id", later)));
    EXPECT_EQ(Prompts(lee, room), 1) << "asked twice in one session";

    lee.kill();
    ASSERT_TRUE(lee.start());
    const auto invitation = lee.waitEvent(Named("secretInvite", "room", room));
    ASSERT_TRUE(invitation) << "the open prompt did not come back";
    Answer(lee, *invitation, true);
    ASSERT_NO_FATAL_FAILURE(ExpectOneKeyAndTextsBothWays(kim, lee, room));

    lee.stop();
    ASSERT_TRUE(lee.start());
    const std::string after
        = kim.command("send", { { "room", room }, { "text", "다시 시작한 뒤" } }).value("id", "");
    EXPECT_EQ(MessageOf(WaitRoomMessage(lee, room, after), after).value("body", ""), "다시 시작한 뒤");
    EXPECT_EQ(Prompts(lee, room), 0) << "an answered invitation asked again";
}

} // namespace
