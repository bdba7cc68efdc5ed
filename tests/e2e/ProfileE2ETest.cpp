// What users state about themselves, seen by other clients, each a program of
// its own, through the stand-in server: a changed profile with its picture,
// a presence state, a notice to the whole domain, and the online counts of
// an organisation chart one of them publishes.
#include "tests/e2e/support/E2ETest.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>

#include <map>
#include <string>
#include <utility>

namespace {

using namespace e2e;

class ProfileE2ETest : public E2ETest {
protected:
    // The contact as the peer's directory holds it, once aDone holds (empty when it never does).
    Json WaitBuddy(PeerClient& aPeer, const TUser& aUser, const PeerClient::EventMatch& aDone)
    {
        return aPeer.waitState("buddy", { { "talkId", aUser.TalkId } }, aDone).value_or(Json::object());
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
        EXPECT_EQ(peer->query("SELECT tr_roomid FROM talkmsg WHERE tm_msgid = ?", { (*message)["id"] }),
            (PeerClient::Rows { { TalkUserId(kKim) } }));
        EXPECT_EQ(StoredText(*peer, (*message)["id"]), "오늘 18시 서버 점검");
    }
    EXPECT_TRUE(ServerTable(outsider).empty());
}

TEST_F(ProfileE2ETest, PresenceAndProfileChangesReachEveryOtherClientAndTheirStores)
{
    PeerClient& kim = Start(kKim);
    PeerClient& lee = Start(kLee);
    PeerClient& park = Start(kPark);
    // The presence first: the profile sync that follows keeps it.
    kim.command("setPresence", { { "state", 2 /* busy */ } });
    for (PeerClient* peer : { &lee, &park })
        EXPECT_FALSE(
            WaitBuddy(*peer, kKim, [](const Json& aBuddy) { return aBuddy.value("state", -1) == 2; }).empty())
            << peer->name();
    ASSERT_TRUE(kim.command("updateProfile", { { "name", "김민수 팀장" }, { "nick", "출장 중 ✈️" } })
                    .value("updated", false));
    for (PeerClient* peer : { &lee, &park }) {
        SCOPED_TRACE(peer->name());
        const Json seen = WaitBuddy(
            *peer, kKim, [](const Json& aBuddy) { return aBuddy.value("name", "") == "김민수 팀장"; });
        EXPECT_EQ(seen.value("nick", ""), "출장 중 ✈️");
        EXPECT_EQ(seen.value("state", -1), 2);
        // The contact as the store file keeps it; another's presence lives in memory only.
        EXPECT_EQ(peer->query("SELECT tb_username, tb_usernicname FROM talkbuddys WHERE tb_talkid = ?",
                      { kKim.TalkId }),
            (PeerClient::Rows { { "김민수 팀장", "출장 중 ✈️" } }));
    }
    EXPECT_EQ(kim.query("SELECT tb_username, json_extract(tb_additionalinfo, '$.fstate') FROM talkbuddys "
                        "WHERE tb_talkid = ?",
                  { kKim.TalkId }),
        (PeerClient::Rows { { "김민수 팀장", "2" } }));
}

TEST_F(ProfileE2ETest, AnAnnouncedOrganisationChartShowsEachClientTheOnlineCountsOfTheFacts)
{
    // Two users who never sign in: one with an account, one without.
    const TUser jung { "jung@b.com", "T400", "정다은" };
    AddUser(jung);
    PeerClient& kim = Start(kKim);
    PeerClient& lee = Start(kLee);
    PeerClient& park = Start(kPark);
    struct TMember {
        const char* UserId;
        const char* TalkId; // empty: no messenger account
        const char* Department;
        bool SignedIn;
    };
    const TMember members[] = {
        { kKim.Email, kKim.TalkId, "000002", true },
        { kLee.Email, kLee.TalkId, "000002", true },
        { jung.Email, jung.TalkId, "000002", false },
        { kPark.Email, kPark.TalkId, "000003", true },
        { "han@b.com", "", "000003", false },
    };
    // A head office (000001) over a sales (000002) and a research department (000003).
    Json list = Json::array({ { { "nt", 0 }, { "nc", "000001" }, { "nn", "본사" }, { "orgid", "D0" } },
        { { "nt", 0 }, { "nc", "000002" }, { "pnc", "000001" }, { "nn", "영업부" }, { "orgid", "D1" } },
        { { "nt", 0 }, { "nc", "000003" }, { "pnc", "000001" }, { "nn", "연구소" }, { "orgid", "D2" } } });
    int code = 10;
    for (const TMember& member : members)
        list.push_back({ { "nt", 1 }, { "nc", "0000" + std::to_string(code++) }, { "pnc", member.Department },
            { "nn", member.UserId }, { "userid", member.UserId }, { "talkid", member.TalkId },
            { "pos", "과장" } });
    const Json chart = { { "ocver", 3 }, { "ocdomain", kDomain }, { "oclist", list } };
    // The server announces the chart to every user of the domain.
    const Json seeded = server.call("/file/seed",
        { { "msgid", "OC3" }, { "writertalkid", "0000" }, { "name", "org.json" },
            { "dataB64", QByteArray::fromStdString(chart.dump()).toBase64().toStdString() } });
    server.call("/msg/inject",
        { { "msg",
            { { "mcmd", "imsg" }, { "scmd", "oc" }, { "id", "OC3" }, { "from", "0000" }, { "stid", "ADMIN" },
                { "ver", 2 }, { "to", TalkUserId(kKim) + ";" + TalkUserId(kLee) + ";" + TalkUserId(kPark) },
                { "ocver", 3 }, { "fileurl", seeded["fileurl"] } } } });

    for (PeerClient* peer : { &kim, &lee, &park }) {
        SCOPED_TRACE(peer->name());
        // The counts from the facts: the users below a department but the viewer, online once signed in.
        std::map<std::string, std::pair<int, int>> expected;
        for (const TMember& member : members) {
            if (peer->account().email == member.UserId)
                continue;
            for (const std::string& department : { std::string(member.Department), std::string("000001") }) {
                expected[department].first += member.SignedIn ? 1 : 0;
                ++expected[department].second;
            }
        }
        Json counts = Json::object();
        for (const auto& [department, count] : expected)
            counts[department] = { count.first, count.second };
        const auto shown = peer->waitState("orgChart", Json::object(), [&](const Json& aChart) {
            return aChart.value("version", -1) == 3 && aChart["counts"] == counts;
        });
        EXPECT_TRUE(shown) << "counts of " << counts.dump() << ", shown " << peer->command("orgChart").dump();
        // The store file keeps the chart as it was published.
        const auto stored = peer->query("SELECT oc_ver, oc_orgchart FROM orgchart");
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0][0], "3");
        EXPECT_EQ(Json::parse(stored[0][1]), chart);
    }
}

} // namespace
