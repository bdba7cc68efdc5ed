#pragma once
// A scripted TCP server on 127.0.0.1 for the client's socket tests: each
// accepted connection has its request read up to the empty line, then runs
// the next script, then is read until the client closes it.
#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace wstest {

class LoopbackServer {
public:
    using Script = std::function<void(int fd)>;

    LoopbackServer();
    ~LoopbackServer();

    int port() const { return FPort; }
    // Scripts for the next connections, in order; without one a connection
    // gets a 101 answer and nothing more.
    void addScript(Script script);
    // The requests received so far, one per connection.
    std::vector<QByteArray> requests();
    bool waitForRequests(size_t count);

    static void write(int fd, const QByteArray& bytes);
    static QByteArray accepted() { return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n"; }

private:
    void run();

    int FListenFd = -1;
    int FPort = 0;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<Script> FScripts;
    std::vector<QByteArray> FRequests;
    std::vector<std::thread> FConnections;
    std::thread FAcceptor;
};

} // namespace wstest
