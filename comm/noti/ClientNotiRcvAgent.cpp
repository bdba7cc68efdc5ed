/*
 * Keeps a push web socket connected and passes the decrypted JSON objects it brings to a callback.
 * One control thread makes the connection attempts; between them it sleeps on an event that a
 * disconnection, a request for a connection or the stop sets. The retry step grows with each
 * attempt and is reset once a connection has proved itself by data or by age. Socket callbacks and
 * the control thread share the connection flags and the retry step, and the session key is
 * exchanged under FKeyLock. SetActive starts the thread, and switching off joins it.
 */
#include "comm/noti/ClientNotiRcvAgent.h"

#include "foundation/base/Logger.h"
#include "foundation/base/QuenzaError.h"
#include "foundation/client/ClientLib.h"
#include "foundation/crypto/PelkoCryptoFmx.h"

#include <pthread.h>

namespace {
const QString kNotiPathRoot = QStringLiteral("noti");
} // namespace

// ---- TClientNotiControlThread --------------------------------------------------

TClientNotiControlThread::TClientNotiControlThread(TClientNotiRcvAgent& aOwner)
    : FOwner(aOwner)
    , FClock(aOwner.FClock ? aOwner.FClock : std::make_shared<TAgentClock>())
    , FRandom(aOwner.FRandom ? aOwner.FRandom : TAgentRandomSource(&TPelkoCryptoFmx::GetRandomRange))
{
    // Started in the body, when the clock and the random source are set, because Execute uses them
    // from its first passes on.
    FThread = std::thread([this] { Execute(); });
}

TClientNotiControlThread::~TClientNotiControlThread()
{
    // The stop must come before the join, or the loop would go on and the join would not return.
    // After DoDeactivate the thread is already joined and WaitFor does nothing.
    StopWork();
    WaitFor();
}

void TClientNotiControlThread::ReconnectSignal()
{
    FSyncEvent.SetEvent();
}

void TClientNotiControlThread::StopWork()
{
    // The flag is set before the event, so the thread woken by it finds the flag and leaves
    // instead of going back to sleep.
    FFreeFlag = true;
    FSyncEvent.SetEvent();
}

void TClientNotiControlThread::WaitFor()
{
    if (FThread.joinable())
        FThread.join();
}

// The random part spreads out clients that lost the same server together. A table value of 1000
// gives a pause from 1000 to at most 1999. The table value must be above zero, because base - 1 is
// unsigned and would wrap.
uint32_t TClientNotiControlThread::RetryPause(int aStep) const
{
    const uint32_t base = kRetryTable[aStep];
    return base + FRandom(0, base - 1);
}

// A pass makes at most one attempt. The step climbs to kMaxRetryStep and then returns to 1, not 0,
// so a server that keeps failing is not tried without a pause.
void TClientNotiControlThread::Execute()
{
    pthread_setname_np(pthread_self(), "ClientNotiCtrl");
    AddLog(lolDebug, QStringLiteral("TClientNotiControlThread started."));

    bool attemptDue = true; // the first pass connects without waiting
    while (!FFreeFlag) {
        if (!attemptDue) {
            // The wake-up carries no reason; the tests that follow sort out a stop, a lost socket
            // and a request that is already met.
            FClock->WaitFor(FSyncEvent, TAutoResetEvent::Infinite);
            if (FFreeFlag)
                break;
        }
        attemptDue = false;
        if (!FOwner.NeedsConnection()) {
            FOwner.TakeAttemptNow(); // a socket is up: nothing left to ask for
            continue;
        }
        // Until a connection has proved itself every attempt waits out the
        // pause of its step; a request for a connection now cuts it short.
        if (FRetryStep > 0 && !FOwner.TakeAttemptNow()) {
            // While this is set SetConnectedSignal does nothing, so routine calls cannot shorten
            // the pause; forceReconnect still can.
            FBusy = true;
            FClock->WaitFor(FSyncEvent, RetryPause(FRetryStep));
            FBusy = false;
            if (FFreeFlag)
                break;
            if (!FOwner.NeedsConnection())
                continue;
            // Uses up the request that may have ended the pause, so that it does not skip the next
            // pause as well.
            FOwner.TakeAttemptNow();
        }
        // The step moves before the attempt: only the connection's proof sets it back.
        FRetryStep = FRetryStep >= kMaxRetryStep ? 1 : FRetryStep + 1;
        // Without a socket no event follows: go round to the next pause.
        attemptDue = !FOwner.TryConnnect();
    }
}

// ---- TClientNotiRcvAgent -------------------------------------------------------

TClientNotiRcvAgent::TClientNotiRcvAgent(const QString& aHostAddr, int aPortNo)
    : FConnectedTime(std::chrono::steady_clock::now() - std::chrono::hours(24 * 60))
    , FWebSockClient(std::make_unique<TPosixWebSockClient>(wprRFC6455, aPortNo))
{
    FWebSockClient->SetHostAddr(aHostAddr);
    FWebSockClient->OnDataFrameReady = [this](TWebSocketClient*) { WebSocketClientDataFrameReady(); };
    FWebSockClient->OnTextRcv
        = [this](TWebSocketClient*, const QByteArray& aData) { WebSocketClientDataRcv(aData); };
    FWebSockClient->OnDisconnect = [this](TWebSocketClient*, int aCode) { WebSocketClientDisconnect(aCode); };
    // TryConnnect reads this flag right after switching the client on, so the callback has to run
    // within that call.
    FWebSockClient->OnConnect = [this](TWebSocketClient*) { FSocketCameUp = true; };
}

TClientNotiRcvAgent::~TClientNotiRcvAgent()
{
    // Joins the control thread while the web socket client it works with still exists.
    SetActive(false);
    FWebSockClient.reset(); // drops its notes still queued for the main thread
}

std::chrono::steady_clock::time_point TClientNotiRcvAgent::Now() const
{
    return FNow ? FNow() : std::chrono::steady_clock::now();
}

void TClientNotiRcvAgent::SetActive(bool aValue)
{
    if (FActive == aValue)
        return;
    // Set before the thread starts, because NeedsConnection tests it: a first pass that read false
    // would go to sleep without an attempt.
    FActive = aValue;
    if (aValue)
        DoActivate();
    else
        DoDeactivate();
}

void TClientNotiRcvAgent::DoActivate()
{
    AddLog(lolInfo, QStringLiteral("TClientNotiRcvAgent.DoActivate"));
    // A request left from an earlier activation would cancel the first retry pause of this one.
    FAttemptNow = false;
    FControlThread = std::make_unique<TClientNotiControlThread>(*this);
}

void TClientNotiRcvAgent::DoDeactivate()
{
    AddLog(lolInfo, QStringLiteral("TClientNotiRcvAgent.DoDeactivate start"));
    if (FControlThread) {
        // With FActive already false and the stop flag set, the disconnection caused below starts
        // no new attempt.
        FControlThread->StopWork();
        // Switching the client off also cuts a connection attempt of the
        // control thread short, so the join is quick.
        try {
            FWebSockClient->SetActive(false);
        } catch (const std::exception& e) {
            // Logged and not passed on, because the join below must still take place.
            AddLog(lolWarn, ExceptionLogText("TClientNotiRcvAgent.TryConnnect / FWebSockClient.Active", e));
        }
        FControlThread->WaitFor();
        FControlThread.reset();
    }
    AddLog(lolInfo, QStringLiteral("TClientNotiRcvAgent.DoDeactivate end. wr = 0"));
    try {
        FWebSockClient->SetActive(false); // what an attempt made before it saw the stop
    } catch (const std::exception& e) {
        AddLog(lolWarn, ExceptionLogText("TClientNotiRcvAgent.TryConnnect / FWebSockClient.Active", e));
    }
}

int TClientNotiRcvAgent::getRetryStep() const
{
    return FControlThread ? FControlThread->getRetryStep() : 0;
}

void TClientNotiRcvAgent::SignalAttemptNow()
{
    // The flag goes first: the woken thread reads it to tell a request from a plain signal.
    // Callers must have checked that the control thread exists.
    FAttemptNow = true;
    FControlThread->ReconnectSignal();
}

void TClientNotiRcvAgent::SetConnectedSignal()
{
    try {
        // A gentle request: it leaves a working connection and a running retry pause alone, unlike
        // forceReconnect.
        if (!FActive || FConnected || !FControlThread || FControlThread->Isbusy())
            return;
        AddLog(lolDebug, QStringLiteral("TClientNotiRcvAgent.SetConnectedSignal / reconnectSignal"));
        SignalAttemptNow();
    } catch (const std::exception& e) {
        AddLog(lolError,
            QStringLiteral("TClientNotiRcvAgent.SetConnectedSignal / Exception : ")
                + QString::fromUtf8(e.what()));
    }
}

void TClientNotiRcvAgent::forceReconnect()
{
    AddLog(lolDebug, QStringLiteral("TClientNotiRcvAgent.forceReconnect"));
    if (!FActive || !FControlThread)
        return;
    try {
        if (FConnected) {
            // Repeated calls would otherwise keep tearing down a connection that has just been
            // made. One older than the window counts as proven when it drops, even if it brought
            // no data.
            if (Now() - FConnectedTime < kRecentConnectionWindow) {
                AddLog(lolDebug,
                    QStringLiteral("TClientNotiRcvAgent.forceReconnect / connected within 20 seconds"));
                return;
            }
            AddLog(lolDebug,
                QStringLiteral(
                    "TClientNotiRcvAgent.forceReconnect / connected / switch websocket to inactive"));
            // The disconnection of this proven connection brings the new attempt at once.
            FWebSockClient->forceDisconnect();
        } else {
            AddLog(lolDebug,
                QStringLiteral("TClientNotiRcvAgent.forceReconnect / disconnected / reconnectSignal"));
            SignalAttemptNow();
        }
    } catch (const std::exception& e) {
        AddLog(lolError,
            QStringLiteral("TClientNotiRcvAgent.forceReconnect / Exception : ")
                + QString::fromUtf8(e.what()));
    }
}

void TClientNotiRcvAgent::SetConnected(bool aValue)
{
    if (FConnected == aValue)
        return;
    FConnected = aValue;
    if (aValue) {
        // Reached only on the change to connected, so a repeated call does not make the connection
        // look younger. The data flag starts again because each connection has to prove itself.
        FConnectedTime = Now();
        FDataReceived = false;
    }
}

bool TClientNotiRcvAgent::NeedsConnection() const
{
    return FActive && !FWebSockClient->GetConnected();
}

// True means that a socket came up, even if it is gone again, and that its disconnection will wake
// the control thread. False sends the thread to its next pause without waiting for an event.
bool TClientNotiRcvAgent::TryConnnect()
{
    try {
        // A clean start: the previous connection's socket thread is joined,
        // so the client accepts the new target.
        FWebSockClient->SetActive(false);
        // Fetched anew for each attempt, so a session renewed since the last one is used. The
        // handler runs outside FKeyLock, which is held only for the two assignments.
        QString authenticator;
        QString sessKey;
        if (FOnRequireSessKey)
            FOnRequireSessKey(this, authenticator, sessKey);
        {
            const std::lock_guard<std::mutex> lock(FKeyLock);
            FAuthenticator = authenticator;
            FSessSecKey = sessKey;
        }
        FSocketCameUp = false;
        // An exception is only logged, since the socket may have come up before it; the flag alone
        // decides the result.
        try {
            // The path holds the Authenticator: it is never logged.
            FWebSockClient->SetUri(
                QStringLiteral("/%1/%2/%3_%4/%5").arg(kNotiPathRoot, FTalkID, FTalkID, FStID, authenticator));
            FWebSockClient->SetActive(true);
        } catch (const std::exception& e) {
            AddLog(lolWarn,
                QStringLiteral("TClientNotiRcvAgent.TryConnnect / FWebSockClient.Active Exception : ")
                    + QString::fromUtf8(e.what()));
        }
        // Not GetConnected: a quick refusal may have closed the socket already,
        // and its disconnection is still reported.
        return FSocketCameUp;
    } catch (const std::exception& e) {
        AddLog(lolWarn,
            QStringLiteral("TClientNotiRcvAgent.TryConnnect Exception : ") + QString::fromUtf8(e.what()));
        return false;
    }
}

void TClientNotiRcvAgent::WebSocketClientDataFrameReady()
{
    // The connection counts from here, when data frames can flow; OnConnect reports no more than a
    // socket.
    SetConnected(true);
    if (FOnNotiConnected)
        FOnNotiConnected(this);
}

void TClientNotiRcvAgent::WebSocketClientDataRcv(const QByteArray& aData)
{
    if (!FActive || aData.isEmpty())
        return;
    // The first data that is not empty proves the connection, before decryption and whether or not
    // that succeeds. One reset per connection is enough.
    if (!FDataReceived) {
        FDataReceived = true;
        if (FControlThread)
            FControlThread->ResetRetryStep();
    }
    if (!FOnNotiMsg)
        return;
    // Copied under the lock, so decryption does not hold up an attempt that is storing a new key.
    QString key;
    {
        const std::lock_guard<std::mutex> lock(FKeyLock);
        key = FSessSecKey;
    }
    QByteArray plain;
    try {
        plain = TPelkoCryptoFmx::AES128CBC_DecryptNonBase64(aData, aData.size(), key);
    } catch (const std::exception& e) {
        // A message that cannot be decrypted is dropped, and the connection stays up.
        AddLog(lolWarn, ExceptionLogText("TClientNotiRcvAgent.WebSocketClientDataRcv", e));
        return;
    }
    const nlohmann::ordered_json json = ParseOutsideJson(plain, "push");
    if (json.is_object())
        FOnNotiMsg(this, json); // last: the handler may free the receiver
}

void TClientNotiRcvAgent::WebSocketClientDisconnect(int aLastHttpResponseCode)
{
    AddLog(lolDebug,
        QStringLiteral("TClientNotiRcvAgent.WebSocketClientDisconnect / LastErrCode : %1")
            .arg(aLastHttpResponseCode));
    // Worked out before SetConnected(false) clears FConnected. With a window of 20 seconds, a drop
    // after 5 seconds without data is unproven and keeps its retry step, while a drop after 20 is
    // proven.
    const bool proven = FConnected && (FDataReceived || Now() - FConnectedTime >= kRecentConnectionWindow);
    SetConnected(false);
    // The control thread is told before the event: its handler may free the receiver.
    if (FActive && FControlThread) {
        AddLog(lolInfo, QStringLiteral("TClientNotiRcvAgent.WebSocketClientDisconnect  / DoActivate"));
        // After a refused handshake the control thread gets neither a reset nor a signal from
        // here. It sleeps until SetConnectedSignal or forceReconnect asks for an attempt, so the
        // same refused values are not sent again and again.
        if (!IsRefusedHandShake(aLastHttpResponseCode)) {
            if (proven)
                FControlThread->ResetRetryStep();
            AddLog(
                lolInfo, QStringLiteral("TClientNotiRcvAgent.WebSocketClientDisconnect  / ReconnectSignal"));
            FControlThread->ReconnectSignal();
        }
    }
    if (FOnNotiDisconnected)
        FOnNotiDisconnected(this, aLastHttpResponseCode);
}
