#include "NameLookups.h"

#include <dlfcn.h>
#include <netdb.h>

#include <condition_variable>
#include <mutex>
#include <string_view>

namespace testsupport::lookups {
namespace {

// Never freed: a lookup may still wait when the program ends, and freeing a
// condition that a thread waits on would hold up the end.
struct TState {
    std::mutex Lock;
    std::condition_variable Changed;
    std::chrono::milliseconds UnansweredFor = std::chrono::minutes(10);
    int Waiting = 0;
    unsigned Ended = 0; // how many times the waiting lookups were ended
};

TState& State()
{
    static TState* const state = new TState;
    return *state;
}

bool UnderDomain(std::string_view aName, std::string_view aDomain)
{
    return aName.size() > aDomain.size() && aName.ends_with(aDomain);
}

int WaitUnanswered()
{
    TState& state = State();
    std::unique_lock lock(state.Lock);
    ++state.Waiting;
    state.Changed.notify_all();
    const unsigned ended = state.Ended;
    state.Changed.wait_for(lock, state.UnansweredFor, [&] { return state.Ended != ended; });
    --state.Waiting;
    state.Changed.notify_all();
    return EAI_AGAIN;
}

} // namespace

void SetUnansweredFor(std::chrono::milliseconds aWait)
{
    TState& state = State();
    const std::lock_guard lock(state.Lock);
    state.UnansweredFor = aWait;
}

int Waiting()
{
    TState& state = State();
    const std::lock_guard lock(state.Lock);
    return state.Waiting;
}

bool WaitForWaiting(int aCount, std::chrono::milliseconds aTimeout)
{
    TState& state = State();
    std::unique_lock lock(state.Lock);
    return state.Changed.wait_for(lock, aTimeout, [&] { return state.Waiting >= aCount; });
}

void EndWaiting()
{
    TState& state = State();
    std::unique_lock lock(state.Lock);
    ++state.Ended;
    state.Changed.notify_all();
    state.Changed.wait(lock, [&] { return state.Waiting == 0; });
}

} // namespace testsupport::lookups

// The C library's lookup, taken over for the test domains.
extern "C" int getaddrinfo(const char* __restrict aName, const char* __restrict aService,
    const addrinfo* __restrict aHints, addrinfo** __restrict aResult)
{
    using namespace testsupport::lookups;
    using TLookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto next = reinterpret_cast<TLookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    const std::string_view name = aName ? aName : "";
    if (UnderDomain(name, kUnansweredDomain))
        return WaitUnanswered();
    return next(aName, aService, aHints, aResult);
}
