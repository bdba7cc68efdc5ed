#pragma once
// The push channel to the server: a WebSocket connection to the talk host
// whose path names the user, the device session and a fresh Authenticator.
// Every frame the server pushes is decrypted with the session key into a JSON
// notification and handed to the owner (OnNotiMsg).
//
// A control thread makes the connections. A connection proves itself with
// its first data frame or by staying up past the recent-connection window;
// until then every attempt counts as a failed one, so a server that accepts
// the socket and then fails or drops the handshake is retried on the growing
// pauses of the retry table instead of at once. When a proven connection is
// lost the next attempt goes at once. A handshake the server refuses (400 to
// 499: a session it no longer knows) is not retried until SetConnectedSignal
// or forceReconnect asks for it; a 5xx answer is retried like a failed attempt.
//
// Threads: the main thread creates, activates, asks for connections and gets
// every event (OnNotiMsg, OnNotiConnected, OnNotiDisconnected); the control
// thread waits, connects and calls OnRequireSessKey before each attempt. The
// path carries the Authenticator and is never logged.
#include "comm/agent/ClientBaseAgent.h"
#include "foundation/thread/AutoResetEvent.h"
#include "foundation/websock/PosixWebSockClient.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

class TClientNotiRcvAgent;

// Makes the connections of one activation, on a thread of its own.
class TClientNotiControlThread {
public:
    // Base wait of each retry step in ms; the wait before an attempt at step n
    // is the base plus a random 0 to base - 1. Step 0 waits for a signal.
    static constexpr uint32_t kRetryTable[]
        = { 0, 2000, 5000, 10000, 2000, 5000, 10000, 30000, 60000, 10000, 30000, 60000 };
    static constexpr int kMaxRetryStep = 11;

    // Starts the thread; it connects at once.
    explicit TClientNotiControlThread(TClientNotiRcvAgent& aOwner);
    // Stops and joins the thread.
    ~TClientNotiControlThread();
    TClientNotiControlThread(const TClientNotiControlThread&) = delete;
    TClientNotiControlThread& operator=(const TClientNotiControlThread&) = delete;

    // Any thread: wakes the thread to look at the connection.
    void ReconnectSignal();
    // Any thread: asks the thread to end.
    void StopWork();
    // Waits until the thread has ended.
    void WaitFor();
    // Waiting out the pause before a further attempt.
    bool Isbusy() const { return FBusy; }

    int getRetryStep() const { return FRetryStep; }
    // A connection proved itself: the next attempt after it goes at once.
    void ResetRetryStep() { FRetryStep = 0; }

private:
    void Execute();
    uint32_t RetryPause(int aStep) const;

    TClientNotiRcvAgent& FOwner;
    std::shared_ptr<TAgentClock> FClock;
    TAgentRandomSource FRandom;
    std::atomic<int> FRetryStep { 0 };
    std::atomic<bool> FFreeFlag { false };
    std::atomic<bool> FBusy { false };
    TAutoResetEvent FSyncEvent;
    std::thread FThread;
};

class TClientNotiRcvAgent {
public:
    using TNotiFromServerEvent
        = std::function<void(TClientNotiRcvAgent* aSender, const nlohmann::ordered_json& aJson)>;
    using TNotiServerConnectedEvent = std::function<void(TClientNotiRcvAgent* aSender)>;
    using TNotiServerDisconnectedEvent = std::function<void(TClientNotiRcvAgent* aSender, int aErrCode)>;
    // Control thread, before every attempt: a new Authenticator and the current session key.
    using TNotiRequireSessKeyEvent
        = std::function<void(TClientNotiRcvAgent* aSender, QString& aAutenticator, QString& aSessSecKey)>;
    using TNowSource = TPosixWebSockClient::TClock;

    // A connection younger than this is left alone by forceReconnect and, lost
    // without a data frame, has not proved itself.
    static constexpr std::chrono::milliseconds kRecentConnectionWindow { 20000 };
    // Handshake answers from 400 to 499 are refusals of the session, not
    // retried. A 5xx answer is the server (or a proxy before it) failing for
    // a while and is retried on the usual pauses.
    static constexpr int kRefusedHandShakeCode = 400;
    static constexpr int kServerErrorCode = 500;
    static bool IsRefusedHandShake(int aCode)
    {
        return aCode >= kRefusedHandShakeCode && aCode < kServerErrorCode;
    }

    // Main thread. Inactive; connects to aHostAddr:aPortNo when activated.
    TClientNotiRcvAgent(const QString& aHostAddr, int aPortNo);
    ~TClientNotiRcvAgent();
    TClientNotiRcvAgent(const TClientNotiRcvAgent&) = delete;
    TClientNotiRcvAgent& operator=(const TClientNotiRcvAgent&) = delete;

    bool GetActive() const { return FActive; }
    // On a change: on starts the control thread, which connects at once; off
    // stops it and closes the connection.
    void SetActive(bool aValue);

    // Asks for a connection now, unless connected or waiting out a retry pause.
    void SetConnectedSignal();
    // Drops a connection that may be stale (after the computer woke) and
    // makes a new one; a connection made within kRecentConnectionWindow stays.
    void forceReconnect();

    bool GetConnected() const { return FConnected; }

    // Identity, set before activation.
    QString getTalkID() const { return FTalkID; }
    void setTalkID(const QString& aValue) { FTalkID = aValue; }
    QString getStID() const { return FStID; }
    void setStID(const QString& aValue) { FStID = aValue; }
    QString getUserID() const { return FUserID; }
    void setUserID(const QString& aValue) { FUserID = aValue; }

    // Events, set before activation.
    void setOnNotiMsg(TNotiFromServerEvent aValue) { FOnNotiMsg = std::move(aValue); }
    void setOnNotiConnected(TNotiServerConnectedEvent aValue) { FOnNotiConnected = std::move(aValue); }
    void setOnNotiDisconnected(TNotiServerDisconnectedEvent aValue)
    {
        FOnNotiDisconnected = std::move(aValue);
    }
    void setOnRequireSessKey(TNotiRequireSessKeyEvent aValue) { FOnRequireSessKey = std::move(aValue); }

    // Schedule sources, set before activation. Defaults: real waiting, RAND_bytes, steady clock.
    void setClock(std::shared_ptr<TAgentClock> aClock) { FClock = std::move(aClock); }
    void setRandomSource(TAgentRandomSource aRandom) { FRandom = std::move(aRandom); }
    void setNowSource(TNowSource aNow) { FNow = std::move(aNow); }

    // The retry step of the running control thread (0 when none runs).
    int getRetryStep() const;

private:
    friend class TClientNotiControlThread;

    void DoActivate();
    void DoDeactivate();
    void SetConnected(bool aValue);
    std::chrono::steady_clock::time_point Now() const;

    // Control thread: one connection attempt; true when the socket connected
    // (the handshake finishes later).
    bool TryConnnect();
    // Control thread: a connection is wanted and no socket is up.
    bool NeedsConnection() const;
    // Control thread: takes the request to skip the retry pause.
    bool TakeAttemptNow() { return FAttemptNow.exchange(false); }
    void SignalAttemptNow();

    // Main thread: the WebSocket client's events.
    void WebSocketClientDataFrameReady();
    void WebSocketClientDataRcv(const QByteArray& aData);
    void WebSocketClientDisconnect(int aLastHttpResponseCode);

    QString FTalkID;
    QString FStID;
    QString FUserID;
    // Written by the control thread, read by the main thread.
    mutable std::mutex FKeyLock;
    QString FAuthenticator;
    QString FSessSecKey;

    std::atomic<bool> FActive { false };
    std::atomic<bool> FConnected { false };
    std::atomic<bool> FAttemptNow { false };
    bool FSocketCameUp = false; // control thread: the socket of its last attempt connected
    std::chrono::steady_clock::time_point FConnectedTime; // main thread
    bool FDataReceived = false; // main thread, per connection

    TNotiFromServerEvent FOnNotiMsg;
    TNotiServerConnectedEvent FOnNotiConnected;
    TNotiServerDisconnectedEvent FOnNotiDisconnected;
    TNotiRequireSessKeyEvent FOnRequireSessKey;

    std::shared_ptr<TAgentClock> FClock;
    TAgentRandomSource FRandom;
    TNowSource FNow;

    std::unique_ptr<TPosixWebSockClient> FWebSockClient;
    std::unique_ptr<TClientNotiControlThread> FControlThread;
};
