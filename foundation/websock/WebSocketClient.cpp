/*
 * Takes a connection from disconnected through handshake to transmit state and turns its bytes
 * into notes for the main thread. ProcessReceivedBytes collects the handshake answer until it is
 * complete, then passes what follows to the frame reader, whose payloads become notes. State
 * changes and the notes that report them are made under FConnStateLock, so the queue order matches
 * the connection's history. ProcessNotiQueue takes the notes off on the main thread and calls the
 * events; the socket thread's closing note starts a delayed switch-off.
 */
#include "foundation/websock/WebSocketClient.h"

#include "foundation/base/Logger.h"
#include "foundation/base/QuenzaError.h"

#include <QTimer>

namespace {
// A handshake answer is a status line and a few headers; more is not a server of ours.
constexpr qsizetype kMaxHandShakeAnswerLen = 16 * 1024;
}

void TWebSocketThreadNotiQueue::Push(std::unique_ptr<TWebSocketThreadNotiData> aNote)
{
    TLockGuard lock(FSync);
    FNotes.push_back(std::move(aNote));
}

std::unique_ptr<TWebSocketThreadNotiData> TWebSocketThreadNotiQueue::Pop(bool* aMore)
{
    TLockGuard lock(FSync);
    // aMore is left untouched on an empty queue, so a caller that reads it must set it beforehand,
    // as ProcessNotiQueue does.
    if (FNotes.empty())
        return nullptr;
    auto note = std::move(FNotes.front());
    FNotes.pop_front();
    if (aMore)
        *aMore = !FNotes.empty();
    return note;
}

TWebSocketClient::TWebSocketClient(EWebSockProtoSpec aProtoSpec, int aPortNo)
    : FProtoSpec(aProtoSpec)
    , FHostPort(aPortNo)
    , FNotiDelivery(std::make_unique<TMainThreadCall>([this] { ProcessNotiQueue(); }))
{
}

TWebSocketClient::~TWebSocketClient() = default;

void TWebSocketClient::SetActive(bool aValue)
{
    // Runs before the lock because a connection attempt holds FActivationLock until DoActivate
    // returns; taking the lock first would mean sitting out the whole attempt.
    if (!aValue)
        AbortActivation();
    std::lock_guard<std::mutex> lock(FActivationLock);
    if (FActive == aValue)
        return;
    FActive = aValue;
    if (aValue) {
        // Reset before connecting, so a connection that drops without an answer reports 0 and not
        // the status of an earlier one, such as 101.
        FHandShakeErrCode = 0;
        {
            std::lock_guard<std::mutex> msgLock(FHandShakeErrMsgLock);
            FHandShakeErrMsg.clear();
        }
        DoActivate();
    } else {
        DoDeactivate();
    }
}

void TWebSocketClient::DeactivateIfGeneration(uint64_t aGeneration)
{
    // Checked first without the lock: a new connection attempt may hold it
    // for its whole connect time-out.
    if (!FActive || FGeneration != aGeneration)
        return;
    std::lock_guard<std::mutex> lock(FActivationLock);
    // Repeated under the lock, as another thread may have switched the client off and on while
    // this one waited: a call for generation 4 that now finds 5 must leave the new connection
    // alone.
    if (!FActive || FGeneration != aGeneration)
        return;
    FActive = false;
    DoDeactivate();
}

QString TWebSocketClient::GetHandShakeErrMsg() const
{
    std::lock_guard<std::mutex> lock(FHandShakeErrMsgLock);
    return FHandShakeErrMsg;
}

void TWebSocketClient::SetConnected(bool aValue)
{
    {
        std::lock_guard<std::mutex> lock(FConnStateLock);
        if (FConnected == aValue)
            return;
        FConnected = aValue;
        if (!aValue) {
            FHandShakeMode = wscDisconnected;
            // The note is queued with FConnStateLock still held, so no payload can slip in behind
            // it. The mutex is not recursive: an override that calls SetConnected or
            // DoHandleRcvStr from here deadlocks.
            WebSocketClientDisconnected();
            return;
        }
        // Before the socket thread starts: it reads in this state from its first byte on.
        FHandShakeMode = wscHandShake;
        FHandShakeRcvString.clear();
    }
    WebSocketClientConnected();
}

bool TWebSocketClient::EnterTransmit()
{
    std::lock_guard<std::mutex> lock(FConnStateLock);
    // The connection may have been taken down by another thread while the answer was parsed; going
    // to transmit then would revive it.
    if (FHandShakeMode != wscHandShake)
        return false;
    FHandShakeMode = wscTransmit;
    FFrameReader.Clear();
    DoHandleDataFrameReady();
    return true;
}

void TWebSocketClient::WebSocketClientConnected()
{
    if (OnConnect)
        OnConnect(this);
}

void TWebSocketClient::WebSocketClientDisconnected()
{
    auto note = std::make_unique<TWebSocketThreadNotiData>();
    note->FNotiType = wtnDisconnected;
    // Copied into the note now, since a new activation may set the field to 0 before the main
    // thread gets to it.
    note->FErrCode = FHandShakeErrCode;
    PushNoti(std::move(note));
}

void TWebSocketClient::DoHandleDataFrameReady()
{
    auto note = std::make_unique<TWebSocketThreadNotiData>();
    note->FNotiType = wtnDataFrameReady;
    PushNoti(std::move(note));
}

void TWebSocketClient::DoHandleRcvStr(QByteArray&& aData)
{
    auto note = std::make_unique<TWebSocketThreadNotiData>();
    note->FNotiType = wtnDataRcv;
    note->FNotiData = std::move(aData);
    std::lock_guard<std::mutex> lock(FConnStateLock);
    if (FHandShakeMode == wscTransmit) // nothing of a connection after its disconnection
        PushNoti(std::move(note));
}

bool TWebSocketClient::ProcessReceivedBytes(const char* aData, qsizetype aLen)
{
    switch (FHandShakeMode) {
    case wscHandShake: {
        FHandShakeRcvString.append(aData, aLen);
        qsizetype answerLen = 0;
        // An unfinished answer may grow to 16384 bytes; one byte more without an empty line ends
        // the connection.
        if (!TWebSocketPub::CheckResponse(FHandShakeRcvString, &answerLen))
            return FHandShakeRcvString.size() <= kMaxHandShakeAnswerLen;
        const TWebSockHandShakeAnswer answer
            = TWebSocketPub::ParseResponse(FHandShakeRcvString.left(answerLen));
        FHandShakeErrCode = answer.Status;
        {
            std::lock_guard<std::mutex> lock(FHandShakeErrMsgLock);
            FHandShakeErrMsg = answer.Message;
        }
        if (!answer.Accepted()) {
            CloseSocket();
            return false;
        }
        // The first frames may have come in the same read as the answer.
        const QByteArray frames = FHandShakeRcvString.mid(answerLen);
        FHandShakeRcvString.clear();
        if (!EnterTransmit())
            return false;
        // With a 129-byte answer in a 140-byte read, the last 11 bytes go to the frame reader
        // here; the socket will not deliver them again.
        return frames.isEmpty() || FeedFrames(frames.constData(), frames.size());
    }
    case wscTransmit:
        return FeedFrames(aData, aLen);
    case wscDisconnected:
        break;
    }
    return true;
}

bool TWebSocketClient::FeedFrames(const char* aData, qsizetype aLen)
{
    const auto result = FFrameReader.Feed(
        aData, aLen, [this](QByteArray&& aPayload) { DoHandleRcvStr(std::move(aPayload)); });
    if (result == TWebSockFrameReader::frrInvalid)
        AddLog(lolWarn, "TWebSocketClient.ReadData / invalid frame, closing the connection");
    return result == TWebSockFrameReader::frrOk;
}

void TWebSocketClient::PushNoti(std::unique_ptr<TWebSocketThreadNotiData> aNote)
{
    FNotiQueue.Push(std::move(aNote));
    if (FNotiDelivery)
        FNotiDelivery->Post();
}

void TWebSocketClient::NotifyThreadEnded(uint64_t aGeneration)
{
    auto note = std::make_unique<TWebSocketThreadNotiData>();
    note->FNotiType = wtnThreadEnded;
    note->FGeneration = aGeneration;
    PushNoti(std::move(note));
}

void TWebSocketClient::DetachFromMainThread()
{
    FNotiDelivery.reset();
}

// One note per turn of the main loop, the next one asked for first.
void TWebSocketClient::ProcessNotiQueue()
{
    bool more = false;
    const auto note = FNotiQueue.Pop(&more);
    if (!note)
        return;
    if (more)
        FNotiDelivery->Post();
    try {
        switch (note->FNotiType) {
        case wtnDataFrameReady:
            if (OnDataFrameReady)
                OnDataFrameReady(this);
            break;
        case wtnDataRcv:
            if (OnTextRcv)
                OnTextRcv(this, note->FNotiData);
            break;
        case wtnDisconnected:
            if (OnDisconnect)
                OnDisconnect(this, note->FErrCode);
            break;
        case wtnThreadEnded:
            // FNotiDelivery is the timer's context object: destroying it cancels the call, so the
            // lambda cannot run on a freed client. The generation is copied because the note is
            // gone by then.
            QTimer::singleShot(RetryDelayMs, FNotiDelivery.get(),
                [this, generation = note->FGeneration] { DeactivateIfGeneration(generation); });
            break;
        }
    } catch (const std::exception& e) {
        AddLog(lolError, ExceptionLogText("TWebSocketClient.ProcessNotiQueue", e));
    }
}
