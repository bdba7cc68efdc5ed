#pragma once
// The emoticon catalogue: the pictures the messaging server offers to every
// client, kept in the emoticon folder and looked up by a message's emoticon
// "dir" and "name". The room manager owns it: doEmoticonSync fetches the list
// and the missing pictures on a worker thread, and the filled catalogue is
// handed to the main thread, where the lookups run.
//
// Server names become local paths only through the file name sanitiser, so a
// hostile "dir" or "name" cannot leave the emoticon folder. Pictures are
// written to a temporary name and renamed: a failed download leaves no file
// and is fetched again at the next sync.
#include "foundation/thread/MainThreadCall.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

struct TEmoticon {
    QString LocalFilePath;
    QString WebUrl;
    QString Desc;
    QString Name;
    QString JsonString; // the list entry as compact JSON text
    QString Base64Inline; // 60 x 60 PNG as Base64; empty when the picture cannot be read
};

class TCurlHttpClient;

class TEmoticonCatalogue {
public:
    using TEmoticonList = std::unordered_map<QString, std::unique_ptr<TEmoticon>>;

    // aStorePath: the emoticon folder, ending in "/". aTalkHost and aPort: the
    // server that serves "/res/icon". Main thread.
    TEmoticonCatalogue(const QString& aStorePath, const QString& aTalkHost, int aPort);
    // Stops a running fetch and waits for it.
    ~TEmoticonCatalogue();
    TEmoticonCatalogue(const TEmoticonCatalogue&) = delete;
    TEmoticonCatalogue& operator=(const TEmoticonCatalogue&) = delete;

    // Fetches the list and the missing pictures on a worker thread; the new
    // catalogue replaces the old one on the main thread, and then OnSynced
    // runs. A failed list request leaves the catalogue as it was. Does
    // nothing while a fetch runs. Main thread.
    void doEmoticonSync();
    // Ends a running fetch at its next step and waits for the worker.
    void Stop();
    bool IsSyncing() const { return FWorker.joinable() && !FWorkerDone; }

    // The entry's inline picture, or empty text for an unknown emoticon.
    QString getEmoticonBase64(const QString& aDir, const QString& aName) const;
    const TEmoticon* Find(const QString& aDir, const QString& aName) const;
    const TEmoticonList& EmoticonList() const { return FEmoticonList; }

    // The catalogue's key of an emoticon: "dir/name" (the two run together
    // would make "ab"+"c" and "a"+"bc" one key).
    static QString EmoticonKey(const QString& aDir, const QString& aName);

    // Main thread, after each completed sync.
    std::function<void()> OnSynced;

    // Time-outs of each request, in milliseconds.
    void SetTimeouts(int aConnectTimeout, int aReadTimeout);

private:
    // The worker's body: the new catalogue, or null when the list failed.
    std::unique_ptr<TEmoticonList> FetchCatalogue();
    void TakeFetched();
    bool FetchPicture(TCurlHttpClient& aHttp, const QString& aUrl, const QString& aLocalPath);

    const QString FStorePath;
    const QString FBaseUrl;
    int FConnectTimeout;
    int FReadTimeout;
    TEmoticonList FEmoticonList; // main thread

    std::atomic<bool> FStop { false };
    std::atomic<bool> FWorkerDone { false };
    std::mutex FFetchedLock;
    std::unique_ptr<TEmoticonList> FFetched; // FFetchedLock
    std::unique_ptr<TMainThreadCall> FHandOver;
    std::thread FWorker;
};
