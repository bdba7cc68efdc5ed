#pragma once
// Pings programs' windows as a window manager does (_NET_WM_PING): every
// interval, a ClientMessage WM_PROTOCOLS / _NET_WM_PING to the main window of
// each watched program, on a connection and thread of its own; the program's
// toolkit answers it from its main thread's event loop by sending it back to
// the root window. A ping not answered is a window that looks frozen to the
// user, and a window manager offers to kill the program after a few seconds.
//
// A program's main window is its largest mapped top-level window (not an
// override-redirect popup) whose _NET_WM_PID is the program's and whose
// WM_PROTOCOLS offers _NET_WM_PING; it is looked for again every second, so a
// program that starts, or replaces its window, is followed. Each ping carries
// its number in the timestamp field, which the answer copies.
#include <QString>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class TWmPinger {
public:
    using TClock = std::chrono::steady_clock;

    // What the pings sent to one program in a span of time showed.
    struct TPingSpan {
        int Pings = 0;
        double LongestWaitMs = 0; // a ping still unanswered waits until the span's end
        int LateOverOneSecond = 0;
        int Unanswered = 0;
        std::optional<TClock::time_point> FirstSent; // none: the program showed no window
    };

    explicit TWmPinger(std::chrono::milliseconds aInterval = std::chrono::milliseconds(100));
    ~TWmPinger();
    TWmPinger(const TWmPinger&) = delete;
    TWmPinger& operator=(const TWmPinger&) = delete;

    // Connects to the X display aDisplay (":N") and starts pinging.
    bool start(const QString& aDisplay, QString& aWhy);

    // Pings the main window of the program aPid from now on, or no longer.
    void watch(qint64 aPid);
    void unwatch(qint64 aPid);

    // The pings to aPid sent from aFrom until aTo, each waiting for its answer until aTo at most.
    TPingSpan span(qint64 aPid, TClock::time_point aFrom, TClock::time_point aTo) const;
    // Waits until a ping to aPid sent after aAfter has been answered; false on the time-out.
    bool waitAnsweredAfter(qint64 aPid, TClock::time_point aAfter, std::chrono::milliseconds aTimeout) const;

private:
    struct TPing {
        qint64 Pid;
        TClock::time_point Sent;
        std::optional<TClock::time_point> Answered;
    };

    void run();
    void findWindows();
    void sendPings();
    void takeEvents();

    const std::chrono::milliseconds FInterval;
    struct TX; // the connection and the atoms (xcb, kept out of this header)
    std::unique_ptr<TX> FX;
    std::atomic<bool> FStop { false };
    std::thread FThread;
    mutable std::mutex FLock; // guards what follows
    std::map<qint64, unsigned> FWindows; // watched program -> its main window (0: none found)
    std::vector<TPing> FPings; // by number - 1
};
