// The session object itself: construction, the sign-in and sign-out routes,
// init after a sign-in, the switch between active and inactive, the file
// helpers of rooms and dialogs, and the entry points by which the agents, the
// receiver and the interface reach the session's components.
#include "core/session/TalkMgr.h"

#include "comm/files/ClientHttploadAgent.h"
#include "comm/login/LegacySign.h"
#include "comm/login/LoginRestClient.h"
#include "comm/noti/ClientNotiRcvAgent.h"
#include "comm/notilink/MsgNotiMgr.h"
#include "comm/presence/PMMonLogindObj.h"
#include "comm/presence/UserStateChecker.h"
#include "comm/publish/ClientMsgPubAgent.h"
#include "comm/sync/ClientMsgSyncAgent.h"
#include "comm/sync/ClientProfileSyncAgent.h"
#include "core/buddy/BuddyMgr.h"
#include "core/macro/MacroMgr.h"
#include "core/orgchart/OrgChartHost.h"
#include "core/orgchart/OrgChartMgr.h"
#include "core/room/ChatRoomMgr.h"
#include "core/room/ChatRoomMgrHost.h"
#include "core/session/DomainPolicyFetch.h"
#include "core/store/DbMgr.h"
#include "foundation/base/AppOption.h"
#include "foundation/base/Logger.h"
#include "foundation/base/PrivateFiles.h"
#include "foundation/base/QuenzaError.h"
#include "foundation/client/ClientLib.h"
#include "foundation/net/CurlHttpClient.h"
#include "foundation/settings/TalkClientSetting.h"
#include "foundation/thread/BackgroundTask.h"
#include "foundation/thread/MainThreadCall.h"
#include "foundation/thread/PMsgListener.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>

namespace {

// These two names are part of the path of the settings, emoticon and export folders. With other
// names the session would look in a different place and not find the settings stored before.
constexpr char kCompanyFolder[] = "Pelko";
constexpr char kEditionFolder[] = "Sondric";
// Goes out twice in the first sign-in request, as the DevType header and as FDevType of its info;
// both read this constant so that they agree.
constexpr int kLoginRequestDeviceType = 5;
// Together with the pause below this bounds how long getStoreUniqueFileName can hold up its
// caller: 20 tries of 10 ms are about 200 ms.
constexpr int kUniqueNameTries = 20;
// The names carry the time in milliseconds, so the pause must be at least 1 ms for the next
// candidate to differ from the last.
constexpr int kUniqueNamePauseMs = 10;

// A sign-in's or sign-out's request on the worker of aTask; an error ends it
// as a request without an answer.
void SendOnWorker(const std::function<void(int aTimeLimitMs, const std::atomic<bool>* aAbort)>& aSend,
    int aTimeLimitMs, TBackgroundTask& aTask)
{
    // After an error the call object still has its initial result, srNoReply or a null Reply, and
    // the apply step on the main thread reads that as no answer.
    try {
        aSend(aTimeLimitMs, &aTask.AbortFlag());
    } catch (const std::exception& e) {
        AddLog(lolWarn, ExceptionLogText("TTalkMgr / sign-in or sign-out request", e));
    }
}

// The result ends in a slash, so callers append a name directly. The three parts go into one arg
// call: a percent sign in the base path is not taken for a place marker.
QString EditionFolder(QStandardPaths::StandardLocation aBase)
{
    return QStringLiteral("%1/%2/%3/")
        .arg(QStandardPaths::writableLocation(aBase), QLatin1String(kCompanyFolder),
            QLatin1String(kEditionFolder));
}

// aPrivate: a folder of the user's data (store, markers, settings), 0700.
void MakeFolder(const QString& aPath, bool aPrivate = false)
{
    // A failure is logged and not raised, so the constructor and InitFolders go on without the
    // folder.
    if (!(aPrivate ? MakePrivateFolder(aPath) : QDir().mkpath(aPath)))
        AddLog(lolError, "TTalkMgr / could not create the folder " + aPath);
}

} // namespace

// Reads the options once, when called; a session keeps the endpoints it was constructed with. A
// gateway host that is empty or blank leaves the default of TSessionEndpoints in place.
TSessionEndpoints TSessionEndpoints::FromOptions()
{
    TSessionEndpoints endpoints;
    TAppOption& options = AppOption();
    const QString gateway = options.getStrOption(aotLoginGatewayHost).trimmed();
    if (!gateway.isEmpty())
        endpoints.LoginGatewayHost = gateway;
    endpoints.RestPort = options.getIntOption(aotTalkRestPort, kDefaultRestPort);
    // The gateway has no port option of its own: a REST port set to 8443 moves the sign-in gateway
    // to 8443 as well.
    endpoints.LoginGatewayPort = endpoints.RestPort;
    endpoints.NotiPort = options.getIntOption(aotTalkNotiPort, kDefaultNotiPort);
    return endpoints;
}

// The components receive this object as their host while it is still being built. One that called
// its host from its own constructor would meet members not set yet, such as FClientSetting, which
// the body below creates.
TTalkMgr::TTalkMgr(TSessionEndpoints aEndpoints)
    : FSyncChain(std::make_unique<TSyncChain>(static_cast<ISyncChainHost&>(*this)))
    , FPushDispatcher(std::make_unique<TPushDispatcher>(static_cast<IPushDispatcherHost&>(*this), FEvents))
    , FHandShakeHandler(std::make_unique<THandShakeHandler>(static_cast<IHandShakeHost&>(*this), FEvents))
    , FProfilePublisher(
          std::make_unique<TProfilePublisher>(static_cast<IProfilePublisherHost&>(*this), FEvents))
    , FReadMarkRetry(std::make_unique<TReadMarkRetry>(
          [this](const QString& aRoomId, const QDateTime& aReadDate, const nlohmann::ordered_json& aMsg) {
              return PublishReadMarkAgain(aRoomId, aReadDate, aMsg);
          }))
    , FEndpoints(std::move(aEndpoints))
    , FSettingFolder(EditionFolder(QStandardPaths::GenericDataLocation))
{
    // Zero stands for an option that is not set and leaves the HTTP client's own limit alone. The
    // limit is static, so it holds for the clients of the whole process and not just for this
    // session's.
    const int maxReplySize = AppOption().getIntOption(aotMaxReplySize, 0);
    if (maxReplySize > 0)
        TCurlHttpClient::SetMaxReplySize(maxReplySize);
    MakeFolder(FSettingFolder, true);
    // init gives each store a plain pointer to this object for its write-state callback, so it has
    // to exist before the first store and outlive the last. The destructor keeps to that by
    // dropping the store in its body, before the members go.
    FStoreWriteStateCall = std::make_unique<TMainThreadCall>([this] { ReportStoreWriteState(); });
    FClientSetting = std::make_unique<TTalkClientSetting>(FSettingFolder);
    FASyncMsgReceiver = std::make_unique<TPMsgListener>();
    FASyncMsgReceiver->SetActive(true);
    FASyncMsgReceiver->SetOnReceive(
        [this](std::unique_ptr<TPMsgObj> aMsg) { FPushDispatcher->WebCallBackMsgReceive(std::move(aMsg)); });
}

// The order counts: first what can still call back into the session is ended, then the store and
// the settings those callbacks use are dropped.
TTalkMgr::~TTalkMgr()
{
    // Requests still on their way are ended (and their workers joined)
    // first; their results are dropped.
    CancelLogin();
    // CancelLogin has removed a waiting sign-in by now, so the end of a sign-out request finds
    // nothing to start.
    FLogoutRequests.clear();
    // Set before setActive, which then does not raise OnTalkMgrActive from an object that is being
    // destroyed.
    FCloseParam = true;
    if (FActive)
        setActive(false);
    FASyncMsgReceiver.reset();
    if (FPMMonitor)
        ClosePMMonitor();
    FNotiRcvAgent.reset();
    // The contacts read ends before its store goes; init keeps the same order when it changes the
    // store.
    StopContactsRead();
    FDBMgr.reset();
    FClientSetting.reset();
}

// ---------------------------------------------------------------------------
// Sign-in

bool TTalkMgr::RaiseResultEvent(int aResult)
{
    // The low byte alone decides, so 0x0105 is treated like 0x05. True means that the result was
    // one of the two with an event, also when no handler is set for it.
    switch (TServerResult(aResult & 0xFF)) {
    case srUnauthorized:
        RaiseUnauthorized();
        return true;
    case srProtocolMismatch:
        RaiseProtocolMismatch();
        return true;
    default:
        return false;
    }
}

void TTalkMgr::RaiseUnauthorized()
{
    if (FEvents.OnUnauthorized)
        FEvents.OnUnauthorized();
}

void TTalkMgr::RaiseProtocolMismatch()
{
    if (FEvents.OnProtocolDismatch)
        FEvents.OnProtocolDismatch();
}

// The sign-in's first step: the redirect and the temporary session.
struct TTalkMgr::TLoginInitCall {
    std::unique_ptr<TLoginRestClient> Client; // none when it could not be made
    TLoginReqInfo Info;
    // A request that is never sent, or that fails on its way, leaves this value for
    // ApplyLoginInit.
    TServerResult Result = srNoReply;

    // Runs on the worker of the sign-in task, or on the caller's thread in doLoginProcessInit. It
    // touches nothing but this object, so it needs no lock against the session.
    void Send(int aTimeLimitMs, const std::atomic<bool>* aAbort)
    {
        if (!Client)
            return;
        // Caught here although SendOnWorker catches too: doLoginProcessInit calls Send directly,
        // and the abort flag has to be taken off the client after an error as well.
        try {
            Client->setTotalTimeOut(aTimeLimitMs);
            Client->HttpClient()->SetAbortFlag(aAbort);
            Result = Client->getTempSSID(Info);
        } catch (const std::exception& e) {
            AddLog(lolError, "Login Process Init Exception : " + QString::fromUtf8(e.what()));
            Result = srNoReply;
        }
        // The client outlives whoever set the flag.
        Client->HttpClient()->SetAbortFlag(nullptr);
    }
};

// The second step: the code and the password for the session.
struct TTalkMgr::TLoginCall {
    std::unique_ptr<TLoginRestClient> Client; // the first step's; none without one
    QString AuthNum, Password, UUID;
    int IsOtherClose = 0;
    int IsPubPC = 0;
    TServerResult Result = srNoReply;
    QString EMail, TalkId, TalkHost, SessKey, Ticket, STID;
    // Until the server's reply fills them, -1 stands for no number. ApplyLogin writes both sync
    // numbers to the settings after a successful sign-in and at no other time.
    int64_t PrivateSyncNum = -1;
    int64_t CommonSyncNum = -1;

    void Send(int aTimeLimitMs, const std::atomic<bool>* aAbort)
    {
        if (!Client)
            return;
        Client->setTotalTimeOut(aTimeLimitMs);
        Client->HttpClient()->SetAbortFlag(aAbort);
        Result = Client->doLoginProcess(AuthNum, Password, UUID, IsOtherClose, IsPubPC, EMail, TalkId,
            TalkHost, SessKey, Ticket, STID, PrivateSyncNum, CommonSyncNum);
        Client->HttpClient()->SetAbortFlag(nullptr);
    }
};

// The password sign-in of a legacy account.
struct TTalkMgr::TLegacyLoginCall {
    std::optional<TLegacySign> Request; // none: the account cannot sign in this way
    QString UserId, Password;
    bool AutoLogin = false;
    // Null until a reply has come; ApplyLegacyLogin takes anything that is no object as no answer.
    nlohmann::ordered_json Reply;

    void Send(int aTimeLimitMs, const std::atomic<bool>* aAbort)
    {
        if (Request)
            Reply = Request->Send(aTimeLimitMs, aAbort);
    }
};

// Reads the settings and builds the request on the calling thread, so that Send needs neither the
// session nor its settings. A failure still returns a call, but one without a client: Send then
// does nothing and ApplyLoginInit reports srNoReply.
std::shared_ptr<TTalkMgr::TLoginInitCall> TTalkMgr::PrepareLoginInit(const QString& aEmail) const
{
    auto call = std::make_shared<TLoginInitCall>();
    try {
        call->Client = std::make_unique<TLoginRestClient>(
            FEndpoints.LoginGatewayHost, FEndpoints.LoginGatewayPort, QStringLiteral("/talkgw/preregi"));
        call->Client->AddHeader(QStringLiteral("DevType"), QString::number(kLoginRequestDeviceType));
        call->Client->AddHeader(QStringLiteral("ProgVer"), GetVersionForDisp());
        call->Client->AddHeader(QStringLiteral("ProtocolVer"), QStringLiteral("2"));

        call->Info.FDevType = static_cast<EDeviceType>(kLoginRequestDeviceType);
        call->Info.FAuthStep = 0;
        call->Info.FUserId = aEmail;
        call->Info.FParam = aEmail;
        call->Info.FAuthType = QStringLiteral("email");
        call->Info.FHashUUID = FClientSetting->getHashedUUID(aEmail);
    } catch (const std::exception& e) {
        AddLog(lolError, "Login Process Init Exception : " + QString::fromUtf8(e.what()));
        // The error may have come after the client was made, for instance while its headers were
        // set. Send looks at the client alone, so a half-prepared one must not stay.
        call->Client.reset();
    }
    return call;
}

// Returns the whole result, while the choice between the branches rests on its low byte. A failure
// without an event of its own is left to the caller, who sees it in the returned value.
TServerResult TTalkMgr::ApplyLoginInit(TLoginInitCall& aCall)
{
    const TServerResult result = aCall.Result;
    if ((result & 0xFF) == srOk || (result & 0xFF) == srTempSession) {
        // The second step needs this client with its temporary session. It is stored before the
        // event, whose handler receives a plain pointer to it; the session remains the owner.
        FLoginClient = std::move(aCall.Client);
        if (FEvents.OnRequestAuthNumber)
            FEvents.OnRequestAuthNumber(FLoginClient.get());
    } else {
        RaiseResultEvent(result);
    }
    return result;
}

// The blocking form of StartLoginProcessInit: the same three steps on the caller's thread. It has
// no abort flag, so the time limit is what ends an exchange that gets no answer.
TServerResult TTalkMgr::doLoginProcessInit(const QString& aEmail)
{
    const std::shared_ptr<TLoginInitCall> call = PrepareLoginInit(aEmail);
    call->Send(TCurlHttpClient::ExchangeTimeLimit(), nullptr);
    return ApplyLoginInit(*call);
}

// While the request has the client, FLoginClient is empty: LoginLegacyParam answers none and
// LoginSessionGone answers false. ApplyLogin puts the client back.
std::shared_ptr<TTalkMgr::TLoginCall> TTalkMgr::PrepareLogin(
    const QString& aAuthNum, const QString& aPassword, const QString& aUUID, int aIsOtherClose, int aIsPubPC)
{
    auto call = std::make_shared<TLoginCall>();
    // The request has the client to itself until it is applied.
    call->Client = std::move(FLoginClient);
    call->AuthNum = aAuthNum;
    call->Password = aPassword;
    call->UUID = aUUID;
    call->IsOtherClose = aIsOtherClose;
    call->IsPubPC = aIsPubPC;
    return call;
}

TServerResult TTalkMgr::ApplyLogin(TLoginCall& aCall)
{
    // Without a first step, or with its client still in another request, there was nothing to
    // send.
    if (!aCall.Client)
        return srNoReply;
    // Put back before the result is looked at: after a wrong code the user can try again with the
    // same temporary session, without repeating the first step. The success branch below also
    // reads the legacy parameters from it.
    FLoginClient = std::move(aCall.Client);
    // A refusal raises no event here; the caller learns of it from the returned result, and the
    // settings stay as they were.
    if (aCall.Result != srOk)
        return aCall.Result;

    // The account is made the active one first, as the values written below belong to it.
    FClientSetting->setActiveTalkClient(aCall.EMail, aCall.IsPubPC == 1);
    FClientSetting->BeginUpdate();
    FClientSetting->setPubDev(aCall.IsPubPC);
    FClientSetting->setTalkHost(aCall.TalkHost);
    FClientSetting->setTalkId(aCall.TalkId);
    FClientSetting->setUserId(aCall.EMail);
    FClientSetting->setUserPw(aCall.Password);
    FClientSetting->setLastSTID(aCall.STID);
    FClientSetting->setSessKey(aCall.SessKey);
    FClientSetting->setServiceTicket(aCall.Ticket);
    FClientSetting->setPrivateSyncNum(aCall.PrivateSyncNum);
    FClientSetting->setCommonSyncNum(aCall.CommonSyncNum);
    FClientSetting->SetLegacy(FLoginClient->getLegacyParam());
    FClientSetting->EndUpdate();
    // Comes before init, which asks the settings for the account's folders and creates them.
    FClientSetting->InitUserSettingDir();

    // The user's own row, with no more than the two ids the server gave. init adds it when the
    // store has no row of that talk id, so a fuller row from an earlier session is not
    // overwritten.
    TBuddyRow myBuddy;
    myBuddy.TalkId = aCall.TalkId;
    myBuddy.UserId = aCall.EMail;
    init(&myBuddy);
    return srOk;
}

TServerResult TTalkMgr::doLoginProcess(
    const QString& aAuthNum, const QString& aPassword, const QString& aUUID, int aIsOtherClose, int aIsPubPC)
{
    const std::shared_ptr<TLoginCall> call
        = PrepareLogin(aAuthNum, aPassword, aUUID, aIsOtherClose, aIsPubPC);
    call->Send(TCurlHttpClient::ExchangeTimeLimit(), nullptr);
    return ApplyLogin(*call);
}

// Request stays empty in three cases: no record of the account, stored sign-in data that is not
// valid, or a request that could not be built. Reply then stays null, and ApplyLegacyLogin returns
// a result that is not Ok and carries no message.
std::shared_ptr<TTalkMgr::TLegacyLoginCall> TTalkMgr::PrepareLegacyLogin(
    const QString& aUserId, const QString& aPassword, bool aAutoLogin)
{
    auto call = std::make_shared<TLegacyLoginCall>();
    call->UserId = aUserId;
    call->Password = aPassword;
    call->AutoLogin = aAutoLogin;
    const TTalkClientInfo* record = FClientSetting->getTalkClientInfoByUserId(aUserId);
    if (!record)
        return call;
    // ValidAuthInfo and the request below take their values from the active account, so the switch
    // comes before both. It stays in force when the sign-in fails later.
    FClientSetting->setActiveTalkClient(aUserId, record->getPubDev() == 1);
    if (!FClientSetting->ValidAuthInfo()) {
        AddLog(lolWarn, "TTalkMgr.doLoginLegacyProcess / Unauthorized");
        return call;
    }
    try {
        // The last argument tells the two uses of this request apart: 0 for a sign-in, 1 for the
        // sign-out in doLogoutLegacyProcess.
        call->Request.emplace(*FClientSetting, FEndpoints.RestPort, aUserId, aPassword, 0);
    } catch (const std::exception& e) {
        AddLog(lolWarn, ExceptionLogText("TTalkMgr.doLoginLegacyProcess", e));
    }
    return call;
}

// Turns the reply into settings and a result for the caller. Only srOk leaves the switch by its
// break; the other cases return from inside it, so the lines after the switch belong to a
// successful sign-in.
TTalkMgr::TLegacyLoginResult TTalkMgr::ApplyLegacyLogin(const TLegacyLoginCall& aCall)
{
    TLegacyLoginResult outcome;
    const nlohmann::ordered_json& reply = aCall.Reply;
    // The type is checked before get, which would raise on a wrong one. A reply whose result is
    // the text "1" instead of the number 1 therefore counts as no answer.
    if (!reply.is_object() || !reply.contains("result") || !reply["result"].is_number_integer())
        return outcome;
    switch (TServerResult(reply["result"].get<int>())) {
    case srOk:
        FClientSetting->setUserPw(aCall.Password);
        // Both sync numbers are optional. A reply with a priboxseq of 41 and no pubboxseq sets the
        // private number to 41 and leaves the stored common number as it is.
        if (reply.contains("priboxseq") && reply["priboxseq"].is_number_integer())
            FClientSetting->setPrivateSyncNum(reply["priboxseq"].get<int64_t>());
        if (reply.contains("pubboxseq") && reply["pubboxseq"].is_number_integer())
            FClientSetting->setCommonSyncNum(reply["pubboxseq"].get<int64_t>());
        break;
    case srUnauthorized:
        // Set before the settings are deleted: when the deletion fails it is logged, and the
        // caller still learns that the stored sign-in no longer holds.
        outcome.AuthCanceled = true;
        try {
            FClientSetting->deleteSetting();
        } catch (const std::exception& e) {
            AddLog(lolWarn,
                "TTalkMgr.doLoginLegacyProcess /  FClientSetting.deleteSetting / Exception : "
                    + QString::fromUtf8(e.what()));
        }
        return outcome;
    case srAuthChanged:
        outcome.ErrorMsg = QString::fromUtf8(kAuthChangedText);
        return outcome;
    default:
        if (reply.contains("errmsg") && reply["errmsg"].is_string())
            outcome.ErrorMsg = QString::fromStdString(reply["errmsg"].get<std::string>());
        return outcome;
    }

    FClientSetting->setUserId(aCall.UserId);
    FClientSetting->setAutoLogin(aCall.AutoLogin ? 1 : 0);
    // No row is passed, so unlike after ApplyLogin the user's own entry is not added to the store
    // here.
    init(nullptr);
    outcome.Ok = true;
    return outcome;
}

void TTalkMgr::setSyncRetryPause(const TRetryPause::TPause& aValue)
{
    // Kept besides being passed on, because the chart manager may not exist when this is called.
    FSyncRetryPause = aValue;
    FSyncChain->setRetryPause(aValue);
    FReadMarkRetry->setPause(aValue);
    if (FOrgChartMgr)
        FOrgChartMgr->setDownloadRetryPause(aValue);
}

// The call object is shared by both functions: the worker fills it in Send, and the main thread
// reads it afterwards in the apply step. aDone runs from that step alone, so a cancelled request
// never calls it.
void TTalkMgr::StartLoginProcessInit(const QString& aEmail, TLoginDone aDone)
{
    const std::shared_ptr<TLoginInitCall> call = PrepareLoginInit(aEmail);
    RunLoginRequest(
        [call](int aTimeLimitMs, const std::atomic<bool>* aAbort) { call->Send(aTimeLimitMs, aAbort); },
        [this, call, done = std::move(aDone)] { done(ApplyLoginInit(*call)); });
}

// The client leaves the session at once, even when the request must first wait for a sign-out. A
// cancelled request takes the client with it, and the next sign-in has to begin again with
// StartLoginProcessInit.
void TTalkMgr::StartLoginProcess(const QString& aAuthNum, const QString& aPassword, const QString& aUUID,
    int aIsOtherClose, int aIsPubPC, TLoginDone aDone)
{
    const std::shared_ptr<TLoginCall> call
        = PrepareLogin(aAuthNum, aPassword, aUUID, aIsOtherClose, aIsPubPC);
    RunLoginRequest(
        [call](int aTimeLimitMs, const std::atomic<bool>* aAbort) { call->Send(aTimeLimitMs, aAbort); },
        [this, call, done = std::move(aDone)] { done(ApplyLogin(*call)); });
}

// The account is switched and the request built right away, before any wait for a sign-out. A
// sign-out still under way is not disturbed by that, as it carries its own copy of the values it
// sends.
void TTalkMgr::StartLoginLegacyProcess(
    const QString& aUserId, const QString& aPassword, bool aAutoLogin, TLegacyLoginDone aDone)
{
    const std::shared_ptr<TLegacyLoginCall> call = PrepareLegacyLogin(aUserId, aPassword, aAutoLogin);
    RunLoginRequest(
        [call](int aTimeLimitMs, const std::atomic<bool>* aAbort) { call->Send(aTimeLimitMs, aAbort); },
        [this, call, done = std::move(aDone)] { done(ApplyLegacyLogin(*call)); });
}

// One sign-in runs at a time: a new one cancels the one before, whether that is waiting or already
// sent. The start is packed into FLoginWaiting so that the same code serves an immediate start and
// one delayed by a sign-out.
void TTalkMgr::RunLoginRequest(TRequestSend aSend, std::function<void()> aApply)
{
    CancelLogin();
    FLoginTask = std::make_unique<TBackgroundTask>();
    FLoginWaiting = [this, send = std::move(aSend), apply = std::move(aApply)] {
        TBackgroundTask& task = *FLoginTask;
        // The time limit is read when the request really starts, so waiting for a sign-out does
        // not use it up. The worker may refer to the task, since destroying the task joins the
        // worker first.
        task.Start(
            [&task, send, limit = TCurlHttpClient::ExchangeTimeLimit()] { SendOnWorker(send, limit, task); },
            apply);
    };
    StartWaitingLogin();
}

// Called for a new sign-in and again at the end of each sign-out request. With two sign-outs under
// way, the end of the first leaves the sign-in waiting and the end of the second starts it. The
// function is moved out before it runs, so it cannot be started twice.
void TTalkMgr::StartWaitingLogin()
{
    // The server takes a sign-in after the sign-out before it, not the reverse.
    if (FLoginWaiting && !LogoutRequestRunning())
        std::exchange(FLoginWaiting, nullptr)();
}

// A sign-in that still waits for a sign-out counts as running too, although nothing has been sent
// for it.
bool TTalkMgr::LoginRunning() const
{
    return FLoginWaiting || (FLoginTask && FLoginTask->Busy());
}

void TTalkMgr::CancelLogin()
{
    // Cleared first, so that a sign-out ending later does not start the sign-in that was just
    // cancelled.
    FLoginWaiting = nullptr;
    // A task that has ended may be the one whose end is running now.
    if (FLoginTask && FLoginTask->Busy())
        FLoginTask.reset();
}

// Takes up the session stored for the account without asking the server: init opens its store and
// the notification receiver connects with the stored values. False when the settings do not know
// the account.
bool TTalkMgr::StartWithDevAuthInfo(const QString& aAuthEmail)
{
    const TTalkClientInfo* record = FClientSetting->getTalkClientInfoByUserId(aAuthEmail);
    if (!record)
        return false;
    FClientSetting->setActiveTalkClient(aAuthEmail, record->getPubDev() == 1);
    if (!FClientSetting->getActiveTalkClientInfo())
        return false;
    init(nullptr);
    return true;
}

void TTalkMgr::InitFolders()
{
    // Without an account folder name the account folder would be the edition
    // folder that holds every account.
    if (FClientSetting->getEncFolderName().isEmpty())
        throw EQuenzaError(QString::fromUtf8(kDBInitFailedText));
    FAppSettingPath = FClientSetting->GetAppSettingPath();
    FDefaultProfilePicStorePath = FClientSetting->GetDefaultProfilePicStorePath();
    // The emoticon and export folders lie under the user's documents and are shared by the
    // accounts, while the settings path is the account's own. The emoticon path ends in a slash,
    // the export path does not.
    FDefaultEmoticonStorePath
        = EditionFolder(QStandardPaths::DocumentsLocation) + QStringLiteral("Res/Icon/");
    FDefaultExportDir = EditionFolder(QStandardPaths::DocumentsLocation) + QStringLiteral("export");
    // Only the account's folder is made private, as the store is placed in it; the three below are
    // ordinary folders.
    MakeFolder(FAppSettingPath, true);
    for (const QString& folder :
        { FDefaultProfilePicStorePath, FDefaultEmoticonStorePath, FDefaultExportDir })
        MakeFolder(folder);
}

// The sign-in routes end here. The settings must already describe the active account, because the
// store's folder, ids and mode are read from them. Raises EQuenzaError when the account has no
// folder name or the store fails its schema check.
void TTalkMgr::init(const TBuddyRow* aMyBuddy)
{
    InitFolders();
    StopContactsRead();
    // Dropped before the new store is made: a plain assignment would construct the new one first,
    // with the old one still open, perhaps on the same file after a repeated sign-in.
    FDBMgr.reset();
    FDBMgr = std::make_unique<TDbMgr>(FAppSettingPath, FClientSetting->getTalkId(), FClientSetting->getUUID(),
        FClientSetting->getPubDev() == 1, FClientSetting->getUserId());
    FDBMgr->SetErrorReportGateway(FEndpoints.LoginGatewayHost, FEndpoints.LoginGatewayPort);
    // A change of the write state may be noticed on a thread other than the main one. The callback
    // therefore just posts, and ReportStoreWriteState reads the state when it runs.
    FDBMgr->setOnWriteStateChanged([call = FStoreWriteStateCall.get()] { call->Post(); });
    ReportStoreWriteState(); // a notice about the store before goes
    if (!FDBMgr->doDBSchemaCheckAndRecovery()) {
        // A store that failed its check is not left behind, so the code that tests FDBMgr for null
        // finds none.
        FDBMgr.reset();
        throw EQuenzaError(QString::fromUtf8(kDBInitFailedText));
    }
    if (aMyBuddy && !FDBMgr->checkBuddyExist(aMyBuddy->TalkId))
        FDBMgr->addBuddy(*aMyBuddy);
    // Started before the receiver: what the receiver reports while the contacts are being read is
    // put into FNewsWhileReading instead of reaching the dispatcher.
    StartContactsRead();
    StartNotiReceiver();
}

// Reports changes, not states: readings of false, true, true, false raise two events, one with
// true and one with false. A session without a store counts as not failing, which clears a notice
// left by the store before.
void TTalkMgr::ReportStoreWriteState()
{
    const bool failing = FDBMgr && FDBMgr->WritesFailing();
    if (failing == FStoreWritesFailing)
        return;
    // Updated before the event, so a handler that leads back here finds no change and raises
    // nothing again.
    FStoreWritesFailing = failing;
    AddLog(failing ? lolError : lolInfo,
        failing ? QStringLiteral("TTalkMgr / the store cannot write")
                : QStringLiteral("TTalkMgr / the store writes again"));
    if (FEvents.OnStoreWriteState)
        FEvents.OnStoreWriteState(failing);
}

// Builds a new receiver for the account now active instead of changing the old one, which is
// stopped and destroyed first so that two never report to the session at once.
void TTalkMgr::StartNotiReceiver()
{
    if (FNotiRcvAgent)
        FNotiRcvAgent->SetActive(false);
    FNotiRcvAgent.reset();
    FNotiRcvAgent = std::make_unique<TClientNotiRcvAgent>(FClientSetting->getTalkHost(), FEndpoints.NotiPort);
    // The handlers and ids are set before SetActive below, because an active receiver may connect
    // and report at any moment.
    FNotiRcvAgent->setOnNotiMsg(
        [this](TClientNotiRcvAgent*, const nlohmann::ordered_json& aNoti) { NotiReceived(aNoti); });
    FNotiRcvAgent->setOnNotiConnected([this](TClientNotiRcvAgent*) { NotiConnected(); });
    FNotiRcvAgent->setOnNotiDisconnected(
        [this](TClientNotiRcvAgent*, int aErrCode) { NotiDisconnected(aErrCode); });
    FNotiRcvAgent->setOnRequireSessKey(
        [this](TClientNotiRcvAgent*, QString& aAuthenticator, QString& aSessKey) {
            NotiRequireSessKey(aAuthenticator, aSessKey);
        });
    FNotiRcvAgent->setTalkID(FClientSetting->getTalkId());
    FNotiRcvAgent->setStID(FClientSetting->getLastSTID());
    FNotiRcvAgent->setUserID(FClientSetting->getUserId());
    FNotiRcvAgent->SetActive(true);
}

// ---------------------------------------------------------------------------
// Sign-out and the active state

void TTalkMgr::setActive(bool aValue)
{
    // A repeated value does nothing, so a sign-out of a session that was never active neither runs
    // DoDeactivate nor raises the event.
    if (aValue == FActive)
        return;
    // Set before the work, so that code called from DoActivate or DoDeactivate sees the new state.
    // An error does not take it back: it is logged, and the event below still reports the value
    // set here.
    FActive = aValue;
    try {
        if (aValue) {
            // The inner try marks the user as initialized even when the activation fails, then
            // passes the error on to the outer one, which logs it.
            try {
                DoActivate();
            } catch (...) {
                if (!FClientSetting->getUserInitializaed())
                    FClientSetting->SetUserInitialized(true);
                throw;
            }
            if (!FClientSetting->getUserInitializaed())
                FClientSetting->SetUserInitialized(true);
        } else {
            DoDeactivate();
        }
    } catch (const std::exception& e) {
        AddLog(lolError, "TalkMgr Active Change Exception : " + QString::fromUtf8(e.what()));
    }
    if (!FCloseParam && FEvents.OnTalkMgrActive)
        FEvents.OnTalkMgrActive(FActive);
}

// Signs out on this device whatever becomes of the request: the server is told in the background,
// and neither a failure to start that nor its result holds up the steps below.
void TTalkMgr::doLogoutProcess(bool aNeedLogoutRequest)
{
    if (aNeedLogoutRequest) {
        FLoginClient.reset();
        // The session's values as they are now: the store forgets them below.
        try {
            SendLogoutRequest(
                [host = FClientSetting->getTalkHost(), port = FEndpoints.RestPort,
                    talkId = FClientSetting->getTalkId(), userId = FClientSetting->getUserId(),
                    stid = FClientSetting->getLastSTID(), sessKey = FClientSetting->getSessKey(),
                    auth = Authenticator()](int aTimeLimitMs, const std::atomic<bool>* aAbort) {
                    // The client is created on the worker, inside the request, so the request
                    // shares nothing with the session and can outlast its sign-out.
                    TLoginRestClient client(host, port, QStringLiteral("/talkex/logout"));
                    client.setTotalTimeOut(aTimeLimitMs);
                    client.HttpClient()->SetAbortFlag(aAbort);
                    client.doLogoutProcess(talkId, userId, stid, sessKey, auth);
                });
        } catch (const std::exception& e) {
            AddLog(lolWarn, ExceptionLogText("TTalkMgr.doLogoutProcess", e));
        }
    }
    AddLog(lolInfo, "user delete auth info : logout");
    // Must come after the request has been given its copies: from here on the settings no longer
    // have the session's key and ids.
    FClientSetting->deleteSetting();
    setActive(false);
    // Needed besides setActive, which returns at once when the session was not active yet while a
    // contacts read may already be running since init.
    StopContactsRead();
    // Signed in but not yet active: the receiver would go on connecting with
    // the session just forgotten.
    if (FNotiRcvAgent && FNotiRcvAgent->GetActive())
        FNotiRcvAgent->SetActive(false);
}

// Unlike doLogoutProcess this keeps the account's settings and just turns the automatic sign-in
// off. PrepareLegacyLogin needs the stored record for the next sign-in with a password.
void TTalkMgr::doLogoutLegacyProcess(bool aNeedLogoutRequest)
{
    if (aNeedLogoutRequest && FClientSetting->getActiveTalkClientInfo()) {
        try {
            // The request is built here from the settings and then moves into the function, so
            // later changes to the settings do not reach it.
            SendLogoutRequest([request = TLegacySign(*FClientSetting, FEndpoints.RestPort,
                                   FClientSetting->getUserId(), QString(), 1)](int aTimeLimitMs,
                                  const std::atomic<bool>* aAbort) { request.Send(aTimeLimitMs, aAbort); });
        } catch (const std::exception& e) {
            AddLog(lolWarn, ExceptionLogText("TTalkMgr.doLogoutLegacyProcess", e));
        }
    }
    FClientSetting->setAutoLogin(0);
    setActive(false);
    StopContactsRead();
    if (FNotiRcvAgent && FNotiRcvAgent->GetActive())
        FNotiRcvAgent->SetActive(false);
}

void TTalkMgr::SendLogoutRequest(TRequestSend aSend)
{
    // Requests that have ended are removed here, when the next one is sent, and not from their own
    // end, where the task would destroy itself while still running its callback.
    std::erase_if(
        FLogoutRequests, [](const std::unique_ptr<TBackgroundTask>& aTask) { return !aTask->Busy(); });
    // The list holds pointers, so the reference taken by the worker stays valid when further
    // requests make the list grow.
    TBackgroundTask& task = *FLogoutRequests.emplace_back(std::make_unique<TBackgroundTask>());
    task.Start([&task, send = std::move(aSend),
                   limit = TCurlHttpClient::ExchangeTimeLimit()] { SendOnWorker(send, limit, task); },
        [this] { StartWaitingLogin(); });
}

bool TTalkMgr::LogoutRequestRunning() const
{
    return std::any_of(FLogoutRequests.begin(), FLogoutRequests.end(),
        [](const std::unique_ptr<TBackgroundTask>& aTask) { return aTask->Busy(); });
}

// Waits without ending anything; a request still busy afterwards is ended by the destructor. The
// bound is shared: of 2000 ms, a first request that takes 1500 leaves 500 for the second.
void TTalkMgr::LetLogoutRequestsEnd(std::chrono::milliseconds aBound)
{
    const auto deadline = std::chrono::steady_clock::now() + aBound;
    for (const std::unique_ptr<TBackgroundTask>& task : FLogoutRequests)
        if (!task->WaitForJob(deadline)) {
            // One missed deadline ends the loop, as the time is used up for the remaining requests
            // too.
            AddLog(lolWarn, QStringLiteral("TTalkMgr / a sign-out request did not end before the quit"));
            return;
        }
}

void TTalkMgr::SetSendMyState(TUserStateType aValue)
{
    // Without a state checker the value is dropped, not remembered for later. MyState answers none
    // in the same case.
    if (FUserStateChecker)
        FUserStateChecker->SetUserState(aValue);
}

std::optional<TUserStateType> TTalkMgr::MyState() const
{
    if (!FUserStateChecker)
        return std::nullopt;
    return FUserStateChecker->GetUserState();
}

std::optional<TLegacyParam> TTalkMgr::LoginLegacyParam() const
{
    if (!FLoginClient)
        return std::nullopt;
    return FLoginClient->getLegacyParam();
}

bool TTalkMgr::LoginSessionGone() const
{
    return FLoginClient && FLoginClient->TempSessionGone();
}

void TTalkMgr::SignalToNotiAgent()
{
    // The signal is meant for a receiver that is active but has no connection; one that is
    // connected or stopped is left alone.
    if (FNotiRcvAgent && FNotiRcvAgent->GetActive() && !FNotiRcvAgent->GetConnected())
        FNotiRcvAgent->SetConnectedSignal();
}

// ---------------------------------------------------------------------------
// Helpers

QString TTalkMgr::Authenticator() const
{
    return FClientSetting->Authenticator();
}

QString TTalkMgr::GetFileStorePath() const
{
    return FClientSetting->getUserFileStorePath();
}

void TTalkMgr::SetFileStorePath(const QString& aValue)
{
    if (aValue != FClientSetting->getUserFileStorePath())
        FClientSetting->setUserFileStorePath(aValue);
}

// With "img_" and "png" at 9 seconds and 123 milliseconds past the minute, the name ends in
// 09123.png. The parts are joined without a separator, so the store path has to end in one. No
// file is made: a name counts as taken once the caller has written it.
QString TTalkMgr::getStoreUniqueFileName(const QString& aPreName, const QString& aExtName) const
{
    const auto candidate = [&] {
        return QStringLiteral("%1%2%3.%4")
            .arg(GetFileStorePath(), aPreName,
                QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz")), aExtName);
    };
    QString result = candidate();
    try {
        for (int i = 0; i < kUniqueNameTries; ++i) {
            // Made anew in each pass, since a QFileInfo may keep what it once read about a file
            // and would miss a change.
            const QFileInfo info(result);
            if (info.dir().exists() && !info.exists())
                return result;
            // A missing folder costs one try: it is made here, and after the pause the next pass
            // finds it and returns a fresh name.
            if (!info.dir().exists())
                QDir().mkpath(info.absolutePath());
            QThread::msleep(kUniqueNamePauseMs);
            result = candidate();
        }
    } catch (const std::exception& e) {
        AddLog(lolWarn, ExceptionLogText("TTalkMgr.getStoreUniqueFileName", e));
    }
    // Reached when the tries are used up or an error was caught. The last candidate is returned
    // without having been checked, so the caller gets a name in every case.
    return result;
}

void TTalkMgr::doLogCurrentState() const
{
    AddLog(lolInfo, "------TalkMgr State Start-------------");
    // The user's state and the connection go to the log at the levels below 2; from 2 on just the
    // two frame lines are written.
    if (GetLoggingLevel() < 2) {
        AddLog(lolInfo,
            ">>>>>> 상태 : " + (FUserStateChecker ? FUserStateChecker->GetDebugString() : QString()));
        const bool connected = FNotiRcvAgent && FNotiRcvAgent->GetConnected();
        AddLog(
            lolInfo, QStringLiteral(">>>>>> Noti Connection Connected : ") + (connected ? "True" : "False"));
    }
    AddLog(lolInfo, "------TalkMgr State End-------------");
}

// ---------------------------------------------------------------------------
// The sync chain's entry points and what it tells

bool TTalkMgr::ParseIMSyncdata(TMsgSyncAgtStatus& aStatusObj, nlohmann::ordered_json& aJsonArr)
{
    // The array is not const here, unlike that of the profile sync: messages may be moved out of
    // it, so a caller must not count on its content afterwards.
    return FSyncChain->ParseIMSyncdata(aStatusObj, aJsonArr);
}

void TTalkMgr::TalkSyncComplete(const TAgtReqStatus& aStatus, bool aIsIMSync)
{
    // The chain is made in the constructor, so these calls need no null check, unlike those to
    // FDBMgr or FOrgChartMgr, which come and go with the session.
    FSyncChain->TalkSyncComplete(aStatus, aIsIMSync);
}

void TTalkMgr::ParsePASyncdata(TProfileSyncAgtStatus& aStatusObj,
    const nlohmann::ordered_json& aProfileJsonArr, const QString& aStatusList)
{
    FSyncChain->ParsePASyncdata(aStatusObj, aProfileJsonArr, aStatusList);
}

void TTalkMgr::ProfileSyncComplete(const TAgtReqStatus& aStatus)
{
    FSyncChain->ProfileSyncComplete(aStatus);
}

void TTalkMgr::RequestProfSyncAfterLatency(ESyncType aSyncType)
{
    FSyncChain->RequestProfSyncAfterLatency(aSyncType);
}

void TTalkMgr::SystemAutoIdleHandler()
{
    FSyncChain->SystemAutoIdleHandler();
}

void TTalkMgr::SystemBusyFiveMinHandler()
{
    FSyncChain->SystemBusyFiveMinHandler();
}

bool TTalkMgr::IsMsgSynced() const
{
    return FSyncChain->IsMsgSynced();
}

int TTalkMgr::IsProfileSynced() const
{
    return FSyncChain->IsProfileSynced();
}

qint64 TTalkMgr::LastSyncPrivSeq() const
{
    return FSyncChain->LastSyncPrivSeq();
}

qint64 TTalkMgr::LastSyncCommSeq() const
{
    return FSyncChain->LastSyncCommSeq();
}

// ---------------------------------------------------------------------------
// The push dispatcher's and the handshake handler's entry points

void TTalkMgr::NotiConnected()
{
    // Kept in order while the contacts are read, so a connection, its messages and its loss are
    // handled in the sequence they came. The kept function calls this method again, so
    // FReadingContacts must be false by the time it is run, or it would be queued once more.
    if (FReadingContacts)
        FNewsWhileReading.push_back([this] { NotiConnected(); });
    else
        FPushDispatcher->NotiConnected();
}

void TTalkMgr::NotiDisconnected(int aErrCode)
{
    if (FReadingContacts)
        FNewsWhileReading.push_back([this, aErrCode] { NotiDisconnected(aErrCode); });
    else
        FPushDispatcher->NotiDisconnected(aErrCode);
}

void TTalkMgr::NotiReceived(const nlohmann::ordered_json& aNoti)
{
    // The notice is copied into the function, as the reference is valid only during this call.
    if (FReadingContacts)
        FNewsWhileReading.push_back([this, aNoti] { NotiReceived(aNoti); });
    else
        FPushDispatcher->NotiReceived(aNoti);
}

void TTalkMgr::NotiRequireSessKey(QString& aAuthenticator, QString& aSessKey) const
{
    // Not queued like the three above: the receiver waits for the two values, which have to be
    // filled in before this returns.
    FPushDispatcher->NotiRequireSessKey(aAuthenticator, aSessKey);
}

bool TTalkMgr::recvCommTblMsg(const nlohmann::ordered_json& aJsonArray)
{
    return FPushDispatcher->recvCommTblMsg(aJsonArray);
}

void TTalkMgr::onMsgNotiOKClickEvent(std::unique_ptr<TMsgNotiInfo> aInfo)
{
    FPushDispatcher->onMsgNotiOKClickEvent(std::move(aInfo));
}

void TTalkMgr::confirmInviteSecretRoom(const QString& aRoomId, const QString& aFromTalkId,
    const QString& aFromName, const QString& aFromUserId, bool aAccept)
{
    FHandShakeHandler->confirmInviteSecretRoom(aRoomId, aFromTalkId, aFromName, aFromUserId, aAccept);
}

// ---------------------------------------------------------------------------
// The profile publisher's entry points

bool TTalkMgr::updateMyProfile(const QString& aUserName, const QString& aUserNic, const QString& aUserTel,
    const QString& aImageBase64, const QString& aImagePath, const QString& aOfficeTel,
    const QString& aOfficeExt)
{
    return FProfilePublisher->updateMyProfile(
        aUserName, aUserNic, aUserTel, aImageBase64, aImagePath, aOfficeTel, aOfficeExt);
}

// The steps of updateMyProfile one by one, for callers that must not block during the exchange.
// SendProfileUpdate takes an abort flag and works on the update alone, which ApplyProfileUpdate
// then reads. Without a value there is nothing to send.
std::optional<TTalkMgr::TProfileUpdate> TTalkMgr::PrepareProfileUpdate(const QString& aUserName,
    const QString& aUserNic, const QString& aUserTel, const QString& aImageBase64, const QString& aImagePath,
    const QString& aOfficeTel, const QString& aOfficeExt) const
{
    return FProfilePublisher->PrepareProfileUpdate(
        aUserName, aUserNic, aUserTel, aImageBase64, aImagePath, aOfficeTel, aOfficeExt);
}

void TTalkMgr::SendProfileUpdate(TProfileUpdate& aUpdate, const std::atomic<bool>* aAbort)
{
    FProfilePublisher->SendProfileUpdate(aUpdate, aAbort);
}

bool TTalkMgr::ApplyProfileUpdate(const TProfileUpdate& aUpdate)
{
    return FProfilePublisher->ApplyProfileUpdate(aUpdate);
}

int TTalkMgr::sendMyProfileForUpdate(const QString& aUserName, const QString& aUserNick,
    const QString& aUserImgUrl, const QString& aUserTel, const QString& aProfilePicUrl, int aProfilePicVer,
    int aProfileVer, const QString& aOfficeTel, const QString& aOfficeExt)
{
    return FProfilePublisher->sendMyProfileForUpdate(aUserName, aUserNick, aUserImgUrl, aUserTel,
        aProfilePicUrl, aProfilePicVer, aProfileVer, aOfficeTel, aOfficeExt);
}

bool TTalkMgr::sendOrgChart(const QString& aOrgFilePath, int aOcVer)
{
    return FProfilePublisher->sendOrgChart(aOrgFilePath, aOcVer);
}

std::function<bool(const QString& aOrgFilePath, const std::atomic<bool>* aStop)>
TTalkMgr::PrepareOrgChartSend(int aOcVer) const
{
    // Returns the sending as a function to be run later, with a stop flag that lets its owner end
    // it early; sendOrgChart does the whole in one call.
    return FProfilePublisher->PrepareOrgChartSend(aOcVer);
}

bool TTalkMgr::doSendBroadCastMsg(const QString& aMsg)
{
    return FProfilePublisher->doSendBroadCastMsg(aMsg);
}

TTalkMgr::TSendNotice TTalkMgr::PrepareBroadCastMsg(const QString& aMsg) const
{
    return FProfilePublisher->PrepareBroadCastMsg(aMsg);
}

bool TTalkMgr::downloadUserProfile(
    const QString& aTalkId, const QString& aPicUrl, int aPicVer, QString& aSavedFileName)
{
    return FProfilePublisher->downloadUserProfile(aTalkId, aPicUrl, aPicVer, aSavedFileName);
}

std::function<bool(QString& aSavedFileName, const std::atomic<bool>* aStop)>
TTalkMgr::PrepareUserProfileDownload(const QString& aTalkId, const QString& aPicUrl, int aPicVer)
{
    // As with the chart, the download itself happens when the returned function is called. Its
    // result is the bool, and the name of the saved file comes back through the reference.
    return FProfilePublisher->PrepareUserProfileDownload(aTalkId, aPicUrl, aPicVer);
}

void TTalkMgr::GWOrgChartUpdated(const QString& aUserName)
{
    FProfilePublisher->GWOrgChartUpdated(aUserName);
}

bool TTalkMgr::PublishMyState(TUserStateType aStatus)
{
    return FProfilePublisher->PublishMyState(aStatus);
}

bool TTalkMgr::publishDeviceIdleStatus(EDevIdleStatus aStatus)
{
    return FProfilePublisher->publishDeviceIdleStatus(aStatus);
}

QString TTalkMgr::MakeMsgIDforProfilePicture(const QString& aText)
{
    return TProfilePublisher::MakeMsgIDforProfilePicture(aText);
}

// ---------------------------------------------------------------------------
// What one component asks of another, passed on

void TTalkMgr::PostToMsgPump(std::unique_ptr<TPMsgObj> aMsg)
{
    // The message comes back through the handler set in the constructor, which gives it to the
    // dispatcher's WebCallBackMsgReceive. Ownership goes with it, so the caller has nothing left
    // to use afterwards.
    FASyncMsgReceiver->PushMsg(std::move(aMsg));
}

std::vector<THandShakeOutcome> TTalkMgr::recvHandShakeMsgs(const std::vector<nlohmann::ordered_json>& aList)
{
    // The components know the session through their host interfaces and not one another, so a call
    // between two of them passes through here. The outcomes go back to the asking side unchanged.
    return FHandShakeHandler->recvHandShakeMsgs(aList);
}

void TTalkMgr::recvExternalLinkMsgs(const std::vector<nlohmann::ordered_json>& aMsgList)
{
    FPushDispatcher->recvExternalLinkMsgs(aMsgList);
}

std::vector<QString> TTalkMgr::answerJoinBroadcasts(const std::vector<nlohmann::ordered_json>& aList)
{
    return FPushDispatcher->answerJoinBroadcasts(aList);
}

void TTalkMgr::JoinBroadcastsKept()
{
    FSyncChain->JoinBroadcastsKept();
}

void TTalkMgr::PatchMyProfile()
{
    FProfilePublisher->PatchMyProfile();
}

void TTalkMgr::RestartSyncChain()
{
    FSyncChain->RestartSyncChain();
}

void TTalkMgr::UpdateParserIdentity()
{
    // A sync parser works with copies of the user's id and name, because it runs on a worker and
    // must not read what the main thread changes. A new identity therefore has to be handed on
    // explicitly.
    FSyncChain->UpdateParserIdentity();
}
