// Three clients, each a program of its own with its own store, in a
// one-to-one room and a group room through the stand-in server: texts of
// every kind, files from empty to large, read receipts and unread counts as
// every member sees them, room titles, and a member who leaves and is invited
// back. Each store is checked with plain SQL on its file as well.
#include "tests/e2e/support/E2ETest.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace e2e;

// Values of the "state" field in a client's "message" events that the tests wait for. They must
// stay non-negative, because StoredMessage takes any negative state as "no particular state".
constexpr int kSendOK = 1;
constexpr int kSendFail = 2;

// A stored message of the peer as its "message" events report it, by id (and state).
PeerClient::EventMatch StoredMessage(const std::string& aId, int aState = -1)
{
    // Both arguments are captured by value, so the matcher stays valid after the caller's strings
    // are gone. An event without a "state" field reads as -1 and so never satisfies a wait for a
    // particular state.
    return [aId, aState](const PeerClient::Json& aEvent) {
        return aEvent.value("event", "") == "message" && aEvent.value("id", "") == aId
            && (aState < 0 || aEvent.value("state", -1) == aState);
    };
}

// Returns the digest as 64 hex digits, or an empty array when the file can't be opened or read.
QByteArray Sha256Of(const QString& aPath)
{
    QFile file(aPath);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Handing the device to the hash reads it piece by piece, so the 50 MiB file is never held in
    // memory whole.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result().toHex();
}

// Gives an empty string when aTimes is zero or negative.
std::string Repeat(const std::string& aText, int aTimes)
{
    std::string text;
    for (int i = 0; i < aTimes; ++i)
        text += aText;
    return text;
}

// 10,000 characters: Hangul with a character outside the basic plane every 100th.
std::string LongText()
{
    QString text;
    for (int i = 0; i < 10000; ++i) {
        // True for i = 99, 199 and so on up to 9999, which makes 100 such characters beside 9,900
        // syllables. The text is therefore 10,100 UTF-16 units and 30,100 UTF-8 bytes long, so a
        // limit counted in the wrong unit would cut it.
        if (i % 100 == 99)
            text += QString::fromUcs4(U"🌏");
        else
            text += QChar(0xAC00 + (i * 37) % 11172);
    }
    return text.toStdString();
}

class ThreeClientsE2ETest : public E2ETest {
protected:
    void SetUp() override
    {
        E2ETest::SetUp();
        // The addresses are kept while more clients are started, so the reference Start returns
        // has to stay valid across later calls.
        kim = &Start(kKim);
        lee = &Start(kLee);
        park = &Start(kPark);
    }

    // Returns the id the client gave the message, or an empty string when the reply carries none.
    // It doesn't wait for the server or for the other members; Stored does that.
    static std::string Send(PeerClient& aPeer, const std::string& aRoom, const std::string& aText)
    {
        return aPeer.command("send", { { "room", aRoom }, { "text", aText } }).value("id", "");
    }

    // Waits for the client's event about the message and returns it, or an empty object when none
    // came in time. With the default state any event of that id will do. Several tests drop the
    // result and use the call just to hold back the next step until the message is there.
    static Json Stored(PeerClient& aPeer, const std::string& aId, int aState = -1)
    {
        return aPeer.waitEvent(StoredMessage(aId, aState)).value_or(Json::object());
    }

    // The unread count of a room from the store file alone: texts of the other
    // members dated after the user's read date of the room.
    static int StoredUnread(const PeerClient& aPeer, const std::string& aRoom)
    {
        // Without a read date, coalesce gives the empty string, which sorts before every date, so
        // all texts of the others count. Dates are compared as stored, so they have to sort in
        // order of time. The query doesn't use the client's own counter, which makes it an
        // independent check of it.
        const auto rows = aPeer.query(
            "SELECT count(*) FROM talkmsg WHERE tr_roomid = ?1 AND tm_msgtype = 'wr' "
            "AND json_extract(tm_jsonmsg, '$.from') <> ?2 "
            "AND tm_date > coalesce((SELECT trs_readdate FROM talkroomsub WHERE tr_roomid = ?1), '')",
            { aRoom, aPeer.talkUserId() });
        return rows.empty() ? -1 : std::stoi(rows[0][0]);
    }

    // The read count of a message as the peer's store file keeps it.
    static int StoredReadCount(const PeerClient& aPeer, const std::string& aId)
    {
        const auto rows = aPeer.query("SELECT tms_readcnt FROM talkmsgsub WHERE tm_msgid = ?", { aId });
        // -1 means the message has no row, which has to stay distinct from 0, the count once
        // everybody has read it.
        return rows.empty() ? -1 : std::stoi(rows[0][0]);
    }

    // The rooms the peer's store file holds, by id.
    static std::vector<std::string> StoredRooms(const PeerClient& aPeer)
    {
        // Sorted by the query, so callers can compare with a fixed list; they have to write that
        // list in the same order.
        std::vector<std::string> rooms;
        for (const auto& row : aPeer.query("SELECT tr_roomid FROM talkroom ORDER BY tr_roomid"))
            rooms.push_back(row[0]);
        return rooms;
    }

    // Returns the first state of the room that aDone accepts, or an empty object when the wait
    // runs out. Use it for whatever arrives from other clients, since a single "room" command
    // could still see the state before that.
    Json RoomWhen(PeerClient& aPeer, const std::string& aRoom, const PeerClient::EventMatch& aDone)
    {
        return aPeer.waitState("room", { { "room", aRoom } }, aDone).value_or(Json::object());
    }

    // Set anew by SetUp for each test. The tests don't own the clients and never delete them.
    PeerClient* kim = nullptr;
    PeerClient* lee = nullptr;
    PeerClient* park = nullptr;
};

// ---- texts and titles --------------------------------------------------------------------------------

TEST_F(ThreeClientsE2ETest, TextsOfEveryKindReachEveryMemberAsWritten)
{
    const std::string pair = OpenRoom(*kim, { kLee });
    // A one-to-one room has a different id on each side: kim uses the one OpenRoom returned, lee
    // uses kim's user id. Lee opens his side too, because one of the routes below sends from it.
    // The group has one id for everyone.
    OpenRoom(*lee, { kKim });
    const std::string group = OpenRoom(*kim, { kLee, kPark });
    const std::string longText = LongText();
    // In the fourth text the family emoji follows 79 syllables. It is seven code points, four
    // people and three joiners, so it takes up positions 80 to 86, and a cut inside that span
    // would split it.
    const struct {
        const char* Name;
        std::string Text;
    } texts[] = {
        { "Korean", "안녕하세요, 회의는 3시입니다. 자료는 공유 폴더에 있어요." },
        { "outside the basic plane", "😀 🀄 𝄞 𠜎𠜱 🇰🇷" },
        { "joined sequences",
            "👩‍👩‍👧‍👦 👨🏻‍💻 🏳️‍🌈 🧑🏽‍🤝‍🧑🏿 "
            "❤️‍🔥" },
        { "a joined sequence across the push summary's cut",
            Repeat("가", 79) + "👩‍👩‍👧‍👦 끝" },
        { "10,000 characters", longText },
    };
    struct TReceiver {
        PeerClient& Peer;
        std::string Room; // the room as the receiver names it
    };
    // Each room gets two routes, so every text passes through it in two directions. The counts at
    // the end of the test rest on this.
    const struct {
        const char* Name;
        PeerClient& From;
        std::string Room;
        std::vector<TReceiver> To;
    } routes[] = {
        { "one-to-one, kim to lee", *kim, pair, { { *lee, TalkUserId(kKim) } } },
        { "one-to-one, lee to kim", *lee, TalkUserId(kKim), { { *kim, pair } } },
        { "group, kim to both", *kim, group, { { *lee, group }, { *park, group } } },
        { "group, park to both", *park, group, { { *kim, group }, { *lee, group } } },
    };
    for (const auto& route : routes) {
        for (const auto& text : texts) {
            SCOPED_TRACE(std::string(route.Name) + ": " + text.Name);
            const std::string id = Send(route.From, route.Room, text.Text);
            ASSERT_FALSE(id.empty());
            // The sender's copy has to reach the sent state, while the receivers' copies below are
            // accepted in any state.
            EXPECT_FALSE(Stored(route.From, id, kSendOK).empty());
            for (const TReceiver& to : route.To) {
                SCOPED_TRACE(to.Peer.name());
                // If the message never arrives this is an empty object, and the checks below fail
                // on their default values while the loop carries on.
                const Json received = Stored(to.Peer, id);
                EXPECT_EQ(received.value("room", ""), to.Room);
                EXPECT_EQ(received.value("from", ""), route.From.talkUserId());
                // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both texts on a
                // failure, up to 10,000 characters each.
                EXPECT_TRUE(received.value("body", "") == text.Text) << "the text changed on the way";
                EXPECT_TRUE(StoredText(to.Peer, id) == text.Text) << "the store file holds another text";
            }
        }
    }

    // Each side names the rooms after the other members, and keeps just its own rooms.
    const struct {
        // Members lists everyone but the client itself, in ascending order of user id, because the
        // reported list is sorted before the comparison. The names in Title are compared in the
        // order shown.
        PeerClient& Peer;
        std::string Room;
        const char* Title;
        std::vector<std::string> Members;
    } titles[] = {
        { *kim, pair, "이영희", { TalkUserId(kLee) } },
        { *lee, TalkUserId(kKim), "김민수", { TalkUserId(kKim) } },
        { *kim, group, "이영희, 박지성", { TalkUserId(kLee), TalkUserId(kPark) } },
        { *lee, group, "김민수, 박지성", { TalkUserId(kKim), TalkUserId(kPark) } },
        { *park, group, "김민수, 이영희", { TalkUserId(kKim), TalkUserId(kLee) } },
    };
    for (const auto& seen : titles) {
        SCOPED_TRACE(seen.Peer.name() + " in " + seen.Room);
        const Json room = seen.Peer.command("room", { { "room", seen.Room } });
        EXPECT_EQ(room.value("title", ""), seen.Title);
        EXPECT_EQ(room.value("caption", ""), std::string(seen.Title) + "님과의 대화");
        std::vector<std::string> members = room.value("members", std::vector<std::string> {});
        std::sort(members.begin(), members.end());
        EXPECT_EQ(members, seen.Members);
    }
    // These lists follow the query's order, so they rely on the group's id sorting before the
    // users' ids.
    EXPECT_EQ(StoredRooms(*kim), (std::vector<std::string> { group, pair }));
    EXPECT_EQ(StoredRooms(*lee), (std::vector<std::string> { group, TalkUserId(kKim) }));
    EXPECT_EQ(StoredRooms(*park), (std::vector<std::string> { group }));
    // Every text once in each store of a member, none elsewhere.
    const auto count = [](const PeerClient& aPeer, const std::string& aRoom) {
        return aPeer.query(
            "SELECT count(*) FROM talkmsg WHERE tr_roomid = ? AND tm_msgtype = 'wr'", { aRoom })[0][0];
    };
    // Two routes with five texts each make ten per room. A text stored twice or lost would change
    // the number.
    for (PeerClient* peer : { kim, lee, park })
        EXPECT_EQ(count(*peer, group), "10") << peer->name();
    EXPECT_EQ(count(*kim, pair), "10");
    EXPECT_EQ(count(*lee, TalkUserId(kKim)), "10");
}

// ---- files -------------------------------------------------------------------------------------------

TEST_F(ThreeClientsE2ETest, FilesFromOneByteToFiftyMebibytesArriveByteForByte)
{
    const std::string pair = OpenRoom(*kim, { kLee });
    const std::string group = OpenRoom(*kim, { kLee, kPark });

    QImage image(400, 300, QImage::Format_ARGB32);
    // Alpha runs from 255 down to 192 and starts over every 64 columns, so the picture has real
    // transparency. PNG is lossless, but the hashes below compare the file's bytes and not its
    // pixels.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, QColor(x % 256, y % 256, (x * y) % 256, 255 - x % 64));
    const QString picture = home.file(QStringLiteral("outbox/화면 캡처 🖼.png"));
    // QImage::save doesn't create a missing folder. The empty file makes sure the path exists
    // before the picture overwrites it.
    ASSERT_TRUE(testsupport::writeFile(picture, {}));
    ASSERT_TRUE(image.save(picture, "PNG"));
    const QString oneByte = home.file(QStringLiteral("outbox/한 바이트.txt"));
    ASSERT_TRUE(testsupport::writeFile(oneByte, "k"));
    // 50 MiB that no block of it repeats another: a cut or a misplaced piece shows.
    const QString large = home.file(QStringLiteral("outbox/large.bin"));
    {
        // The enclosing block closes the file, which flushes it, before its size is checked and
        // its hash taken.
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray block(1 << 20, '\0');
        // The start value may be any number but zero: shifts and xors of zero give zero, and the
        // whole file would be zeros. The state runs on from one block to the next, so the blocks
        // differ, and the fixed start gives the same content on each run.
        quint32 state = 2463534242u;
        for (int b = 0; b < 50; ++b) {
            for (int i = 0; i < block.size(); i += 4) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                std::memcpy(block.data() + i, &state, 4);
            }
            ASSERT_EQ(file.write(block), block.size());
        }
    }
    ASSERT_EQ(QFileInfo(large).size(), 50 << 20);

    // The order matters: the picture has to be the last message of the group, since the thumbnail
    // check below takes the last one. The large file goes to the other room and doesn't disturb
    // this.
    const struct {
        const char* Name;
        QString Path;
        const char* Type;
        std::string Room;
        std::vector<PeerClient*> Receivers;
    } files[] = {
        { "one byte to the group", oneByte, "BIN", group, { lee, park } },
        { "a picture to the group", picture, "IMG", group, { lee, park } },
        { "50 MiB to lee", large, "BIN", pair, { lee } },
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.Name);
        const QByteArray sent = Sha256Of(file.Path);
        const std::string id
            = kim->command("sendFile", { { "room", file.Room }, { "path", file.Path.toStdString() } })
                  .value("id", "");
        ASSERT_FALSE(id.empty());
        // The 50 MiB upload gets two minutes instead of the default time. A wait that runs out
        // gives a null value, which counts as empty.
        EXPECT_FALSE(
            kim->waitEvent(StoredMessage(id, kSendOK), std::chrono::minutes(2)).value_or(Json()).empty());
        for (PeerClient* receiver : file.Receivers) {
            SCOPED_TRACE(receiver->name());
            const Json received = Stored(*receiver, id);
            EXPECT_EQ(received.value("type", ""), file.Type);
            EXPECT_EQ(received.value("attach", ""), QFileInfo(file.Path).fileName().toStdString());
            // The room is taken from the receiver's own event, because lee's id for the one-to-one
            // room isn't the one kim sent to.
            const std::string room = received.value("room", "");
            const QString saved = QString::fromStdString(Download(*receiver, room, id));
            EXPECT_EQ(Sha256Of(saved), sent);
            // The store file knows where the attachment was saved.
            EXPECT_EQ(receiver->query("SELECT fm_savedfname FROM filemeta WHERE fm_msgid = ?", { id }),
                (PeerClient::Rows { { saved.toStdString() } }));
        }
    }
    // The picture's message carries a thumbnail that is an image itself.
    const Json pictures = park->command("room", { { "room", group } });
    const std::string body = pictures["messages"].back().value("body", "");
    const std::string prefix = "data:image/jpg;base64,";
    // rfind with position 0 tries just the start of the string, so this asks whether the body
    // begins with the prefix. The message prints 40 characters, not the whole encoded image.
    ASSERT_EQ(body.rfind(prefix, 0), 0u) << body.substr(0, 40);
    EXPECT_FALSE(
        QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(body.substr(prefix.size()))))
            .isNull());

    // An empty file is not sent: nothing is stored and nothing is published.
    const QString empty = home.file(QStringLiteral("outbox/빈 파일.txt"));
    ASSERT_TRUE(testsupport::writeFile(empty, {}));
    const std::string before = kim->query("SELECT count(*) FROM talkmsg")[0][0];
    // The command helper itself reports a failure when the client refuses. The macro catches it
    // and demands exactly one, with this text in it, so the test fails if the client accepts the
    // empty file.
    EXPECT_NONFATAL_FAILURE(
        kim->command("sendFile", { { "room", group }, { "path", empty.toStdString() } }), "nothing was sent");
    EXPECT_EQ(kim->query("SELECT count(*) FROM talkmsg")[0][0], before);
}

// ---- read receipts and unread counts -----------------------------------------------------------------

TEST_F(ThreeClientsE2ETest, EveryMemberSeesTheUnreadCountsAndReadCountsMoveAsEachReads)
{
    const std::string group = OpenRoom(*kim, { kLee, kPark });
    // Elements of a braced list are evaluated from left to right, so the two texts are sent in the
    // order written.
    const std::vector<std::string> ids
        = { Send(*kim, group, "오늘 점심 같이 해요"), Send(*kim, group, "12시에 로비에서 봬요") };
    // All three clients must hold both texts before anyone reads. Otherwise a late text could
    // arrive after the read date and count as unread.
    for (PeerClient* peer : { kim, lee, park })
        for (const std::string& id : ids)
            Stored(*peer, id);
    for (const std::string& id : ids)
        EXPECT_EQ(Stored(*kim, id, kSendOK).value("readcnt", -1), 2) << "two members have to read it";

    // Who has read the two texts, and what every member's client shows then.
    const struct {
        const char* Name;
        PeerClient* Reader; // reads now; none at the start
        // Counts the members who still have to read, so it falls from 2 to 1 to 0. The writer
        // isn't among them.
        int ReadCount; // on every copy of the texts
        int LeeUnread;
        int ParkUnread;
    } steps[] = {
        { "nobody read yet", nullptr, 2, 2, 2 },
        { "lee read", lee, 1, 0, 2 },
        { "park read too", park, 0, 0, 0 },
    };
    // The steps build on each other: park's step expects 0 because lee has already read. They
    // can't be reordered or run alone.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Name);
        if (step.Reader) {
            EXPECT_EQ(step.Reader->command("markRead", { { "room", group } }).value("unread", -1), 0);
        }
        for (PeerClient* peer : { kim, lee, park }) {
            SCOPED_TRACE(peer->name());
            // Receipts reach the other clients some time after markRead returns, so this waits
            // until both texts show the expected count.
            const Json room = RoomWhen(*peer, group, [&](const Json& aRoom) {
                for (const std::string& id : ids)
                    if (MessageOf(aRoom, id).value("readcnt", -1) != step.ReadCount)
                        return false;
                return true;
            });
            EXPECT_FALSE(room.empty()) << "read counts of " << step.ReadCount;
            // Read without a further wait, so a client has to have written the count to its store
            // by the time its room state shows it.
            for (const std::string& id : ids)
                EXPECT_EQ(StoredReadCount(*peer, id), step.ReadCount);
        }
        // Kim stays at 0 throughout, since a member's own texts never count as unread for them.
        const struct {
            PeerClient& Peer;
            int Unread;
        } unread[] = { { *kim, 0 }, { *lee, step.LeeUnread }, { *park, step.ParkUnread } };
        for (const auto& member : unread) {
            SCOPED_TRACE(member.Peer.name());
            // If the count never gets there, the empty object yields -1, and the failure shows -1
            // against the expected number.
            EXPECT_EQ(RoomWhen(member.Peer, group,
                          [&](const Json& aRoom) { return aRoom.value("unread", -1) == member.Unread; })
                          .value("unread", -1),
                member.Unread);
            EXPECT_EQ(StoredUnread(member.Peer, group), member.Unread);
        }
    }
    // A reader started again from its store shows the same.
    park->kill();
    ASSERT_TRUE(park->start());
    EXPECT_EQ(park->command("room", { { "room", group } }).value("unread", -1), 0);
    for (const std::string& id : ids)
        EXPECT_EQ(MessageOf(park->command("room", { { "room", group } }), id).value("readcnt", -1), 0);
    // The writer keeps each reader's read date.
    EXPECT_EQ(kim->query("SELECT trr_talkid FROM talkroomreadinfo WHERE tr_roomid = ? ORDER BY trr_talkid",
                  { group }),
        (PeerClient::Rows { { TalkUserId(kLee) }, { TalkUserId(kPark) } }));
}

// ---- leaving and coming back -------------------------------------------------------------------------

TEST_F(ThreeClientsE2ETest, AMemberWhoLeftReceivesNothingUntilInvitedBack)
{
    const std::string group = OpenRoom(*kim, { kLee, kPark });
    const std::string first = Send(*kim, group, "셋이 모였네요");
    Stored(*park, first);
    Stored(*lee, first);

    park->command("leave", { { "room", group } });
    ASSERT_TRUE(park->waitEvent(Named("roomRemoved", "room", group)));
    // One matcher serves both remaining clients: kim's list must be exactly lee, and lee's exactly
    // kim. A room without a member list matches neither.
    const auto membersWithoutPark = [](const Json& aRoom) {
        return aRoom.value("members", Json::array()) == Json::array({ TalkUserId(kLee) })
            || aRoom.value("members", Json::array()) == Json::array({ TalkUserId(kKim) });
    };
    EXPECT_FALSE(RoomWhen(*kim, group, membersWithoutPark).empty());
    EXPECT_FALSE(RoomWhen(*lee, group, membersWithoutPark).empty());
    EXPECT_TRUE(park->query("SELECT 1 FROM talkroom WHERE tr_roomid = ?", { group }).empty());
    EXPECT_EQ(kim->command("room", { { "room", group } }).value("title", ""), "이영희");
    EXPECT_EQ(lee->command("room", { { "room", group } }).value("title", ""), "김민수");

    const std::string whileAway = Send(*kim, group, "박지성 님 없을 때 얘기");
    // Lee's copy and kim's sent state are awaited first, so the server has dealt with the text by
    // then. Checked earlier, its absence for park would prove nothing.
    Stored(*lee, whileAway);
    EXPECT_FALSE(Stored(*kim, whileAway, kSendOK).empty());
    EXPECT_TRUE(ServerMessage(kPark, whileAway).is_null()) << "the server does not send it to park";

    // Park already had a roomAdded event for this group when it was first opened. The mark makes
    // the wait below look at later events alone, and it is taken before the invitation so that a
    // fast answer isn't missed.
    const size_t away = park->eventMark();
    const std::string invitation
        = kim->command("invite", { { "room", group }, { "members", { kPark.TalkId } } }).value("id", "");
    ASSERT_FALSE(invitation.empty());
    ASSERT_TRUE(park->waitEvent(Named("roomAdded", "room", group), PeerClient::kDefaultTimeout, away));
    // Sent only after park has reported the room as added, so park is a member again and must
    // receive it.
    const std::string back = Send(*kim, group, "다시 오신 걸 환영해요");
    EXPECT_EQ(
        MessageOf(WaitRoomMessage(*park, group, back), back).value("body", ""), "다시 오신 걸 환영해요");
    const std::string reply = Send(*park, group, "고마워요");
    for (PeerClient* peer : { kim, lee })
        EXPECT_EQ(MessageOf(WaitRoomMessage(*peer, group, reply), reply).value("body", ""), "고마워요")
            << peer->name();

    // Park's store holds the room again, without what was said while away.
    EXPECT_EQ(park->query("SELECT count(*) FROM talkroom WHERE tr_roomid = ?", { group })[0][0], "1");
    EXPECT_TRUE(park->query("SELECT 1 FROM talkmsg WHERE tm_msgid = ?", { whileAway }).empty());
    EXPECT_EQ(StoredText(*park, back), "다시 오신 걸 환영해요");
    const struct {
        PeerClient& Peer;
        const char* Title;
    } titles[] = { { *kim, "이영희, 박지성" }, { *lee, "김민수, 박지성" }, { *park, "김민수, 이영희" } };
    for (const auto& seen : titles) {
        SCOPED_TRACE(seen.Peer.name());
        const Json room = seen.Peer.command("room", { { "room", group } });
        EXPECT_EQ(room["members"].size(), 2u);
        EXPECT_EQ(room.value("title", ""), seen.Title);
        // Exactly one row: the return must not leave a second entry for the room in any store.
        EXPECT_EQ(
            seen.Peer.query("SELECT tr_roomusers FROM talkroom WHERE tr_roomid = ?", { group }).size(), 1u);
    }
}

// A failed text and a failed invitation sent again go to the members the
// room has now: a member who left meanwhile receives neither.
TEST_F(ThreeClientsE2ETest, AResendReachesTheRoomsMembersOfNowAndNotOneWhoLeft)
{
    const std::string group = OpenRoom(*kim, { kLee, kPark });
    const std::string first = Send(*kim, group, "셋이 모였네요");
    Stored(*park, first);
    Stored(*lee, first);
    // Builds a matcher that holds its own copy of the id, so it doesn't depend on aUser. It also
    // asks for "ok", because a failed reply has no member list and would otherwise pass as the
    // user being gone.
    const auto without = [](const TUser& aUser) {
        return [member = TalkUserId(aUser)](const Json& aRoom) {
            const Json members = aRoom.value("members", Json::array());
            return aRoom.value("ok", false)
                && std::find(members.begin(), members.end(), member) == members.end();
        };
    };
    // Makes the server answer a publish of the given scmd with result 5, which the client records
    // as a failed send. Set it before the send it is meant for. The retries below succeed only
    // because that send has used up the refusal.
    const auto refuseOnce = [&](const char* aScmd) {
        server.script("/talkex/publishmsg",
            testsupport::StandInServer::onlyFor({ { "scmd", aScmd } }, { { "result", 5 } }));
    };

    refuseOnce("wr");
    const std::string text = Send(*kim, group, "박지성 님이 나간 뒤에 간 글");
    ASSERT_FALSE(Stored(*kim, text, kSendFail).empty());
    park->command("leave", { { "room", group } });
    ASSERT_TRUE(park->waitEvent(Named("roomRemoved", "room", group)));
    // Kim must have seen park go before the retry; sent earlier, the text could still be addressed
    // to the old members.
    ASSERT_FALSE(RoomWhen(*kim, group, without(kPark)).empty());
    // A retry keeps the message's id, so the stored copy changes state and no second message
    // appears.
    EXPECT_EQ(kim->command("retry", { { "room", group }, { "msgId", text } }).value("id", ""), text);
    // Asking for the sent state matters here: the id alone would also match the event of the
    // failed first try.
    EXPECT_FALSE(Stored(*kim, text, kSendOK).empty());
    EXPECT_EQ(
        MessageOf(WaitRoomMessage(*lee, group, text), text).value("body", ""), "박지성 님이 나간 뒤에 간 글");
    EXPECT_TRUE(ServerMessage(kPark, text).is_null()) << "the member who left received it";

    // Park is invited back; that fails, and lee leaves before it goes again.
    refuseOnce("iv");
    const std::string invitation
        = kim->command("invite", { { "room", group }, { "members", { kPark.TalkId } } }).value("id", "");
    ASSERT_FALSE(invitation.empty());
    ASSERT_FALSE(Stored(*kim, invitation, kSendFail).empty());
    lee->command("leave", { { "room", group } });
    ASSERT_TRUE(lee->waitEvent(Named("roomRemoved", "room", group)));
    ASSERT_FALSE(RoomWhen(*kim, group, without(kLee)).empty());
    // Taken after the failed try and before the retry, so neither the room's first opening nor
    // anything before the retry can pass for the new invitation.
    const size_t away = park->eventMark();
    EXPECT_EQ(
        kim->command("retry", { { "room", group }, { "msgId", invitation } }).value("id", ""), invitation);
    EXPECT_TRUE(park->waitEvent(Named("roomAdded", "room", group), PeerClient::kDefaultTimeout, away));
    // With lee gone too, park is the one person left to reach, so the retried invitation must be
    // addressed to park.
    EXPECT_EQ(ServerMessage(kPark, invitation).value("to", ""), TalkUserId(kPark));
    EXPECT_TRUE(ServerMessage(kLee, invitation).is_null()) << "the member who left received it";
}

} // namespace
