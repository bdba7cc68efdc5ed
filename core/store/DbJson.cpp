#include "core/store/DbJson.h"

#include "foundation/client/ClientLib.h"

namespace dbjson {

std::optional<TJson> Parse(const QString& text, TJson::value_t kind)
{
    TJson json = ParseOutsideJson(text.toUtf8(), "stored JSON");
    if (json.type() != kind)
        return std::nullopt;
    return json;
}

QString Text(const TJson& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get_ref<const std::string&>());
}

} // namespace dbjson
