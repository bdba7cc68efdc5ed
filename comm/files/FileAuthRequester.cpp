#include "comm/files/FileAuthRequester.h"

#include "foundation/client/ClientLib.h"
#include "foundation/crypto/PelkoCrypto.h"

#include <QBuffer>

namespace {

constexpr int kProtocolVer = 2;

void CopyIfPresent(const nlohmann::ordered_json& aReply, const char* aKey, QString& aOut)
{
    const auto it = aReply.find(aKey);
    if (it != aReply.end() && it->is_string())
        aOut = QString::fromStdString(it->get<std::string>());
}

} // namespace

TFileAuthRequester::TFileAuthRequester(const QString& aReqUrl)
    : TRestClient(aReqUrl)
{
}

bool TFileAuthRequester::doRequest(const QString& aTalkId, const QString& aAuth, const QString& aSTID,
    const QString& aSessKey, QString& aFileUpUrl, QString& aFileAuthId, QString& aFileAuthSessKey,
    QString& aFileAuthKey, QString& aCDNApiKey)
{
    FSTID = aSTID;
    AddHeader(QStringLiteral("Encryption"), QStringLiteral("1"));
    AddHeader(QStringLiteral("TalkID"), aTalkId);
    AddHeader(QStringLiteral("STID"), aSTID);
    AddHeader(QStringLiteral("Authenticator"), aAuth);
    AddHeader(QStringLiteral("DevType"), QStringLiteral("5"));
    AddHeader(QStringLiteral("ProgVer"), GetVersionForDisp());
    AddHeader(QStringLiteral("ProtocolVer"), QString::number(kProtocolVer));

    nlohmann::ordered_json reply;
    try {
        const nlohmann::ordered_json request = { { "stid", FSTID.toStdString() }, { "ver", kProtocolVer } };
        QByteArray body = TPelkoCryptoFmx::AES128CBC_EncryptNonBase64(jsonToBytes(request), aSessKey);
        QBuffer stream(&body);
        stream.open(QIODevice::ReadOnly);
        QByteArray replyBytes;
        if (!SendEncStream(stream, replyBytes))
            return false;
        const QByteArray plain
            = TPelkoCryptoFmx::AES128CBC_DecryptNonBase64(replyBytes, replyBytes.size(), aSessKey);
        reply = nlohmann::ordered_json::parse(
            plain.constData(), plain.constData() + plain.size(), nullptr, false);
    } catch (const std::exception&) {
        return false; // a reply that does not decrypt is a refusal like any other
    }
    int result = -1;
    if (!reply.is_object() || !JsonResultExists(reply, result) || result != 0)
        return false;
    CopyIfPresent(reply, "upurl", aFileUpUrl);
    CopyIfPresent(reply, "authid", aFileAuthId);
    CopyIfPresent(reply, "authsesskey", aFileAuthSessKey);
    CopyIfPresent(reply, "authkey", aFileAuthKey);
    aCDNApiKey.clear();
    CopyIfPresent(reply, "cdnapikey", aCDNApiKey);
    return true;
}
