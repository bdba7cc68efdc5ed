#pragma once
// What the talk view makes of a typed ">" command and of a key the view
// receives. Pure functions, so the tables can be checked without a window.
#include "foundation/base/Logger.h"

#include <QString>
#include <Qt>

#include <optional>

namespace talkcmd {

enum class ETypedCommand { Invite, Close, Exit, File, Info, Capture, Debug, LogLevel };

struct TTypedCommand {
    ETypedCommand Kind;
    QString Argument; // the text after the first blank, possibly empty
};

// The command a text typed into the input stands for; none when the text is
// to be sent as an ordinary message.
std::optional<TTypedCommand> ParseTypedCommand(const QString& aText);

// The logger level a ">loglevel" argument names (0 to 3); none otherwise.
std::optional<TLoggingLevel> LogLevelFromText(const QString& aText);
// "lolDebug", "lolInfo", "lolWarn" or "lolError".
QString LogLevelName(TLoggingLevel aLevel);

enum class EKeyAction { None, LoadAllMsg, CloseEmoticonPopup, CloseView, ZoomIn, ZoomOut };

// A key pressed in the view (or Esc in the page); Ctrl stands for the
// command key of other platforms.
EKeyAction KeyAction(
    int aKey, Qt::KeyboardModifiers aModifiers, const QString& aText, bool aEmoticonPopupOpen);

} // namespace talkcmd
