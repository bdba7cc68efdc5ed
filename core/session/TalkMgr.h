#pragma once
// The signed-in session: the one object that owns the settings store, the
// login client, the push-channel receiver, the local store and, while the
// session is active, every manager and agent of it.
//
// Life of a session:
//   created   settings store loaded, message pump listening;
//   signed in one of the three sign-in routes ran init: the store is open
//             and the receiver connects in the background;
//   active    the first successful push handshake ran DoActivate: the
//             managers and agents exist and the sync chain runs (profiles,
//             states, then the common and private message tables) after
//             this and every later handshake;
//   inactive  a logout, an unauthorised reply or a refused handshake ran
//             DoDeactivate: managers, agents and the store are freed; the
//             receiver and the settings store remain.
//
// Threads: everything runs on the main thread except the agents' worker
// callbacks named below (TalkMsgPubUpdate, ParseIMSyncdata, ParsePASyncdata,
// RequestProfSyncAfterLatency, NotiRequireSessKey). They touch only the
// store (under its lock), the settings store (under its lock) and copies
// made on the main thread. DoDeactivate frees every agent, and so joins its
// worker, before it frees the store. The requests of the sign-in and the
// sign-out run on workers of their own with what they send made ready on
// the main thread; freeing the session ends them first.
//
// Results 97 (unauthorised) and 99 (protocol mismatch) of the server become
// OnUnauthorized and OnProtocolDismatchEvent wherever a request, sync or
// publish answers with them.
//
// Jobs: the session itself makes and frees its parts and wires them to its
// methods; the jobs run in components it owns for its whole life: the sync
// chain (TSyncChain), the push channel (TPushDispatcher), the handshake
// messages (THandShakeHandler) and what the user publishes (TProfilePublisher).
// The session's methods of those jobs forward to them. Each component reaches
// the session only through its own host interface, which the session
// implements, and raises the session's events (TSessionEvents) itself.
#include "core/export/ExportLib.h"
#include "core/session/HandShakeHandler.h"
#include "core/session/ProfilePublisher.h"
#include "core/session/ProfileUpdate.h"
#include "core/session/PushDispatcher.h"
#include "core/session/ReadMarkRetry.h"
#include "core/session/SessionEndpoints.h"
#include "core/session/SessionEvents.h"
#include "core/session/SyncChain.h"
#include "foundation/base/TalkTypes.h"
#include "foundation/client/ServerResult.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

class IChatRoomMgrHost;
class IOrgChartHost;
class TAgtReqStatus;
class TBackgroundTask;
class TBuddy;
class TBuddyMgr;
class TChatRoomMgr;
class TClientHttpDownloadAgent;
class TClientHttpUploadAgent;
class TClientMsgPubAgent;
class TClientMsgSyncAgent;
class TClientNotiRcvAgent;
class TClientProfileSyncAgent;
class TDbMgr;
class TDomainPolicyFetch;
class THttpFileStatusMsgObj;
class TLoginRestClient;
class TMainThreadCall;
class TMacroMgr;
class TMsgNotiMgr;
class TMsgSyncAgtStatus;
class TOrgChartMgr;
class TPMBaseObj;
class TPMsgListener;
class TPelkoRSA;
class TProfileSyncAgtStatus;
class TTalkClientSetting;
class TUserStateChecker;
struct TBuddyRow;
struct TMsgNotiInfo;

class TTalkMgr final : private ISyncChainHost,
                       private IPushDispatcherHost,
                       private IHandShakeHost,
                       private IProfilePublisherHost {
public:
    using TNotifyEvent = TSessionEvents::TNotifyEvent;
    using TRequestAuthNumber = TSessionEvents::TRequestAuthNumber;
    using TBuddyProfileUpdateEvent = TSessionEvents::TBuddyProfileUpdateEvent;
    using TBuddyUpdateEvent = TSessionEvents::TBuddyUpdateEvent;
    using TConfirmSecretRoomInviteEvent = TSessionEvents::TConfirmSecretRoomInviteEvent;
    using TConfirmSecretRoomInviteCancelEvent = TSessionEvents::TConfirmSecretRoomInviteCancelEvent;
    using TTalkMgrActiveEvent = TSessionEvents::TTalkMgrActiveEvent;
    using TNotiMgrStatusEvent = TSessionEvents::TNotiMgrStatusEvent;
    using TFatalErrorEvent = TSessionEvents::TFatalErrorEvent;
    using TStoreWriteStateEvent = TSessionEvents::TStoreWriteStateEvent;
    using TProfileUpdate = ::TProfileUpdate;

    static constexpr const char* kDBInitFailedText
        = "[TLK-E01]Sondric DB 초기화에 실패하였습니다. 다시 시도해 주세요.";
    static constexpr const char* kSessionInitFailedText
        = "[TLK-E02]Sondric 초기화에 실패하였습니다. 다시 시작해 주세요.";
    static constexpr const char* kAuthChangedText = "인증정보가 변경되었습니다. 재인증을 수행해주세요.";

    // Main thread. Creates the application folder and the settings store on
    // it (which loads setting.json) and starts listening on the message pump.
    explicit TTalkMgr(TSessionEndpoints aEndpoints = TSessionEndpoints::FromOptions());
    // Deactivates without raising OnTalkMgrActiveEvent, then frees the
    // receiver and the settings store (which writes setting.json).
    ~TTalkMgr() override;
    TTalkMgr(const TTalkMgr&) = delete;
    TTalkMgr& operator=(const TTalkMgr&) = delete;

    // ---- Sign-in and sign-out (main thread) ----
    //
    // Every request of a sign-in or sign-out ends within the exchange time
    // limit (TCurlHttpClient::ExchangeTimeLimit) as a whole. The sign-in operations wait for their answers
    // (tools and tests sign in this way); the windows use the Start... forms below, whose requests run on a
    // worker. A sign-out never waits: the session ends at once and its request to the server goes on in the
    // background.

    // Device authentication, step one: the gateway mails a code to the
    // address. The login client's result (srOk or srTempSession:
    // OnRequestAuthNumberEvent follows); srNoReply after an exception. A
    // failed step keeps the temporary session of an earlier one, so the code
    // mailed before still counts.
    TServerResult doLoginProcessInit(const QString& aEmail);
    // Step two: srOk on success (the session starts), srNoReply without step
    // one, else the server's result. Raises kDBInitFailedText when the store
    // is unusable.
    TServerResult doLoginProcess(const QString& aAuthNum, const QString& aPassword, const QString& aUUID,
        int aIsOtherClose, int aIsPubPC);
    // How a legacy sign-in ended.
    struct TLegacyLoginResult {
        bool Ok = false;
        QString ErrorMsg; // the server's text on other failures; may be empty
        bool AuthCanceled = false; // the server cancelled the account's session, which is deleted
    };

    // The two steps without waiting, and the password sign-in of a registered
    // device whose account is legacy: each returns at once and hands
    // its result to aDone here once the server answered or the request ran
    // out of time. Their requests go after those of earlier sign-outs. One
    // sign-in runs at a time: a new one, CancelLogin or freeing the session
    // drops the one before with its result (aDone is not called). An
    // exception of the session's start (kDBInitFailedText) leaves through
    // the event loop instead of aDone.
    using TLoginDone = std::function<void(TServerResult aResult)>;
    using TLegacyLoginDone = std::function<void(const TLegacyLoginResult& aOutcome)>;
    void StartLoginProcessInit(const QString& aEmail, TLoginDone aDone);
    void StartLoginProcess(const QString& aAuthNum, const QString& aPassword, const QString& aUUID,
        int aIsOtherClose, int aIsPubPC, TLoginDone aDone);
    void StartLoginLegacyProcess(
        const QString& aUserId, const QString& aPassword, bool aAutoLogin, TLegacyLoginDone aDone);
    bool LoginRunning() const;
    void CancelLogin();

    // Starts from the stored session of the account; false without one.
    bool StartWithDevAuthInfo(const QString& aAuthEmail);
    // Sign-out; aNeedLogoutRequest false skips the request to the server.
    void doLogoutProcess(bool aNeedLogoutRequest) override;
    void doLogoutLegacyProcess(bool aNeedLogoutRequest) override;
    // A sign-out's request is still on its way (the sign-out itself is done).
    bool LogoutRequestRunning() const;
    // Waits, at most aBound in all, for the sign-out requests on their way to
    // end, so that a sign-out made just before the program quits still reaches
    // the server; freeing the session ends those still running. Only for the
    // quit, with the windows gone: the main thread answers nothing meanwhile.
    void LetLogoutRequestsEnd(std::chrono::milliseconds aBound);
    // The login mode the gateway named for the sign-in; nothing without a login client.
    std::optional<TLegacyParam> LoginLegacyParam() const;
    // The server answered the last code step that it no longer knows the
    // sign-in's temporary session (a step it took without its answer reaching
    // here may have used it up): only a new first step, and with it a new
    // code, can sign in.
    bool LoginSessionGone() const;

    // ---- State ----

    bool Active() const override { return FActive; }
    void setActive(bool aValue) override;
    // The presence the user chose; handed to the presence checker.
    void SetSendMyState(TUserStateType aValue);
    // The presence the presence checker holds; nothing while there is no checker.
    std::optional<TUserStateType> MyState() const;
    // How the room manager of the next activation makes the session's RSA
    // key pair, on a worker thread; empty (the default): a 512-bit pair.
    using TKeyPairMaker = std::function<std::unique_ptr<TPelkoRSA>()>;
    void setKeyPairMaker(TKeyPairMaker aValue) { FKeyPairMaker = std::move(aValue); }
    // The user's answer to a secret-room invitation: on accept the room is
    // made with the inviter; either way the inviter gets the answer, an
    // acceptance once the key pair exists.
    void confirmInviteSecretRoom(const QString& aRoomId, const QString& aFromTalkId, const QString& aFromName,
        const QString& aFromUserId, bool aAccept);
    // An HTML export (see core/export) on a worker that reads the store. It
    // runs here so that deactivation stops and joins it before the store is
    // freed; a new export stops the one before it. aEvtObj stays the caller's
    // and must outlive the export (StopExportWork, or deactivation).
    void StartExportWork(TExportEvtObj& aEvtObj, TExportExecProc aExecProc);
    void StopExportWork();
    // Asks an active receiver that is not connected to connect now (the main
    // window calls it when it is activated).
    void SignalToNotiAgent();

    // ---- Helpers for rooms and dialogs ----

    // A new Authenticator header value (any thread).
    QString Authenticator() const override;
    // The download folder of the active account (the default when the chosen
    // one is unset or gone).
    QString GetFileStorePath() const;
    void SetFileStorePath(const QString& aValue);
    // A path in the download folder, not taken yet, made of the prefix, the
    // time to the millisecond and the extension.
    QString getStoreUniqueFileName(const QString& aPreName, const QString& aExtName) const;
    // The session state, to the log.
    void doLogCurrentState() const;

    // ---- What the session owns (null while the session is inactive) ----

    TTalkClientSetting* ClientSetting() const override { return FClientSetting.get(); }
    TLoginRestClient* LoginClient() const { return FLoginClient.get(); }
    TClientNotiRcvAgent* NotiRcvAgent() const { return FNotiRcvAgent.get(); }
    TDbMgr* DBMgr() const override { return FDBMgr.get(); }
    TBuddyMgr* BuddyMgr() const override { return FBuddyMgr.get(); }
    TClientMsgPubAgent* MsgPubAgent() const override { return FMsgPubAgent.get(); }
    TClientMsgSyncAgent* MsgSyncAgent() const override { return FMsgSyncAgent.get(); }
    TClientProfileSyncAgent* ProfileSyncAgent() const override { return FProfileSyncAgent.get(); }
    TClientHttpUploadAgent* UploadAgent() const { return FUploadAgent.get(); }
    TClientHttpDownloadAgent* DownloadAgent() const { return FDownloadAgent.get(); }
    TMsgNotiMgr* MsgNotiMgr() const override { return FMsgNotiMgr.get(); }
    TUserStateChecker* UserStateChecker() const override { return FUserStateChecker.get(); }
    TChatRoomMgr* ChatRoomMgr() const override { return FChatRoomMgr.get(); }
    TMacroMgr* MacroMgr() const { return FMacroMgr.get(); }
    const TSessionEndpoints& Endpoints() const override { return FEndpoints; }
    QString AppSettingPath() const { return FAppSettingPath; }
    QString DefaultProfilePicStorePath() const override { return FDefaultProfilePicStorePath; }
    QString DefaultEmoticonStorePath() const { return FDefaultEmoticonStorePath; }
    QString DefaultExportDir() const { return FDefaultExportDir; }
    // The first private-table sync of this activation has completed: rooms
    // raise pop-up notifications only from then on.
    bool IsMsgSynced() const;
    int IsProfileSynced() const;
    qint64 LastSyncPrivSeq() const;
    qint64 LastSyncCommSeq() const;
    // Asks for a sync of the private table, unless a retry of one waits.
    void RequestPrivateSync() { FSyncChain->RequestPrivateSync(); }
    // The pauses before a sync run without an answer is asked for again (see
    // SyncRetry.h), a read mark the server did not take is sent again, and
    // an announced chart whose download failed is asked for again (see
    // TOrgChartMgr::kDownloadRetries).
    void setSyncRetryPause(const TRetryPause::TPause& aValue);

    // ---- Own profile, broadcasts and the organisation chart (forwarded to
    //      TProfilePublisher; main thread, blocking) ----

    TOrgChartMgr* OrgChartMgr() const override { return FOrgChartMgr.get(); }
    // Publishes a changed profile; aImagePath is the picture file and
    // aImageBase64 its Base64 text. True without a request when nothing changed.
    bool updateMyProfile(const QString& aUserName, const QString& aUserNic, const QString& aUserTel,
        const QString& aImageBase64, const QString& aImagePath, const QString& aOfficeTel,
        const QString& aOfficeExt);
    // The same in three steps (see ProfileUpdate.h): Prepare takes what the
    // update needs of the own record, none without one; Send uploads and
    // publishes; Apply keeps and stores the result, true on success.
    std::optional<TProfileUpdate> PrepareProfileUpdate(const QString& aUserName, const QString& aUserNic,
        const QString& aUserTel, const QString& aImageBase64, const QString& aImagePath,
        const QString& aOfficeTel, const QString& aOfficeExt) const;
    // A set aAbort (may be null) ends the uploads and the request at once.
    void SendProfileUpdate(TProfileUpdate& aUpdate, const std::atomic<bool>* aAbort);
    bool ApplyProfileUpdate(const TProfileUpdate& aUpdate);
    // The profile request itself: the server's result, -1 without a reply.
    int sendMyProfileForUpdate(const QString& aUserName, const QString& aUserNick, const QString& aUserImgUrl,
        const QString& aUserTel, const QString& aProfilePicUrl, int aProfilePicVer, int aProfileVer,
        const QString& aOfficeTel, const QString& aOfficeExt);
    // Uploads a custom organisation chart file (which is gone afterwards) and announces it.
    bool sendOrgChart(const QString& aOrgFilePath, int aOcVer);
    // The same made ready here (main thread) to send a file on any thread,
    // while the session's settings store lives; a set stop flag (may be null)
    // ends it at once. Empty without a session.
    std::function<bool(const QString& aOrgFilePath, const std::atomic<bool>* aStop)> PrepareOrgChartSend(
        int aOcVer) const;
    // A notice to every user of the domain.
    bool doSendBroadCastMsg(const QString& aMsg);
    // The same notice made ready here (main thread) and sent on any thread,
    // which a set abort flag (when given) cuts short; empty for a text of
    // blanks, which sends nothing. The send reads the session: it must end
    // before the session goes.
    using TSendNotice = std::function<bool(const std::atomic<bool>* aAbort)>;
    TSendNotice PrepareBroadCastMsg(const QString& aMsg) const;
    // A contact's full-size picture into the profile picture folder;
    // aSavedFileName: the saved file's path.
    bool downloadUserProfile(
        const QString& aTalkId, const QString& aPicUrl, int aPicVer, QString& aSavedFileName);
    // The same download made ready here (main thread) and run on any thread;
    // a set stop flag (may be null) aborts the transfer.
    std::function<bool(QString& aSavedFileName, const std::atomic<bool>* aStop)> PrepareUserProfileDownload(
        const QString& aTalkId, const QString& aPicUrl, int aPicVer);
    // The groupware's chart gave the user a new name: republishes the profile with it.
    void GWOrgChartUpdated(const QString& aUserName);
    // The file id of a profile picture (of a talk id) or of a chart (of a domain).
    static QString MakeMsgIDforProfilePicture(const QString& aText);

    // ---- Events (main thread; set by the main form) ----

    void setOnRequestAuthNumberEvent(TRequestAuthNumber aValue)
    {
        FEvents.OnRequestAuthNumber = std::move(aValue);
    }
    void setOnBuddyProfileEvent(TBuddyProfileUpdateEvent aValue)
    {
        FEvents.OnBuddyProfile = std::move(aValue);
    }
    // Lists that change a contact in memory tell every other list through it.
    const TBuddyProfileUpdateEvent& OnBuddyProfileEvent() const { return FEvents.OnBuddyProfile; }
    void setOnBuddyStateEvent(TBuddyUpdateEvent aValue) { FEvents.OnBuddyState = std::move(aValue); }
    // Around each share of contact changes that a sync hands on (see TSessionEvents).
    void setOnBuddyChangesBegin(TNotifyEvent aValue) { FEvents.OnBuddyChangesBegin = std::move(aValue); }
    void setOnBuddyChangesEnd(TNotifyEvent aValue) { FEvents.OnBuddyChangesEnd = std::move(aValue); }
    // How many profiles and states of a sync the directory takes, and how
    // many contact changes go on to the windows, per turn of the event loop.
    void setSyncedContactsPerTurn(int aCount) { FSyncChain->setSyncedContactsPerTurn(aCount); }
    void setBuddyChangesPerTurn(int aCount) { FPushDispatcher->setBuddyChangesPerTurn(aCount); }
    void setOnConfirmSecretRoomInviteEvent(TConfirmSecretRoomInviteEvent aValue)
    {
        FEvents.OnConfirmSecretRoomInvite = std::move(aValue);
    }
    void setOnConfirmSecretRoomInviteCancelEvent(TConfirmSecretRoomInviteCancelEvent aValue)
    {
        FEvents.OnConfirmSecretRoomInviteCancel = std::move(aValue);
    }
    void setOnTalkMgrActiveEvent(TTalkMgrActiveEvent aValue) { FEvents.OnTalkMgrActive = std::move(aValue); }
    void setNoUserNameNotify(TNotifyEvent aValue) { FEvents.NoUserNameNotify = std::move(aValue); }
    void setOnDomainPolicyUpdateEvent(TNotifyEvent aValue)
    {
        FEvents.OnDomainPolicyUpdate = std::move(aValue);
    }
    void setOnProtocolDismatchEvent(TNotifyEvent aValue) { FEvents.OnProtocolDismatch = std::move(aValue); }
    void setOnUnauthorized(TNotifyEvent aValue) { FEvents.OnUnauthorized = std::move(aValue); }
    void setOnNotiMgrStatusEvent(TNotiMgrStatusEvent aValue) { FEvents.OnNotiMgrStatus = std::move(aValue); }
    void setOnFatalError(TFatalErrorEvent aValue) { FEvents.OnFatalError = std::move(aValue); }
    void setOnNotiLinkUnavailableEvent(TNotifyEvent aValue)
    {
        FEvents.OnNotiLinkUnavailable = std::move(aValue);
    }
    void setOnStoreWriteStateEvent(TStoreWriteStateEvent aValue)
    {
        FEvents.OnStoreWriteState = std::move(aValue);
    }
    void setOnNotiAppActiveEvent(TNotifyEvent aValue) { FEvents.OnNotiAppActive = std::move(aValue); }
    // The handlers as set, for the checks of the program's assembly.
    const TSessionEvents& Events() const { return FEvents; }

private:
    // ---- sign-in (TalkMgr.cpp) ----
    // A sign-in's request: made ready here, sent on any thread (with the
    // time limit and the abort flag of whoever waits), then applied here.
    using TRequestSend = std::function<void(int aTimeLimitMs, const std::atomic<bool>* aAbort)>;
    struct TLoginInitCall;
    struct TLoginCall;
    struct TLegacyLoginCall;
    std::shared_ptr<TLoginInitCall> PrepareLoginInit(const QString& aEmail) const;
    TServerResult ApplyLoginInit(TLoginInitCall& aCall);
    std::shared_ptr<TLoginCall> PrepareLogin(const QString& aAuthNum, const QString& aPassword,
        const QString& aUUID, int aIsOtherClose, int aIsPubPC);
    TServerResult ApplyLogin(TLoginCall& aCall);
    std::shared_ptr<TLegacyLoginCall> PrepareLegacyLogin(
        const QString& aUserId, const QString& aPassword, bool aAutoLogin);
    TLegacyLoginResult ApplyLegacyLogin(const TLegacyLoginCall& aCall);
    // Sends on a worker of the sign-in, once the sign-out requests before it
    // have ended; aApply follows here unless the sign-in is dropped first.
    void RunLoginRequest(TRequestSend aSend, std::function<void()> aApply);
    void StartWaitingLogin();
    // Sends a sign-out's request on a worker of its own.
    void SendLogoutRequest(TRequestSend aSend);
    void init(const TBuddyRow* aMyBuddy);
    void InitFolders();
    void StartNotiReceiver();
    // 97 and 99 in the low byte of a result become their events; true when one did.
    bool RaiseResultEvent(int aResult) override;

    // ---- activation and the parts it makes (TalkMgrActivation.cpp) ----
    void DoActivate();
    void DoDeactivate() override;
    // The store's contacts are read on a worker from the store's opening on,
    // and the push channel's news waits meanwhile: the activation it brings
    // takes them without reading tens of thousands of rows on the main thread.
    void StartContactsRead();
    // Ends the read and forgets the news that waited for it.
    void StopContactsRead();
    void ContactsReadDone();
    void CreateBuddyMgr();
    void CreateUploadAgent();
    void CreateDownloadAgent();
    void CreateMsgPubAgent();
    void CreateMsgNotiMgr();
    void CreateMsgSyncAgent();
    void CreateProfileSyncAgent();
    void CreateChatRoomMgr(); // TalkMgrRoomHost.cpp, beside the manager's host
    void CreateOrgChartMgr(); // TalkMgrOrgChartHost.cpp, beside the manager's host
    void CreateMacroMgr();
    void StartPresence();
    // Asks for the domain policy on a worker; the reply comes to DomainPolicyAnswered.
    void checkDomainPolicy();
    void DomainPolicyAnswered(const nlohmann::ordered_json& aReply);
    void ApplyDomainPolicy(const nlohmann::ordered_json& aPolicy) override;
    void parseDomainPolicy(const nlohmann::ordered_json& aPolicy);
    void DomainPolicyUpdated();
    // A stored or fetched "pluginapps" list to the process's plug-in list.
    static void ApplyPluginApps(const nlohmann::ordered_json& aPluginApps);
    void TalkMsgPubUpdate(const nlohmann::ordered_json& aJsonMsg); // publish worker
    void TalkMsgPubComplete(const TAgtReqStatus& aStatus);
    // A read mark the server did not take, published again while its room owes it.
    bool PublishReadMarkAgain(
        const QString& aRoomId, const QDateTime& aReadDate, const nlohmann::ordered_json& aMsg);
    // The read marks the store keeps as owed go again.
    void ResendOwedReadMarks();
    // The room of a transfer report, or null (the report is then freed).
    void HandFileStatusToRoom(std::unique_ptr<THttpFileStatusMsgObj> aMsg, bool aIsUpload);
    void DeskopWakeUpHandler(bool aSuspendMode);

    // ---- entry points of the components (TalkMgr.cpp) ----
    // the sync chain (SyncChain.cpp): the sync agents', the delayed
    // requester's and the presence checker's
    bool ParseIMSyncdata(
        TMsgSyncAgtStatus& aStatusObj, nlohmann::ordered_json& aJsonArr); // sync store thread
    void TalkSyncComplete(const TAgtReqStatus& aStatus, bool aIsIMSync);
    void ParsePASyncdata(TProfileSyncAgtStatus& aStatusObj, const nlohmann::ordered_json& aProfileJsonArr,
        const QString& aStatusList); // profile-sync worker
    void ProfileSyncComplete(const TAgtReqStatus& aStatus);
    void RequestProfSyncAfterLatency(ESyncType aSyncType) override; // delayed-request thread
    void SystemAutoIdleHandler();
    void SystemBusyFiveMinHandler();

    // the push dispatcher (PushDispatcher.cpp): the receiver's, the common
    // table's and the notification manager's
    void NotiConnected();
    void NotiDisconnected(int aErrCode);
    void NotiReceived(const nlohmann::ordered_json& aNoti);
    void NotiRequireSessKey(QString& aAuthenticator, QString& aSessKey) const; // receiver's thread
    bool recvCommTblMsg(const nlohmann::ordered_json& aJsonArray);
    void onMsgNotiOKClickEvent(std::unique_ptr<TMsgNotiInfo> aInfo);

    // the profile publisher (ProfilePublisher.cpp): the presence checker's
    bool PublishMyState(TUserStateType aStatus) override;
    bool publishDeviceIdleStatus(EDevIdleStatus aStatus) override;

    // ---- what the components ask of the session and of each other (TalkMgr.cpp) ----
    bool IsClosing() const override { return FCloseParam; }
    void PostToMsgPump(std::unique_ptr<TPMsgObj> aMsg) override;
    std::vector<THandShakeOutcome> recvHandShakeMsgs(
        const std::vector<nlohmann::ordered_json>& aList) override;
    void recvExternalLinkMsgs(const std::vector<nlohmann::ordered_json>& aMsgList) override;
    std::vector<QString> answerJoinBroadcasts(const std::vector<nlohmann::ordered_json>& aList) override;
    void JoinBroadcastsKept() override;
    void PatchMyProfile() override;
    void RestartSyncChain() override;
    void UpdateParserIdentity() override;

    void RaiseUnauthorized();
    void RaiseProtocolMismatch();
    // Raises OnStoreWriteStateEvent when the store's write state is not the one last told.
    void ReportStoreWriteState();

    TSessionEvents FEvents;
    // Made first and freed last: a callback that comes in while the parts
    // below are freed still finds its component.
    const std::unique_ptr<TSyncChain> FSyncChain;
    const std::unique_ptr<TPushDispatcher> FPushDispatcher;
    const std::unique_ptr<THandShakeHandler> FHandShakeHandler;
    const std::unique_ptr<TProfilePublisher> FProfilePublisher;
    const std::unique_ptr<TReadMarkRetry> FReadMarkRetry;

    const TSessionEndpoints FEndpoints;
    QString FSettingFolder;
    QString FAppSettingPath;
    QString FDefaultProfilePicStorePath;
    QString FDefaultEmoticonStorePath;
    QString FDefaultExportDir;
    bool FActive = false;
    bool FCloseParam = false;

    std::unique_ptr<TTalkClientSetting> FClientSetting;
    std::unique_ptr<TPMsgListener> FASyncMsgReceiver;
    std::unique_ptr<TLoginRestClient> FLoginClient;
    // The sign-in's request under way, or the last one ended.
    std::unique_ptr<TBackgroundTask> FLoginTask;
    // A sign-in's request held back until the sign-out requests before it have ended.
    std::function<void()> FLoginWaiting;
    // Sign-out requests under way (and ended ones not cleared yet).
    std::vector<std::unique_ptr<TBackgroundTask>> FLogoutRequests;
    // The policy request of the activation; its client reads the settings store.
    std::unique_ptr<TDomainPolicyFetch> FDomainPolicyFetch;
    std::unique_ptr<TClientNotiRcvAgent> FNotiRcvAgent;
    // Brings the store's write state to the main thread; outlives the store.
    std::unique_ptr<TMainThreadCall> FStoreWriteStateCall;
    bool FStoreWritesFailing = false; // as last told
    std::unique_ptr<TDbMgr> FDBMgr;
    // The contacts read ahead of the activation, and the push channel's news
    // that waits until they are.
    struct TContactsRead;
    std::unique_ptr<TBackgroundTask> FContactsReadTask;
    std::shared_ptr<TContactsRead> FContactsRead;
    bool FReadingContacts = false;
    std::vector<std::function<void()>> FNewsWhileReading;
    std::unique_ptr<TBuddyMgr> FBuddyMgr;
    std::unique_ptr<TClientHttpUploadAgent> FUploadAgent;
    std::unique_ptr<TClientHttpDownloadAgent> FDownloadAgent;
    std::unique_ptr<TClientMsgPubAgent> FMsgPubAgent;
    std::unique_ptr<TMsgNotiMgr> FMsgNotiMgr;
    std::unique_ptr<TClientMsgSyncAgent> FMsgSyncAgent;
    std::unique_ptr<TClientProfileSyncAgent> FProfileSyncAgent;
    std::unique_ptr<IOrgChartHost> FOrgChartHost; // outlives the manager
    std::unique_ptr<TOrgChartMgr> FOrgChartMgr;
    TRetryPause::TPause FSyncRetryPause = &TRetryPause::RetryTablePause; // for each chart manager
    TKeyPairMaker FKeyPairMaker;
    std::unique_ptr<IChatRoomMgrHost> FRoomHost;
    std::unique_ptr<TChatRoomMgr> FChatRoomMgr;
    std::unique_ptr<TMacroMgr> FMacroMgr;
    std::unique_ptr<TUserStateChecker> FUserStateChecker;
    std::unique_ptr<TExportWorkThread> FExportWorker;
    TPMBaseObj* FPMMonitor = nullptr; // the process's monitor: made once, never freed here
};
