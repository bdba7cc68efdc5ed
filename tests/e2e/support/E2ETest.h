#pragma once
// What tests of clients as programs share: three users of one domain who are
// each other's contacts, a fixture that runs the stand-in server and starts
// peers on it, and readers of a peer's replies and of the server's tables.
#include "tests/e2e/support/PeerClient.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

inline constexpr char kDomain[] = "b.com";
inline constexpr char kPassword[] = "pw-1234";

struct TUser {
    const char* Email;
    const char* TalkId;
    const char* Name;
};

inline const TUser kKim { "kim@b.com", "T100", "김민수" };
inline const TUser kLee { "lee@b.com", "T200", "이영희" };
inline const TUser kPark { "park@b.com", "T300", "박지성" };

std::string TalkUserId(const TUser& aUser);

// A user of kDomain whose profile makes them everybody's contact.
void AddContactUser(testsupport::StandInServer& aServer, const TUser& aUser);

// An event by its name, and with aKey equal to aValue when aKey is given.
PeerClient::EventMatch Named(
    const std::string& aName, const std::string& aKey = {}, const std::string& aValue = {});

// The first message of a room's state with that id; null when there is none.
PeerClient::Json MessageOf(const PeerClient::Json& aRoom, const std::string& aId);

class E2ETest : public ::testing::Test {
protected:
    using Json = PeerClient::Json;

    void SetUp() override;

    // A user of the domain whose profile makes them everybody's contact.
    void AddUser(const TUser& aUser);
    // A client of the user on a device of its own, signed in and synced.
    PeerClient& Start(const TUser& aUser, const std::string& aDevice = "1");
    // Waits until the peer's room holds a message with that id (and state) and returns the room.
    Json WaitRoomMessage(
        PeerClient& aPeer, const std::string& aRoom, const std::string& aId, int aState = -1);
    // The messages the server keeps in a user's private table, oldest first.
    Json ServerTable(const TUser& aUser) const;
    // The server's copy of a message in a user's private table; null when there is none.
    Json ServerMessage(const TUser& aUser, const std::string& aId) const;

    // A room of the peer with those members, opened as the contact list does; its id.
    static std::string OpenRoom(PeerClient& aPeer, const std::vector<TUser>& aMembers);
    // Downloads a received attachment; the path of the saved file, empty (with a failure) when none.
    static std::string Download(PeerClient& aPeer, const std::string& aRoom, const std::string& aId);
    // The text of a message as the peer's store file holds it, its body opened by
    // the stand-in's own code (under the room key aKey when given); nullopt without the message.
    std::optional<std::string> StoredText(
        const PeerClient& aPeer, const std::string& aId, const std::string& aKey = {}) const;

    testsupport::TempHome home;
    testsupport::StandInServer server;
    std::vector<std::unique_ptr<PeerClient>> peers;
};

} // namespace e2e
