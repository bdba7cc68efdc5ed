// What users state about themselves, seen by other clients, each a program of
// its own, through the stand-in server: a changed profile with its picture,
// a presence state, and a notice to the whole domain.
#include "tests/e2e/support/E2ETest.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>

#include <string>

namespace {

using namespace e2e;

class ProfileE2ETest : public E2ETest {
protected:
    // The contact as the peer's directory holds it, once aDone holds.
    Json WaitBuddy(PeerClient& aPeer, const TUser& aUser, const PeerClient::EventMatch& aDone)
    {
        return aPeer.waitState("buddy", { { "talkId", aUser.TalkId } }, aDone).value_or(Json());
    }
};

TEST_F(ProfileE2ETest, AChangedProfileAndItsPictureShowOnAnotherClientAfterItsProfileSync)
{
    PeerClient& kim = Start(kKim);
    PeerClient& lee = Start(kLee);
    const Json before = lee.command("buddy", { { "talkId", kKim.TalkId } });
    ASSERT_TRUE(before.value("known", false));

    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString picture = home.file(QStringLiteral("kim.png"));
    ASSERT_TRUE(image.save(picture));
    ASSERT_TRUE(
        kim.command("updateProfile",
               { { "name", "김민수 과장" }, { "nick", "외근 중" }, { "picture", picture.toStdString() } })
            .value("updated", false));
    const Json mine = kim.command("buddy", { { "talkId", kKim.TalkId } });
    ASSERT_EQ(mine.value("picVer", 0), before.value("picVer", 0) + 1);

    // The server's profile notice brings Lee's profile sync, a few seconds later.
    const Json seen = WaitBuddy(lee, kKim, [&](const Json& aBuddy) {
        return aBuddy.value("name", "") == "김민수 과장"
            && aBuddy.value("picVer", 0) == mine.value("picVer", 0);
    });
    EXPECT_EQ(seen.value("nick", ""), "외근 중");
    // The thumbnail comes when the contact is shown, the full picture when it is opened.
    lee.command("viewBuddy", { { "talkId", kKim.TalkId } });
    const Json shown
        = WaitBuddy(lee, kKim, [](const Json& aBuddy) { return aBuddy.value("hasPicture", false); });
    const QImage thumbnail
        = QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(shown.value("picture", ""))));
    EXPECT_EQ(thumbnail.pixelColor(thumbnail.rect().center()), QColor(Qt::darkCyan));
    const std::string saved = lee.command("downloadPicture", { { "talkId", kKim.TalkId } }).value("path", "");
    const std::string bytes = testsupport::readFile(QString::fromStdString(saved));
    ASSERT_FALSE(bytes.empty()) << saved;
    const Json uploaded
        = server.call("/file/get", { { "fileurl", shown.value("picUrl", "") }, { "talkpart", kKim.TalkId } });
    EXPECT_EQ(QByteArray::fromStdString(bytes).toBase64().toStdString(), uploaded.value("plainB64", ""))
        << "the picture Kim sent, byte for byte";
    const QImage full = QImage::fromData(QByteArray::fromStdString(bytes));
    EXPECT_EQ(full.pixelColor(full.rect().center()), QColor(Qt::darkCyan));
}

TEST_F(ProfileE2ETest, APresenceSetOnOneClientIsSeenOnAnother)
{
    PeerClient& kim = Start(kKim);
    PeerClient& lee = Start(kLee);
    for (const int state : { 3 /* meeting */, 5 /* eating */ }) {
        SCOPED_TRACE(state);
        kim.command("setPresence", { { "state", state } });
        EXPECT_TRUE(lee.waitEvent(
            [&](const Json& aEvent) {
                return aEvent.value("event", "") == "presence" && aEvent.value("talkId", "") == kKim.TalkId
                    && aEvent.value("state", -1) == state;
            },
            PeerClient::kDefaultTimeout, lee.eventMark()));
    }
}

TEST_F(ProfileE2ETest, ANoticeReachesEveryUserOfTheDomainAndNoOneElse)
{
    const TUser outsider { "choi@c.com", "T900", "최유리" };
    AddUser(outsider);
    PeerClient& kim = Start(kKim);
    PeerClient& lee = Start(kLee);
    PeerClient& park = Start(kPark);
    ASSERT_TRUE(kim.command("broadcast", { { "text", "오늘 18시 서버 점검" } }).value("sent", false));

    // Each user of the domain reads it in the one-to-one room with the sender.
    for (PeerClient* peer : { &lee, &park }) {
        SCOPED_TRACE(peer->name());
        const auto message = peer->waitEvent(Named("message", "room", TalkUserId(kKim)));
        ASSERT_TRUE(message);
        EXPECT_EQ((*message)["body"], "오늘 18시 서버 점검");
        EXPECT_EQ((*message)["from"], TalkUserId(kKim));
    }
    EXPECT_TRUE(ServerTable(outsider).empty());
}

} // namespace
