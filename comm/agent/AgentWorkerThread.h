#pragma once
// The thread under an agent's worker, with its wake-up event and stop flag.
// The main thread starts it once and joins it; stopping sets the flag before
// it wakes the loop, so a loop woken for any reason sees why.
#include "foundation/thread/AutoResetEvent.h"

#include <atomic>
#include <functional>
#include <thread>
#include <utility>

class TAgentWorkerThread {
public:
    TAgentWorkerThread() = default;
    // Stops and joins a thread still running.
    ~TAgentWorkerThread()
    {
        StopWork();
        WaitFor();
    }
    TAgentWorkerThread(const TAgentWorkerThread&) = delete;
    TAgentWorkerThread& operator=(const TAgentWorkerThread&) = delete;

    // Main thread: runs aLoop on the new thread.
    void Start(std::function<void()> aLoop) { FThread = std::thread(std::move(aLoop)); }
    // Main thread: started and not joined yet.
    bool Running() const { return FThread.joinable(); }
    // Any thread: wakes the loop; several signals before it wakes count as one.
    void SendSignal() { FEvent.SetEvent(); }
    // Any thread: asks the loop to end and wakes it.
    void StopWork()
    {
        FExitFlag = true;
        FEvent.SetEvent();
    }
    // Main thread: waits until the loop has ended; false when no thread was
    // running (never started, or joined already).
    bool WaitFor()
    {
        if (!FThread.joinable())
            return false;
        FThread.join();
        return true;
    }

    // The loop waits on the event and ends once the flag is set.
    TAutoResetEvent& Event() { return FEvent; }
    const std::atomic<bool>& ExitFlag() const { return FExitFlag; }
    bool StopRequested() const { return FExitFlag.load(); }

private:
    TAutoResetEvent FEvent;
    std::atomic<bool> FExitFlag { false };
    std::thread FThread;
};
