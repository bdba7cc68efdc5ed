// Desktop notices of messengers that run side by side: each messenger is a
// program with its session and its companion beside it (quenza_peer_window
// sits next to Ardeno), and the stand-in desktop notification service shows
// what the companions post, on a private session bus.
#include "tests/companion/NotificationBus.h"
#include "tests/e2e/support/E2ETest.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace e2e;
using testsupport::waitUntil;

class NoticeCompanionTest : public E2ETest {
protected:
    void SetUp() override
    {
        E2ETest::SetUp();
        QString why;
        ASSERT_TRUE(bus.start(why)) << why.toStdString();
        ASSERT_TRUE(runtime.isValid());
    }

    // A client of the user in a home of its own, on the runtime folder that
    // all clients of the test share, signed in and synced. With aWithCompanion
    // it is a messenger whose companion has reported in; without, a station
    // that has no companion beside it, as the demonstration's colleague.
    PeerClient& StartOnSharedRuntime(const TUser& aUser, bool aWithCompanion)
    {
        peers.push_back(std::make_unique<PeerClient>(server,
            PeerAccount { aUser.Email, kPassword, std::string("DEVICE-") + aUser.TalkId },
            std::string(aUser.Email),
            aWithCompanion ? QStringLiteral(QUENZA_PEER_WINDOW_PROGRAM) : PeerClient::program()));
        PeerClient& peer = *peers.back();
        peer.setEnvironmentValue(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        EXPECT_TRUE(peer.start()) << aUser.Email;
        if (aWithCompanion) {
            EXPECT_TRUE(peer.waitEvent(Named("companionReady"))) << aUser.Email << ": no companion";
        }
        return peer;
    }

    // Sends aText in a room of the two and waits for its notice on the desktop.
    bool NoticeShows(PeerClient& aFrom, const TUser& aTo, const std::string& aText)
    {
        const std::string room = OpenRoom(aFrom, { aTo });
        aFrom.command("send", { { "room", room }, { "text", aText } });
        const QString body = QString::fromStdString(aText);
        return waitUntil(
            [&] {
                for (const QJsonValue notice : bus.calls(QStringLiteral("Notify")))
                    if (notice[QStringLiteral("body")].toString() == body)
                        return true;
                return false;
            },
            PeerClient::kDefaultTimeout);
    }

    TNotificationBus bus;
    QTemporaryDir runtime;
};

// Two messengers with homes of their own on one runtime folder, and a station
// without a companion started after them there: each messenger keeps the
// companion it started, and when one messenger ends, the other's notices
// still show.
TEST_F(NoticeCompanionTest, TwoHomesOnOneRuntimeFolderKeepTheirOwnCompanions)
{
    PeerClient& kim = StartOnSharedRuntime(kKim, true);
    PeerClient& park = StartOnSharedRuntime(kPark, true);
    PeerClient& lee = StartOnSharedRuntime(kLee, false);
    ASSERT_FALSE(HasFailure());

    EXPECT_TRUE(NoticeShows(lee, kKim, "민수 씨, 회의 자료 보냈어요")) << "no notice for Kim";
    EXPECT_TRUE(NoticeShows(lee, kPark, "지성 씨, 오후에 통화 가능해요?")) << "no notice for Park";

    park.stop();
    EXPECT_TRUE(NoticeShows(lee, kKim, "민수 씨, 확인 부탁해요")) << "no notice for Kim after Park ended";
    EXPECT_TRUE(kim.running());
}

} // namespace
