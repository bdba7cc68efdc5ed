#include "comm/notilink/NotiMgrRestSvr.h"

#include "comm/notilink/NotiLinkCodec.h"

#include <QObject>

#include <curl/curl.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>

namespace {

constexpr const char* kLoopbackHost = "127.0.0.1";
// Peer port assumed when /portnotify carries none.
constexpr int kDefaultPeerPort = 10011;
// Posts run on the main thread: a peer that hangs must not freeze it.
constexpr long kConnectTimeoutMs = 1000;
constexpr long kTotalTimeoutMs = 2000;
// Notices are short; the link needs few connections at a time.
constexpr size_t kServerThreads = 2;
constexpr time_t kServerReadTimeoutSec = 2;
constexpr size_t kMaxRequestBytes = 1 << 20;

bool SameToken(const std::string& aGiven, const QByteArray& aToken)
{
    if (aToken.isEmpty() || aGiven.size() != size_t(aToken.size()))
        return false;
    unsigned char diff = 0; // compares every byte, so timing tells nothing
    for (size_t i = 0; i < aGiven.size(); ++i)
        diff |= uchar(aGiven[i]) ^ uchar(aToken.at(qsizetype(i)));
    return diff == 0;
}

// "0" is false, any other number true, the words true and false are read;
// anything else gives the default.
bool ReadBool(const QString& aValue, bool aDefault)
{
    bool isNumber = false;
    const double number = aValue.toDouble(&isNumber);
    if (isNumber)
        return number != 0;
    if (aValue.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (aValue.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    return aDefault;
}

bool IsNoLink(const QString& aLinkUrl)
{
    const QString trimmed = aLinkUrl.trimmed();
    return trimmed.isEmpty() || trimmed == QLatin1String("none");
}

size_t DropReply(char*, size_t aSize, size_t aCount, void*)
{
    return aSize * aCount;
}

} // namespace

// ---- Server ----------------------------------------------------------------

class TNotiMgrRestSvr::THttpServer {
public:
    httplib::Server Server;

    // Runs the accept loop on its own thread; false when it did not start.
    bool start()
    {
        FThread = std::thread([this] {
            Server.listen_after_bind();
            FLoopEnded = true;
        });
        // stop() only ends a loop that runs, so wait for it to run.
        while (!Server.is_running() && !FLoopEnded)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Server.is_running();
    }

    ~THttpServer()
    {
        if (FThread.joinable()) {
            Server.stop();
            FThread.join();
        }
    }

private:
    std::thread FThread;
    std::atomic<bool> FLoopEnded { false };
};

// ---- Client ----------------------------------------------------------------

class TNotiMgrRestSvr::THttpClient {
public:
    THttpClient()
    {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        FCurl = curl_easy_init();
    }
    ~THttpClient() { curl_easy_cleanup(FCurl); }

    bool post(int aPort, const char* aPath, const TPostFields& aFields, const QByteArray& aToken)
    {
        if (!FCurl)
            return false;
        curl_easy_reset(FCurl);
        curl_mime* mime = curl_mime_init(FCurl);
        for (const auto& [name, value] : aFields) {
            curl_mimepart* part = curl_mime_addpart(mime);
            curl_mime_name(part, name);
            curl_mime_data(part, value.constData(), size_t(value.size()));
            curl_mime_type(part, "text/plain");
            curl_mime_encoder(part, "quoted-printable");
        }
        curl_slist* headers = nullptr;
        headers = curl_slist_append(headers, "Content-Encoding: utf-8");
        headers = curl_slist_append(headers, (QByteArray(kNotiLinkTokenHeader) + ": " + aToken).constData());
        headers = curl_slist_append(headers, "Expect:");
        const QByteArray url
            = QByteArray("http://") + kLoopbackHost + ':' + QByteArray::number(aPort) + aPath;

        curl_easy_setopt(FCurl, CURLOPT_URL, url.constData());
        curl_easy_setopt(FCurl, CURLOPT_PROTOCOLS_STR, "http");
        curl_easy_setopt(FCurl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(FCurl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(FCurl, CURLOPT_FORBID_REUSE, 1L); // the link closes every connection
        curl_easy_setopt(FCurl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
        curl_easy_setopt(FCurl, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
        curl_easy_setopt(FCurl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(FCurl, CURLOPT_MIMEPOST, mime);
        curl_easy_setopt(FCurl, CURLOPT_WRITEFUNCTION, DropReply);

        long status = 0;
        if (curl_easy_perform(FCurl) == CURLE_OK)
            curl_easy_getinfo(FCurl, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(headers);
        curl_mime_free(mime);
        return status / 100 == 2;
    }

private:
    CURL* FCurl = nullptr;
};

// ---- Poster ----------------------------------------------------------------

// Posts queued notices in their order on a thread of its own. Freeing it
// posts what is still queued first.
class TNotiMgrRestSvr::TPoster {
public:
    explicit TPoster(TNotiMgrRestSvr& aLink)
        : FLink(aLink)
        , FThread([this] { Run(); })
    {
    }
    ~TPoster()
    {
        {
            const std::lock_guard lock(FLock);
            FEnd = true;
        }
        FChanged.notify_all();
        FThread.join();
    }
    TPoster(const TPoster&) = delete;
    TPoster& operator=(const TPoster&) = delete;

    void Queue(TMsgNotiInfo aNotiInfo)
    {
        {
            const std::lock_guard lock(FLock);
            FQueue.push_back(std::move(aNotiInfo));
        }
        FChanged.notify_all();
    }

    // Waits until every notice queued so far is posted.
    void Drain()
    {
        std::unique_lock lock(FLock);
        FChanged.wait(lock, [this] { return FQueue.empty() && !FPosting; });
    }

private:
    void Run()
    {
        pthread_setname_np(pthread_self(), "NotiLinkPoster");
        std::unique_lock lock(FLock);
        for (;;) {
            FChanged.wait(lock, [this] { return FEnd || !FQueue.empty(); });
            if (FQueue.empty())
                return;
            const TMsgNotiInfo notice = std::move(FQueue.front());
            FQueue.pop_front();
            FPosting = true;
            lock.unlock();
            FLink.requestShowNoti(notice);
            lock.lock();
            FPosting = false;
            FChanged.notify_all();
        }
    }

    TNotiMgrRestSvr& FLink;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<TMsgNotiInfo> FQueue;
    bool FPosting = false;
    bool FEnd = false;
    std::thread FThread; // last: starts once the members above exist
};

// ---- Link ------------------------------------------------------------------

TNotiMgrRestSvr::TNotiMgrRestSvr(int aPort, const QByteArray& aToken)
    : FEventContext(std::make_unique<QObject>())
    , FHttpSvr(std::make_unique<THttpServer>())
    , FHttpClient(std::make_unique<THttpClient>())
    , FToken(aToken)
{
    httplib::Server& server = FHttpSvr->Server;
    // Only SO_REUSEADDR: the library's default SO_REUSEPORT would let a second
    // program share a port that is taken, so the port search would not move on.
    server.set_socket_options([](socket_t aSocket) {
        const int yes = 1;
        setsockopt(aSocket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    server.set_keep_alive_max_count(1); // every reply closes the connection
    server.set_read_timeout(kServerReadTimeoutSec, 0);
    server.set_payload_max_length(kMaxRequestBytes);

    const auto handler = [this](const httplib::Request& aRequest, httplib::Response& aResponse) {
        if (!SameToken(aRequest.get_header_value(kNotiLinkTokenHeader), FToken)) {
            aResponse.status = 403;
            return;
        }
        // The library has split a multipart body into its parts (by name, in
        // arrival order within a name); their quoted-printable is ours to decode.
        TFieldList fields;
        for (const auto& [name, part] : aRequest.files) {
            const QString value = TNotiLinkCodec::FieldValue(QByteArray::fromStdString(part.content));
            const QString key = QString::fromStdString(name).toLower();
            if (value.isEmpty())
                fields.remove(key);
            else
                fields.insert(key, value);
        }
        onCommandGet(aRequest.path, fields);
    };
    for (const char* path : { "/notinotify", "/portnotify", "/notiappclose" })
        server.Post(path, handler);

    int port = aPort == 0 ? kNotiLinkFirstPort : aPort;
    for (;;) {
        FHttpSvrPort = port;
        if (server.bind_to_port(kLoopbackHost, port)) {
            FActive = FHttpSvr->start();
            break;
        }
        if (port >= kNotiLinkLastPort)
            break;
        ++port;
    }
}

TNotiMgrRestSvr::~TNotiMgrRestSvr()
{
    FPoster.reset();
    // No server thread may queue an event or read a member from here on.
    FHttpSvr.reset();
}

void TNotiMgrRestSvr::onCommandGet(const std::string& aPath, const TFieldList& aFields)
{
    if (aPath == "/notinotify") {
        auto info = std::make_shared<std::unique_ptr<TMsgNotiInfo>>(std::make_unique<TMsgNotiInfo>());
        TMsgNotiInfo& notice = **info;
        bool isNumber = false;
        const int notiType = aFields.value(QStringLiteral("notitype")).toInt(&isNumber);
        notice.NotiType = isNumber ? ENotiType(notiType) : ntMsg;
        notice.UniqueId = aFields.value(QStringLiteral("uniqueid"));
        notice.MsgTitle = TNotiLinkCodec::HexToText(aFields.value(QStringLiteral("msgtitle")));
        notice.MsgBody = TNotiLinkCodec::HexToText(aFields.value(QStringLiteral("msgbody")));
        notice.RecvDate = QDateTime::currentDateTime();
        const QString linkUrl = aFields.value(QStringLiteral("linkurl"));
        notice.LinkUrl = IsNoLink(linkUrl) ? QString() : linkUrl;
        notice.SoundEnable = ReadBool(aFields.value(QStringLiteral("soundenable")), true);
        queueEvent([this, info] {
            if (FOnNotiEvent)
                FOnNotiEvent(std::move(*info));
        });
    } else if (aPath == "/portnotify") {
        bool isNumber = false;
        const int port = aFields.value(QStringLiteral("port")).toInt(&isNumber);
        FHttpClientPort = isNumber ? port : kDefaultPeerPort;
        queueEvent([this] {
            if (FOnNotiAppActiveEvent)
                FOnNotiAppActiveEvent();
        });
    } else if (aPath == "/notiappclose") {
        queueEvent([this] {
            if (FOnAppCloseEvent)
                FOnAppCloseEvent();
        });
    }
}

void TNotiMgrRestSvr::queueEvent(std::function<void()> aEvent)
{
    QMetaObject::invokeMethod(FEventContext.get(), std::move(aEvent), Qt::QueuedConnection);
}

bool TNotiMgrRestSvr::post(const char* aPath, const TPostFields& aFields)
{
    const int port = FHttpClientPort;
    if (port <= 0 || port > 65535)
        return false;
    const std::lock_guard lock(FHttpClientLock);
    return FHttpClient->post(port, aPath, aFields, FToken);
}

void TNotiMgrRestSvr::queueShowNoti(const TMsgNotiInfo& aNotiInfo)
{
    if (!FPoster)
        FPoster = std::make_unique<TPoster>(*this);
    TMsgNotiInfo notice = aNotiInfo;
    // The link carries no pictures; the poster's copy holds none.
    notice.SenderImg.reset();
    notice.EE36Img.reset();
    FPoster->Queue(std::move(notice));
}

bool TNotiMgrRestSvr::requestShowNoti(const TMsgNotiInfo& aNotiInfo)
{
    return post("/notinotify",
        { { "notitype", QByteArray::number(int(aNotiInfo.NotiType)) },
            { "uniqueId", TNotiLinkCodec::FormUrlEncode(aNotiInfo.UniqueId) },
            { "msgtitle", TNotiLinkCodec::HexText(aNotiInfo.MsgTitle).toLatin1() },
            { "msgbody", TNotiLinkCodec::HexText(aNotiInfo.MsgBody).toLatin1() },
            { "recvdate", TPelkoDateUtil::FullDatetimeToStr(aNotiInfo.RecvDate).toLatin1() },
            // Every received part is form-decoded, so the link is encoded like the id.
            { "linkurl",
                IsNoLink(aNotiInfo.LinkUrl) ? QByteArray("none")
                                            : TNotiLinkCodec::FormUrlEncode(aNotiInfo.LinkUrl) },
            { "soundenable", aNotiInfo.SoundEnable ? "1" : "0" } });
}

bool TNotiMgrRestSvr::requestNotiAppClose()
{
    if (FPoster)
        FPoster->Drain();
    return post("/notiappclose", { { "cmd", "close" } });
}

void TNotiMgrRestSvr::notifyServerActive()
{
    post("/portnotify", { { "port", QByteArray::number(FHttpSvrPort) } });
}
