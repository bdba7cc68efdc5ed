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
    // Value-initialised to zeros, so a character not set below is written as it is, DEL (0x7F)
    // included.
    std::array<char, 128> table {};
    for (int c = 0; c < 0x20; ++c)
        table[c] = 'u';
    // The short forms must come after the loop, which has already marked these control characters
    // 'u'.
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    table['"'] = '"';
    table['\\'] = '\\';
    // JSON allows a bare slash too; this serialiser writes it as \/ in names and values alike.
    table['/'] = '/';
    return table;
}();

constexpr std::uint32_t kReplacementChar = 0xFFFD;
// The most one input byte can become: a control character as "\u00XX".
constexpr std::size_t kMaxBytesPerInputByte = 6;

bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Decodes one UTF-8 sequence starting at p (a non-ASCII lead byte). Malformed
// input yields U+FFFD and consumes one byte, as Qt's decoder would show it.
std::uint32_t decodeUtf8(const unsigned char*& p, const unsigned char* end)
{
    const unsigned char lead = *p;
    const std::ptrdiff_t left = end - p;
    // Leads start at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms of ASCII. The
    // length test stands before p[1] so that a sequence cut off by the end of the text is never
    // read past it.
    if (lead >= 0xC2 && lead <= 0xDF && left >= 2 && isContinuation(p[1])) {
        const std::uint32_t cp = ((lead & 0x1Fu) << 6) | (p[1] & 0x3Fu);
        p += 2;
        return cp;
    }
    if (lead >= 0xE0 && lead <= 0xEF && left >= 3 && isContinuation(p[1]) && isContinuation(p[2])) {
        // EA B0 80 gives 0xA000 | 0xC00 | 0 = U+AC00.
        const std::uint32_t cp = ((lead & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        // Refuses overlong forms (E0 80 80) and encoded surrogates (ED A0 80). Both fall through
        // to the replacement below.
        if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
            p += 3;
            return cp;
        }
    }
    if (lead >= 0xF0 && lead <= 0xF4 && left >= 4 && isContinuation(p[1]) && isContinuation(p[2])
        && isContinuation(p[3])) {
        const std::uint32_t cp
            = ((lead & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            p += 4;
            return cp;
        }
    }
    // Only the lead is skipped; the bytes after it are decoded afresh. ED A0 80 therefore gives
    // three U+FFFD, as A0 and 80 cannot lead a sequence either.
    ++p;
    return kReplacementChar;
}

// Writes one UTF-16 unit as six characters, highest nibble first, and returns the position after
// them. The caller must have reserved the room and must split code points above 0xFFFF beforehand.
template <typename Char> Char* writeUnitEscape(Char* w, std::uint32_t unit)
{
    w[0] = '\\';
    w[1] = 'u';
    w[2] = static_cast<Char>(kHexDigits[(unit >> 12) & 0xF]);
    w[3] = static_cast<Char>(kHexDigits[(unit >> 8) & 0xF]);
    w[4] = static_cast<Char>(kHexDigits[(unit >> 4) & 0xF]);
    w[5] = static_cast<Char>(kHexDigits[unit & 0xF]);
    return w + 6;
}

// Writes the serialised form into a QByteArray (bytes) or a QString (UTF-16
// units) through a raw pointer: room is reserved once per value, so the hot
// loops never check it. Both grow without clearing the new room, so the
// worst-case reservations cost nothing until written.
template <typename Container, typename Char> class Writer {
public:
    // Starts at the container's present size, so output is appended to what it already holds.
    explicit Writer(Container& out)
        : out_(out)
        , used_(static_cast<std::size_t>(out.size()))
    {
    }
    // While writing, the container is larger than its content; this cuts it back to what was used.
    // The text is complete only once the writer is gone.
    ~Writer() { out_.resize(static_cast<qsizetype>(used_)); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void value(const Json& json);

private:
    // A pointer with room for at least `units` more.
    Char* reserve(std::size_t units)
    {
        // Growth at least doubles the size, which keeps many small puts cheap. It may move the
        // buffer, so a pointer from an earlier call must not be used after this one.
        const auto size = static_cast<std::size_t>(out_.size());
        if (used_ + units > size)
            out_.resize(static_cast<qsizetype>(std::max(size * 2, used_ + units + 256)));
        return reinterpret_cast<Char*>(out_.data()) + used_;
    }
    // The end pointer must stem from the latest reserve(), since the count is measured from the
    // current start of the buffer.
    void commit(Char* end) { used_ = static_cast<std::size_t>(end - reinterpret_cast<Char*>(out_.data())); }
    void put(char c)
    {
        *reserve(1) = static_cast<Char>(c);
        ++used_;
    }
    void put(const char* text, std::size_t length)
    {
        commit(std::copy(text, text + length, reserve(length)));
    }

    void string(const std::string& text);
    template <typename Integer> void integer(Integer number)
    {
        // The longest 64-bit values take 20 characters, sign included, so to_chars cannot run out
        // of room.
        char text[24];
        put(text, static_cast<std::size_t>(std::to_chars(text, text + sizeof text, number).ptr - text));
    }

    Container& out_;
    std::size_t used_;
};

template <typename Container, typename Char> void Writer<Container, Char>::string(const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    // The two extra units are the quotes. Multi-byte sequences stay within the bound: four input
    // bytes become at most two escapes, 12 units of the 24 reserved.
    Char* w = reserve(text.size() * kMaxBytesPerInputByte + 2);
    *w++ = '"';
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            const char escape = kAsciiEscape[c];
            if (escape == 0) {
                *w++ = static_cast<Char>(c);
            } else if (escape == 'u') {
                w = writeUnitEscape(w, c);
            } else {
                *w++ = '\\';
                *w++ = static_cast<Char>(escape);
            }
            ++p;
            continue;
        }
        const std::uint32_t cp = decodeUtf8(p, end);
        if (cp >= 0x10000) {
            w = writeUnitEscape(w, 0xD800 + ((cp - 0x10000) >> 10));
            w = writeUnitEscape(w, 0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            w = writeUnitEscape(w, cp);
        }
    }
    *w++ = '"';
    commit(w);
}

// Calls itself for members and elements, so stack use grows with the nesting depth. Members keep
// the order in which ordered_json holds them.
template <typename Container, typename Char> void Writer<Container, Char>::value(const Json& json)
{
    switch (json.type()) {
    case Json::value_t::object: {
        put('{');
        bool first = true;
        for (const auto& [name, member] : json.get_ref<const Json::object_t&>()) {
            if (!first)
                put(',');
            first = false;
            string(name);
            put(':');
            value(member);
        }
        put('}');
        break;
    }
    case Json::value_t::array: {
        put('[');
        bool first = true;
        for (const auto& element : json.get_ref<const Json::array_t&>()) {
            if (!first)
                put(',');
            first = false;
            value(element);
        }
        put(']');
        break;
    }
    case Json::value_t::string:
        string(json.get_ref<const std::string&>());
        break;
    case Json::value_t::boolean:
        json.get<bool>() ? put("true", 4) : put("false", 5);
        break;
    case Json::value_t::number_integer:
        integer(json.get<std::int64_t>());
        break;
    // Kept apart from the signed case so that values above INT64_MAX are not printed as negative
    // numbers.
    case Json::value_t::number_unsigned:
        integer(json.get<std::uint64_t>());
        break;
    case Json::value_t::number_float:
    case Json::value_t::binary: {
        // Rare here; the library's text is ASCII for these and round-trips.
        const std::string text = json.dump();
        put(text.data(), text.size());
        break;
    }
    case Json::value_t::null:
    case Json::value_t::discarded:
        put("null", 4);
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
    // True for signed and unsigned numbers alike, hence the second test below.
    if (it->is_number_integer()) {
        // Capped before the cast: 18446744073709551615 would otherwise turn into -1 and pass the
        // range check as a real code.
        const std::int64_t value = it->is_number_unsigned()
            ? static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), INT64_MAX))
            : it->get<std::int64_t>();
        if (value < INT32_MIN || value > INT32_MAX)
            return std::nullopt;
        return static_cast<int>(value);
    }
    if (it->is_number_float()) {
        const double value = it->get<double>();
        // Written as a negated range so that NaN, which fails both comparisons, is refused too.
        // What passes loses its fraction: 2.9 becomes 2.
        if (!(value >= INT32_MIN && value <= INT32_MAX))
            return std::nullopt;
        return static_cast<int>(value);
    }
    return std::nullopt;
}

} // namespace

QByteArray jsonToBytes(const nlohmann::ordered_json& json)
{
    QByteArray bytes;
    // The writer is a temporary, destroyed at the end of this statement, so bytes has its final
    // length before it is returned.
    Writer<QByteArray, char>(bytes).value(json);
    return bytes;
}

QString JsonToRawByteString(const nlohmann::ordered_json& json)
{
    // A null value gives a null QString here, whereas jsonToBytes writes the text "null" for it.
    if (json.is_null())
        return QString();
    // Written as UTF-16 directly: the text is ASCII, one unit per byte.
    QString text;
    Writer<QString, char16_t>(text).value(json);
    return text;
}

// Without a usable result code is set to -1. A server may send -1 as well, so only the return
// value tells the two apart.
bool JsonResultExists(const nlohmann::ordered_json& reply, int& code)
{
    const std::optional<int> result = resultCode(reply);
    code = result.value_or(-1);
    return result.has_value();
}

TServerResult JsonResultCode(const nlohmann::ordered_json& reply)
{
    int code = srNoReply;
    JsonResultExists(reply, code);
    return TServerResult(code);
}

// A missing member, one that is not a string and a json that is no object all give the same null
// QString.
QString JsonStringMember(const nlohmann::ordered_json& json, const char* key)
{
    if (!json.is_object())
        return {};
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// message is left untouched when false is returned. On true it is always set, whatever the code:
// to errmsg if that is a string, else to a fallback ending in the number.
bool JsonResultExists(const nlohmann::ordered_json& reply, int& code, QString& message)
{
    if (!JsonResultExists(reply, code))
        return false;
    // The call above succeeds only for an object, so find() needs no check of its own.
    const auto it = reply.find("errmsg");
    if (it != reply.end() && it->is_string())
        message = QString::fromStdString(it->get<std::string>());
    else
        message = QStringLiteral("오류코드 : ") + QString::number(code);
    return true;
}

// True when json has every listed member, whatever its value, null included. An empty list asks
// for nothing and is met by any json.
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
            // Quotes only switch the mode and are not kept: a, "b c" gives the names a and b c. An
            // unclosed quote takes the rest of the list into one name.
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
    // The last name has no separator after it to store it.
    if (!current.isEmpty())
        names << current;
    // A list of separators alone, such as ",", yields no names and so passes even here.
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
    // erase() by key throws on anything but an object, hence the test; a name that is absent
    // changes nothing. Members are stored in a vector, so references into the object do not
    // survive the removal.
    if (json.is_object())
        json.erase(name.toStdString());
}
