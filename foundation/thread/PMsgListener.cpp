/*
 * Queues messages from other threads and hands them one at a time to a receiver on the main
 * thread, and keeps a pool of such listeners for reuse. PushMsg fills the queue and posts
 * FDelivery; Deliver then takes the oldest message through ProcessQ. FSyncObj guards the queue and
 * the scheduled flag, while the pool's FSync guards its list.
 */
#include "foundation/thread/PMsgListener.h"

#include "foundation/base/Logger.h"
#include "foundation/base/QuenzaError.h"

#include <algorithm>

TPMsgListener::TPMsgListener()
    : FDelivery(std::make_unique<TMainThreadCall>([this] { Deliver(); }))
{
}

TPMsgListener::~TPMsgListener()
{
    // Goes first, so that no Deliver can start while the queue is being emptied.
    FDelivery.reset();
    TLockGuard lock(FSyncObj);
    FMsgQueue.clear();
}

void TPMsgListener::PushMsg(std::unique_ptr<TPMsgObj> aObj)
{
    if (!aObj)
        return;
    TLockGuard lock(FSyncObj);
    // At the cap the new message is dropped and the older ones stay.
    if (FMsgQueue.size() >= MaxWaitingMsgs)
        return; // aObj is freed here
    FMsgQueue.push_back(std::move(aObj));
    if (FActive)
        ScheduleDelivery();
}

void TPMsgListener::SetActive(bool aValue)
{
    if (FActive == aValue)
        return;
    std::deque<std::unique_ptr<TPMsgObj>> dropped; // freed outside the lock
    {
        TLockGuard lock(FSyncObj);
        FActive = aValue;
        if (aValue) {
            // Messages pushed while inactive were queued without a post, so activation has to make
            // one.
            if (!FMsgQueue.empty())
                ScheduleDelivery();
        } else {
            FOnReceive = nullptr;
            dropped.swap(FMsgQueue);
        }
    }
}

// Callers hold FSyncObj, which guards the flag.
void TPMsgListener::ScheduleDelivery()
{
    if (FDeliveryScheduled)
        return;
    FDeliveryScheduled = true;
    FDelivery->Post();
}

// One message per call; the next call is queued behind everything else that
// is waiting, so the main loop gets a turn between messages.
void TPMsgListener::Deliver()
{
    {
        TLockGuard lock(FSyncObj);
        // Cleared first, or ScheduleDelivery would return without posting. This call takes one
        // message itself: with three queued it posts at sizes 3 and 2, not at 1. Posting before
        // ProcessQ keeps the rest coming when a handler throws.
        FDeliveryScheduled = false;
        if (FActive && FMsgQueue.size() > 1)
            ScheduleDelivery();
    }
    if (!FActive)
        return;
    try {
        ProcessQ();
    } catch (const std::exception& e) {
        AddLog(lolError, ExceptionLogText("TPMsgListener.ProcessQ", e));
    }
}

bool TPMsgListener::ProcessQ()
{
    std::unique_ptr<TPMsgObj> msg;
    {
        TLockGuard lock(FSyncObj);
        if (FMsgQueue.empty())
            return false;
        msg = std::move(FMsgQueue.front());
        FMsgQueue.pop_front();
    }
    // A copy runs: the handler may give the listener back (clearing
    // OnReceive) or set a new one while it runs.
    const TPMsgObjReceiveNotify handler = FOnReceive;
    if (handler)
        handler(std::move(msg));
    return true;
}

int TPMsgListener::WaitingCount() const
{
    TLockGuard lock(FSyncObj);
    return static_cast<int>(FMsgQueue.size());
}

TPMsgListernPool::~TPMsgListernPool() = default;

TPMsgListener* TPMsgListernPool::GetPMsgListner()
{
    TLockGuard lock(FSync);
    auto idle = std::find_if(
        FListeners.begin(), FListeners.end(), [](const auto& listener) { return !listener->GetActive(); });
    TPMsgListener* listener = nullptr;
    if (idle != FListeners.end()) {
        listener = idle->get();
    } else {
        FListeners.push_back(std::make_unique<TPMsgListener>());
        listener = FListeners.back().get();
    }
    // Activated while FSync is held, so two callers cannot get the same idle listener.
    listener->SetActive(true);
    return listener;
}

void TPMsgListernPool::PutPMsgListner(TPMsgListener* aObj)
{
    TLockGuard lock(FSync);
    auto found = std::find_if(FListeners.begin(), FListeners.end(),
        [aObj](const auto& listener) { return listener.get() == aObj; });
    // A returned listener stays in the list for reuse; an unknown pointer is ignored.
    if (found != FListeners.end())
        (*found)->SetActive(false);
}

int TPMsgListernPool::Count() const
{
    TLockGuard lock(FSync);
    return static_cast<int>(FListeners.size());
}

namespace {
std::mutex globalPoolLock;
std::unique_ptr<TPMsgListernPool> globalPool;
}

TPMsgListernPool& TPMsgListernPool::Global()
{
    std::lock_guard<std::mutex> lock(globalPoolLock);
    if (!globalPool)
        globalPool = std::make_unique<TPMsgListernPool>();
    return *globalPool;
}

void TPMsgListernPool::Deinit()
{
    std::lock_guard<std::mutex> lock(globalPoolLock);
    // Frees the listeners too, so pointers from the pool end here; a later Global makes a new
    // pool.
    globalPool.reset();
}
