// Rooms between clients, each a program of its own with its own store,
// through the stand-in server: texts, files and pictures both ways, read
// receipts, a read mark owed at a quit, failed sends and their resend,
// titles across the user's devices, room pictures, and a sender killed while
// its message is on the way.
#include "tests/e2e/support/PeerClient.h"
#include "tests/support/TestImages.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFileInfo>
#include <QImage>

#include <algorithm>
#include <cstdlib>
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

// Holds bare pointers, so the strings behind them must outlive every use. The constants below
// point at literals; a test that builds names at run time has to keep them in storage that no
// longer moves.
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

// A stored message of the peer as its "message" events report it, by id.
PeerClient::EventMatch StoredMessage(const std::string& aId, int aState = -1)
{
    // Both arguments are captured by value, since the matcher is used after this function has
    // returned. A negative aState accepts the message in whatever state it is reported.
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
    // nlohmann's value() throws on a null, so read a field of the result only when the room is
    // known to hold the message.
    return nullptr;
}

// Gives each test a server with three users and a home folder of its own. A test starts clients
// with Start, acts through their commands and then waits for events or room states; the waiting
// helpers return an empty object on a timeout, so the check on a field fails with its default
// instead of the test hanging.
class RoomsTwoClientTest : public ::testing::Test {
protected:
    // Message states as the store keeps them. A message that is still queued has state 0, which
    // the test of the killed sender reads from the store file.
    static constexpr int kSendOK = 1;
    static constexpr int kSendFail = 2;

    void SetUp() override
    {
        server.call("/domain/add", { { "domain", kDomain } });
        // Park is a member of the groups but is never started here, so a group message always
        // keeps one recipient who has not read it.
        for (const TUser& user : { kKim, kLee, kPark })
            AddUser(user);
    }

    // A user of the domain whose profile makes them everybody's contact.
    void AddUser(const TUser& aUser, const Json& aProfile = Json::object())
    {
        Json profile = { { "pver", 1 }, { "pname", aUser.Name }, { "userid", aUser.Email } };
        // Keys in aProfile replace or extend the defaults; the room picture test adds a picture
        // version and a thumbnail address this way.
        profile.update(aProfile);
        server.addUser(aUser.Email, aUser.TalkId,
            { { "password", kPassword }, { "name", aUser.Name },
                { "profile", { { "ftype", 0 }, { "fprofile", profile } } } });
    }

    // A client of the user on a device of its own, signed in and synced.
    PeerClient& Start(const TUser& aUser, const std::string& aDevice = "1")
    {
        const std::string name = std::string(aUser.Email) + "/" + aDevice;
        // Each client is held by a unique_ptr, so the references handed out by Start stay valid
        // when the vector grows. The device id is made of user and device, such as
        // "DEVICE-T100-desk", which keeps two clients of one user apart.
        peers.push_back(std::make_unique<PeerClient>(server,
            PeerAccount { aUser.Email, kPassword, std::string("DEVICE-") + aUser.TalkId + "-" + aDevice },
            name));
        PeerClient& peer = *peers.back();
        // EXPECT rather than ASSERT, because an ASSERT can only return from a void function. A
        // client that failed to start is still returned, and the test goes on with it.
        EXPECT_TRUE(peer.start()) << name;
        return peer;
    }

    static std::string OpenRoom(PeerClient& aPeer, const std::vector<TUser>& aMembers)
    {
        Json ids = Json::array();
        for (const TUser& member : aMembers)
            ids.push_back(member.TalkId);
        // An empty string stands for a reply without a room, which the next command on that room
        // then runs into.
        return aPeer.command("openRoom", { { "members", ids } }).value("room", "");
    }

    static std::string Send(PeerClient& aPeer, const std::string& aRoom, const std::string& aText)
    {
        // The id comes back while the message may still be queued. To know that it was published,
        // wait for it with Stored and kSendOK.
        return aPeer.command("send", { { "room", aRoom }, { "text", aText } }).value("id", "");
    }

    static std::string SendFile(PeerClient& aPeer, const std::string& aRoom, const QString& aPath)
    {
        return aPeer.command("sendFile", { { "room", aRoom }, { "path", aPath.toStdString() } })
            .value("id", "");
    }

    // The peer's stored message as its events report it once it is there (in that state).
    static Json Stored(PeerClient& aPeer, const std::string& aId, int aState = -1)
    {
        return aPeer.waitEvent(StoredMessage(aId, aState)).value_or(Json::object());
    }

    // Waits until the peer's room state satisfies aDone and returns it.
    static Json RoomWhen(PeerClient& aPeer, const std::string& aRoom, const PeerClient::EventMatch& aDone)
    {
        return aPeer.waitState("room", { { "room", aRoom } }, aDone).value_or(Json::object());
    }

    // Downloads a received attachment and returns the bytes saved.
    static QByteArray Download(PeerClient& aPeer, const std::string& aRoom, const std::string& aId)
    {
        // The mark is taken before the command goes out: an earlier download of the same message
        // does not count, and a quick answer to this one is not missed.
        const size_t mark = aPeer.eventMark();
        aPeer.command("download", { { "room", aRoom }, { "msgId", aId } });
        const auto done = aPeer.waitEvent(
            [&](const Json& aEvent) {
                return aEvent.value("event", "") == "downloaded" && aEvent.value("id", "") == aId;
            },
            PeerClient::kDefaultTimeout, mark);
        // A timeout and a reported failure end alike: the test is marked failed, with the event or
        // null in the text, and the caller gets empty bytes to compare.
        if (!done || !done->value("success", false)) {
            ADD_FAILURE() << "download of " << aId << ": " << done.value_or(Json()).dump();
            return {};
        }
        return QByteArray::fromStdString(
            testsupport::readFile(QString::fromStdString(done->value("path", ""))));
    }

    // The copies of a message id in a user's private table on the server.
    size_t ServerCopies(const TUser& aUser, const std::string& aId)
    {
        const Json table = server.call("/table/get", { { "talkid", aUser.TalkId }, { "tbl", "im" } });
        size_t copies = 0;
        // Adds the result of the comparison, 0 or 1, for each message, so a message stored twice
        // shows up as 2 and not merely as present.
        for (const Json& message : table["messages"])
            copies += message.value("id", "") == aId;
        return copies;
    }

    // The publish requests the server has seen of one sub-command.
    size_t PublishRequests(const std::string& aScmd)
    {
        size_t count = 0;
        // The type check comes first because value() throws on a body that is not an object.
        for (const Json& request : server.log(0, "/talkex/publishmsg"))
            count += request["body"].is_object() && request["body"].value("scmd", "") == aScmd;
        return count;
    }

    // A fresh sign-in ends with a join broadcast; scripts of the publish path
    // are set once those are through, so they meet the messages of the test.
    void WaitJoinBroadcasts(size_t aCount)
    {
        // The count covers the whole server log, so pass the number of fresh sign-ins of the test
        // so far, such as 2 for two clients.
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return PublishRequests("br") >= aCount; }, PeerClient::kDefaultTimeout));
    }

    QString WriteFile(const QString& aName, const QByteArray& aBytes)
    {
        const QString path = home.file(QStringLiteral("outbox/") + aName);
        EXPECT_TRUE(testsupport::writeFile(path, aBytes.toStdString()));
        return path;
    }

    // Members are destroyed in reverse order: the clients go first, then the server they talk to,
    // and last the home folder. Keep this order when adding members.
    testsupport::TempHome home;
    StandInServer server;
    std::vector<std::unique_ptr<PeerClient>> peers;
};

// ---- texts, files and pictures --------------------------------------------------------------------

TEST_F(RoomsTwoClientTest, TextsArriveUnchangedBothWaysInOneToOneAndGroupRooms)
{
    PeerClient& kim = Start(kKim);
    PeerClient& lee = Start(kLee);
    const std::string group = OpenRoom(kim, { kLee, kPark });
    // rfind with position 0 tests for a prefix. Group ids begin with "RM$", unlike one-to-one
    // rooms, which carry the other member's id.
    ASSERT_EQ(group.rfind("RM$", 0), 0u);
    // The last text holds tags, a bare ampersand and an entity: it has to arrive as typed, neither
    // escaped, unescaped nor stripped.
    const char* const texts[] = {
        "안녕하세요, 회의는 3시입니다",
        "😀👍🏻 이모지 🇰🇷",
        "<b>굵게</b> & <script>alert('x')</script> &amp; <img src=x onerror=alert(1)>",
    };
    struct TRoute {
        const char* Name;
        PeerClient& From;
        PeerClient& To;
        std::string FromRoom; // the room as the sender names it
        std::string ToRoom; // and as the receiver does
    };
    const TRoute routes[] = {
        { "one-to-one, kim to lee", kim, lee, TalkUserId(kLee), TalkUserId(kKim) },
        { "one-to-one, lee to kim", lee, kim, TalkUserId(kKim), TalkUserId(kLee) },
        { "group, kim to lee", kim, lee, group, group },
        { "group, lee to kim", lee, kim, group, group },
    };
    // The returned ids are not needed, as the routes above already name these rooms after the
    // other member.
    OpenRoom(kim, { kLee });
    OpenRoom(lee, { kKim });
    for (const TRoute& route : routes) {
        for (const char* text : texts) {
            SCOPED_TRACE(std::string(route.Name) + ": " + text);
            const std::string id = Send(route.From, route.FromRoom, text);
            ASSERT_FALSE(id.empty());
            const Json received = Stored(route.To, id);
            EXPECT_EQ(received.value("room", ""), route.ToRoom);
            EXPECT_EQ(received.value("body", ""), text);
            EXPECT_EQ(received.value("from", ""), route.From.talkUserId());
            // The receiver's copy may be in any state, but the sender's has to reach "sent".
            EXPECT_FALSE(Stored(route.From, id, kSendOK).empty());
        }
    }
    // Each side holds the group with the other two members.
    const Json leesGroup = lee.command("room", { { "room", group } });
    // The viewer is not listed among the members, so Lee sees Kim and Park.
    EXPECT_EQ(leesGroup["members"], Json::array({ TalkUserId(kKim), TalkUserId(kPark) }));
    // Three texts in each direction make six rows: the store keeps Lee's own group messages beside
    // the received ones.
    EXPECT_EQ(lee.query("SELECT count(*) FROM talkmsg WHERE tr_roomid = ?", { group })[0][0], "6");
}

// Sends one binary file and one picture in each direction and compares what the receiver saved
// with the sender's file, so a change of encoding, length or file name on the way shows up.
TEST_F(RoomsTwoClientTest, FilesAndPicturesWithKoreanNamesArriveByteForByteBothWays)
{
    PeerClient& kim = Start(kKim);
    PeerClient& lee = Start(kLee);
    QByteArray binary(70000, '\0');
    // Fills the file with every byte value, zero included, so handling it as text would damage it.
    // The i / 7 term keeps the pattern from repeating every 256 bytes, which lets a swapped or
    // repeated block show: byte 7 is (917 + 1) & 0xFF = 150.
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char((i * 131 + i / 7) & 0xFF);
    QImage picture(320, 200, QImage::Format_RGB32);
    picture.fill(QColor(30, 140, 200));
    const QString picturePath = home.file(QStringLiteral("outbox/우리 팀 사진.png"));
    // QImage::save creates no directories, so the helper first puts an empty file in place and
    // save then overwrites it.
    ASSERT_TRUE(testsupport::writeFile(picturePath, {}));
    ASSERT_TRUE(picture.save(picturePath));
    const struct {
        QString Path;
        const char* Type;
    } files[] = {
        { WriteFile(QStringLiteral("분기 보고서 (최종).bin"), binary), "BIN" },
        { picturePath, "IMG" },
    };
    struct TRoute {
        const char* Name;
        PeerClient& From;
        PeerClient& To;
        std::string FromRoom;
        std::string ToRoom;
    };
    // Both rooms are opened while this table is built, before the first file is sent.
    const TRoute routes[] = {
        { "kim to lee", kim, lee, OpenRoom(kim, { kLee }), TalkUserId(kKim) },
        { "lee to kim", lee, kim, OpenRoom(lee, { kKim }), TalkUserId(kLee) },
    };
    for (const TRoute& route : routes) {
        for (const auto& file : files) {
            SCOPED_TRACE(std::string(route.Name) + ": " + file.Type);
            const std::string id = SendFile(route.From, route.FromRoom, file.Path);
            ASSERT_FALSE(id.empty());
            EXPECT_FALSE(Stored(route.From, id, kSendOK).empty());
            const Json received = Stored(route.To, id);
            EXPECT_EQ(received.value("type", ""), file.Type);
            EXPECT_EQ(received.value("attach", ""), QFileInfo(file.Path).fileName().toStdString());
            // The expected bytes are read back from disk, because the encoded form of the picture
            // exists nowhere else.
            const QByteArray sent = QByteArray::fromStdString(testsupport::readFile(file.Path));
            EXPECT_EQ(Download(route.To, route.ToRoom, id), sent);
        }
    }
}

// ---- read receipts ----------------------------------------------------------------------------------

TEST_F(RoomsTwoClientTest, ReadReceiptsMoveTheUnreadCountsOnBothSides)
{
    PeerClient& kim = Start(kKim);
    PeerClient& lee = Start(kLee);
    struct TRoute {
        const char* Name;
        PeerClient& Writer;
        PeerClient& Reader;
        std::string WriterRoom;
        std::string ReaderRoom;
        int Messages;
        int Recipients; // members who have to read each message
    };
    const std::string group = OpenRoom(kim, { kLee, kPark });
    // Recipients counts every member but the writer. In the group that is 2, and since only Lee
    // reads, the count ends at 1 there and at 0 in the one-to-one rooms.
    const TRoute routes[] = {
        { "one-to-one, kim writes", kim, lee, OpenRoom(kim, { kLee }), TalkUserId(kKim), 3, 1 },
        { "one-to-one, lee writes", lee, kim, OpenRoom(lee, { kKim }), TalkUserId(kLee), 2, 1 },
        { "group, kim writes", kim, lee, group, group, 2, 2 },
    };
    for (const TRoute& route : routes) {
        SCOPED_TRACE(route.Name);
        std::vector<std::string> ids;
        for (int i = 0; i < route.Messages; ++i)
            ids.push_back(Send(route.Writer, route.WriterRoom, "읽어 주세요 " + std::to_string(i)));
        for (const std::string& id : ids) {
            EXPECT_EQ(Stored(route.Writer, id, kSendOK).value("readcnt", -1), route.Recipients);
            // Only a wait: the message has to be in the reader's store before its unread count can
            // be judged.
            Stored(route.Reader, id);
        }
        // The first two routes use the same one-to-one room from opposite sides. Kim's unread
        // count must come to 2 for Lee's texts, without the three Kim wrote before.
        const Json unread = RoomWhen(route.Reader, route.ReaderRoom,
            [&](const Json& aRoom) { return aRoom.value("unread", -1) == route.Messages; });
        EXPECT_EQ(unread.value("unread", -1), route.Messages);

        EXPECT_EQ(route.Reader.command("markRead", { { "room", route.ReaderRoom } }).value("unread", -1), 0);
        // The writer sees one reader less on each message.
        const Json read = RoomWhen(route.Writer, route.WriterRoom, [&](const Json& aRoom) {
            // readcnt is the number of members who still have to read the message, so a receipt
            // lowers it. All messages of the route have to drop, since one mark covers the whole
            // room.
            return std::all_of(ids.begin(), ids.end(), [&](const std::string& aId) {
                return MessageOf(aRoom, aId).value("readcnt", -1) == route.Recipients - 1;
            });
        });
        EXPECT_FALSE(read.empty());
        EXPECT_EQ(route.Reader.command("room", { { "room", route.ReaderRoom } }).value("unread", -1), 0);
        // The row is looked up under the writer's own name for the room, which differs from the
        // reader's in a one-to-one room.
        const auto readers = route.Writer.query(
            "SELECT trr_talkid FROM talkroomreadinfo WHERE tr_roomid = ? AND trr_talkid = ?",
            { route.WriterRoom, route.Reader.talkUserId() });
        EXPECT_EQ(readers.size(), 1u) << "the writer keeps the reader's read date";
    }
}

// Lee reads kim's two texts while the server holds the read mark, and quits.
// At each start after that the room shows them read at once: while the
// server still holds the read mark sent again, and once the server is back
// and takes it, unchanged under its id, so that kim's texts no longer wait
// for lee.
TEST_F(RoomsTwoClientTest, AReadMarkOwedAtAQuitShowsReadAtTheNextStartAndReachesTheSender)
{
    PeerClient& kim = Start(kKim);
    PeerClient& lee = Start(kLee);
    WaitJoinBroadcasts(2);
    const std::string room = OpenRoom(kim, { kLee });
    const std::string leesRoom = TalkUserId(kKim);
    std::vector<std::string> ids;
    for (const char* text : { "회의 자료 보냈어요", "확인 부탁드려요" })
        ids.push_back(Send(kim, room, text));
    for (const std::string& id : ids) {
        EXPECT_EQ(Stored(kim, id, kSendOK).value("readcnt", -1), 1);
        Stored(lee, id);
    }
    EXPECT_EQ(RoomWhen(lee, leesRoom, [](const Json& aRoom) { return aRoom.value("unread", -1) == 2; })
                  .value("unread", -1),
        2);
    // Lee's read marks wait on the server until lee is gone: the first and the one sent again.
    const Json leesReadMark = { { "scmd", "rd" }, { "from", TalkUserId(kLee) } };
    // The delay of 600000 ms, ten minutes, keeps the answer away while Lee runs, and dropIfGone
    // discards the request once Lee has quit. The 2 limits this to two read marks, so the one sent
    // after the second restart goes through.
    server.script("/talkex/publishmsg",
        StandInServer::onlyFor(leesReadMark, { { "delayMs", 600000 }, { "dropIfGone", true } }), 2);
    // Lists the ids of Lee's read marks in the order the server logged them, over all of Lee's
    // runs.
    const auto readMarks = [&] {
        std::vector<std::string> sent;
        for (const Json& request : server.log(0, "/talkex/publishmsg"))
            if (request["body"].is_object() && request["body"].value("scmd", "") == "rd"
                && request["body"].value("from", "") == TalkUserId(kLee))
                sent.push_back(request["body"].value("id", ""));
        return sent;
    };

    EXPECT_EQ(lee.command("markRead", { { "room", leesRoom } }).value("unread", -1), 0);
    // The mark must have reached the server before Lee stops. Otherwise the first hold would be
    // left for a later mark, and the third one would be held as well.
    ASSERT_TRUE(testsupport::waitUntil([&] { return readMarks().size() == 1; }, PeerClient::kDefaultTimeout));
    lee.stop();
    ASSERT_TRUE(lee.start());
    // Lee's own store has to answer this, as the server has not accepted any read mark yet.
    EXPECT_EQ(lee.command("room", { { "room", leesRoom } }).value("unread", -1), 0)
        << "unread again while the server holds the read mark";
    ASSERT_TRUE(testsupport::waitUntil([&] { return readMarks().size() == 2; }, PeerClient::kDefaultTimeout))
        << "the read mark is not sent again";
    lee.stop();
    ASSERT_TRUE(lee.start());
    EXPECT_EQ(lee.command("room", { { "room", leesRoom } }).value("unread", -1), 0)
        << "unread again once the server is back";

    const Json read = RoomWhen(kim, room, [&](const Json& aRoom) {
        return std::all_of(ids.begin(), ids.end(),
            [&](const std::string& aId) { return MessageOf(aRoom, aId).value("readcnt", -1) == 0; });
    });
    EXPECT_FALSE(read.empty()) << "kim's texts still wait for lee";
    const std::vector<std::string> sent = readMarks();
    // Two marks were held and a third was taken, so at least three are logged; a further repeat is
    // allowed as long as the id stays the same.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_TRUE(std::all_of(sent.begin(), sent.end(), [&](const std::string& aId) { return aId == sent[0]; }))
        << "the read mark changed its id";
    // However often the mark was sent, the sender's table holds it once.
    EXPECT_EQ(ServerCopies(kKim, sent[0]), 1u);
    EXPECT_EQ(RoomWhen(lee, leesRoom, [](const Json&) { return true; }).value("unread", -1), 0);
}

// ---- failed sends -----------------------------------------------------------------------------------

TEST_F(RoomsTwoClientTest, AFailedUploadIsMarkedFailedAndItsResendIsPublishedOnce)
{
    PeerClient& kim = Start(kKim);
    PeerClient& lee = Start(kLee);
    const std::string room = OpenRoom(kim, { kLee });
    // The two cases fail at different steps: the first request for the upload is answered with an
    // error result, while in the second the connection breaks during the upload itself.
    const struct {
        const char* Name;
        const char* Path; // the request the stand-in refuses once
        Json Fault;
    } cases[] = {
        { "upload refused", "/talkex/requpauth", { { "result", 5 } } },
        { "upload cut off", "/file/upload", { { "action", "reset" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case has its own file name and content, so the download below cannot pass with the
        // file of the other case.
        const QString path
            = WriteFile(QStringLiteral("계획서 ") + QString::fromLatin1(c.Name) + QStringLiteral(".txt"),
                QByteArray("plan of ") + c.Name);
        server.script(c.Path, c.Fault);
        const std::string failed = SendFile(kim, room, path);
        ASSERT_FALSE(failed.empty());
        // Waiting for the failed state first gives the next check its meaning: the client is done
        // with the attempt, and still nothing was published.
        EXPECT_FALSE(Stored(kim, failed, kSendFail).empty());
        EXPECT_EQ(ServerCopies(kLee, failed), 0u);

        // The stand-in has recovered: the resend is the same message, uploaded again and published once.
        const std::string resent
            = kim.command("retry", { { "room", room }, { "msgId", failed } }).value("id", "");
        EXPECT_EQ(resent, failed);
        EXPECT_FALSE(Stored(kim, failed, kSendOK).empty());
        EXPECT_FALSE(Stored(lee, failed).empty());
        EXPECT_EQ(Download(lee, TalkUserId(kKim), failed), QByteArray("plan of ") + c.Name);
        EXPECT_EQ(ServerCopies(kLee, failed), 1u);
        // The resend reuses the stored row instead of adding a second one.
        EXPECT_EQ(kim.query("SELECT count(*) FROM talkmsg WHERE tm_msgid = ?", { failed })[0][0], "1");
    }
}

// ---- titles -------------------------------------------------------------------------------------------

TEST_F(RoomsTwoClientTest, AUsersOwnTitleReachesTheUsersOtherDeviceOnly)
{
    PeerClient& kim = Start(kKim, "desk");
    // The same account with another device id and a store of its own, so the title can reach it
    // only through the server.
    PeerClient& kimsLaptop = Start(kKim, "laptop");
    PeerClient& lee = Start(kLee);
    const std::string group = OpenRoom(kim, { kLee, kPark });
    const std::string id = Send(kim, group, "주간 회의 자료");
    // Both other clients must hold the room before the title changes, or the checks below would
    // ask for a room they do not know.
    Stored(kimsLaptop, id);
    Stored(lee, id);

    const auto titled = [&](const std::string& aTitle) {
        // The inner matcher copies the title, because the argument of the outer lambda is gone
        // when the matcher runs.
        return [aTitle](const Json& aRoom) { return aRoom.value("title", "") == aTitle; };
    };
    // A title of Kim's own is also the caption, word for word. An empty one clears it: the room is
    // named after its members again, and the caption adds a closing phrase to the names.
    const struct {
        const char* Set; // the title kim gives the room
        const char* KimSees;
        const char* KimsCaption;
    } steps[] = {
        { "주간 회의 🗓", "주간 회의 🗓", "주간 회의 🗓" },
        { "", "이영희, 박지성", "이영희, 박지성님과의 대화" },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Set);
        kim.command("setTitle", { { "room", group }, { "title", step.Set } });
        EXPECT_EQ(kim.command("room", { { "room", group } }).value("title", ""), step.KimSees);
        const Json onLaptop = RoomWhen(kimsLaptop, group, titled(step.KimSees));
        EXPECT_EQ(onLaptop.value("caption", ""), step.KimsCaption);
        // The other member keeps naming the room after its members.
        const Json leesRoom = lee.command("room", { { "room", group } });
        // Asked only after the laptop has shown the change, so the new title has already travelled
        // through the server when Lee's view is checked.
        EXPECT_EQ(leesRoom.value("title", ""), "김민수, 박지성");
        EXPECT_EQ(leesRoom.value("caption", ""), "김민수, 박지성님과의 대화");
    }
}

// Checks the names built for a single contact, a small group and a room over the limit. The group
// is opened with Park before Lee yet reads Lee, Park, so the order of the command does not decide
// the order of the title.
TEST_F(RoomsTwoClientTest, ARoomWithoutATitleIsNamedFromItsMembers)
{
    std::vector<TUser> many;
    std::vector<std::string> emails, talkIds, names;
    for (int i = 1; i <= 21; ++i) {
        const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
        emails.push_back(std::string("user") + number + "@b.com");
        talkIds.push_back(std::string("T5") + number);
        names.push_back(std::string("사용자") + number);
    }
    // Starts only when all strings are stored: TUser keeps pointers into them, and a vector that
    // still grew would move its strings and leave those pointers dangling.
    for (size_t i = 0; i < emails.size(); ++i) {
        many.push_back({ emails[i].c_str(), talkIds[i].c_str(), names[i].c_str() });
        AddUser(many.back());
    }
    PeerClient& kim = Start(kKim);
    std::string first20;
    // Twenty names are spelled out. With 21 other members the last one gives way to ", ...".
    for (int i = 0; i < 20; ++i)
        first20 += (i ? ", " : "") + names[size_t(i)];
    const struct {
        const char* Name;
        std::vector<TUser> Members;
        std::string Title;
    } cases[] = {
        { "one-to-one", { kLee }, "이영희" },
        { "group of three", { kPark, kLee }, "이영희, 박지성" },
        { "21 others", many, first20 + ", ..." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const Json room = kim.command("room", { { "room", OpenRoom(kim, c.Members) } });
        EXPECT_EQ(room.value("title", ""), c.Title);
        EXPECT_EQ(room.value("caption", ""), c.Title + "님과의 대화");
    }
}

// ---- room pictures ------------------------------------------------------------------------------------

TEST_F(RoomsTwoClientTest, ARoomPictureIsComposedOfUpToFourMembersPictures)
{
    // Five contacts, each with a thumbnail of its own colour.
    const TUser members[] = { { "m1@b.com", "T601", "일번" }, { "m2@b.com", "T602", "이번" },
        { "m3@b.com", "T603", "삼번" }, { "m4@b.com", "T604", "사번" }, { "m5@b.com", "T605", "오번" } };
    const QColor colours[] = { QColor(220, 30, 30), QColor(30, 200, 40), QColor(30, 60, 220),
        QColor(240, 220, 20), QColor(200, 40, 200) };
    // The thumbnail is stored on the server before the user is added, because the user's profile
    // has to carry the address that the server returns.
    for (size_t i = 0; i < std::size(members); ++i) {
        const QByteArray png = testsupport::solidPng(58, 58, colours[i]);
        const Json seeded = server.call("/thumb/seed", { { "dataB64", png.toBase64().toStdString() } });
        AddUser(members[i], { { "ppicver", 1 }, { "ptnail", seeded["url"] } });
    }
    PeerClient& kim = Start(kKim);

    // The member whose thumbnail colour a pixel shows, by hue (a contact's
    // picture is paler while they are offline); -1 for none close.
    const auto memberAt = [&](const QImage& aPicture, int aX, int aY) {
        const QColor pixel = aPicture.pixelColor(aX, aY);
        // A nearly grey pixel has no meaningful hue and might match a member by chance, so it
        // counts as none.
        if (pixel.hsvSaturation() < 60)
            return -1;
        for (int i = 0; i < int(std::size(colours)); ++i) {
            // Hue is an angle, so the shorter way round counts: a pixel at 355 against red at 0
            // differs by 355, taken as 5, and matches. The five colours lie more than 50 degrees
            // apart, so a limit of 20 cannot match two of them.
            const int distance = std::abs(pixel.hsvHue() - colours[i].hsvHue());
            if (std::min(distance, 360 - distance) < 20)
                return i;
        }
        return -1;
    };
    struct TSpot {
        int X;
        int Y;
        int Member; // index into members
    };
    // The picture is 54 pixels wide and high, so the halves meet at 27, and 13 and 40 fall in the
    // middle of each half. With five members the fifth must not appear.
    const struct {
        const char* Name;
        size_t Members; // the first n of members
        std::vector<TSpot> Spots;
    } cases[] = {
        { "one", 1, { { 27, 27, 0 } } },
        { "two: halves", 2, { { 13, 27, 0 }, { 40, 27, 1 } } },
        { "three: a half and two quarters", 3, { { 13, 27, 0 }, { 40, 13, 1 }, { 40, 40, 2 } } },
        { "five: the first four in quarters", 5,
            { { 13, 13, 0 }, { 40, 13, 1 }, { 13, 40, 2 }, { 40, 40, 3 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string room = OpenRoom(kim, std::vector<TUser>(members, members + c.Members));
        kim.command("fetchPictures", { { "room", room } });
        // The room is asked for its picture only once every thumbnail has arrived, as a missing
        // one would change what is composed.
        for (size_t i = 0; i < c.Members; ++i)
            ASSERT_TRUE(kim.waitState("buddy", { { "talkId", members[i].TalkId } },
                [](const Json& aBuddy) { return aBuddy.value("hasPicture", false); }));
        const Json state = kim.command("room", { { "room", room } });
        QImage picture;
        ASSERT_TRUE(picture.loadFromData(
            QByteArray::fromBase64(QByteArray::fromStdString(state.value("picture", "")))));
        ASSERT_EQ(picture.size(), QSize(54, 54));
        for (const TSpot& spot : c.Spots)
            EXPECT_EQ(memberAt(picture, spot.X, spot.Y), spot.Member)
                << "at " << spot.X << "," << spot.Y << ": "
                << picture.pixelColor(spot.X, spot.Y).name().toStdString();
        // The corners lie outside the round cut.
        EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0);
    }
}

// ---- a sender killed while its message is on the way -------------------------------------------------

TEST_F(RoomsTwoClientTest, ASenderKilledWhileItsMessageIsHeldNeitherDoublesNorLosesIt)
{
    PeerClient& lee = Start(kLee);
    PeerClient& kim = Start(kKim);
    WaitJoinBroadcasts(2);
    const std::string room = OpenRoom(kim, { kLee });
    // In both cases the server sits on the publish for two seconds, long enough to kill the
    // sender. They differ in what follows: the message is stored although nobody waits for the
    // answer, or the connection closes and nothing is stored.
    const struct {
        const char* Name;
        Json Hold; // how the stand-in holds the publish
        bool Published; // the stand-in takes the message once the hold ends
    } cases[] = {
        { "stored after the hold", { { "delayMs", 2000 } }, true },
        { "dropped after the hold", { { "delayMs", 2000 }, { "action", "close" } }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Kim's text alone: read receipts on the same path meanwhile are answered as usual.
        server.script("/talkex/publishmsg",
            testsupport::StandInServer::onlyFor({ { "scmd", "wr" }, { "from", TalkUserId(kKim) } }, c.Hold));
        const std::string id = Send(kim, room, std::string("보내는 중 ") + c.Name);
        ASSERT_FALSE(id.empty());
        // The stand-in holds the request: the sender has it queued, not published.
        ASSERT_TRUE(testsupport::waitUntil([&] {
            for (const Json& request : server.log(0, "/talkex/publishmsg"))
                if (request["body"].is_object() && request["body"].value("id", "") == id)
                    return true;
            return false;
        }));
        kim.kill();
        // The client is dead here, so the query reads what it left in its store file: state 0,
        // still queued.
        EXPECT_EQ(kim.query("SELECT tm_msgstate FROM talkmsg WHERE tm_msgid = ?", { id }),
            (std::vector<std::vector<std::string>> { { "0" } }))
            << "killed while queued";
        // The hold ends: the stand-in stores the message, or drops the connection.
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                if (c.Published)
                    return ServerCopies(kLee, id) == 1;
                // An absent message proves nothing while the hold lasts, so this case waits for
                // the "status" that the log entry gains when the request is over. Only then does a
                // count of 0 mean the message was dropped.
                for (const Json& request : server.log(0, "/talkex/publishmsg"))
                    if (request["body"].is_object() && request["body"].value("id", "") == id
                        && request.contains("status"))
                        return true;
                return false;
            },
            std::chrono::seconds(10)));
        EXPECT_EQ(ServerCopies(kLee, id), c.Published ? 1u : 0u);

        ASSERT_TRUE(kim.start());
        std::string delivered = id;
        // After the restart the client has to find out what became of the queued message. If the
        // server has it, it turns to sent without a resend; if not, it turns to failed and waits
        // for the user's retry, which keeps the id.
        if (c.Published) {
            EXPECT_FALSE(Stored(kim, id, kSendOK).empty()) << "shown as sent";
        } else {
            EXPECT_FALSE(Stored(kim, id, kSendFail).empty()) << "shown failed, to be sent again";
            delivered = kim.command("retry", { { "room", room }, { "msgId", id } }).value("id", "");
            EXPECT_EQ(delivered, id) << "sent again under another id";
            EXPECT_FALSE(Stored(kim, delivered, kSendOK).empty());
        }
        EXPECT_FALSE(Stored(lee, delivered).empty());
        // Once on the server and in each store, and the held copy nowhere else.
        EXPECT_EQ(ServerCopies(kLee, delivered), 1u);
        // The server keeps a copy in the sender's table too, and a repeated publish would show
        // there as a second one.
        EXPECT_EQ(ServerCopies(kKim, delivered), 1u);
        for (PeerClient* peer : { &kim, &lee }) {
            EXPECT_EQ(
                peer->query("SELECT count(*) FROM talkmsg WHERE tm_msgid = ?", { delivered })[0][0], "1")
                << peer->name();
        }
    }
}

} // namespace
