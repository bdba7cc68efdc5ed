#include "comm/notilink/NotiMgrRestSvr.h"

#include "comm/notilink/NotiLinkCodec.h"

#include <QObject>

#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char* kLoopbackHost = "127.0.0.1";
// Peer port assumed when /portnotify carries none.
constexpr int kDefaultPeerPort = 10011;
// Posts run on the main thread: a peer that hangs must not freeze it.
constexpr long kConnectTimeoutMs = 1000;
constexpr long kTotalTimeoutMs = 2000;
// Every local user can reach a loopback port: a connection must bring its
// whole request (headers and body) within this time, however it paces its
// bytes, so one that drips holds its thread no longer.
constexpr auto kRequestDeadline = std::chrono::seconds(3);
constexpr size_t kMaxRequestBytes = 1 << 20;
// What one connection may send in all: the body and generous headers.
constexpr size_t kMaxConnectionBytes = kMaxRequestBytes + (64 << 10);
// Connections served at once, by all local users together; each has a thread.
constexpr size_t kMaxConnections = 32;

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

namespace {

// Set while the accept thread closes a connection beyond kMaxConnections.
thread_local bool tNotiLinkRefusing = false;

// The local user that owns the other end of a loopback connection, asked of
// the kernel's socket table by the connection's addresses (a single lookup,
// however many sockets the machine has); -1 when it cannot tell.
long LoopbackPeerUid(int aSocket)
{
    sockaddr_in peer {};
    sockaddr_in own {};
    socklen_t peerLength = sizeof(peer);
    socklen_t ownLength = sizeof(own);
    if (::getpeername(aSocket, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0
        || ::getsockname(aSocket, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0
        || peer.sin_family != AF_INET)
        return -1;
    struct {
        nlmsghdr Header;
        inet_diag_req_v2 Request;
    } query {};
    query.Header.nlmsg_len = sizeof(query);
    query.Header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.Header.nlmsg_flags = NLM_F_REQUEST;
    query.Request.sdiag_family = AF_INET;
    query.Request.sdiag_protocol = IPPROTO_TCP;
    query.Request.idiag_states = ~0u;
    // The peer's socket: its own address is our connection's remote one.
    query.Request.id.idiag_sport = peer.sin_port;
    query.Request.id.idiag_dport = own.sin_port;
    query.Request.id.idiag_src[0] = peer.sin_addr.s_addr;
    query.Request.id.idiag_dst[0] = own.sin_addr.s_addr;
    query.Request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.Request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0)
        return -1;
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    alignas(nlmsghdr) char reply[4096];
    ssize_t got = -1;
    if (::sendto(diag, &query, sizeof(query), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel))
        == ssize_t(sizeof(query)))
        got = ::recv(diag, reply, sizeof(reply), 0);
    ::close(diag);
    const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
    if (got < 0 || !NLMSG_OK(header, size_t(got)) || header->nlmsg_type != SOCK_DIAG_BY_FAMILY
        || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return -1;
    return long(static_cast<const inet_diag_msg*>(NLMSG_DATA(header))->idiag_uid);
}

// One connection as the library reads it, with a deadline for all of it and
// a bound on what it may send.
class TNotiLinkConnection final : public httplib::Stream {
public:
    TNotiLinkConnection(int aSocket, std::chrono::steady_clock::time_point aDeadline)
        : FSocket(aSocket)
        , FDeadline(aDeadline)
    {
    }

    bool is_readable() const override { return FNext < FEnd || WaitFor(POLLIN); }
    bool is_writable() const override { return WaitFor(POLLOUT); }

    ssize_t read(char* aData, size_t aSize) override
    {
        if (FNext == FEnd) {
            if (FReceived >= kMaxConnectionBytes || !WaitFor(POLLIN))
                return -1;
            const size_t room = std::min(sizeof(FBuffer), kMaxConnectionBytes - FReceived);
            ssize_t got;
            do
                got = ::recv(FSocket, FBuffer, room, 0);
            while (got < 0 && errno == EINTR);
            if (got <= 0)
                return got;
            FReceived += size_t(got);
            FNext = 0;
            FEnd = size_t(got);
        }
        const size_t count = std::min(aSize, FEnd - FNext);
        std::memcpy(aData, FBuffer + FNext, count);
        FNext += count;
        return ssize_t(count);
    }

    ssize_t write(const char* aData, size_t aSize) override
    {
        if (!WaitFor(POLLOUT))
            return -1;
        ssize_t sent;
        do
            sent = ::send(FSocket, aData, aSize, MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
        return sent;
    }

    void get_remote_ip_and_port(std::string& aIp, int& aPort) const override
    {
        Address(::getpeername, aIp, aPort);
    }
    void get_local_ip_and_port(std::string& aIp, int& aPort) const override
    {
        Address(::getsockname, aIp, aPort);
    }
    socket_t socket() const override { return FSocket; }

private:
    // Waits for the socket until the deadline; false once it has passed.
    bool WaitFor(short aEvents) const
    {
        for (;;) {
            const auto left
                = std::chrono::ceil<std::chrono::milliseconds>(FDeadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd ready { FSocket, aEvents, 0 };
            const int result = ::poll(&ready, 1, int(left.count()));
            if (result < 0 && errno == EINTR)
                continue;
            return result > 0;
        }
    }

    void Address(int (*aQuery)(int, sockaddr*, socklen_t*), std::string& aIp, int& aPort) const
    {
        sockaddr_in address {};
        socklen_t length = sizeof(address);
        char text[INET_ADDRSTRLEN] = {};
        if (aQuery(FSocket, reinterpret_cast<sockaddr*>(&address), &length) == 0
            && ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text))) {
            aIp = text;
            aPort = ntohs(address.sin_port);
        }
    }

    const int FSocket;
    const std::chrono::steady_clock::time_point FDeadline;
    char FBuffer[4096];
    size_t FNext = 0;
    size_t FEnd = 0;
    size_t FReceived = 0;
};

// Runs every connection on a thread of its own, so connections that are slow
// to send never keep the next one waiting: a connection goes to a thread that
// waits for work, or to a new one. Threads stay for the next connections; at
// kMaxConnections busy ones a connection is closed unread.
class TNotiLinkConnectionThreads final : public httplib::TaskQueue {
public:
    // On the accept thread.
    void enqueue(std::function<void()> aConnection) override
    {
        std::unique_lock lock(FLock);
        if (FIdle > 0) {
            --FIdle; // that thread is this connection's
        } else if (FThreads.size() < kMaxConnections) {
            FThreads.emplace_back([this] { Serve(); });
        } else {
            lock.unlock();
            tNotiLinkRefusing = true;
            aConnection();
            tNotiLinkRefusing = false;
            return;
        }
        FWaiting.push_back(std::move(aConnection));
        FChanged.notify_one();
    }

    // On the accept thread, once it has stopped accepting.
    void shutdown() override
    {
        {
            const std::lock_guard lock(FLock);
            FEnd = true;
        }
        FChanged.notify_all();
        for (std::thread& thread : FThreads)
            thread.join();
    }

private:
    void Serve()
    {
        pthread_setname_np(pthread_self(), "NotiLinkConn");
        std::unique_lock lock(FLock);
        for (;;) {
            FChanged.wait(lock, [this] { return FEnd || !FWaiting.empty(); });
            if (FWaiting.empty())
                return;
            const std::function<void()> connection = std::move(FWaiting.front());
            FWaiting.pop_front();
            lock.unlock();
            connection();
            lock.lock();
            ++FIdle;
        }
    }

    std::mutex FLock;
    std::condition_variable FChanged;
    // Every waiting connection has a thread of its own: an idle one taken
    // for it, or one started for it.
    std::deque<std::function<void()>> FWaiting;
    size_t FIdle = 0;
    bool FEnd = false;
    std::vector<std::thread> FThreads;
};

} // namespace

// The library's request handling over connections that each run on a thread
// of their own, read with a deadline and a bound, at most
// kNotiLinkConnectionsPerPeer of them for one local user.
class TNotiMgrRestSvr::THttpServer : public httplib::Server {
public:
    THttpServer()
    {
        new_task_queue = [] { return new TNotiLinkConnectionThreads; };
    }

    // Runs the accept loop on its own thread; false when it did not start.
    bool start()
    {
        FThread = std::thread([this] {
            listen_after_bind();
            FLoopEnded = true;
        });
        // stop() only ends a loop that runs, so wait for it to run.
        while (!is_running() && !FLoopEnded)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return is_running();
    }

    ~THttpServer() override
    {
        if (!FThread.joinable())
            return;
        {
            // Connections still reading end now, not at their deadline.
            const std::lock_guard lock(FLock);
            FStopping = true;
            for (const int socket : FOpen)
                ::shutdown(socket, SHUT_RDWR);
        }
        stop();
        FThread.join();
    }

private:
    // On the connection's own thread (on the accept thread when refused).
    bool process_and_close_socket(socket_t aSocket) override
    {
        const auto deadline = std::chrono::steady_clock::now() + kRequestDeadline;
        const long peer = tNotiLinkRefusing ? -1 : LoopbackPeerUid(aSocket);
        bool served = false;
        if (Admit(aSocket, peer)) {
            TNotiLinkConnection connection(aSocket, deadline);
            bool closed = false;
            const bool closeAfterReply = true; // one request per connection
            served = process_request(connection, closeAfterReply, closed, [](httplib::Request&) {});
            const std::lock_guard lock(FLock);
            FOpen.erase(aSocket);
            if (--FPerPeer[peer] == 0)
                FPerPeer.erase(peer);
        }
        ::shutdown(aSocket, SHUT_RDWR);
        ::close(aSocket);
        return served;
    }

    // One local user holds at most kNotiLinkConnectionsPerPeer connections.
    bool Admit(int aSocket, long aPeer)
    {
        const std::lock_guard lock(FLock);
        if (tNotiLinkRefusing || FStopping || FPerPeer[aPeer] >= kNotiLinkConnectionsPerPeer)
            return false;
        ++FPerPeer[aPeer];
        FOpen.insert(aSocket);
        return true;
    }

    std::thread FThread;
    std::atomic<bool> FLoopEnded { false };
    std::mutex FLock;
    bool FStopping = false;
    std::set<int> FOpen; // sockets of the connections being served
    std::map<long, int> FPerPeer; // connections being served by owner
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
    THttpServer& server = *FHttpSvr;
    // Only SO_REUSEADDR: the library's default SO_REUSEPORT would let a second
    // program share a port that is taken, so the port search would not move on.
    server.set_socket_options([](socket_t aSocket) {
        const int yes = 1;
        setsockopt(aSocket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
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
