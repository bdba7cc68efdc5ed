#pragma once
// Reading the members of a sync reply or request the way both sync agents
// need them: a missing member or one of another kind reads as "none".
#include <QByteArray>
#include <QString>

#include <algorithm>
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

// A message sync reply whose "msglist" is left as text. The fetch thread
// needs only the reply's other members to ask for the next batch; the list,
// nearly all of the reply, is parsed where it is stored, so the next request
// does not wait for it. aList is the text of the last "msglist" member (as a
// full parse would keep it), empty when there is none; the reply comes back
// without that member, or null when the text is not a JSON object.
nlohmann::ordered_json SplitOffMsgList(const QByteArray& aPlain, std::string& aList);

} // namespace syncreply
