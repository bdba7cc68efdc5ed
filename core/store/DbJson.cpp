#include "core/store/DbJson.h"

#include "foundation/client/ClientLib.h"

#include <cstring>

namespace dbjson {

std::optional<TJson> Parse(const QString& text, TJson::value_t kind)
{
    return Parse(text.toUtf8(), kind);
}

std::optional<TJson> Parse(const QByteArray& utf8, TJson::value_t kind)
{
    TJson json = ParseOutsideJson(utf8, "stored JSON");
    if (json.type() != kind)
        return std::nullopt;
    return json;
}

namespace {

constexpr qsizetype kNone = -1;

bool IsJsonBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

qsizetype SkipBlanks(const QByteArray& t, qsizetype at)
{
    while (at < t.size() && IsJsonBlank(t[at]))
        ++at;
    return at;
}

// After the string whose opening quote is at `at`; kNone when it does not end.
qsizetype AfterString(const QByteArray& t, qsizetype at)
{
    qsizetype from = at + 1;
    while (from < t.size()) {
        const auto* quote
            = static_cast<const char*>(memchr(t.constData() + from, '"', size_t(t.size() - from)));
        if (!quote)
            return kNone;
        const qsizetype end = quote - t.constData();
        qsizetype escapes = end;
        while (escapes > from && t[escapes - 1] == '\\')
            --escapes;
        if ((end - escapes) % 2 == 0)
            return end + 1;
        from = end + 1;
    }
    return kNone;
}

// After the value that starts at `at`; kNone when it does not end.
qsizetype AfterValue(const QByteArray& t, qsizetype at)
{
    int depth = 0;
    while (at < t.size()) {
        const char c = t[at];
        if (c == '"') {
            at = AfterString(t, at);
            if (at == kNone)
                return kNone;
        } else if (c == '{' || c == '[') {
            ++depth;
            ++at;
        } else if (c == '}' || c == ']') {
            if (depth == 0)
                return at;
            --depth;
            ++at;
        } else if (depth == 0 && (c == ',' || IsJsonBlank(c))) {
            return at;
        } else {
            ++at;
        }
        if (depth == 0 && (c == '"' || c == '}' || c == ']'))
            return at;
    }
    return depth == 0 ? at : kNone;
}

// The bytes of a string's stored content, from its start, that make at most
// aMax bytes without cutting an escape or a UTF-8 sequence in two.
qsizetype WholeStart(const char* content, qsizetype size, qsizetype aMax)
{
    qsizetype at = 0;
    while (at < size) {
        const auto c = static_cast<unsigned char>(content[at]);
        qsizetype length = 1;
        if (c == '\\') {
            length = at + 1 < size && content[at + 1] == 'u' ? 6 : 2;
            // A surrogate pair's two escapes go together.
            if (length == 6 && at + 12 <= size && (content[at + 2] == 'd' || content[at + 2] == 'D')
                && QByteArray("89abAB").contains(content[at + 3]) && content[at + 6] == '\\'
                && content[at + 7] == 'u')
                length = 12;
        } else if (c >= 0xF0) {
            length = 4;
        } else if (c >= 0xE0) {
            length = 3;
        } else if (c >= 0xC0) {
            length = 2;
        }
        if (at + length > aMax)
            break;
        at += length;
    }
    return at;
}

} // namespace

std::optional<QByteArray> WithBodyStart(const QByteArray& utf8, qsizetype maxBodyBytes)
{
    qsizetype at = SkipBlanks(utf8, 0);
    if (at >= utf8.size() || utf8[at] != '{')
        return std::nullopt;
    at = SkipBlanks(utf8, at + 1);
    while (at < utf8.size() && utf8[at] == '"') {
        const qsizetype keyEnd = AfterString(utf8, at);
        if (keyEnd == kNone)
            return std::nullopt;
        const bool isBody = utf8.sliced(at, keyEnd - at) == "\"body\"";
        at = SkipBlanks(utf8, keyEnd);
        if (at >= utf8.size() || utf8[at] != ':')
            return std::nullopt;
        const qsizetype value = SkipBlanks(utf8, at + 1);
        const qsizetype valueEnd = AfterValue(utf8, value);
        if (valueEnd == kNone)
            return std::nullopt;
        if (isBody && utf8[value] == '"') {
            const qsizetype size = valueEnd - value - 2;
            if (size <= maxBodyBytes)
                return std::nullopt;
            const qsizetype kept = WholeStart(utf8.constData() + value + 1, size, maxBodyBytes);
            return utf8.first(value + 1 + kept) + utf8.sliced(valueEnd - 1);
        }
        at = SkipBlanks(utf8, valueEnd);
        if (at < utf8.size() && utf8[at] == ',')
            at = SkipBlanks(utf8, at + 1);
    }
    return std::nullopt;
}

QString Text(const TJson& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get_ref<const std::string&>());
}

} // namespace dbjson
