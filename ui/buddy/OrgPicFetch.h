#pragma once
// A contact's full-size organisation picture for a window that shows it: the
// picture at hand at once, and the download of one that is not cached on a
// worker of its own, handed back on the main thread. Freeing the fetch cuts
// the download off, so a window that closes never waits for the picture.
//
// Create, use and free it on the main thread.
#include <QImage>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TBuddy;
class TBuddyMgr;
class TMainThreadCall;

// A contact found again by its talk id each time it is needed: a window that
// outlives the record (dropped by a sync, gone with its session) finds
// nothing rather than a freed one.
class TContactRef {
public:
    TContactRef() = default;
    TContactRef(const TBuddy& aBuddy, std::function<TBuddyMgr*()> aDirectory);
    // The contact now, or null.
    TBuddy* get() const;

private:
    QString FTalkId;
    std::function<TBuddyMgr*()> FDirectory;
};

class TOrgPicFetch {
public:
    // aArrived runs on the main thread when a download ended, whether it
    // brought the picture or not.
    explicit TOrgPicFetch(std::function<void()> aArrived);
    ~TOrgPicFetch();
    TOrgPicFetch(const TOrgPicFetch&) = delete;
    TOrgPicFetch& operator=(const TOrgPicFetch&) = delete;

    // The cached full-size picture, else the thumbnail (null without either);
    // never fetches.
    static QImage PictureAtHand(TBuddy& aBuddy);
    // Starts the download of the contact's full-size picture; false when there
    // is nothing to fetch (it is cached, the contact has none or is gone) or a
    // download runs.
    bool Start(const TContactRef& aContact);
    bool Running() const { return FWorker.joinable(); }

private:
    void Arrived();

    const std::function<void()> FOnArrived;
    TContactRef FContact;
    std::unique_ptr<TMainThreadCall> FDone;
    std::thread FWorker;
    std::atomic<bool> FStop { false };
    std::mutex FLock;
    QString FSaved; // the downloaded file, under FLock
};
