#include "comm/sync/SyncReply.h"

#include "foundation/client/ClientLib.h"

#include <string_view>
#include <vector>

namespace syncreply {

namespace {

constexpr size_t kMalformed = std::string_view::npos;

size_t SkipSpace(std::string_view aText, size_t aAt)
{
    while (aAt < aText.size()
        && (aText[aAt] == ' ' || aText[aAt] == '\t' || aText[aAt] == '\n' || aText[aAt] == '\r'))
        ++aAt;
    return aAt;
}

// Past the closing quote of the string opening at aAt.
size_t SkipString(std::string_view aText, size_t aAt)
{
    for (++aAt; aAt < aText.size(); ++aAt) {
        if (aText[aAt] == '\\')
            ++aAt;
        else if (aText[aAt] == '"')
            return aAt + 1;
    }
    return kMalformed;
}

// Past the value opening at aAt. Only its extent is found, without a stack
// however deep it nests; whoever parses the value checks its form.
size_t SkipValue(std::string_view aText, size_t aAt)
{
    if (aAt >= aText.size())
        return kMalformed;
    if (aText[aAt] == '"')
        return SkipString(aText, aAt);
    if (aText[aAt] != '{' && aText[aAt] != '[') {
        const size_t end = aText.find_first_of(",}] \t\r\n", aAt);
        return end == aAt ? kMalformed : end;
    }
    size_t depth = 0;
    while (aAt < aText.size()) {
        const char c = aText[aAt];
        if (c == '"') {
            aAt = SkipString(aText, aAt);
            if (aAt == kMalformed)
                return kMalformed;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0)
                return aAt + 1;
        }
        ++aAt;
    }
    return kMalformed;
}

bool IsMsgListKey(std::string_view aQuotedKey)
{
    if (aQuotedKey.find('\\') == std::string_view::npos)
        return aQuotedKey == "\"msglist\"";
    const nlohmann::ordered_json key = nlohmann::ordered_json::parse(aQuotedKey, nullptr, false);
    return key.is_string() && key.get_ref<const std::string&>() == "msglist";
}

struct TSpan {
    size_t From;
    size_t To;
};

// Where the values of the top-level "msglist" members lie; none when the
// text is no well-formed object.
std::optional<std::vector<TSpan>> MsgListValues(std::string_view aText)
{
    std::vector<TSpan> lists;
    size_t at = SkipSpace(aText, 0);
    if (at >= aText.size() || aText[at] != '{')
        return std::nullopt;
    at = SkipSpace(aText, at + 1);
    if (at < aText.size() && aText[at] == '}')
        return lists;
    while (at < aText.size() && aText[at] == '"') {
        const size_t keyEnd = SkipString(aText, at);
        if (keyEnd == kMalformed)
            return std::nullopt;
        const std::string_view key = aText.substr(at, keyEnd - at);
        at = SkipSpace(aText, keyEnd);
        if (at >= aText.size() || aText[at] != ':')
            return std::nullopt;
        const size_t valueStart = SkipSpace(aText, at + 1);
        const size_t valueEnd = SkipValue(aText, valueStart);
        if (valueEnd == kMalformed)
            return std::nullopt;
        if (IsMsgListKey(key))
            lists.push_back({ valueStart, valueEnd });
        at = SkipSpace(aText, valueEnd);
        if (at < aText.size() && aText[at] == '}')
            return lists;
        if (at >= aText.size() || aText[at] != ',')
            return std::nullopt;
        at = SkipSpace(aText, at + 1);
    }
    return std::nullopt;
}

nlohmann::ordered_json ParseObject(std::string_view aText)
{
    nlohmann::ordered_json json = ParseOutsideJson(aText.data(), aText.data() + aText.size(), "sync reply");
    if (json.is_discarded() || !json.is_object())
        return nullptr;
    return json;
}

} // namespace

nlohmann::ordered_json SplitOffMsgList(const QByteArray& aPlain, std::string& aList)
{
    aList.clear();
    const std::string_view text(aPlain.constData(), size_t(aPlain.size()));
    const std::optional<std::vector<TSpan>> lists = MsgListValues(text);
    if (!lists)
        return ParseObject(text); // not an object: null, as a full parse says
    // The rest of the reply, each list replaced by null, is small.
    std::string rest;
    size_t copied = 0;
    for (const TSpan& list : *lists) {
        rest.append(text.substr(copied, list.From - copied)).append("null");
        copied = list.To;
    }
    rest.append(text.substr(copied));
    nlohmann::ordered_json reply = ParseObject(rest);
    if (reply.is_null() || lists->empty())
        return reply;
    reply.erase("msglist");
    aList.assign(text.substr(lists->back().From, lists->back().To - lists->back().From));
    return reply;
}

} // namespace syncreply
