/*
 * Runs one thread that accepts connections and one more for each connection, which records the
 * request and then plays a script on the socket. Scripts and requests are shared with the test
 * thread under one lock, and a condition variable announces new requests. Destruction joins all
 * these threads, so clients must close their sockets first.
 */
#include "tests/foundation/websock/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace wstest {

LoopbackServer::LoopbackServer()
{
    FListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // The port stays 0 for bind, so the system picks a free one; getsockname then reads it back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (FListenFd < 0 || bind(FListenFd, reinterpret_cast<sockaddr*>(&address), length) != 0
        || listen(FListenFd, 8) != 0
        || getsockname(FListenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("loopback server: no socket");
    FPort = ntohs(address.sin_port);
    FAcceptor = std::thread([this] { run(); });
}

LoopbackServer::~LoopbackServer()
{
    // Wakes the blocked accept, which ends the acceptor. It is joined first because it is the
    // thread that adds to the connection list walked next.
    shutdown(FListenFd, SHUT_RDWR);
    FAcceptor.join();
    for (auto& connection : FConnections)
        connection.join();
    close(FListenFd);
}

void LoopbackServer::addScript(Script script)
{
    std::lock_guard<std::mutex> lock(FLock);
    FScripts.push_back(std::move(script));
}

std::vector<QByteArray> LoopbackServer::requests()
{
    std::lock_guard<std::mutex> lock(FLock);
    return FRequests;
}

// Gives up after 5 seconds and returns false.
bool LoopbackServer::waitForRequests(size_t count)
{
    std::unique_lock<std::mutex> lock(FLock);
    return FChanged.wait_for(lock, std::chrono::seconds(5), [&] { return FRequests.size() >= count; });
}

void LoopbackServer::write(int fd, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the test program.
        const ssize_t count = send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (count <= 0)
            return;
        sent += count;
    }
}

void LoopbackServer::run()
{
    for (;;) {
        const int fd = accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        FConnections.emplace_back([this, fd] {
            QByteArray request;
            char buffer[4096];
            while (!request.contains("\r\n\r\n")) {
                const ssize_t count = recv(fd, buffer, sizeof(buffer), 0);
                // A client that leaves early still gets its partial request recorded.
                if (count <= 0)
                    break;
                request.append(buffer, count);
            }
            Script script = [](int socket) { write(socket, accepted()); };
            {
                std::lock_guard<std::mutex> lock(FLock);
                FRequests.push_back(request);
                if (!FScripts.empty()) {
                    // Taken out under the lock but run after its release, so a slow script does
                    // not hold up other connections.
                    script = std::move(FScripts.front());
                    FScripts.pop_front();
                }
            }
            FChanged.notify_all();
            script(fd);
            while (recv(fd, buffer, sizeof(buffer), 0) > 0) { }
            close(fd);
        });
    }
}

} // namespace wstest
