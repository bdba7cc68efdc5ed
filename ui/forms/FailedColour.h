#pragma once
// The red of what did not get through and waits for the user (an invitation
// the server does not hold), as the chat page draws "전송실패".
#include <QColor>

inline const QColor kFailedColour { 0xCC, 0x00, 0x00 };
