#pragma once
// The base of every client of the messaging server's REST interface: one
// object per target path, holding one HTTP connection and the target's
// address. It posts a JSON object, a stream or raw bytes and gives back the
// reply. Requests of a session carry its seven headers (SessionHeaders) and
// bodies encrypted under its session key (SendEncJson).
//
// Failures are never raised: SendJson and SendStream give a null JSON value,
// SendEncStream false; the HTTP status stays readable on HttpClient().
// A client is used by one thread at a time.
#include "foundation/net/CurlHttpClient.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <memory>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

// The seven headers of a request made in a session: encryption on, the talk
// id, the station id and the session's Authenticator, with this client's
// device type and versions.
std::vector<std::pair<QString, QString>> SessionHeaders(
    const QString& aTalkId, const QString& aSTID, const QString& aAuthenticator);

struct TRESTRequestInfo {
    bool ssl = false;
    QString Addr;
    int port = 0; // 0 or less: none in the URL
    QString uri; // begins with "/", may hold a query

    void Init(const QString& aAddr, const QString& aUri, int aPort, bool aSSL);
    // "scheme://Addr:port/uri", without ":port" when port is 0 or less.
    QString GetURL() const;
};

class TRestClient {
public:
    static constexpr int kDefaultTimeOut = 5000; // ms, connect and response alike
    static constexpr int kMinTimeOut = 1000; // ms

    TRestClient(const QString& AHostAddr, int AHostPort, const QString& AHostUri, bool aSSLUse);
    // A full http or https URL. An empty or unparsable URL leaves the client
    // inactive: it has no connection and sends nothing.
    explicit TRestClient(const QString& aReqUrl);
    virtual ~TRestClient();
    TRestClient(const TRestClient&) = delete;
    TRestClient& operator=(const TRestClient&) = delete;

    // POSTs the object's serialised JSON; the reply object, or null.
    virtual nlohmann::ordered_json SendJson(const nlohmann::ordered_json& aJson);
    // POSTs aStream from its position; the reply object, or null. A reply
    // that is not JSON keeps the connection open; every other failure closes it.
    virtual nlohmann::ordered_json SendStream(QIODevice& aStream);
    // POSTs aStream on a fresh connection (closed afterwards). True exactly
    // when the reply status is 200; a reply body below 400 goes to aRtnBytes.
    bool SendEncStream(QIODevice& aStream, QByteArray& aRtnBytes);
    // The same with the reply body written into aReply, bounded as aBound says.
    bool SendEncStream(QIODevice& aStream, QIODevice& aReply, TReplyBound aBound);
    // SendEncStream of aRequest encrypted under aSessKey; the decrypted reply
    // as JSON, or null when none came or it is not JSON. A reply that does not
    // decrypt raises the crypto facade's error.
    nlohmann::ordered_json SendEncJson(const nlohmann::ordered_json& aRequest, const QString& aSessKey);

    // Custom headers of the connection (nothing happens on an inactive client).
    void AddHeader(const QString& aName, const QString& aValue);
    void clearHeader();
    // The SessionHeaders on this client.
    void SetSessionHeaders(const QString& aTalkId, const QString& aSTID, const QString& aAuthenticator);

    TCurlHttpClient* HttpClient() const { return FHttpClient.get(); }
    // The HTTP layer's error of the last request (a time-out, a reply too
    // large, an error status); empty when it raised none.
    QString LastError() const { return FLastError; }
    QString URL() const { return FUrl; }
    bool Active() const { return FActive; }
    int getConnectTimeOut() const { return FConnectTimeOut; }
    // Stores at least kMinTimeOut and gives it to the connection.
    void setConnectTimeOut(int aMilliseconds);
    int getResponseTimeOut() const { return FResponseTimeOut; }
    void setResponseTimeOut(int aMilliseconds);
    // The longest one request may take as a whole (see
    // TCurlHttpClient::setTotalTimeout); 0, the default: no limit.
    void setTotalTimeOut(int aMilliseconds);

    // Host, ssl flag, port and path of an http/https URL; false when it is not one.
    // A host without a port gets the scheme's port (80 or 443).
    static bool ParseUrl(const QString& aUrl, TRESTRequestInfo& aInfo);

protected:
    // The set-up shared by both constructors. Subclasses add theirs in their
    // own constructors, after this has run.
    void InitMembers(const QString& AHostAddr, int AHostPort, bool aSSLUse, const QString& AHostUri);

    bool FActive = false;
    TRESTRequestInfo FReqInfo;
    int FResponseTimeOut = 0;
    int FConnectTimeOut = 0;
    QString FUrl;
    std::unique_ptr<TCurlHttpClient> FHttpClient;
    QString FLastError;
};
