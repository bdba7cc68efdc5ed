// The buddy directory on a real local store: start-up, lookups, lists, names
// from ids, and profile and presence changes with their events.
#include "BuddyTestSupport.h"

#include "core/buddy/BuddyPictures.h"
#include "foundation/platform/QtImgLib.h"

namespace {

using namespace buddytest;

// Adds a stock of three contacts, lookup tables and storage for profile JSON to the directory
// fixture. Tests that need an empty directory call Open() instead of OpenWithContacts().
class BuddyMgrTest : public DirectoryTest {
protected:
    // Lee (friend), Park (friend, user id without its own domain part) and Choi
    // (not a friend), all stored; then the directory.
    void OpenWithContacts()
    {
        Open();
        directory->parseProfile(QStringLiteral("0456"), fstFriend,
            Ptr(Profile(1, "이영희", "lee@example.com")), dsOnline, usOnLine);
        directory->parseProfile(QStringLiteral("0789"), fstFriend,
            Ptr(Profile(1, "박민수", "park@other.org")), dsOffline, usOnLine);
        // Choi comes in as a friend first, because the profile of a non-friend is not applied. The
        // second call, without a profile, then takes the friendship away and leaves the name,
        // address and stored row.
        directory->parseProfile(
            QStringLiteral("0999"), fstFriend, Ptr(Profile(1, "최", "choi@example.com")), dsOnline, usOnLine);
        directory->parseProfile(QStringLiteral("0999"), fstNotFriend, nullptr, dsOnline, usOnLine);
        // The setup raises events of its own; clearing the counters and both lists lets each test
        // count from zero.
        profileEvents = statusEvents = 0;
        directory->ProfileUpdateBuddyList().clear();
        directory->StatusUpdateBuddyList().clear();
    }

    // Gives parseProfile a pointer to a temporary profile. The JSON stays in held until the
    // fixture ends, so the pointer outlives the call.
    const Json* Ptr(Json aJson)
    {
        held.push_back(std::move(aJson));
        return &held.back();
    }

    // What getBuddy finds for each key: a talk id, or null for nothing.
    struct TLookup {
        const char* key;
        const char* found;
    };
    // A missing contact is compared as the text "null", so a failure prints both sides in readable
    // form. aWhen tells apart the stages of a test that looks up the same keys more than once.
    void ExpectLookups(std::initializer_list<TLookup> aCases, const char* aWhen)
    {
        for (const TLookup& c : aCases) {
            const TBuddy* buddy = directory->getBuddy(QString::fromUtf8(c.key));
            EXPECT_EQ(buddy ? buddy->TalkId().toStdString() : std::string("null"), c.found ? c.found : "null")
                << c.key << " " << aWhen;
        }
    }

    // A list and not a vector: adding an element does not move the others, so pointers given out
    // earlier by Ptr stay valid.
    std::list<Json> held;
};

TEST_F(BuddyMgrTest, AnEmptyStoreGivesTheOwnRecordAndTheSystemAccounts)
{
    Open();
    ASSERT_NE(directory->Buddy(), nullptr);
    EXPECT_EQ(directory->Buddy()->TalkId(), kMyTalkId);
    // With no name known yet, the user id serves as the display name.
    EXPECT_EQ(directory->Buddy()->getUserName(), kMyUserId);
    EXPECT_FALSE(directory->Buddy()->IsBot());
    EXPECT_EQ(Row("0123"), "<none>"); // in memory only

    const struct {
        const char* talkId;
        const char* userId;
        const char* name;
        TBuddyBotType type;
    } accounts[] = {
        { "0000", "admin@quenza.kr", "Quenza", bbtAdmin },
        { "0001", "memo@quenza.kr", "메모", bbtMemo },
        { "0002", "broadcast@example.com", "공지", bbtAdmin },
    };
    for (const auto& a : accounts) {
        const TBuddy* buddy = directory->getBuddyByPureTalkID(QString::fromLatin1(a.talkId));
        ASSERT_NE(buddy, nullptr) << a.talkId;
        EXPECT_EQ(buddy->UserId(), a.userId);
        EXPECT_EQ(buddy->getUserName(), QString::fromUtf8(a.name));
        EXPECT_EQ(buddy->BuddyBotType(), a.type);
        EXPECT_TRUE(buddy->IsBot());
        EXPECT_EQ(buddy->DeviceState(), dsOnline);
        // The system accounts bring pictures of their own, so they must not pass for contacts with
        // the default one.
        EXPECT_FALSE(TBuddyMgr::IsDefaultProfThumImg(buddy->PicBase64Img()));
    }
    EXPECT_EQ(directory->getBuddyByPureTalkID(QStringLiteral("0003")), nullptr);
    directory->addGWBotProfile();
    EXPECT_EQ(directory->getBuddyByPureTalkID(QStringLiteral("0003"))->UserId(), "groupware@quenza.kr");
    // The own record, the three accounts above and the groupware account that was just added: 1 +
    // 3 + 1 = 5.
    EXPECT_EQ(directory->Count(), 5);
}

TEST_F(BuddyMgrTest, TheOwnRecordTakesTheSignedInUserId)
{
    Open();
    directory->parseProfile(
        kMyTalkId, fstFriend, Ptr(Profile(1, "김철수", "old@example.com")), dsOnline, usBusy);
    // The row takes the synced address as it came, although the user signed in with another one.
    // Its fstate stays 0 even though the sync said usBusy.
    EXPECT_EQ(Row("0123"),
        "old@example.com|김철수||_|{\"pver\":1,\"ppicver\":0,\"ppicurl\":\"\",\"ptnail\":\"\","
        "\"fstate\":0,\"ftype\":0,\"fdevicestate\":0,\"poffice\":{\"tel\":\"\",\"ext\":\"\"}}");
    EXPECT_EQ(directory->Buddy()->UserState(), usOnLine); // the sync does not set the user's own presence

    Reopen();
    EXPECT_EQ(directory->Buddy()->UserId(), kMyUserId);
    EXPECT_EQ(directory->Buddy()->getUserName(), "김철수");
}

TEST_F(BuddyMgrTest, LookupsByTalkIdUserIdAndName)
{
    OpenWithContacts();
    // A key may be a talk id, with anything from "#" on ignored, a full address, the part of an
    // address before "@", or a display name. Letter case counts, and an empty talk id before "#"
    // finds nothing.
    ExpectLookups(
        {
            { "0456", "0456" },
            { "0456#anything", "0456" },
            { "lee@example.com", "0456" },
            { "lee", "0456" },
            { "park", "0789" },
            { "park@example.com", nullptr }, // with a domain only the exact address
            { "LEE@example.com", nullptr },
            { "이영희", "0456" },
            { "", nullptr },
            { "#", nullptr },
            { "nobody", nullptr },
        },
        "");
    EXPECT_EQ(directory->getTalkIdFromUserId(QStringLiteral("park")), "0789");
    // An unknown user id gives an empty string here, where getBuddy gives null.
    EXPECT_EQ(directory->getTalkIdFromUserId(QStringLiteral("nobody")), "");
}

// Lookups by user id and name read an index the directory keeps: it follows
// every contact that comes, changes its names, is replaced or goes, and of
// contacts with the same key finds the one that had it first.
TEST_F(BuddyMgrTest, LookupsByUserIdAndNameFollowContactsThatComeChangeAndGo)
{
    OpenWithContacts();
    // Version 2 is newer than the stored 1, so name and address are replaced. The old full keys
    // must stop working, while "lee" goes on finding 0456 because the new address begins the same
    // way.
    directory->parseProfile(
        QStringLiteral("0456"), fstFriend, Ptr(Profile(2, "이순신", "lee@new.org")), dsOnline, usOnLine);
    // This contact shares the name and the short user id "park" with 0789. The earlier holder
    // keeps both keys, and the newcomer is found by its full address.
    directory->parseProfile(
        QStringLiteral("0555"), fstFriend, Ptr(Profile(1, "박민수", "park@third.org")), dsOnline, usOnLine);
    directory->setMyUserName(QStringLiteral("김철수"));
    ExpectLookups(
        {
            { "lee@example.com", nullptr },
            { "이영희", nullptr },
            { "lee@new.org", "0456" },
            { "lee", "0456" },
            { "이순신", "0456" },
            { "park", "0789" },
            { "박민수", "0789" },
            { "park@third.org", "0555" },
            { "김철수", "0123" },
            { "kim", "0123" },
        },
        "after the changes");

    // The shared keys must pass to 0555 when their first holder goes, not vanish with it. The full
    // address of 0789 has no other holder and finds nothing afterwards.
    directory->delBuddy(QStringLiteral("0789"));
    directory->addGWBotProfile();
    directory->addGWBotProfile(); // replaced
    ExpectLookups(
        {
            { "park", "0555" },
            { "박민수", "0555" },
            { "park@other.org", nullptr },
            { "groupware@quenza.kr", "0003" },
            { "그룹웨어", "0003" },
        },
        "after one went and one was replaced");

    // A new session's directory indexes the contacts as it reads them.
    Reopen();
    // "choi" is found although Choi is no longer a friend: losing the friendship did not remove
    // the row.
    ExpectLookups(
        {
            { "lee", "0456" },
            { "이순신", "0456" },
            { "이영희", nullptr },
            { "park", "0555" },
            { "choi", "0999" },
        },
        "after a restart");
}

TEST_F(BuddyMgrTest, BuddyListsOfferFriendsTheMemoPadAndOnRequestBotsAndTheUser)
{
    OpenWithContacts();
    // The ids are sorted before joining, so the cases below check who is in the list and not in
    // what order getBuddyList gives them.
    const auto TalkIds = [](const TBuddyList& list) {
        QStringList ids;
        for (const TBuddyListEntry& entry : list) {
            EXPECT_EQ(entry.Name, entry.Buddy->getUserName());
            ids << entry.Buddy->TalkId();
        }
        ids.sort();
        return ids.join(u',').toStdString();
    };
    // The memo pad 0001 is offered in each case, the other two bots only with the first flag and
    // the own record only with the second. Choi, not a friend, is missing throughout.
    const struct {
        bool bots;
        bool me;
        const char* ids;
    } cases[] = {
        { false, false, "0001,0456,0789" },
        { true, false, "0000,0001,0002,0456,0789" },
        { false, true, "0001,0123,0456,0789" },
    };
    for (const auto& c : cases) {
        TBuddyList list;
        directory->getBuddyList(list, c.bots, c.me);
        EXPECT_EQ(TalkIds(list), c.ids);
    }

    // The copies hold seven contacts: the user, three accounts, Lee, Park and Choi. Two are
    // excluded, leaving five. Lee is matched although the address in the list is in other letter
    // case, and the trailing ";" excludes nothing more.
    const TContactCopies rest = TBuddyMgr::GetExcludeList(
        directory->CopyContacts(), QStringLiteral("0456#LEE@example.com;0000#admin@quenza.kr;"));
    QStringList names;
    for (const TContactCopy& contact : rest)
        names << contact.Name;
    // The names are not sorted by the test, so this also fixes the order in which the remaining
    // contacts come.
    EXPECT_EQ(names.join(u','), "kim@example.com,공지,메모,박민수,최");
}

TEST_F(BuddyMgrTest, ListsSortByNameInAnyLetterCaseAndEqualNamesKeepTheirOrder)
{
    Open();
    // Given in this order; the expected place of each follows its name.
    const struct {
        // "_x" comes first because names compare in small letters: "_" sorts before "a" but after
        // "Z". "Émile" follows "Zed", so accented letters go by code point and not next to their
        // base letter.
        const char* name;
        // Counted from 1. Names equal but for letter case get places in the order they are given,
        // such as "bob" 5 and "BOB" 6, which an unstable sort could swap.
        int place;
    } cases[] = {
        { "bob", 5 },
        { "Émile", 10 },
        { "Alice", 2 },
        { "박민수", 15 },
        { "ſam", 7 }, // folds to "sam"
        { "alice", 3 },
        { "𐐨", 17 },
        { "BOB", 6 },
        { "_x", 1 }, // "_" is between the capitals and the small letters
        { "émile", 11 },
        { "Zed", 9 },
        { "Sam", 8 },
        { "가나다", 14 },
        { "Σοφ", 12 },
        { "alice2", 4 },
        { "𐐀", 18 }, // the capital of "𐐨", outside the basic plane
        { "ςοφ", 13 }, // the final sigma folds to the small one
        { "이영희", 16 },
    };
    TBuddyList list;
    QStringList expected(std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const QString talkId = QString::number(2000 + i);
        // A user id of its own for each contact, so they differ even where the names fold to the
        // same text.
        const std::string userId = "user" + std::to_string(i) + "@example.com";
        directory->parseProfile(
            talkId, fstFriend, Ptr(Profile(1, cases[i].name, userId.c_str())), dsOnline, usOnLine);
        TBuddy* buddy = directory->getBuddyByPureTalkID(talkId);
        ASSERT_NE(buddy, nullptr);
        list.push_back({ buddy->getUserName(), buddy });
        // The first case, "bob", has talk id 2000 and place 5, so expected[4] becomes "2000".
        expected[cases[i].place - 1] = talkId;
    }
    TBuddyMgr::SortByName(list);
    QStringList sorted;
    for (const TBuddyListEntry& entry : list) {
        // The name and the record pointer of an entry must move together when the list is sorted.
        EXPECT_EQ(entry.Name, entry.Buddy->getUserName());
        sorted << entry.Buddy->TalkId();
    }
    EXPECT_EQ(sorted, expected);
}

TEST_F(BuddyMgrTest, NamesFromIds)
{
    OpenWithContacts();
    // Both ";" and "," split the ids. An unknown entry is kept as its whole text, an empty one
    // gives an empty name between two separators, and repeated ids give repeated names.
    const struct {
        const char* ids;
        const char* separator;
        const char* names;
    } cases[] = {
        { "0456#lee@example.com;0789#park@other.org", ", ", "이영희, 박민수" },
        { "0456#lee@example.com,0789#park@other.org", ";", "이영희;박민수" },
        { "0123#kim@example.com", ", ", "kim@example.com" },
        { "0456#lee@example.com;0456#lee@example.com", "/", "이영희/이영희" },
        { "5555#x@y.z;0456", ", ", "5555#x@y.z, 이영희" },
        { "0456;;0789", "|", "이영희||박민수" },
        { "", ", ", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(directory->convertIdsToNames(QString::fromUtf8(c.ids), QString::fromUtf8(c.separator)),
            QString::fromUtf8(c.names))
            << c.ids;

    // TalkIdsToUserNames differs on unknown ids: it drops them, together with their separator, so
    // a list of strangers gives an empty string. Repeats are kept, and the separator is fixed to
    // ", ".
    const struct {
        const char* ids;
        const char* names;
    } known[] = {
        { "0456#lee@example.com;5555#x@y.z;0789#park@other.org", "이영희, 박민수" },
        { "0123#kim@example.com;0456#lee@example.com;0456#lee@example.com",
            "kim@example.com, 이영희, 이영희" },
        { "5555#x@y.z", "" },
        { "", "" },
    };
    for (const auto& c : known)
        EXPECT_EQ(directory->TalkIdsToUserNames(QString::fromUtf8(c.ids)), QString::fromUtf8(c.names))
            << c.ids;
}

TEST_F(BuddyMgrTest, ProfilesLandInTheStoreAndRaiseOneEventPerChange)
{
    OpenWithContacts();
    EXPECT_EQ(Row("0456"),
        "lee@example.com|이영희||_|{\"pver\":1,\"ppicver\":0,\"ppicurl\":\"\",\"ptnail\":\"\","
        "\"fstate\":0,\"ftype\":0,\"fdevicestate\":0,\"poffice\":{\"tel\":\"\",\"ext\":\"\"}}");

    // Not newer: no change, no event, but presence still applies.
    directory->parseProfile(
        QStringLiteral("0456"), fstFriend, Ptr(Profile(1, "other", "x@y")), dsOnline, usBusy);
    EXPECT_EQ(profileEvents, 0);
    // The profile has the stored version 1 and is ignored, but usOnLine to usBusy is a real change
    // of presence and raises its event.
    EXPECT_EQ(statusEvents, 1);
    EXPECT_EQ(directory->getBuddy(QStringLiteral("0456"))->UserState(), usBusy);

    directory->parseProfile(
        QStringLiteral("0456"), fstFriend, Ptr(Profile(2, "이영희2", "lee@example.com")), dsOnline, usBusy);
    directory->parseProfile(
        QStringLiteral("0456"), fstFriend, Ptr(Profile(3, "이영희3", "lee@example.com")), dsOnline, usBusy);
    EXPECT_EQ(profileEvents, 2);
    // Two events, yet the id is listed once: the list gathers who changed, not how often.
    EXPECT_EQ(directory->ProfileUpdateBuddyList().ids(), QStringList { "0456" });
    // Both newer profiles repeat dsOnline and usBusy, so presence did not change again.
    EXPECT_EQ(statusEvents, 1);
    // The length is in UTF-8 bytes: 15 for the address, 1 for the bar, 9 for the three Hangul
    // syllables and 1 for the "3" make 26.
    EXPECT_EQ(Row("0456").substr(0, 26), "lee@example.com|이영희3");
}

TEST_F(BuddyMgrTest, ANonFriendIsKeptInMemoryUntilItBecomesAFriend)
{
    Open();
    directory->parseProfile(
        QStringLiteral("0777"), fstNotFriend, Ptr(Profile(1, "정", "jung@example.com")), dsOnline, usOnLine);
    const TBuddy* buddy = directory->getBuddyByPureTalkID(QStringLiteral("0777"));
    ASSERT_NE(buddy, nullptr);
    EXPECT_EQ(buddy->ProfileVer(), 0); // the profile of a non-friend is not applied
    // The new contact is announced even though its profile was left out and no row was written.
    EXPECT_EQ(profileEvents, 1);
    EXPECT_EQ(Row("0777"), "<none>");

    // The same version 1 is taken this time, because the record in memory is still at version 0.
    directory->parseProfile(
        QStringLiteral("0777"), fstFriend, Ptr(Profile(1, "정", "jung@example.com")), dsOnline, usOnLine);
    // 16 bytes of address, a bar, 3 bytes for the one syllable and another bar make 21.
    EXPECT_EQ(Row("0777").substr(0, 21), "jung@example.com|정|");
    Reopen();
    ASSERT_NE(directory->getBuddyByPureTalkID(QStringLiteral("0777")), nullptr);
}

TEST_F(BuddyMgrTest, ASyncedTalkIdNeverTakesOverAContactFoundByNameOrUserId)
{
    OpenWithContacts();
    // A new user whose talk id equals Lee's user-id name and Park's display name.
    directory->parseProfile(QStringLiteral("lee"), fstFriend, Ptr(Profile(5, "새 사용자", "new@example.com")),
        dsOnline, usOnLine);
    directory->parseProfile(QStringLiteral("박민수"), fstFriend,
        Ptr(Profile(5, "또 다른", "other@example.com")), dsOnline, usOnLine);
    EXPECT_EQ(directory->getBuddyByPureTalkID(QStringLiteral("0456"))->getUserName(), "이영희");
    EXPECT_EQ(directory->getBuddyByPureTalkID(QStringLiteral("0789"))->getUserName(), "박민수");
    EXPECT_EQ(directory->getBuddyByPureTalkID(QStringLiteral("lee"))->getUserName(), "새 사용자");
}

TEST_F(BuddyMgrTest, PresenceChangesRaiseOneEventAndOnlyTheUsersOwnIsStored)
{
    OpenWithContacts();
    TBuddy* lee = directory->getBuddy(QStringLiteral("0456"));
    directory->parseState(lee, dsOnline, usOnLine); // unchanged
    // A null record is accepted and changes nothing.
    directory->parseState(nullptr, dsOnline, usAway);
    EXPECT_EQ(statusEvents, 0);

    directory->parseState(lee, dsOnline, usMeeting);
    EXPECT_EQ(statusEvents, 1);
    EXPECT_EQ(directory->StatusUpdateBuddyList().ids(), QStringList { "0456" });
    // Lee is in a meeting now, but the row still has the state written with the profile.
    EXPECT_NE(Row("0456").find("\"fstate\":0"), std::string::npos);

    // Gives the user a row first: on a new store the own record lives in memory only, and there
    // would be no row to read the state from.
    directory->parseProfile(
        kMyTalkId, fstFriend, Ptr(Profile(1, "김철수", "kim@example.com")), dsOnline, usOnLine);
    directory->parseState(directory->Buddy(), dsOnline, usEat);
    // The stored numbers are not those of a synced profile list: usEat is written as 5 here, while
    // an item arriving with fstate 5 is read as usBusy.
    EXPECT_NE(Row("0123").find("\"fstate\":5,\"ftype\":0,\"fdevicestate\":1"), std::string::npos)
        << Row("0123");
}

TEST_F(BuddyMgrTest, ABatchHoldsTheEventsUntilItEnds)
{
    OpenWithContacts();
    directory->beginUpdate();
    directory->parseProfile(
        QStringLiteral("0456"), fstFriend, Ptr(Profile(2, "a", "lee@example.com")), dsOnline, usAway);
    directory->parseProfile(
        QStringLiteral("0789"), fstFriend, Ptr(Profile(2, "b", "park@other.org")), dsOnline, usAway);
    EXPECT_EQ(profileEvents + statusEvents, 0);
    directory->endUpdate();
    // Two contacts changed both profile and presence. The four changes end in one event of each
    // kind, with both ids in the list.
    EXPECT_EQ(profileEvents, 1);
    EXPECT_EQ(statusEvents, 1);
    EXPECT_EQ(directory->ProfileUpdateBuddyList().ids(), (QStringList { "0456", "0789" }));
    // The lists are emptied so that the next batch has nothing to report; an empty batch must not
    // raise a profile event.
    directory->ProfileUpdateBuddyList().clear();
    directory->StatusUpdateBuddyList().clear();
    directory->beginUpdate();
    directory->endUpdate();
    EXPECT_EQ(profileEvents, 1);
}

TEST_F(BuddyMgrTest, ProfileListItemsReadTheirPresenceAndMalformedOnesAreSkipped)
{
    Open();
    TKeyedList<Json> list;
    // Writes the talk id into the item as well as using it as the key, so the two agree.
    const auto Add = [&](const char* talkId, Json item) {
        item["ftalkid"] = talkId;
        list.Set(QString::fromLatin1(talkId), std::move(item));
    };
    // Without fstate the contact counts as online.
    Add("1001", { { "ftype", 0 }, { "fprofile", Profile(1, "a", "a@x") } });
    Add("1002", { { "ftype", 0 }, { "fstate", 5 }, { "fprofile", Profile(1, "b", "b@x") } });
    // This value gives dsOffline with usIdle, so a single number from the server sets both device
    // and user state.
    Add("1003", { { "ftype", 0 }, { "fstate", 12 }, { "fprofile", Profile(1, "c", "c@x") } });
    // Five ways to be malformed: no profile, no ftype, a profile that is text, an ftype that is
    // text and an fstate that is text. Numbers in quotes are not converted, and a skipped item
    // leaves no contact behind.
    Add("1004", { { "ftype", 0 } });
    Add("1005", { { "fprofile", Profile(1, "e", "e@x") } });
    Add("1006", { { "ftype", 0 }, { "fprofile", "not an object" } });
    Add("1007", { { "ftype", "0" }, { "fprofile", Profile(1, "g", "g@x") } });
    Add("1008", { { "ftype", 0 }, { "fstate", "3" }, { "fprofile", Profile(1, "h", "h@x") } });
    // A well-formed item among the malformed ones must still be applied, so one bad item does not
    // cost the rest of the list.
    Add("1009", { { "ftype", 0 }, { "fprofile", Profile(1, "i", "i@x") } });
    directory->parseProfileList(list);

    const struct {
        const char* talkId;
        TDeviceState device;
        TUserStateType state;
    } applied[] = { { "1001", dsOnline, usOnLine }, { "1002", dsOnline, usBusy },
        { "1003", dsOffline, usIdle }, { "1009", dsOnline, usOnLine } };
    for (const auto& a : applied) {
        const TBuddy* buddy = directory->getBuddyByPureTalkID(QString::fromLatin1(a.talkId));
        ASSERT_NE(buddy, nullptr) << a.talkId;
        EXPECT_EQ(buddy->DeviceState(), a.device) << a.talkId;
        EXPECT_EQ(buddy->UserState(), a.state) << a.talkId;
    }
    for (const char* skipped : { "1004", "1005", "1006", "1007", "1008" })
        EXPECT_EQ(directory->getBuddyByPureTalkID(QString::fromLatin1(skipped)), nullptr) << skipped;
}

TEST_F(BuddyMgrTest, ClearingAtStartKeepsOnlyTheOwnRowAndDeletingRemovesRecordAndRow)
{
    OpenWithContacts();
    directory->parseProfile(
        kMyTalkId, fstFriend, Ptr(Profile(1, "김철수", "kim@example.com")), dsOnline, usOnLine);
    directory->delBuddy(QStringLiteral("0789"));
    EXPECT_EQ(directory->getBuddyByPureTalkID(QStringLiteral("0789")), nullptr);
    EXPECT_EQ(Row("0789"), "<none>");
    // Deleting the own talk id has no effect: Buddy() must still give a record afterwards.
    directory->delBuddy(kMyTalkId);
    EXPECT_EQ(directory->Buddy()->TalkId(), kMyTalkId);

    directory->parseProfile(
        kMyTalkId, fstFriend, Ptr(Profile(2, "김철수", "kim@example.com")), dsOnline, usOnLine);
    // The old directory is gone before the next one opens the same store with clearing turned on.
    directory.reset();
    Open(true);
    // Reads the table itself, not the directory, to show that the friends' rows were removed and
    // not merely left unread.
    EXPECT_EQ(Raw().rows("SELECT tb_talkid FROM talkbuddys"), std::vector<std::string> { "0123" });
    EXPECT_EQ(directory->getBuddyByPureTalkID(QStringLiteral("0456")), nullptr);
}

TEST_F(BuddyMgrTest, TheDefaultPictureIsKnownByItsExactText)
{
    Open();
    const QString text = TBuddyPictures::DefaultPictureBase64();
    // The comparison is on the whole text: one added line break or one missing character makes it
    // a picture of the contact's own.
    EXPECT_TRUE(TBuddyMgr::IsDefaultProfThumImg(text));
    EXPECT_FALSE(TBuddyMgr::IsDefaultProfThumImg(text + "\n"));
    EXPECT_FALSE(TBuddyMgr::IsDefaultProfThumImg(text.left(text.size() - 1)));
    // An unknown key gives the default picture and not an empty text, so callers have something to
    // draw.
    EXPECT_EQ(directory->getBuddyPicBase64Img(QStringLiteral("nobody")), text);
    EXPECT_EQ(directory->PicDefBitmap().size(), QSize(58, 58));

    QImage picture;
    directory->GetDefBuddyPicPitmap(picture, 36);
    EXPECT_EQ(picture.size(), QSize(36, 36));
}

TEST_F(BuddyMgrTest, PicturesDrawnWithTheMaskOfTheirSize)
{
    Open();
    // The masks are compared by address, so MaskForSize must return the directory's own image and
    // not a copy. Size 55 gets the round 58 mask even though a circle was asked for.
    const struct {
        int size;
        bool circle;
        const QImage* mask;
    } cases[] = {
        { 36, true, &directory->CircleMaskBitmap36() },
        { 36, false, &directory->RoundMaskBitmap36() },
        { 54, false, &directory->RoundMaskBitmap54() },
        { 55, true, &directory->RoundMaskBitmap58() },
    };
    for (const auto& c : cases)
        EXPECT_EQ(&directory->MaskForSize(c.size, c.circle), c.mask) << c.size;

    // A stored picture is cut by the 58-pixel mask: its corner is clear.
    TBuddy* memo = directory->getBuddyByPureTalkID(QStringLiteral("0001"));
    ASSERT_TRUE(memo->HasOwnPicture());
    EXPECT_EQ(memo->GetPicBitmap()->pixelColor(0, 0).alpha(), 0);

    // Offline dims the picture and adds the offline badge at the bottom right.
    QImage online, offline;
    // Both drawings use the same arguments; the device state set in between is the one difference.
    memo->getBuddyPicBitmap(online, 54, true, 14, false, false);
    memo->setDeviceState(dsOffline);
    memo->getBuddyPicBitmap(offline, 54, true, 14, false, false);
    EXPECT_EQ(offline.size(), QSize(54, 54));
    // The centre lies outside the badge, so a difference here comes from the dimming.
    EXPECT_NE(online.pixelColor(27, 27), offline.pixelColor(27, 27));
    // A 14-pixel badge in the corner of a 54-pixel picture starts at 54 - 14 = 40, so picture
    // pixel 47 is badge pixel 47 - 40 = 7.
    EXPECT_EQ(offline.pixelColor(47, 47), directory->StateBmpOffLine().pixelColor(7, 7));
}

} // namespace

namespace {

using namespace buddytest;

// Replaces the download of full pictures with a job that writes a local file and records its call.
// Sizes and colours tell the sources apart: the download is 200 pixels and blue, the thumbnail 58
// and red.
class FullPictureTest : public DirectoryTest {
protected:
    FullPictureTest()
    {
        Open();
        // QImage::save does not create folders, so the store path must exist before a job runs.
        QDir().mkpath(directory->getProfilePicStorePath());
        directory->setOnPrepareUserProfileDownload([this](const QString& aTalkId, const QString& aPicUrl,
                                                       int aPicVer) -> TBuddyPictureSet::TUserProfileJob {
            // The outer arguments are references, so the job copies them and can run after the
            // hook has returned.
            return [=, this](QString& aSavedFileName, const std::atomic<bool>*) {
                // Recorded before serve is looked at, so failed attempts count as well.
                downloads << aTalkId + ' ' + aPicUrl + ' ' + QString::number(aPicVer);
                if (!serve)
                    return false;
                QImage picture(200, 200, QImage::Format_ARGB32);
                picture.fill(Qt::blue);
                // The name has neither the talk id nor the version in it, so a later lookup can
                // reach the file only through what was noted about it.
                aSavedFileName = directory->getProfilePicStorePath() + "lee large.png";
                return picture.save(aSavedFileName);
            };
        });
        lee = directory->MakeManualBuddy(QStringLiteral("0456"), QStringLiteral("lee@example.com"), QString(),
            QString(), QString(), QString(), QString(), bbtAdmin);
        QImage thumbnail(58, 58, QImage::Format_ARGB32);
        thumbnail.fill(Qt::red);
        lee->SetPicBase64Img(TQtImgLib::BitmapToPngBase64(thumbnail));
    }

    // Owned by the test. As a member of the derived fixture it is destroyed before the members of
    // the base.
    std::unique_ptr<TBuddy> lee;
    QStringList downloads;
    bool serve = true;
};

TEST_F(FullPictureTest, TheFullPictureIsDownloadedOnceAndFoundThroughItsSideFile)
{
    lee->setProfilePicUrl(QStringLiteral("http://cdn/p/0456"));
    lee->setProfilePicVer(3);
    QImage picture;
    lee->GetOrgPicBitmap(picture);
    EXPECT_EQ(picture.size(), QSize(200, 200));
    // Nothing new may be recorded by this second call: the file of the first one is found again.
    lee->GetOrgPicBitmap(picture);
    EXPECT_EQ(downloads, QStringList { "0456 http://cdn/p/0456 3" });
    // The side file is named after talk id and version, 0456 and 3, and holds the file name
    // without its folder.
    EXPECT_EQ(testsupport::readFile(directory->getProfilePicStorePath() + "0456_3.meta"),
        "[FileInfo]\nFileName=lee large.png\n");

    // A newer version has a side file of its own.
    lee->setProfilePicVer(4);
    serve = false;
    lee->GetOrgPicBitmap(picture);
    // Version 4 has no side file yet, so a second download is tried, and it fails because serve is
    // off.
    EXPECT_EQ(downloads.size(), 2);
    // Red in the middle of the 58-pixel picture also shows that the blue file of version 3 was not
    // used for version 4.
    EXPECT_EQ(picture.pixelColor(29, 29), QColor(Qt::red)) << "the thumbnail stands in";
}

TEST_F(FullPictureTest, WithoutAnnouncedPictureTheThumbnailIsShown)
{
    // Neither a picture address nor a version was set on lee, so no job may be started.
    QImage picture;
    lee->GetOrgPicBitmap(picture);
    EXPECT_TRUE(downloads.isEmpty());
    EXPECT_EQ(picture.size(), QSize(58, 58));
}

} // namespace
