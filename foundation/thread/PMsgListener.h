#pragma once
// The main-thread message pump: any thread posts a message object, and the
// listener hands it to its OnReceive handler on the main thread, one message
// per turn of the main event loop, so a burst never freezes the interface.
// The handler owns the message it receives.
#include "foundation/base/SimpleLocker.h"
#include "foundation/thread/MainThreadCall.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

// Base of every message; users derive their own.
class TPMsgObj {
public:
    virtual ~TPMsgObj() = default;
};

using TPMsgObjReceiveNotify = std::function<void(std::unique_ptr<TPMsgObj> aMsg)>;

class TPMsgListener {
public:
    static constexpr int MaxWaitingMsgs = 100;

    // Inactive: pushed messages wait until activation.
    TPMsgListener();
    // Frees the messages still waiting; deliveries already scheduled are dropped.
    ~TPMsgListener();

    TPMsgListener(const TPMsgListener&) = delete;
    TPMsgListener& operator=(const TPMsgListener&) = delete;

    // Any thread. Takes the message; when MaxWaitingMsgs are already waiting
    // it is freed at once.
    void PushMsg(std::unique_ptr<TPMsgObj> aObj);

    bool GetActive() const { return FActive; }
    // On a change. Switching off clears OnReceive and frees the waiting
    // messages. Main thread.
    void SetActive(bool aValue);

    // Main thread; set after activation, before messages are pushed.
    void SetOnReceive(TPMsgObjReceiveNotify aHandler) { FOnReceive = std::move(aHandler); }

    // Main thread: hands the oldest message to OnReceive (or frees it when no
    // handler is set); false when none was waiting.
    bool ProcessQ();

    int WaitingCount() const;

private:
    void ScheduleDelivery(); // FSyncObj held
    void Deliver();

    mutable TSimpleLocker FSyncObj;
    std::deque<std::unique_ptr<TPMsgObj>> FMsgQueue;
    bool FDeliveryScheduled = false; // FSyncObj guards it
    std::atomic<bool> FActive { false };
    TPMsgObjReceiveNotify FOnReceive;
    // Freed first, so no delivery reaches a freed listener.
    std::unique_ptr<TMainThreadCall> FDelivery;
};

// Listeners lent to windows and managers and given back when they are freed,
// so that their queues are reused instead of made per window.
class TPMsgListernPool {
public:
    TPMsgListernPool() = default;
    // Frees every listener of the pool.
    ~TPMsgListernPool();

    TPMsgListernPool(const TPMsgListernPool&) = delete;
    TPMsgListernPool& operator=(const TPMsgListernPool&) = delete;

    // An inactive listener of the pool, or a new one added to it; activated.
    TPMsgListener* GetPMsgListner();
    // Deactivates the listener (handler cleared, waiting messages freed); it
    // stays in the pool. A listener not in the pool is ignored.
    void PutPMsgListner(TPMsgListener* aObj);

    int Count() const;

    // The process-wide pool, created on first use; Deinit frees it with its
    // listeners at the end of the program (main thread).
    static TPMsgListernPool& Global();
    static void Deinit();

private:
    mutable TSimpleLocker FSync;
    std::vector<std::unique_ptr<TPMsgListener>> FListeners;
};
