// The room's own state: members, read receipts and unread counts, the room
// key at rest, and titles.
#include "tests/core/room/RoomTestSupport.h"

#include "foundation/base/ProtocolSecrets.h"
#include "foundation/crypto/PelkoCryptoFmx.h"

namespace {

using namespace roomtest;

class ChatRoomTest : public RoomTest {
protected:
    QDateTime At(int aMinute) const { return base.addSecs(aMinute * 60); }

    const QDateTime base = QDateTime::currentDateTime().addDays(-1);
};

TEST_F(ChatRoomTest, ReadReceiptsAndUnreadCounts)
{
    TChatRoom& room = owner.AddRoom(kLee, { kLee });
    Watch(room);
    db->setLastReadMsgDate(kLee, At(0));
    for (int minute : { 1, 2 })
        ASSERT_TRUE(db->insertTalkMsg(
            kLee, PeerMsg(QStringLiteral("IDT200%1").arg(minute), kLee, kMe, At(minute)), msSendOK));

    std::vector<int> batches;
    std::vector<std::pair<QString, QDateTime>> reads;
    room.OnNewMsgEvent = [&](TKeyedMsgList& aList, EShowWay) { batches.push_back(int(aList.size())); };
    room.OnMsgReadEvent = [&](const QString& aTalkUserId, const QDateTime&, const QDateTime& aTo) {
        reads.emplace_back(aTalkUserId, aTo);
    };
    room.setShow(true);
    room.init();
    EXPECT_EQ(batches, std::vector<int> { 2 });
    // A sender has read up to its own message.
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0], std::make_pair(kLee, At(2)));
    EXPECT_EQ(db->getOtherMsgReadDate(kLee, kLee), At(2));
    EXPECT_EQ(room.MsgUnreadCnt(), 2);
    EXPECT_EQ(owner.UnreadCnt[kLee], 2);

    // The window becomes active: the read date goes out and, once accepted, is kept.
    const long since = LogEnd();
    room.setFormActivate(true);
    EXPECT_EQ(room.MsgUnreadCnt(), 0);
    EXPECT_EQ(owner.NotiClosed, std::vector<QString> { kLee });
    const Json sent = server.waitRequests("/talkex/publishmsg", 1, std::chrono::seconds(10), since);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["body"].value("scmd", ""), "rd");
    EXPECT_EQ(sent[0]["body"].value("body", ""), TPelkoDateUtil::FullDatetimeToStr(At(2)).toStdString());
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return room.SendedReadDate() == At(2); }, std::chrono::seconds(10)));
    EXPECT_EQ(db->getUnreadMsgDate(kLee), At(2));
    EXPECT_EQ(db->getUnreadMsgCnt(kLee, "T100"), 0);

    // Receipts move a member's window only forward, and never the user's own.
    const struct {
        QString TalkId;
        QDateTime Date;
        bool Moves;
    } receipts[] = { { "T100", At(9), false }, { "T200", At(1), false }, { "T200", At(5), true } };
    for (const auto& r : receipts) {
        reads.clear();
        room.recvNewMsgRead(r.TalkId, r.Date, true);
        EXPECT_EQ(!reads.empty(), r.Moves) << r.TalkId.toStdString();
    }
    EXPECT_EQ(room.getTalkUser("T200")->MsgReadDateTo(), At(5));
}

TEST_F(ChatRoomTest, MembersAreUniqueAndComplete)
{
    TChatRoom& room = owner.AddRoom(QStringLiteral("RM$T100a"), { kLee });
    std::vector<std::pair<QString, bool>> inOut;
    room.OnTalkUserInOutEvent
        = [&](const QString& aTalkId, bool aIsAdd) { inOut.emplace_back(aTalkId, aIsAdd); };
    const struct {
        QString TalkId, UserId;
        bool Added;
    } cases[] = { { "T200", "lee@b.com", false }, { " ", "x@b.com", false }, { "T400", " ", false },
        { "T300", "park@b.com", true } };
    for (const auto& c : cases)
        EXPECT_EQ(room.addTalkUser(TChatRoom::makeTalkUser(c.TalkId, c.UserId, "name"), At(0)), c.Added)
            << c.TalkId.toStdString();
    EXPECT_EQ(room.TalkUserIdList(), kLee + u';' + kPark);
    room.delTalkUser(kPark); // a talk-user id is not a talk id
    room.delTalkUser("T200");
    EXPECT_EQ(room.TalkUserIdList(), kPark);
    EXPECT_EQ(inOut, (std::vector<std::pair<QString, bool>> { { "T300", true }, { "T200", false } }));
}

TEST_F(ChatRoomTest, ViewIsFedInPages)
{
    TChatRoom& room = owner.AddRoom(kLee, { kLee });
    for (int i = 0; i < 600; ++i)
        ASSERT_TRUE(db->insertTalkMsg(
            kLee, PeerMsg(QStringLiteral("IDT2%1").arg(i, 4, 10, QChar('0')), kLee, kMe, At(i)), msSendOK));
    std::vector<std::pair<int, EShowWay>> batches;
    room.OnNewMsgEvent
        = [&](TKeyedMsgList& aList, EShowWay aWay) { batches.emplace_back(int(aList.size()), aWay); };
    room.setShow(true);
    room.init();
    room.showOldMsg();
    EXPECT_TRUE(room.IsMoreUnreadMsg());
    EXPECT_TRUE(room.showAllMsg()); // all of them, short of the load limit
    EXPECT_FALSE(room.IsMoreUnreadMsg());
    EXPECT_EQ(batches,
        (std::vector<std::pair<int, EShowWay>> {
            { 20, swBottom }, { 20, swTop }, { 250, swTop }, { 250, swTop }, { 60, swTop } }));
    EXPECT_EQ(room.MsgShowLastDate(), At(599));

    // Shown anew, the first older page is the newest one again.
    room.setShow(false);
    room.setShow(true);
    batches.clear();
    room.showOldMsg();
    EXPECT_EQ(batches, (std::vector<std::pair<int, EShowWay>> { { 20, swTop } }));
}

TEST_F(ChatRoomTest, PicturesAndListsOfARoom)
{
    owner.GroupPic.fill(Qt::red);
    owner.SecretPic.fill(Qt::transparent);
    owner.SecretPic.setPixel(27, 27, qRgb(0, 0, 255));
    const auto picture = [&](const QString& aRoomId, const QStringList& aMembers) {
        QImage image;
        owner.AddRoom(aRoomId, aMembers).getChatRoomImage(image);
        return image;
    };
    const QImage peer = picture(kLee, { kLee });
    EXPECT_NE(peer.pixel(27, 27), qRgb(255, 0, 0));
    EXPECT_EQ(picture("RM$T100p2", { kLee }), peer); // two members: the other's picture
    const QImage mosaic = picture("RM$T100p3", { kLee, kPark });
    EXPECT_NE(mosaic, peer);
    EXPECT_NE(mosaic.pixel(27, 27), qRgb(255, 0, 0));
    EXPECT_EQ(picture("RM$T100p1", {}).pixel(27, 27), qRgb(255, 0, 0)); // alone: the group picture
    EXPECT_EQ(picture("SM$T100p", { kLee }).pixel(27, 27), qRgb(0, 0, 255));

    // The dialogs' lists.
    const QString memo = buddies->getBuddy("0001")->getTalkUserId();
    const QString admin = buddies->getBuddy("0000")->getTalkUserId();
    int minute = 0;
    for (const QString& id : { memo, admin, QStringLiteral("VM$T100m") })
        owner.AddRoom(id, { id.contains('#') ? id : kPark }).setRecentMsgAndDate("hi", At(++minute + 10));
    const auto roomIds = [&](bool aIncludeBotRoom) {
        TRoomListItems items;
        owner.getChatRoom("RM$T100p3")->GetRoomList(items, aIncludeBotRoom);
        QStringList ids;
        for (const TRoomListItem& item : items)
            ids << item.Data.at("roomid");
        return ids;
    };
    EXPECT_EQ(roomIds(false).mid(0, 1), QStringList { memo });
    EXPECT_FALSE(roomIds(false).contains(admin));
    EXPECT_EQ(roomIds(true).mid(0, 2), QStringList({ admin, memo }));
    EXPECT_FALSE(roomIds(true).contains("VM$T100m"));

    TRoomListItems items;
    owner.getChatRoom(kLee)->GetAddUserList(items);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].Data.at("talkid"), "T300");
    owner.getChatRoom("RM$T100p3")->GetJoinedUserInfo(items);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].Text, "박지성");
    EXPECT_EQ(items[1].Picture.size(), QSize(36, 36));
}

class SecretKeyTest : public RoomTest {
protected:
    const QString roomId = QStringLiteral("SM$T10020261214");
    const QString key = QStringLiteral("Ab3-dE_fGh1jKlMn");

    // Independently of the room: the key under which the room key is stored.
    QString StorageKey(const QString& aUUID) const
    {
        return TPelkoCryptoFmx::SHA256_hashbase64url(roomId + QLatin1String(kRoomKeyStorageSalt) + aUUID)
            .left(16);
    }
    SecretKeyTest() { db->updateRoomInfo(roomId, kLee, "이순신", kLee, QString(), At(0), false); }

    QString StoredText()
    {
        const auto info = db->getChatRoomInfoWithRoomID(roomId);
        return info ? info->SecretKey : QString();
    }
    // A new room object that loads the stored row holding aStored.
    QString Restore(const QString& aStored)
    {
        db->updateSecretKey(roomId, aStored);
        owner.Rooms.erase(roomId);
        TChatRoom& room = owner.AddRoom(roomId, { kLee });
        room.setChatRoomInfo(*db->getChatRoomInfoWithRoomID(roomId));
        return room.SecretKey();
    }
    QDateTime At(int aMinute) const { return QDateTime::currentDateTime().addSecs(aMinute * 60); }
};

TEST_F(SecretKeyTest, KeyIsStoredEncryptedAndRestored)
{
    TChatRoom& room = owner.AddRoom(roomId, { kLee });
    int assigned = 0;
    room.OnChatRoomSecretKeyAssign = [&](bool) { ++assigned; };
    room.setSecretKey(key);
    EXPECT_EQ(assigned, 1);
    const QString stored = StoredText();
    EXPECT_NE(stored, key);
    EXPECT_EQ(TPelkoCryptoFmx::AES128CBC_DecryptUrl(stored, StorageKey(user.setting->getUUID())), key);
    EXPECT_EQ(Restore(stored), key);
}

TEST_F(SecretKeyTest, RestoreTakesOnlyAWellFormedKey)
{
    const QString uuid = user.setting->getUUID();
    const struct {
        const char* Name;
        QString Stored;
        QString Restored;
    } cases[] = {
        { "none", QString(), QString() },
        { "kept in clear", key, key },
        { "encrypted", TPelkoCryptoFmx::AES128CBC_EncryptUrl(key, StorageKey(uuid)), key },
        { "of another device", TPelkoCryptoFmx::AES128CBC_EncryptUrl(key, StorageKey("OTHER")), QString() },
        { "not a key", TPelkoCryptoFmx::AES128CBC_EncryptUrl("seventeen chars!!", StorageKey(uuid)),
            QString() },
        { "not a key either", TPelkoCryptoFmx::AES128CBC_EncryptUrl("sixteen chars #!", StorageKey(uuid)),
            QString() },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Restore(c.Stored), c.Restored) << c.Name;
}

TEST_F(ChatRoomTest, TitlesFromOwnTitleOrMemberNames)
{
    QStringList many;
    QStringList manyNames;
    for (int i = 0; i < 25; ++i) {
        many << QStringLiteral("T9%1#u%1@b.com").arg(i, 2, 10, QChar('0'));
        manyNames << QStringLiteral("u%1@b.com").arg(i, 2, 10, QChar('0'));
    }
    const struct {
        const char* Name;
        QString RoomId;
        QStringList Members;
        QString OwnTitle;
        QString Title, Caption;
    } cases[] = {
        { "own title", "RM$T100t1", { kLee, kPark }, "우리 팀", "우리 팀", "우리 팀" },
        { "member names", "RM$T100t2", { kLee, kPark }, {}, "이순신, 박지성", "이순신, 박지성님과의 대화" },
        { "more than 20", "RM$T100t3", many, {}, manyNames.mid(0, 20).join(", ") + ", ...",
            manyNames.mid(0, 20).join(", ") + ", ...님과의 대화" },
        { "no member", "RM$T100t4", {}, {}, "대화상대 없음.", "대화상대 없음." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TChatRoom& room = owner.AddRoom(c.RoomId, c.Members);
        int titleEvents = 0;
        room.OnChatRoomTitleUpdateEvent = [&](TChatRoom&) { ++titleEvents; };
        if (!c.OwnTitle.isEmpty()) {
            room.SetRoomTitle(c.OwnTitle);
            // Told once the server kept it.
            ASSERT_TRUE(testsupport::waitUntil([&] { return titleEvents == 1; }));
            EXPECT_EQ(owner.TitleChanged, std::vector<QString> { c.RoomId });
            owner.TitleChanged.clear();
        }
        QString caption;
        EXPECT_EQ(room.getChatRoomTitle(caption), c.Title);
        EXPECT_EQ(caption, c.Caption);
    }
}

} // namespace
