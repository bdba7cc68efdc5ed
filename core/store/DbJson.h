#pragma once
// Reading the JSON the store keeps: texts written by the client library's
// serialiser, read back into the DOM that the rest of the program uses.
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace dbjson {

using TJson = nlohmann::ordered_json;

// The stored text as a JSON value of the given kind; none when it does not
// parse or is of another kind (a damaged row reads as missing).
std::optional<TJson> Parse(const QString& text, TJson::value_t kind = TJson::value_t::object);

// The string member `key` of `object`; empty when missing or not a string.
QString Text(const TJson& object, const char* key);

} // namespace dbjson
