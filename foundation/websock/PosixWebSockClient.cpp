/*
 * Connects a non-blocking TCP socket, sends the handshake and feeds what arrives to the base class
 * from a socket thread. DoActivate runs lookup and connect under one deadline; the thread's
 * Execute loops over poll and ReadData until a failure or a stop and ends with NotifyThreadEnded.
 * Waits also poll FWakeFd, so the flag or generation that explains a wake-up must be stored before
 * the eventfd is written. FSocket is set before the thread starts and closed after it is joined;
 * in between, other threads may only shut it down.
 */
#include "foundation/websock/PosixWebSockClient.h"

#include "foundation/base/Logger.h"
#include "foundation/crypto/PelkoCryptoFmx.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kTrafficWaitMs = 20;
constexpr int kHandShakeWaitMs = 200;
constexpr int kIdleWaitMs = 10000;
constexpr int kReadBufferSize = 64 * 1024;
// Keep-alive probes start after 1500 to 1799 s of silence, spread so that
// clients do not probe in step.
constexpr uint32_t kKeepAliveIdleMs = 1500000;
constexpr uint32_t kKeepAliveSpreadMs = 300000;

TPosixWebSockClient::TAddressList LookUp(const std::string& aHost, const std::string& aPort)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(aHost.c_str(), aPort.c_str(), &hints, &found) != 0)
        found = nullptr;
    return { found, freeaddrinfo };
}

// One name lookup, shared by the connecting thread and the helper thread
// that runs it: whichever lets go last frees it.
struct TLookup {
    TLookup()
        : FDoneFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
    }
    ~TLookup()
    {
        if (FDoneFd >= 0)
            close(FDoneFd);
    }
    TLookup(const TLookup&) = delete;
    TLookup& operator=(const TLookup&) = delete;

    std::mutex FLock;
    TPosixWebSockClient::TAddressList FResult { nullptr, freeaddrinfo };
    const int FDoneFd; // written once the result is there
};

} // namespace

TPosixWebSockClient::TPosixWebSockClient(EWebSockProtoSpec aProtoSpec, int aPortNo)
    : TWebSocketClient(aProtoSpec, aPortNo)
    , FWakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    , FTempBytes(kReadBufferSize)
    , FResolver(LookUp)
{
}

// AbortActivation runs before the lock is taken: a connect in progress holds FActivationLock and
// would otherwise keep the destructor waiting until its deadline. FWakeFd is closed last, because
// StopWorkThread still writes to it.
TPosixWebSockClient::~TPosixWebSockClient()
{
    AbortActivation();
    {
        std::lock_guard<std::mutex> lock(FActivationLock);
        FActive = false;
        DoDeactivate();
    }
    DetachFromMainThread();
    if (FWakeFd >= 0)
        close(FWakeFd);
}

std::chrono::steady_clock::time_point TPosixWebSockClient::Now() const
{
    return FClock ? FClock() : std::chrono::steady_clock::now();
}

// Rounds down to whole milliseconds, so 0.4 ms left already counts as expired. A past deadline
// gives 0 and not a negative value, which poll would take as no time limit.
int TPosixWebSockClient::WaitMsUntil(std::chrono::steady_clock::time_point aDeadline) const
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(aDeadline - Now());
    return left.count() < 0 ? 0 : int(left.count());
}

// One read resets the counter however many wake-ups were written, and the descriptor is
// non-blocking, so draining with none pending returns at once.
void TPosixWebSockClient::DrainWakeFd()
{
    eventfd_t value = 0;
    eventfd_read(FWakeFd, &value);
}

// Marks the current activation by number instead of setting a flag: after an abort of generation
// 4, activation 5 may still be woken by it but finds the numbers different and goes on.
void TPosixWebSockClient::AbortActivation()
{
    FAbortedGeneration = FGeneration.load();
    eventfd_write(FWakeFd, 1);
}

void TPosixWebSockClient::DoActivate()
{
    const uint64_t generation = ++FGeneration;
    SetConnected(false);
    FConnTimeOut = ActivationConnTimeOutMs;
    if (!ConnectSocket(generation)) {
        FActive = false; // quietly: the owner sees the client not connected
        return;
    }
    SetConnected(true);
}

// getaddrinfo cannot be interrupted: it runs on a detached helper thread, and
// the connecting thread stops waiting for it at the deadline or when the
// client is switched off, so sign-out and quit never wait on a slow resolver.
TPosixWebSockClient::TAddressList TPosixWebSockClient::Resolve(
    std::chrono::steady_clock::time_point aDeadline, uint64_t aGeneration)
{
    auto lookup = std::make_shared<TLookup>();
    if (lookup->FDoneFd < 0)
        return { nullptr, freeaddrinfo };
    // The helper captures copies and the shared lookup, not this, so it may outlive the client. A
    // result that comes after the wait was given up is freed with the lookup.
    std::thread([lookup, resolver = FResolver, host = GetHostAddr().toStdString(),
                    port = std::to_string(GetHostPort())] {
        pthread_setname_np(pthread_self(), "WebSocketLookup");
        TAddressList found = resolver(host, port);
        std::lock_guard<std::mutex> lock(lookup->FLock);
        lookup->FResult = std::move(found);
        eventfd_write(lookup->FDoneFd, 1);
    }).detach();

    for (;;) {
        pollfd fds[2] = { { lookup->FDoneFd, POLLIN, 0 }, { FWakeFd, POLLIN, 0 } };
        const int ready = poll(fds, 2, WaitMsUntil(aDeadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (ready == 0 && WaitMsUntil(aDeadline) == 0))
            return { nullptr, freeaddrinfo };
        if (fds[1].revents) {
            DrainWakeFd();
            if (FAbortedGeneration == aGeneration)
                return { nullptr, freeaddrinfo };
        }
        if (fds[0].revents) {
            std::lock_guard<std::mutex> lock(lookup->FLock);
            return std::move(lookup->FResult);
        }
    }
}

bool TPosixWebSockClient::ConnectSocket(uint64_t aGeneration)
{
    // The lookup counts inside the connect time-out.
    const auto deadline = Now() + std::chrono::milliseconds(int(FConnTimeOut));
    const TAddressList found = Resolve(deadline, aGeneration);
    if (!found || WaitMsUntil(deadline) == 0)
        return false;
    int connected = -1;
    // The addresses are tried in turn within the one deadline: a lookup of 3000 ms leaves 2000 ms
    // of the 5000 for all of them together.
    for (addrinfo* address = found.get(); address && connected < 0; address = address->ai_next) {
        const int fd = socket(
            address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0)
            continue;
        if (connect(fd, address->ai_addr, address->ai_addrlen) == 0) {
            connected = fd;
            break;
        }
        bool aborted = false;
        while (errno == EINPROGRESS || errno == EINTR) {
            pollfd fds[2] = { { fd, POLLOUT, 0 }, { FWakeFd, POLLIN, 0 } };
            const int ready = poll(fds, 2, WaitMsUntil(deadline));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break; // time-out
            if (fds[1].revents) {
                DrainWakeFd();
                aborted = FAbortedGeneration == aGeneration;
                if (aborted)
                    break;
                // DrainWakeFd may have changed errno, which is the loop's condition; without this
                // the wait for a pending connect could end early.
                errno = EINPROGRESS;
                continue;
            }
            // A socket turns writable on failure as well as on success; SO_ERROR tells which.
            int error = 0;
            socklen_t length = sizeof(error);
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
                connected = fd;
            break;
        }
        if (connected < 0)
            close(fd);
        if (aborted || WaitMsUntil(deadline) == 0)
            break;
    }
    if (connected < 0)
        return false;
    std::lock_guard<std::mutex> lock(FSocketLock);
    FSocket = connected;
    return true;
}

void TPosixWebSockClient::WebSocketClientConnected()
{
    TWebSocketClient::WebSocketClientConnected();
    CreateWorkThread();
}

// The last thread must have been joined: assigning over a joinable std::thread terminates the
// process. The stop flag left by StopWorkThread is cleared first, or the new thread would end at
// once.
void TPosixWebSockClient::CreateWorkThread()
{
    FStopRequested = false;
    FWorkThread = std::thread([this, generation = FGeneration.load()] {
        pthread_setname_np(pthread_self(), "WebSocketThread");
        Execute(generation);
    });
}

// Must not be called on the socket thread, which cannot join itself. A thread that already left
// Execute is still joinable and is joined here too.
void TPosixWebSockClient::StopWorkThread()
{
    if (!FWorkThread.joinable())
        return;
    FStopRequested = true;
    eventfd_write(FWakeFd, 1);
    FWorkThread.join();
    // The thread may have ended on the flag without reading the wake-up; left there, it would cut
    // a later wait short.
    DrainWakeFd();
}

// The join comes before the close: otherwise the thread could poll or read a descriptor number the
// system had already given to another file.
void TPosixWebSockClient::DoDeactivate()
{
    StopWorkThread();
    {
        std::lock_guard<std::mutex> lock(FSocketLock);
        if (FSocket >= 0) {
            shutdown(FSocket, SHUT_RDWR);
            close(FSocket);
            FSocket = -1;
        }
    }
    SetConnected(false);
}

// The shutdown wakes the socket thread's poll, while FSocket keeps its number until DoDeactivate
// closes it.
void TPosixWebSockClient::CloseSocket()
{
    {
        // The socket thread may be polling it: shut it down, close it after the join.
        std::lock_guard<std::mutex> lock(FSocketLock);
        if (FSocket >= 0)
            shutdown(FSocket, SHUT_RDWR);
    }
    SetConnected(false);
}

void TPosixWebSockClient::forceDisconnect()
{
    CloseSocket();
}

void TPosixWebSockClient::SetKeepAlive()
{
    const int on = 1;
    const int idleSeconds
        = int((kKeepAliveIdleMs + TPelkoCryptoFmx::GetRandomRange(0, kKeepAliveSpreadMs - 1)) / 1000);
    if (setsockopt(FSocket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) != 0
        || setsockopt(FSocket, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof(idleSeconds)) != 0)
        AddLog(lolWarn,
            QStringLiteral("KeepAliveSocket Exception : ") + QString::fromLocal8Bit(strerror(errno)));
}

void TPosixWebSockClient::SendHandShakeText()
{
    const QByteArray text
        = TWebSocketPub::MakeHandShakeText(GetUri(), GetHostAddr(), GetHostPort(), GetOrigin());
    qsizetype sent = 0;
    while (sent < text.size() && !FStopRequested) {
        // The socket is non-blocking, so a send may take only part of the text; sent keeps the
        // place. Without MSG_NOSIGNAL a connection closed by the peer would raise SIGPIPE, which
        // by default ends the process.
        const ssize_t count
            = send(FSocket, text.constData() + sent, size_t(text.size() - sent), MSG_NOSIGNAL);
        if (count > 0) {
            sent += count;
        } else if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd fds[2] = { { FSocket, POLLOUT, 0 }, { FWakeFd, POLLIN, 0 } };
            poll(fds, 2, kHandShakeWaitMs);
        } else {
            return; // the handshake time-out ends the connection
        }
    }
}

// False tells Execute to end the connection: the server closed it, the bytes were refused or recv
// failed. Having nothing to read is not a failure.
bool TPosixWebSockClient::ReadData()
{
    while (!FStopRequested) {
        const ssize_t count = recv(FSocket, FTempBytes.data(), FTempBytes.size(), 0);
        if (count > 0) {
            if (!ProcessReceivedBytes(FTempBytes.data(), count))
                return false;
            // A short read means the socket held no more for now; only a full buffer of 65536
            // bytes calls for another recv.
            if (size_t(count) < FTempBytes.size())
                return true;
        } else if (count == 0) {
            return false; // closed by the server
        } else if (errno != EINTR) {
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
    }
    return true;
}

void TPosixWebSockClient::Execute(uint64_t aGeneration)
{
    auto lastRcvTime = Now();
    SetKeepAlive();
    const auto handShakeStart = Now();
    if (GetConnected())
        SendHandShakeText();

    // Received data sets the wait to 20 ms; the first quiet poll after the handshake raises it to
    // 10000 ms.
    int waitMs = kTrafficWaitMs;
    while (!FStopRequested && GetConnected()) {
        pollfd fds[2] = { { FSocket, POLLIN, 0 }, { FWakeFd, POLLIN, 0 } };
        const int ready = poll(fds, 2, waitMs);
        if (FStopRequested || !GetConnected())
            break;
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[1].revents)
            DrainWakeFd();
        if (ready > 0 && fds[0].revents) {
            if (!ReadData())
                break;
            lastRcvTime = Now();
            waitMs = kTrafficWaitMs;
        } else if (GetHandShakeMode() == wscHandShake) {
            waitMs = kHandShakeWaitMs;
            if (Now() - handShakeStart > std::chrono::milliseconds(HandShakeTimeOutMs))
                break;
        } else {
            waitMs = kIdleWaitMs;
        }
        if (Now() - lastRcvTime > std::chrono::milliseconds(DataRcvTimeOutMs))
            break;
    }

    // Reached on every way out of the loop, a requested stop included; the number says which
    // activation's thread ended.
    NotifyThreadEnded(aGeneration);
}
