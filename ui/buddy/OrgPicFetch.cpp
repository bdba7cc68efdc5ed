/*
 * Downloads a contact's picture on a worker thread while the contact's record is touched only on
 * the main thread. Start takes a download function from the record and runs it on the worker,
 * which leaves the resulting path under the lock and posts to the main thread. Arrived then joins
 * the worker, looks the contact up again and hands it the path.
 */
#include "ui/buddy/OrgPicFetch.h"

#include "core/buddy/Buddy.h"
#include "core/buddy/BuddyMgr.h"
#include "foundation/thread/MainThreadCall.h"

TContactRef::TContactRef(const TBuddy& aBuddy, std::function<TBuddyMgr*()> aDirectory)
    : FTalkId(aBuddy.TalkId())
    , FDirectory(std::move(aDirectory))
{
}

TBuddy* TContactRef::get() const
{
    TBuddyMgr* directory = FDirectory ? FDirectory() : nullptr;
    return directory ? directory->getBuddyByPureTalkID(FTalkId) : nullptr;
}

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

bool TOrgPicFetch::Start(const TContactRef& aContact)
{
    TBuddy* buddy = aContact.get();
    if (Running() || !buddy)
        return false;
    auto download = buddy->PrepareOrgPicDownload();
    if (!download)
        return false;
    FContact = aContact;
    if (!FDone)
        FDone = std::make_unique<TMainThreadCall>([this] { Arrived(); });
    FWorker = std::thread([this, download = std::move(download)] {
        QString saved;
        // An empty path stands for a failed or aborted download; Arrived then leaves the contact
        // alone.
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
    // Joining first makes Running() false, so the callback at the end may call Start again;
    // assigning a new thread to one still joinable would terminate the program.
    FWorker.join();
    QString saved;
    {
        const std::lock_guard lock(FLock);
        saved = FSaved;
    }
    if (TBuddy* buddy = saved.isEmpty() ? nullptr : FContact.get())
        buddy->OrgPicDownloaded(saved);
    if (FOnArrived)
        FOnArrived();
}
