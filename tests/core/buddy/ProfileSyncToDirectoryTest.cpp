// A profile sync from the stand-in server applied to the directory as the
// session applies it: profiles land in the records and the local store, a new
// session reads the same directory back, and a state change reaches its
// contact with one event.
#include "comm/sync/ClientProfileSyncAgent.h"
#include "core/buddy/BuddyMgr.h"
#include "core/store/DbMgr.h"
#include "tests/comm/agent/CommTestSupport.h"
#include "tests/comm/sync/SyncTestSupport.h"
#include "tests/core/store/StoreTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;
using testsupport::StandInServer;

class ProfileSyncToDirectoryTest : public testing::Test {
protected:
    static void SetUpTestSuite() { TBuddyMgr::loadAdminProfile(); }
    static void TearDownTestSuite() { TBuddyMgr::FreeAdminProfile(); }

    void SetUp() override
    {
        QDir().mkpath(Folder());
        OpenDirectory();
        agent = synctest::MakeSyncAgent<TClientProfileSyncAgent>(server, user, "/talkex/requestprofsync",
            Folder(), std::make_shared<synctest::TSignalOnlyClock>());
        synctest::ParseProfilesAsTheSession(*agent);
        // What the session does with a finished profile sync.
        agent->setOnWorkComplete([this](const TAgtReqStatus& aStatus, bool) {
            // Counted before the early return below, so Sync stops waiting even when a completion
            // brings no parser.
            ++completions;
            // A cast to a reference throws std::bad_cast when the status is of another type, so
            // this handler fits only agents that report TProfileSyncAgtStatus.
            const auto& status = dynamic_cast<const TProfileSyncAgtStatus&>(aStatus);
            const TSyncProfileParser* parser = status.getParserObj();
            if (!parser)
                return;
            // Profiles go before states because a contact that is new in this batch has no record
            // until its profile is applied, and the loop below would pass over its state.
            if (parser->ProfileList().Count() > 0)
                directory->parseProfileList(parser->ProfileList());
            for (const auto& [talkId, state] : parser->StatusList()) {
                TBuddy* buddy = directory->getBuddy(talkId);
                // States of ids without a record are dropped, and the record that Buddy() returns
                // is skipped.
                if (buddy && buddy != directory->Buddy())
                    directory->parseState(buddy, state.getDeviceState(), state.getUserState());
            }
        });
        // Activated last, when the handler is in place, so no completion can go uncounted.
        agent->SetActive(true);
    }

    // The handler reaches the directory through the captured this, so the agent goes while
    // directory and store still exist.
    void TearDown() override { agent.reset(); }

    QString Folder() const { return user.home.file("account/"); }

    void OpenDirectory()
    {
        // The directory was built on *store, so it has to go before the store is replaced. The new
        // directory needs its event handlers set again; the counters keep their values.
        directory.reset();
        store = std::make_unique<TDbMgr>(
            Folder(), user.account.talkId, QStringLiteral("UUID"), false, user.account.userId);
        directory = std::make_unique<TBuddyMgr>(*store, *user.setting, user.account.talkId, false);
        directory->setOnBuddyProfileUpdateEvent([this] { ++profileEvents; });
        directory->setOnBuddyStatusUpdateEvent([this] { ++statusEvents; });
    }

    void Sync(ESyncType aType)
    {
        // Taken before the request, so even an immediate completion counts as a new one.
        const int before = completions;
        agent->requestSync("pa", aType, QString());
        // A failed ASSERT in a helper leaves only the helper: after a timeout the test is marked
        // as failed but carries on.
        ASSERT_TRUE(testsupport::waitUntil([&] { return completions > before; }));
    }

    void SetProfile(const char* aTalkId, const Json& aItem)
    {
        server.call("/profile/set", { { "talkid", aTalkId }, { "profile", aItem } });
    }

    // What a new session can know of a contact: everything but others' presence.
    std::string Snapshot()
    {
        // One line per contact, beginning with the talk id and a bar and ending in a newline. The
        // restart test cuts lines out by exactly this form.
        std::string all;
        for (const TContactCopy& contact : TBuddyMgr::GetExcludeList(directory->CopyContacts(), QString())) {
            const TBuddy& b = *directory->getBuddyByPureTalkID(contact.TalkId);
            all += QStringList { b.TalkId(), b.UserId(), b.getUserName(), b.UserNicName(), b.UserTel(),
                QString::number(b.ProfileVer()), QString::number(b.ProfilePicVer()),
                b.ProfilePicThumbnailUrl(), b.ProfilePicUrl(), QString::number(b.FriendType()), b.OfficeTel(),
                b.OfficeExt() }
                       .join(u'|')
                       .toStdString()
                + "\n";
        }
        return all;
    }

    // Members are built in order of declaration, and the user needs the server, so the server
    // stays first.
    StandInServer server;
    commtest::SignedInUser user { server, "kim@b.com", "0123" };
    std::unique_ptr<TDbMgr> store;
    std::unique_ptr<TBuddyMgr> directory;
    std::unique_ptr<TClientProfileSyncAgent> agent;
    int completions = 0;
    int profileEvents = 0;
    int statusEvents = 0;
};

TEST_F(ProfileSyncToDirectoryTest, ABatchLandsInTheDirectoryAndTheStoreAndComesBackAfterARestart)
{
    for (const char* talkId : { "0456", "0789", "0555", "0666", "0777" })
        server.addUser(std::string("u") + talkId + "@b.com", talkId);
    // The full case, with two keys the client does not know, "pfuture" and "fnewkey", which must
    // not disturb the rest. The server's fstate 5 arrives as usBusy.
    SetProfile("0456",
        { { "ftype", 0 }, { "fstate", 5 },
            { "fprofile",
                { { "pver", 3 }, { "pname", "이영희" }, { "pnicname", "오늘도 😀 화이팅" },
                    { "userid", "lee@b.com" }, { "telno", "010-1234-5678" },
                    { "ptnail", "http://cdn/t/0456" }, { "ppicver", 2 }, { "ppicurl", "http://cdn/p/0456" },
                    { "poffice", { { "tel", "02-555-0101" }, { "ext", "101" } } },
                    { "pfuture", { { "a", 1 } } } } },
            { "fnewkey", "x" } });
    SetProfile("0789", { { "ftype", 0 }, { "fprofile", { { "pver", 1 } } } });
    SetProfile("0555",
        { { "ftype", 0 },
            { "fprofile",
                { { "pver", 1 }, { "pname", "" }, { "pnicname", "" }, { "userid", "choi@b.com" } } } });
    SetProfile("0666", { { "ftype", 1 }, { "fprofile", { { "pver", 1 }, { "pname", "남" } } } });
    // A number where an object belongs: this contact gets no record, and the other four still
    // land.
    SetProfile("0777", { { "ftype", 0 }, { "fprofile", 7 } });

    Sync(stProfileOnly);

    const TBuddy* lee = directory->getBuddy(QStringLiteral("0456#lee@b.com"));
    ASSERT_NE(lee, nullptr);
    EXPECT_EQ(lee->getUserName(), "이영희");
    EXPECT_EQ(lee->UserNicName(), "오늘도 😀 화이팅");
    EXPECT_EQ(lee->OfficeExt(), "101");
    EXPECT_EQ(lee->UserState(), usBusy);
    const TBuddy* park = directory->getBuddyByPureTalkID(QStringLiteral("0789"));
    ASSERT_NE(park, nullptr);
    EXPECT_EQ(park->getUserName(), ""); // no name and no user id yet
    EXPECT_EQ(directory->getBuddy(QStringLiteral("0555"))->getUserName(), "choi@b.com");
    EXPECT_EQ(directory->getBuddy(QStringLiteral("0666"))->FriendType(), fstNotFriend);
    EXPECT_EQ(directory->getBuddyByPureTalkID(QStringLiteral("0777")), nullptr);
    // The ids stand in the order the contacts were added, not sorted.
    EXPECT_EQ(directory->ProfileUpdateBuddyList().ids(), (QStringList { "0456", "0789", "0555", "0666" }));

    storetest::RawDb raw(Folder() + "QuenzaV2.db3");
    // The telephone is stored with a leading underscore. fstate and fdevicestate are 0 although
    // the record is already busy: the state was applied after the profile and does not show in the
    // row.
    EXPECT_EQ(raw.value("SELECT tb_userid, tb_username, tb_usernicname, tb_usertel, tb_additionalinfo "
                        "FROM talkbuddys WHERE tb_talkid = '0456'"),
        "lee@b.com|이영희|오늘도 😀 "
        "화이팅|_010-1234-5678|{\"pver\":3,\"ppicver\":2,\"ppicurl\":\"http:\\/\\/cdn\\/p\\/"
        "0456\",\"ptnail\":\"http:\\/\\/cdn\\/t\\/"
        "0456\",\"fstate\":0,\"ftype\":0,\"fdevicestate\":0,\"poffice\":{"
        "\"tel\":\"02-555-0101\",\"ext\":\"101\"}}");
    // 0666 is in the directory but not in the table, as its friend type is fstNotFriend. 0789 does
    // have a row, even without a user id.
    EXPECT_EQ(raw.rows("SELECT tb_talkid FROM talkbuddys ORDER BY tb_talkid"),
        (std::vector<std::string> { "0456", "0555", "0789" }));

    // A new session: the stored contacts come back as they were. (Park has no
    // user id, so the store does not bring him back.)
    std::string before = Snapshot();
    // Cuts from the talk id through the newline: a line starting at 40 with its newline at 70
    // loses 70 - 40 + 1 = 31 characters. Both contacts must be in the snapshot, since erase throws
    // when find has found nothing.
    before.erase(before.find("0789|"), before.find('\n', before.find("0789|")) - before.find("0789|") + 1);
    before.erase(before.find("0666|"), before.find('\n', before.find("0666|")) - before.find("0666|") + 1);
    OpenDirectory();
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(ProfileSyncToDirectoryTest, AStateChangeReachesItsContactWithOneEvent)
{
    server.addUser("lee@b.com", "0456");
    SetProfile("0456",
        { { "ftype", 0 }, { "fstate", 1 }, { "fprofile", { { "pver", 1 }, { "pname", "이영희" } } } });
    Sync(stProfileOnly);
    // Takes in the states known so far, so that the next sync brings just the change made below.
    Sync(stStateOnly); // the states set so far
    profileEvents = statusEvents = 0;
    directory->StatusUpdateBuddyList().clear();

    // The single number 7 arrives as two values, dsOnline and usMeeting, which the handler passes
    // on in one parseState call.
    server.call("/state/set", { { "talkid", "0456" }, { "state", 7 } });
    Sync(stStateOnly);
    const TBuddy* lee = directory->getBuddyByPureTalkID(QStringLiteral("0456"));
    EXPECT_EQ(lee->DeviceState(), dsOnline);
    EXPECT_EQ(lee->UserState(), usMeeting);
    EXPECT_EQ(statusEvents, 1);
    EXPECT_EQ(profileEvents, 0);
    EXPECT_EQ(directory->StatusUpdateBuddyList().ids(), QStringList { "0456" });
}

} // namespace
