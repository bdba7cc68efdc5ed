#include "core/store/DbJson.h"

namespace dbjson {

std::optional<TJson> Parse(const QString& text, TJson::value_t kind)
{
    const QByteArray bytes = text.toUtf8();
    TJson json = TJson::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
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
