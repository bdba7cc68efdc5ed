#pragma once
// The REST client of the request agents, also used alone for one-off
// synchronous requests. Header setting, body encryption and reply decryption
// are callbacks; talking to the messaging server they are the settings
// store's (BindToSetting): the seven REST headers and session-key bodies.
//
// Request posts one JSON object and gives back the reply object, or null:
//  - HTTP 401, to the request or its resend, gives {"result": 97} and is
//    not sent again;
//  - any other failure (no answer, another status, a reply that does not
//    decrypt or parse) is sent once more at once on a fresh connection.
// Each send, the resend too, carries headers made as it leaves: the server
// takes an Authenticator only for a few minutes after its time, and a first
// send may take longer (an answer dripped, then cut).
// The server drops a message it already has by its "id", so a resend after a
// reply that came too late does not duplicate it.
//
// Used by one thread at a time (an agent's worker while the agent is active).
#include "foundation/base/SpillBuffer.h"
#include "foundation/net/RestClient.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

class TTalkClientSetting;

class TAgentRestClient : public TRestClient {
public:
    using THeaderSettingPrc = std::function<void(TRestClient& aHttpClient)>;
    using TJsonMsgEncryptPrc
        = std::function<void(const nlohmann::ordered_json& aJsonMsg, QByteArray& aEncMsgByte)>;
    // The plain text of a reply; may throw on bytes that do not decrypt.
    using TMsgDecryptPrc = std::function<QByteArray(const QByteArray& aMsg)>;
    // The plain text of a reply from one device into another; may throw as well.
    using TStreamDecryptPrc = std::function<void(QIODevice& aMsg, QIODevice& aPlain)>;
    // Reads a reply's plain text, held as RequestSpilled says, into the reply object.
    using TSpilledReplyReader = std::function<nlohmann::ordered_json(std::unique_ptr<TSpillBuffer> aPlain)>;

    static constexpr int kHttpUnauthorized = 401;
    // An answer with this HTTP status or above refuses the request: the server did not take it.
    static constexpr int kFirstHttpErrorStatus = 400;
    // Replies of RequestSpilled up to this size stay in memory.
    static constexpr qint64 kSpillAfterBytes = qint64(4) << 20;

    TAgentRestClient(const QString& AHostAddr, int AHostPort, const QString& AHostUri, bool aSSLUse = false);

    // Synchronous POST of aJson (which stays the caller's); the reply, or null.
    nlohmann::ordered_json Request(const nlohmann::ordered_json& aJson);
    // The same for a reply whose size only the server bounds (a page of
    // messages): held in memory up to kSpillAfterBytes and past that in a
    // private temporary file in aSpillFolder, up to the HTTP client's bound
    // for such replies, and so is its plain text.
    nlohmann::ordered_json RequestSpilled(
        const nlohmann::ordered_json& aJson, const QString& aSpillFolder, const TSpilledReplyReader& aReader);

    // The header callback with this client; false when none is set.
    bool doHeaderSetting();
    // The body: the callback's bytes, else the JSON text. Always true.
    bool getJsonMsgEncrypt(const nlohmann::ordered_json& aJsonMsg, QByteArray& aEncBytes);
    // A reply's plain text as a JSON object; null when it is none.
    static nlohmann::ordered_json ParseReply(const QByteArray& aPlain);
    // Closes the connection; the next request connects anew.
    void CloseHttpSocket();

    // The HTTP status of the last failed send (0 when no answer came).
    int getHttpResponseNo() const { return FHttpResponseNo; }
    // The last send got no reply and no HTTP error either: nobody knows
    // whether the server took the request.
    bool LastSendUnanswered() const { return FHttpResponseNo < kFirstHttpErrorStatus; }

    void setOnHeaderSettingCallBack(THeaderSettingPrc aValue)
    {
        FOnHeaderSettingCallBack = std::move(aValue);
    }
    void setOnJsonMsgEncryptCallBack(TJsonMsgEncryptPrc aValue)
    {
        FOnJsonMsgEncryptCallBack = std::move(aValue);
    }
    void setOnMsgDecryptCallBack(TMsgDecryptPrc aValue) { FOnMsgDecryptCallBack = std::move(aValue); }
    // The settings store's REST headers and session-key bodies; the store
    // must outlive the client.
    void BindToSetting(const TTalkClientSetting& aSetting);

    // The owner's stop flag: once set, a running request ends at once and is
    // not sent again. It must outlive the client or be unset first.
    void SetAbortFlag(const std::atomic<bool>* aFlag);

private:
    // One POST of the body on a fresh connection; the reply, or null.
    nlohmann::ordered_json SendOnce(QIODevice& aBody);
    nlohmann::ordered_json SendOnceSpilled(
        QIODevice& aBody, const QString& aSpillFolder, const TSpilledReplyReader& aReader);
    // Posts aJson with aSendOnce, once more on a fresh connection when no reply came.
    nlohmann::ordered_json RequestWith(const nlohmann::ordered_json& aJson,
        const std::function<nlohmann::ordered_json(QIODevice&)>& aSendOnce);
    bool Aborted() const { return FAbortFlag && FAbortFlag->load(); }

    THeaderSettingPrc FOnHeaderSettingCallBack;
    TJsonMsgEncryptPrc FOnJsonMsgEncryptCallBack;
    TMsgDecryptPrc FOnMsgDecryptCallBack;
    TStreamDecryptPrc FOnStreamDecryptCallBack;
    int FHttpResponseNo = 0;
    const std::atomic<bool>* FAbortFlag = nullptr;
};

// One request that the user waits on, on the caller's thread: aRequest posted
// to aUrl with the REST headers and session-key bodies of aSetting (which must
// outlive the call), each send ended after the exchange time limit
// (TCurlHttpClient::ExchangeTimeLimit) and at once when aAbort reads true. The
// reply, or null; an error is logged behind aWhere. aErrorStatus (may be
// null) receives the HTTP error status (400 and up) with which the server
// refused the last send; 0 for a null reply without one, when nobody knows
// what became of the request.
nlohmann::ordered_json RequestWaitedOn(const TTalkClientSetting& aSetting, const QString& aUrl,
    const nlohmann::ordered_json& aRequest, const std::atomic<bool>* aAbort, const QString& aWhere,
    int* aErrorStatus = nullptr);
