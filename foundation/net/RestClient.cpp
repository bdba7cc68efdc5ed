/*
 * Sends JSON and byte streams by POST to one fixed URL and turns the replies into JSON or raw
 * bytes. The URL is parsed or assembled once, in InitMembers, which also creates the HTTP client
 * that the time-out and header setters pass their values to. Plain requests go through SendStream,
 * which decodes and parses the reply; encrypted ones go through SendEncStream, with SendEncJson
 * adding encryption before it and decryption after it. Exceptions from a POST stop here: callers
 * see a null JSON value or false, and the text is kept in FLastError until the next request clears
 * it.
 */
#include "RestClient.h"

#include "foundation/base/TalkTypes.h"
#include "foundation/client/ClientLib.h"
#include "foundation/crypto/PelkoCryptoFmx.h"

#include <QBuffer>
#include <QStringDecoder>

#include <algorithm>

void TRESTRequestInfo::Init(const QString& aAddr, const QString& aUri, int aPort, bool aSSL)
{
    ssl = aSSL;
    Addr = aAddr;
    port = aPort;
    uri = aUri;
}

// A port of 0 or less is left out. The uri goes in with the last substitution, so percent escapes
// in it, such as "%20", are not taken for placeholders.
QString TRESTRequestInfo::GetURL() const
{
    const QString scheme = ssl ? QStringLiteral("https") : QStringLiteral("http");
    if (port > 0)
        return QStringLiteral("%1://%2:%3%4").arg(scheme, Addr).arg(port).arg(uri);
    return QStringLiteral("%1://%2%3").arg(scheme, Addr, uri);
}

bool TRestClient::ParseUrl(const QString& aUrl, TRESTRequestInfo& aInfo)
{
    const qsizetype sep = aUrl.indexOf(QLatin1String("://"));
    if (sep < 0)
        return false;
    const QString scheme = aUrl.left(sep).toLower();
    bool ssl;
    if (scheme == QLatin1String("http"))
        ssl = false;
    else if (scheme == QLatin1String("https"))
        ssl = true;
    else
        return false;

    const QStringList parts = aUrl.mid(sep + 3).split(u'/');
    QString host = parts.first();
    int port = ssl ? 443 : 80;
    if (const qsizetype colon = host.indexOf(u':'); colon >= 0) {
        port = host.mid(colon + 1).toInt(); // 0 when not a number: no port in the URL
        host = host.left(colon);
    }
    QString path;
    // Empty parts are kept by the split, so double slashes and a trailing slash come back as they
    // were.
    for (qsizetype i = 1; i < parts.size(); ++i)
        path += u'/' + parts[i];
    aInfo.Init(host, path, port, ssl);
    return true;
}

TRestClient::TRestClient(const QString& AHostAddr, int AHostPort, const QString& AHostUri, bool aSSLUse)
{
    InitMembers(AHostAddr, AHostPort, aSSLUse, AHostUri);
}

TRestClient::TRestClient(const QString& aReqUrl)
{
    // When the URL is empty or does not parse, InitMembers is not run and no HTTP client is
    // created; this is why the setters test FHttpClient.
    TRESTRequestInfo info;
    if (!aReqUrl.isEmpty() && ParseUrl(aReqUrl, info))
        InitMembers(info.Addr, info.port, info.ssl, info.uri);
}

TRestClient::~TRestClient() = default;

void TRestClient::InitMembers(const QString& AHostAddr, int AHostPort, bool aSSLUse, const QString& AHostUri)
{
    FActive = true;
    FReqInfo.Init(AHostAddr, AHostUri, AHostPort, aSSLUse);
    FUrl = FReqInfo.GetURL();
    // Must come before the time-outs, since the setters hand a value on only to a client that
    // exists.
    FHttpClient = std::make_unique<TCurlHttpClient>(true);
    setConnectTimeOut(kDefaultTimeOut);
    setResponseTimeOut(kDefaultTimeOut);
}

void TRestClient::setConnectTimeOut(int aMilliseconds)
{
    if (aMilliseconds == FConnectTimeOut)
        return;
    // The field holds the raised value, not the requested one: anything below kMinTimeOut becomes
    // kMinTimeOut.
    FConnectTimeOut = std::max(aMilliseconds, kMinTimeOut);
    if (FHttpClient)
        FHttpClient->setConnectTimeout(FConnectTimeOut);
}

void TRestClient::setResponseTimeOut(int aMilliseconds)
{
    if (aMilliseconds == FResponseTimeOut)
        return;
    FResponseTimeOut = std::max(aMilliseconds, kMinTimeOut);
    if (FHttpClient)
        FHttpClient->setReadTimeout(FResponseTimeOut);
}

void TRestClient::setTotalTimeOut(int aMilliseconds)
{
    if (FHttpClient)
        FHttpClient->setTotalTimeout(aMilliseconds);
}

void TRestClient::AddHeader(const QString& aName, const QString& aValue)
{
    if (FHttpClient)
        FHttpClient->AddHeader(aName, aValue);
}

void TRestClient::clearHeader()
{
    if (FHttpClient)
        FHttpClient->clearHeader();
}

nlohmann::ordered_json TRestClient::SendJson(const nlohmann::ordered_json& aJson)
{
    // The buffer reads from body without owning it, so body has to be declared first and outlive
    // the stream.
    QByteArray body = jsonToBytes(aJson);
    QBuffer stream(&body);
    stream.open(QIODevice::ReadOnly);
    return SendStream(stream);
}

// A null result has several causes. FLastError is filled only when the POST threw, which includes
// a status of 400 or more; a reply that is not JSON, or is JSON but not an object, gives null with
// FLastError empty.
nlohmann::ordered_json TRestClient::SendStream(QIODevice& aStream)
{
    FLastError.clear();
    if (!FActive)
        return nullptr;
    QByteArray reply;
    try {
        QBuffer sink(&reply);
        sink.open(QIODevice::WriteOnly);
        FHttpClient->Post(FUrl, aStream, sink);
    } catch (const std::exception& e) {
        FLastError = QString::fromUtf8(e.what());
        FHttpClient->Disconnect();
        return nullptr;
    }

    // Decoded by the charset the reply declares; none (or one we do not know) means UTF-8.
    QString text;
    const QString charset = FHttpClient->ResponseCharset();
    QStringDecoder decode(charset.isEmpty() ? "UTF-8" : charset.toLatin1().constData());
    if (decode.isValid())
        text = decode(reply);
    else
        text = QString::fromUtf8(reply);

    // The text is encoded again because the parser gets UTF-8, whatever charset the reply came in.
    nlohmann::ordered_json json = ParseOutsideJson(text.toUtf8(), "REST reply");
    if (json.is_discarded())
        return nullptr;
    if (!json.is_object()) {
        FHttpClient->Disconnect();
        return nullptr;
    }
    return json;
}

bool TRestClient::SendEncStream(QIODevice& aStream, QByteArray& aRtnBytes)
{
    QByteArray reply;
    QBuffer sink(&reply);
    sink.open(QIODevice::WriteOnly);
    const bool ok = SendEncStream(aStream, sink, TReplyBound::rbMemory);
    // The reply is handed over whenever the POST completed, even if its status was not 200: a 204
    // returns false but still overwrites aRtnBytes. After an exception aRtnBytes keeps its old
    // content.
    if (FActive && FLastError.isEmpty())
        aRtnBytes = reply;
    return ok;
}

bool TRestClient::SendEncStream(QIODevice& aStream, QIODevice& aReply, TReplyBound aBound)
{
    FLastError.clear();
    if (!FActive)
        return false;
    bool ok = false;
    try {
        FHttpClient->Post(FUrl, aStream, aReply, aBound);
        // Only exactly 200 counts as success; another status below 400 gives false with no error
        // text.
        ok = FHttpClient->ResponseCode() == 200;
    } catch (const std::exception& e) {
        FLastError = QString::fromUtf8(e.what());
        ok = false;
    }
    FHttpClient->Disconnect(); // every encrypted request goes on a fresh connection
    return ok;
}

std::vector<std::pair<QString, QString>> SessionHeaders(
    const QString& aTalkId, const QString& aSTID, const QString& aAuthenticator)
{
    return {
        { QStringLiteral("Encryption"), QStringLiteral("1") },
        { QStringLiteral("TalkID"), aTalkId },
        { QStringLiteral("STID"), aSTID },
        { QStringLiteral("Authenticator"), aAuthenticator },
        { QStringLiteral("DevType"), QString::number(int(etMacOS)) },
        { QStringLiteral("ProgVer"), GetVersionForDisp() },
        { QStringLiteral("ProtocolVer"), QStringLiteral("2") },
    };
}

void TRestClient::SetSessionHeaders(
    const QString& aTalkId, const QString& aSTID, const QString& aAuthenticator)
{
    // The headers stay on the client for later requests. Calling again with new session values
    // replaces the old ones, and an empty value removes its header.
    for (const auto& [name, value] : SessionHeaders(aTalkId, aSTID, aAuthenticator))
        AddHeader(name, value);
}

// Adds no headers itself, so the session headers must already be set. Unlike SendStream it returns
// whatever valid JSON arrives, arrays included; a failed request or an unparsable reply gives
// null.
nlohmann::ordered_json TRestClient::SendEncJson(
    const nlohmann::ordered_json& aRequest, const QString& aSessKey)
{
    QByteArray body = TPelkoCryptoFmx::AES128CBC_EncryptNonBase64(jsonToBytes(aRequest), aSessKey);
    QBuffer stream(&body);
    stream.open(QIODevice::ReadOnly);
    QByteArray replyBytes;
    if (!SendEncStream(stream, replyBytes))
        return nullptr;
    const QByteArray plain
        = TPelkoCryptoFmx::AES128CBC_DecryptNonBase64(replyBytes, replyBytes.size(), aSessKey);
    nlohmann::ordered_json reply = ParseOutsideJson(plain, "REST reply");
    return reply.is_discarded() ? nlohmann::ordered_json() : reply;
}
