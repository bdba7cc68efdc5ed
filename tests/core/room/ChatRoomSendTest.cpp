// Sending from a room against the stand-in server: what is stored, what is
// published and returned, how a failed message is sent again, and what a
// peer's file name may become locally.
#include "tests/core/room/RoomTestSupport.h"

#include <QFile>
#include <QImage>

#include <algorithm>
#include <map>

namespace {

using namespace roomtest;

// Every test starts with a one-to-one room with kLee, whose room id is the peer's own full id.
// Tests that wait for messages of a further room call Watch() on that room first.
class ChatRoomSendTest : public RoomTest {
protected:
    ChatRoomSendTest()
        : room(owner.AddRoom(kLee, { kLee }))
    {
        Watch(room);
    }

    QString WriteFile(const QString& aName, const QByteArray& aData)
    {
        // Returns the path even when writing failed: EXPECT is used because ASSERT cannot leave a
        // function that returns a value.
        const QString path = work.filePath(aName);
        EXPECT_TRUE(testsupport::writeFile(path, aData.toStdString()));
        return path;
    }

    // Refers to the room the owner keeps, so it is valid only as long as the owner has it.
    TChatRoom& room;
};

TEST_F(ChatRoomSendTest, TextIsStoredPublishedAndMarkedSentWithoutReachingTheLog)
{
    const QString text = QStringLiteral("비밀 문장 / secret words");
    // Started before the send, so the capture spans everything from composing the message to its
    // completion.
    commtest::LogCapture log(work.filePath("log"));
    TChatRoom::TOptJson msg;
    room.trySendMsg(text, msg, false, QString());
    ASSERT_TRUE(msg.has_value());
    const QString id = IdOf(*msg);
    // The view's copy names the room after the user, as the peer knows it.
    EXPECT_EQ(msg->value("rmid", ""), kMe.toStdString());
    // The summary for the push belongs to the copy that goes out; the stored copy must not have
    // it, as checked below.
    EXPECT_TRUE(msg->contains("pmsg"));
    const auto stored = db->getMsgByMsgId(id);
    ASSERT_TRUE(stored.has_value());
    // The same message has two room ids: the store files it under the peer, while the outgoing
    // copy carries the user's id, because that is what the peer calls this room.
    EXPECT_EQ(stored->value("rmid", ""), kLee.toStdString());
    EXPECT_FALSE(stored->contains("pmsg"));
    EXPECT_EQ(stored->value("bcrp", 0), 1);
    EXPECT_EQ(room.RecentMsg(), text);

    EXPECT_EQ(WaitCompleted(id), msSendOK);
    // Looks at the state the store had when the server's answer came, so a message marked only
    // afterwards would be noticed.
    EXPECT_EQ(StateWhenAnswered(id), msTrySend) << "not stored as on its way while it went";
    EXPECT_EQ(StoredState(id), msSendOK);
    const Json published = ServerMsg(id);
    ASSERT_FALSE(published.is_null());
    EXPECT_EQ(DecryptJsonBodyField(published, QString()), text);
    // Checked only after completion, when the whole way of the message has been logged. The ASCII
    // half of the text is the part searched for.
    EXPECT_FALSE(log.Stop().contains(QStringLiteral("secret words")));
}

TEST_F(ChatRoomSendTest, BlankTextAndMissingOrEmptyFilesSendNothing)
{
    // An existing file of zero bytes is refused just like a missing one.
    const QString empty = WriteFile("empty.bin", QByteArray());
    const struct {
        QString Msg;
        bool FileAttach;
    } cases[] = { { QStringLiteral("   "), false }, { work.filePath("missing.bin"), true }, { empty, true } };
    for (const auto& c : cases) {
        TChatRoom::TOptJson msg;
        room.trySendMsg(c.Msg, msg, c.FileAttach, QString());
        EXPECT_FALSE(msg.has_value()) << c.Msg.toStdString();
    }
    // Having no message to return is not enough: nothing may have been stored for the room either.
    EXPECT_TRUE(db->ckeckEmptyRoom(kLee));
}

TEST_F(ChatRoomSendTest, FilesAndImagesAreUploadedThenPublished)
{
    // Saved as PNG, yet the message body is expected to start as a JPEG data URL: the body carries
    // a preview made from the picture, while the upload is the file itself.
    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString picturePath = work.filePath("photo.png");
    ASSERT_TRUE(picture.save(picturePath));
    const struct {
        QString Path;
        const char* Type;
        QString BodyStart;
    } cases[] = {
        { WriteFile("report.bin", QByteArray(1000, 'q')), "BIN", QStringLiteral("report.bin") },
        { picturePath, "IMG", QStringLiteral("data:image/jpg;base64,") },
    };
    std::vector<QString> uploadsEnded;
    // Only successful ends are collected, by message id, so an upload that ended in failure leaves
    // the wait below to run out.
    room.OnFileUploadStatusEvent = [&](const THttpFileStatusMsgObj& aMsg) {
        if (aMsg.WorkStatus == hwtEnd && aMsg.Success)
            uploadsEnded.push_back(aMsg.MsgID);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Type);
        TChatRoom::TOptJson msg;
        room.trySendMsg(c.Path, msg, true, QString());
        ASSERT_TRUE(msg.has_value());
        const QString id = IdOf(*msg);
        EXPECT_EQ(WaitCompleted(id), msSendOK);
        const Json published = ServerMsg(id);
        ASSERT_FALSE(published.is_null());
        EXPECT_EQ(published.value("type", ""), c.Type);
        // Name and size are those of the file on disk, also for the image, where the preview in
        // the body has another format.
        EXPECT_EQ(published.value("attach", ""), QFileInfo(c.Path).fileName().toStdString());
        EXPECT_EQ(published.value("attachsz", 0), QFileInfo(c.Path).size());
        EXPECT_FALSE(published.value("fileurl", "").empty());
        EXPECT_TRUE(DecryptJsonBodyField(published, QString()).startsWith(c.BodyStart));
        // The sender's own path is recorded as the saved file, so the message leads back to the
        // original.
        EXPECT_EQ(db->GetSavedFileName(id), c.Path);
        // Polled because the test relies on no order between the end of the upload and the
        // completion of the message.
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return std::count(uploadsEnded.begin(), uploadsEnded.end(), id) > 0; }));
    }
}

// A message the server refused is failed; sent again it goes as first made,
// under its own id - a text, an emoticon (still an emoticon) and a file
// (uploaded again) - so that the members see it once whatever the server held.
TEST_F(ChatRoomSendTest, FailedMessagesAreMarkedAndSentAgainUnderTheirOwnIds)
{
    const QString filePath = WriteFile("plan.txt", "the plan");
    const struct {
        const char* Name;
        std::string FailingPath; // the request the server refuses once
        const char* Type;
    } cases[] = {
        { "a text", "/talkex/publishmsg", "TEXT" },
        { "an emoticon", "/talkex/publishmsg", "EMOTICON" },
        { "a file whose upload failed", "/talkex/requpauth", "BIN" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The refusal is used up by the first try, so the retry below meets a server that answers
        // normally.
        server.script(c.FailingPath, { { "result", 5 } });
        TChatRoom::TOptJson failed;
        const std::string type = c.Type;
        if (type == "EMOTICON")
            room.trySendEmoticon(QStringLiteral("{\"desc\":\"웃음\",\"name\":\"smile\"}"), failed);
        else
            room.trySendMsg(
                type == "BIN" ? filePath : QStringLiteral("다시 보낼 글"), failed, type == "BIN", QString());
        ASSERT_TRUE(failed.has_value());
        const QString id = IdOf(*failed);
        EXPECT_EQ(WaitCompleted(id), msSendFail);
        EXPECT_EQ(StoredState(id), msSendFail);
        // The retry runs under the same id. Without this, the next WaitCompleted() would find the
        // old msSendFail and return at once.
        completed.erase(id);

        const auto resent = room.tryMsgRetry(id);
        ASSERT_TRUE(resent.has_value());
        EXPECT_EQ(IdOf(*resent), id);
        EXPECT_EQ(resent->value("type", ""), type);
        EXPECT_EQ(resent->value("rmid", ""), kMe.toStdString()) << "the view's copy is the published one";
        EXPECT_EQ(WaitCompleted(id), msSendOK);
        EXPECT_EQ(StateWhenAnswered(id), msTrySend) << "not stored as on its way again while it went";
        EXPECT_EQ(StoredState(id), msSendOK);
        const Json published = ServerMsg(id);
        ASSERT_FALSE(published.is_null());
        EXPECT_EQ(published.value("type", ""), type);
        // Only the file has a URL, and it has one although its first upload failed, so the retry
        // must have uploaded it again.
        EXPECT_EQ(published.contains("fileurl"), type == "BIN");
        // The summary depends on the type: the text itself, the file's name, or a fixed word for
        // an emoticon.
        EXPECT_EQ(published.value("pmsg", ""),
            type == "TEXT"      ? "다시 보낼 글"
                : type == "BIN" ? "plan.txt"
                                : "이모티콘");
    }
}

// A failed text sent again goes to the members the room has now: one who
// left since gets nothing of it, and the store counts as its readers those it
// went to. A failed invitation goes to the members of now and invites those
// of its invited who still wait for it: not one another invitation brought
// in since, nor one who left; its notice names those it invites.
TEST_F(ChatRoomSendTest, AResendGoesToTheMembersTheRoomHasNow)
{
    server.addUser("choi@b.com", "T400");
    AddFriend("T400", "최영", "choi@b.com");
    server.addUser("jung@b.com", "T500");
    AddFriend("T500", "정우", "jung@b.com");
    const QString choi = QStringLiteral("T400#choi@b.com");
    const QString jung = QStringLiteral("T500#jung@b.com");
    // Counts the copies of one message in a user's table on the server: 1 is delivered once, 0 is
    // not delivered, and 2 would be a retry seen twice.
    const auto copies = [&](const char* aTalkId, const QString& aMsgId) {
        const Json table = server.call("/table/get", { { "talkid", aTalkId }, { "tbl", "im" } });
        return std::count_if(table["messages"].begin(), table["messages"].end(),
            [&](const Json& aMsg) { return aMsg.value("id", "") == aMsgId.toStdString(); });
    };
    // Bound to one "scmd", so another kind of publish in between cannot use up the refusal meant
    // for the message under test.
    const auto refuseOnce = [&](const char* aScmd) {
        server.script(
            "/talkex/publishmsg", StandInServer::onlyFor({ { "scmd", aScmd } }, { { "result", 5 } }));
    };

    TChatRoom& group = owner.AddRoom(QStringLiteral("RM$T100again"), { kLee, kPark });
    Watch(group);
    refuseOnce("wr");
    TChatRoom::TOptJson failed;
    group.trySendMsg(QStringLiteral("다시 보낼 글"), failed, false, QString());
    ASSERT_TRUE(failed.has_value());
    const QString text = IdOf(*failed);
    ASSERT_EQ(WaitCompleted(text), msSendFail);
    completed.erase(text);
    // T300 leaves between the failure and the retry, so the recipients shrink from two to one.
    group.delTalkUser(QStringLiteral("T300"));
    const auto resent = group.tryMsgRetry(text);
    ASSERT_TRUE(resent.has_value());
    EXPECT_EQ(resent->value("to", ""), kLee.toStdString());
    EXPECT_EQ(WaitCompleted(text), msSendOK);
    EXPECT_EQ(copies("T200", text), 1);
    EXPECT_EQ(copies("T300", text), 0) << "the member who left got it";
    const auto stored = db->getMsgByMsgId(text);
    ASSERT_TRUE(stored.has_value());
    // The stored row is rewritten as well, ids and names, so that it agrees with what was really
    // sent.
    EXPECT_EQ(stored->value("to", ""), kLee.toStdString());
    EXPECT_EQ(stored->value("ton", ""), "이순신");
    TKeyedMsgList listed;
    bool more = false;
    db->getMsgListLimit(group.RoomId(), 1, listed, more);
    ASSERT_EQ(listed.size(), 1u);
    // The room had two other members at the first try; a count kept from then would read "2".
    EXPECT_EQ(listed[0].Msg.value("readcnt", ""), "1") << "its readers are those it went to";

    const struct {
        const char* Name;
        std::function<void(TChatRoom&)> Since; // what became of 정우 since the first try
        QString To;
    } cases[] = {
        { "invited by another invitation", [&](TChatRoom& aRoom) { aRoom.InvitationConfirmed(jung); },
            kLee + u';' + choi + u';' + jung },
        { "gone from the room", [](TChatRoom& aRoom) { aRoom.delTalkUser(QStringLiteral("T500")); },
            kLee + u';' + choi },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The index of the case makes the ids differ, RM$T100again0 and RM$T100again1, so the
        // second case does not meet the room of the first.
        TChatRoom& room = owner.AddRoom(QStringLiteral("RM$T100again%1").arg(&c - cases), { kLee, kPark });
        Watch(room);
        refuseOnce("iv");
        TChatRoom::TOptJson shown;
        // Both friends are invited in one message, so the retry has to cut the list down and
        // cannot simply repeat it.
        room.AddUserFromUI(QStringLiteral("T400;T500"), shown);
        ASSERT_TRUE(shown.has_value());
        const QString invitation = IdOf(*shown);
        ASSERT_EQ(WaitCompleted(invitation), msSendFail);
        room.delTalkUser(QStringLiteral("T300"));
        c.Since(room);

        // Taken after the failed try, so the request found below can only be the resend.
        const long since = LogEnd();
        const auto again = room.tryMsgRetry(invitation);
        ASSERT_TRUE(again.has_value());
        const QString notice
            = buddies->Buddy()->getUserName() + QStringLiteral("님이 최영님을 초대하였습니다.");
        // The view shows a sentence for people, whereas the published body checked below holds the
        // ids of the invited.
        EXPECT_EQ(QString::fromStdString(again->value("body", "")), notice);
        const Json sent = server.waitRequests("/talkex/publishmsg", 1, std::chrono::seconds(10), since);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["body"].value("body", ""), choi.toStdString());
        EXPECT_EQ(sent[0]["body"].value("to", ""), c.To.toStdString());
        EXPECT_EQ(copies("T300", invitation), 0) << "the member who left got it";
        const auto kept = db->getMsgByMsgId(invitation);
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(kept->value("to", ""), c.To.toStdString());
        // The store keeps both forms: the ids in "invited", from which they can be read again, and
        // the readable notice in "body".
        EXPECT_EQ(kept->value("invited", ""), choi.toStdString());
        EXPECT_EQ(QString::fromStdString(kept->value("body", "")), notice);
    }
}

TEST_F(ChatRoomSendTest, ResendingAFileThatIsGoneSendsNothingAndKeepsTheMessage)
{
    const QString path = WriteFile("gone.txt", "soon gone");
    // Refusing the upload leaves a failed message whose file was never taken, so a retry depends
    // on the local file.
    server.script("/talkex/requpauth", { { "result", 5 } });
    TChatRoom::TOptJson failed;
    room.trySendMsg(path, failed, true, QString());
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(WaitCompleted(IdOf(*failed)), msSendFail);
    QFile::remove(path);
    EXPECT_FALSE(room.tryMsgRetry(IdOf(*failed)).has_value());
    // The message must survive the vain retry, otherwise the user would lose it along with the
    // file.
    EXPECT_TRUE(db->getMsgByMsgId(IdOf(*failed)).has_value());
}

TEST_F(ChatRoomSendTest, EmoticonsNeedADescriptionObject)
{
    std::vector<QString> shown;
    // Message boxes are collected here, so the exact text can be compared.
    room.OnShowMessageEvent = [&](const QString& aText) { shown.push_back(aText); };
    // Two ways to be refused, each with its own text: not JSON at all, and a valid object that
    // lacks "desc".
    const struct {
        QString EmoticonId;
        QString MessageBox; // empty: sent
    } cases[] = {
        { QStringLiteral("not json"),
            QStringLiteral("이모티콘을 전송할 수 없습니다. emoticonid : not json") },
        { QStringLiteral("{\"name\":\"smile\"}"),
            QStringLiteral(
                "이모티콘을 전송할 수 없습니다. 필드 파싱 오류. emoticonid : {\"name\":\"smile\"}") },
        { QStringLiteral("{\"desc\":\"웃음\",\"name\":\"smile\"}"), QString() },
    };
    for (const auto& c : cases) {
        // Cleared for each case, as the texts of the case before would otherwise still be in the
        // list.
        shown.clear();
        TChatRoom::TOptJson msg;
        room.trySendEmoticon(c.EmoticonId, msg);
        if (!c.MessageBox.isEmpty()) {
            EXPECT_EQ(shown, std::vector<QString> { c.MessageBox });
            EXPECT_FALSE(msg.has_value());
            continue;
        }
        EXPECT_TRUE(shown.empty());
        ASSERT_TRUE(msg.has_value());
        EXPECT_EQ(msg->value("type", ""), "EMOTICON");
        // The description travels twice: inside the emoticon object, and in a readable line that
        // forms the encrypted body.
        EXPECT_EQ((*msg)["emoticon"].value("desc", ""), "웃음");
        EXPECT_EQ(DecryptJsonBodyField(*msg, QString()), QStringLiteral("이모티콘 : 웃음"));
        EXPECT_EQ(WaitCompleted(IdOf(*msg)), msSendOK);
    }
}

TEST_F(ChatRoomSendTest, APeersFileNameNeverLeavesTheDownloadFolder)
{
    const QByteArray data("peer's data");
    // The file is put on the server under the peer's id with the same climbing name, so the name
    // is hostile both there and in the message.
    const Json seeded = server.call("/file/seed",
        { { "msgid", "IDT2001" }, { "writertalkid", "T200" }, { "name", "../../evil.txt" },
            { "dataB64", data.toBase64().toStdString() } });
    Json msg = PeerMsg(
        "IDT2001", kLee, kMe, QDateTime::currentDateTime(), "BIN", QStringLiteral("../../evil.txt"));
    msg["attach"] = "../../evil.txt";
    msg["fileurl"] = seeded["fileurl"];
    // Stored directly, as if received, because the download looks the message up by its id.
    ASSERT_TRUE(db->insertTalkMsg(kLee, msg, msSendOK));

    bool ended = false;
    // Once set, ended stays true, so a later status event cannot undo it before the wait sees it.
    room.OnFileDownloadStatusEvent
        = [&](const THttpFileStatusMsgObj& aMsg) { ended = ended || aMsg.WorkStatus == hwtEnd; };
    ASSERT_TRUE(room.doFileDownload("T200", "IDT2001", QString(), QString(), pfwNone));
    ASSERT_TRUE(testsupport::waitUntil([&] { return ended; }, std::chrono::seconds(20)));

    const QString saved = db->GetSavedFileName("IDT2001");
    // Of "../../evil.txt" only the last part is left, and it is placed in the download folder.
    EXPECT_EQ(saved, DownloadFolder() + "evil.txt");
    EXPECT_EQ(testsupport::readFile(saved), data.toStdString());
    // The test's work folder is checked as well, so a second copy outside the download folder does
    // not go unnoticed.
    EXPECT_FALSE(QFile::exists(work.filePath("evil.txt")));
    bool isAttach = false, exists = false;
    room.getMsgFileInfo("IDT2001", isAttach, exists);
    // Once saved, the message counts as an attachment whose file exists locally.
    EXPECT_TRUE(isAttach && exists);
}

TEST_F(ChatRoomSendTest, InvitationAddsOnlyNewFriendsAndTheirReadDatesFollowThePublish)
{
    server.addUser("choi@b.com", "T400");
    AddFriend("T400", "최영", "choi@b.com");
    TChatRoom& group = owner.AddRoom(QStringLiteral("RM$T100inv"), { kLee });
    Watch(group);
    const QString choi = QStringLiteral("T400#choi@b.com");
    // Held back, so that a read receipt of one invited member comes first.
    server.script("/talkex/publishmsg", { { "delayMs", 1000 } });
    // The log position before the invitation, so requests from the set-up are not counted.
    const long since = LogEnd();

    TChatRoom::TOptJson shown;
    // Six ids, of which two are added: T300, given with its full id, and T400, given bare. T200 is
    // already a member, T100 is the user, 0000 is the system account and T999 is no friend.
    group.AddUserFromUI(QStringLiteral("T300#park@b.com,T400;T200;T100;0000;T999"), shown);
    ASSERT_TRUE(shown.has_value());
    // New members follow the old ones in the order they were given, each as a full id even when
    // given bare.
    EXPECT_EQ(group.TalkUserIdList(), QStringList({ kLee, kPark, choi }).join(u';'));
    EXPECT_EQ(DecryptJsonBodyField(*shown, QString()),
        buddies->Buddy()->getUserName() + QStringLiteral("님이 박지성, 최영님을 초대하였습니다."));
    // The receipt, dated two days back, arrives while the publish is still held, so T400 already
    // has a real read date when the publish date becomes known.
    group.recvNewMsgRead("T400", QDateTime::currentDateTime().addDays(-2), false);
    const QDateTime choiRead = group.getTalkUser("T400")->MsgReadDateTo();

    // The wait has to come before the lookup, as the publish date is known only with the
    // completion. The lambda ties the two together in one constant.
    const auto pubDate
        = [&] { return WaitCompleted(IdOf(*shown)) ? completedDate[IdOf(*shown)] : QDateTime(); }();
    const Json sent = server.waitRequests("/talkex/publishmsg", 1, std::chrono::seconds(10), since);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["body"].value("scmd", ""), "iv");
    EXPECT_EQ(sent[0]["body"].value("body", ""), (kPark + u';' + choi).toStdString());
    // Only the placeholder window takes the publish date.
    EXPECT_EQ(group.getTalkUser("T300")->MsgReadDateTo(), pubDate);
    EXPECT_EQ(db->getOtherMsgReadDate(group.RoomId(), kPark), pubDate);
    // Had the publish date been applied to everyone invited, this would have moved from two days
    // ago to now.
    EXPECT_EQ(group.getTalkUser("T400")->MsgReadDateTo(), choiRead);

    TChatRoom::TOptJson again;
    // Both are members by now, so nobody is left to invite and no message may be made.
    group.AddUserFromUI(QStringLiteral("T300;T200"), again);
    EXPECT_FALSE(again.has_value());
}

TEST_F(ChatRoomSendTest, InvitingFromAOneToOneRoomMeetsInAGroupRoom)
{
    TChatRoom::TOptJson shown;
    room.AddUserFromUI(QStringLiteral("T300"), shown);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(room.TalkUserIdList(), kLee); // the one-to-one room keeps its members
    // The invitation has created a room of its own for the three of them, found here by its
    // members.
    TChatRoom* group = owner.getChatRoomByMembers(kLee + u';' + kPark, true);
    ASSERT_NE(group, nullptr);
    // The message belongs to the new room and not to the one the user invited from, so a view must
    // go by its room id.
    EXPECT_EQ(shown->value("rmid", ""), group->RoomId().toStdString());
    // 이순신 is named too: he was in the one-to-one room, but in the group he is as new as 박지성.
    EXPECT_EQ(shown->value("body", ""),
        (buddies->Buddy()->getUserName() + QStringLiteral("님이 이순신, 박지성님을 초대하였습니다."))
            .toStdString());

    // That group room exists now: it is shown, and nothing is sent.
    const size_t rooms = owner.Rooms.size();
    TChatRoom::TOptJson again;
    room.AddUserFromUI(QStringLiteral("T300"), again);
    EXPECT_FALSE(again.has_value());
    EXPECT_EQ(owner.Rooms.size(), rooms);
}

TEST_F(ChatRoomSendTest, SecretRoomTextIsSealedUnderTheRoomKeyFirst)
{
    const QString key = QStringLiteral("Ab3-dE_fGh1jKlMn");
    TChatRoom& secret = owner.AddRoom(QStringLiteral("SM$T100s"), { kLee });
    Watch(secret);
    secret.setSecretKey(key);
    TChatRoom::TOptJson msg;
    secret.trySendMsg(QStringLiteral("둘만의 이야기"), msg, false, QString());
    ASSERT_TRUE(msg.has_value());
    EXPECT_EQ(WaitCompleted(IdOf(*msg)), msSendOK);
    const Json published = ServerMsg(IdOf(*msg));
    ASSERT_FALSE(published.is_null());
    // Both checks are needed: the first shows that the peer can read the text with the room key,
    // the second that it cannot be read without it.
    EXPECT_EQ(DecryptJsonBodyField(published, key), QStringLiteral("둘만의 이야기"));
    EXPECT_NE(DecryptJsonBodyField(published, QString()), QStringLiteral("둘만의 이야기"));
    // The push summary, which the server reads in clear, carries nothing of it.
    EXPECT_EQ(published.value("pmsg", "-"), "");
    // On this side the room still shows the plain text as its latest message.
    EXPECT_EQ(secret.RecentMsg(), QStringLiteral("둘만의 이야기"));
}

TEST_F(ChatRoomSendTest, LeavingPublishesAnExitOnlyFromARoomWithMessages)
{
    // Three rooms for three outcomes: kLee has messages and a member, lone has a message but no
    // member, and quiet has a member but no message.
    const QString lone = QStringLiteral("RM$T100lone");
    const QString quiet = QStringLiteral("RM$T100quiet");
    owner.AddRoom(lone, {});
    owner.AddRoom(quiet, { kLee });
    ASSERT_TRUE(
        db->insertTalkMsg(kLee, PeerMsg("IDT2009", kLee, kMe, QDateTime::currentDateTime()), msSendOK));
    ASSERT_TRUE(
        db->insertTalkMsg(lone, PeerMsg("IDT1009", kMe, QString(), QDateTime::currentDateTime()), msSendOK));
    const long since = LogEnd();
    // All three are left in one go before any answer is handled, so only what needs no server can
    // be done by the next check.
    for (const QString& id : { kLee, quiet, lone })
        owner.getChatRoom(id)->tryExit();
    // A room without messages goes at once; the others once the server took their exits.
    EXPECT_EQ(owner.Removed, (std::vector<QString> { quiet }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return owner.Removed.size() == 3; }));
    // The answers may come in either order, so the last two are sorted: "RM$T100lone" comes before
    // kLee's id, as R sorts before T. The first stays in place, being the one that went at once.
    std::sort(owner.Removed.begin() + 1, owner.Removed.end());
    EXPECT_EQ(owner.Removed, (std::vector<QString> { quiet, lone, kLee }));

    const Json sent = server.waitRequests("/talkex/publishmsg", 2, std::chrono::seconds(10), since);
    // Two requests for three rooms: the quiet one published nothing.
    ASSERT_EQ(sent.size(), 2u);
    // Keyed by recipient because the order in which the two exits arrive is not fixed.
    std::map<std::string, Json> exits; // by recipient
    for (const Json& entry : sent)
        exits[entry["body"].value("to", "")] = entry["body"];
    EXPECT_EQ(exits[kLee.toStdString()].value("scmd", ""), "ex");
    // Nobody is left: the exit goes to the service account.
    const Json& fromLone = exits[TTalkJsonSpec::GetServiceFullTalkID().toStdString()];
    EXPECT_EQ(fromLone.value("scmd", ""), "ex");
    EXPECT_EQ(fromLone.value("rmid", ""), lone.toStdString());
    EXPECT_EQ(fromLone.value("ton", ""), TChatRoom::kServiceAccountName);
}

// An exit the server does not take leaves the room where it is and tells the
// caller why: the server refused it (a result, an HTTP error), or its answer
// never came (kept past the time limit, or dripped), when the server may have
// taken it: the owner is asked to find out, and until it has, the room stays
// left (nothing is written into it). Nothing more happens while an exit is
// on its way. The next exit is taken and the room goes. A room freed while its
// exit is on its way tells nobody. The room's row keeps the exit from before
// it goes until it is settled, for a program that ends meanwhile.
TEST_F(ChatRoomSendTest, AnExitTheServerDoesNotTakeLeavesTheRoomAndTellsTheCallerWhy)
{
    // Shortens the time allowed for an exchange, so the slow answers below run out within the
    // test's own waits.
    const commtest::ExchangeTimeLimit limit(std::chrono::milliseconds(1500));
    ASSERT_TRUE(
        db->insertTalkMsg(kLee, PeerMsg("IDT2011", kLee, kMe, QDateTime::currentDateTime()), msSendOK));
    // The pending mark is kept in the room's row. Without a row stored() would be false throughout
    // and the checks for true would fail.
    ASSERT_TRUE(
        db->updateRoomInfo(kLee, kLee, QString(), kLee, QString(), QDateTime::currentDateTime(), false));
    const auto stored = [&] {
        const std::optional<TChatRoomInfo> row = db->getChatRoomInfoWithRoomID(kLee);
        return row && row->ExitPending;
    };
    const QString refusedText = QString::fromUtf8(TChatRoom::kExitRefusedText);
    const QString unansweredText = QString::fromUtf8(TChatRoom::kExitUnansweredText);
    const struct {
        const char* Name;
        Json Script;
        // Refers to one of the two texts above, which lets the loop tell the kinds of fault apart
        // by address.
        const QString& Told;
    } faults[] = {
        { "result 5", { { "result", 5 } }, refusedText },
        { "HTTP 500", { { "status", 500 } }, refusedText },
        { commtest::kSlowAnswers[0].Name, commtest::kSlowAnswers[0].Script, unansweredText },
        { commtest::kSlowAnswers[1].Name, commtest::kSlowAnswers[1].Script, unansweredText },
    };
    QStringList shown;
    room.OnShowMessageEvent = [&](const QString& aText) { shown << aText; };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.Name);
        server.script("/talkex/publishmsg", f.Script, 2); // the exit and its resend
        QStringList told;
        const size_t asked = owner.ExitsUnanswered.size();
        room.tryExit([&](const QString& aText) { told << aText; });
        // Called while the first exit is still on its way. It must do nothing, so its callback
        // never adds a second line to told.
        room.tryExit([&](const QString& aText) { told << aText; });
        EXPECT_TRUE(room.Leaving());
        // The mark is in the store as soon as tryExit() returns, before any answer: a program
        // ending now would still find it.
        EXPECT_TRUE(stored());
        ASSERT_TRUE(testsupport::waitUntil([&] { return !told.isEmpty(); }, std::chrono::seconds(20)));
        // The condition never holds, so this just waits 100 ms, in which a second answer would
        // turn up.
        testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(100));
        EXPECT_EQ(told, QStringList { f.Told }) << "the second try went out too";
        const bool unanswered = &f.Told == &unansweredText;
        EXPECT_EQ(owner.ExitsUnanswered.size(), asked + (unanswered ? 1 : 0));
        // After a refusal the user is certainly still in the room and it is usable again. Without
        // an answer this is unknown, so the room and its row stay marked as leaving.
        EXPECT_EQ(room.Leaving(), unanswered);
        EXPECT_EQ(stored(), unanswered);
        if (unanswered) {
            shown.clear();
            // Leaving blocks writing: no message is made, and the user is told why.
            TChatRoom::TOptJson text;
            room.trySendMsg(QStringLiteral("나가는 중의 글"), text, false, QString());
            EXPECT_FALSE(text.has_value()) << "written into a room the user may have left";
            EXPECT_EQ(shown, QStringList { QString::fromUtf8(TChatRoom::kLeavingText) });
            // Settles the open question the other way: the mark goes from both the room and its
            // row, which the next round needs in order to start afresh.
            room.ExitNotTaken(); // what the owner finds out
            EXPECT_FALSE(room.Leaving());
            EXPECT_FALSE(stored());
        }
        EXPECT_TRUE(owner.Removed.empty());
        // Drops scripted answers this round did not use, which would otherwise hit the next exit.
        server.call("/script/clear");
    }
    // The callback is for failures only, so with the faults gone any call to it fails the test.
    room.tryExit([](const QString&) { ADD_FAILURE() << "refused"; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return !owner.Removed.empty(); }));
    EXPECT_EQ(owner.Removed, std::vector<QString> { kLee });
    // Leaving() does not go back to false after success, so nothing can be written before the
    // owner removes the room.
    EXPECT_TRUE(room.Leaving()) << "the room waits for its removal";

    TChatRoom& other = owner.AddRoom(QStringLiteral("RM$T100freed"), { kLee, kPark });
    ASSERT_TRUE(db->insertTalkMsg(
        other.RoomId(), PeerMsg("IDT2012", kLee, kMe, QDateTime::currentDateTime()), msSendOK));
    server.script("/talkex/publishmsg", commtest::kSlowAnswers[0].Script);
    // A resend comes only from a room that waited the exit out.
    server.script(
        "/talkex/publishmsg", testsupport::StandInServer::optionalScript(commtest::kSlowAnswers[0].Script));
    // Taken just before the exit, so the wait below recognises exactly one new request.
    const size_t sent = server.log(0, "/talkex/publishmsg").size();
    bool told = false;
    other.tryExit([&](const QString&) { told = true; });
    ASSERT_TRUE(other.Leaving());
    // The room may be freed only once its exit is really under way; freed earlier, the test would
    // pass without trying the case.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return server.log(0, "/talkex/publishmsg").size() == sent + 1;
    })) << "the exit never reached the server";
    // Destroys the room, so other must not be used after this line.
    owner.Rooms.erase(other.RoomId());
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(told);
    // Still only the first room: one freed in the middle of its exit is not reported as removed
    // either.
    EXPECT_EQ(owner.Removed, std::vector<QString> { kLee });
}

} // namespace
