/*
 * Measures how promptly watched programs answer window-manager pings, with one background thread
 * doing the X traffic once start() has returned. That thread loops in run(): it refreshes each
 * program's window, sends the pings that are due and records the answers. Callers add programs
 * with watch() and read results through span() and waitAnsweredAfter(). FLock guards the window
 * map and the ping list shared by both sides, while the connection and atoms are set before the
 * thread starts and then only read.
 */
#include "bench/day/WmPinger.h"

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr auto kFindEvery = std::chrono::seconds(1);
constexpr int kMaxProtocols = 32;

// xcb allocates replies and events with malloc, so they must go back through free, not delete.
struct TFree {
    void operator()(void* aReply) const { std::free(aReply); }
};
template <class T> using TReply = std::unique_ptr<T, TFree>;

} // namespace

struct TWmPinger::TX {
    xcb_connection_t* Connection = nullptr;
    xcb_window_t Root = 0;
    xcb_atom_t Protocols = 0;
    xcb_atom_t Ping = 0;
    xcb_atom_t Pid = 0;
    std::condition_variable Answered;

    // Connection stays null if start() was never called, so there is then nothing to close.
    ~TX()
    {
        if (Connection)
            xcb_disconnect(Connection);
    }

    xcb_atom_t Atom(const char* aName) const
    {
        // The 0 asks the server to create the atom if it does not exist yet; a failed request
        // gives 0.
        const TReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            Connection, xcb_intern_atom(Connection, 0, uint16_t(std::strlen(aName)), aName), nullptr));
        return reply ? reply->atom : 0;
    }
};

TWmPinger::TWmPinger(std::chrono::milliseconds aInterval)
    : FInterval(aInterval)
    , FX(std::make_unique<TX>())
{
}

TWmPinger::~TWmPinger()
{
    // The thread uses FX, FLock and the lists, so it must end before the members are destroyed. It
    // sees the flag after its current poll, which lasts about one ping interval at most.
    FStop = true;
    if (FThread.joinable())
        FThread.join();
}

bool TWmPinger::start(const QString& aDisplay, QString& aWhy)
{
    int screenNumber = 0;
    FX->Connection = xcb_connect(aDisplay.toLocal8Bit().constData(), &screenNumber);
    // xcb_connect returns a connection object even on failure, so the error is asked for
    // separately, and ~TX still releases the object.
    if (xcb_connection_has_error(FX->Connection)) {
        aWhy = QStringLiteral("no X display ") + aDisplay;
        return false;
    }
    xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(FX->Connection));
    // Steps to the screen the display name chose: for ":0.1" screenNumber is 1 and the iterator
    // advances once.
    for (int i = 0; i < screenNumber && screen.rem; ++i)
        xcb_screen_next(&screen);
    FX->Root = screen.data->root;
    FX->Protocols = FX->Atom("WM_PROTOCOLS");
    FX->Ping = FX->Atom("_NET_WM_PING");
    FX->Pid = FX->Atom("_NET_WM_PID");
    // The answers go to the root window, to whoever listens to its (sub)structure.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(FX->Connection, FX->Root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(FX->Connection);
    FThread = std::thread([this] { run(); });
    return true;
}

void TWmPinger::watch(qint64 aPid)
{
    const std::lock_guard lock(FLock);
    // emplace leaves an existing entry alone, so watching a program twice keeps its known window.
    // A new one starts at 0 and gets no pings until the next findWindows().
    FWindows.emplace(aPid, 0);
}

void TWmPinger::unwatch(qint64 aPid)
{
    const std::lock_guard lock(FLock);
    // Pings already sent stay in FPings, so span() can still report on the program.
    FWindows.erase(aPid);
}

TWmPinger::TPingSpan TWmPinger::span(qint64 aPid, TClock::time_point aFrom, TClock::time_point aTo) const
{
    const std::lock_guard lock(FLock);
    TPingSpan span;
    for (const TPing& ping : FPings) {
        if (ping.Pid != aPid || ping.Sent < aFrom || ping.Sent > aTo)
            continue;
        // An answer later than aTo counts as none. Sent at 0 ms, answered at 1600 with aTo at
        // 1500: the wait is 1500 ms, and the ping is both late and unanswered.
        const bool answered = ping.Answered && *ping.Answered <= aTo;
        const double waitMs
            = std::chrono::duration<double, std::milli>((answered ? *ping.Answered : aTo) - ping.Sent)
                  .count();
        // Pings are appended in sending order, so the first match is the earliest.
        if (!span.FirstSent)
            span.FirstSent = ping.Sent;
        ++span.Pings;
        span.LongestWaitMs = std::max(span.LongestWaitMs, waitMs);
        span.LateOverOneSecond += waitMs > 1000 ? 1 : 0;
        span.Unanswered += answered ? 0 : 1;
    }
    return span;
}

bool TWmPinger::waitAnsweredAfter(
    qint64 aPid, TClock::time_point aAfter, std::chrono::milliseconds aTimeout) const
{
    std::unique_lock lock(FLock);
    return FX->Answered.wait_for(lock, aTimeout, [&] {
        // Searches from the newest ping, where a match is likeliest. The predicate runs before any
        // waiting, so an answer already recorded returns at once.
        return std::any_of(FPings.rbegin(), FPings.rend(),
            [&](const TPing& aPing) { return aPing.Pid == aPid && aPing.Sent > aAfter && aPing.Answered; });
    });
}

void TWmPinger::run()
{
    const int fd = xcb_get_file_descriptor(FX->Connection);
    auto nextPing = TClock::now();
    auto nextFind = nextPing;
    while (!FStop && !xcb_connection_has_error(FX->Connection)) {
        const auto now = TClock::now();
        if (now >= nextFind) {
            findWindows();
            nextFind = now + kFindEvery;
        }
        if (now >= nextPing) {
            sendPings();
            // Keeps a steady beat but drops missed pings instead of sending a burst. With a 100 ms
            // interval, a ping due at 0 but sent at 350 sets the next to 350, not 100.
            nextPing = std::max(nextPing + FInterval, now);
        }
        // Waiting for replies in findWindows() may already have moved events into xcb's queue,
        // where poll() on the socket would not notice them.
        takeEvents();
        const auto untilNext = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::min(nextPing, nextFind) - TClock::now());
        pollfd readable { fd, POLLIN, 0 };
        // The cast cuts off fractions, so 1 ms is added to avoid waking early and spinning: 99.4
        // ms becomes 99, then 100. An overdue time gives 1.
        poll(&readable, 1, int(std::max<long>(0, untilNext.count())) + 1);
        takeEvents();
    }
}

void TWmPinger::findWindows()
{
    std::map<qint64, unsigned> watched;
    {
        // Works on a copy, so callers are not blocked during the many round trips to the server
        // below.
        const std::lock_guard lock(FLock);
        watched = FWindows;
    }
    if (watched.empty())
        return;
    xcb_connection_t* c = FX->Connection;
    const TReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, FX->Root), nullptr));
    if (!tree)
        return;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::map<qint64, std::pair<unsigned, int>> largest; // program -> window, area
    for (int i = 0; i < count; ++i) {
        const xcb_window_t window = children[i];
        // A window may vanish during the scan; its reply is then null and it is skipped.
        const TReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE || attributes->override_redirect)
            continue;
        const TReply<xcb_get_property_reply_t> pid(xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, FX->Pid, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        // A window without the property gives a value of length 0, which must not be read.
        if (!pid || xcb_get_property_value_length(pid.get()) < 4)
            continue;
        const qint64 owner = *static_cast<const uint32_t*>(xcb_get_property_value(pid.get()));
        if (!watched.count(owner))
            continue;
        const TReply<xcb_get_property_reply_t> protocols(xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, FX->Protocols, XCB_ATOM_ATOM, 0, kMaxProtocols), nullptr));
        if (!protocols)
            continue;
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(protocols.get()));
        const int atomCount = xcb_get_property_value_length(protocols.get()) / int(sizeof(xcb_atom_t));
        if (std::find(atoms, atoms + atomCount, FX->Ping) == atoms + atomCount)
            continue;
        const TReply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
        const int area = geometry ? geometry->width * geometry->height : 0;
        auto& [best, bestArea] = largest[owner];
        // With >= a window of area 0, or one whose geometry failed, can still be chosen, and of
        // equal areas the later child wins.
        if (area >= bestArea) {
            best = window;
            bestArea = area;
        }
    }
    const std::lock_guard lock(FLock);
    // Goes through the current map, not the copy, so a program unwatched during the scan is not
    // brought back.
    for (auto& [program, window] : FWindows) {
        const auto found = largest.find(program);
        window = found == largest.end() ? 0 : found->second.first;
    }
}

void TWmPinger::sendPings()
{
    const std::lock_guard lock(FLock);
    const auto now = TClock::now();
    for (const auto& [program, window] : FWindows) {
        if (!window)
            continue;
        // Stored before the number is taken, so numbers start at 1 and number n is FPings[n - 1].
        FPings.push_back({ program, now, std::nullopt });
        xcb_client_message_event_t ping {};
        ping.response_type = XCB_CLIENT_MESSAGE;
        ping.format = 32;
        ping.window = window;
        ping.type = FX->Protocols;
        ping.data.data32[0] = FX->Ping;
        ping.data.data32[1] = uint32_t(FPings.size()); // the ping's number
        ping.data.data32[2] = window;
        // With an empty event mask the server delivers the event to the client that created the
        // window.
        xcb_send_event(
            FX->Connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ping));
    }
    xcb_flush(FX->Connection);
}

void TWmPinger::takeEvents()
{
    while (const TReply<xcb_generic_event_t> event { xcb_poll_for_event(FX->Connection) }) {
        // Taken before the lock, so waiting for a caller does not lengthen the measured answer
        // time.
        const auto now = TClock::now();
        // Drops the top bit, which marks events sent by another client, as the answers are: 161
        // becomes 33, a client message.
        const uint8_t type = event->response_type & 0x7F;
        const std::lock_guard lock(FLock);
        if (type == XCB_CLIENT_MESSAGE) {
            const auto* answer = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
            const uint32_t number = answer->data.data32[1];
            // The number comes from another program, so its range is checked before indexing. A
            // repeated answer is ignored and the first time stands.
            if (answer->window != FX->Root || answer->type != FX->Protocols
                || answer->data.data32[0] != FX->Ping || number == 0 || number > FPings.size()
                || FPings[number - 1].Answered)
                continue;
            FPings[number - 1].Answered = now;
            FX->Answered.notify_all();
        } else if (type == 0) {
            // A ping to a window that is gone: look for the program's window again.
            const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event.get());
            if (error->error_code == XCB_WINDOW)
                for (auto& [program, window] : FWindows)
                    if (window == error->resource_id)
                        window = 0;
        }
    }
}
