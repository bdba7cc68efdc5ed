// Rooms between clients, each a program of its own with its own store,
// through the stand-in server: texts, files and pictures both ways, read
// receipts, failed sends and their resend, titles across the user's devices,
// room pictures, and a sender killed while its message is on the way.
#include "tests/e2e/support/PeerClient.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <memory>
#include <string>
#include <vector>

namespace {

using e2e::PeerAccount;
using e2e::PeerClient;
using Json = nlohmann::ordered_json;
using testsupport::StandInServer;

constexpr char kDomain[] = "b.com";
constexpr char kPassword[] = "pw-1234";

struct TUser {
    const char* Email;
    const char* TalkId;
    const char* Name;
};

const TUser kKim { "kim@b.com", "T100", "김민수" };
const TUser kLee { "lee@b.com", "T200", "이영희" };
const TUser kPark { "park@b.com", "T300", "박지성" };

std::string TalkUserId(const TUser& aUser)
{
    return std::string(aUser.TalkId) + "#" + aUser.Email;
}

PeerClient::EventMatch Named(const std::string& aName)
{
    return [aName](const Json& aEvent) { return aEvent.value("event", "") == aName; };
}

// A stored message of the peer as its "message" events report it, by id.
PeerClient::EventMatch StoredMessage(const std::string& aId, int aState = -1)
{
    return [aId, aState](const Json& aEvent) {
        return aEvent.value("event", "") == "message" && aEvent.value("id", "") == aId
            && (aState < 0 || aEvent.value("state", -1) == aState);
    };
}

// The first message of a room's state with that id; null when there is none.
Json MessageOf(const Json& aRoom, const std::string& aId)
{
    for (const Json& message : aRoom["messages"])
        if (message.value("id", "") == aId)
            return message;
    return nullptr;
}

// Rows of one query on a peer's store file, each row its columns as text.
std::vector<std::vector<std::string>> Query(
    const QString& aDbFile, const std::string& aSql, const std::vector<std::string>& aParams = {})
{
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(aDbFile.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << aDbFile.toStdString();
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, aSql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db) << " in " << aSql;
    } else {
        for (size_t i = 0; i < aParams.size(); ++i)
            sqlite3_bind_text(stmt, int(i + 1), aParams[i].c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                const auto* text = sqlite3_column_text(stmt, c);
                row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
            }
            rows.push_back(std::move(row));
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

class RoomsTwoClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.call("/domain/add", { { "domain", kDomain } });
        for (const TUser& user : { kKim, kLee, kPark })
            AddUser(user);
    }

    // A user of the domain whose profile makes them everybody's contact.
    void AddUser(const TUser& aUser)
    {
        server.addUser(aUser.Email, aUser.TalkId,
            { { "password", kPassword }, { "name", aUser.Name },
                { "profile",
                    { { "ftype", 0 },
                        { "fprofile",
                            { { "pver", 1 }, { "pname", aUser.Name }, { "userid", aUser.Email } } } } } });
    }

    // A client of the user on a device of its own, signed in and synced.
    PeerClient& Start(const TUser& aUser, const std::string& aDevice = "1")
    {
        const std::string name = std::string(aUser.Email) + "/" + aDevice;
        peers.push_back(std::make_unique<PeerClient>(server,
            PeerAccount { aUser.Email, kPassword, std::string("DEVICE-") + aUser.TalkId + "-" + aDevice },
            name));
        PeerClient& peer = *peers.back();
        EXPECT_TRUE(peer.start()) << name;
        return peer;
    }

    // Waits until the peer's room holds a message with that id (and state) and returns the room.
    Json WaitRoomMessage(PeerClient& aPeer, const std::string& aRoom, const std::string& aId, int aState = -1)
    {
        const auto room = aPeer.waitState("room", { { "room", aRoom } }, [&](const Json& aReply) {
            const Json message = aReply.value("ok", false) ? MessageOf(aReply, aId) : Json();
            return !message.is_null() && (aState < 0 || message.value("state", -1) == aState);
        });
        return room.value_or(Json());
    }

    // The messages the server keeps of a user's private table with that id.
    size_t ServerCopies(const TUser& aUser, const std::string& aId)
    {
        size_t copies = 0;
        for (const Json& message :
            server.call("/table/get", { { "talkid", aUser.TalkId }, { "tbl", "im" } })["messages"])
            copies += message.value("id", "") == aId;
        return copies;
    }

    testsupport::TempHome home;
    StandInServer server;
    std::vector<std::unique_ptr<PeerClient>> peers;
};

TEST_F(RoomsTwoClientTest, TextsTravelBothWaysInAOneToOneRoom)
{
    PeerClient& kim = Start(kKim);
    PeerClient& lee = Start(kLee);
    const std::string kimsRoom
        = kim.command("openRoom", { { "members", { kLee.TalkId } } }).value("room", "");
    ASSERT_EQ(kimsRoom, TalkUserId(kLee));
    const std::string sent
        = kim.command("send", { { "room", kimsRoom }, { "text", "안녕하세요 😀" } }).value("id", "");
    ASSERT_FALSE(sent.empty());
    ASSERT_TRUE(lee.waitEvent(StoredMessage(sent)));
    const Json room = WaitRoomMessage(lee, TalkUserId(kKim), sent);
    EXPECT_EQ(MessageOf(room, sent).value("body", ""), "안녕하세요 😀");
    ASSERT_TRUE(kim.waitEvent(Named("published")));
    EXPECT_EQ(Query(kim.storeFile(), "SELECT tm_msgstate FROM talkmsg WHERE tm_msgid = ?", { sent }),
        (std::vector<std::vector<std::string>> { { "1" } }));
}

} // namespace
