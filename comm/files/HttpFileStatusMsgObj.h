#pragma once
// The report of one file-transfer step and the locked queue that carries such
// reports from a transfer worker to whoever consumes them (the main thread,
// or the publish worker waiting for an upload).
//
// A report belongs to whoever holds it: the queue while queued, the handler
// once it was handed over.
#include "foundation/thread/LockedQueue.h"

#include <QString>

#include <cstdint>
#include <memory>

// Phase of a transfer.
enum THttpWorkType : uint8_t { hwtBegin, hwtWorking, hwtEnd };

// The failure of a download whose address is not on the session's file
// server: nothing was sent there.
inline constexpr char kForeignFileHostError[] = "파일 서버가 아닌 주소의 파일은 받을 수 없습니다.";

// What the user interface does once a download has finished.
enum EPostFileWorkType : uint8_t { pfwNone, pfwFileOpen, pfwStoreOpen };

class THttpFileStatusMsgObj {
public:
    virtual ~THttpFileStatusMsgObj() = default;

    // A new report of the same kind with the same content.
    virtual std::unique_ptr<THttpFileStatusMsgObj> Clone() const
    {
        return std::make_unique<THttpFileStatusMsgObj>(*this);
    }

    QString MsgID; // message id of the file
    QString TalkID; // talk id of the transferring user
    QString RoomID;
    THttpWorkType WorkStatus = hwtBegin;
    int Progress = 0; // percent
    bool Success = false; // meaningful with hwtEnd
    EPostFileWorkType PostFileWorkType = pfwNone;
    QString ErrMsg; // empty on success
};

class THttpUploadStatusMsg : public THttpFileStatusMsgObj {
public:
    std::unique_ptr<THttpFileStatusMsgObj> Clone() const override
    {
        return std::make_unique<THttpUploadStatusMsg>(*this);
    }

    QString FileName; // the local path of the uploaded file
    QString DnUrl; // where the server keeps it
};

class THttpDownloadStatusMsg : public THttpFileStatusMsgObj {
public:
    std::unique_ptr<THttpFileStatusMsgObj> Clone() const override
    {
        return std::make_unique<THttpDownloadStatusMsg>(*this);
    }

    QString FileName; // the name the server reports
    QString SaveFileName; // the full path the file was stored under
};

// Reports first in, first out, from a transfer worker to their consumer.
class THttpFileStatusMsgQueue {
public:
    // Reports that may wait: one consumer that stopped taking them must not
    // let a long transfer fill the memory.
    static constexpr std::size_t kMaxCount = 2000;

    // Appends the report while kMaxCount or fewer wait; otherwise frees it and
    // raises "THttpFileStatusMsgQueue.push error / limit over!!!".
    void Push(std::unique_ptr<THttpFileStatusMsgObj> aMsgObj);
    // The oldest report, handed to the caller; null when none waits.
    std::unique_ptr<THttpFileStatusMsgObj> Pop() { return FItems.Pop(); }
    std::size_t Count() const { return FItems.Count(); }

private:
    TLockedQueue<THttpFileStatusMsgObj> FItems;
};
