// The project's JSON serialiser and the reading of server replies.
#include "foundation/client/ClientLib.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

namespace {

using Json = nlohmann::ordered_json;

constexpr char kHexDigits[] = "0123456789ABCDEF";

// For each ASCII byte: 0 = written as it is, 'u' = \u00XX, else the letter after the backslash.
constexpr std::array<char, 128> kAsciiEscape = [] {
    std::array<char, 128> table{};
    for (int c = 0; c < 0x20; ++c)
        table[c] = 'u';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    table['"'] = '"';
    table['\\'] = '\\';
    table['/'] = '/';
    return table;
}();

void appendUnitEscape(std::string& out, std::uint32_t unit)
{
    const char text[6] = { '\\', 'u', kHexDigits[(unit >> 12) & 0xF], kHexDigits[(unit >> 8) & 0xF],
                           kHexDigits[(unit >> 4) & 0xF], kHexDigits[unit & 0xF] };
    out.append(text, sizeof text);
}

constexpr std::uint32_t kReplacementChar = 0xFFFD;

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes one UTF-8 sequence starting at p (a non-ASCII lead byte). Malformed
// input yields U+FFFD and consumes one byte, as Qt's decoder would show it.
std::uint32_t decodeUtf8(const unsigned char*& p, const unsigned char* end)
{
    const unsigned char lead = *p;
    const std::ptrdiff_t left = end - p;
    if (lead >= 0xC2 && lead <= 0xDF && left >= 2 && isContinuation(p[1])) {
        const std::uint32_t cp = ((lead & 0x1Fu) << 6) | (p[1] & 0x3Fu);
        p += 2;
        return cp;
    }
    if (lead >= 0xE0 && lead <= 0xEF && left >= 3 && isContinuation(p[1]) && isContinuation(p[2])) {
        const std::uint32_t cp = ((lead & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
            p += 3;
            return cp;
        }
    }
    if (lead >= 0xF0 && lead <= 0xF4 && left >= 4 && isContinuation(p[1]) && isContinuation(p[2])
        && isContinuation(p[3])) {
        const std::uint32_t cp = ((lead & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6)
            | (p[3] & 0x3Fu);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            p += 4;
            return cp;
        }
    }
    ++p;
    return kReplacementChar;
}

void appendString(std::string& out, const std::string& text)
{
    out.push_back('"');
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    const auto* plainStart = p;
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80 && kAsciiEscape[c] == 0) {
            ++p;
            continue;
        }
        out.append(reinterpret_cast<const char*>(plainStart), static_cast<std::size_t>(p - plainStart));
        if (c < 0x80) {
            const char escape = kAsciiEscape[c];
            if (escape == 'u') {
                appendUnitEscape(out, c);
            } else {
                out.push_back('\\');
                out.push_back(escape);
            }
            ++p;
        } else {
            const std::uint32_t cp = decodeUtf8(p, end);
            if (cp >= 0x10000) {
                appendUnitEscape(out, 0xD800 + ((cp - 0x10000) >> 10));
                appendUnitEscape(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                appendUnitEscape(out, cp);
            }
        }
        plainStart = p;
    }
    out.append(reinterpret_cast<const char*>(plainStart), static_cast<std::size_t>(end - plainStart));
    out.push_back('"');
}

template <typename Integer>
void appendInteger(std::string& out, Integer value)
{
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

void appendValue(std::string& out, const Json& json)
{
    switch (json.type()) {
    case Json::value_t::object: {
        out.push_back('{');
        bool first = true;
        for (const auto& [name, value] : json.get_ref<const Json::object_t&>()) {
            if (!first)
                out.push_back(',');
            first = false;
            appendString(out, name);
            out.push_back(':');
            appendValue(out, value);
        }
        out.push_back('}');
        break;
    }
    case Json::value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& value : json.get_ref<const Json::array_t&>()) {
            if (!first)
                out.push_back(',');
            first = false;
            appendValue(out, value);
        }
        out.push_back(']');
        break;
    }
    case Json::value_t::string:
        appendString(out, json.get_ref<const std::string&>());
        break;
    case Json::value_t::boolean:
        out += json.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::number_integer:
        appendInteger(out, json.get<std::int64_t>());
        break;
    case Json::value_t::number_unsigned:
        appendInteger(out, json.get<std::uint64_t>());
        break;
    case Json::value_t::number_float:
    case Json::value_t::binary:
        // Rare here; the library's text is ASCII for these and round-trips.
        out += json.dump();
        break;
    case Json::value_t::null:
    case Json::value_t::discarded:
        out += "null";
        break;
    }
}

// The numeric "result" of a reply, when it has one that fits an int.
std::optional<int> resultCode(const Json& reply)
{
    if (!reply.is_object())
        return std::nullopt;
    const auto it = reply.find("result");
    if (it == reply.end())
        return std::nullopt;
    if (it->is_number_integer()) {
        const std::int64_t value = it->is_number_unsigned()
            ? static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), INT64_MAX))
            : it->get<std::int64_t>();
        if (value < INT32_MIN || value > INT32_MAX)
            return std::nullopt;
        return static_cast<int>(value);
    }
    if (it->is_number_float()) {
        const double value = it->get<double>();
        if (!(value >= INT32_MIN && value <= INT32_MAX))
            return std::nullopt;
        return static_cast<int>(value);
    }
    return std::nullopt;
}

} // namespace

void AppendJsonText(std::string& out, const nlohmann::ordered_json& json)
{
    appendValue(out, json);
}

QByteArray jsonToBytes(const nlohmann::ordered_json& json)
{
    std::string text;
    appendValue(text, json);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

QString JsonToRawByteString(const nlohmann::ordered_json& json)
{
    if (json.is_null())
        return QString();
    std::string text;
    appendValue(text, json);
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

bool JsonResultExists(const nlohmann::ordered_json& reply, int& code)
{
    const std::optional<int> result = resultCode(reply);
    code = result.value_or(-1);
    return result.has_value();
}

bool JsonResultExists(const nlohmann::ordered_json& reply, int& code, QString& message)
{
    if (!JsonResultExists(reply, code))
        return false;
    const auto it = reply.find("errmsg");
    if (it != reply.end() && it->is_string())
        message = QString::fromStdString(it->get<std::string>());
    else
        message = QStringLiteral("오류코드 : ") + QString::number(code);
    return true;
}

bool fieldExistCheck(const nlohmann::ordered_json& json, const QString& fieldList)
{
    const QString list = fieldList.trimmed();
    if (list.isEmpty())
        return true;
    // Comma text: commas and blanks separate, double quotes group.
    QStringList names;
    QString current;
    bool quoted = false;
    bool inItem = false;
    for (const QChar c : list) {
        if (c == u'"') {
            quoted = !quoted;
            inItem = true;
        } else if (!quoted && (c == u',' || c <= u' ')) {
            if (inItem && !current.isEmpty())
                names << current;
            current.clear();
            inItem = false;
        } else {
            current += c;
            inItem = true;
        }
    }
    if (!current.isEmpty())
        names << current;
    if (!json.is_object())
        return names.isEmpty();
    for (const QString& name : names) {
        if (!json.contains(name.toStdString()))
            return false;
    }
    return true;
}

void FreePair(nlohmann::ordered_json& json, const QString& name)
{
    if (json.is_object())
        json.erase(name.toStdString());
}
