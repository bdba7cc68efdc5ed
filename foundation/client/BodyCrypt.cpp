// Per-message encryption of a message's "body" ("bcrp": 1), with an optional
// inner layer under a secret room's key; and that key as the store keeps it.
#include "foundation/client/ClientLib.h"

#include "foundation/base/ProtocolSecrets.h"
#include "foundation/crypto/PelkoCryptoFmx.h"

#include <QRegularExpression>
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

namespace {

// The body with its layers taken off. A layer that cannot be taken off stays
// on, or, when strict, leaves nothing.
std::optional<QString> decryptLayers(const Json& msg, const QString& roomKey, bool roomLayer, bool strict)
{
    if (!msg.is_object())
        return strict ? std::nullopt : std::optional<QString>(QString());
    const bool perMessage = isPerMessageEncrypted(msg);
    QString text = bodyText(msg);
    if (perMessage) {
        try {
            text = TPelkoCryptoFmx::AES128CBC_DecryptUrlUTF8(text, messageKey(stringMember(msg, "id")));
        } catch (const std::exception&) {
            // Not ours to read: show the body as it came.
            if (strict)
                return std::nullopt;
        }
    }
    if (!roomLayer)
        return text;
    if (roomKey.trimmed().isEmpty())
        return strict ? std::nullopt : std::optional<QString>(text);
    try {
        // Older secret-room messages carry only the room layer, in 8-bit text.
        text = perMessage ? TPelkoCryptoFmx::AES128CBC_DecryptUrlUTF8(text, roomKey)
                          : TPelkoCryptoFmx::AES128CBC_DecryptUrl(text, roomKey);
    } catch (const std::exception&) {
        // Keep the text of the outer layer.
        if (strict)
            return std::nullopt;
    }
    return text;
}

// aBytes as UTF-8 without a sequence cut off at their end.
QString utf8Start(QByteArray aBytes)
{
    qsizetype lead = aBytes.size();
    while (lead > 0 && lead > aBytes.size() - 4 && (uchar(aBytes[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead > 0) {
        const uchar first = uchar(aBytes[lead - 1]);
        const qsizetype length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
        if (aBytes.size() - (lead - 1) < length)
            aBytes.truncate(lead - 1);
    }
    return QString::fromUtf8(aBytes);
}

// aBytes as 8-bit text (CP949, one or two bytes a character) without a
// character cut off at their end.
QString ansiStart(QByteArray aBytes)
{
    qsizetype at = 0;
    while (at < aBytes.size())
        at += uchar(aBytes[at]) >= 0x81 ? 2 : 1;
    if (at > aBytes.size())
        aBytes.chop(1);
    return TPelkoCryptoFmx::AnsiString(aBytes);
}

// A room key is 16 characters of the Base64url alphabet.
bool isRoomKey(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{16}$"));
    return pattern.match(text).hasMatch();
}

QString roomKeyStorageKey(const QString& roomId, const QString& uuid)
{
    return TPelkoCryptoFmx::SHA256_hashbase64url(roomId + QLatin1String(kRoomKeyStorageSalt) + uuid).left(16);
}

} // namespace

QString DecryptJsonBodyField(const nlohmann::ordered_json& msg, const QString& roomKey)
{
    return *decryptLayers(msg, roomKey, !roomKey.trimmed().isEmpty(), false);
}

QString DecryptJsonBodyStart(const nlohmann::ordered_json& msg, const QString& roomKey)
{
    if (!msg.is_object())
        return {};
    const bool perMessage = isPerMessageEncrypted(msg);
    QString text = bodyText(msg);
    try {
        if (perMessage)
            text = utf8Start(
                TPelkoCryptoFmx::AES128CBC_DecryptUrlStart(text, messageKey(stringMember(msg, "id"))));
        if (!roomKey.trimmed().isEmpty()) {
            // Older secret-room messages carry only the room layer, in 8-bit text.
            const QByteArray plain = TPelkoCryptoFmx::AES128CBC_DecryptUrlStart(text, roomKey);
            text = perMessage ? utf8Start(plain) : ansiStart(plain);
        }
    } catch (const std::exception&) {
        // Not ours to read: the text of the layer reached, as the whole body would show.
    }
    return text;
}

std::optional<QString> DecryptJsonBodyFieldStrictly(
    const nlohmann::ordered_json& msg, const QString& roomKey, bool roomLayer)
{
    return decryptLayers(msg, roomKey, roomLayer, true);
}

QString EncryptStoredRoomKey(const QString& roomKey, const QString& roomId, const QString& uuid)
{
    return TPelkoCryptoFmx::AES128CBC_EncryptUrl(roomKey, roomKeyStorageKey(roomId, uuid));
}

std::optional<QString> DecryptStoredRoomKey(const QString& stored, const QString& roomId, const QString& uuid)
{
    if (stored.size() <= 16)
        return stored;
    try {
        const QString key = TPelkoCryptoFmx::AES128CBC_DecryptUrl(stored, roomKeyStorageKey(roomId, uuid));
        if (isRoomKey(key))
            return key;
    } catch (const std::exception&) {
        // Not stored under this device's key.
    }
    return std::nullopt;
}
