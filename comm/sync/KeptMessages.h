#pragma once
// Where a sync keeps the messages it cannot use, beside the store: one line
// each (when, why, then the message as it came), so that a person can find
// them, while the rest of their batch is stored.
#include <QByteArray>
#include <QString>

namespace keptmessages {

inline constexpr char kFileName[] = "keptmessages.txt";

// The start of a kept message's line: the time and the reason, each followed by a tab.
QByteArray LineHead(const QString& aReason);

} // namespace keptmessages
