// Contacts, the organisation chart and macros.
#include "TablesTestSupport.h"

#include <functional>
#include <thread>

using namespace storetest;

namespace {

using DbContactsTest = TablesTest;

// Gives every contact the same telephone number, state, picture and picture version, so a test can
// name the one field it changes and see the others stay. The id and the user id have no default,
// because they tell the rows apart.
TBuddyRow Buddy(const QString& talkId, const QString& userId, const QString& name = QStringLiteral("이영희"))
{
    TBuddyRow buddy;
    buddy.TalkId = talkId;
    buddy.UserId = userId;
    buddy.UserName = name;
    // The quote, the underscore and the percent sign mean something in SQL text or in LIKE
    // patterns; they have to come back unchanged.
    buddy.UserNicName = QStringLiteral("좋은 하루 '_%");
    buddy.UserTel = QStringLiteral("01012345678");
    buddy.AdditionalInfo = QStringLiteral("{\"pver\":3,\"fstate\":0}");
    buddy.PicBase64Img = QStringLiteral("iVBORw0KGgo=");
    buddy.ThumbNailPicVer = 7;
    return buddy;
}

// With `clear` set, loading also deletes rows from the table, so it is not a plain read.
std::vector<TBuddyRow> Load(TDbMgr& store, bool clear = false)
{
    std::vector<TBuddyRow> buddies;
    store.loadBuddys(buddies, clear);
    return buddies;
}

// Compares the loaded row field by field with the one given, and looks at the table itself where
// the stored form differs.
TEST_F(DbContactsTest, ABuddyIsStoredInItsRowFormAndLoadedBack)
{
    TBuddyRow lee = Buddy(QStringLiteral("0456"), QStringLiteral("lee_o'neil%@example.com"));
    store().addBuddy(lee);
    EXPECT_TRUE(store().checkBuddyExist(QStringLiteral("0456")));
    // 0456 and 456 would be equal as numbers; ids are compared as text, leading zero included.
    EXPECT_FALSE(store().checkBuddyExist(QStringLiteral("456")));
    // The telephone number is stored with an underscore before it, which loading takes off again.
    EXPECT_EQ(raw().value("SELECT tb_usertel FROM talkbuddys"), "_01012345678");

    const std::vector<TBuddyRow> loaded = Load(store());
    ASSERT_EQ(loaded.size(), 1u);
    const TBuddyRow& row = loaded[0];
    EXPECT_EQ(row.TalkId, lee.TalkId);
    EXPECT_EQ(row.UserId, lee.UserId);
    EXPECT_EQ(row.UserName, lee.UserName);
    EXPECT_EQ(row.UserNicName, lee.UserNicName);
    EXPECT_EQ(row.UserTel, lee.UserTel);
    EXPECT_EQ(row.AdditionalInfo, lee.AdditionalInfo);
    EXPECT_EQ(row.PicBase64Img, lee.PicBase64Img);
    EXPECT_EQ(row.ThumbNailPicVer, 7);

    lee.UserName = QStringLiteral("바뀐 이름");
    // The same talk id again: the rows() check below expects a single row with the new name, not
    // two.
    store().addBuddy(lee);
    EXPECT_EQ(raw().rows("SELECT tb_username FROM talkbuddys"), std::vector<std::string> { "바뀐 이름" })
        << "the row is replaced";
    store().delBuddy(QStringLiteral("0456"));
    EXPECT_FALSE(store().checkBuddyExist(QStringLiteral("0456")));
}

TEST_F(DbContactsTest, LongTextsAreCutAndABlankNameBecomesTheUserId)
{
    // One character over the limit of 30. The characters take several bytes in UTF-8, so the test
    // also shows that the cut counts characters and not bytes.
    TBuddyRow buddy = Buddy(QStringLiteral("0456"), QStringLiteral("lee@example.com"), QString(31, u'가'));
    buddy.UserNicName = QString(40, u'n');
    // 22 digits. The stored text is cut to 20 characters with the underscore counted, so 19 digits
    // remain.
    buddy.UserTel = QStringLiteral("0101234567890123456789");
    store().addBuddy(buddy);
    // Two spaces, not an empty name: a name of blanks alone counts as missing.
    TBuddyRow blank = Buddy(QStringLiteral("0789"), QStringLiteral("park@example.com"), QStringLiteral("  "));
    store().addBuddy(blank);

    EXPECT_EQ(raw().rows("SELECT tb_username, tb_usernicname, tb_usertel FROM talkbuddys ORDER BY tb_talkid"),
        (std::vector<std::string> {
            QString(30, u'가').toStdString() + '|' + std::string(30, 'n') + "|_0101234567890123456",
            "park@example.com|좋은 하루 '_%|_01012345678",
        }));
}

TEST_F(DbContactsTest, LoadingRepairsTelephoneNumbersAndSkipsIncompleteRows)
{
    // Written past addBuddy, which would have put the numbers into their stored form. The rows
    // hold a proper number, one kept as an integer that lost its leading zero, one without the
    // underscore, a blank user id and a missing number.
    raw().exec("INSERT INTO talkbuddys (tb_talkid, tb_userid, tb_username, tb_usertel) VALUES "
               "('0001', 'a@x', 'b', '_0101111'),"
               "('0002', 'b@x', 'c', 1012345678),"
               "('0003', 'c@x', 'a', '0212345678'),"
               "('0004', ' ', 'd', '_1'),"
               "('0005', 'e@x', 'e', NULL)");
    std::vector<std::string> got;
    for (const TBuddyRow& buddy : Load(store()))
        got.push_back((buddy.TalkId + '|' + buddy.UserTel + '|' + QString::number(buddy.ThumbNailPicVer))
                          .toStdString());
    // The names a, b, c and e give the order 0003, 0001, 0002, 0005. The integer 1012345678 gets
    // its zero back and loads as 01012345678.
    EXPECT_EQ(got,
        (std::vector<std::string> { "0003|0212345678|0", "0001|0101111|0", "0002|01012345678|0", "0005||0" }))
        << "ordered by name, the row without a user id left out";
    // Only 0002 is rewritten. 0212345678 reads well without its underscore and stays, and 0004 is
    // left out of the loaded list but not deleted from the table.
    EXPECT_EQ(raw().rows("SELECT tb_usertel FROM talkbuddys ORDER BY tb_talkid"),
        (std::vector<std::string> { "_0101111", "_01012345678", "0212345678", "_1", "" }))
        << "the repaired number is rewritten";
}

TEST_F(DbContactsTest, LoadingWithClearingKeepsOnlyTheUsersOwnRow)
{
    store().addBuddy(Buddy(kTalkId, kUserId, QStringLiteral("나")));
    store().addBuddy(Buddy(QStringLiteral("0456"), QStringLiteral("lee@example.com")));
    // The quotes and the OR are part of the id and must be treated as text; the row is deleted
    // like that of any other contact.
    store().addBuddy(Buddy(QStringLiteral("0123' OR '1'='1"), QStringLiteral("x@example.com")));
    const std::vector<TBuddyRow> loaded = Load(store(), true);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].TalkId, kTalkId);
    // The table is checked too, since a filtered list alone would not show that the rows were
    // deleted.
    EXPECT_EQ(raw().value("SELECT count(*) FROM talkbuddys"), "1");
}

TEST_F(DbContactsTest, ProfileStateAndPictureUpdatesTouchTheirOwnColumns)
{
    // Opened before the first update and at info level, so the check at the end covers everything
    // the updates log.
    LogCapture log(lolInfo);
    store().addBuddy(Buddy(QStringLiteral("0456"), QStringLiteral("lee@example.com")));
    store().addBuddy(Buddy(QStringLiteral("0789"), QStringLiteral("park@example.com")));

    TBuddyRow lee
        = Buddy(QStringLiteral("0456"), QStringLiteral("lee@example.com"), QStringLiteral("새 이름"));
    lee.UserTel = QStringLiteral("0109999");
    lee.AdditionalInfo = QStringLiteral("{\"pver\":4}");
    // A profile update does not write the picture, so this text must not turn up in the table.
    lee.PicBase64Img = QStringLiteral("ignored");
    store().updateBuddyProfile(lee, true);
    // No row has this id. The update must neither add one nor log an error.
    store().updateBuddyProfile(Buddy(QStringLiteral("9999"), QStringLiteral("nobody@example.com")), false);
    lee.AdditionalInfo = QStringLiteral("{\"pver\":4,\"fstate\":2}");
    // Changes fstate to 2 through the additional info; the row of 0789 must stay untouched by all
    // three updates.
    store().updateBuddyState(lee);
    EXPECT_EQ(raw().rows("SELECT tb_username, tb_usertel, tb_additionalinfo, tb_userpic, tb_tnailpicver "
                         "FROM talkbuddys ORDER BY tb_talkid"),
        (std::vector<std::string> {
            "새 이름|_0109999|{\"pver\":4,\"fstate\":2}|iVBORw0KGgo=|7",
            "이영희|_01012345678|{\"pver\":3,\"fstate\":0}|iVBORw0KGgo=|7",
        }));

    // The helper also fills in its default name here. Since the stored name stays, the picture
    // update writes no more than the picture and its version.
    TBuddyRow leePic = Buddy(QStringLiteral("0456"), QString());
    leePic.PicBase64Img = QStringLiteral("bGVl");
    leePic.ThumbNailPicVer = 8;
    TBuddyRow parkPic = Buddy(QStringLiteral("0789"), QString());
    parkPic.PicBase64Img = QStringLiteral("cGFyaw==");
    parkPic.ThumbNailPicVer = 9;
    // Each row of the list takes its own picture and version, so a mix-up between the two contacts
    // would show.
    store().updateBuddyPicThumbnail({ leePic, parkPic });
    // An empty list is allowed and changes nothing.
    store().updateBuddyPicThumbnail({});
    EXPECT_EQ(raw().rows("SELECT tb_userpic, tb_tnailpicver, tb_username FROM talkbuddys ORDER BY tb_talkid"),
        (std::vector<std::string> { "bGVl|8|새 이름", "cGFyaw==|9|이영희" }));
    EXPECT_EQ(log.text(), "") << "an update without a row is no failure";
}

// SQLite calls this before each commit of the connection. It has to return 0, since any other
// value turns the commit into a rollback.
int CountContactsCommit(void* aCount)
{
    ++*static_cast<int*>(aCount);
    return 0;
}

// A sync's contact changes: one commit for all of them, each written as its
// kind says; a write that the file refuses loses nothing else of the batch,
// also when the refusal ends the whole transaction.
TEST_F(DbContactsTest, ABatchOfContactChangesIsOneCommitAndAFailedWriteLosesNothingElse)
{
    store().addBuddy(
        Buddy(QStringLiteral("0100"), QStringLiteral("old@example.com"), QStringLiteral("옛 이름")));
    TBuddyRow renamed
        = Buddy(QStringLiteral("0100"), QStringLiteral("old@example.com"), QStringLiteral("새 이름"));
    // Must not be stored, because the contact exists already and is only updated; a contact added
    // by the same kind of write does get its picture.
    renamed.PicBase64Img = QStringLiteral("bm90IHdyaXR0ZW4=");
    // Follows the profile write for the same contact, so the order of the list counts: fstate 2
    // has to win over the 0 of the profile. The default name in this row must not be written.
    TBuddyRow away = Buddy(QStringLiteral("0100"), QString());
    away.AdditionalInfo = QStringLiteral("{\"pver\":3,\"fstate\":2}");
    std::vector<TBuddyWrite> writes {
        { bwProfileOrAdd, renamed },
        { bwState, away },
        { bwProfile, Buddy(QStringLiteral("0999"), QStringLiteral("nobody@example.com")) },
    };
    // Gives the ids 1000 to 1049, with even numbers written by bwProfileOrAdd and odd ones by
    // bwAdd, so both kinds have to add a missing contact. Number 25 becomes 1025, the one the
    // trigger refuses.
    for (int n = 0; n < 50; ++n)
        writes.push_back({ n % 2 ? bwAdd : bwProfileOrAdd,
            Buddy(QStringLiteral("1%1").arg(n, 3, 10, QChar(u'0')),
                QStringLiteral("u%1@example.com").arg(n)) });

    struct Case {
        const char* name;
        const char* refusal; // of the write of contact 1025; null: none
        // -1 leaves the number of commits unchecked.
        int commits;
    };
    // ABORT undoes just the refused statement and keeps the transaction open, so one commit still
    // covers the rest. ROLLBACK also throws away the writes made before it, which therefore have
    // to be made again.
    for (const Case& c : {
             Case { "nothing refused", nullptr, 1 },
             Case { "its statement refused", "ABORT", 1 },
             Case { "its transaction refused", "ROLLBACK", -1 },
         }) {
        SCOPED_TRACE(c.name);
        // Contact 0100 stays from round to round; the others go, so that each round has to add its
        // fifty again.
        raw().exec("DELETE FROM talkbuddys WHERE tb_talkid <> '0100'");
        raw().exec("DROP TRIGGER IF EXISTS refuse");
        if (c.refusal)
            raw().exec(std::string("CREATE TRIGGER refuse BEFORE INSERT ON talkbuddys WHEN NEW.tb_talkid = "
                                   "'1025' BEGIN SELECT RAISE(")
                + c.refusal + ", 'refused'); END");
        int commits = 0;
        // The hook belongs to this one connection, so commits made through others are not counted.
        sqlite3_commit_hook(store().SQLConn(), CountContactsCommit, &commits);
        store().writeBuddies(writes);
        // Taken off before `commits` goes out of scope, or a later commit would write through a
        // dangling pointer.
        sqlite3_commit_hook(store().SQLConn(), nullptr, nullptr);

        if (c.commits >= 0) {
            EXPECT_EQ(commits, c.commits);
        }
        // The pattern matches 1000 to 1049 but not 0100, which begins with a zero. One refusal
        // leaves 50 - 1 = 49.
        EXPECT_EQ(raw().value("SELECT count(*) FROM talkbuddys WHERE tb_talkid LIKE '1%'"),
            c.refusal ? "49" : "50");
        EXPECT_EQ(
            raw().value("SELECT count(*) FROM talkbuddys WHERE tb_talkid = '1025'"), c.refusal ? "0" : "1");
        // Asks for two contacts and expects one row, so 0999 was not added.
        EXPECT_EQ(raw().rows("SELECT tb_username, tb_additionalinfo, tb_userpic FROM talkbuddys "
                             "WHERE tb_talkid IN ('0100', '0999')"),
            std::vector<std::string> { "새 이름|{\"pver\":3,\"fstate\":2}|iVBORw0KGgo=" })
            << "a profile keeps the stored picture; a profile of no row adds none";
    }
}

TEST_F(DbContactsTest, TheOrgChartIsReplacedWholeOrNotAtAll)
{
    // Marks that no chart can give, so it shows whether a load that finds nothing leaves the
    // caller's variables alone.
    QString id = QStringLiteral("unchanged");
    QString url = QStringLiteral("unchanged");
    int version = -1;
    EXPECT_FALSE(store().loadOrgChart(id, url, version));
    EXPECT_EQ(id, QStringLiteral("unchanged"));
    EXPECT_EQ(version, -1);

    const Json chart
        = { { "ocdomain", "example.com" }, { "oclist", Json::array({ { { "name", "개발팀" } } }) } };
    store().updateOrgChart(QStringLiteral("oc-1"), QStringLiteral("https://x/oc?a=1&b='2'"), 3, chart);
    // The second chart has another id and still takes the place of the first: the table holds one
    // row, whatever the id.
    store().updateOrgChart(QStringLiteral("oc-2"), QStringLiteral("https://x/oc2"), 4, chart);
    EXPECT_EQ(store().loadOrgChart(id, url, version), chart);
    EXPECT_EQ(id, QStringLiteral("oc-2"));
    EXPECT_EQ(url, QStringLiteral("https://x/oc2"));
    EXPECT_EQ(version, 4);
    EXPECT_EQ(raw().value("SELECT count(*) || '|' || oc_orgchart FROM orgchart"),
        "1|{\"ocdomain\":\"example.com\",\"oclist\":[{\"name\":\"\\uAC1C\\uBC1C\\uD300\"}]}");

    // Refuses the new row after the update has begun, so a removal of the old chart has to be
    // undone together with it.
    raw().exec("CREATE TRIGGER refuse BEFORE INSERT ON orgchart BEGIN SELECT RAISE(ABORT, 'refused'); END");
    LogCapture log(lolError);
    store().updateOrgChart(QStringLiteral("oc-3"), QString(), 5, Json::object());
    EXPECT_NE(log.text().find("error : refused"), std::string::npos);
    EXPECT_EQ(store().loadOrgChart(id, url, version), chart) << "the old chart survives a failed insert";
    EXPECT_EQ(version, 4);

    raw().exec("DROP TRIGGER refuse; UPDATE orgchart SET oc_orgchart = 'not json'");
    // Stored text that is not JSON gives no chart, as if none were stored, and throws nothing at
    // the caller.
    EXPECT_FALSE(store().loadOrgChart(id, url, version));
}

// The long reads of a start run on workers: the stored chart and the
// contacts. While one holds its first row, the main thread's reads and writes
// go on (the macros a session loads at its start, a macro, a contact and a
// chart written), and the read answers what was stored when it began.
TEST_F(DbContactsTest, ALongReadOfTheChartOrTheContactsKeepsNobodyWaiting)
{
    const Json before = { { "ocver", 1 }, { "oclist", Json::array({ { { "nt", 1 }, { "pos", "대리" } } }) } };
    const Json after = { { "ocver", 2 }, { "oclist", Json::array() } };
    // Each read returns its result as one string, so that both tables can be compared in the same
    // way.
    struct Case {
        const char* table;
        std::function<std::string(TDbMgr&)> read;
    } cases[] = {
        { "orgchart",
            [](TDbMgr& aStore) {
                QString id, url;
                int version = 0;
                // A missing chart becomes the text null, which differs from both charts written
                // here.
                return aStore.loadOrgChart(id, url, version).value_or(Json()).dump();
            } },
        { "talkbuddys",
            [](TDbMgr& aStore) {
                std::string ids;
                for (const TBuddyRow& row : Load(aStore))
                    ids += row.TalkId.toStdString() + ';';
                return ids;
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        // A folder and a store for each case, so the writes of the first are not in what the
        // second reads.
        QTemporaryDir dir;
        TTestDbMgr store(AccountFolder(dir));
        store.updateOrgChart(QStringLiteral("OC1"), QString(), 1, before);
        store.addBuddy(Buddy(QStringLiteral("0456"), QStringLiteral("lee@example.com")));
        // Taken before the read is held and before the writes, as the measure for the worker's
        // result.
        const std::string stored = c.read(store);

        THeldRead held(store, c.table);
        std::string read;
        std::thread worker([&] { read = c.read(store); });
        // The writes have to wait until the worker is inside its read; made earlier, they would
        // rightly be part of its answer.
        ASSERT_TRUE(held.WaitInside());
        std::vector<TMacroInfo> macros;
        store.loadMacros(macros);
        EXPECT_TRUE(store.addMacro(
            QStringLiteral("매크로1"), QStringLiteral("RM$1"), kLee, QStringLiteral("Ctrl+1")));
        EXPECT_TRUE(store.addBuddy(Buddy(QStringLiteral("0789"), QStringLiteral("park@example.com"))));
        EXPECT_TRUE(store.updateOrgChart(QStringLiteral("OC2"), QString(), 2, after));
        // True would mean that the hold ended without Release, because the main thread was stuck
        // behind the read.
        EXPECT_FALSE(held.LetGoByItself()) << "the main thread waited for the read of " << c.table;
        // Has to come before join, which would otherwise wait for a worker that is still held.
        held.Release();
        worker.join();
        // `read` is written by the worker and may be looked at only after join. For the contacts
        // it is "0456;", while the next read gives "0456;0789;".
        EXPECT_EQ(read, stored) << "what was stored when the read began";
        EXPECT_NE(c.read(store), stored) << "and the next read sees the writes";
    }
}

TEST_F(DbContactsTest, OneMacroPerRoom)
{
    // The room id has a quote, both LIKE wildcards and a semicolon, the sign that also separates
    // the people in the list of receivers.
    const QString room = QStringLiteral("RM$o'neil_%;1");
    store().addMacro(QStringLiteral("매크로1"), room, kMe + ';' + kLee, QStringLiteral("Ctrl+1"));
    store().addMacro(QStringLiteral("매크로2"), QStringLiteral("RM$2"), kLee, QStringLiteral("Ctrl+2"));
    // The room of the first macro again: its name, receivers and shortcut are all replaced, and
    // the macro of the other room stays.
    store().addMacro(QStringLiteral("새 이름"), room, kPark, QStringLiteral("Ctrl+3"));

    std::vector<TMacroInfo> macros;
    store().loadMacros(macros);
    std::vector<std::string> got;
    for (const TMacroInfo& m : macros)
        got.push_back((m.FShortKey + '|' + m.FMacroName + '|' + m.FRoomId + '|' + m.FToList).toStdString());
    EXPECT_EQ(got,
        (std::vector<std::string> { "Ctrl+2|매크로2|RM$2|0456#lee@example.com",
            "Ctrl+3|새 이름|RM$o'neil_%;1|0789#park@example.com" }));

    store().delMacro(QStringLiteral("RM$o'neil_%;_"));
    store().delMacro(room);
    macros.clear();
    store().loadMacros(macros);
    // Deleting by room takes that room's macro alone, so the one of RM$2 is left.
    ASSERT_EQ(macros.size(), 1u);
    EXPECT_EQ(macros[0].FRoomId, QStringLiteral("RM$2"));
}

} // namespace
