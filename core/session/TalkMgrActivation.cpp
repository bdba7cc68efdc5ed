// Activation and deactivation of the session: the parts it owns while
// active and how they are wired to the session; the domain policy; the
// publish and transfer agents' callbacks and the sleep/wake handler.
#include "core/session/DomainPolicyFetch.h"
#include "core/session/TalkMgr.h"

#include "comm/agent/AgentRestClient.h"
#include "comm/agent/TalkPaths.h"
#include "comm/files/ClientHttploadAgent.h"
#include "comm/login/LoginRestClient.h"
#include "comm/noti/ClientNotiRcvAgent.h"
#include "comm/notilink/MsgNotiMgr.h"
#include "comm/presence/BGReqAgent.h"
#include "comm/presence/PMMonLogindObj.h"
#include "comm/presence/UserStateChecker.h"
#include "comm/profreq/ProfReqLatencyAgent.h"
#include "comm/publish/ClientMsgPubAgent.h"
#include "comm/sync/ClientMsgSyncAgent.h"
#include "comm/sync/ClientProfileSyncAgent.h"
#include "core/buddy/BuddyMgr.h"
#include "core/indv/IndvSettings.h"
#include "core/macro/MacroMgr.h"
#include "core/orgchart/OrgChartHost.h"
#include "core/orgchart/OrgChartMgr.h"
#include "core/plugin/PluginAppMgr.h"
#include "core/room/ChatRoom.h"
#include "core/room/ChatRoomMgr.h"
#include "core/room/ChatRoomMgrHost.h"
#include "core/session/SyncMsgParser.h"
#include "core/store/DbMgr.h"
#include "foundation/base/Logger.h"
#include "foundation/base/PelkoDateUtil.h"
#include "foundation/base/QuenzaError.h"
#include "foundation/client/ClientLib.h"
#include "foundation/crypto/PelkoCryptoFmx.h"
#include "foundation/jsonspec/TalkJsonSpec.h"
#include "foundation/settings/TalkClientSetting.h"
#include "foundation/thread/BackgroundTask.h"

#include <QCoreApplication>

#include <exception>
#include <utility>

namespace {

constexpr char kMsgSyncPath[] = "/talkex/requestmsgsync";
constexpr char kProfileSyncPath[] = "/talkex/requestprofsync";
constexpr char kDomainPolicyPath[] = "/talkex/getdomainpolicy";
constexpr char kProfileSyncTable[] = "pa";

// One creation step of the activation: a failure is logged and the step's
// object stays null, so later steps and handlers check it before use.
template <class Step> void Guarded(const char* aFailText, const char* aClassName, Step&& aStep)
{
    // Only exceptions derived from std::exception are caught; anything else leaves the activation.
    // Catching here, step by step, lets a session start with one of its parts missing instead of
    // not at all.
    try {
        aStep();
    } catch (const std::exception& e) {
        AddLog(lolError, QString::fromUtf8(aFailText) + " : " + QString::fromUtf8(e.what()));
    }
    // Logged after a failure as well, so this line only shows that the step was reached and left.
    // Whether the object exists is told by the absence of an error line just before it.
    AddLog(lolInfo, QStringLiteral("TalkMgr Do Active ") + QString::fromUtf8(aClassName));
}

// A request agent of the signed-in account: the settings store's REST hooks
// (headers, body encryption, reply decryption) and the session's identity.
void PrepareAgent(TClientBaseAgent& aAgent, const TTalkClientSetting& aSetting)
{
    // Called while an agent is being built and before its SetActive, so the agent starts with a
    // complete identity. The values are read from the settings once, here; every activation builds
    // new agents and so reads them again.
    aAgent.RestClient().BindToSetting(aSetting);
    aAgent.setTalkID(aSetting.getTalkId());
    aAgent.setUserID(aSetting.getUserId());
    aAgent.setStID(aSetting.getLastSTID());
    aAgent.setSessKey(aSetting.getSessKey());
    aAgent.setAuthenticator(aSetting.Authenticator());
}

} // namespace

// ---------------------------------------------------------------------------
// Activation

void TTalkMgr::DoActivate()
{
    AddLog(lolInfo, "TalkMgr Do Active Start");
    // Gets the store and the settings by reference, so both must exist before activation.
    // DoDeactivate calls the matching Deinit before it frees the store.
    TIndvSettings::Init(*FDBMgr, *FClientSetting, FEndpoints.RestPort);

    // The one step the session cannot do without. It comes first because the code below uses
    // FBuddyMgr unchecked, and CreateMacroMgr passes it on.
    Guarded("TBuddyMgr.Create Exception", "TBuddyMgr", [this] { CreateBuddyMgr(); });
    if (!FBuddyMgr || !FBuddyMgr->Buddy()) {
        AddLog(lolError, QString::fromUtf8(kSessionInitFailedText));
        if (FEvents.OnFatalError)
            FEvents.OnFatalError(QString::fromUtf8(kSessionInitFailedText));
        else
            QCoreApplication::exit(1);
        // QCoreApplication::exit only asks the event loop to end and then returns, so this return
        // is what keeps the remaining steps from running without contacts.
        return;
    }
    FSyncChain->UpdateParserIdentity();
    // Asked before the room manager exists. If the request cannot even be built,
    // DomainPolicyAnswered runs inside this call, which is one reason why DomainPolicyUpdated
    // checks FChatRoomMgr.
    checkDomainPolicy();
    // No publish agent has any message yet: one still being sent was lost with the agent before.
    FDBMgr->failUnsentMsgs();

    // The order of the steps matters in two places: CreateMsgPubAgent links itself to the upload
    // agent if there is one, and CreateMacroMgr takes the raw pointer of the room manager. Moving
    // either step ahead of what it uses would leave that link empty for the whole session.
    Guarded(
        "TClientHttpUploadAgent.Create Exception", "TClientHttpUploadAgent", [this] { CreateUploadAgent(); });
    Guarded("TClientHttpDownloadAgent.Create Exception", "TClientHttpDownloadAgent",
        [this] { CreateDownloadAgent(); });
    Guarded("TClientMsgPubAgent.Create Exception", "TClientMsgPubAgent", [this] { CreateMsgPubAgent(); });
    Guarded("TMsgNotiMgr.Create Exception", "TMsgNotiMgr", [this] { CreateMsgNotiMgr(); });
    Guarded("TClientMsgSyncAgent.Create Exception", "TClientMsgSyncAgent", [this] { CreateMsgSyncAgent(); });
    Guarded("TClientProfileSyncAgent.Create Exception", "TClientProfileSyncAgent",
        [this] { CreateProfileSyncAgent(); });
    Guarded("TChatRoomMgr.Create Exception", "TChatRoomMgr", [this] { CreateChatRoomMgr(); });
    Guarded("TOrgChartMgr.Create Exception", "TOrgChartMgr", [this] { CreateOrgChartMgr(); });
    FBuddyMgr->addGWBotProfile();
    Guarded("TMacroMgr.Create Exception", "TMacroMgr", [this] { CreateMacroMgr(); });
    // Read marks an earlier run sent that the server never took.
    ResendOwedReadMarks();

    // After a fresh sign-in (not a stored session) the login client is still here.
    if (FLoginClient)
        FProfilePublisher->broadCastMyBuddyInfo();
    FLoginClient.reset();

    StartPresence();
    // Needs both agents: the uploader does the fetching, but the address to ask comes from the
    // publish agent. If either creation failed, the prefetch is left out.
    if (FUploadAgent && FMsgPubAgent)
        FUploadAgent->PrefetchFileUpLimitSize(FClientSetting->getTalkId(), FClientSetting->getLastSTID(),
            Authenticator(), FClientSetting->getSessKey(), FMsgPubAgent->GetFileAccessAuthReqURL());
    AddLog(lolInfo, "TalkMgr Do Active End");

    FSyncChain->Reset();
    FHandShakeHandler->Reset();
    if (FProfileSyncAgent)
        FProfileSyncAgent->requestSync(kProfileSyncTable, stProfileOnly, QString());
    // Reached only when the contacts were built; an activation that gave up above leaves the
    // earlier login date as it was.
    FClientSetting->setLastLoginDate(QDateTime::currentDateTime());
}

// What the read ahead of the activation found: the contacts, or what the
// store raised; and whether it cleared the table first.
struct TTalkMgr::TContactsRead {
    TBuddyMgr::TStoredContacts Contacts;
    // Carries an exception from the worker to CreateBuddyMgr, which raises it again there, inside
    // the guarded step. Null when the read went well.
    std::exception_ptr Failure;
    // Compared with the setting at the time of creation; a read made under the other assumption is
    // not used.
    bool Cleared = false;
};

// Reads the stored contacts on a worker so that CreateBuddyMgr can later take them over
// ready-made. The worker uses raw pointers to the store and the settings, so StopContactsRead must
// run before either is freed, as DoDeactivate does.
void TTalkMgr::StartContactsRead()
{
    // Shared by the two callbacks below: the worker fills the record and the completion publishes
    // it. Being shared, it stays alive until the last of them lets go, whatever happens to the
    // session's own members.
    auto read = std::make_shared<TContactsRead>();
    read->Cleared = !FClientSetting->getUserInitializaed();
    FContactsReadTask = std::make_unique<TBackgroundTask>();
    FReadingContacts = true;
    FContactsReadTask->Start(
        // On the worker: the store reads apart; the records and their pictures are of no directory yet.
        [read, store = FDBMgr.get(), setting = FClientSetting.get()] {
            try {
                read->Contacts = TBuddyMgr::ReadStoredContacts(*store, *setting, read->Cleared);
            } catch (...) {
                // Kept rather than logged here, so that a failed read ends up where a failed
                // creation does: in the guarded step of DoActivate.
                read->Failure = std::current_exception();
            }
        },
        [this, read] {
            // Stored before the waiting news is run, so that whatever that news sets off already
            // finds the contacts.
            FContactsRead = read;
            ContactsReadDone();
        });
}

// Gives up a read under way as well as a finished result nobody took. The waiting news is
// discarded without being run, unlike in ContactsReadDone. Calling this with no read started does
// no harm, since each member is then merely emptied again.
void TTalkMgr::StopContactsRead()
{
    FContactsReadTask.reset();
    FContactsRead.reset();
    FReadingContacts = false;
    FNewsWhileReading.clear();
}

void TTalkMgr::ContactsReadDone()
{
    // Cleared before the news is run. The loop below can then take a set flag as the sign that one
    // of the items started a new read.
    FReadingContacts = false;
    // In the order it came; news that ends the session drops the rest.
    const std::vector<std::function<void()>> news = std::exchange(FNewsWhileReading, {});
    // Remembered only to be compared, never dereferenced: the store's address stands for the
    // session the news belongs to.
    const TDbMgr* store = FDBMgr.get();
    for (const std::function<void()>& item : news) {
        // Checked before each item, because the previous one may have changed the session. With
        // three items waiting and the second one leading to DoDeactivate, FDBMgr is null when the
        // third comes up, so the third is not run. The list was moved out of the member
        // beforehand, so items may queue further news without disturbing this loop.
        if (FDBMgr.get() != store || FReadingContacts)
            break;
        item();
    }
}

// Builds the contact directory from the read made ahead, if there is a fitting one, and otherwise
// from the store directly. Callers need not care which way was taken: both end with the same
// callbacks set.
void TTalkMgr::CreateBuddyMgr()
{
    const bool clear = !FClientSetting->getUserInitializaed();
    // Taken out of the member, so a result is used once at most; its contacts are moved away below
    // and would be of no use to a later activation.
    const std::shared_ptr<TContactsRead> read = std::exchange(FContactsRead, nullptr);
    // Example: the read began while the user was not initialised, so Cleared is true. If the
    // setting says initialised by now, clear is false, the two differ, and the result is dropped
    // in favour of the constructor that gets the flag.
    if (read && read->Cleared == clear) {
        // Leaves FBuddyMgr null, which DoActivate treats as the fatal case.
        if (read->Failure)
            std::rethrow_exception(read->Failure);
        FBuddyMgr = std::make_unique<TBuddyMgr>(
            *FDBMgr, *FClientSetting, FClientSetting->getTalkId(), std::move(read->Contacts));
    } else {
        FBuddyMgr = std::make_unique<TBuddyMgr>(*FDBMgr, *FClientSetting, FClientSetting->getTalkId(), clear);
    }
    FBuddyMgr->setOnBuddyProfileUpdateEvent([this] { FPushDispatcher->onBuddyProfileUpdateEvent(); });
    FBuddyMgr->setOnBuddyStatusUpdateEvent([this] { FPushDispatcher->onBuddyStatusUpdateEvent(); });
    FBuddyMgr->setOnPrepareUserProfileDownload(
        [this](const QString& aTalkId, const QString& aPicUrl, int aPicVer) {
            return PrepareUserProfileDownload(aTalkId, aPicUrl, aPicVer);
        });
}

void TTalkMgr::CreateUploadAgent()
{
    FUploadAgent = std::make_unique<TClientHttpUploadAgent>();
    // The last argument tells the shared handler which direction the status belongs to: true here,
    // false in CreateDownloadAgent.
    FUploadAgent->setOnProgress([this](TClientHttploadAgent&, std::unique_ptr<THttpFileStatusMsgObj> aMsg) {
        HandFileStatusToRoom(std::move(aMsg), true);
    });
    // Started only after the progress handler is set, so no report can come before there is
    // someone to take it.
    FUploadAgent->SetActive(true);
}

void TTalkMgr::CreateDownloadAgent()
{
    FDownloadAgent = std::make_unique<TClientHttpDownloadAgent>();
    FDownloadAgent->setOnProgress([this](TClientHttploadAgent&, std::unique_ptr<THttpFileStatusMsgObj> aMsg) {
        HandFileStatusToRoom(std::move(aMsg), false);
    });
    FDownloadAgent->SetActive(true);
}

void TTalkMgr::CreateMsgPubAgent()
{
    // Built in a local and handed to the member as the last step. If anything in between throws,
    // FMsgPubAgent stays null and the checks elsewhere see that there is no publisher.
    auto agent = std::make_unique<TClientMsgPubAgent>(
        FClientSetting->getTalkHost(), FEndpoints.RestPort, QString::fromLatin1(talkpath::kPublishMsg));
    agent->setOnMsgPublishingUpdate([this](const nlohmann::ordered_json& aJson) { TalkMsgPubUpdate(aJson); });
    agent->setOnWorkComplete([this](const TAgtReqStatus& aStatus, bool) { TalkMsgPubComplete(aStatus); });
    // Links the two agents in both directions: the publisher passes a message's file to PostFile,
    // and the uploader reports its thread status back to the publisher. Without an upload agent
    // neither callback is set, and the publisher is still created.
    if (TClientHttpUploadAgent* uploader = FUploadAgent.get()) {
        agent->setOnFileUploadCallBack(
            [uploader](const QString& aMsgID, const QString& aTalkID, const QString& aRoomID,
                const QString& aFilePath, const QString& aSTID, const QString& aAuthenticator,
                const QString& aSessKey, const QString& aReqAuthUrl, const QString& aSecretKey,
                int aFileType) {
                uploader->PostFile(aMsgID, aTalkID, aRoomID, aFilePath, aSTID, aAuthenticator, aSessKey,
                    aReqAuthUrl, aSecretKey, aFileType);
            });
        TClientMsgPubAgent* publisher = agent.get();
        uploader->setOnUploadThreadStatus([publisher](std::unique_ptr<THttpFileStatusMsgObj> aMsg) {
            publisher->FileUploadThreadNotify(std::move(aMsg));
        });
    }
    // Lets the agent ask for the authenticator when it needs one, besides the value PrepareAgent
    // copies from the settings at creation.
    agent->setOnRequireAuthenticator([this] { return Authenticator(); });
    PrepareAgent(*agent, *FClientSetting);
    agent->setFileAccessAuthReqHost(FClientSetting->getTalkHost());
    agent->SetActive(true);
    agent->SetConnectedSignal();
    FMsgPubAgent = std::move(agent);
}

void TTalkMgr::CreateMsgNotiMgr()
{
    FMsgNotiMgr = std::make_unique<TMsgNotiMgr>(nctAuto);
    FMsgNotiMgr->setOnMsgNotiOKClickEvent(
        [this](std::unique_ptr<TMsgNotiInfo> aInfo) { onMsgNotiOKClickEvent(std::move(aInfo)); });
    FMsgNotiMgr->setOnNotiAppActiveEvent([this] {
        if (FEvents.OnNotiAppActive)
            FEvents.OnNotiAppActive();
    });
    // Asked once, right after creation, so the user interface hears of a missing link at the start
    // of the session.
    if (FMsgNotiMgr->NotiLinkUnavailable() && FEvents.OnNotiLinkUnavailable)
        FEvents.OnNotiLinkUnavailable();
}

void TTalkMgr::CreateMsgSyncAgent()
{
    auto agent = std::make_unique<TClientMsgSyncAgent>(
        FClientSetting->getTalkHost(), FEndpoints.RestPort, QString::fromLatin1(kMsgSyncPath));
    agent->setIsPubDev(FClientSetting->getPubDev() == 1);
    // Has to precede SetActive, which reads the stored numbers from the account's file. The
    // comparisons further down rely on them being loaded.
    agent->setSettingFilePath(FAppSettingPath);
    PrepareAgent(*agent, *FClientSetting);
    agent->setOnWorkComplete(
        [this](const TAgtReqStatus& aStatus, bool aIsIMSync) { TalkSyncComplete(aStatus, aIsIMSync); });
    agent->setOnSyncIMMsgParse([this](TMsgSyncAgtStatus& aStatusObj, nlohmann::ordered_json& aJsonArr) {
        return ParseIMSyncdata(aStatusObj, aJsonArr);
    });
    agent->setOnSyncIMStored(
        [this](TMsgSyncAgtStatus& aStatusObj) { FSyncChain->IMBatchesStored(aStatusObj); });
    agent->setOnSyncIMRestart([this](qint64 aStart) { return FSyncChain->IMTableRestarts(aStart); });
    // Only messages of the IM table can be reported as held. For another table the comparison
    // fails first and the answer is false, without asking the sync chain.
    agent->setOnSyncHeld([this](const QString& aTable, const nlohmann::ordered_json& aMsg) {
        return aTable == QLatin1String(TClientMsgSyncAgent::kTableIM) && FSyncChain->IMMsgHeld(aMsg);
    });
    agent->setOnSyncALMsgParse(
        [this](const nlohmann::ordered_json& aJsonArr) { return recvCommTblMsg(aJsonArr); });
    agent->SetActive(true); // reads the numbers the account's file holds
    // A new device starts at the tables' ends that its sign-in named. A store
    // with numbers of its own goes on from where it ends, also after a
    // sign-out and a sign-in: what came meanwhile (the user's own exit among
    // it) is synced, never skipped.
    if (agent->getLastPrivSeq() < 0 && FClientSetting->getPrivateSyncNum() >= 0)
        agent->SetLastPrivSeq(FClientSetting->getPrivateSyncNum());
    // Decided apart from the private number. Example: the file has no common number (negative) and
    // the sign-in named 500, so the agent starts at 500; if the file holds 320, it stays at 320
    // and the messages after that are fetched.
    if (agent->getLastCommSeq() < 0 && FClientSetting->getCommonSyncNum() >= 0)
        agent->SetLastCommSeq(FClientSetting->getCommonSyncNum());
    agent->SetConnectedSignal();
    // Read back from the agent after the choice above, so the chain and the agent begin with the
    // same numbers whichever source won.
    FSyncChain->SetLastSyncSeqs(agent->getLastPrivSeq(), agent->getLastCommSeq());
    FMsgSyncAgent = std::move(agent);
}

void TTalkMgr::CreateProfileSyncAgent()
{
    auto agent = std::make_unique<TClientProfileSyncAgent>(
        FClientSetting->getTalkHost(), FEndpoints.RestPort, QString::fromLatin1(kProfileSyncPath));
    agent->setIsPubDev(FClientSetting->getPubDev() == 1);
    agent->setSettingFilePath(FAppSettingPath);
    PrepareAgent(*agent, *FClientSetting);
    agent->setOnWorkComplete([this](const TAgtReqStatus& aStatus, bool) { ProfileSyncComplete(aStatus); });
    agent->setOnSyncProfileParse(
        [this](TProfileSyncAgtStatus& aStatusObj, const nlohmann::ordered_json& aProfileJsonArr,
            const QString& aStatusList) { ParsePASyncdata(aStatusObj, aProfileJsonArr, aStatusList); });
    agent->setIsNeedDomProfDate(!FClientSetting->getUserInitializaed());
    // An empty date means the settings have none and leaves the agent's own value alone. Here a
    // stored date is passed on without a look at what the agent holds, unlike the message numbers
    // in CreateMsgSyncAgent.
    if (!FClientSetting->getDomProfSyncDate().isEmpty())
        agent->SetLastDomProfDate(FClientSetting->getDomProfSyncDate());
    if (!FClientSetting->getDomStaSyncDate().isEmpty())
        agent->SetLastDomStaDate(FClientSetting->getDomStaSyncDate());
    agent->SetActive(true);
    agent->SetConnectedSignal();
    // Taken after SetActive, so the chain gets the dates the agent really starts with.
    FSyncChain->SetLastSyncDates(agent->getLastDomProfDate(), agent->getLastDomStaDate());
    FProfileSyncAgent = std::move(agent);
}

void TTalkMgr::StartPresence()
{
    // The monitor outlives a session: DoDeactivate only switches it off, and the next activation
    // uses it again. The state checker below is made anew each time.
    if (!FPMMonitor)
        FPMMonitor = CreatePMMonitor();
    FPMMonitor->setOnSystemWakeUp(
        [this](TPMBaseObj*, bool aSuspendMode) { DeskopWakeUpHandler(aSuspendMode); });
    FPMMonitor->SetActive(true);

    FUserStateChecker = std::make_unique<TUserStateChecker>();
    FUserStateChecker->setOnAutoIdle([this](TUserStateChecker*) { SystemAutoIdleHandler(); });
    FUserStateChecker->setOnBusyFiveMinTimer([this](TUserStateChecker*) { SystemBusyFiveMinHandler(); });
    FUserStateChecker->setOnPublishMyState([this](TUserStateType aState) { return PublishMyState(aState); });
    FUserStateChecker->setOnPublishDevState(
        [this](EDevIdleStatus aStatus) { return publishDeviceIdleStatus(aStatus); });
    // Comes after all its callbacks are set, since from here on the checker may report idle times
    // and ask for states to be published.
    FUserStateChecker->SetActive(true);
}

// ---------------------------------------------------------------------------
// Deactivation

void TTalkMgr::StartExportWork(TExportEvtObj& aEvtObj, TExportExecProc aExecProc)
{
    // At most one export runs at a time. An earlier one is stopped and joined before its successor
    // is created, so a new request replaces it and does not wait in line.
    StopExportWork();
    FExportWorker = std::make_unique<TExportWorkThread>(aEvtObj, std::move(aExecProc));
}

void TTalkMgr::StopExportWork()
{
    // The thread is joined before the object goes. Without a worker this does nothing, so it can
    // be called at any time.
    if (FExportWorker)
        FExportWorker->StopAndJoin();
    FExportWorker.reset();
}

// Takes down what DoActivate built, users before what they use, with the store near the end. The
// owning pointers may be empty, so this also works after an activation that stopped halfway.
// FProfilePublisher, FSyncChain, FReadMarkRetry and FPushDispatcher are not freed here; they are
// only stopped or emptied and must exist when this is called.
void TTalkMgr::DoDeactivate()
{
    // The patch of the user's own profile must not answer into the record of
    // whoever signs in next.
    FProfilePublisher->StopPatch();
    // A policy reply still awaited is dropped with it.
    FDomainPolicyFetch.reset();
    // The export reads the store freed below.
    StopExportWork();
    // Logged and passed over, so that a failure here does not keep the agents running and the
    // store open.
    try {
        TProfReqLatencyAgent::Deinit();
    } catch (const std::exception& e) {
        AddLog(lolWarn,
            "TTalkMgr.DoDeactivate / TProfReqLatencyAgent.Deinit / Exception : "
                + QString::fromUtf8(e.what()));
    }
    if (FPMMonitor)
        FPMMonitor->SetActive(false);

    // Each agent is stopped and its worker joined here, before the store the
    // workers write to is freed below.
    FUserStateChecker.reset();
    // Goes before the room and contact managers, because CreateMacroMgr gave it their raw
    // pointers.
    FMacroMgr.reset();
    FOrgChartMgr.reset();
    FProfileSyncAgent.reset();
    FMsgSyncAgent.reset();
    // Closes the rooms' windows and joins the manager's workers; the rooms
    // withdraw their notifications, so the notification manager goes after them.
    FChatRoomMgr.reset();
    FRoomHost.reset();
    FMsgNotiMgr.reset();
    FMsgPubAgent.reset();
    FDownloadAgent.reset();
    FUploadAgent.reset();

    // Only switched off; the object itself is kept here, unlike the other agents.
    if (FNotiRcvAgent && FNotiRcvAgent->GetActive())
        FNotiRcvAgent->SetActive(false);
    // Contacts of this session that the directory did not take yet, or that
    // no window heard of yet, go with it.
    StopContactsRead();
    FSyncChain->DropProfileResults();
    FSyncChain->StopRetries();
    FReadMarkRetry->Stop();
    FPushDispatcher->DropBuddyChanges();
    // The contact manager was built on references to the store, and TIndvSettings was initialised
    // with it, so both let go before FDBMgr is freed.
    FBuddyMgr.reset();
    FLoginClient.reset();
    TIndvSettings::Deinit();
    FDBMgr.reset();
    if (!FCloseParam)
        ReportStoreWriteState(); // no store, nothing failing
    try {
        TBGReqAgentIntf::Deinit();
    } catch (const std::exception& e) {
        AddLog(lolWarn,
            "TTalkMgr.DoDeactivate / TBGReqAgentIntf.DeInit / Exception : " + QString::fromUtf8(e.what()));
    }
}

// ---------------------------------------------------------------------------
// Domain policy

void TTalkMgr::checkDomainPolicy()
{
    // Starts the request and returns; the reply reaches DomainPolicyAnswered later. The fetch is
    // held in a member, so dropping that member is how DoDeactivate gives up a reply still
    // awaited.
    try {
        auto client = std::make_unique<TAgentRestClient>(
            FClientSetting->getTalkHost(), FEndpoints.RestPort, QString::fromLatin1(kDomainPolicyPath));
        client->BindToSetting(*FClientSetting);
        FDomainPolicyFetch = std::make_unique<TDomainPolicyFetch>(std::move(client),
            TTalkJsonSpec::MakeRequestDomainPolicy(FClientSetting->getTalkId(), FClientSetting->getUserId(),
                FClientSetting->getLastSTID(), getDomainByUserID(FClientSetting->getUserId())),
            [this](const nlohmann::ordered_json& aReply) { DomainPolicyAnswered(aReply); });
    } catch (const std::exception& e) {
        AddLog(lolWarn, ExceptionLogText("TTalkMgr.checkDomainPolicy", e));
        // A request that could not be built is passed to the same handler as a reply, which also
        // decides about falling back to the stored plug-ins.
        DomainPolicyAnswered(nullptr);
    }
}

void TTalkMgr::DomainPolicyAnswered(const nlohmann::ordered_json& aReply)
{
    bool fetched = false;
    try {
        switch (const TServerResult result = JsonResultCode(aReply)) {
        case srOk:
            // Set before the policy is applied: if applying it throws, the fallback below is not
            // run on top of it.
            fetched = true;
            if (aReply.contains("policy") && aReply["policy"].is_object())
                ApplyDomainPolicy(aReply["policy"]);
            break;
        case srUnauthorized:
            RaiseUnauthorized();
            break;
        case srProtocolMismatch:
            RaiseProtocolMismatch();
            break;
        case srNoReply:
            AddLog(lolWarn, "TTalkMgr.checkDomainPolicy / no reply");
            break;
        default:
            AddLog(lolWarn, QStringLiteral("TTalkMgr.checkDomainPolicy / result : %1").arg(int(result)));
        }
    } catch (const std::exception& e) {
        AddLog(lolWarn, ExceptionLogText("TTalkMgr.checkDomainPolicy", e));
    }
    // Without an answer the plug-ins of the last fetched policy stay in force,
    // unless the answer ended the session.
    if (!fetched && FActive && FClientSetting->getDomainPolicyInited() == 1) {
        // FActive is read only now, after the switch, because raising the unauthorised or mismatch
        // event may have ended the session. The stored list is applied as it is; nothing is
        // written to the settings.
        ApplyPluginApps(FClientSetting->getPluginApps());
        DomainPolicyUpdated();
    }
}

void TTalkMgr::ApplyDomainPolicy(const nlohmann::ordered_json& aPolicy)
{
    parseDomainPolicy(aPolicy);
    DomainPolicyUpdated();
}

void TTalkMgr::DomainPolicyUpdated()
{
    if (FEvents.OnDomainPolicyUpdate)
        FEvents.OnDomainPolicyUpdate();
    // The reply may come before the room manager is created or when its creation failed, hence the
    // check.
    if (FChatRoomMgr)
        FChatRoomMgr->updateDomainPolicy();
}

void TTalkMgr::parseDomainPolicy(const nlohmann::ordered_json& aPolicy)
{
    if (!aPolicy.is_object())
        return;
    // A policy without a numeric uplimit leaves the earlier limit in force. The value is cut to a
    // whole number, so 50.7 is stored as 50.
    if (aPolicy.contains("uplimit") && aPolicy["uplimit"].is_number()) {
        FClientSetting->setFileUploadLimit(aPolicy["uplimit"].get<int>());
        // Opens the way for the fallback in DomainPolicyAnswered, which uses stored plug-ins only
        // when this flag is 1.
        FClientSetting->setDomainPolicyInited(1);
    }
    // Unlike the limit, a missing or malformed plug-in list replaces the stored one with null. A
    // policy that no longer names plug-ins therefore removes them.
    if (aPolicy.contains("pluginapps") && aPolicy["pluginapps"].is_array())
        FClientSetting->setPluginApps(aPolicy["pluginapps"]);
    else
        FClientSetting->setPluginApps(nlohmann::ordered_json());
    ApplyPluginApps(FClientSetting->getPluginApps());
}

void TTalkMgr::ApplyPluginApps(const nlohmann::ordered_json& aPluginApps)
{
    try {
        // A null or otherwise unsuitable setting becomes an empty array, so the parser is given an
        // array in every case.
        TPlugInAppIntf::ParseDomainPolicy(
            aPluginApps.is_array() ? aPluginApps : nlohmann::ordered_json::array());
    } catch (const std::exception& e) {
        AddLog(lolWarn, ExceptionLogText("TTalkMgr.ApplyPluginApps", e));
    }
}

// ---------------------------------------------------------------------------
// Publishing

void TTalkMgr::TalkMsgPubUpdate(const nlohmann::ordered_json& aJsonMsg)
{
    // The store is gone once the session is taken down, and there is then nowhere to record the
    // message.
    if (!FDBMgr)
        return;
    const QString scmd = QString::fromStdString(aJsonMsg.value("scmd", std::string()));
    const auto text
        = [&](const char* aKey) { return QString::fromStdString(aJsonMsg.value(aKey, std::string())); };
    // Records the message as sent and brings the room's entry up to date with its date and people.
    // Commands other than the two handled here change nothing in the store.
    if (scmd == QLatin1String("wr")) {
        const QString roomId = getRoomIdByJsonMsg(aJsonMsg, FClientSetting->getTalkUserId());
        FDBMgr->updateTalkMsg(roomId, aJsonMsg, msSendOK, true);
        const QString to = text("to");
        // Without display names the recipients' value from "to" is used in their place.
        const QString names = aJsonMsg.contains("ton") ? text("ton") : to;
        FDBMgr->updateRoomInfo(roomId, to, names, text("from"), QString(),
            TPelkoDateUtil::FullStrToDateTime(text("date")), true);
    } else if (scmd == QLatin1String("iv")) {
        const QString roomId = getRoomIdByJsonMsg(aJsonMsg, FClientSetting->getTalkUserId());
        FDBMgr->updateTalkIVMsg(roomId, text("id"), text("date"), msSendOK);
    }
}

void TTalkMgr::TalkMsgPubComplete(const TAgtReqStatus& aStatus)
{
    // The callback hands over the agents' common base type; a status of another kind is ignored.
    const auto* status = dynamic_cast<const TMsgPubAgtStatus*>(&aStatus);
    if (!status)
        return;
    FSyncChain->MsgPublished(status->MsgID, status->getWorkResult());
    // Only an accepted message teaches the clock, since its date is the one taken as the server's
    // time.
    if (status->getWorkResult() && FChatRoomMgr)
        FChatRoomMgr->ServerClock().Learn(status->PubDate);
    // The user's key request, or answer to an invitation: it goes again until the server holds it.
    if (status->SCMD == QLatin1String("skq")) {
        if (FChatRoomMgr)
            FChatRoomMgr->KeyRequestPublished(status->MsgID, status->getWorkResult());
        if (status->getWorkResult())
            FSyncChain->InvitationAnswered(status->RoomID);
    }
    // May be null although the message went out. The store and the retry handling below do not
    // depend on it; only the room's own updates do.
    TChatRoom* room = FChatRoomMgr ? FChatRoomMgr->getChatRoom(status->RoomID) : nullptr;
    // A secret room's invitation the room keeps until the server holds it, or shows it failed.
    if (status->SCMD == QLatin1String("priq") && room)
        room->InvitationPubComplete(*status);
    if (status->SCMD == QLatin1String("rd")) {
        const QDateTime readDate = TPelkoDateUtil::FullStrToDateTime(status->Body);
        // The result sits in the lowest byte of the error code. Example: 353 is 0x161, and masking
        // leaves 0x61, which is 97. The comparison with srNoReply uses the whole code instead.
        const int result = status->getWorkErrCode() & 0xFF;
        // A read mark ends in one of three ways: taken by the server, unanswered and handed over
        // with its message for another try, or refused and then forgotten in the store.
        if (status->getWorkResult())
            FReadMarkRetry->Taken(status->RoomID, readDate);
        else if (status->getWorkErrCode() == srNoReply)
            FReadMarkRetry->NotTaken(status->RoomID, readDate, status->Msg);
        // One the server refused by its result stays so; one met by the
        // session's end (97, 99) goes again in the next.
        else if (result != srUnauthorized && result != srProtocolMismatch && FDBMgr)
            FDBMgr->forgetOwedReadMark(status->RoomID, readDate);
    }
    if (!status->getWorkResult()) {
        AddLog(lolInfo, "Msg Publishing Failed. Json : " + status->getWorkErrMsg());
        // An invitation the server did not take must not look done: it fails
        // as a written message does, and the view offers it again. Without an
        // answer the server may hold either: it is asked first.
        if (status->SCMD == QLatin1String("wr") || status->SCMD == QLatin1String("iv")) {
            // Asking the server first avoids showing as failed, and offering again, a message it
            // may already have. Without a room manager nobody can ask, so the message is marked as
            // failed like a refused one.
            if (status->NoAnswer && FChatRoomMgr) {
                FChatRoomMgr->PublishUnanswered(status->RoomID, status->MsgID);
            } else {
                if (FDBMgr)
                    FDBMgr->updateTalkMsg(status->RoomID, status->MsgID, msSendFail);
                if (room)
                    room->msgWRPubComplete(*status);
            }
        }
        // Comes after the store and the room have been told; nothing below it uses either of them.
        RaiseResultEvent(status->getWorkErrCode());
        return;
    }
    if (!room)
        return;
    // Only the room is updated here. The sent state in the store is written by TalkMsgPubUpdate.
    if (status->SCMD == QLatin1String("wr"))
        room->msgWRPubComplete(*status);
    else if (status->SCMD == QLatin1String("iv"))
        room->msgIVPubComplete(*status);
    else if (status->SCMD == QLatin1String("rd"))
        room->fixMsgReadLastDate(TPelkoDateUtil::FullStrToDateTime(status->Body));
}

bool TTalkMgr::PublishReadMarkAgain(
    const QString& aRoomId, const QDateTime& aReadDate, const nlohmann::ordered_json& aMsg)
{
    // False without touching the mark: it stays owed in the store, to be tried when there is an
    // agent again.
    if (!FMsgPubAgent || !FDBMgr)
        return false;
    TChatRoom* room = FChatRoomMgr ? FChatRoomMgr->getChatRoom(aRoomId) : nullptr;
    // Not to the members of a room the user is leaving; nor once the room's read date has passed it.
    if (!room || room->Leaving() || room->SendedReadDate() >= aReadDate) {
        // Example: for a mark of 10:00, a room whose sent read date is 10:05 or exactly 10:00
        // needs nothing more and the mark is forgotten; with 09:55 it is sent again. A room that
        // cannot be found counts as done too.
        FDBMgr->forgetOwedReadMark(aRoomId, aReadDate);
        return false;
    }
    FMsgPubAgent->RequestMsg(std::make_unique<TAgtReqData>(aMsg));
    return true;
}

// Must run after CreateChatRoomMgr: PublishReadMarkAgain forgets a mark whose room it cannot find,
// so starting earlier could lose marks that are still owed.
void TTalkMgr::ResendOwedReadMarks()
{
    std::vector<TOwedReadMark> owed;
    // A store that cannot be read here costs only the resending; the activation goes on.
    try {
        owed = FDBMgr->getOwedReadMarks();
    } catch (const std::exception& e) {
        AddLog(lolError, ExceptionLogText("TTalkMgr.ResendOwedReadMarks", e));
        return;
    }
    for (TOwedReadMark& mark : owed)
        FReadMarkRetry->Owed(mark.RoomId, mark.ReadDate, std::move(mark.Msg));
}

// ---------------------------------------------------------------------------
// Presence, idle and wake-up

void TTalkMgr::DeskopWakeUpHandler(bool aSuspendMode)
{
    // The monitor is kept between sessions, so a report can find none active.
    if (!FActive)
        return;
    // Going to sleep (true) only informs the state checker. Waking up (false) also renews the
    // notification connection and tells the server clock, as neither can be relied on after the
    // pause.
    if (!aSuspendMode && FNotiRcvAgent)
        FNotiRcvAgent->forceReconnect();
    if (!aSuspendMode && FChatRoomMgr)
        FChatRoomMgr->ServerClock().Woke();
    if (FUserStateChecker)
        FUserStateChecker->SetIsPwrSaveMode(aSuspendMode);
}

// ---------------------------------------------------------------------------
// Rooms

void TTalkMgr::CreateMacroMgr()
{
    auto macros = std::make_unique<TMacroMgr>();
    macros->setDBMgr(FDBMgr.get());
    // Null if creating the room manager failed. All three pointers are set before init and are
    // borrowed, not owned.
    macros->setChatRoomMgr(FChatRoomMgr.get());
    macros->setBuddyMgr(FBuddyMgr.get());
    macros->init();
    FMacroMgr = std::move(macros);
}

void TTalkMgr::HandFileStatusToRoom(std::unique_ptr<THttpFileStatusMsgObj> aMsg, bool aIsUpload)
{
    // The transfer agents are created before the room manager and freed after it, so a report can
    // arrive while there is none. The status is owned by this call: without a room to take it, it
    // is simply destroyed on return.
    TChatRoom* room = aMsg && FChatRoomMgr ? FChatRoomMgr->getChatRoom(aMsg->RoomID) : nullptr;
    if (!room)
        return;
    if (aIsUpload)
        room->fileUploadStatusChange(std::move(aMsg));
    else
        room->fileDownloadStatusChange(std::move(aMsg));
}
