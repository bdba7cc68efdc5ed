#pragma once
// The background publisher of the user's own presence state
// (/talkex/publishprofile) and of this device's idle state
// (/talkex/pcdevstatus). It keeps at most one waiting item per kind and user
// (a newer state replaces the waiting one), sends a new item at once and
// further ones 25 to 50 seconds apart, and retries an item whose request
// failed without an answer (no connection, time-out, unreadable reply) for as
// long as it lives. An answer that refuses the item drops it.
//
// Threads: the main thread pushes; the agent's thread sends. The queue's lock
// is never held during a request, so a push never waits on the network. The
// destructor stops the thread (aborting a running request) and joins it;
// items still waiting are dropped unsent.
#include "comm/agent/ClientBaseAgent.h"
#include "foundation/thread/AutoResetEvent.h"
#include "foundation/thread/LockedQueue.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

class TCurlHttpClient;
class TTalkClientSetting;

// One background request. The settings store gives the talk host, the REST
// headers and the session-key encryption, and must outlive the request.
class TBGReqData {
public:
    TBGReqData(const TTalkClientSetting& aClientSetting, int aReqPort, const QString& aReqUri);
    virtual ~TBGReqData() = default;
    TBGReqData(const TBGReqData&) = delete;
    TBGReqData& operator=(const TBGReqData&) = delete;

    // How a post ended: the server took it, the server refused it (sending it
    // again changes nothing), or the server was not reached (the item is
    // kept for another try).
    enum class TOutcome : std::uint8_t { Accepted, Refused, Unreached };
    // Background thread: posts the body.
    TOutcome Request(TCurlHttpClient& aHttpClient);
    // "http://<talk host>:<port><path>"
    QString MakeURL() const;
    // When aNewer is the same kind of request for the same user, takes its
    // state and gives true.
    virtual bool TakeOver(const TBGReqData& aNewer) = 0;

protected:
    virtual nlohmann::ordered_json MakeBody() const = 0;
    virtual QString ClassName() const = 0;

private:
    const TTalkClientSetting& FClientSetting;
    const int FReqPort;
    const QString FReqUri;
};

// A state reported for one key: an item of the same kind and key that comes
// later hands its state over.
class TBGReqKeyedStateData : public TBGReqData {
public:
    bool TakeOver(const TBGReqData& aNewer) override;

protected:
    TBGReqKeyedStateData(const TTalkClientSetting& aClientSetting, int aReqPort, const QString& aReqUri,
        const QString& aKey, int aState);

    const QString FKey;
    int FState;
};

// The user's presence state (a TUserStateType value); the key is their talk id.
class TBGReqUserStateData : public TBGReqKeyedStateData {
public:
    TBGReqUserStateData(const TTalkClientSetting& aClientSetting, int aReqPort, const QString& aReqUri,
        const QString& aTalkID, int aUserState);

protected:
    nlohmann::ordered_json MakeBody() const override;
    QString ClassName() const override { return QStringLiteral("TBGReqUserStateData"); }
};

// This device's idle state (1 idle, 0 in use); the key is "talkid#userid".
class TBGReqDevIdleData : public TBGReqKeyedStateData {
public:
    TBGReqDevIdleData(const TTalkClientSetting& aClientSetting, int aReqPort, const QString& aReqUri,
        const QString& aFullTalkID, int aDevState);

protected:
    nlohmann::ordered_json MakeBody() const override;
    QString ClassName() const override { return QStringLiteral("TBGReqDevIdleData"); }
};

class TBGReqAgent {
public:
    // A queue longer than this (the server unreachable for long while states
    // keep changing) is emptied before the next item is queued.
    static constexpr size_t kMaxQueuedItems = 100;
    // How long the thread sleeps when nothing is left to send.
    static constexpr uint32_t kIdleWaitMs = 180000;
    // The spacing of further items and retries: kNextItemMs plus 0 to kNextItemSpreadMs.
    static constexpr uint32_t kNextItemMs = 25000;
    static constexpr uint32_t kNextItemSpreadMs = 24999;
    static constexpr int kConnectTimeoutMs = 5000;
    static constexpr int kReadTimeoutMs = 5000;

    // Starts the thread. The defaults: real waiting, RAND_bytes.
    explicit TBGReqAgent(std::shared_ptr<TAgentClock> aClock = nullptr, TAgentRandomSource aRandom = nullptr);
    ~TBGReqAgent();
    TBGReqAgent(const TBGReqAgent&) = delete;
    TBGReqAgent& operator=(const TBGReqAgent&) = delete;

    // Any thread: queues the item, or hands its state to the waiting item of
    // the same kind and user.
    void PushData(std::unique_ptr<TBGReqData> aData);
    // Any thread: the items waiting (not one being sent).
    int QueuedCount() const;

private:
    void Execute();
    // One item sent; true when items remain.
    bool ProcessQ();
    // A failed item goes back to the front, carrying the state of a newer
    // item of its user that came meanwhile.
    void Requeue(std::unique_ptr<TBGReqData> aData);

    const std::shared_ptr<TAgentClock> FClock;
    const TAgentRandomSource FRandom;
    TLockedQueue<TBGReqData> FQueue;
    std::unique_ptr<TCurlHttpClient> FHttpClient;
    TAutoResetEvent FEvent;
    std::atomic<bool> FFreeFlag { false };
    std::thread FWorker;
};

// The process's one background publisher, made on first use (main thread).
class TBGReqAgentIntf {
public:
    // The schedule sources of every publisher made from now on; null for the
    // defaults (a program under test spaces its items in milliseconds).
    static void SetScheduleSources(std::shared_ptr<TAgentClock> aClock, TAgentRandomSource aRandom);
    static void PushData(std::unique_ptr<TBGReqData> aData);
    // Frees the publisher with the items still waiting.
    static void Deinit();
};
