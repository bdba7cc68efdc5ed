// The one guarded reading of JSON text that came from outside.
#include "foundation/base/Logger.h"
#include "foundation/client/ClientLib.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// A stretch of the text replaced before the library reads it.
struct TRepair {
    std::size_t Begin;
    std::size_t End;
    std::string Text;
};

constexpr char kEscapedReplacementChar[] = "\\uFFFD";
constexpr char kUtf8ReplacementChar[] = "\xEF\xBF\xBD";

bool isUtf8Continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at p (a non-ASCII byte); 0 when it is not one.
std::size_t utf8Length(const unsigned char* p, const unsigned char* end)
{
    const unsigned char lead = *p;
    const std::ptrdiff_t left = end - p;
    if (lead >= 0xC2 && lead <= 0xDF)
        return left >= 2 && isUtf8Continuation(p[1]) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3 || !isUtf8Continuation(p[1]) || !isUtf8Continuation(p[2]))
            return 0;
        const std::uint32_t cp = ((lead & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        return cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4 || !isUtf8Continuation(p[1]) || !isUtf8Continuation(p[2]) || !isUtf8Continuation(p[3]))
            return 0;
        const std::uint32_t cp
            = ((lead & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
        return cp >= 0x10000 && cp <= 0x10FFFF ? 4 : 0;
    }
    return 0;
}

// The UTF-16 unit of the four hex digits at p[i]; -1 when there are not four.
int hexUnit(const unsigned char* p, std::size_t i, std::size_t size)
{
    if (i + 4 > size)
        return -1;
    int unit = 0;
    for (std::size_t k = i; k < i + 4; ++k) {
        const unsigned char c = p[k];
        const int digit = c >= '0' && c <= '9' ? c - '0'
            : c >= 'a' && c <= 'f'             ? c - 'a' + 10
            : c >= 'A' && c <= 'F'             ? c - 'A' + 10
                                               : -1;
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// Walks a string from just past its opening quote; returns the index past its
// closing quote. What the library would refuse but a reader can use is noted
// in aRepairs.
std::size_t scanString(
    const unsigned char* p, std::size_t i, std::size_t size, std::vector<TRepair>& aRepairs)
{
    while (i < size) {
        const unsigned char c = p[i];
        if (c == '"')
            return i + 1;
        if (c == '\\') {
            if (i + 1 < size && p[i + 1] == 'u') {
                const int unit = hexUnit(p, i + 2, size);
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    const bool lowFollows = i + 7 < size && p[i + 6] == '\\' && p[i + 7] == 'u';
                    const int low = lowFollows ? hexUnit(p, i + 8, size) : -1;
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        i += 12;
                        continue;
                    }
                }
                if (unit >= 0xD800 && unit <= 0xDFFF) {
                    aRepairs.push_back({ i, i + 6, kEscapedReplacementChar });
                    i += 6;
                    continue;
                }
            }
            i += 2;
            continue;
        }
        if (c < 0x20) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            aRepairs.push_back({ i, i + 1, std::string("\\u00") + kHex[c >> 4] + kHex[c & 0xF] });
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const std::size_t length = utf8Length(p + i, p + size);
            if (length == 0)
                aRepairs.push_back({ i, i + 1, kUtf8ReplacementChar });
            i += length == 0 ? 1 : length;
            continue;
        }
        ++i;
    }
    return size;
}

// The JSON text of the object standing for a refused item.
std::string refusedItemText(const unsigned char* aItem, std::size_t aSize)
{
    const QByteArray text = jsonToBytes(
        Json { { kRefusedJsonItem, std::string(reinterpret_cast<const char*>(aItem), aSize) } });
    return text.toStdString();
}

struct TScan {
    std::vector<TRepair> Repairs; // in text order, not overlapping
    int RefusedItems = 0;
};

// Finds the repairs the text needs; none when nesting too deep cannot be cut
// out as one list item.
std::optional<TScan> scanText(const unsigned char* p, std::size_t size)
{
    TScan scan;
    std::vector<bool> isList; // the open containers, outermost first
    std::size_t listDepth = 0; // the depth of the outermost open list; 0 for none
    std::size_t itemBegin = 0; // where that list's current container item began
    bool itemTooDeep = false;
    std::size_t i = 0;
    while (i < size) {
        const unsigned char c = p[i];
        if (c == '"') {
            i = scanString(p, i + 1, size, scan.Repairs);
            continue;
        }
        if (c == '[' || c == '{') {
            isList.push_back(c == '[');
            const std::size_t depth = isList.size();
            if (listDepth != 0 && depth == listDepth + 1)
                itemBegin = i;
            if (c == '[' && listDepth == 0)
                listDepth = depth;
            if (depth > static_cast<std::size_t>(kMaxJsonDepth)) {
                if (listDepth == 0 || listDepth == depth)
                    return std::nullopt;
                itemTooDeep = true;
            }
        } else if (c == ']' || c == '}') {
            if (isList.empty())
                break; // not JSON: the library says so
            const std::size_t depth = isList.size();
            if (itemTooDeep && depth == listDepth + 1) {
                while (!scan.Repairs.empty() && scan.Repairs.back().Begin >= itemBegin)
                    scan.Repairs.pop_back();
                scan.Repairs.push_back(
                    { itemBegin, i + 1, refusedItemText(p + itemBegin, i + 1 - itemBegin) });
                ++scan.RefusedItems;
                itemTooDeep = false;
            }
            if (depth == listDepth)
                listDepth = 0;
            isList.pop_back();
        }
        ++i;
    }
    if (itemTooDeep)
        return std::nullopt; // the text ends inside the item
    return scan;
}

} // namespace

nlohmann::ordered_json ParseOutsideJson(const char* begin, const char* end, const char* what)
{
    const auto* text = reinterpret_cast<const unsigned char*>(begin);
    const auto size = static_cast<std::size_t>(end - begin);
    const std::optional<TScan> scan = scanText(text, size);
    if (!scan) {
        AddLog(lolError,
            QStringLiteral("ParseOutsideJson / %1 : nested deeper than %2, refused")
                .arg(QLatin1String(what))
                .arg(kMaxJsonDepth));
        return Json(Json::value_t::discarded);
    }
    if (scan->RefusedItems > 0)
        AddLog(lolError,
            QStringLiteral("ParseOutsideJson / %1 : %2 list items nested deeper than %3, refused")
                .arg(QLatin1String(what))
                .arg(scan->RefusedItems)
                .arg(kMaxJsonDepth));
    if (scan->Repairs.empty())
        return Json::parse(begin, end, nullptr, false);
    std::string repaired;
    repaired.reserve(size);
    std::size_t done = 0;
    for (const TRepair& repair : scan->Repairs) {
        repaired.append(begin + done, repair.Begin - done);
        repaired += repair.Text;
        done = repair.End;
    }
    repaired.append(begin + done, size - done);
    return Json::parse(repaired, nullptr, false);
}

nlohmann::ordered_json ParseOutsideJson(const QByteArray& text, const char* what)
{
    return ParseOutsideJson(text.constData(), text.constData() + text.size(), what);
}
