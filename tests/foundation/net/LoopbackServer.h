#pragma once
// A small HTTP server on 127.0.0.1 for the transport tests: handlers are set
// per test, every request is recorded (with the client's port, so tests see
// whether a connection was kept), and handlers that stall wait on Release()
// so that tear-down never waits for a real interval.
#include <httplib.h>

#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackServer {
public:
    struct Seen {
        std::string method;
        std::string path;
        std::string version;
        int remotePort = 0;
        httplib::Headers headers;
        std::string body;
    };

    LoopbackServer()
    {
        server.set_keep_alive_max_count(100);
        port_ = server.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server.listen_after_bind(); });
        // stop() before the accept loop runs would be lost and the join hang.
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackServer()
    {
        Release();
        server.stop();
        thread_.join();
    }

    int port() const { return port_; }
    QString url(const std::string& path) const
    {
        return QString::fromStdString("http://127.0.0.1:" + std::to_string(port_) + path);
    }

    void Record(const httplib::Request& req)
    {
        std::lock_guard lock(mutex_);
        seen_.push_back({ req.method, req.path, req.version, req.remote_port, req.headers, req.body });
    }
    std::vector<Seen> Requests() const
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }

    // Blocks a handler until Release() or `limit`; true when released.
    bool Stall(std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        std::unique_lock lock(mutex_);
        return released_cv_.wait_for(lock, limit, [this] { return released_; });
    }
    void Release()
    {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        released_cv_.notify_all();
    }

    httplib::Server server;

private:
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
    std::vector<Seen> seen_;
};
