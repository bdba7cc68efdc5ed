/*
 * Turns stored JSON text into values and shortens an oversized "body" without building a tree. The
 * parsing functions check the kind of the result, so callers can use it as an object without
 * testing again. The shortening walks the top-level members by index: each helper takes a position
 * and returns the one after what it skipped, or kNone when the text ends too early. The functions
 * keep no state between calls.
 */
#include "core/store/DbJson.h"

#include "foundation/client/ClientLib.h"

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

bool IsJsonBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

qsizetype SkipBlanks(QStringView t, qsizetype at)
{
    while (at < t.size() && IsJsonBlank(t[at]))
        ++at;
    return at;
}

// After the string whose opening quote is at `at`; kNone when it does not end.
qsizetype AfterString(QStringView t, qsizetype at)
{
    qsizetype from = at + 1;
    while (from < t.size()) {
        const qsizetype end = t.indexOf(u'"', from);
        if (end < 0)
            return kNone;
        // An odd run of backslashes escapes the quote, an even run is made of escaped backslashes:
        // after \" the string goes on, after \\" it has ended.
        qsizetype escapes = end;
        while (escapes > from && t[escapes - 1] == u'\\')
            --escapes;
        if ((end - escapes) % 2 == 0)
            return end + 1;
        from = end + 1;
    }
    return kNone;
}

// After the value that starts at `at`; kNone when it does not end.
qsizetype AfterValue(QStringView t, qsizetype at)
{
    int depth = 0;
    while (at < t.size()) {
        const QChar c = t[at];
        if (c == u'"') {
            at = AfterString(t, at);
            if (at == kNone)
                return kNone;
        } else if (c == u'{' || c == u'[') {
            ++depth;
            ++at;
        } else if (c == u'}' || c == u']') {
            // This bracket closes the container around a bare value, such as the 5 in {"a":5}, so
            // it is left unconsumed.
            if (depth == 0)
                return at;
            --depth;
            ++at;
        } else if (depth == 0 && (c == u',' || IsJsonBlank(c))) {
            return at;
        } else {
            ++at;
        }
        // `c` is still the character this step began with, so a string or the outermost closing
        // bracket ends the value here.
        if (depth == 0 && (c == u'"' || c == u'}' || c == u']'))
            return at;
    }
    return depth == 0 ? at : kNone;
}

bool IsHighSurrogateEscape(QStringView t, qsizetype at)
{
    // High surrogates are D800 to DBFF, hence the digits 8 to b after the d.
    return at + 6 <= t.size() && t[at] == u'\\' && t[at + 1] == u'u'
        && (t[at + 2] == u'd' || t[at + 2] == u'D') && QStringView(u"89abAB").contains(t[at + 3]);
}

// The characters of a string's stored content, from its start, that make at
// most aMax without cutting an escape or a surrogate pair in two.
qsizetype WholeStart(QStringView content, qsizetype aMax)
{
    qsizetype at = 0;
    while (at < content.size()) {
        qsizetype length = 1;
        if (content[at] == u'\\') {
            length = at + 1 < content.size() && content[at + 1] == u'u' ? 6 : 2;
            if (IsHighSurrogateEscape(content, at) && at + 12 <= content.size() && content[at + 6] == u'\\')
                length = 12;
        } else if (content[at].isHighSurrogate()) {
            length = 2;
        }
        if (at + length > aMax)
            break;
        at += length;
    }
    return at;
}

} // namespace

std::optional<QString> WithBodyStart(QStringView stored, qsizetype maxBodyChars)
{
    qsizetype at = SkipBlanks(stored, 0);
    if (at >= stored.size() || stored[at] != u'{')
        return std::nullopt;
    at = SkipBlanks(stored, at + 1);
    while (at < stored.size() && stored[at] == u'"') {
        const qsizetype keyEnd = AfterString(stored, at);
        if (keyEnd == kNone)
            return std::nullopt;
        // Compared in stored form, quotes included. Nested "body" members never get here, as
        // AfterValue skips their container whole.
        const bool isBody = stored.sliced(at, keyEnd - at) == u"\"body\"";
        at = SkipBlanks(stored, keyEnd);
        if (at >= stored.size() || stored[at] != u':')
            return std::nullopt;
        const qsizetype value = SkipBlanks(stored, at + 1);
        const qsizetype valueEnd = AfterValue(stored, value);
        if (valueEnd == kNone)
            return std::nullopt;
        if (isBody && value < stored.size() && stored[value] == u'"') {
            // Leaves out both quotes: in {"body":"hello"} value is 8 and valueEnd 15, which gives
            // 5 characters from 9.
            const QStringView content = stored.sliced(value + 1, valueEnd - value - 2);
            if (content.size() <= maxBodyChars)
                return std::nullopt;
            QString cut = stored.first(value + 1).toString();
            cut += content.first(WholeStart(content, maxBodyChars));
            // Starts at the closing quote, so the members after the body stay as they were.
            cut += stored.sliced(valueEnd - 1);
            return cut;
        }
        at = SkipBlanks(stored, valueEnd);
        if (at < stored.size() && stored[at] == u',')
            at = SkipBlanks(stored, at + 1);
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
