#pragma once
// Blocking HTTP on libcurl.
//
// TCurlHttpClient is the connection object of the REST clients, the file
// agents and the background HTTP agents: one easy handle per client, so the
// connection it opened stays open for the next request until Disconnect().
// THttpCurl is the small one-off wrapper of the groupware timers.
//
// Both send the fixed browser identification and the form content type that
// the messaging server and the groupware pages expect, resolve IPv4 only,
// speak http and https only (redirects included) and never wait without a
// limit: the connect time-out bounds connecting, the read time-out is the
// longest stall without a byte moving once connected (like a socket read
// time-out), so a large transfer that keeps moving is never cut.
//
// Nor do they take a reply without limit: a reply held in memory ends with
// EHttpError once it passes MaxReplySize() (a reply that announces more fails
// before its first byte is taken); a reply streamed to disk must announce its
// size and may not pass it; a reply that may spill to disk passes neither
// kMaxSpilledReplySize. A reply that never ends so fails instead of growing
// the process or the disk.
//
// A client serves one request at a time on the thread that calls it.
#include "foundation/base/QuenzaError.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringConverter>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// A request that did not complete: no connection, a time-out, an abort, or a
// reply status of 400 or more (StatusCode() then holds it, else 0).
class EHttpError : public EQuenzaError {
public:
    explicit EHttpError(const QString& message, int statusCode = 0)
        : EQuenzaError(message)
        , FStatusCode(statusCode)
    {
    }
    int StatusCode() const { return FStatusCode; }

private:
    int FStatusCode;
};

// Direction of a transfer step in the progress events.
enum TWorkMode : uint8_t { wmRead, wmWrite };

// What bounds the body of a reply.
enum class TReplyBound : uint8_t {
    rbMemory, // held in memory: at most TCurlHttpClient::MaxReplySize() bytes
    rbAnnounced, // streamed to disk: exactly the size the reply announces, which it must announce
    rbSpilled // held in memory up to a threshold, then on disk: at most kMaxSpilledReplySize bytes
};

class TCurlHttpClient {
public:
    static constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 5.01; Windows NT)";
    static constexpr const char* kFormContentType = "application/x-www-form-urlencoded";
    static constexpr int kDefaultConnectTimeout = 5000; // ms
    static constexpr int kDefaultReadTimeout = 10000; // ms
    // The longest a small request and its answer may take as a whole where a
    // caller waits on them (total time-out): connecting and a stall at their
    // longest with room to spare, yet a server that drips its answer, which
    // restarts the read time-out with every byte, is ended.
    static constexpr int kExchangeTimeLimit = 15000; // ms
    static constexpr int64_t kDefaultMaxReplySize = int64_t(32) << 20;
    // A page of messages whose size only the server bounds: large, but not endless.
    static constexpr int64_t kMaxSpilledReplySize = int64_t(1) << 30;

    // The setting that bounds replies held in memory, for every client of the
    // process (any thread). A value below 1 sets the default again.
    static void SetMaxReplySize(int64_t aBytes);
    static int64_t MaxReplySize();
    // The total time-out of the exchanges a caller waits on, for every client
    // of the process (any thread): kExchangeTimeLimit unless set. A value
    // below 1 sets the default again.
    static void SetExchangeTimeLimit(int aMilliseconds);
    static int ExchangeTimeLimit();

    // aKeepConn: POSTs go as HTTP/1.1 on the open connection. Without it a POST
    // opens a fresh connection and goes as HTTP/1.0, as the server has always
    // seen from clients that do not keep their connection.
    explicit TCurlHttpClient(bool aKeepConn);
    ~TCurlHttpClient();
    TCurlHttpClient(const TCurlHttpClient&) = delete;
    TCurlHttpClient& operator=(const TCurlHttpClient&) = delete;

    // Custom request headers, sent in the order first added. An empty value
    // removes the header; a second value replaces the first.
    void AddHeader(const QString& aName, const QString& aValue);
    void clearHeader();

    QString getContentType() const { return FContentType; }
    void setContentType(const QString& aContentType) { FContentType = aContentType; }
    int getConnectTimeout() const { return FConnectTimeout; }
    void setConnectTimeout(int aMilliseconds) { FConnectTimeout = aMilliseconds; }
    int getReadTimeout() const { return FReadTimeout; }
    void setReadTimeout(int aMilliseconds) { FReadTimeout = aMilliseconds; }
    // The longest one request may take as a whole, connecting included (a
    // server that drips its reply restarts the read time-out with every
    // byte); 0: no limit. It ends with EHttpError.
    int getTotalTimeout() const { return FTotalTimeout; }
    void setTotalTimeout(int aMilliseconds) { FTotalTimeout = aMilliseconds; }
    // The most a reply streamed to disk may announce; 0: no limit beyond
    // its announcement.
    int64_t getMaxAnnouncedSize() const { return FMaxAnnouncedSize; }
    void setMaxAnnouncedSize(int64_t aBytes) { FMaxAnnouncedSize = aBytes; }
    bool getFollowRedirects() const { return FFollowRedirects; }
    void setFollowRedirects(bool aFollow) { FFollowRedirects = aFollow; }

    // The owner's stop flag: once it reads true, a running transfer ends with
    // EHttpError within a fraction of a second and new requests fail at once.
    // The flag must outlive the client or be unset first.
    void SetAbortFlag(const std::atomic<bool>* aFlag) { FAbortFlag = aFlag; }

    // Requests. The body of a reply with status 400 or more is not handed to
    // the caller: it arrives as EHttpError. Exceptions thrown by the caller's
    // devices reach the caller unchanged. Replies are bounded as held in
    // memory unless a GET into a file says otherwise.
    void Get(const QString& aUrl, QIODevice& aResponse, TReplyBound aBound = TReplyBound::rbMemory);
    QByteArray Get(const QString& aUrl);
    // Sends aSource from its current position to its end (chunked when it is
    // sequential) and writes the reply body into aResponse.
    void Post(const QString& aUrl, QIODevice& aSource, QIODevice& aResponse,
        TReplyBound aBound = TReplyBound::rbMemory);
    QByteArray Post(const QString& aUrl, const QByteArray& aBody);
    // The same as Post with the method PUT.
    void Put(const QString& aUrl, QIODevice& aSource, QIODevice& aResponse);

    // The last reply: status code (0 when none came), reason text, headers.
    int ResponseCode() const { return FResponseCode; }
    QString ResponseText() const { return FResponseText; }
    QString ResponseHeader(const QString& aName) const;
    // The charset the reply's Content-Type declares; empty when it names none.
    QString ResponseCharset() const;

    // Closes the open connection (if any); the next request connects anew.
    void Disconnect();

    // Progress of the body transfers, on the calling thread: WorkBegin with the
    // expected byte count (-1 when the reply announces none; the download's
    // WorkBegin comes before its first byte is written), Work with the bytes
    // moved so far, WorkEnd when the body is complete.
    std::function<void(TWorkMode aMode, int64_t aWorkCountMax)> OnWorkBegin;
    std::function<void(TWorkMode aMode, int64_t aWorkCount)> OnWork;
    std::function<void(TWorkMode aMode)> OnWorkEnd;

private:
    struct TTransfer;
    void Perform(const QString& aUrl, QIODevice* aSource, QIODevice* aResponse,
        TReplyBound aBound = TReplyBound::rbMemory, const char* aMethod = nullptr);
    // The most body bytes the reply in hand may bring; throws EHttpError when
    // it announces more than it may.
    static int64_t ReplyLimit(TTransfer& aTransfer);
    int RunTransfer(void* aCurl); // gives a CURLcode
    static size_t ReadBody(char* aBuffer, size_t aSize, size_t aCount, void* aTransfer);
    static int SeekBody(void* aTransfer, int64_t aOffset, int aOrigin);
    static size_t WriteBody(char* aData, size_t aSize, size_t aCount, void* aTransfer);
    static size_t ReceiveHeader(char* aData, size_t aSize, size_t aCount, void* aTransfer);
    static int ConnectionReady(void* aTransfer, char*, char*, int, int);
    static int CheckAbort(void* aTransfer, int64_t, int64_t, int64_t, int64_t);

    void* FCurl = nullptr; // the easy handle
    void* FMulti = nullptr; // drives FCurl's transfers and keeps the connection
    bool FKeepConn;
    bool FFollowRedirects = false;
    QString FContentType = kFormContentType;
    int FConnectTimeout = kDefaultConnectTimeout;
    int FReadTimeout = kDefaultReadTimeout;
    int FTotalTimeout = 0;
    int64_t FMaxAnnouncedSize = 0;
    const std::atomic<bool>* FAbortFlag = nullptr;
    std::vector<std::pair<QString, QString>> FHeaders;

    int FResponseCode = 0;
    QString FResponseText;
    std::vector<std::pair<QString, QString>> FResponseHeaders;
};

// One-off requests to a URL, with the Referer of the request's own URL and
// redirects followed.
class THttpCurl {
public:
    THttpCurl();

    QString getURL() const { return FURL; }
    void setURL(const QString& aUrl) { FURL = aUrl; }
    TCurlHttpClient& getHttp() { return FHttp; }

    // GET of URL, the body decoded with aEncoding.
    QString Get(QStringConverter::Encoding aEncoding);
    // GET of URL into the caller's stream.
    void Get(QIODevice& aStream);
    // POST of URL as a form: aData is cut at every "&" into name=value lines
    // (see Split) which are sent percent-encoded; the reply decoded with aEncoding.
    QString Post(const QString& aData, QStringConverter::Encoding aEncoding);

private:
    void ApplyRequestSettings();

    QString FURL;
    TCurlHttpClient FHttp;
    int FConnectTimeout = 5000; // ms
    int FReadTimeout = 10000; // ms
};

// Percent-encodes the UTF-8 bytes of a text the way form parameters and file
// names are sent: bytes below 33 or above 127 and the characters
// * < > # % " { } | \ ^ [ ] ` = become "%" and two upper-case hex digits.
QByteArray ParamsEncode(const QString& aText);

// Cuts aText at every aDelimiter into aList (see SplitToStrings).
void Split(const QString& aText, QChar aDelimiter, QStringList* aList);
// Cuts aText at each character of aDelimiters (8-bit characters; none above
// code 255 is a delimiter) into aList, after turning line breaks into line
// feeds. Every piece before a delimiter is added, empty ones too; the piece
// after the last one only when it is not empty. An empty text leaves the list
// as it is. A missing list raises an error.
void SplitToStrings(const QString& aText, const QByteArray& aDelimiters, QStringList* aList);
