// The demonstration's answering colleague, 이영희 (scripts/demo/colleague.py
// on the tests' station program), beside the demo user on a station of his
// own: she answers what he writes, and not the notices his invitations and
// his leaving a room leave in her rooms.
#include "tests/e2e/support/PeerClient.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace {

using e2e::PeerAccount;
using e2e::PeerClient;
using Json = nlohmann::ordered_json;
using testsupport::waitUntil;

constexpr char kCode[] = "135790";
constexpr char kDemoUser[] = "kim.minsu@hanul.example";
constexpr char kColleagueTalkId[] = "T1002";
// The demo's team room, which both are in.
constexpr char kTeamRoom[] = "RM$T100520261201093000000";
// Her answers come in turn: this is the first.
const std::string kFirstAnswer = "네, 확인했습니다!";
constexpr auto kTimeout = std::chrono::seconds(60);

class DemoColleagueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const Json login = server.seedDemo(kCode);
        ASSERT_TRUE(colleagueHome.isValid());
        testsupport::endWithTest(colleague);
        colleague.start(QStringLiteral("/usr/bin/python3"),
            { QStringLiteral("-B"),
                qEnvironmentVariable("QUENZA_SOURCE_DIR") + QStringLiteral("/scripts/demo/colleague.py"),
                QStringLiteral("--peer"), PeerClient::program(), QStringLiteral("--home"),
                colleagueHome.path(), QStringLiteral("--control-port"), QString::number(server.controlPort()),
                QStringLiteral("--http-port"), QString::number(server.httpPort()),
                QStringLiteral("--push-port"), QString::number(server.wsPort()) });
        ASSERT_TRUE(waitUntil(
            [&] {
                colleagueLog += colleague.readAllStandardError();
                return colleagueLog.contains("이영희 is online");
            },
            kTimeout))
            << colleagueLog.toStdString();
        kim = std::make_unique<PeerClient>(
            server, PeerAccount { kDemoUser, login["password"].get<std::string>(), "DEVICE-KIM" }, "kim");
        ASSERT_TRUE(kim->start());
    }

    void TearDown() override
    {
        kim.reset();
        // Her stdin closed, she ends and her station with her.
        colleague.closeWriteChannel();
        EXPECT_TRUE(colleague.waitForFinished(30000));
    }

    // The messages of a kind in her table on the server, from a talk id.
    Json TheirMessages(const char* aScmd, const std::string& aFrom) const
    {
        const Json table = server.call("/table/get", { { "talkid", kColleagueTalkId }, { "tbl", "im" } });
        Json found = Json::array();
        for (const Json& message : table["messages"])
            if (message.value("scmd", "") == aScmd && message.value("from", "").rfind(aFrom, 0) == 0)
                found.push_back(message);
        return found;
    }

    testsupport::StandInServer server;
    QTemporaryDir colleagueHome;
    QProcess colleague;
    QByteArray colleagueLog;
    std::unique_ptr<PeerClient> kim;
};

TEST_F(DemoColleagueTest, SheAnswersWhatTheUserWritesAndNotTheNoticesOfHisInvitationOrExit)
{
    const size_t answersBefore = TheirMessages("wr", kColleagueTalkId).size();
    // He invites a colleague into the team room and leaves it; both notices reach her first.
    kim->command("invite", { { "room", kTeamRoom }, { "members", { "T1006" } } });
    kim->command("leave", { { "room", kTeamRoom } });
    ASSERT_TRUE(waitUntil(
        [&] {
            return !TheirMessages("iv", kim->talkId()).empty() && !TheirMessages("ex", kim->talkId()).empty();
        },
        kTimeout));

    // Then he writes to her: her answer is her first.
    const std::string room
        = kim->command("openRoom", { { "members", { kColleagueTalkId } } }).value("room", "");
    ASSERT_FALSE(room.empty());
    const std::string sent
        = kim->command("send", { { "room", room }, { "text", "안녕하세요, 자료 보냈습니다." } })
              .value("id", "");
    // Her first message in the room after his.
    const auto answerIn = [&](const Json& aRoom) -> Json {
        bool after = false;
        for (const Json& message : aRoom["messages"]) {
            if (after && message.value("from", "").rfind(kColleagueTalkId, 0) == 0)
                return message;
            after = after || message.value("id", "") == sent;
        }
        return nullptr;
    };
    const auto answered = kim->waitState(
        "room", { { "room", room } }, [&](const Json& aRoom) { return !answerIn(aRoom).is_null(); },
        kTimeout);
    ASSERT_TRUE(answered.has_value()) << colleagueLog.toStdString();
    EXPECT_EQ(answerIn(*answered).value("body", ""), kFirstAnswer) << "she answered a notice before";
    EXPECT_EQ(TheirMessages("wr", kColleagueTalkId).size(), answersBefore + 1)
        << TheirMessages("wr", kColleagueTalkId).dump();
}

} // namespace
