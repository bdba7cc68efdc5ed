#pragma once
// What travels through a request agent: the queued request, the result of
// its pass, the envelope that carries the result to the main thread, and the
// two locked queues that hold them.
//
// Ownership moves with the object: a request belongs to the agent once it is
// submitted and is freed after its pass; a result belongs to its envelope and
// is freed after the main-thread handler returns (the handler neither keeps
// nor frees it).
#include "foundation/client/ServerResult.h"
#include "foundation/thread/LockedQueue.h"

#include <QString>

#include <memory>
#include <nlohmann/json.hpp>

// One queued request; the agents derive their own.
class TAgtReqData {
public:
    explicit TAgtReqData(nlohmann::ordered_json aReqJson);
    virtual ~TAgtReqData() = default;
    TAgtReqData(const TAgtReqData&) = delete;
    TAgtReqData& operator=(const TAgtReqData&) = delete;

    const nlohmann::ordered_json& RequestJson() const { return FRequestJson; }
    nlohmann::ordered_json& RequestJson() { return FRequestJson; }

    // Stamped by the agent from its own identity when the request is submitted.
    QString getTalkID() const { return FTalkID; }
    void setTalkID(const QString& aValue) { FTalkID = aValue; }
    QString getSTID() const { return FSTID; }
    void setSTID(const QString& aValue) { FSTID = aValue; }
    QString getAuth() const { return FAuth; }
    void setAuth(const QString& aValue) { FAuth = aValue; }

    // A request that does not allow duplication is not queued while one of
    // the same DuplicationType waits.
    bool getAllowDuplication() const { return FAllowDuplication; }
    void setAllowDuplication(bool aValue) { FAllowDuplication = aValue; }
    QString getDuplicationType() const { return FDuplicationType; }
    void setDuplicationType(const QString& aValue) { FDuplicationType = aValue; }

    // A sync of the private message table.
    bool getIsIMSyncReq() const { return FIsIMSyncReq; }
    void setIsIMSyncReq(bool aValue) { FIsIMSyncReq = aValue; }
    bool getIsSyncModeForRestore() const { return FIsSyncModeForRestore; }
    void setIsSyncModeForRestore(bool aValue) { FIsSyncModeForRestore = aValue; }

private:
    nlohmann::ordered_json FRequestJson;
    QString FTalkID;
    QString FSTID;
    QString FAuth;
    bool FAllowDuplication = true;
    QString FDuplicationType;
    bool FIsIMSyncReq = false;
    bool FIsSyncModeForRestore = false;
};

// The result of one request. Agents derive their own and copy what they need
// out of the request in their constructor: a status never refers to its request.
class TAgtReqStatus {
public:
    explicit TAgtReqStatus(const TAgtReqData& aReqData);
    virtual ~TAgtReqStatus() = default;
    TAgtReqStatus(const TAgtReqStatus&) = delete;
    TAgtReqStatus& operator=(const TAgtReqStatus&) = delete;

    bool getWorkResult() const { return FWorkResult; }
    void setWorkResult(bool aValue) { FWorkResult = aValue; }
    QString getWorkErrMsg() const { return FWorkErrMsg; }
    void setWorkErrMsg(const QString& aValue) { FWorkErrMsg = aValue; }
    // srNoReply until a server result is known.
    TServerResult getWorkErrCode() const { return FWorkErrCode; }
    void setWorkErrCode(TServerResult aValue) { FWorkErrCode = aValue; }
    // The reply; null when none was kept.
    const nlohmann::ordered_json& getResponseJson() const { return FResponseJson; }
    void setResponseJson(nlohmann::ordered_json aValue) { FResponseJson = std::move(aValue); }

private:
    bool FWorkResult = false;
    QString FWorkErrMsg;
    TServerResult FWorkErrCode = srNoReply;
    nlohmann::ordered_json FResponseJson;
};

// Requests in the order they came, shared by the agent and its worker.
class TAgentReqQueue {
public:
    // Appends the request, unless it does not allow duplication and one of its
    // DuplicationType already waits: then the new one is freed and the
    // waiting one keeps its place.
    void Push(std::unique_ptr<TAgtReqData> aData);
    // The oldest request, handed to the caller; null when none waits.
    std::unique_ptr<TAgtReqData> Pop() { return FItems.Pop(); }
    int Count() const { return static_cast<int>(FItems.Count()); }

private:
    TLockedQueue<TAgtReqData> FItems;
};

// The envelope of one result on its way to the main thread; it owns the result.
class TAgentMessage {
public:
    explicit TAgentMessage(std::unique_ptr<TAgtReqStatus> aTagObject)
        : TagObject(std::move(aTagObject))
    {
    }
    virtual ~TAgentMessage() = default;
    TAgentMessage(const TAgentMessage&) = delete;
    TAgentMessage& operator=(const TAgentMessage&) = delete;

    // What the main-thread handler is told about the private message table.
    virtual bool IsIMSync() const { return false; }

    std::unique_ptr<TAgtReqStatus> TagObject;
};

// A publish result; aIMSync is accepted and not kept (handlers get false).
class TPubAgentMessage : public TAgentMessage {
public:
    TPubAgentMessage(std::unique_ptr<TAgtReqStatus> aTagObject, bool /*aIMSync*/)
        : TAgentMessage(std::move(aTagObject))
    {
    }
};

// A sync result, telling whether it synced the private message table.
class TSyncAgentMessage : public TAgentMessage {
public:
    TSyncAgentMessage(std::unique_ptr<TAgtReqStatus> aTagObject, bool aIMSync)
        : TAgentMessage(std::move(aTagObject))
        , FIsIMSync(aIMSync)
    {
    }
    bool IsIMSync() const override { return FIsIMSync; }

private:
    bool FIsIMSync;
};

// Envelopes first in, first out, from the worker to the main thread.
class TAgentMessageQueue {
public:
    void Push(std::unique_ptr<TAgentMessage> aObj)
    {
        if (aObj)
            FItems.Push(std::move(aObj));
    }
    // Null when empty.
    std::unique_ptr<TAgentMessage> Pop() { return FItems.Pop(); }
    int Count() const { return static_cast<int>(FItems.Count()); }
    void Clear() { FItems.Clear(); }

private:
    TLockedQueue<TAgentMessage> FItems;
};
