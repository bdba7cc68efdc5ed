#pragma once
// The REST client of the request agents, also used alone for one-off
// synchronous requests. Header setting, body encryption and reply decryption
// are callbacks; talking to the messaging server they are the settings
// store's (BindToSetting): the seven REST headers and session-key bodies.
//
// Request posts one JSON object and gives back the reply object, or null:
//  - HTTP 401 gives {"result": 97} and is not sent again;
//  - any other failure (no answer, another status, a reply that does not
//    decrypt or parse) is sent once more at once on a fresh connection.
// The server drops a message it already has by its "id", so a resend after a
// reply that came too late does not duplicate it.
//
// Used by one thread at a time (an agent's worker while the agent is active).
#include "foundation/net/RestClient.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>

class TTalkClientSetting;

class TAgentRestClient : public TRestClient {
public:
    using THeaderSettingPrc = std::function<void(TRestClient& aHttpClient)>;
    using TJsonMsgEncryptPrc
        = std::function<void(const nlohmann::ordered_json& aJsonMsg, QByteArray& aEncMsgByte)>;
    // The plain text of a reply; may throw on bytes that do not decrypt.
    using TMsgDecryptPrc = std::function<QByteArray(const QByteArray& aMsg)>;
    // Reads a reply's plain text into the reply object; null when it holds none.
    using TReplyReader = std::function<nlohmann::ordered_json(const QByteArray& aPlain)>;

    static constexpr int kHttpUnauthorized = 401;

    TAgentRestClient(const QString& AHostAddr, int AHostPort, const QString& AHostUri, bool aSSLUse = false);

    // Synchronous POST of aJson (which stays the caller's); the reply, or null.
    nlohmann::ordered_json Request(const nlohmann::ordered_json& aJson);
    // The same with the reply read by aReader instead of parsed whole.
    nlohmann::ordered_json Request(const nlohmann::ordered_json& aJson, const TReplyReader& aReader);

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
    // One POST of the body on a fresh connection; the reply as aReader reads
    // its plain text, or null.
    nlohmann::ordered_json SendOnce(QIODevice& aBody, const TReplyReader& aReader);
    bool Aborted() const { return FAbortFlag && FAbortFlag->load(); }

    THeaderSettingPrc FOnHeaderSettingCallBack;
    TJsonMsgEncryptPrc FOnJsonMsgEncryptCallBack;
    TMsgDecryptPrc FOnMsgDecryptCallBack;
    int FHttpResponseNo = 0;
    const std::atomic<bool>* FAbortFlag = nullptr;
};
