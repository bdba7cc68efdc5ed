#include "tests/e2e/support/E2ETest.h"

#include "foundation/base/ProtocolSecrets.h"

namespace e2e {

std::string TalkUserId(const TUser& aUser)
{
    return std::string(aUser.TalkId) + "#" + aUser.Email;
}

PeerClient::EventMatch Named(const std::string& aName, const std::string& aKey, const std::string& aValue)
{
    // The strings are captured by copy because the matcher may be called after the arguments are
    // gone. An event without the key compares as an empty string.
    return [aName, aKey, aValue](const PeerClient::Json& aEvent) {
        return aEvent.value("event", "") == aName && (aKey.empty() || aEvent.value(aKey, "") == aValue);
    };
}

PeerClient::Json MessageOf(const PeerClient::Json& aRoom, const std::string& aId)
{
    for (const PeerClient::Json& message : aRoom.value("messages", PeerClient::Json::array()))
        if (message.value("id", "") == aId)
            return message;
    return nullptr;
}

void AddContactUser(testsupport::StandInServer& aServer, const TUser& aUser)
{
    aServer.addUser(aUser.Email, aUser.TalkId,
        { { "password", kPassword }, { "name", aUser.Name },
            { "profile",
                { { "ftype", 0 },
                    { "fprofile",
                        { { "pver", 1 }, { "pname", aUser.Name }, { "userid", aUser.Email } } } } } });
}

void E2ETest::SetUp()
{
    server.call("/domain/add", { { "domain", kDomain } });
    for (const TUser& user : { kKim, kLee, kPark })
        AddUser(user);
}

void E2ETest::AddUser(const TUser& aUser)
{
    AddContactUser(server, aUser);
}

PeerClient& E2ETest::Start(const TUser& aUser, const std::string& aDevice)
{
    const std::string name = std::string(aUser.Email) + "/" + aDevice;
    // Peers are held by pointer, so a reference returned earlier stays valid when the list grows.
    // The device id is built from user and device: kKim on "1" signs in as "DEVICE-T100-1", and a
    // second device needs another aDevice.
    peers.push_back(std::make_unique<PeerClient>(server,
        PeerAccount { aUser.Email, kPassword, std::string("DEVICE-") + aUser.TalkId + "-" + aDevice }, name));
    PeerClient& peer = *peers.back();
    EXPECT_TRUE(peer.start()) << name;
    return peer;
}

PeerClient::Json E2ETest::WaitRoomMessage(
    PeerClient& aPeer, const std::string& aRoom, const std::string& aId, int aState)
{
    // A failed reply counts as a room without the message, so the wait goes on. With aState below
    // 0 any state will do; otherwise a message lacking a state reads as -1 and cannot match.
    const auto room = aPeer.waitState("room", { { "room", aRoom } }, [&](const Json& aReply) {
        const Json message = aReply.value("ok", false) ? MessageOf(aReply, aId) : Json();
        return !message.is_null() && (aState < 0 || message.value("state", -1) == aState);
    });
    // On a time-out waitState has already failed the test, and the caller gets null.
    return room.value_or(Json());
}

PeerClient::Json E2ETest::ServerTable(const TUser& aUser) const
{
    return server.call("/table/get", { { "talkid", aUser.TalkId }, { "tbl", "im" } })["messages"];
}

PeerClient::Json E2ETest::ServerMessage(const TUser& aUser, const std::string& aId) const
{
    for (const Json& message : ServerTable(aUser))
        if (message.value("id", "") == aId)
            return message;
    return nullptr;
}

std::string E2ETest::OpenRoom(PeerClient& aPeer, const std::vector<TUser>& aMembers)
{
    PeerClient::Json ids = PeerClient::Json::array();
    for (const TUser& member : aMembers)
        ids.push_back(member.TalkId);
    return aPeer.command("openRoom", { { "members", ids } }).value("room", "");
}

std::string E2ETest::Download(PeerClient& aPeer, const std::string& aRoom, const std::string& aId)
{
    // The mark is taken before the command, so an event that arrives while the reply is awaited
    // still counts, and one from an earlier download of the same message does not.
    const size_t mark = aPeer.eventMark();
    aPeer.command("download", { { "room", aRoom }, { "msgId", aId } });
    const auto done = aPeer.waitEvent(Named("downloaded", "id", aId), PeerClient::kDefaultTimeout, mark);
    if (!done || !done->value("success", false)) {
        ADD_FAILURE() << aPeer.name() << ": download of " << aId << ": " << done.value_or(Json()).dump();
        return {};
    }
    return done->value("path", "");
}

std::optional<std::string> E2ETest::StoredText(
    const PeerClient& aPeer, const std::string& aId, const std::string& aKey) const
{
    const auto rows
        = aPeer.query("SELECT json_extract(tm_jsonmsg, '$.body') FROM talkmsg WHERE tm_msgid = ?", { aId });
    // A NULL body comes back from query as an empty string, so it still counts as a row.
    if (rows.empty())
        return std::nullopt;
    // Each body is sealed under its message's own key, a secret room's text under the room key inside that.
    std::string text
        = server.call("/crypto/open", { { "text", rows[0][0] }, { "keyText", aId + kMessageKeySalt } })
              .value("plain", "");
    if (!aKey.empty())
        text = server.call("/crypto/open", { { "text", text }, { "key", aKey } }).value("plain", "");
    return text;
}

} // namespace e2e
