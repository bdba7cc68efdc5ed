#pragma once
// One job at a time on a thread of its owner: the job runs on the worker,
// then its end runs on the main thread once the worker has finished. Freeing
// the task sets the abort flag (hand it to the job's REST client), waits for
// the worker and drops an end not run yet, so no end reaches a freed owner.
// An end may free the task's owner.
//
// Create, start and free it on the main thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

class TMainThreadCall;

class TBackgroundTask {
public:
    TBackgroundTask();
    ~TBackgroundTask();
    TBackgroundTask(const TBackgroundTask&) = delete;
    TBackgroundTask& operator=(const TBackgroundTask&) = delete;

    // Runs aJob on a new worker, then aDone here. Must not be called while Busy.
    void Start(std::function<void()> aJob, std::function<void()> aDone);
    // A job or its end is still to come.
    bool Busy() const { return FWorker.joinable(); }
    // Waits until the job has run, or until aDeadline; true when it has (its
    // end still comes on the main thread). Only where the main thread may
    // wait: nothing else runs here meanwhile.
    bool WaitForJob(std::chrono::steady_clock::time_point aDeadline);
    // Reads true once the task is being freed.
    const std::atomic<bool>& AbortFlag() const { return FAbort; }

private:
    void Finish();

    std::atomic<bool> FAbort { false };
    std::mutex FJobLock;
    std::condition_variable FJobRan;
    bool FJobDone = false; // under FJobLock
    std::function<void()> FDone; // main thread
    std::unique_ptr<TMainThreadCall> FFinished;
    std::thread FWorker;
};
