/*
 * Runs a job on a worker thread and its end on the main thread. The worker sets FJobDone under
 * FJobLock, wakes WaitForJob and posts FFinished, whose call to Finish joins the worker and runs
 * the end.
 */
#include "foundation/thread/BackgroundTask.h"

#include "foundation/thread/MainThreadCall.h"

TBackgroundTask::TBackgroundTask()
    : FFinished(std::make_unique<TMainThreadCall>([this] { Finish(); }))
{
}

TBackgroundTask::~TBackgroundTask()
{
    FAbort = true;
    if (FWorker.joinable())
        FWorker.join();
    // Freed only after the join, because the worker's last step posts through it.
    FFinished.reset();
}

void TBackgroundTask::Start(std::function<void()> aJob, std::function<void()> aDone)
{
    FDone = std::move(aDone);
    {
        std::lock_guard lock(FJobLock);
        FJobDone = false;
    }
    FWorker = std::thread([this, job = std::move(aJob)] {
        job();
        {
            std::lock_guard lock(FJobLock);
            FJobDone = true;
        }
        FJobRan.notify_all();
        FFinished->Post();
    });
}

bool TBackgroundTask::WaitForJob(std::chrono::steady_clock::time_point aDeadline)
{
    if (!Busy())
        return true;
    std::unique_lock lock(FJobLock);
    return FJobRan.wait_until(lock, aDeadline, [this] { return FJobDone; });
}

void TBackgroundTask::Finish()
{
    // After the join Busy is false, so the end can call Start.
    FWorker.join();
    // Called last: the end may start the next job or free the owner.
    const std::function<void()> done = std::exchange(FDone, nullptr);
    if (done)
        done();
}
