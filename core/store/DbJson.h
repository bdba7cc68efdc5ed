#pragma once
// Reading the JSON the store keeps: texts written by the client library's
// serialiser, read back into the DOM that the rest of the program uses.
#include <QByteArray>
#include <QString>
#include <QStringView>
#include <nlohmann/json.hpp>
#include <optional>

namespace dbjson {

using TJson = nlohmann::ordered_json;

// The stored text as a JSON value of the given kind; none when it does not
// parse or is of another kind (a damaged row reads as missing).
std::optional<TJson> Parse(const QString& text, TJson::value_t kind = TJson::value_t::object);

std::optional<TJson> Parse(const QByteArray& utf8, TJson::value_t kind = TJson::value_t::object);

// The stored text of an object with its top-level string member "body" cut
// to at most maxBodyChars characters of its stored form (an escape and a
// surrogate pair are kept whole); none when the text holds no such member
// longer than that, or is not an object. The body is found without parsing
// the text: the string's megabytes are skipped as characters.
std::optional<QString> WithBodyStart(QStringView stored, qsizetype maxBodyChars);

// The string member `key` of `object`; empty when missing or not a string.
QString Text(const TJson& object, const char* key);

} // namespace dbjson
