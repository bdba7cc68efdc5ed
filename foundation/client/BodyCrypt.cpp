// Per-message encryption of a message's "body" ("bcrp": 1), with an optional
// inner layer under a secret room's key.
#include "foundation/client/ClientLib.h"

#include "foundation/base/ProtocolSecrets.h"
#include "foundation/crypto/PelkoCryptoFmx.h"

#include <exception>

namespace {

using Json = nlohmann::ordered_json;

QString messageKey(const QString& messageId)
{
    return TPelkoCryptoFmx::SHA256_hashbase64url(messageId + QLatin1String(kMessageKeySalt)).left(16);
}

QString stringMember(const Json& msg, const char* key)
{
    const auto it = msg.find(key);
    return it != msg.end() && it->is_string() ? QString::fromStdString(it->get_ref<const std::string&>())
                                              : QString();
}

// The body as text: a string as it is, any other value as its serialised form.
QString bodyText(const Json& msg)
{
    const auto it = msg.find("body");
    if (it == msg.end())
        return QString();
    return it->is_string() ? QString::fromStdString(it->get_ref<const std::string&>())
                           : JsonToRawByteString(*it);
}

bool isPerMessageEncrypted(const Json& msg)
{
    const auto it = msg.find("bcrp");
    return it != msg.end() && it->is_number() && it->get<double>() == 1;
}

} // namespace

void EncryptJsonBodyField(nlohmann::ordered_json& msg, const QString& roomKey)
{
    if (!msg.is_object())
        return;
    const QString id = stringMember(msg, "id");
    QString body = bodyText(msg);
    if (!roomKey.trimmed().isEmpty())
        body = TPelkoCryptoFmx::AES128CBC_EncryptUrlUTF8(body, roomKey);
    body = TPelkoCryptoFmx::AES128CBC_EncryptUrlUTF8(body, messageKey(id));
    // Receivers read the members in this order: "body" and "bcrp" go last.
    msg.erase("body");
    msg["body"] = body.toStdString();
    msg.erase("bcrp");
    msg["bcrp"] = 1;
}

QString DecryptJsonBodyField(const nlohmann::ordered_json& msg, const QString& roomKey)
{
    if (!msg.is_object())
        return QString();
    const bool perMessage = isPerMessageEncrypted(msg);
    QString text = bodyText(msg);
    if (perMessage) {
        try {
            text = TPelkoCryptoFmx::AES128CBC_DecryptUrlUTF8(text, messageKey(stringMember(msg, "id")));
        } catch (const std::exception&) {
            // Not ours to read: show the body as it came.
        }
    }
    if (!roomKey.trimmed().isEmpty()) {
        try {
            // Older secret-room messages carry only the room layer, in 8-bit text.
            text = perMessage ? TPelkoCryptoFmx::AES128CBC_DecryptUrlUTF8(text, roomKey)
                              : TPelkoCryptoFmx::AES128CBC_DecryptUrl(text, roomKey);
        } catch (const std::exception&) {
            // Keep the text of the outer layer.
        }
    }
    return text;
}
