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
    FFinished.reset();
}

void TBackgroundTask::Start(std::function<void()> aJob, std::function<void()> aDone)
{
    FDone = std::move(aDone);
    FWorker = std::thread([this, job = std::move(aJob)] {
        job();
        FFinished->Post();
    });
}

void TBackgroundTask::Finish()
{
    FWorker.join();
    // Called last: the end may start the next job or free the owner.
    const std::function<void()> done = std::exchange(FDone, nullptr);
    if (done)
        done();
}
