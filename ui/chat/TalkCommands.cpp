/*
 * Turns typed text into a command by exact lookup in a fixed table, and key presses into view
 * actions by a chain of checks. The functions keep no state and carry nothing out themselves: they
 * return a value, and an empty optional or None means there is nothing to act on. The argument of
 * a log level command is handed on as raw text and gets its range check in LogLevelFromText.
 */
#include "ui/chat/TalkCommands.h"

#include <array>
#include <utility>

namespace talkcmd {

namespace {

struct TCommandName {
    const char16_t* Name;
    ETypedCommand Kind;
};

// The Korean one-letter forms are the English letters' keys on a Korean layout.
constexpr std::array kCommands {
    TCommandName { u">i", ETypedCommand::Invite },
    TCommandName { u">ㅑ", ETypedCommand::Invite },
    TCommandName { u">초대", ETypedCommand::Invite },
    TCommandName { u">c", ETypedCommand::Close },
    TCommandName { u">ㅊ", ETypedCommand::Close },
    TCommandName { u">close", ETypedCommand::Close },
    TCommandName { u">닫기", ETypedCommand::Close },
    TCommandName { u">e", ETypedCommand::Exit },
    TCommandName { u">ㄷ", ETypedCommand::Exit },
    TCommandName { u">exit", ETypedCommand::Exit },
    TCommandName { u">나가기", ETypedCommand::Exit },
    TCommandName { u">f", ETypedCommand::File },
    TCommandName { u">ㄹ", ETypedCommand::File },
    TCommandName { u">file", ETypedCommand::File },
    TCommandName { u">파일전송", ETypedCommand::File },
    TCommandName { u">파일", ETypedCommand::File },
    TCommandName { u">info", ETypedCommand::Info },
    TCommandName { u">정보", ETypedCommand::Info },
    TCommandName { u">캡쳐", ETypedCommand::Capture },
    TCommandName { u">디버그", ETypedCommand::Debug },
    TCommandName { u">loglevel", ETypedCommand::LogLevel },
};

} // namespace

std::optional<TTypedCommand> ParseTypedCommand(const QString& aText)
{
    if (!aText.startsWith(u'>'))
        return std::nullopt;
    // ">loglevel 2" splits at index 9 into ">loglevel" and "2". Only the first blank counts, so
    // further blanks stay in the argument. Without a blank, trimmed() drops a trailing tab or line
    // break that would defeat the exact match.
    const qsizetype blank = aText.indexOf(u' ');
    const QString command = blank < 0 ? aText.trimmed() : aText.left(blank);
    const QString argument = blank < 0 ? QString() : aText.mid(blank + 1);
    // A lone ">" or "> text" leaves a command of one character and counts as an ordinary message.
    if (command.trimmed().isEmpty() || command.size() < 2)
        return std::nullopt;
    for (const TCommandName& entry : kCommands) {
        if (command != QStringView(entry.Name))
            continue;
        // Without its level, ">loglevel" is plain text.
        if (entry.Kind == ETypedCommand::LogLevel && argument.isEmpty())
            return std::nullopt;
        return TTypedCommand { entry.Kind, argument };
    }
    return std::nullopt;
}

std::optional<TLoggingLevel> LogLevelFromText(const QString& aText)
{
    bool ok = false;
    const int level = aText.toInt(&ok);
    // toInt gives 0 on failure, itself a level in the accepted range, so ok has to be tested too.
    if (!ok || level < lolDebug || level > lolError)
        return std::nullopt;
    return TLoggingLevel(level);
}

QString LogLevelName(TLoggingLevel aLevel)
{
    switch (aLevel) {
    case lolDebug:
        return QStringLiteral("lolDebug");
    case lolInfo:
        return QStringLiteral("lolInfo");
    case lolWarn:
        return QStringLiteral("lolWarn");
    case lolError:
        return QStringLiteral("lolError");
    default:
        return QString::number(int(aLevel));
    }
}

EKeyAction KeyAction(
    int aKey, Qt::KeyboardModifiers aModifiers, const QString& aText, bool aEmoticonPopupOpen)
{
    const bool ctrl = aModifiers.testFlag(Qt::ControlModifier) || aModifiers.testFlag(Qt::MetaModifier);
    const bool keypad = aModifiers.testFlag(Qt::KeypadModifier);
    // These keys are settled before the keypad test, so Ctrl+Home on the keypad still loads all
    // messages.
    switch (aKey) {
    case Qt::Key_Backspace:
        return aModifiers.testFlag(Qt::ShiftModifier) ? EKeyAction::LoadAllMsg : EKeyAction::None;
    case Qt::Key_Escape:
        return aEmoticonPopupOpen ? EKeyAction::CloseEmoticonPopup : EKeyAction::CloseView;
    case Qt::Key_Home:
        return ctrl ? EKeyAction::LoadAllMsg : EKeyAction::None;
    default:
        break;
    }
    // The keypad's signs zoom only with Ctrl; the typed characters always do.
    if (keypad && !ctrl)
        return EKeyAction::None;
    // Either the key code or the typed text is enough, so a layout that reports another key for
    // the sign still zooms.
    if (aKey == Qt::Key_Plus || aText == QLatin1String("+"))
        return EKeyAction::ZoomIn;
    if (aKey == Qt::Key_Minus || aText == QLatin1String("-"))
        return EKeyAction::ZoomOut;
    return EKeyAction::None;
}

} // namespace talkcmd
