#pragma once
// Helpers of the local notification link's tests: loopback ports held the way
// another program holds them, and requests written by hand.
#include <QByteArray>

#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace notilinktest {

inline const QByteArray kToken = QByteArrayLiteral("5f0c1d2e3a4b5c6d7e8f90a1b2c3d4e5");

// Holds loopback ports bound and listening, like another program would.
class TPortHolder {
public:
    TPortHolder() = default;
    TPortHolder(const TPortHolder&) = delete;
    TPortHolder& operator=(const TPortHolder&) = delete;
    ~TPortHolder()
    {
        for (int socketFd : FSockets)
            ::close(socketFd);
    }

    // False when something else holds the port already (it is taken either way).
    // Connections of earlier tests still closing on a port do not hold it, as
    // they do not for the link.
    bool hold(int aPort)
    {
        const int socketFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(socketFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(aPort));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
            || ::listen(socketFd, 4) != 0) {
            ::close(socketFd);
            return false;
        }
        FSockets.push_back(socketFd);
        return true;
    }

    void holdRange(int aFirst, int aLast)
    {
        for (int port = aFirst; port <= aLast; ++port)
            hold(port);
    }

    // Lets a held port go again.
    void release(int aPort)
    {
        for (auto it = FSockets.begin(); it != FSockets.end(); ++it) {
            sockaddr_in address {};
            socklen_t length = sizeof(address);
            ::getsockname(*it, reinterpret_cast<sockaddr*>(&address), &length);
            if (ntohs(address.sin_port) == aPort) {
                ::close(*it);
                FSockets.erase(it);
                return;
            }
        }
    }

private:
    std::vector<int> FSockets;
};

inline bool IsPortFree(int aPort)
{
    TPortHolder probe;
    return probe.hold(aPort);
}

// A free loopback port chosen by the system, far above the link's range, so
// the link tries it once and nothing else of the tests contends for it. The
// port after it is free as well: a companion started for a messenger on this
// port listens there.
inline int FreeHighPort()
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int socketFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::getsockname(socketFd, reinterpret_cast<sockaddr*>(&address), &length);
        const int port = ntohs(address.sin_port);
        const bool nextFree = port < 65535 && TPortHolder().hold(port + 1);
        ::close(socketFd);
        if (nextFree)
            return port;
    }
    return 0;
}

// A multipart/form-data body of text parts, written as given.
inline std::string MultipartBody(const std::vector<std::pair<std::string, std::string>>& aParts,
    const std::string& aBoundary = "linkBoundary7")
{
    std::string body;
    for (const auto& [name, value] : aParts)
        body += "--" + aBoundary + "\r\nContent-Disposition: form-data; name=\"" + name
            + "\"\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" + value
            + "\r\n";
    return body + "--" + aBoundary + "--\r\n";
}

inline const std::string kMultipartType = "multipart/form-data; boundary=linkBoundary7";

// POSTs a body with the token (none when empty) and the link's Content-Encoding
// header; the HTTP status, or -1 when nothing answered.
inline int RawPost(int aPort, const std::string& aPath, const std::string& aBody,
    const std::string& aContentType, const QByteArray& aToken)
{
    httplib::Client client("127.0.0.1", aPort);
    httplib::Headers headers { { "Content-Encoding", "utf-8" } };
    if (!aToken.isEmpty())
        headers.emplace("X-Notilink-Token", aToken.toStdString());
    const auto result = client.Post(aPath.c_str(), headers, aBody, aContentType.c_str());
    return result ? result->status : -1;
}

// A local program that holds a connection to the link: it sends a request one
// byte at a time, each well within any time-out between two reads, and never
// finishes it. It drips on a thread of its own until the server closes the
// connection or the object is freed.
class TDrippingConnection {
public:
    explicit TDrippingConnection(int aPort)
    {
        FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(aPort));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        FConnected = ::connect(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
            && ::pipe2(FStop, O_CLOEXEC) == 0;
        if (FConnected)
            FThread = std::thread([this] { Drip(); });
    }
    ~TDrippingConnection()
    {
        if (FThread.joinable()) {
            const char stop = 0;
            (void)!::write(FStop[1], &stop, 1);
            FThread.join();
        }
        for (int fd : { FSocket, FStop[0], FStop[1] })
            if (fd >= 0)
                ::close(fd);
    }
    TDrippingConnection(const TDrippingConnection&) = delete;
    TDrippingConnection& operator=(const TDrippingConnection&) = delete;

    bool connected() const { return FConnected; }
    // The server ended the connection (closed it or answered).
    bool closedByServer() const { return FClosedByServer; }

private:
    void Drip()
    {
        static constexpr int kPaceMs = 200;
        const std::string opening = "POST /notinotify HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
        for (size_t sent = 0;; ++sent) {
            const char byte = sent < opening.size() ? opening[sent] : 'a';
            if (::send(FSocket, &byte, 1, MSG_NOSIGNAL) != 1) {
                FClosedByServer = true;
                return;
            }
            pollfd events[] = { { FSocket, POLLIN | POLLRDHUP, 0 }, { FStop[0], POLLIN, 0 } };
            if (::poll(events, 2, kPaceMs) == 0)
                continue; // the pace of the drip
            FClosedByServer = events[0].revents != 0;
            return;
        }
    }

    int FSocket = -1;
    int FStop[2] = { -1, -1 };
    bool FConnected = false;
    std::atomic<bool> FClosedByServer { false };
    std::thread FThread;
};

} // namespace notilinktest
