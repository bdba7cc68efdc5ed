/*
 * Exercises the shortcut macros that open chat rooms, from adding them to running them by key
 * press. The fixture plays the chat room side itself, so a macro that runs ends up in `opened`,
 * and messages meant for the user end up in `notices`. Tests add macros through one manager, then
 * compare what it holds in memory with the rows of the macro table and with what a second manager
 * loads from the same store.
 */
#include "core/macro/MacroMgr.h"

#include "tests/core/buddy/BuddyTestSupport.h"

namespace {

using namespace buddytest;

const QString kLee = QStringLiteral("0456#lee@example.com");
const QString kStranger = QStringLiteral("0777#who@example.com");

QString Room(int n)
{
    return QStringLiteral("RM$0123$%1").arg(n);
}

class MacroMgrTest : public DirectoryTest, public IMacroChatRoomMgr {
protected:
    MacroMgrTest()
    {
        Open();
        Json lee = Profile(1, "이영희", "lee@example.com");
        // The only contact this fixture registers. The number and mail address match kLee, so that
        // member gets a name, while kStranger stands for a member the directory cannot name.
        directory->parseProfile(QStringLiteral("0456"), fstFriend, &lee, dsOnline, usOnLine);
        macros = NewManager();
    }

    // Managers made here share the store and the directory. A second one holds the stored macros
    // after init() with no further call, which is how the tests play a new session.
    std::unique_ptr<TMacroMgr> NewManager()
    {
        auto mgr = std::make_unique<TMacroMgr>();
        mgr->setDBMgr(store.get());
        mgr->setBuddyMgr(directory.get());
        mgr->setChatRoomMgr(this);
        mgr->OnShowMessage = [this](const QString& text) { notices << text; };
        mgr->init();
        return mgr;
    }

    void showChatRoomFormByMacro(const QString& aRoomId, const QString& aToList) override
    {
        opened << aRoomId + '|' + aToList;
    }

    // Shortcut, name, room and members of every macro in memory.
    QStringList InMemory(const TMacroMgr& mgr) const
    {
        QStringList list;
        for (const auto& [key, m] : mgr.MacroList())
            list << key + '|' + m->FMacroName + '|' + m->FRoomId + '|' + m->FToList;
        return list;
    }

    std::string Stored()
    {
        // Reads the table past the manager. The inner ordered select fixes the row order, so the
        // joined text can be compared as one string.
        return Raw().value("SELECT group_concat(mc_shortcut || '|' || mc_roomid || '|' || mc_tolist, ',') "
                           "FROM (SELECT * FROM macro ORDER BY mc_shortcut)");
    }

    std::unique_ptr<TMacroMgr> macros;
    QStringList opened;
    QStringList notices;
};

TEST_F(MacroMgrTest, TenKeysAreHandedOutInOrderAndAFreedKeyIsTakenAgain)
{
    for (int n = 1; n <= 10; ++n) {
        const TMacroInfo* macro = macros->addMacro(Room(n), kLee, QString(), QString());
        ASSERT_NE(macro, nullptr) << n;
        // The tenth macro wraps to zero: 10 % 10 gives Ctrl+0, after Ctrl+1 to Ctrl+9.
        const QString digit = QString::number(n % 10);
        EXPECT_EQ(macro->FShortKey, "Ctrl+" + digit);
        EXPECT_EQ(macro->FMacroName, "매크로" + digit);
        EXPECT_EQ(macro->FToNameList, QStringLiteral("이영희"));
    }
    EXPECT_EQ(macros->addMacro(Room(11), kLee, QString(), QString()), nullptr) << "all ten keys taken";
    EXPECT_EQ(Raw().value("SELECT count(*) FROM macro"), "10");
    // Exactly one notice: the ten successful adds were silent and only the eleventh spoke.
    EXPECT_EQ(notices, QStringList { "이미 등록된 대화방입니다." });

    macros->delMacro(Room(3));
    EXPECT_EQ(Raw().value("SELECT count(*) FROM macro WHERE mc_roomid = 'RM$0123$3'"), "0");
    // Deleting room 3 left Ctrl+3 as the one free key, so room 11 must get it. A name that is
    // passed in replaces the generated one.
    const TMacroInfo* again = macros->addMacro(Room(11), kLee, QStringLiteral("팀"), QString());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->FShortKey, QStringLiteral("Ctrl+3"));
    EXPECT_EQ(again->FMacroName, QStringLiteral("팀"));

    EXPECT_EQ(InMemory(*NewManager()), InMemory(*macros)) << "a new session loads what this one holds";
}

TEST_F(MacroMgrTest, AddingARoomThatHasAMacroUpdatesIt)
{
    const QString members = kLee + ';' + kStranger;
    ASSERT_NE(macros->addMacro(Room(1), kLee, QString(), QString()), nullptr);
    ASSERT_NE(macros->addMacro(Room(2), kLee, QString(), QString()), nullptr);
    // Same room and same members: nothing to change, so the result is null and the user is told.
    // The next call differs only in its member list and counts as an update.
    EXPECT_EQ(macros->addMacro(Room(1), kLee, QString(), QString()), nullptr) << "already registered";
    EXPECT_EQ(notices, QStringList { "이미 등록된 대화방입니다." });

    const TMacroInfo* updated = macros->addMacro(Room(1), members, QString(), QString());
    ASSERT_NE(updated, nullptr);
    EXPECT_EQ(updated->FShortKey, QStringLiteral("Ctrl+1")) << "the room keeps its key";
    EXPECT_EQ(updated->FToNameList, QStringLiteral("이영희")) << "unknown members have no name";
    const QStringList expected
        = { "Ctrl+1|매크로1|RM$0123$1|" + members, "Ctrl+2|매크로2|RM$0123$2|" + kLee };
    EXPECT_EQ(InMemory(*macros), expected);
    // Still two rows: the update rewrote the row of room 1 instead of adding another.
    EXPECT_EQ(Stored(), ("Ctrl+1|RM$0123$1|" + members + ",Ctrl+2|RM$0123$2|" + kLee).toStdString());
    EXPECT_EQ(InMemory(*NewManager()), expected);

    macros->doMacro(QStringLiteral("Ctrl+1"));
    EXPECT_EQ(opened, QStringList { Room(1) + '|' + members });
}

TEST_F(MacroMgrTest, KeyPressesRunTheMacroOfTheirText)
{
    ASSERT_NE(macros->addMacro(Room(1), kLee, QString(), QString()), nullptr);
    // A shortcut passed in is used as it stands, instead of the next free Ctrl key.
    ASSERT_NE(macros->addMacro(Room(2), kLee, QString(), QStringLiteral("Shift+2")), nullptr);
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString opens; // empty: nothing
    };
    // Extra Shift does not spoil a Ctrl shortcut, but Shift+1 alone opens nothing, as only Shift+2
    // was registered. A modifier key pressed by itself is ignored too.
    const Case cases[] = {
        { Qt::Key_1, Qt::ControlModifier, Room(1) },
        { Qt::Key_1, Qt::ControlModifier | Qt::ShiftModifier, Room(1) },
        { Qt::Key_1, Qt::ShiftModifier, {} },
        { Qt::Key_2, Qt::ShiftModifier, Room(2) },
        { Qt::Key_2, Qt::AltModifier, {} },
        { Qt::Key_1, Qt::NoModifier, {} },
        { Qt::Key_5, Qt::ControlModifier, {} },
        { Qt::Key_Control, Qt::ControlModifier, {} },
    };
    for (const Case& c : cases) {
        opened.clear();
        macros->doMacroCheck(c.key, c.modifiers);
        EXPECT_EQ(opened, c.opens.isEmpty() ? QStringList() : QStringList { c.opens + '|' + kLee })
            << c.key << " with " << int(c.modifiers);
    }
}

TEST_F(MacroMgrTest, TheMembersViewNamesKnownContactsAndShowsTheUserIdOfOthers)
{
    // The trailing semicolon must not yield an empty third member.
    const TMacroInfo* macro = macros->addMacro(Room(1), kLee + ';' + kStranger + ';', QString(), QString());
    ASSERT_NE(macro, nullptr);
    const std::vector<TMacroMember> members = macros->GetJoinedUserInfo(*macro);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].Name, QStringLiteral("이영희"));
    EXPECT_EQ(members[1].Name, QStringLiteral("who@example.com"));
    for (const TMacroMember& member : members)
        EXPECT_EQ(member.Picture.size(), QSize(36, 36));
}

} // namespace
