// Typed ">" commands, ">loglevel" arguments and the talk view's keys.
#include "ui/chat/TalkCommands.h"

#include <gtest/gtest.h>

namespace {

using talkcmd::EKeyAction;
using talkcmd::ETypedCommand;

// A command is the text up to the first blank, compared whole and by case; what follows that blank
// is its argument, taken as typed. So ">i a;b" gives Invite with "a;b", while ">hello world" fails
// on its first word and remains ordinary text.
TEST(TalkCommandsTest, TypedTextIsACommandOnlyWhenItsFirstWordIsInTheTable)
{
    struct TCase {
        const char16_t* Text;
        std::optional<ETypedCommand> Kind;
        // Compared only where Kind is set; in the other rows it merely fills the field.
        const char16_t* Argument;
    };
    // The parser does not judge an argument's value: ">loglevel 9" is a command here, and
    // LogLevelFromText is what refuses the 9.
    const TCase cases[] = {
        { u"hello", std::nullopt, u"" },
        { u">", std::nullopt, u"" }, // too short
        { u">x", std::nullopt, u"" }, // not in the table
        { u"> i", std::nullopt, u"" }, // the command is ">"
        { u">hello world", std::nullopt, u"" },
        { u">I", std::nullopt, u"" }, // case counts
        { u">loglevel", std::nullopt, u"" }, // needs its level
        { u">loglevel 9", ETypedCommand::LogLevel, u"9" },
        { u">loglevel 0", ETypedCommand::LogLevel, u"0" },
        { u">i", ETypedCommand::Invite, u"" },
        { u">i a;b", ETypedCommand::Invite, u"a;b" },
        { u">ㅑ", ETypedCommand::Invite, u"" },
        { u">초대 T200,T300", ETypedCommand::Invite, u"T200,T300" },
        { u" >i", std::nullopt, u"" },
        { u">i  ", ETypedCommand::Invite, u" " }, // split at the first blank
        { u">close", ETypedCommand::Close, u"" },
        { u">ㄷ", ETypedCommand::Exit, u"" },
        { u">파일전송", ETypedCommand::File, u"" },
        { u">정보", ETypedCommand::Info, u"" },
        { u">캡쳐", ETypedCommand::Capture, u"" },
        { u">디버그", ETypedCommand::Debug, u"" },
    };
    for (const TCase& c : cases) {
        const QString text = QString::fromUtf16(c.Text);
        const auto command = talkcmd::ParseTypedCommand(text);
        // This has to be an ASSERT: if a command came back where none is expected, the lines below
        // would read an empty Kind. It also ends the test at the first such row.
        ASSERT_EQ(command.has_value(), c.Kind.has_value()) << text.toStdString();
        if (command) {
            EXPECT_EQ(command->Kind, *c.Kind) << text.toStdString();
            EXPECT_EQ(command->Argument, QString::fromUtf16(c.Argument)) << text.toStdString();
        }
    }
}

// A refused text gives a result that tests false, which is distinct from level 0. That matters for
// "x" and "": QString::toInt returns 0 for text that is no number, so without a check of its
// success they would pass for lolDebug.
TEST(TalkCommandsTest, OnlyLevelsZeroToThreeChangeTheLogger)
{
    EXPECT_EQ(talkcmd::LogLevelFromText(QStringLiteral("0")), lolDebug);
    EXPECT_EQ(talkcmd::LogLevelFromText(QStringLiteral("3")), lolError);
    for (const char* text : { "4", "9", "-1", "x", "" })
        EXPECT_FALSE(talkcmd::LogLevelFromText(QString::fromLatin1(text))) << text;
    EXPECT_EQ(talkcmd::LogLevelName(lolDebug), QStringLiteral("lolDebug"));
    EXPECT_EQ(talkcmd::LogLevelName(lolWarn), QStringLiteral("lolWarn"));
}

// The action depends on the key, its modifiers, the text it types and whether the emoticon popup
// is open. With the popup open Esc closes just that, so closing the view takes another Esc.
TEST(TalkCommandsTest, KeyTable)
{
    struct TCase {
        int Key;
        Qt::KeyboardModifiers Modifiers;
        const char* Text;
        bool PopupOpen;
        EKeyAction Action;
    };
    // The keypad flag changes what plus and minus need: from the keypad they zoom with Ctrl held,
    // and plus alone does nothing, while from the main keys the bare sign is enough, with Shift or
    // without. Home is listed with both Control and Meta because Qt on macOS reports the Ctrl key
    // as Meta.
    const TCase cases[] = {
        { Qt::Key_Backspace, Qt::ShiftModifier, "", false, EKeyAction::LoadAllMsg },
        { Qt::Key_Backspace, Qt::NoModifier, "", false, EKeyAction::None },
        { Qt::Key_Home, Qt::ControlModifier, "", false, EKeyAction::LoadAllMsg },
        { Qt::Key_Home, Qt::MetaModifier, "", false, EKeyAction::LoadAllMsg },
        { Qt::Key_Home, Qt::NoModifier, "", false, EKeyAction::None },
        { Qt::Key_Escape, Qt::NoModifier, "", true, EKeyAction::CloseEmoticonPopup },
        { Qt::Key_Escape, Qt::NoModifier, "", false, EKeyAction::CloseView },
        { Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier, "+", false, EKeyAction::ZoomIn },
        { Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier, "-", false, EKeyAction::ZoomOut },
        { Qt::Key_Plus, Qt::KeypadModifier, "+", false, EKeyAction::None },
        { Qt::Key_Plus, Qt::ShiftModifier, "+", false, EKeyAction::ZoomIn },
        { Qt::Key_Minus, Qt::NoModifier, "-", false, EKeyAction::ZoomOut },
        { Qt::Key_A, Qt::ControlModifier, "a", false, EKeyAction::None },
    };
    // The rows have no names, so a failure prints the key and modifier numbers to tell which one
    // it was.
    for (const TCase& c : cases)
        EXPECT_EQ(talkcmd::KeyAction(c.Key, c.Modifiers, QString::fromLatin1(c.Text), c.PopupOpen), c.Action)
            << "key " << c.Key << " modifiers " << c.Modifiers.toInt();
}

} // namespace
