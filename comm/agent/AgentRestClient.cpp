/*
 * Posts a JSON request and turns the answer into a JSON object, with null standing for no usable
 * reply. RequestWith encodes the body once and hands it to SendOnce or SendOnceSpilled, which post
 * it, record the HTTP status and decrypt what came back. That status then decides between a 401
 * result, a resend and, in RequestWaitedOn, the status given to the caller. Callbacks belong in
 * place before the first request: without them no headers are set here, and bodies and replies
 * pass as plain JSON text.
 */
#include "comm/agent/AgentRestClient.h"

#include "comm/agent/AgentRequest.h"

#include "foundation/base/Logger.h"
#include "foundation/client/ClientLib.h"
#include "foundation/settings/TalkClientSetting.h"

#include <QBuffer>

TAgentRestClient::TAgentRestClient(
    const QString& AHostAddr, int AHostPort, const QString& AHostUri, bool aSSLUse)
    : TRestClient(AHostAddr, AHostPort, AHostUri, aSSLUse)
{
}

void TAgentRestClient::BindToSetting(const TTalkClientSetting& aSetting)
{
    // The callbacks capture this pointer, not a copy, so each send asks the live setting.
    const TTalkClientSetting* setting = &aSetting;
    FOnHeaderSettingCallBack = [setting](TRestClient& aClient) { setting->setRestClientHeader(aClient); };
    FOnJsonMsgEncryptCallBack = [setting](const nlohmann::ordered_json& aJson, QByteArray& aBytes) {
        setting->getJsonMsgEncrypt(aJson, aBytes);
    };
    FOnMsgDecryptCallBack = [setting](const QByteArray& aMsg) { return setting->getMsgDecrypt(aMsg); };
    FOnStreamDecryptCallBack
        = [setting](QIODevice& aMsg, QIODevice& aPlain) { setting->getMsgDecrypt(aMsg, aPlain); };
}

void TAgentRestClient::SetAbortFlag(const std::atomic<bool>* aFlag)
{
    // Kept here for Aborted(), which holds back the resend, and passed on so that a transfer under
    // way can end too.
    FAbortFlag = aFlag;
    if (FHttpClient)
        FHttpClient->SetAbortFlag(aFlag);
}

bool TAgentRestClient::doHeaderSetting()
{
    if (!FOnHeaderSettingCallBack)
        return false;
    FOnHeaderSettingCallBack(*this);
    return true;
}

bool TAgentRestClient::getJsonMsgEncrypt(const nlohmann::ordered_json& aJsonMsg, QByteArray& aEncBytes)
{
    if (FOnJsonMsgEncryptCallBack)
        FOnJsonMsgEncryptCallBack(aJsonMsg, aEncBytes);
    else
        aEncBytes = jsonToBytes(aJsonMsg);
    return true;
}

nlohmann::ordered_json TAgentRestClient::ParseReply(const QByteArray& aPlain)
{
    nlohmann::ordered_json json = ParseOutsideJson(aPlain, "REST reply");
    // Valid JSON that is no object counts as no reply: the text [1] gives null, so a non-null
    // result can be searched by key.
    if (json.is_discarded() || !json.is_object())
        return nullptr;
    return json;
}

void TAgentRestClient::CloseHttpSocket()
{
    if (FHttpClient)
        FHttpClient->Disconnect();
}

nlohmann::ordered_json TAgentRestClient::SendOnce(QIODevice& aBody)
{
    QByteArray replyBytes;
    const bool sent = SendEncStream(aBody, replyBytes);
    // Recorded before the failure return, because RequestWith and LastSendUnanswered judge a
    // failed send by it.
    FHttpResponseNo = FHttpClient ? FHttpClient->ResponseCode() : 0;
    if (!sent)
        return nullptr;
    try {
        return ParseReply(FOnMsgDecryptCallBack ? FOnMsgDecryptCallBack(replyBytes) : replyBytes);
    } catch (const std::exception&) {
        return nullptr; // a reply that does not decrypt counts as no reply
    }
}

nlohmann::ordered_json TAgentRestClient::SendOnceSpilled(
    QIODevice& aBody, const QString& aSpillFolder, const TSpilledReplyReader& aReader)
{
    auto reply = std::make_unique<TSpillBuffer>(kSpillAfterBytes, aSpillFolder);
    const bool sent = SendEncStream(aBody, *reply, TReplyBound::rbSpilled);
    FHttpResponseNo = FHttpClient ? FHttpClient->ResponseCode() : 0;
    if (!sent)
        return nullptr;
    try {
        // A reply that stayed in memory is decrypted as one byte array; a spilled one goes from
        // device to device, so it is never loaded whole here.
        if (!reply->Spilled() && FOnMsgDecryptCallBack)
            reply = std::make_unique<TSpillBuffer>(
                FOnMsgDecryptCallBack(reply->Bytes()), kSpillAfterBytes, aSpillFolder);
        else if (reply->Spilled() && FOnStreamDecryptCallBack) {
            // The plain text needs its own buffer, since the encrypted one is still being read;
            // the move below then frees the encrypted one.
            auto plain = std::make_unique<TSpillBuffer>(kSpillAfterBytes, aSpillFolder);
            reply->seek(0);
            FOnStreamDecryptCallBack(*reply, *plain);
            reply = std::move(plain);
        }
        // Writing leaves the position at the end, so the reader would otherwise find nothing.
        reply->seek(0);
        // The reader runs inside the try, so an std::exception from it also counts as no reply.
        // RequestWith may then send again and call the reader a second time.
        return aReader(std::move(reply));
    } catch (const std::exception&) {
        return nullptr; // a reply that does not decrypt counts as no reply
    }
}

nlohmann::ordered_json TAgentRestClient::Request(const nlohmann::ordered_json& aJson)
{
    return RequestWith(aJson, [&](QIODevice& aBody) { return SendOnce(aBody); });
}

nlohmann::ordered_json TAgentRestClient::RequestSpilled(
    const nlohmann::ordered_json& aJson, const QString& aSpillFolder, const TSpilledReplyReader& aReader)
{
    return RequestWith(
        aJson, [&](QIODevice& aBody) { return SendOnceSpilled(aBody, aSpillFolder, aReader); });
}

nlohmann::ordered_json TAgentRestClient::RequestWith(
    const nlohmann::ordered_json& aJson, const std::function<nlohmann::ordered_json(QIODevice&)>& aSendOnce)
{
    nlohmann::ordered_json reply;
    try {
        QByteArray body;
        getJsonMsgEncrypt(aJson, body);
        // QBuffer reads body in place, so body has to outlive the stream and stay unchanged across
        // both sends.
        QBuffer stream(&body);
        stream.open(QIODevice::ReadOnly);
        // Headers made anew for each send (see the header): a refusal is
        // then not one for the request's age but the session's.
        const auto send = [&] {
            doHeaderSetting();
            // The first send leaves the stream at its end; without the rewind a resend would have
            // no body left to read.
            stream.seek(0);
            nlohmann::ordered_json sent = aSendOnce(stream);
            // Making the 401 a non-null object is what keeps it from being resent: the null test
            // after send() no longer matches.
            if (sent.is_null() && FHttpResponseNo == kHttpUnauthorized)
                sent = { { "result", int(srUnauthorized) } };
            return sent;
        };

        reply = send();
        // A 500, or a 200 whose reply does not decrypt, arrives here as null and is sent a second
        // time; after that a null stands.
        if (reply.is_null() && !Aborted()) {
            CloseHttpSocket();
            AddLog(lolInfo, QStringLiteral("Retry SendJson.../ Response Code : %1").arg(FHttpResponseNo));
            reply = send();
        }
        if (reply.is_null()) {
            AddLog(lolDebug, QStringLiteral("TAgentRestClient.Request failure"));
            if (!LastError().isEmpty())
                AddLog(lolInfo, QStringLiteral("TAgentRestClient.Request / ") + LastError());
        }
    } catch (const std::exception& e) {
        // When encoding or a send throws, reply is still null, and the caller gets that null
        // without a further send.
        AddLog(
            lolError, QStringLiteral("TAgentRestClient.Request Exception :") + QString::fromUtf8(e.what()));
    }
    return reply;
}

nlohmann::ordered_json RequestWaitedOn(const TTalkClientSetting& aSetting, const QString& aUrl,
    const nlohmann::ordered_json& aRequest, const std::atomic<bool>* aAbort, const QString& aWhere,
    int* aErrorStatus)
{
    // Cleared first, so a bad URL or an exception also reports 0.
    if (aErrorStatus)
        *aErrorStatus = 0;
    TRESTRequestInfo target;
    if (!TRestClient::ParseUrl(aUrl, target)) {
        AddLog(lolWarn, aWhere + QStringLiteral(" / not an http URL"));
        return nullptr;
    }
    try {
        TAgentRestClient client(target.Addr, target.port, target.uri, target.ssl);
        client.BindToSetting(aSetting);
        client.SetAbortFlag(aAbort);
        client.setTotalTimeOut(TCurlHttpClient::ExchangeTimeLimit());
        nlohmann::ordered_json reply = client.Request(aRequest);
        // A last send refused with 503 stores 503. A 200 with an unreadable reply is below 400 and
        // leaves 0, and so does a 401, whose reply is an object and not null.
        if (aErrorStatus && reply.is_null() && !client.LastSendUnanswered())
            *aErrorStatus = client.getHttpResponseNo();
        return reply;
    } catch (const std::exception& e) {
        AddLog(lolWarn, aWhere + QStringLiteral(" / Exception : ") + QString::fromUtf8(e.what()));
        return nullptr;
    }
}
