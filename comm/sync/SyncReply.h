#pragma once
// Reading the members of a sync reply or request the way both sync agents
// need them: a missing member or one of another kind reads as "none".
#include "foundation/base/SpillBuffer.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace syncreply {

// A text member; a number reads as its digits. Empty when missing or of another kind.
inline QString Text(const nlohmann::ordered_json& aObj, const char* aKey)
{
    const auto it = aObj.find(aKey);
    if (it == aObj.end())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get_ref<const std::string&>());
    if (it->is_number_integer())
        return QString::fromStdString(it->dump());
    return {};
}

// A whole-number member; none when missing or not a whole number.
inline std::optional<qint64> Int64(const nlohmann::ordered_json& aObj, const char* aKey)
{
    const auto it = aObj.find(aKey);
    if (it == aObj.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<qint64>();
}

// An array whose every element is an object (an empty array too).
inline bool IsObjectArray(const nlohmann::ordered_json& aValue)
{
    return aValue.is_array()
        && std::all_of(aValue.begin(), aValue.end(), [](const auto& aItem) { return aItem.is_object(); });
}

// "moremsg" is present and true: another batch waits.
inline bool MoreMsg(const nlohmann::ordered_json& aReply)
{
    const auto it = aReply.find("moremsg");
    return it != aReply.end() && it->is_boolean() && it->get<bool>();
}

// A message sync reply read without holding its "msglist" whole: the fetch
// thread needs only the reply's other members to ask for the next batch, and
// a list may be far larger than memory should hold. The page keeps the
// reply's text (in memory or in its file) and where the list lies in it, and
// its messages are read one at a time where they are stored.
struct TSyncPage {
    enum TListForm : uint8_t {
        lfNone, // no "msglist"
        lfObjects, // a list of objects (an empty one too)
        lfOther // anything else
    };
    std::shared_ptr<TSpillBuffer> Text;
    TListForm ListForm = lfNone; // of the last "msglist" member, as a full parse keeps it
    qint64 ListFrom = 0; // its text: from the "[" ...
    qint64 ListTo = 0; // ... to just past the "]"
    qint64 MessageCount = 0;
};

// Reads aText (from its start) into the reply object without its "msglist"
// members and into aPage; null when the text is no JSON object, or when the
// other members pass aMaxRestBytes.
nlohmann::ordered_json ReadSyncPage(
    std::unique_ptr<TSpillBuffer> aText, TSyncPage& aPage, qint64 aMaxRestBytes);

// Calls aOnMessage with where each message of the page's list lies, in order,
// until it answers false; false then.
bool ForEachMessage(const TSyncPage& aPage, const std::function<bool(qint64 aFrom, qint64 aTo)>& aOnMessage);

// The page's text from aFrom to aTo.
QByteArray PageText(const TSyncPage& aPage, qint64 aFrom, qint64 aTo);
// Writes the page's text from aFrom to aTo into aTarget a piece at a time,
// its line breaks as spaces (between a message's members they are only
// space, and a raw one inside a text is no JSON), so that it stays one line;
// false when it could not be read or written whole.
bool CopyPageLine(const TSyncPage& aPage, qint64 aFrom, qint64 aTo, QIODevice& aTarget);

} // namespace syncreply
