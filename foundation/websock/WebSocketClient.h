#pragma once
// The receive-only WebSocket client of the notification channel, socket-
// independent part: target, connection and handshake state, the received-byte
// handling and the queue of notes for the main thread. The concrete client
// (PosixWebSockClient.h) adds the socket and its thread.
//
// Threads: the caller that switches the client on or off (any thread), the
// socket thread (handshake, reads, parsing) and the main thread, which gets
// every event but OnConnect through queued calls, in order. Create and free
// the client on the main thread.
#include "foundation/base/SimpleLocker.h"
#include "foundation/thread/MainThreadCall.h"
#include "foundation/websock/WebSockFrame.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

enum EWebSockConnState { wscDisconnected, wscHandShake, wscTransmit };

// wtnThreadEnded: the socket thread's hand-over, queued behind its notes.
enum TWebSocketThreadNotiType { wtnDisconnected, wtnDataFrameReady, wtnDataRcv, wtnThreadEnded };

// A note for the main thread.
struct TWebSocketThreadNotiData {
    TWebSocketThreadNotiType FNotiType = wtnDataRcv;
    QByteArray FNotiData; // the payload of a wtnDataRcv note
    int FErrCode = 0; // the last handshake status of a wtnDisconnected note
    uint64_t FGeneration = 0; // the connection of a wtnThreadEnded note
};

class TWebSocketThreadNotiQueue {
public:
    void Push(std::unique_ptr<TWebSocketThreadNotiData> aNote);
    // Null when empty; aMore tells whether notes remain after this one.
    std::unique_ptr<TWebSocketThreadNotiData> Pop(bool* aMore = nullptr);

private:
    TSimpleLocker FSync;
    std::deque<std::unique_ptr<TWebSocketThreadNotiData>> FNotes;
};

class TWebSocketClient {
public:
    // After a socket thread ended, the client is switched off this much later.
    static constexpr int RetryDelayMs = 15;

    using TWebSocketConnectEvent = std::function<void(TWebSocketClient* aSender)>;
    using TWebSocketDisconnectEvent
        = std::function<void(TWebSocketClient* aSender, int aLastHttpResponseCode)>;
    using TWebSocketDataFrameReadyEvent = std::function<void(TWebSocketClient* aSender)>;
    // The payload belongs to the client; the handler copies what it keeps.
    using TWebSocketTextRcvEvent = std::function<void(TWebSocketClient* aSender, const QByteArray& aData)>;

    TWebSocketClient(EWebSockProtoSpec aProtoSpec, int aPortNo);
    virtual ~TWebSocketClient();

    TWebSocketClient(const TWebSocketClient&) = delete;
    TWebSocketClient& operator=(const TWebSocketClient&) = delete;

    bool GetActive() const { return FActive; }
    // On a change: switching on connects on the calling thread (a failure
    // leaves the client inactive without an event); switching off closes the
    // connection and reports it. While a connection that ended has not been
    // switched off yet, switching on does nothing.
    void SetActive(bool aValue);

    bool GetConnected() const { return FConnected; }
    EWebSockConnState GetHandShakeMode() const { return FHandShakeMode; }
    // The HTTP status of the last handshake answer; 0 when none was read since activation.
    int GetHandShakeErrCode() const { return FHandShakeErrCode; }
    QString GetHandShakeErrMsg() const;
    EWebSockProtoSpec GetProtoSpec() const { return FProtoSpec; }

    // The target; set while inactive.
    QString GetUri() const { return FUri; }
    void SetUri(const QString& aValue) { FUri = aValue; }
    QString GetHostAddr() const { return FHostAddr; }
    void SetHostAddr(const QString& aValue) { FHostAddr = aValue; }
    int GetHostPort() const { return FHostPort; }
    void SetHostPort(int aValue) { FHostPort = aValue; }
    QString GetOrigin() const { return FOrigin; }
    void SetOrigin(const QString& aValue) { FOrigin = aValue; }

    // Events, set before activation.
    // The TCP connection is up, before the handshake; on the activating thread.
    TWebSocketConnectEvent OnConnect;
    // A connection that had come up went down; main thread. The code is 101
    // after an accepted handshake, the refused status, or 0 without an answer.
    TWebSocketDisconnectEvent OnDisconnect;
    // The handshake was accepted; main thread.
    TWebSocketDataFrameReadyEvent OnDataFrameReady;
    // One received payload, in the order received; main thread.
    TWebSocketTextRcvEvent OnTextRcv;

protected:
    // Filled by the concrete client; DoActivate and DoDeactivate run under
    // the activation lock.
    virtual void CloseSocket() = 0;
    virtual void SendHandShakeText() = 0;
    virtual void DoActivate() = 0;
    virtual void DoDeactivate() = 0;
    // Called before the activation lock is taken to switch off: cuts a
    // connection attempt in progress short.
    virtual void AbortActivation() { }

    virtual void DoHandleRcvStr(QByteArray&& aData);
    virtual void DoHandleDataFrameReady();
    virtual void WebSocketClientConnected();
    virtual void WebSocketClientDisconnected();

    // Only on a change; thread-safe, so the disconnection is reported once
    // and nothing of a connection is reported after its disconnection.
    void SetConnected(bool aValue);

    // Socket thread: received bytes in the handshake or transmit state.
    // False when the connection must end (bad frames, a close frame, an
    // oversized handshake answer).
    bool ProcessReceivedBytes(const char* aData, qsizetype aLen);

    // Queues a note and one delivery call to the main thread.
    void PushNoti(std::unique_ptr<TWebSocketThreadNotiData> aNote);
    // Socket thread, last step: after the notes already queued, the main
    // thread switches the client off RetryDelayMs later, unless it has moved
    // on to a newer connection by then.
    void NotifyThreadEnded(uint64_t aGeneration);
    // Drops deliveries still queued: the concrete client's destructor calls
    // it once its thread is joined.
    void DetachFromMainThread();

    std::mutex FActivationLock;
    std::atomic<bool> FActive { false };
    std::atomic<uint64_t> FGeneration { 0 }; // counts activations

private:
    void DeactivateIfGeneration(uint64_t aGeneration);
    bool EnterTransmit();
    bool FeedFrames(const char* aData, qsizetype aLen);
    void ProcessNotiQueue();

    TWebSocketThreadNotiQueue FNotiQueue;
    const EWebSockProtoSpec FProtoSpec;
    // Guards changes of the two states below together with the notes they
    // queue; readers use the atomics without it.
    std::mutex FConnStateLock;
    std::atomic<bool> FConnected { false };
    std::atomic<EWebSockConnState> FHandShakeMode { wscDisconnected };
    std::atomic<int> FHandShakeErrCode { 0 };
    mutable std::mutex FHandShakeErrMsgLock;
    QString FHandShakeErrMsg;
    QString FUri = "/";
    QString FHostAddr = "localhost";
    int FHostPort;
    QString FOrigin;
    QByteArray FHandShakeRcvString; // socket thread only
    TWebSockFrameReader FFrameReader; // socket thread only
    std::unique_ptr<TMainThreadCall> FNotiDelivery; // runs ProcessNotiQueue
};
