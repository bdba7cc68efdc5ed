/*
 * Runs blocking HTTP requests over libcurl and turns failures into exceptions. The Get, Post and
 * Put forms all end in Perform, which sets up a reused easy handle, drives it in RunTransfer and
 * then judges the outcome. While it runs, libcurl calls back into static methods that share one
 * TTransfer on Perform's stack: they feed the body, take headers and reply bytes, enforce size
 * limits and watch for abort or stall. The response fields describe the latest request, so one
 * client can serve one request at a time. THttpCurl adds form encoding and text decoding on top,
 * using the split and escape helpers at the end.
 */
#include "CurlHttpClient.h"

#include <QBuffer>
#include <QStringDecoder>

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <type_traits>

// curl_easy_setopt takes the callbacks through variable arguments, so a parameter type that
// differs from curl_off_t might compile and then read wrong values at run time.
static_assert(std::is_same_v<curl_off_t, int64_t>, "callbacks are declared with int64_t");

namespace {

using Clock = std::chrono::steady_clock;

// Declared long because curl_easy_setopt reads numeric options as long from its variable
// arguments; the long() casts and the 1L literals further down have the same reason. One redirect
// more than this makes libcurl fail the transfer.
constexpr long kMaxRedirects = 15;
// Longest wait inside a transfer before the abort hook is asked again; left to
// itself libcurl asks only about once a second, too slow for a stop that joins.
constexpr int kAbortCheckMs = 20;

// Process-wide limits shared by all clients, atomic because clients may run in different threads.
// A new reply size applies to replies whose first body byte has not come yet, since ReplyLimit
// reads it once at that moment.
std::atomic<int64_t> gMaxReplySize { TCurlHttpClient::kDefaultMaxReplySize };
std::atomic<int> gExchangeTimeLimit { TCurlHttpClient::kExchangeTimeLimit };

void GlobalInitOnce()
{
    // Global set-up of libcurl has to be finished before a handle is made, and clients may be
    // constructed in several threads at once; call_once makes late comers wait for the first.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TSlistDeleter {
    void operator()(curl_slist* aList) const { curl_slist_free_all(aList); }
};
using TSlist = std::unique_ptr<curl_slist, TSlistDeleter>;

// The easy handle serves later requests too, so no option may survive its request: the "PUT" verb
// set by one call would otherwise still be sent by the next Get.
struct TResetOnExit {
    CURL* Curl;
    ~TResetOnExit() { curl_easy_reset(Curl); }
};

// Adds a line to the list, leaving aList as owner throughout. If the append fails, aList still
// holds the old lines and frees them during unwinding.
void Append(TSlist& aList, const QByteArray& aLine)
{
    curl_slist* grown = curl_slist_append(aList.get(), aLine.constData());
    if (!grown)
        throw std::bad_alloc();
    // For a non-empty list libcurl returns the same head it was given. Releasing first keeps reset
    // from freeing the very list it is about to own.
    aList.release();
    aList.reset(grown);
}

} // namespace

// What one request's callbacks share.
struct TCurlHttpClient::TTransfer {
    TTransfer(TCurlHttpClient* aOwner, CURL* aCurl)
        : Owner(aOwner)
        , Curl(aCurl)
    {
    }
    TCurlHttpClient* Owner;
    CURL* Curl;
    QIODevice* Source = nullptr;
    // The body begins where the caller left the device, not at its start; SeekBody adds this to
    // the offsets libcurl asks for.
    qint64 SourceStart = 0;
    int64_t Sent = 0;
    QIODevice* Response = nullptr;
    int64_t Received = 0;
    bool ReadBegun = false;
    TReplyBound Bound = TReplyBound::rbMemory;
    int64_t Limit = -1; // fixed when the reply's first body byte comes
    bool LimitAnnounced = false; // Limit is the size the reply announced
    int64_t BodyBytes = 0; // taken so far, the discarded body of an error reply too
    // An exception must not pass through libcurl's C frames, so the callbacks park it here and
    // Perform rethrows it once the transfer has ended.
    std::exception_ptr Error; // thrown by the caller's device or handler
    bool Aborted = false;
    bool TimedOut = false;
    // Stall clock of the read time-out: runs once the connection is ready.
    bool Connected = false;
    Clock::time_point LastActivity;
    // Sum of bytes moved at the last check; -1 makes the first check count as movement.
    int64_t LastMoved = -1;
};

void TCurlHttpClient::SetMaxReplySize(int64_t aBytes)
{
    // Zero or a negative value restores the default.
    gMaxReplySize = aBytes > 0 ? aBytes : kDefaultMaxReplySize;
}

int64_t TCurlHttpClient::MaxReplySize()
{
    return gMaxReplySize.load();
}

void TCurlHttpClient::SetExchangeTimeLimit(int aMilliseconds)
{
    gExchangeTimeLimit = aMilliseconds > 0 ? aMilliseconds : kExchangeTimeLimit;
}

int TCurlHttpClient::ExchangeTimeLimit()
{
    return gExchangeTimeLimit.load();
}

TCurlHttpClient::TCurlHttpClient(bool aKeepConn)
    : FKeepConn(aKeepConn)
{
    GlobalInitOnce();
}

TCurlHttpClient::~TCurlHttpClient()
{
    Disconnect();
}

void TCurlHttpClient::AddHeader(const QString& aName, const QString& aValue)
{
    // Names are matched without regard to case, so a second call replaces the value instead of
    // sending the header twice. An empty value removes the header, or does nothing when there is
    // none.
    for (auto it = FHeaders.begin(); it != FHeaders.end(); ++it) {
        if (it->first.compare(aName, Qt::CaseInsensitive) == 0) {
            if (aValue.isEmpty())
                FHeaders.erase(it);
            else
                it->second = aValue;
            // Must leave the loop at once: after the erase the iterator is no longer valid.
            return;
        }
    }
    if (!aValue.isEmpty())
        FHeaders.emplace_back(aName, aValue);
}

void TCurlHttpClient::clearHeader()
{
    FHeaders.clear();
}

void TCurlHttpClient::Disconnect()
{
    // The easy handle goes first, as RunTransfer has already detached it from the multi handle.
    // Clearing both pointers makes a second call harmless and lets the next request create new
    // handles.
    if (FCurl) {
        curl_easy_cleanup(FCurl);
        FCurl = nullptr;
    }
    if (FMulti) {
        curl_multi_cleanup(FMulti); // closes the kept connection
        FMulti = nullptr;
    }
}

// What curl_easy_perform does, with the abort hook asked at least every
// kAbortCheckMs. The multi handle keeps the connection between requests.
int TCurlHttpClient::RunTransfer(void* aCurl)
{
    if (!FMulti) {
        FMulti = curl_multi_init();
        if (!FMulti)
            throw EHttpError(QStringLiteral("Cannot create an HTTP handle"));
    }
    if (curl_multi_add_handle(FMulti, aCurl) != CURLM_OK)
        throw EHttpError(QStringLiteral("Cannot start the HTTP transfer"));
    int running = 1;
    CURLMcode state = CURLM_OK;
    while (state == CURLM_OK) {
        state = curl_multi_perform(FMulti, &running);
        if (state != CURLM_OK || running == 0)
            break;
        state = curl_multi_poll(FMulti, nullptr, 0, kAbortCheckMs, nullptr);
    }
    // Stands when the loop ended on a multi-handle error and no completion message exists, so such
    // a transfer is not taken for a success.
    CURLcode result = CURLE_RECV_ERROR;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(FMulti, &left))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == aCurl)
            result = msg->data.result;
    // Only after the messages are read, because removing the handle invalidates them. It must also
    // happen before the next request, which adds the same handle again.
    curl_multi_remove_handle(FMulti, aCurl);
    return result;
}

QString TCurlHttpClient::ResponseHeader(const QString& aName) const
{
    // Searches the headers of the last reply received, since ReceiveHeader drops those of earlier
    // redirects. The first match wins; a missing header gives an empty string.
    for (const auto& [name, value] : FResponseHeaders)
        if (name.compare(aName, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

QString TCurlHttpClient::ResponseCharset() const
{
    const QStringList parts = ResponseHeader(QStringLiteral("Content-Type")).split(u';');
    // Starts at 1 to skip the media type. For text/html; charset="utf-8" the second part is
    // trimmed, cut after its eight characters charset= and stripped of the quotes, giving utf-8.
    // The length test keeps a lone quote from being cut.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString part = parts[i].trimmed();
        if (part.startsWith(QLatin1String("charset="), Qt::CaseInsensitive)) {
            QString charset = part.mid(8).trimmed();
            if (charset.size() >= 2 && charset.startsWith(u'"') && charset.endsWith(u'"'))
                charset = charset.mid(1, charset.size() - 2);
            return charset;
        }
    }
    return {};
}

void TCurlHttpClient::Get(const QString& aUrl, QIODevice& aResponse, TReplyBound aBound)
{
    Perform(aUrl, nullptr, &aResponse, aBound);
}

QByteArray TCurlHttpClient::Get(const QString& aUrl)
{
    QByteArray body;
    QBuffer sink(&body);
    sink.open(QIODevice::WriteOnly);
    Perform(aUrl, nullptr, &sink);
    return body;
}

void TCurlHttpClient::Post(const QString& aUrl, QIODevice& aSource, QIODevice& aResponse, TReplyBound aBound)
{
    Perform(aUrl, &aSource, &aResponse, aBound);
}

void TCurlHttpClient::Put(const QString& aUrl, QIODevice& aSource, QIODevice& aResponse)
{
    // The body is set up as for a POST and only the verb sent is replaced.
    Perform(aUrl, &aSource, &aResponse, TReplyBound::rbMemory, "PUT");
}

QByteArray TCurlHttpClient::Post(const QString& aUrl, const QByteArray& aBody)
{
    // QBuffer wants a non-const array; this copy shares its data with aBody, as the buffer is only
    // read.
    QByteArray data = aBody;
    QBuffer source(&data);
    source.open(QIODevice::ReadOnly);
    QByteArray body;
    QBuffer sink(&body);
    sink.open(QIODevice::WriteOnly);
    Perform(aUrl, &source, &sink);
    return body;
}

void TCurlHttpClient::Perform(
    const QString& aUrl, QIODevice* aSource, QIODevice* aResponse, TReplyBound aBound, const char* aMethod)
{
    // Cleared before anything can throw, so a request that fails early does not show the reply of
    // the one before.
    FResponseCode = 0;
    FResponseText.clear();
    FResponseHeaders.clear();
    if (FAbortFlag && FAbortFlag->load())
        throw EHttpError(QStringLiteral("Operation aborted"));

    if (!FCurl) {
        FCurl = curl_easy_init();
        if (!FCurl)
            throw EHttpError(QStringLiteral("Cannot create an HTTP handle"));
    }
    CURL* curl = FCurl;
    // The options point into this frame: clear them however it is left (the
    // open connection stays).
    const TResetOnExit resetOnExit { curl };

    TTransfer transfer(this, curl);
    transfer.Response = aResponse;
    transfer.Bound = aBound;
    char errorText[CURL_ERROR_SIZE] = {};

    const QByteArray url = aUrl.toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    // Also set for redirects, so a reply cannot lead the client to another scheme such as file.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_IPRESOLVE, long(CURL_IPRESOLVE_V4));
    // A request ended by the abort hook or its time limit while the host's
    // name is being looked up leaves the lookup to end on its own: libcurl
    // would otherwise wait for it, and a name server that does not answer
    // would hold the request, and every join of its worker, without bound.
    curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
    // Keeps libcurl from using signals for its time-outs, which would not work with requests in
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
        long(FConnectTimeout > 0 ? FConnectTimeout : kDefaultConnectTimeout));
    // Zero means no limit on the whole request; the connect and stall limits still apply.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(FTotalTimeout > 0 ? FTotalTimeout : 0));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, FFollowRedirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);

    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &TCurlHttpClient::ReceiveHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TCurlHttpClient::WriteBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &TCurlHttpClient::CheckAbort);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &TCurlHttpClient::ConnectionReady);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);

    TSlist headers;
    if (!FContentType.isEmpty())
        Append(headers, "Content-Type: " + FContentType.toUtf8());
    Append(headers, "Expect:"); // no 100-continue round trip before a body
    for (const auto& [name, value] : FHeaders)
        Append(headers, name.toUtf8() + ": " + value.toUtf8());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());

    int64_t bodySize = 0;
    if (aSource) {
        transfer.Source = aSource;
        transfer.SourceStart = aSource->pos();
        // Only the rest of the device is sent: with 1000 bytes and position 200 the body is 800
        // bytes. A sequential device has no known size, which -1 tells both libcurl and
        // OnWorkBegin.
        bodySize = aSource->isSequential() ? -1 : aSource->size() - aSource->pos();
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, &TCurlHttpClient::ReadBody);
        curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, &TCurlHttpClient::SeekBody);
        curl_easy_setopt(curl, CURLOPT_SEEKDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(bodySize));
        if (aMethod)
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, aMethod);
        // Without FKeepConn a request with a body gets a new HTTP/1.0 connection. Requests without
        // a body do not look at the flag and may reuse an open connection.
        if (!FKeepConn) {
            curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
            curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
        } else {
            curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        }
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    }

    transfer.LastActivity = Clock::now();
    if (aSource && OnWorkBegin)
        OnWorkBegin(wmWrite, bodySize);
    const CURLcode result = static_cast<CURLcode>(RunTransfer(curl));
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    FResponseCode = int(code);
    // Order matters. A parked exception goes first because libcurl only knows that a callback
    // failed; abort and stall come next, as both look alike in the result code; libcurl's own text
    // is left for the rest, including the total time-out.
    if (transfer.Error)
        std::rethrow_exception(transfer.Error);
    if (result != CURLE_OK) {
        if (transfer.TimedOut)
            throw EHttpError(QStringLiteral("Read timed out."));
        if (transfer.Aborted)
            throw EHttpError(QStringLiteral("Operation aborted"));
        const QString detail
            = errorText[0] ? QString::fromUtf8(errorText) : QString::fromUtf8(curl_easy_strerror(result));
        throw EHttpError(detail);
    }
    // To libcurl an error status is a completed transfer, so it is checked here. Gives for example
    // "404 Not Found"; trimming drops the space left when the server sends no reason text.
    if (FResponseCode >= 400)
        throw EHttpError(
            QStringLiteral("%1 %2").arg(FResponseCode).arg(FResponseText).trimmed(), FResponseCode);

    // End events come only after success, so a handler cannot count on one for each begin. The end
    // of writing is reported here too, after any progress events of the reply.
    if (aSource && OnWorkEnd)
        OnWorkEnd(wmWrite);
    if (aResponse) {
        // An empty reply never reaches WriteBody; the begin event is made up here so that the end
        // event has its partner.
        if (!transfer.ReadBegun && OnWorkBegin)
            OnWorkBegin(wmRead, 0);
        if (OnWorkEnd)
            OnWorkEnd(wmRead);
    }
}

size_t TCurlHttpClient::ReadBody(char* aBuffer, size_t aSize, size_t aCount, void* aTransfer)
{
    auto* t = static_cast<TTransfer*>(aTransfer);
    try {
        // Returning 0 tells libcurl that the body is complete; a negative result becomes an
        // exception with the device's own text.
        const qint64 n = t->Source->read(aBuffer, qint64(aSize * aCount));
        if (n < 0)
            throw EHttpError(QStringLiteral("Cannot read the request body: ") + t->Source->errorString());
        t->Sent += n;
        t->LastActivity = Clock::now();
        if (n > 0 && t->Owner->OnWork)
            t->Owner->OnWork(wmWrite, t->Sent);
        return size_t(n);
    } catch (...) {
        t->Error = std::current_exception();
        return CURL_READFUNC_ABORT;
    }
}

// libcurl rewinds the body when it has to send the request again, for
// example when the kept connection turned out to be closed by the server.
int TCurlHttpClient::SeekBody(void* aTransfer, int64_t aOffset, int aOrigin)
{
    auto* t = static_cast<TTransfer*>(aTransfer);
    if (aOrigin != SEEK_SET || t->Source->isSequential())
        return CURL_SEEKFUNC_CANTSEEK;
    // With a body that began at position 200, offset 0 seeks to 200. Sent is set back as well, so
    // the progress reported to OnWork counts the repeated bytes from there instead of adding them
    // twice.
    if (!t->Source->seek(t->SourceStart + aOffset))
        return CURL_SEEKFUNC_FAIL;
    t->Sent = aOffset;
    return CURL_SEEKFUNC_OK;
}

// Chooses how many body bytes the reply may have, and refuses at once a reply whose announced size
// is already too large. It throws, so it has to be called inside WriteBody's try block.
int64_t TCurlHttpClient::ReplyLimit(TTransfer& aTransfer)
{
    curl_off_t announced = -1;
    curl_easy_getinfo(aTransfer.Curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // The body of an error reply is read and dropped: it counts as held.
    const bool toDisk = aTransfer.Bound == TReplyBound::rbAnnounced && aTransfer.Owner->FResponseCode < 400;
    // For rbAnnounced the announced size itself becomes the limit: a reply announcing 500 bytes
    // fails at byte 501. FMaxAnnouncedSize caps the announcement only when it is positive.
    if (toDisk) {
        if (announced < 0)
            throw EHttpError(QStringLiteral("The reply does not announce its size."));
        const int64_t most = aTransfer.Owner->FMaxAnnouncedSize;
        if (most > 0 && announced > most)
            throw EHttpError(QStringLiteral("The reply is larger than %1 bytes.").arg(most));
        aTransfer.LimitAnnounced = true;
        return announced;
    }
    const int64_t limit = aTransfer.Bound == TReplyBound::rbSpilled ? kMaxSpilledReplySize : MaxReplySize();
    // A reply without an announced size has -1 here and passes; WriteBody then stops it when the
    // running count exceeds the limit.
    if (announced > limit)
        throw EHttpError(QStringLiteral("The reply is larger than %1 bytes.").arg(limit));
    return limit;
}

size_t TCurlHttpClient::WriteBody(char* aData, size_t aSize, size_t aCount, void* aTransfer)
{
    auto* t = static_cast<TTransfer*>(aTransfer);
    const size_t n = aSize * aCount;
    t->LastActivity = Clock::now();
    try {
        // Fixed at the first body byte, when the status and headers are known.
        if (t->Limit < 0)
            t->Limit = ReplyLimit(*t);
        // Checked before the write, so no byte past the limit reaches the device. A body of
        // exactly the limit passes.
        if (t->BodyBytes + int64_t(n) > t->Limit)
            throw EHttpError(t->LimitAnnounced
                    ? QStringLiteral("The reply is larger than it announced (%1 bytes).").arg(t->Limit)
                    : QStringLiteral("The reply is larger than %1 bytes.").arg(t->Limit));
        t->BodyBytes += int64_t(n);
        // An error reply's body is no content of the caller's (it may be a file).
        if (t->Owner->FResponseCode >= 400 || !t->Response)
            return n;
        TCurlHttpClient* owner = t->Owner;
        if (!t->ReadBegun) {
            t->ReadBegun = true;
            curl_off_t length = -1;
            curl_easy_getinfo(t->Curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            if (owner->OnWorkBegin)
                owner->OnWorkBegin(wmRead, length);
        }
        // A short write counts as failure too. A TCappedBuffer past its limit returns -1, and its
        // error text ends up in the exception.
        if (t->Response->write(aData, qint64(n)) != qint64(n))
            throw EHttpError(QStringLiteral("Cannot write the reply body: ") + t->Response->errorString());
        t->Received += int64_t(n);
        if (owner->OnWork)
            owner->OnWork(wmRead, t->Received);
        return n;
    } catch (...) {
        t->Error = std::current_exception();
        // Any count other than n makes libcurl end the transfer. Perform then finds the parked
        // exception.
        return 0;
    }
}

// libcurl calls this once for each header line, status lines included. WriteBody and ReplyLimit
// depend on the code stored here, because Perform asks libcurl for it only after the transfer.
size_t TCurlHttpClient::ReceiveHeader(char* aData, size_t aSize, size_t aCount, void* aTransfer)
{
    auto* t = static_cast<TTransfer*>(aTransfer);
    TCurlHttpClient* owner = t->Owner;
    const size_t n = aSize * aCount;
    t->LastActivity = Clock::now();
    const QString line = QString::fromLatin1(aData, qsizetype(n)).trimmed();
    if (line.startsWith(QLatin1String("HTTP/"))) {
        // A new status line: an interim or redirect reply came before.
        owner->FResponseHeaders.clear();
        const QStringList parts = line.split(u' ');
        // "HTTP/1.1 404 Not Found" gives code 404 and, from the third word on, the text "Not
        // Found". A line without a code gives 0.
        owner->FResponseCode = parts.size() > 1 ? parts[1].toInt() : 0;
        owner->FResponseText = parts.size() > 2 ? line.section(u' ', 2) : QString();
    } else if (const qsizetype colon = line.indexOf(u':'); colon > 0) {
        owner->FResponseHeaders.emplace_back(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    return n;
}

// Called once the connection (new or kept) is ready for the request: from
// here on the read time-out's stall clock runs.
int TCurlHttpClient::ConnectionReady(void* aTransfer, char*, char*, int, int)
{
    auto* t = static_cast<TTransfer*>(aTransfer);
    t->Connected = true;
    // Restarted here so that the time spent on name lookup and connecting is not charged to the
    // read time-out.
    t->LastActivity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// A non-zero return makes libcurl end the transfer; the flag set beforehand tells Perform which
// message to throw. The abort flag is looked at first, so it works while connecting too.
int TCurlHttpClient::CheckAbort(void* aTransfer, int64_t, int64_t aDownloaded, int64_t, int64_t aUploaded)
{
    auto* t = static_cast<TTransfer*>(aTransfer);
    if (t->Owner->FAbortFlag && t->Owner->FAbortFlag->load()) {
        t->Aborted = true;
        return 1;
    }
    // Connecting is bounded by the connect time-out alone.
    if (!t->Connected)
        return 0;
    const auto now = Clock::now();
    // Movement in either direction restarts the clock. The test is for inequality because the sum
    // can also drop, for instance when a request is sent again.
    if (aDownloaded + aUploaded != t->LastMoved) {
        t->LastMoved = aDownloaded + aUploaded;
        t->LastActivity = now;
    }
    const int readTimeout = t->Owner->FReadTimeout > 0 ? t->Owner->FReadTimeout : kDefaultReadTimeout;
    // Limits silence, not duration: with a read time-out of 5000 ms and the last byte at 2000 ms,
    // the first check from 7000 ms on ends the request, while a slow but steady reply goes on.
    if (now - t->LastActivity >= std::chrono::milliseconds(readTimeout)) {
        t->TimedOut = true;
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------

THttpCurl::THttpCurl()
    : FHttp(false)
{
}

// Repeated before each request, so changes to the URL, time-outs or redirect setting take effect.
// The Referer is the requested URL itself; AddHeader replaces the previous one, or removes it when
// FURL is empty.
void THttpCurl::ApplyRequestSettings()
{
    FHttp.setContentType(QString::fromLatin1(TCurlHttpClient::kFormContentType));
    FHttp.AddHeader(QStringLiteral("Referer"), FURL);
    FHttp.setFollowRedirects(true);
    FHttp.setConnectTimeout(FConnectTimeout);
    FHttp.setReadTimeout(FReadTimeout);
}

QString THttpCurl::Get(QStringConverter::Encoding aEncoding)
{
    ApplyRequestSettings();
    QStringDecoder decode(aEncoding);
    // Decoded in one piece after the whole body has arrived, so no multi-byte character is cut in
    // two.
    return decode(FHttp.Get(FURL));
}

void THttpCurl::Get(QIODevice& aStream)
{
    ApplyRequestSettings();
    FHttp.Get(FURL, aStream);
}

// Takes plain name=value pairs joined by & and escapes names and values itself; text that is
// already escaped would be escaped again, % becoming %25.
QString THttpCurl::Post(const QString& aData, QStringConverter::Encoding aEncoding)
{
    QStringList lines;
    Split(aData, u'&', &lines);
    QByteArray form;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            form += '&';
        // Only the first = separates name and value; later ones belong to the value. k=x=y is sent
        // as k=x%3Dy, and a part without = is escaped whole.
        const qsizetype eq = lines[i].indexOf(u'=');
        if (eq < 0)
            form += ParamsEncode(lines[i]);
        else
            form += ParamsEncode(lines[i].left(eq)) + '=' + ParamsEncode(lines[i].mid(eq + 1));
    }
    ApplyRequestSettings();
    QStringDecoder decode(aEncoding);
    return decode(FHttp.Post(FURL, form));
}

// ---------------------------------------------------------------------------

QByteArray ParamsEncode(const QString& aText)
{
    static const char kHex[] = "0123456789ABCDEF";
    static const QByteArray kUnsafe = QByteArrayLiteral("*<>#%\"{}|\\^[]`=");
    const QByteArray utf8 = aText.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    for (const char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        // Works on UTF-8 bytes, so one character may give several escapes: a space becomes %20 and
        // 가 becomes %EA%B0%80. Control characters, the space, non-ASCII bytes and the listed signs
        // are escaped.
        if (b < 33 || b > 127 || kUnsafe.contains(c)) {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

void Split(const QString& aText, QChar aDelimiter, QStringList* aList)
{
    // Delimiters are single Latin-1 bytes. A character above 255 gives an empty set, so the text
    // is not split and comes back as one entry.
    const char16_t code = aDelimiter.unicode();
    SplitToStrings(aText, code <= 255 ? QByteArray(1, char(code)) : QByteArray(), aList);
}

void SplitToStrings(const QString& aText, const QByteArray& aDelimiters, QStringList* aList)
{
    if (!aList)
        throw EQuenzaError(QStringLiteral("반환 스트링 리스트가 준비되지 않았습니다."));
    QString text = aText;
    // Line breaks are unified first, so a CR never reaches the delimiter test and entries contain
    // LF alone.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
    // Returns before the clear: for an empty text the list keeps what it held. Callers that need
    // an empty result must pass an empty list, as THttpCurl::Post does.
    if (text.isEmpty())
        return;
    aList->clear();
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // The range test comes before the cast, which would otherwise cut a wider character down
        // to a byte that could match a delimiter.
        if (c <= 255 && aDelimiters.contains(char(c))) {
            aList->append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    // Neighbouring delimiters give an empty entry, a closing one does not: a&&b gives a, an empty
    // string and b, while a&b& gives just a and b.
    if (start < text.size())
        aList->append(text.mid(start));
}
