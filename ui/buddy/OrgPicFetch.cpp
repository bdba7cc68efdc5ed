#include "ui/buddy/OrgPicFetch.h"

#include "core/buddy/Buddy.h"
#include "foundation/thread/MainThreadCall.h"

TOrgPicFetch::TOrgPicFetch(std::function<void()> aArrived)
    : FOnArrived(std::move(aArrived))
{
}

TOrgPicFetch::~TOrgPicFetch()
{
    // The download aborts on the flag, so the join is quick.
    FStop = true;
    if (FWorker.joinable())
        FWorker.join();
}

QImage TOrgPicFetch::PictureAtHand(TBuddy& aBuddy)
{
    QImage picture;
    // Nothing to download means the full-size picture is cached (or there is none).
    if (!aBuddy.PrepareOrgPicDownload())
        aBuddy.GetOrgPicBitmap(picture);
    else if (const QImage* thumbnail = aBuddy.GetPicBitmap())
        picture = *thumbnail;
    return picture;
}

bool TOrgPicFetch::Start(TBuddy& aBuddy)
{
    if (Running())
        return false;
    auto download = aBuddy.PrepareOrgPicDownload();
    if (!download)
        return false;
    FBuddy = &aBuddy;
    if (!FDone)
        FDone = std::make_unique<TMainThreadCall>([this] { Arrived(); });
    FWorker = std::thread([this, download = std::move(download)] {
        QString saved;
        if (!download(saved, &FStop))
            saved.clear();
        {
            const std::lock_guard lock(FLock);
            FSaved = saved;
        }
        FDone->Post();
    });
    return true;
}

void TOrgPicFetch::Arrived()
{
    FWorker.join();
    QString saved;
    {
        const std::lock_guard lock(FLock);
        saved = FSaved;
    }
    if (!saved.isEmpty())
        FBuddy->OrgPicDownloaded(saved);
    if (FOnArrived)
        FOnArrived();
}
