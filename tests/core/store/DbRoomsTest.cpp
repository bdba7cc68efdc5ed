// Room rows, stored room keys and read dates.
#include "TablesTestSupport.h"

using namespace storetest;

namespace {

using DbRoomsTest = TablesTest;

// Ids and texts that SQL text, LIKE patterns or list splitting would get wrong.
const QString kAwkwardRooms[] = {
    QStringLiteral("RM$0123$20240506070809010"),
    QStringLiteral("RM$o'neil_%;x"),
    QStringLiteral("0456#lee_%'@example.com"),
    QStringLiteral("SM$0123$비밀방"),
};

// Each id goes through writing, reading by id and reading the whole table, so a wrongly quoted or
// split id shows up as a missing room or a changed text.
TEST_F(DbRoomsTest, RoomRowsReadBackAsWritten)
{
    for (const QString& roomId : kAwkwardRooms) {
        SCOPED_TRACE(roomId.toStdString());
        // The id is also put into the member list, so the awkward characters pass through that
        // column too.
        const QString users = kMe + ';' + roomId;
        const QString names = QStringLiteral("김철수;이영희 '_%");
        // The last argument says whether the owner has read the message. With false no read date
        // is written, which is why LastReadDate is the zero date below.
        store().updateRoomInfo(
            roomId, users, names, kLee, QStringLiteral("제목 ';"), At("2024-05-06 01:02:03.004"), false);
        // The key is kept in a table of its own, apart from the room row, and reading the room
        // brings the two together.
        store().updateSecretKey(roomId, roomId + "-key");

        const std::optional<TChatRoomInfo> info = store().getChatRoomInfoWithRoomID(roomId);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->RoomId, roomId);
        EXPECT_EQ(info->RoomUsers, users);
        EXPECT_EQ(info->RoomUserNames, names);
        EXPECT_EQ(info->RecentSenderTalkUserId, kLee);
        EXPECT_EQ(info->RecentMsgDate, At("2024-05-06 01:02:03.004"));
        EXPECT_EQ(info->SecretKey, roomId + "-key");
        EXPECT_EQ(info->LastReadDate, TPelkoDateUtil::ZeroDateTime()) << "never read";
        EXPECT_EQ(store().getUserList(roomId), users);
    }
    // A stored id without its final ";x". As a LIKE pattern it would match that room, since "_"
    // and "%" stand for its last characters; compared as plain text it matches none.
    EXPECT_FALSE(store().getChatRoomInfoWithRoomID(QStringLiteral("RM$o'neil_%")));
    EXPECT_EQ(store().getUserList(QStringLiteral("RM$%")), QString());

    std::vector<TChatRoomInfo> rooms;
    store().getChatRooms(rooms);
    // Stops the test here on a wrong count, because the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(rooms.size(), std::size(kAwkwardRooms));
    for (std::size_t i = 0; i < rooms.size(); ++i)
        EXPECT_EQ(rooms[i].RoomId, kAwkwardRooms[i]) << "table order";
}

// Sending refreshes the row after every message; that must not wipe what
// only the meeting notices and the room write.
TEST_F(DbRoomsTest, UpdateRoomInfoKeepsTheRecentMessageAndTheMeetingState)
{
    // The "VM$" beginning is what makes this a meeting room. The meeting columns would stay empty
    // for an "RM$" id.
    const QString room = QStringLiteral("VM$0123$1");
    // Creates the row together with its recent message text, which updateRoomInfo takes no
    // argument for and so has to leave alone.
    store().setChatRoomAddUsers(room, kMe, QStringLiteral("김철수"), kMe, QStringLiteral("회의 시작"),
        QStringLiteral("title"), At("2024-05-01 00:00:00.000"));
    const Json info = { { "url", "https://va.example.com/r/1" }, { "name", "주간 회의" } };
    const Json joined = Json::array({ kLee.toStdString() });
    store().updateVARoomInfo(room, 2, At("2024-05-01 09:00:00.000"), info, joined);

    // Passes an empty title and true for read by the owner. The title is overwritten with the
    // empty text, and the message date becomes the read date as well.
    store().updateRoomInfo(room, kMe + ';' + kLee, QStringLiteral("김철수;이영희"), kLee, QString(),
        At("2024-05-02 10:00:00.500"), true);

    const std::optional<TChatRoomInfo> row = store().getChatRoomInfoWithRoomID(room);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->RoomUsers, kMe + ';' + kLee);
    EXPECT_EQ(row->RecentMsg, QStringLiteral("회의 시작"));
    EXPECT_EQ(row->RecentSenderTalkUserId, kLee);
    EXPECT_EQ(row->RecentMsgDate, At("2024-05-02 10:00:00.500"));
    EXPECT_EQ(row->LastReadDate, At("2024-05-02 10:00:00.500")) << "read by the owner";
    EXPECT_EQ(row->VAState, 2);
    EXPECT_EQ(row->VAStartDate, At("2024-05-01 09:00:00.000"));
    EXPECT_EQ(row->VAInfo, info);
    EXPECT_EQ(row->VAJoinList, joined);
    // Joining with || gives NULL if either side is NULL, so "|1" also proves that the title is an
    // empty text and not NULL.
    EXPECT_EQ(raw().value("SELECT tr_roomtitle || '|' || tr_roomtype FROM talkroom"), "|1")
        << "an empty title is written; meeting rooms are marked";
    EXPECT_EQ(raw().value("SELECT tr_vainfo FROM talkroom"),
        "{\"url\":\"https:\\/\\/va.example.com\\/r\\/1\",\"name\":\"\\uC8FC\\uAC04 \\uD68C\\uC758\"}")
        << "stored in the serialiser's form";
}

TEST_F(DbRoomsTest, MeetingColumnsAreWrittenAndReadForMeetingRoomsOnly)
{
    store().updateRoomInfo(QStringLiteral("RM$1"), kMe, QString(), kMe, QString(), kNow, false);
    // The room row exists, but its id is not a meeting id, so the call must leave the columns as
    // they are.
    store().updateVARoomInfo(QStringLiteral("RM$1"), 3, kNow, Json::object(), Json::array());
    // ifnull makes an untouched column visible as the word null; a written state would come back
    // as 3.
    EXPECT_EQ(raw().value("SELECT ifnull(tr_vastate, 'null') FROM talkroom"), "null");

    store().updateRoomInfo(QStringLiteral("VM$1"), kMe, QString(), kMe, QString(), kNow, false);
    // Puts in one text that can't be parsed and one that parses to the wrong kind of JSON. Reading
    // the room must still succeed, with both fields null, so that one bad column does not hide the
    // room.
    raw().exec("UPDATE talkroom SET tr_vainfo = 'not json', tr_joinlist = '{}' WHERE tr_roomid = 'VM$1'");
    const std::optional<TChatRoomInfo> row = store().getChatRoomInfoWithRoomID(QStringLiteral("VM$1"));
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->VAInfo.is_null());
    EXPECT_TRUE(row->VAJoinList.is_null()) << "an object is no join list";
}

TEST_F(DbRoomsTest, AddingUsersToAnExistingRoomChangesOnlyTheMembers)
{
    const QString room = QStringLiteral("RM$1");
    store().setChatRoomAddUsers(room, kMe, QStringLiteral("김철수"), kLee, QStringLiteral("안녕"),
        QStringLiteral("방"), At("2024-05-01 00:00:00.000"));
    // Each argument differs from the first call. Only the member ids and names may change, so
    // "other", the new sender and the June date must not turn up in the row.
    store().setChatRoomAddUsers(room, kMe + ';' + kPark, QStringLiteral("김철수;박"), kPark,
        QStringLiteral("other"), QStringLiteral("other"), At("2024-06-01 00:00:00.000"));
    EXPECT_EQ(
        raw().rows("SELECT tr_roomusers, tr_roomusernames, tr_recentmsg, tr_recentsenderid, tr_roomtitle "
                   "FROM talkroom"),
        std::vector<std::string> { "0123#kim@example.com;0789#park@example.com|김철수;박|안녕|"
                                   "0456#lee@example.com|방" });
    EXPECT_EQ(store().getChatRoomInfoWithRoomID(room)->RecentMsgDate, At("2024-05-01 00:00:00.000"));
}

TEST_F(DbRoomsTest, AMemberWhoLeftNoLongerHasAReadDateEvenWithoutARoomRow)
{
    const QString room = QStringLiteral("RM$1");
    // Read dates of members are kept without a room row, so none is created first.
    store().updateMsgReadDate(room, kLee, kNow);
    store().updateMsgReadDate(room, kPark, kNow);
    // The remaining members are given as the owner alone, yet Park's read date is expected to
    // stay: what is removed goes by the id of the member who left, not by comparing with the
    // remaining list.
    store().setChatRoomDelUsers(room, kMe, QStringLiteral("김철수"), kLee);
    EXPECT_EQ(store().getOtherMsgReadDate(room, kLee), TPelkoDateUtil::ZeroDateTime());
    EXPECT_EQ(store().getOtherMsgReadDate(room, kPark), kNow);
    // Taking a member out must not create a room row as a side effect.
    EXPECT_EQ(raw().value("SELECT count(*) FROM talkroom"), "0");
}

// The room list reads all members' read dates of a room at once: each is the
// one the member's own read gives, also beside a second row of one member.
TEST_F(DbRoomsTest, AllMembersReadDatesAreThoseOfEachMembersOwnRead)
{
    const QString room = QStringLiteral("RM$1");
    store().updateMsgReadDate(room, kLee, At("2024-05-06 05:00:00.000"));
    store().updateMsgReadDate(room, kPark, kNow);
    store().updateMsgReadDate(QStringLiteral("RM$2"), kMe, kNow);
    // The table's index is not unique, so a second row for one member is possible. Day 50000 lies
    // in 2036, well after the first row's 2024 date, so picking the latest date instead of the
    // first row would be noticed.
    raw().exec("INSERT INTO talkroomreadinfo (tr_roomid, trr_talkid, trr_date) "
               "VALUES ('RM$1', '0456#lee@example.com', 50000)");

    const std::map<QString, QDateTime> dates = store().getOtherMsgReadDates(room);
    // Two members for three plain inserts and one raw row: Lee's two rows become one entry, and
    // the row of the other room is left out.
    EXPECT_EQ(dates.size(), 2u) << "only this room's members, each once";
    for (const QString& member : { kLee, kPark }) {
        ASSERT_TRUE(dates.count(member)) << member.toStdString();
        EXPECT_EQ(dates.at(member), store().getOtherMsgReadDate(room, member)) << member.toStdString();
    }
    EXPECT_EQ(dates.at(kLee), At("2024-05-06 05:00:00.000")) << "the first row, not the later one";
    EXPECT_TRUE(store().getOtherMsgReadDates(QStringLiteral("RM$none")).empty());
}

TEST_F(DbRoomsTest, ExportListLeavesOutMeetingRoomsAndSortsByRecentDate)
{
    const auto add = [&](const char* room, const char* date) {
        store().setChatRoomAddUsers(QString::fromLatin1(room), kMe, QStringLiteral("김"), kLee,
            QStringLiteral("msg ") + room, QString(), At(date));
    };
    // The rooms are added out of date order, the latest first, so a list in table order would
    // fail.
    add("RM$late", "2024-05-03 00:00:00.000");
    add("VM$meeting", "2024-05-01 00:00:00.000");
    add("RM$early", "2024-05-01 00:00:00.000");
    add("RM$same1", "2024-05-02 12:00:00.100");
    // The date text ends at the seconds, so this room and the one before show the same text
    // although their stored dates are 800 milliseconds apart.
    add("RM$same2", "2024-05-02 12:00:00.900"); // the same second as RM$same1
    // One room has a key and the others have none; a room without a key must stay in the list with
    // an empty one.
    store().updateSecretKey(QStringLiteral("RM$late"), QStringLiteral("k"));

    std::vector<TChatRoomInfo> rooms;
    store().getChatRoomsByMsgDate(rooms);
    std::vector<std::string> got;
    for (const TChatRoomInfo& room : rooms)
        got.push_back(
            (room.RoomId + '|' + room.RecentMsgDateStr + '|' + room.RecentMsg + '|' + room.SecretKey)
                .toStdString());
    EXPECT_EQ(got,
        (std::vector<std::string> {
            "RM$early|2024-05-01 00:00:00|msg RM$early|",
            "RM$same1|2024-05-02 12:00:00|msg RM$same1|",
            "RM$same2|2024-05-02 12:00:00|msg RM$same2|",
            "RM$late|2024-05-03 00:00:00|msg RM$late|k",
        }));
}

TEST_F(DbRoomsTest, DeletingARoomTouchesThatRoomOnly)
{
    // "_" and "%" would match the neighbours if the id were a LIKE pattern.
    const QString room = QStringLiteral("RM$a_%");
    // As a pattern, "RM$a_%" would match both: in the first "_" takes the "b" and "%" the rest, in
    // the second "%" takes the "%x".
    const QString neighbours[] = { QStringLiteral("RM$ab%"), QStringLiteral("RM$a_%x") };
    int n = 0;
    for (const QString& id : { room, neighbours[0], neighbours[1] }) {
        store().updateRoomInfo(id, kMe, QString(), kMe, QString(), kNow, true);
        store().updateSecretKey(id, QStringLiteral("key"));
        // Gives the message ids ID04561 to ID04563, one per room, since a message id may be stored
        // once only.
        const QString msgId = QStringLiteral("ID0456%1").arg(++n);
        store().insertTalkMsg(id, ChatMsg(msgId, kLee, kMe, "2024-05-06 00:00:00.000"), msSendOK);
        store().SaveMetaInfoOfFile(msgId, QStringLiteral("a.png"), QStringLiteral("/tmp/a.png"), id);
    }

    // With false the room row goes while the messages are kept.
    store().deleteRoomInfos(room, false);
    EXPECT_FALSE(store().getChatRoomInfoWithRoomID(room));
    EXPECT_FALSE(store().ckeckEmptyRoom(room)) << "messages stay";

    // The room row is already gone by now, so deleting the messages must not depend on finding it.
    store().deleteRoomInfos(room, true);
    EXPECT_TRUE(store().ckeckEmptyRoom(room));
    for (const char* table : { "talkmsg", "talkmsgsub", "talkmsgcontent", "filemeta", "talkroom" })
        EXPECT_EQ(raw().value(std::string("SELECT count(*) FROM ") + table), "2") << table;
    EXPECT_EQ(store().getChatRoomInfoWithRoomID(neighbours[0])->SecretKey, QStringLiteral("key"));
    EXPECT_EQ(raw().value("SELECT count(*) FROM talksecretroom"), "3") << "a room may come back with its key";
}

TEST_F(DbRoomsTest, ReadDateIsStoredAsGivenAlsoWhenEarlier)
{
    const QString room = QStringLiteral("0456#lee@example.com");
    // A room without a stored read date gives the zero date, which is earlier than any message
    // here.
    EXPECT_EQ(store().getUnreadMsgDate(room), TPelkoDateUtil::ZeroDateTime());
    store().setLastReadMsgDate(room, At("2024-05-06 10:00:00.123"));
    EXPECT_EQ(store().getUnreadMsgDate(room), At("2024-05-06 10:00:00.123"));
    store().setLastReadMsgDate(room, At("2024-05-01 00:00:00.000"));
    EXPECT_EQ(store().getUnreadMsgDate(room), At("2024-05-01 00:00:00.000"));
    // Setting the date twice replaces the row instead of adding one.
    EXPECT_EQ(raw().value("SELECT count(*) FROM talkroomsub"), "1");
}

// A read mark on its way counts as read until the server takes it, also in
// a room never read before. The room keeps its latest alone, until the read
// date reaches it or the room goes; one read date later than another room's
// mark leaves that mark owed.
TEST_F(DbRoomsTest, AnOwedReadMarkCountsReadUntilTheReadDateReachesIt)
{
    const QString room = QStringLiteral("RM$0123$20240506");
    const QString other = QStringLiteral("0456#lee@example.com");
    // Three messages from another member, an hour apart, so the unread count tells which hour is
    // taken as read: 2 for 01:00, 1 for 02:00 and 0 for 03:00.
    for (const char* hour : { "01", "02", "03" })
        store().insertTalkMsg(room,
            ChatMsg(QStringLiteral("ID0456") + hour, kLee, kMe,
                QStringLiteral("2024-05-06 %1:00:00.000").arg(hour).toLatin1().constData()),
            msSendOK);
    const auto mark = [](const char* aId) { return Json { { "id", aId }, { "scmd", "rd" } }; };
    // Flattens each mark to room, date and message id, so one comparison checks which marks are
    // left and what they hold.
    const auto owed = [&] {
        std::vector<std::string> marks;
        for (const TOwedReadMark& owedMark : store().getOwedReadMarks())
            marks.push_back(owedMark.RoomId.toStdString() + " "
                + TPelkoDateUtil::FullDatetimeToStr(owedMark.ReadDate).toStdString() + " "
                + owedMark.Msg.value("id", ""));
        return marks;
    };
    const auto unread = [&] { return store().getUnreadMsgCnt(room, kTalkId); };
    // A mark of another room, later than all dates used below, which must outlive whatever happens
    // to the first room's marks.
    ASSERT_TRUE(store().keepOwedReadMark(other, At("2024-05-06 09:00:00.000"), mark("RD-OTHER")));

    ASSERT_TRUE(store().keepOwedReadMark(room, At("2024-05-06 02:00:00.000"), mark("RD2")));
    EXPECT_EQ(unread(), 1) << "a room never read";
    // An earlier mark must not replace the 02:00 one. The count stays 1 even when the stored read
    // date is 01:00, which alone would give 2.
    ASSERT_TRUE(store().keepOwedReadMark(room, At("2024-05-06 01:00:00.000"), mark("RD1")));
    store().setLastReadMsgDate(room, At("2024-05-06 01:00:00.000"));
    EXPECT_EQ(unread(), 1) << "the read date behind the mark";
    ASSERT_TRUE(store().keepOwedReadMark(room, At("2024-05-06 03:00:00.000"), mark("RD3")));
    EXPECT_EQ(unread(), 0);
    store().setLastReadMsgDate(room, At("2024-05-06 02:00:00.000"));
    // Forgetting up to 02:00 leaves the 03:00 mark, as does a read date of 02:00, because neither
    // has reached it.
    store().forgetOwedReadMark(room, At("2024-05-06 02:00:00.000"));
    EXPECT_EQ(owed(),
        (std::vector<std::string> { "0456#lee@example.com 2024-05-06 09:00:00.000 RD-OTHER",
            "RM$0123$20240506 2024-05-06 03:00:00.000 RD3" }))
        << "the latest alone, until reached";

    // Reaching the date of the mark is enough to drop it, with no call to forget it. The count
    // stays 0, now by the read date itself.
    store().setLastReadMsgDate(room, At("2024-05-06 03:00:00.000"));
    EXPECT_EQ(owed(), (std::vector<std::string> { "0456#lee@example.com 2024-05-06 09:00:00.000 RD-OTHER" }));
    EXPECT_EQ(unread(), 0);
    store().deleteRoomInfos(other, false);
    EXPECT_TRUE(owed().empty()) << "a room left owes nothing";
}

TEST_F(DbRoomsTest, RecentWrittenMessageOfARoom)
{
    const QString room = QStringLiteral("RM$1");
    // In a room without messages each of these calls has its own empty answer: no value, the zero
    // date, true, and an empty text.
    EXPECT_FALSE(store().getChatRoomLastMsg(room));
    EXPECT_EQ(store().getRecentMsgDate(room), TPelkoDateUtil::ZeroDateTime());
    EXPECT_TRUE(store().ckeckEmptyRoom(room));
    EXPECT_EQ(store().getChatRoomUserList(room, kMe), QString());

    Json older = ChatMsg("ID0456a", kLee, kMe, "2024-05-06 01:00:00.000", QStringLiteral("첫째"));
    store().insertTalkMsg(room, older, msSendOK);
    Json newest = ChatMsg("ID0456b", kLee, kMe + ';' + kPark, nullptr, QStringLiteral("둘째"));
    // Set before the insert because the next message carries no date and takes the clock's time,
    // one hour after the older message.
    store().SetClock([] { return At("2024-05-06 02:00:00.000"); });
    store().insertTalkMsg(room, newest, msSendOK); // no "date": stored with the clock's time
    // Members are worked out from a message's sender and recipients with the given user taken out.
    // The two messages differ in recipients, so either result is accepted.
    const QString members = store().getChatRoomUserList(room, kMe); // from any one message
    EXPECT_TRUE(members == kLee || members == kLee + ';' + kPark) << members.toStdString();
    // The newest message of all, but of type "ex". Both the last message and the recent date skip
    // it and stay at 02:00.
    Json exit = ChatMsg("ID0456c", kLee, kMe, "2024-05-06 03:00:00.000");
    exit["scmd"] = "ex";
    store().insertTalkMsg(room, exit, msSendOK);

    const std::optional<Json> last = store().getChatRoomLastMsg(room);
    ASSERT_TRUE(last);
    EXPECT_EQ((*last)["body"], "둘째");
    EXPECT_EQ((*last)["date"], "2024-05-06 02:00:00.000") << "added from the stored date";
    EXPECT_EQ(store().getRecentMsgDate(room), At("2024-05-06 02:00:00.000"));
    EXPECT_FALSE(store().ckeckEmptyRoom(room));

    // Of two messages with the newest date, the one stored last.
    store().insertTalkMsg(
        room, ChatMsg("ID0456d", kLee, kMe, "2024-05-06 02:00:00.000", QStringLiteral("셋째")), msSendOK);
    EXPECT_EQ((*store().getChatRoomLastMsg(room))["body"], "셋째");
}

TEST_F(DbRoomsTest, ClearAllRoomTitleEmptiesEveryTitle)
{
    store().updateRoomInfo(QStringLiteral("RM$1"), kMe, QString(), kMe, QStringLiteral("하나"), kNow, false);
    store().updateRoomInfo(QStringLiteral("RM$2"), kMe, QString(), kMe, QStringLiteral("둘"), kNow, false);
    store().ClearAllRoomTitle();
    // Two rows come back, so the titles are emptied without removing rooms.
    EXPECT_EQ(raw().rows("SELECT tr_roomtitle FROM talkroom"), (std::vector<std::string> { "", "" }));
}

} // namespace
