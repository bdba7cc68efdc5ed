// The secret-room key exchange from each side, with real rooms and real RSA
// keys; what the exchange publishes is taken where it hands it to the publish
// agent, but for the invitation, which the room sends to the server.
#include "core/room/SecretRoomKeyExchange.h"
#include "tests/core/room/RoomTestSupport.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace roomtest;

namespace {

const QString kSecretRoom = QStringLiteral("SM$T10020261214120000000");
const QString kInvitedRoom = QStringLiteral("SM$T20020261214120000000");
// Key requests of the member T200, as its device makes their ids.
const QString kRequest1 = QStringLiteral("IDT200202612141200001233");
const QString kRequest2 = QStringLiteral("IDT200202612141200004565");

class SecretRoomKeyExchangeTest : public RoomTest {
protected:
    SecretRoomKeyExchangeTest()
        : exchange(MakeExchange([this] { return &keyPair; }))
    {
        keyPair.GenerateKey();
        requester.GenerateKey();
    }

    // The exchange of a session of user T100 whose key pair aKeyPair gives.
    TSecretRoomKeyExchange MakeExchange(TSecretRoomKeyExchange::TKeyPairSource aKeyPair)
    {
        return TSecretRoomKeyExchange([this](const QString& aRoomId) { return owner.getChatRoom(aRoomId); },
            [this] { return owner.getChatRoomList(nullptr); },
            [](TSecretRoomKeyExchange::TIdentity& aMe) {
                aMe = { "T100", "kim@b.com", QStringLiteral("김민수"), "ST1" };
                return true;
            },
            [this](const Json& aMsg) { published.push_back(aMsg); }, std::move(aKeyPair),
            [this](const QString& aRequestId, const QString& aNewId) {
                return db->AnswerMsgIdOf(aRequestId, aNewId);
            },
            { [this](const QString& aRoomId, const Json& aMsg) { db->keepSecretRoomRefusal(aRoomId, aMsg); },
                [this](const QString& aRoomId) { db->forgetSecretRoomRefusal(aRoomId); } });
    }

    // A message id of T100 in the protocol's shape: "ID", the talk id, the
    // time to the millisecond and a digit 0 to 8.
    static bool IsOwnMsgId(const Json& aId)
    {
        static const QRegularExpression shape(QStringLiteral("^IDT100\\d{17}[0-8]$"));
        return aId.is_string() && shape.match(QString::fromStdString(aId.get<std::string>())).hasMatch();
    }

    // What the member's device sends with an accepted request.
    QString SignedBy(const TPelkoRSA& aKey, const QString& aText) const
    {
        QString signature;
        aKey.Sign(aText, signature);
        return signature;
    }

    // The creator's parcel for this session's key pair.
    QString ParcelFor(const QString& aText) const
    {
        TPelkoRSA publicKey;
        publicKey.SetPublicExponent("65537");
        publicKey.SetPublicKey(keyPair.GetPublicKey());
        return publicKey.EncryptString(aText, true);
    }

    TPelkoRSA keyPair; // this session's
    TSecretRoomKeyExchange exchange;
    TPelkoRSA requester;
    std::vector<Json> published;
};

// Each request is answered under an id of its own, kept with the request:
// a request acted on again is answered under the same id, which the server
// keeps once.
TEST_F(SecretRoomKeyExchangeTest, TheCreatorAnswersASignedRequestOfTheMemberWithOneKey)
{
    TChatRoom& room = owner.AddRoom(kSecretRoom, { "T200#lee@b.com" });
    const QString signature = SignedBy(requester, "T200" + kSecretRoom);
    for (const QString& request : { kRequest1, kRequest2 })
        ASSERT_TRUE(db->insertPendingSyncMsg(psmHandShake,
            { { "id", request.toStdString() }, { "scmd", "skq" }, { "rmid", kSecretRoom.toStdString() } },
            std::nullopt));

    const QString answers[] = {
        exchange.doResponseSecretRoomKey(kSecretRoom, requester.GetPublicKey(), signature, "T200", kRequest1),
        exchange.doResponseSecretRoomKey(kSecretRoom, requester.GetPublicKey(), signature, "T200", kRequest2),
        exchange.doResponseSecretRoomKey(kSecretRoom, requester.GetPublicKey(), signature, "T200", kRequest1),
    };

    ASSERT_EQ(published.size(), 3u);
    EXPECT_TRUE(IsOwnMsgId(answers[0].toStdString())) << answers[0].toStdString();
    EXPECT_TRUE(IsOwnMsgId(answers[1].toStdString())) << answers[1].toStdString();
    EXPECT_NE(answers[1], answers[0]);
    EXPECT_EQ(answers[2], answers[0]);
    ASSERT_EQ(room.SecretKey().size(), 16);
    for (size_t i = 0; i < published.size(); ++i) {
        const Json& skr = published[i];
        EXPECT_EQ(skr["id"], answers[i].toStdString());
        EXPECT_EQ(skr["scmd"], "skr");
        EXPECT_EQ(skr["to"], "T200#lee@b.com");
        const QString parcel = QString::fromStdString(skr["secretkey"].get<std::string>());
        EXPECT_EQ(requester.DecryptString(parcel, true), "T100," + room.SecretKey())
            << "a second request gets the key the room already has";
    }
}

TEST_F(SecretRoomKeyExchangeTest, TheCreatorIgnoresRequestsItCannotTrust)
{
    owner.AddRoom(kSecretRoom, { "T200#lee@b.com" });
    struct Case {
        const char* name;
        QString signedText;
        QString from;
    };
    const Case cases[] = {
        { "signed for another room", "T200SM$T100other", "T200" },
        { "from someone outside the room", "T300" + kSecretRoom, "T300" },
        { "signed by another user", "T300" + kSecretRoom, "T200" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(exchange
                        .doResponseSecretRoomKey(kSecretRoom, requester.GetPublicKey(),
                            SignedBy(requester, c.signedText), c.from, "REQ")
                        .isEmpty());
        EXPECT_TRUE(published.empty());
        EXPECT_TRUE(owner.getChatRoom(kSecretRoom)->SecretKey().isEmpty())
            << "no key is made before the check";
    }
    exchange.doResponseSecretRoomKey(
        "SM$unknown", requester.GetPublicKey(), SignedBy(requester, "T200SM$unknown"), "T200", "REQ");
    EXPECT_TRUE(published.empty());
}

TEST_F(SecretRoomKeyExchangeTest, TheMemberTakesTheKeyOnlyFromAMemberAndForItsOwnKeyPair)
{
    TChatRoom& room = owner.AddRoom(kInvitedRoom, { "T200#lee@b.com" });
    TPelkoRSA otherSession;
    otherSession.GenerateKey();
    TPelkoRSA otherPublic;
    otherPublic.SetPublicExponent("65537");
    otherPublic.SetPublicKey(otherSession.GetPublicKey());
    struct Case {
        const char* name;
        QString parcel;
    };
    const Case ignored[] = {
        { "sent by someone outside the room", ParcelFor("T300,AbCdEfGhIjKlMnOp") },
        { "no sender", ParcelFor("AbCdEfGhIjKlMnOp") },
        { "a key of the wrong length", ParcelFor("T200,short") },
        { "made for another key pair", otherPublic.EncryptString("T200,AbCdEfGhIjKlMnOp", true) },
        { "garbage", "not-a-parcel" },
    };
    for (const Case& c : ignored) {
        SCOPED_TRACE(c.name);
        exchange.doReceiveSecretRoomKey(kInvitedRoom, c.parcel);
        EXPECT_TRUE(room.SecretKey().isEmpty());
        EXPECT_TRUE(published.empty());
    }

    exchange.doReceiveSecretRoomKey(kInvitedRoom, ParcelFor("T200,AbCdEfGhIjKlMnOp"));
    EXPECT_EQ(room.SecretKey(), "AbCdEfGhIjKlMnOp");
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0]["scmd"], "prir");
    // The answer to a request asked again brings the key held already.
    exchange.doReceiveSecretRoomKey(kInvitedRoom, ParcelFor("T200,AbCdEfGhIjKlMnOp"));
    EXPECT_EQ(published.size(), 1u) << "acknowledged twice";
}

TEST_F(SecretRoomKeyExchangeTest, TheInvitedMembersAnswerCarriesAKeyOnlyWhenAccepted)
{
    exchange.doRequestSecretRoomKey(kInvitedRoom, false, "T200#lee@b.com", QStringLiteral("이순신"));
    exchange.doRequestSecretRoomKey(kInvitedRoom, true, "T200#lee@b.com", QStringLiteral("이순신"));
    ASSERT_EQ(published.size(), 2u);

    const Json& refusal = published[0];
    EXPECT_EQ(refusal["scmd"], "skq");
    EXPECT_EQ(refusal["accept"], 0);
    EXPECT_EQ(refusal["sign"], "");
    EXPECT_EQ(refusal["pubkey"], "");

    const Json& acceptance = published[1];
    EXPECT_EQ(acceptance["accept"], 1);
    EXPECT_EQ(acceptance["to"], "T200#lee@b.com");
    TPelkoRSA check;
    check.SetPublicExponent("65537");
    check.SetPublicKey(QString::fromStdString(acceptance["pubkey"].get<std::string>()));
    EXPECT_TRUE(
        check.Verify("T100" + kInvitedRoom, QString::fromStdString(acceptance["sign"].get<std::string>())));
}

// An acceptance made while the key pair is still being made goes out once
// the pair exists, once, and only for a room still held; a refusal needs no key.
TEST_F(SecretRoomKeyExchangeTest, AnAcceptanceWaitsForTheKeyPair)
{
    const TPelkoRSA* made = nullptr;
    TSecretRoomKeyExchange slow = MakeExchange([&made] { return made; });
    owner.AddRoom(kInvitedRoom, { "T200#lee@b.com" });
    slow.doRequestSecretRoomKey(kInvitedRoom, true, "T200#lee@b.com", QStringLiteral("이순신"));
    slow.doRequestSecretRoomKey("SM$left", true, "T200#lee@b.com", QStringLiteral("이순신"));
    slow.doRequestSecretRoomKey("SM$declined", false, "T200#lee@b.com", QStringLiteral("이순신"));
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0]["rmid"], "SM$declined");

    made = &keyPair;
    slow.KeyPairReady();
    slow.KeyPairReady();
    ASSERT_EQ(published.size(), 2u) << "once, and not for a room no longer held";
    EXPECT_EQ(published[1]["rmid"], kInvitedRoom.toStdString());
    EXPECT_EQ(published[1]["accept"], 1);
    EXPECT_EQ(published[1]["pubkey"], keyPair.GetPublicKey().toStdString());
}

// The rooms the user was invited to and has no key of ask for it once the
// session's key pair is there - not the user's own room, nor one with its key.
// A request the server did not take goes again after a pause, under its id,
// until the server holds it; then this session asks no more. The next
// session's key pair asks under a new id: the server keeps the first copy of
// an id, and a parcel sealed to the pair of a session that ended opens to
// nothing.
TEST_F(SecretRoomKeyExchangeTest, ARoomWithoutItsKeyAsksForItUntilTheServerHoldsTheRequest)
{
    owner.AddRoom(kInvitedRoom, { "T200#lee@b.com" });
    owner.AddRoom(kSecretRoom, { "T200#lee@b.com" });
    owner.AddRoom("SM$T30020261214120000000", { "T300#park@b.com" }).setSecretKey("AbCdEfGhIjKlMnOp");
    owner.AddRoom("RM$T20020261214120000000", { "T200#lee@b.com" });
    const TPelkoRSA* made = nullptr;
    TSecretRoomKeyExchange session = MakeExchange([&made] { return made; });
    session.setResendPause([](int) { return std::chrono::milliseconds(1); });
    session.AskForKey(kInvitedRoom);
    EXPECT_TRUE(published.empty()) << "asked without a key pair";

    made = &keyPair;
    session.KeyPairReady();
    ASSERT_EQ(published.size(), 1u);
    const Json request = published[0];
    EXPECT_EQ(request["scmd"], "skq");
    EXPECT_EQ(request["rmid"], kInvitedRoom.toStdString());
    EXPECT_EQ(request["to"], "T200#lee@b.com");
    EXPECT_EQ(request["accept"], 1);
    EXPECT_EQ(request["pubkey"], keyPair.GetPublicKey().toStdString());
    const QString id = QString::fromStdString(request["id"].get<std::string>());

    session.KeyRequestPublished(id, false);
    ASSERT_TRUE(testsupport::waitUntil([&] { return published.size() == 2; }));
    EXPECT_EQ(published[1], request) << "sent again as it was";
    session.KeyRequestPublished(id, false);
    ASSERT_TRUE(testsupport::waitUntil([&] { return published.size() == 3; }));
    session.KeyRequestPublished(id, true);
    session.AskForKey(kInvitedRoom);
    session.KeyPairReady();
    EXPECT_EQ(published.size(), 3u) << "asked again once the server held it";

    TPelkoRSA nextPair;
    nextPair.GenerateKey();
    TSecretRoomKeyExchange next = MakeExchange([&nextPair] { return &nextPair; });
    next.KeyPairReady();
    ASSERT_EQ(published.size(), 4u);
    EXPECT_EQ(published[3]["rmid"], kInvitedRoom.toStdString());
    EXPECT_EQ(published[3]["pubkey"], nextPair.GetPublicKey().toStdString());
    EXPECT_NE(published[3]["id"], request["id"]);
}

// The room's maker is the talk id its id names, read by place: a member whose
// talk id begins with the maker's (T2002, T1002) is not taken for the maker,
// so the member's room asks the maker, and the maker's room asks nobody.
TEST_F(SecretRoomKeyExchangeTest, AKeylessRoomAsksTheMakerItsIdNamesWhateverTalkIdsBeginOthers)
{
    const struct {
        const char* name;
        QString roomId;
        QStringList members;
        const char* askedOf; // nullptr: nobody is asked
    } cases[] = {
        { "made by T200, with T2002", "SM$T20020261214120000000", { "T2002#choi@b.com", "T200#lee@b.com" },
            "T200#lee@b.com" },
        { "made by the user, with T1002", "SM$T10020261214120000000", { "T1002#choi@b.com" }, nullptr },
        { "made by one who left", "SM$T30020261214120000000", { "T3002#han@b.com" }, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        owner.AddRoom(c.roomId, c.members);
        published.clear();
        exchange.AskForKey(c.roomId);
        if (!c.askedOf) {
            EXPECT_TRUE(published.empty());
            continue;
        }
        ASSERT_EQ(published.size(), 1u);
        EXPECT_EQ(published[0]["scmd"], "skq");
        EXPECT_EQ(published[0]["to"], c.askedOf);
    }
}

// A key request whose room is gone (left, or ended by its maker's exit) is
// not sent again; the request of a room still held is.
TEST_F(SecretRoomKeyExchangeTest, TheKeyRequestOfARoomThatIsGoneIsNotSentAgain)
{
    const QString gone = QStringLiteral("SM$T30020261214120000000");
    owner.AddRoom(kInvitedRoom, { "T200#lee@b.com" });
    owner.AddRoom(gone, { "T300#park@b.com" });
    exchange.setResendPause([](int) { return std::chrono::milliseconds(1); });
    exchange.AskForKey(kInvitedRoom);
    exchange.AskForKey(gone);
    ASSERT_EQ(published.size(), 2u);
    for (const Json& request : published)
        EXPECT_TRUE(IsOwnMsgId(request["id"])) << request["id"];

    owner.Rooms.erase(gone);
    for (const Json& request : published)
        exchange.KeyRequestPublished(QString::fromStdString(request["id"].get<std::string>()), false);
    ASSERT_TRUE(testsupport::waitUntil([&] { return published.size() >= 3; }));
    ASSERT_EQ(published.size(), 3u) << "sent again for a room that is gone";
    EXPECT_EQ(published[2]["rmid"], kInvitedRoom.toStdString());
}

// A refusal has no room: a publish the server did not take sends it again,
// as it was, until the server holds it. The store keeps it meanwhile, and the
// next session sends it on unchanged; once held it is kept no more, and the
// invitation stays answered.
TEST_F(SecretRoomKeyExchangeTest, ARefusalGoesAgainUntilTheServerHoldsItAlsoInTheNextSession)
{
    exchange.setResendPause([](int) { return std::chrono::milliseconds(1); });
    exchange.doRequestSecretRoomKey(kInvitedRoom, false, "T200#lee@b.com", QStringLiteral("이순신"));
    ASSERT_EQ(published.size(), 1u);
    const Json refusal = published[0];
    EXPECT_TRUE(IsOwnMsgId(refusal["id"])) << refusal["id"];
    EXPECT_TRUE(exchange.Refused(kInvitedRoom));
    const QString id = QString::fromStdString(refusal["id"].get<std::string>());
    exchange.KeyRequestPublished(id, false);
    ASSERT_TRUE(testsupport::waitUntil([&] { return published.size() == 2; }));
    EXPECT_EQ(published[1], refusal) << "sent again otherwise";

    TSecretRoomKeyExchange next = MakeExchange([this] { return &keyPair; });
    EXPECT_FALSE(next.Refused(kInvitedRoom));
    next.RestoreRefusals(db->getSecretRoomRefusals());
    ASSERT_EQ(published.size(), 3u);
    EXPECT_EQ(published[2], refusal) << "the next session sent it otherwise";
    EXPECT_TRUE(next.Refused(kInvitedRoom));
    next.KeyRequestPublished(id, true);
    EXPECT_TRUE(db->getSecretRoomRefusals().empty());
    EXPECT_TRUE(next.Refused(kInvitedRoom));
}

// The invitation goes to the members of a held room only. The room sends it,
// and keeps it in the store until the server is known to hold it.
TEST_F(SecretRoomKeyExchangeTest, TheInvitationGoesToTheMembersOfAHeldRoomOnlyAndTheRoomKeepsIt)
{
    TChatRoom& room = owner.AddRoom(kSecretRoom, { "T200#lee@b.com" });
    TChatRoom& empty = owner.AddRoom("SM$T100empty", {});
    exchange.doSecretRoomHandShake("SM$T100empty");
    exchange.doSecretRoomHandShake("SM$unknown");
    exchange.doSecretRoomHandShake(kSecretRoom);
    EXPECT_EQ(empty.InvitationState(), TChatRoom::EInvitationState::None);
    EXPECT_EQ(room.InvitationState(), TChatRoom::EInvitationState::Sending);
    const std::map<QString, Json> kept = db->getSecretRoomInvites();
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_EQ(kept.count(kSecretRoom), 1u);

    const Json sent = server.waitRequests("/talkex/publishmsg", 1, std::chrono::seconds(20));
    ASSERT_EQ(sent.size(), 1u);
    const Json& invitation = sent[0]["body"];
    EXPECT_EQ(invitation["scmd"], "priq");
    EXPECT_EQ(invitation["rmid"], kSecretRoom.toStdString());
    EXPECT_EQ(invitation["to"], "T200#lee@b.com");
    EXPECT_EQ(invitation["id"], kept.at(kSecretRoom)["id"]);
    EXPECT_TRUE(published.empty()) << "the exchange publishes it itself";
}

} // namespace
