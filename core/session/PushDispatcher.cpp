// What the session does with the push channel: handshakes, disconnections
// and the notifications by type; plus the answers to join broadcasts, the
// notices of external link messages, clicks on system notifications and the
// buddy directory's change batches.
#include "core/session/PushDispatcher.h"
#include "core/session/HandShakeHandler.h"
#include "core/session/SessionEvents.h"

#include "comm/noti/ClientNotiRcvAgent.h"
#include "comm/notilink/MsgNotiMgr.h"
#include "comm/presence/UserStateChecker.h"
#include "comm/profreq/ProfReqLatencyAgent.h"
#include "comm/publish/ClientMsgPubAgent.h"
#include "comm/sync/ClientMsgSyncAgent.h"
#include "comm/sync/ClientProfileSyncAgent.h"
#include "core/buddy/BuddyMgr.h"
#include "core/indv/IndvSettings.h"
#include "core/orgchart/OrgChartMgr.h"
#include "core/room/ChatRoomMgr.h"
#include "core/store/DbMgr.h"
#include "foundation/base/Logger.h"
#include "foundation/base/PelkoDateUtil.h"
#include "foundation/client/ClientLib.h"
#include "foundation/crypto/PelkoCryptoFmx.h"
#include "foundation/jsonspec/TalkJsonSpec.h"
#include "foundation/settings/TalkClientSetting.h"
#include "foundation/thread/PMsgListener.h"

#include <QElapsedTimer>
#include <QImage>
#include <QScopeGuard>

#include <algorithm>

namespace {

// The disconnection, handled on the main thread after the receiver's own
// disconnect callback has returned.
class TPMsgNotiDisConCallMsg : public TPMsgObj {
public:
    explicit TPMsgNotiDisConCallMsg(int aErrorCode)
        : ErrorCode(aErrorCode)
    {
    }
    int ErrorCode;
};

constexpr int kLegacyRefusalCode = 402;
// External link messages older than this raise no notice.
constexpr qint64 kExternalLinkNoticeHours = 6;

const char* BoolText(bool aValue)
{
    return aValue ? "True" : "False";
}

} // namespace

TPushDispatcher::TPushDispatcher(IPushDispatcherHost& aHost, const TSessionEvents& aEvents)
    : FHost(aHost)
    , FEvents(aEvents)
{
    // A single shot with no delay fires when control is back in the event loop. Waiting input and
    // repaints get their turn between two shares of buddy changes, and HandOnBuddyChanges starts
    // the timer again while changes are left.
    FNextBuddyShare.setSingleShot(true);
    FNextBuddyShare.setInterval(0);
    QObject::connect(&FNextBuddyShare, &QTimer::timeout, [this] { HandOnBuddyChanges(); });
}

// ---------------------------------------------------------------------------
// Connection state

void TPushDispatcher::NotiConnected()
{
    AddLog(lolInfo,
        QStringLiteral("Noti Channel connected. Active:%1,CloseParam:%2")
            .arg(BoolText(FHost.Active()), BoolText(FHost.IsClosing())));
    // The first connection activates the session. A later one is a reconnection and restarts the
    // sync chain to fetch what was missed, provided the session is not closing and its profile
    // sync is running.
    if (!FHost.Active())
        FHost.setActive(true);
    else if (!FHost.IsClosing() && FHost.ProfileSyncAgent() && FHost.ProfileSyncAgent()->GetActive())
        FHost.RestartSyncChain();
    // The checker has been suspended since the last disconnection, so its present readings are
    // published before it resumes.
    if (FHost.UserStateChecker()) {
        FHost.publishDeviceIdleStatus(FHost.UserStateChecker()->GetDeviceIdle());
        FHost.PublishMyState(FHost.UserStateChecker()->GetUserState());
    }
    if (FEvents.OnNotiMgrStatus)
        FEvents.OnNotiMgrStatus(true);
    if (FHost.UserStateChecker())
        FHost.UserStateChecker()->Resume();
}

void TPushDispatcher::NotiDisconnected(int aErrCode)
{
    // Suspended even when the session is closing; the rest of the handler is skipped in that case.
    if (FHost.UserStateChecker())
        FHost.UserStateChecker()->Suspend();
    if (FHost.IsClosing())
        return;
    AddLog(lolInfo, QStringLiteral("Noti Channel Disconnected. LastErrCode : %1").arg(aErrCode));
    // Posted, not handled here: the answer may be a logout, which should not run inside the
    // receiver's callback. WebCallBackMsgReceive picks the message up.
    FHost.PostToMsgPump(std::make_unique<TPMsgNotiDisConCallMsg>(aErrCode));
    if (FHost.Active() && FEvents.OnNotiMgrStatus)
        FEvents.OnNotiMgrStatus(false);
}

void TPushDispatcher::WebCallBackMsgReceive(std::unique_ptr<TPMsgObj> aMsg)
{
    // A message of another type, or a null one, gives a null pointer and is ignored. The pointer
    // stays good until the return, because aMsg owns the message.
    const auto* disconnection = dynamic_cast<const TPMsgNotiDisConCallMsg*>(aMsg.get());
    // Only a refusal of the session ends it; a 5xx answer (the server or a
    // proxy in maintenance) is retried by the receiver like a lost connection.
    if (!disconnection || !TClientNotiRcvAgent::IsRefusedHandShake(disconnection->ErrorCode))
        return;
    // An active session goes through one of the two logout processes, chosen by the error code.
    // Without an active session there is nothing to log out of, so the stored settings are deleted
    // and the interface is told directly.
    if (FHost.Active()) {
        if (disconnection->ErrorCode == kLegacyRefusalCode)
            FHost.doLogoutLegacyProcess(false);
        else
            FHost.doLogoutProcess(false);
        return;
    }
    FHost.ClientSetting()->deleteSetting();
    FHost.DoDeactivate();
    if (FEvents.OnTalkMgrActive)
        FEvents.OnTalkMgrActive(false);
}

void TPushDispatcher::NotiRequireSessKey(QString& aAuthenticator, QString& aSessKey) const
{
    aAuthenticator = FHost.Authenticator();
    aSessKey = FHost.ClientSetting()->getSessKey();
}

// ---------------------------------------------------------------------------
// Notifications

void TPushDispatcher::NotiReceived(const nlohmann::ordered_json& aNoti)
{
    // A notification whose type is missing or unknown matches no branch and is dropped without an
    // entry in the log.
    const QString notiType = JsonStringMember(aNoti, "notitype");
    if (notiType == QLatin1String("im"))
        recvIMNoti();
    else if (notiType == QLatin1String("al"))
        recvALNoti(aNoti);
    else if (notiType == QLatin1String("cm"))
        recvCMNoti(aNoti);
    else if (notiType == QLatin1String("pa"))
        recvPANoti(aNoti);
    else if (notiType == QLatin1String("gw"))
        recvGWNoti(aNoti);
}

void TPushDispatcher::recvIMNoti()
{
    // The notification serves as a signal: its content is not read, and the messages themselves
    // come with the sync.
    if (FHost.MsgSyncAgent())
        FHost.MsgSyncAgent()->requestSync(TClientMsgSyncAgent::kTableIM);
}

void TPushDispatcher::recvALNoti(const nlohmann::ordered_json& aNoti)
{
    const auto list = aNoti.find("msglist");
    if (list == aNoti.end() || !list->is_array() || list->empty() || !FHost.MsgSyncAgent())
        return;
    const auto& first = list->front();
    // On a const JSON object, operator[] requires the key to exist, so contains has to be tested
    // before the value is read.
    if (!first.is_object() || !first.contains("seq") || !first["seq"].is_number_integer())
        return;
    // The list is used directly if it follows on without a gap. With 41 as the last sequence
    // number, a list starting at 42 is processed here, while one starting at 45 has skipped
    // entries and one at 40 repeats some. Both of those go to a sync of the table instead.
    if (first["seq"].get<qint64>() == FHost.MsgSyncAgent()->getLastCommSeq() + 1)
        recvCommTblMsg(*list);
    else
        FHost.MsgSyncAgent()->requestSync(TClientMsgSyncAgent::kTableAL);
}

void TPushDispatcher::recvCMNoti(const nlohmann::ordered_json& aNoti)
{
    const QString msgType = JsonStringMember(aNoti, "msgtype");
    if (msgType == QLatin1String("cls")) {
        AddLog(lolDebug, "recv device logout request from my other device");
        FHost.doLogoutProcess(false);
    } else if (msgType == QLatin1String("pol")) {
        if (!aNoti.contains("to") || !aNoti.contains("title"))
            return;
        // A policy addressed to another domain than the user's is ignored. The "title" member
        // carries the policy and is passed on as JSON, not as a string.
        if (getDomainByUserID(JsonStringMember(aNoti, "to"))
            != getDomainByUserID(FHost.ClientSetting()->getUserId()))
            return;
        FHost.ApplyDomainPolicy(aNoti["title"]);
    } else if (msgType == QLatin1String("ind")) {
        // The type only: the notification names settings of the user.
        AddLog(lolDebug, QStringLiteral("TTalkMgr.recvCMNoti / msgtype : %1").arg(msgType));
        if (aNoti.contains("title"))
            TIndvSettings::RequestASyncForRefresh(JsonStringMember(aNoti, "title"));
    }
}

void TPushDispatcher::recvPANoti(const nlohmann::ordered_json& aNoti)
{
    const auto type = aNoti.find("synctype");
    if (type == aNoti.end() || !type->is_number_integer())
        return;
    const int syncType = type->get<int>();
    // Checked before the cast, so that ESyncType is not given a value outside 0 to 2. The sync
    // itself is not started here: the latency agent receives the request and a callback that
    // starts it.
    if (syncType < 0 || syncType > 2)
        return;
    TProfReqLatencyAgent::RequestProfSync(static_cast<ESyncType>(syncType),
        [this](ESyncType aSyncType) { FHost.RequestProfSyncAfterLatency(aSyncType); });
}

void TPushDispatcher::recvGWNoti(const nlohmann::ordered_json& aNoti)
{
    AddLog(lolDebug,
        QStringLiteral("TTalkMgr.recvGWNoti / msgtype : %1").arg(JsonStringMember(aNoti, "msgtype")));
    if (JsonStringMember(aNoti, "msgtype") != QLatin1String("count") || !FHost.OrgChartMgr())
        return;
    const auto index = aNoti.find("menuindex");
    // The index may come as a number or as text: 7 and "7" both give 7. If it is missing, of
    // another type or not numeric, it stays 0.
    int menuIndex = 0;
    if (index != aNoti.end() && index->is_number_integer())
        menuIndex = index->get<int>();
    else if (index != aNoti.end() && index->is_string())
        menuIndex = JsonStringMember(aNoti, "menuindex").toInt();
    FHost.OrgChartMgr()->RcvNotiCountSig(menuIndex);
}

// Returns true when the caller is finished with the batch, which includes entries that were
// skipped. A failed insert is the one case that returns false. Each entry passes the checks from
// cheap to costly: its kind, whether the sender is already a contact, the domain hash, and last
// the store.
bool TPushDispatcher::recvCommTblMsg(const nlohmann::ordered_json& aJsonArray)
{
    if (!aJsonArray.is_array() || !FHost.BuddyMgr())
        return true;
    const QString myDomain = getDomainByUserID(FHost.ClientSetting()->getUserId());
    bool kept = false;
    for (const auto& msg : aJsonArray) {
        if (!msg.is_object() || JsonStringMember(msg, "scmd") != QLatin1String("br"))
            continue;
        const QString sender = JsonStringMember(msg, "from");
        if (sender.isEmpty() || FHost.BuddyMgr()->getBuddyByPureTalkID(sender))
            continue;
        const QString hashDomain = JsonStringMember(msg, "hashdomain");
        // The hash is rebuilt from the user's own domain followed by the sender's talk id. It
        // matches if the sender hashed the same domain, so broadcasts from other domains drop out
        // without the domain being sent in plain text.
        if (hashDomain.isEmpty() || hashDomain != TPelkoCryptoFmx::SHA256_hashbase64url(myDomain + sender))
            continue;
        const QString id = JsonStringMember(msg, "id");
        if (id.isEmpty() || !FHost.DBMgr()) {
            // Without an id or a store the broadcast could not be recognised later, so it is
            // answered at once, with an empty message id.
            AnswerJoinBroadcast(msg, QString()); // nothing to keep it by
            continue;
        }
        // Kept until the server holds its answer; one kept before (the
        // table synced again) is not kept twice. A broadcast an earlier
        // version answered is settled.
        try {
            if (FHost.DBMgr()->isMsgSettled(id))
                continue;
        } catch (const std::exception& e) {
            // When the lookup fails the broadcast counts as not settled and goes on to be kept, so
            // an error here does not lose it.
            AddLog(lolError, ExceptionLogText("TPushDispatcher.recvCommTblMsg", e));
        }
        if (!FHost.DBMgr()->insertPendingSyncMsg(psmJoinBroadcast, msg, std::nullopt))
            return false; // the batch comes again
        kept = true;
    }
    // Signalled once after the loop, however many broadcasts of the batch were kept.
    if (kept)
        FHost.JoinBroadcastsKept();
    return true;
}

std::vector<QString> TPushDispatcher::answerJoinBroadcasts(const std::vector<nlohmann::ordered_json>& aList)
{
    // Holds one entry for each message, in the same order, so the caller can match them by index.
    // If the second of three senders has become a contact, the second entry is an empty string.
    std::vector<QString> answers;
    answers.reserve(aList.size());
    for (const nlohmann::ordered_json& msg : aList) {
        // A colleague met meanwhile (an exchange from the other side) needs no answer.
        const QString sender = JsonStringMember(msg, "from");
        const bool due = FHost.BuddyMgr() && !FHost.BuddyMgr()->getBuddyByPureTalkID(sender);
        answers.push_back(due ? AnswerJoinBroadcast(msg, JsonStringMember(msg, "id")) : QString());
    }
    return answers;
}

QString TPushDispatcher::AnswerJoinBroadcast(const nlohmann::ordered_json& aMsg, const QString& aMsgId)
{
    return PublishMyProfile(*FHost.ClientSetting(), FHost.BuddyMgr(), FHost.MsgPubAgent(), FHost.DBMgr(),
        JsonStringMember(aMsg, "from"), QStringLiteral("prh"), aMsgId);
}

void TPushDispatcher::recvExternalLinkMsgs(const std::vector<nlohmann::ordered_json>& aMsgList)
{
    if (!FHost.MsgNotiMgr())
        return;
    // Taken once, so that all messages of the batch are measured against the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    for (const auto& msg : aMsgList) {
        // A message without a date counts as new and raises its notice.
        QDateTime date = now;
        if (msg.contains("date"))
            date = TPelkoDateUtil::FullStrToDateTime(JsonStringMember(msg, "date"));
        // The limit is 6 * 3600 = 21600 seconds: a message 21599 seconds old is shown, one of
        // 21600 is not. A date ahead of this device's clock gives a negative age and is shown.
        if (date.secsTo(now) >= kExternalLinkNoticeHours * 3600)
            continue;
        FHost.MsgNotiMgr()->addNotiMsg(ntNotice, JsonStringMember(msg, "rmid"),
            JsonStringMember(msg, "title"), JsonStringMember(msg, "body"), JsonStringMember(msg, "url"), date,
            TBuddyMgr::AdminProf36(), QImage());
    }
}

void TPushDispatcher::onMsgNotiOKClickEvent(std::unique_ptr<TMsgNotiInfo> aInfo)
{
    if (!aInfo)
        return;
    if ((aInfo->NotiType == ntMsg || aInfo->NotiType == ntInvite) && FHost.ChatRoomMgr()) {
        bool created = false;
        FHost.ChatRoomMgr()->showChatRoomForm(aInfo->UniqueId, created, false);
        return;
    }
    if (aInfo->NotiType != ntNotice)
        return;
    // A groupware plug-in's notice opens the plug-in's page.
    if (FHost.OrgChartMgr() && FHost.OrgChartMgr()->ProcessNotiClick(aInfo->UniqueId))
        return;
    if (!aInfo->LinkUrl.isEmpty()) {
        ShellURLOpen(aInfo->LinkUrl);
    }
}

// ---------------------------------------------------------------------------
// The buddy directory's change batches

void TPushDispatcher::onBuddyProfileUpdateEvent()
{
    if (!FHost.BuddyMgr())
        return;
    // The own talk id is taken out of the list and handled at once, outside the queue. The
    // contacts wait their turn in shares.
    QStringList changed = FHost.BuddyMgr()->ProfileUpdateBuddyList().take();
    const QString myTalkId = FHost.ClientSetting()->getTalkId();
    // The user's own profile names the user in what is synced next and in the window's top.
    if (changed.removeOne(myTalkId))
        if (TBuddy* me = FHost.BuddyMgr()->getBuddyByPureTalkID(myTalkId))
            HandOnMyProfile(*me);
    QueueBuddyChanges(changed, true);
}

void TPushDispatcher::onBuddyStatusUpdateEvent()
{
    if (!FHost.BuddyMgr())
        return;
    QStringList changed = FHost.BuddyMgr()->StatusUpdateBuddyList().take();
    // The user's own state is left out: TProfilePublisher::PublishMyState already raises the event
    // when it sets the state.
    changed.removeOne(FHost.ClientSetting()->getTalkId());
    QueueBuddyChanges(changed, false);
}

void TPushDispatcher::HandOnMyProfile(TBuddy& aMe)
{
    // The parser takes the new name first, so that windows reacting to the calls below find it up
    // to date.
    FHost.UpdateParserIdentity();
    if (FHost.ChatRoomMgr())
        FHost.ChatRoomMgr()->updateBuddyProfile(aMe);
    if (FEvents.OnBuddyProfile)
        FEvents.OnBuddyProfile(&aMe, false);
}

void TPushDispatcher::QueueBuddyChanges(const QStringList& aTalkIds, bool aIsProfile)
{
    // Each set mirrors the queued entries of its kind and makes the test for duplicates quick. A
    // contact can wait twice, once for its profile and once for its state, but not twice for the
    // same kind. Whatever adds to the queue or takes from it must change the set as well.
    QSet<QString>& queued = aIsProfile ? FQueuedProfiles : FQueuedStates;
    // A contact already waiting keeps its place: it goes on as it is by then.
    for (const QString& talkId : aTalkIds)
        if (!queued.contains(talkId)) {
            queued.insert(talkId);
            FBuddyChanges.push_back({ talkId, aIsProfile });
        }
    // The first share goes on at once, as a small change does whole.
    if (!FHandingOn && !FNextBuddyShare.isActive())
        HandOnBuddyChanges();
}

// Takes one share off the front of the queue, passes it to the chat rooms and then to the windows,
// and leaves the rest to the timer. The time a share took decides the size of the next, so a long
// batch does not hold up the main thread in one piece.
void TPushDispatcher::HandOnBuddyChanges()
{
    TBuddyMgr* buddies = FHost.BuddyMgr();
    if (!buddies || FBuddyChanges.empty())
        return;
    QElapsedTimer shareTime;
    shareTime.start();
    std::vector<TBuddyChange> share;
    // A fixed size above zero overrides the measured one.
    const int shareSize = FFixedBuddyShare > 0 ? FFixedBuddyShare : FNextBuddyShareSize;
    const size_t count = std::min(FBuddyChanges.size(), size_t(shareSize));
    share.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // The entry leaves its set as it leaves the queue, so a change that arrives during the
        // hand-over is queued afresh. The set is updated before the move, which would leave TalkId
        // without its value.
        TBuddyChange& change = FBuddyChanges.front();
        (change.IsProfile ? FQueuedProfiles : FQueuedStates).remove(change.TalkId);
        share.push_back(std::move(change));
        FBuddyChanges.pop_front();
    }
    // Event handlers may queue more changes while this share is going out. The flag makes
    // QueueBuddyChanges just add them, without starting a second share inside the first.
    FHandingOn = true;
    // Runs on each way out, including the early return below. It is destroyed after shareEnded, so
    // the time includes OnBuddyChangesEnd and the flag is still set during that event. If a
    // handler has emptied the queue, the timer is not started. The count is at least 1 here, as
    // NextShareSize divides by it.
    const auto handedOn = qScopeGuard([this, &shareTime, count] {
        FHandingOn = false;
        FNextBuddyShareSize = NextShareSize(count, shareTime.nsecsElapsed());
        if (!FBuddyChanges.empty())
            FNextBuddyShare.start();
    });

    // Looked up again now: a contact may have gone since it changed.
    std::vector<TBuddy*> profiles;
    for (const TBuddyChange& change : share)
        if (TBuddy* buddy = change.IsProfile ? buddies->getBuddyByPureTalkID(change.TalkId) : nullptr)
            profiles.push_back(buddy);
    // The chat rooms get the share's profiles in a single call, before the windows hear of them
    // one by one.
    if (FHost.ChatRoomMgr() && !profiles.empty())
        FHost.ChatRoomMgr()->updateBuddyProfiles(profiles);

    if (FEvents.OnBuddyChangesBegin)
        FEvents.OnBuddyChangesBegin();
    // Keeps the end event paired with the begin event, also when the loop returns early.
    const auto shareEnded = qScopeGuard([this] {
        if (FEvents.OnBuddyChangesEnd)
            FEvents.OnBuddyChangesEnd();
    });
    for (const TBuddyChange& change : share) {
        // A window may end the session in its handler: the rest of the share goes with it.
        if (FHost.BuddyMgr() != buddies)
            return;
        // Looked up once more, because a handler of an earlier change may have removed the
        // contact, and a pointer from the list above would then be stale.
        TBuddy* buddy = buddies->getBuddyByPureTalkID(change.TalkId);
        if (!buddy)
            continue;
        if (change.IsProfile && FEvents.OnBuddyProfile)
            FEvents.OnBuddyProfile(buddy, false);
        else if (!change.IsProfile && FEvents.OnBuddyState)
            FEvents.OnBuddyState(buddy);
    }
}

int TPushDispatcher::NextShareSize(size_t aShare, qint64 aShareNs)
{
    constexpr double kBudgetNs = kBuddyShareBudgetMs * 1e6;
    // With a budget of 8 ms, say, a share of 20 changes that took 4 ms cost 0.2 ms each, so the
    // next share is 40, within the two limits. The lower bound of 1 ns avoids a division by zero
    // when the clock shows no time passed.
    const double perChangeNs = double(std::max<qint64>(aShareNs, 1)) / double(aShare);
    // Clamped while still a double: a very fast share could give a quotient that does not fit in
    // an int.
    return int(std::clamp(kBudgetNs / perChangeNs, double(kMinBuddyShare), double(kMaxBuddyShare)));
}

void TPushDispatcher::DropBuddyChanges()
{
    // The timer is stopped so that no share goes out afterwards. The sets must be emptied together
    // with the queue: a talk id left in one would count as still waiting, and later changes of
    // that contact would not be queued. The learned share size is kept.
    FNextBuddyShare.stop();
    FBuddyChanges.clear();
    FQueuedProfiles.clear();
    FQueuedStates.clear();
}
