/*
 * Publishes chat messages from a worker thread, one request per pass, and sends a status event for
 * each request it takes. A message with an attachment is first handed to the upload callback; the
 * worker then blocks until FileUploadThreadNotify delivers the result, whose file address goes
 * into the message JSON. The publish step posts that JSON and judges the reply by its result and
 * date. The status copies the message's ids at the start and takes over the JSON itself at the
 * end, so listeners get the message with the fields added on the way.
 */
#include "comm/publish/ClientMsgPubAgent.h"

#include "foundation/base/Logger.h"
#include "foundation/base/PelkoDateUtil.h"
#include "foundation/client/ClientLib.h"
#include "foundation/jsonspec/TalkJsonSpec.h"

#include <chrono>

namespace {

// The routing fields of a message; the peer as room of a one-to-one message.
struct TMsgIDs {
    bool Valid = false;
    QString MsgID, TalkID, RoomID, SCMD, Body;

    explicit TMsgIDs(const nlohmann::ordered_json& aMsg)
    {
        // Valid tells whether SelectIDsFromJSONData accepted the message; the fallback below fills
        // the ids but leaves it false, and DoUploadFile refuses such a message.
        Valid = TTalkJsonSpec::SelectIDsFromJSONData(aMsg, MsgID, TalkID, RoomID, SCMD, Body);
        // A message without a body (a secret room's invitation) is still
        // reported with its ids, so that its sender learns how it went.
        if (!Valid && aMsg.is_object() && !aMsg.contains("body")) {
            MsgID = JsonStringMember(aMsg, "id");
            // Keeps the part before the first '#': "kim#12" gives "kim", and an id without '#'
            // stays whole.
            TalkID = JsonStringMember(aMsg, "from").section(u'#', 0, 0);
            RoomID = JsonStringMember(aMsg, "rmid");
            SCMD = JsonStringMember(aMsg, "scmd");
        }
        if (getRoomType(RoomID) == rtOneNOne)
            RoomID = getRoomIdByJsonMsg(aMsg, RoomID);
    }
};

QString MessageId(const TAgtReqData& aRequest)
{
    const nlohmann::ordered_json& msg = aRequest.RequestJson();
    // A message that is no object, or whose id is missing or not text, gives an empty string and
    // no exception.
    if (!msg.is_object())
        return {};
    const auto it = msg.find("id");
    return it != msg.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

// ---- Requests and results --------------------------------------------------------

TMsgPubAgtReqData::TMsgPubAgtReqData(nlohmann::ordered_json aReqJson, const QString& aAttachFilePath,
    const QString& /*aSessKey*/, const QString& aSecretKey)
    : TAgtReqData(std::move(aReqJson))
    , FAttachFilePath(aAttachFilePath)
    , FSecretKey(aSecretKey)
{
}

TMsgPubAgtStatus::TMsgPubAgtStatus(const TAgtReqData& aReqData)
    : TAgtReqStatus(aReqData)
{
    const TMsgIDs ids(aReqData.RequestJson());
    // Also of a message without a room (a handshake's answer): its sender waits for it.
    MsgID = ids.MsgID.isEmpty() ? MessageId(aReqData) : ids.MsgID;
    TalkID = ids.TalkID;
    RoomID = ids.RoomID;
    SCMD = ids.SCMD;
    Body = ids.Body;
}

TFileUploadResultWaitQ::TUploadOutcome TFileUploadResultWaitQ::GetFileDownloadUrl(TAgtReqData& aRequest)
{
    // An auto-reset event can merge several pushes into one signal, so a single call goes through
    // the queue until it meets this message's result or the queue is empty.
    const QString msgId = MessageId(aRequest);
    while (std::unique_ptr<THttpFileStatusMsgObj> result = Pop()) {
        // Results of other messages, such as one whose wait has timed out, are dropped here. A
        // request without an id matches nothing, not even a result with an empty id.
        if (result->MsgID != msgId || msgId.isEmpty()) {
            AddLog(lolWarn, QStringLiteral("TFileUploadResultWaitQ.GetFileDownloadUrl / MsgID mismatch!!!"));
            continue;
        }
        // A result of another kind gives null and counts as a failed upload.
        const auto* upload = dynamic_cast<const THttpUploadStatusMsg*>(result.get());
        // A message must never go out pointing at a file the server does not have.
        if (!upload || !upload->Success || upload->DnUrl.isEmpty())
            return uoFailed;
        aRequest.RequestJson()["fileurl"] = upload->DnUrl.toStdString();
        return uoUploaded;
    }
    return uoPending;
}

// ---- Worker ------------------------------------------------------------------------------

class TMsgPubThread : public TAgentWorkThread {
public:
    explicit TMsgPubThread(TClientMsgPubAgent& aOwner)
        : TAgentWorkThread(aOwner)
        , FAgent(aOwner)
        , FWaitClock(aOwner.getClock() ? aOwner.getClock() : std::make_shared<TAgentClock>())
    {
    }

protected:
    uint8_t ProcessQ() override;
    void ProcessAsyncMsgQ() override
    {
        DeliverWorkComplete(
            QStringLiteral("TMsgPubThread.ProcessAsyncMsgQ / FonWorkComplete Event Handler is not defined."));
    }

private:
    bool ProcessAttachFile(TMsgPubAgtReqData& aRequest);
    bool DoUploadFile(const TMsgPubAgtReqData& aRequest);
    void Publish(TAgtReqData& aRequest, TMsgPubAgtStatus& aStatus);

    TClientMsgPubAgent& FAgent;
    std::shared_ptr<TAgentClock> FWaitClock;
};

uint8_t TMsgPubThread::ProcessQ()
{
    std::unique_ptr<TAgtReqData> request = FpReqMsgQ.Pop();
    if (!request)
        return pqQueueEmpty;
    // Made before the JSON is changed or moved, because it copies the ids out of it.
    auto status = std::make_unique<TMsgPubAgtStatus>(*request);
    try {
        auto* withFile = dynamic_cast<TMsgPubAgtReqData*>(request.get());
        if (withFile && !withFile->getAttachFilePath().isEmpty() && !ProcessAttachFile(*withFile))
            status->setWorkErrMsg(QStringLiteral("File upload failed."));
        else
            Publish(*request, *status);
    } catch (const std::exception& e) {
        status->setWorkResult(false);
        status->setWorkErrMsg(QStringLiteral("Msg Publish Failed."));
        AddLog(
            lolError, QStringLiteral("TMsgPubThread.ProcessQ / Exception : ") + QString::fromUtf8(e.what()));
    }
    // Moved after publishing, so the status gets the message with the file address and date added;
    // the request's JSON must not be read after this.
    status->Msg = std::move(request->RequestJson());
    const bool sent = status->getWorkResult();
    SendEvtMsg(std::make_unique<TPubAgentMessage>(std::move(status), false));
    return sent ? pqRequestDone : pqRequestFailed;
}

// Reports success through setWorkResult(true) in the dated-reply branch; the other ways out set an
// error text and leave the result untouched.
void TMsgPubThread::Publish(TAgtReqData& aRequest, TMsgPubAgtStatus& aStatus)
{
    nlohmann::ordered_json& msg = aRequest.RequestJson();
    if (msg.is_null() || msg.empty()) {
        aStatus.setWorkErrMsg(QStringLiteral("Publish Msg Is Empty."));
        AddLog(lolWarn, QStringLiteral("Publish Msg Is Empty"));
        return;
    }
    nlohmann::ordered_json reply = FpRestClient.Request(msg);
    if (reply.is_null()) {
        aStatus.setWorkErrMsg(QStringLiteral("Msg Publish Failed."));
        aStatus.NoAnswer = FpRestClient.LastSendUnanswered();
        AddLog(lolInfo, QStringLiteral("TMsgPubThread.ProcessQ failure / no reply"));
        return;
    }
    int result = -1;
    const bool hasResult = JsonResultExists(reply, result);
    const auto date = reply.find("date");
    const bool hasDate = date != reply.end() && date->is_string() && !date->get<std::string>().empty();

    // A reply that dates the message means the server stored it, whatever its
    // result: reporting it as failed would have the user send it again, and
    // a server that keeps the first copy would then hold it twice.
    if (hasResult && hasDate) {
        // A copy, because the reply that holds the text is moved into the status below.
        const std::string dateText = date->get<std::string>();
        aStatus.PubDate = TPelkoDateUtil::FullStrToDateTime(QString::fromStdString(dateText));
        msg["date"] = dateText;
        aStatus.setResponseJson(std::move(reply));
        // Runs on the worker thread, with the date already in the message and before the status
        // event goes out.
        if (FAgent.FOnMsgPublishingUpdate)
            FAgent.FOnMsgPublishingUpdate(msg);
        aStatus.setWorkResult(true);
        return;
    }
    // A reply with a result but no date also ends here. The general text is set first; the two
    // refusals named below replace it, and other results keep it and add the server's number as
    // error code.
    aStatus.setWorkErrMsg(QStringLiteral("Msg Publish Failed."));
    if (!hasResult) {
        AddLog(lolError, QStringLiteral("TMsgPubThread.ProcessQ failure / Msg Publish Failed."));
    } else if (result == srProtocolMismatch) {
        aStatus.setWorkErrCode(srProtocolMismatch);
        aStatus.setWorkErrMsg(QStringLiteral("Protocol Version Dismatched."));
        AddLog(lolError, QStringLiteral("TMsgPubThread.ProcessQ failure / Protocol Version Dismatched "));
    } else if (result == srUnauthorized) {
        aStatus.setWorkErrCode(srUnauthorized);
        aStatus.setWorkErrMsg(QStringLiteral("Unauthorized"));
        AddLog(lolError, QStringLiteral("TMsgPubThread.ProcessQ failure / Unauthorized / HTTP 401 "));
    } else {
        aStatus.setWorkErrCode(TServerResult(result));
        AddLog(lolError, QStringLiteral("TMsgPubThread.ProcessQ failure / result : %1").arg(result));
    }
}

bool TMsgPubThread::ProcessAttachFile(TMsgPubAgtReqData& aRequest)
{
    if (!DoUploadFile(aRequest)) {
        AddLog(lolWarn, QStringLiteral("TMsgPubThread.ProcessAttachFile / DoUploadFile failure"));
        return false;
    }
    using Clock = std::chrono::steady_clock;
    // Fixed once, so results of other messages cannot stretch the wait: after one that comes 4000
    // ms in, the next wait is the total less 4000 ms.
    const Clock::time_point deadline
        = Clock::now() + std::chrono::milliseconds(TClientMsgPubAgent::kFileUploadWaitMs);
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // A spent deadline skips the wait; a negative rest would turn into a huge unsigned time.
        const bool signalled = left > 0 && FWaitClock->WaitFor(FAgent.FFileUploadWaitEvent, uint32_t(left));
        // Checked before the signal, so a stop is neither logged as a timeout nor followed by a
        // publish.
        if (StopRequested()) {
            AddLog(lolInfo, QStringLiteral("TMsgPubThread.ProcessAttachFile / Active false"));
            return false;
        }
        if (!signalled) {
            AddLog(lolWarn, QStringLiteral("TMsgPubThread.ProcessAttachFile / fileupload timeout"));
            return false;
        }
        switch (FAgent.FFileUploadWaitQ.GetFileDownloadUrl(aRequest)) {
        case TFileUploadResultWaitQ::uoUploaded:
            return true;
        case TFileUploadResultWaitQ::uoFailed:
            return false;
        case TFileUploadResultWaitQ::uoPending:
            break; // a late result of another message woke us: keep waiting
        }
    }
}

// True means that the upload was handed over, not that it is finished; its result comes through
// FileUploadThreadNotify.
bool TMsgPubThread::DoUploadFile(const TMsgPubAgtReqData& aRequest)
{
    if (!FAgent.FOnFileUploadCallBack)
        return false;
    const TMsgIDs ids(aRequest.RequestJson());
    if (!ids.Valid)
        return false;
    // Asked for when the upload starts; the value stored with the request serves when no handler
    // is set.
    const QString authenticator
        = FAgent.FOnRequireAuthenticator ? FAgent.FOnRequireAuthenticator() : aRequest.getAuth();
    FAgent.FOnFileUploadCallBack(ids.MsgID, ids.TalkID, ids.RoomID, aRequest.getAttachFilePath(),
        aRequest.getSTID(), authenticator, FAgent.getSessKey(), FAgent.GetFileAccessAuthReqURL(),
        aRequest.getSecretKey(), 0);
    return true;
}

// ---- TClientMsgPubAgent ----------------------------------------------------------------

TClientMsgPubAgent::TClientMsgPubAgent(const QString& aHostAddr, int aHostPort, const QString& aUri)
    : TClientBaseAgent(aHostAddr, aHostPort, aUri)
    , FHostPort(aHostPort)
{
}

TClientMsgPubAgent::~TClientMsgPubAgent()
{
    StopWorkThread(); // the worker uses this object's members
}

std::unique_ptr<TAgentWorkThread> TClientMsgPubAgent::CreateWorkThread()
{
    return std::make_unique<TMsgPubThread>(*this);
}

void TClientMsgPubAgent::FileUploadThreadNotify(std::unique_ptr<THttpFileStatusMsgObj> aMsg)
{
    // Queued before the signal: a worker woken first could find the queue empty and wait on until
    // its deadline with the result lying there.
    FFileUploadWaitQ.Push(std::move(aMsg));
    FFileUploadWaitEvent.SetEvent();
}

QString TClientMsgPubAgent::GetFileAccessAuthReqURL() const
{
    // Combines the file access host, which is kept separately, with the port the agent was built
    // with.
    return QStringLiteral("http://%1:%2%3")
        .arg(FFileAccessAuthReqHost)
        .arg(FHostPort)
        .arg(kFileAccessAuthReqUri);
}
