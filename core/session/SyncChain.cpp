// The sync chain: the handlers of the message and profile sync agents, the
// order in which a handshake's syncs follow each other, and what the idle and
// busy checks of the presence checker ask of the syncs.
#include "core/session/SyncChain.h"

#include "comm/agent/AgentRequest.h"
#include "comm/sync/ClientMsgSyncAgent.h"
#include "comm/sync/ClientProfileSyncAgent.h"
#include "core/buddy/BuddyMgr.h"
#include "core/orgchart/OrgChartMgr.h"
#include "core/room/ChatRoom.h"
#include "core/room/ChatRoomMgr.h"
#include "core/session/SyncMsgParser.h"
#include "core/store/DbMgr.h"
#include "foundation/base/Logger.h"
#include "foundation/base/PelkoDateUtil.h"
#include "foundation/settings/TalkClientSetting.h"
#include "foundation/thread/MainThreadCall.h"

#include <QScopeGuard>

#include <openssl/rand.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

constexpr char kProfileTable[] = "pa";
// What a private run's end prunes of the store's sync records, of each kind:
// a long use's backlog goes over many runs, none of them held up long.
constexpr int kSyncRecordsPrunedPerRun = 2000;
// The busy handler's state sync: at most one per this many seconds plus a random part.
constexpr int kManualStateSyncSeconds = 480;
constexpr int kManualStateSyncSpreadSeconds = 300;

int RandomBelow(int aLimit)
{
    uint32_t value = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
        return 0;
    return int(value % uint32_t(aLimit));
}

} // namespace

TSyncChain::TSyncChain(ISyncChainHost& aHost)
    : FHost(aHost)
    , FShowStored(std::make_unique<TMainThreadCall>([this] { ShowStoredSummaries(); }))
    , FAnswerRetry([this] { RequestMsgSync(QString::fromLatin1(TClientMsgSyncAgent::kTableIM)); })
{
    FNextProfileShare.setSingleShot(true);
    FNextProfileShare.setInterval(0);
    QObject::connect(&FNextProfileShare, &QTimer::timeout, [this] { ApplyProfileShare(); });
}

TSyncChain::~TSyncChain() = default;

void TSyncChain::Reset()
{
    FIsMsgSynced = false;
    FIsProfileSynced = 0;
    FProfileDatesHeld = false;
    // Once per session: the session's end cuts a patch short.
    FMyProfilePatched = false;
    // What an earlier session kept to act on and did not get to (a quit or a
    // crash during a run), or whose work it did not see done, is acted on at
    // this activation's first run end.
    FKeptInHand.clear();
    FAwaitedAnswers.clear();
    FAwaitedInvitations.clear();
    FChartNotisInHand.clear();
    FAnswerRetry.Reset();
    FRetry.Stop();
    // The agent starts at the number of its file: what an earlier session
    // kept up to it is complete.
    FKeptUpToSeq = FHost.MsgSyncAgent() ? FHost.MsgSyncAgent()->getLastPrivSeq() : -1;
    // Of a session that has ended: its directory and rooms are gone.
    DropProfileResults();
    const std::lock_guard lock(FStoredLock);
    FStoredRuns.clear();
}

void TSyncChain::DropProfileResults()
{
    FNextProfileShare.stop();
    for (std::shared_ptr<TProfileResult>& result : std::exchange(FProfileResults, {}))
        FReleases.Release(std::move(result));
}

void TSyncChain::SetLastSyncSeqs(qint64 aPrivSeq, qint64 aCommSeq)
{
    FLastSyncPrivSeq = aPrivSeq;
    FLastSyncCommSeq = aCommSeq;
}

void TSyncChain::SetLastSyncDates(const QString& aDomProfDate, const QString& aDomStaDate)
{
    FLastSyncDomProfDate = aDomProfDate;
    FLastSyncDomStaDate = aDomStaDate;
}

void TSyncChain::UpdateParserIdentity()
{
    const std::lock_guard lock(FParserIdentityLock);
    FParserIdentity.STID = FHost.ClientSetting()->getLastSTID();
    FParserIdentity.TalkUserId = FHost.ClientSetting()->getTalkUserId();
    FParserIdentity.UserName = FHost.BuddyMgr() && FHost.BuddyMgr()->Buddy()
        ? FHost.BuddyMgr()->Buddy()->getUserName()
        : QString();
}

// ---------------------------------------------------------------------------
// Message sync

bool TSyncChain::ParseIMSyncdata(TMsgSyncAgtStatus& aStatusObj, nlohmann::ordered_json& aJsonArr)
{
    if (!FHost.DBMgr())
        return false;
    if (!aStatusObj.getParserObj()) {
        TParserIdentity identity;
        {
            const std::lock_guard lock(FParserIdentityLock);
            identity = FParserIdentity;
        }
        aStatusObj.setParserObj(std::make_unique<TSyncMsgParser>(
            identity.STID, *FHost.DBMgr(), identity.TalkUserId, identity.UserName));
    }
    auto* parser = static_cast<TSyncMsgParser*>(aStatusObj.getParserObj());
    if (aStatusObj.getSyncsRestartedTable() && !parser->getHasSettledBefore())
        parser->setSettledBefore(FHost.DBMgr()->settledBefore());
    return parser->addPrivateSyncMsg(
        std::move(aJsonArr), aStatusObj.getIsRestoreSyncMode(), aStatusObj.getBatchSeq());
}

bool TSyncChain::IMTableRestarts(qint64 aStart)
{
    return FHost.DBMgr() && FHost.DBMgr()->lowerPendingSyncMsgSeqs(aStart);
}

bool TSyncChain::IMMsgHeld(const nlohmann::ordered_json& aMsg) const
{
    const auto id = aMsg.find("id");
    if (!FHost.DBMgr() || id == aMsg.end() || !id->is_string())
        return false;
    try {
        return FHost.DBMgr()->isMsgKnown(QString::fromStdString(id->get<std::string>()));
    } catch (const std::exception& e) {
        AddLog(lolError, ExceptionLogText("TSyncChain.IMMsgHeld", e));
        return false;
    }
}

void TSyncChain::IMBatchesStored(TMsgSyncAgtStatus& aStatusObj)
{
    auto* parser = dynamic_cast<TSyncMsgParser*>(aStatusObj.getParserObj());
    // Handshakes (a secret room's key among them) go to the rooms before the
    // messages they concern, so such a run keeps its summaries for its end.
    if (!parser || parser->getHasHandShakes() || parser->getChatSummaryList().empty())
        return;
    {
        const std::lock_guard lock(FStoredLock);
        FStoredRuns.push_back({ &aStatusObj, parser->takeChatSummaryList(), parser->getShown() });
    }
    FShowStored->Post();
}

bool TSyncChain::ShowStoredSummaries(const TAgtReqStatus* aUpTo)
{
    std::vector<TStoredRun> runs;
    {
        const std::lock_guard lock(FStoredLock);
        auto end = FStoredRuns.end();
        if (aUpTo) {
            // A later run's summaries wait for their own turn.
            end = std::find_if(FStoredRuns.begin(), FStoredRuns.end(),
                [&](const TStoredRun& aRun) { return aRun.Run == aUpTo; });
            if (end != FStoredRuns.end())
                ++end;
            else
                end = FStoredRuns.begin();
        }
        runs.assign(std::make_move_iterator(FStoredRuns.begin()), std::make_move_iterator(end));
        FStoredRuns.erase(FStoredRuns.begin(), end);
    }
    bool shown = true;
    for (const TStoredRun& run : runs)
        shown = ShowSummaries(run.Summaries, run.Shown) && shown;
    return shown;
}

bool TSyncChain::ShowSummaries(const TSummaryList& aSummaries, const TSyncRunShown& aShown)
{
    if (!FHost.ChatRoomMgr())
        return false;
    if (!aSummaries.empty()) {
        try {
            FHost.ChatRoomMgr()->rcvChatRoomSummary(aSummaries);
        } catch (const std::exception& e) {
            AddLog(lolError, "FChatRoomMgr rcvChatRoomSummary Exception: " + QString::fromUtf8(e.what()));
        }
    }
    // Also after a failure part-way: shown again, the rest would repeat what
    // did reach the rooms. A run whose summaries came out empty marks its rows too.
    if (FHost.DBMgr())
        FHost.DBMgr()->markSyncRunShown(aShown);
    return true;
}

void TSyncChain::TalkSyncComplete(const TAgtReqStatus& aStatus, bool aIsIMSync)
{
    // What this run stored is shown before anything else of it is handled.
    bool shown = ShowStoredSummaries(&aStatus);
    if (const auto* status = dynamic_cast<const TMsgSyncAgtStatus*>(&aStatus)) {
        if (!FHost.RaiseResultEvent(status->getWorkErrCode())) {
            const auto* parser = dynamic_cast<const TSyncMsgParser*>(status->getParserObj());
            // The run that brings later notices of the same things (a newer
            // chart, a key's answer) may be going already: it acts on its own.
            // The number goes down only where the server's table was started
            // again; the runs after it number their rows from there.
            if (aIsIMSync)
                FKeptUpToSeq = status->getStoredPrivSeq();
            TKeptMsgs kept = LoadKeptMsgs();
            std::vector<qint64> done;
            // A secret room's key before the messages it opens.
            ActOnHandShakes(kept.HandShakes, done);
            ActOnJoinBroadcasts(kept.JoinBroadcasts, done);
            if (parser) {
                shown = ShowSummaries(parser->getChatSummaryList(), parser->getShown()) && shown;
                // An open chat window shows its own messages as sent once the sync has them.
                if (FHost.ChatRoomMgr())
                    for (const TSyncMsgParser::TSentConfirm& sent : parser->getSentConfirmList())
                        if (TChatRoom* room = FHost.ChatRoomMgr()->getChatRoom(sent.RoomId))
                            room->msgSentConfirmed(
                                sent.MsgId, TPelkoDateUtil::FullStrToDateTime(sent.Date), sent.Invited);
            }
            if (!kept.ExternalLinks.Msgs.empty()) {
                FHost.recvExternalLinkMsgs(kept.ExternalLinks.Msgs);
                done.insert(done.end(), kept.ExternalLinks.Ids.begin(), kept.ExternalLinks.Ids.end());
            }
            ActOnOrgChartNotis(kept.OrgChartNotis, done);
            MarkActed(done);
            // The rooms have what the run stored: a start no longer fetches it
            // again. What the store has synced through bounds what it keeps.
            if (aIsIMSync && shown && FHost.MsgSyncAgent())
                FHost.MsgSyncAgent()->KeepPrivSeq(*status);
            if (aIsIMSync && FHost.DBMgr())
                FHost.DBMgr()->pruneSyncRecords(kSyncRecordsPrunedPerRun);
            // The agent's numbers, not the status's: the status holds them as
            // they were after the run's first batch, and the daily backup must
            // record what the store holds after the whole run.
            if (FHost.MsgSyncAgent()) {
                FLastSyncPrivSeq = FHost.MsgSyncAgent()->getLastPrivSeq();
                FLastSyncCommSeq = FHost.MsgSyncAgent()->getLastCommSeq();
            }
            const QString table = QString::fromLatin1(
                aIsIMSync ? TClientMsgSyncAgent::kTableIM : TClientMsgSyncAgent::kTableAL);
            FRetry.RunEnded(table, status->getWorkResult(), [this, table] { RequestMsgSync(table); });
            // Once the run's confirmations are in, and a run without an answer
            // is asked for again: requests without an answer settle on it.
            if (aIsIMSync && FHost.ChatRoomMgr())
                FHost.ChatRoomMgr()->PrivateSyncEnded(status->getRunNumber(), status->getWorkResult());
        }
    }
    if (aIsIMSync)
        FIsMsgSynced = true;
}

TSyncChain::TKeptMsgs TSyncChain::LoadKeptMsgs() const
{
    TKeptMsgs kept;
    if (!FHost.DBMgr())
        return kept;
    try {
        for (TPendingSyncMsg& msg : FHost.DBMgr()->loadPendingSyncMsgs()) {
            if (FKeptInHand.count(msg.Id) || (msg.ReachedSeq && *msg.ReachedSeq > FKeptUpToSeq))
                continue;
            TKeptList& list = msg.Kind == psmHandShake ? kept.HandShakes
                : msg.Kind == psmOrgChart              ? kept.OrgChartNotis
                : msg.Kind == psmJoinBroadcast         ? kept.JoinBroadcasts
                                                       : kept.ExternalLinks;
            list.Ids.push_back(msg.Id);
            list.Msgs.push_back(std::move(msg.Msg));
        }
    } catch (const std::exception& e) {
        AddLog(lolError, ExceptionLogText("TSyncChain.LoadKeptMsgs", e));
        return {};
    }
    return kept;
}

void TSyncChain::ActOnHandShakes(const TKeptList& aList, std::vector<qint64>& aDone)
{
    if (aList.Msgs.empty())
        return;
    std::vector<THandShakeOutcome> outcomes;
    try {
        outcomes = FHost.recvHandShakeMsgs(aList.Msgs);
    } catch (const std::exception& e) {
        AddLog(lolError, "recvHandShakeMsgs Exception: " + QString::fromUtf8(e.what()));
    }
    for (size_t i = 0; i < aList.Ids.size(); ++i) {
        const THandShakeOutcome outcome = i < outcomes.size() ? outcomes[i] : THandShakeOutcome();
        if (!outcome.AnswerId.isEmpty()) {
            AwaitAnswer(outcome.AnswerId, aList.Ids[i]);
        } else if (!outcome.AskedRoomId.isEmpty()) {
            FKeptInHand.insert(aList.Ids[i]);
            FAwaitedInvitations.emplace(outcome.AskedRoomId, aList.Ids[i]);
        } else {
            aDone.push_back(aList.Ids[i]);
        }
        // Those of this run before it too.
        if (!outcome.AnsweredRoomId.isEmpty())
            InvitationAnswered(outcome.AnsweredRoomId);
    }
}

void TSyncChain::ActOnJoinBroadcasts(const TKeptList& aList, std::vector<qint64>& aDone)
{
    if (aList.Msgs.empty())
        return;
    std::vector<QString> answers;
    try {
        answers = FHost.answerJoinBroadcasts(aList.Msgs);
    } catch (const std::exception& e) {
        AddLog(lolError, ExceptionLogText("TSyncChain.ActOnJoinBroadcasts", e));
        return; // acted on again at the next run's end
    }
    for (size_t i = 0; i < aList.Ids.size(); ++i) {
        if (i < answers.size() && !answers[i].isEmpty())
            AwaitAnswer(answers[i], aList.Ids[i]);
        else
            aDone.push_back(aList.Ids[i]);
    }
}

void TSyncChain::AwaitAnswer(const QString& aAnswerId, qint64 aId)
{
    // An answer sent again goes under the same id, and the server keeps it
    // once: the message is done when the server has its answer.
    FKeptInHand.insert(aId);
    FAwaitedAnswers[aAnswerId] = aId;
}

void TSyncChain::JoinBroadcastsKept()
{
    std::vector<qint64> done;
    ActOnJoinBroadcasts(LoadKeptMsgs().JoinBroadcasts, done);
    MarkActed(done);
}

void TSyncChain::ActOnOrgChartNotis(const TKeptList& aList, std::vector<qint64>& aDone)
{
    TOrgChartMgr* charts = FHost.OrgChartMgr();
    if (aList.Msgs.empty() || !charts)
        return;
    // The newest chart counts: with it stored, the notices of older ones are done too.
    size_t newest = 0;
    for (size_t i = 1; i < aList.Msgs.size(); ++i)
        if (TOrgChartMgr::AnnouncedVersion(aList.Msgs[i])
            >= TOrgChartMgr::AnnouncedVersion(aList.Msgs[newest]))
            newest = i;
    bool fetching = true; // also when it raised: the next start tries again
    try {
        fetching = charts->recvNewOrgChart(aList.Msgs[newest]);
    } catch (const std::exception& e) {
        AddLog(lolError, "FOrgChartMgr recvNewOrgChart Exception: " + QString::fromUtf8(e.what()));
    }
    for (size_t i = 0; i < aList.Ids.size(); ++i) {
        if (!fetching) {
            aDone.push_back(aList.Ids[i]);
            continue;
        }
        FKeptInHand.insert(aList.Ids[i]);
        FChartNotisInHand[aList.Ids[i]] = TOrgChartMgr::AnnouncedVersion(aList.Msgs[i]);
    }
}

void TSyncChain::MsgPublished(const QString& aMsgId, bool aTaken)
{
    const auto awaited = FAwaitedAnswers.find(aMsgId);
    if (awaited == FAwaitedAnswers.end())
        return;
    const qint64 id = awaited->second;
    FAwaitedAnswers.erase(awaited);
    FKeptInHand.erase(id);
    if (aTaken) {
        FAnswerRetry.Succeeded();
        MarkActed({ id });
        return;
    }
    // Acted on again at the end of the run asked for after the pause.
    FAnswerRetry.Failed();
}

void TSyncChain::InvitationAnswered(const QString& aRoomId)
{
    const auto [first, last] = FAwaitedInvitations.equal_range(aRoomId);
    std::vector<qint64> done;
    for (auto row = first; row != last; ++row) {
        done.push_back(row->second);
        FKeptInHand.erase(row->second);
    }
    FAwaitedInvitations.erase(first, last);
    MarkActed(done);
}

void TSyncChain::OrgChartStored(int aVersion)
{
    std::vector<qint64> done;
    for (auto notice = FChartNotisInHand.begin(); notice != FChartNotisInHand.end();) {
        if (notice->second > aVersion) {
            ++notice;
            continue;
        }
        done.push_back(notice->first);
        FKeptInHand.erase(notice->first);
        notice = FChartNotisInHand.erase(notice);
    }
    MarkActed(done);
}

void TSyncChain::MarkActed(const std::vector<qint64>& aIds)
{
    if (aIds.empty() || !FHost.DBMgr() || FHost.DBMgr()->markPendingSyncMsgsActed(aIds))
        return;
    // Not acted on again while this activation lasts; the next one finds them
    // not marked and acts again (an answer under its same id).
    FKeptInHand.insert(aIds.begin(), aIds.end());
}

// ---------------------------------------------------------------------------
// Profile sync and the order of the chain

void TSyncChain::ParsePASyncdata(TProfileSyncAgtStatus& aStatusObj,
    const nlohmann::ordered_json& aProfileJsonArr, const QString& aStatusList)
{
    if (!aStatusObj.getParserObj()) {
        const std::lock_guard lock(FParserIdentityLock);
        aStatusObj.setParserObj(
            std::make_unique<TSyncProfileParser>(FParserIdentity.TalkUserId, FParserIdentity.STID));
    }
    aStatusObj.getParserObj()->addSyncProfile(aProfileJsonArr, aStatusList);
}

void TSyncChain::AdvanceSyncChain()
{
    switch (FIsProfileSynced) {
    case 0:
        FIsProfileSynced = 1;
        if (FHost.ProfileSyncAgent())
            FHost.ProfileSyncAgent()->requestSync(
                kProfileTable, stStateOnly, QString::fromLatin1(kStateSyncDate));
        break;
    case 1:
        FIsProfileSynced = 2;
        if (FHost.MsgSyncAgent()) {
            FHost.MsgSyncAgent()->requestSync(TClientMsgSyncAgent::kTableAL);
            FHost.MsgSyncAgent()->requestSync(TClientMsgSyncAgent::kTableIM);
        }
        break;
    default:
        if (!FMyProfilePatched) {
            FMyProfilePatched = true;
            FHost.PatchMyProfile();
        }
        break;
    }
}

void TSyncChain::RestartSyncChain()
{
    FIsProfileSynced = 0;
    FHost.ProfileSyncAgent()->requestSync(kProfileTable, stProfileOnly, QString());
}

void TSyncChain::RequestPrivateSync()
{
    const QString table = QString::fromLatin1(TClientMsgSyncAgent::kTableIM);
    if (!FRetry.Waiting(table))
        RequestMsgSync(table);
}

void TSyncChain::RequestMsgSync(const QString& aTable) const
{
    if (FHost.MsgSyncAgent())
        FHost.MsgSyncAgent()->requestSync(aTable);
}

void TSyncChain::ProfileSyncComplete(const TAgtReqStatus& aStatus)
{
    AdvanceSyncChain();
    const auto* status = dynamic_cast<const TProfileSyncAgtStatus*>(&aStatus);
    if (!status || FHost.RaiseResultEvent(status->getWorkErrCode()))
        return;
    // A change a failed sync did not bring has no other way in until the next notice.
    const ESyncType type = status->getRequestedType();
    FRetry.RunEnded(QStringLiteral("%1%2").arg(QLatin1String(kProfileTable)).arg(int(type)),
        status->getWorkResult(), [this, type, date = status->getRequestedDate()] {
            if (FHost.ProfileSyncAgent())
                FHost.ProfileSyncAgent()->requestSync(kProfileTable, type, date);
        });
    // The dates of changes the server recorded: its clock has passed them.
    if (FHost.ChatRoomMgr())
        for (const QString& date : { status->getReachedProfDate(), status->getReachedStaDate() })
            FHost.ChatRoomMgr()->ServerClock().Learn(date);
    TSyncProfileParser* parser = status->getParserObj();
    if (!parser && status->getReachedProfDate().isEmpty() && status->getReachedStaDate().isEmpty())
        return;
    // A sync that brought nothing but a later date still waits for those
    // before it: its date must not pass what is not stored yet.
    auto result = std::make_shared<TProfileResult>();
    if (parser) {
        result->Profiles = parser->TakeProfileList();
        result->States = parser->TakeStatusList();
    }
    result->ReachedProfDate = status->getReachedProfDate();
    result->ReachedStaDate = status->getReachedStaDate();
    result->NextProfile = result->Profiles.begin();
    result->NextState = result->States.begin();
    result->SyncType = status->getLastSyncType();
    result->SyncDate = status->getLastSyncDate();
    FProfileResults.push_back(std::move(result));
    // The first share goes in at once, as a small sync does whole.
    if (!FNextProfileShare.isActive())
        ApplyProfileShare();
}

void TSyncChain::ApplyProfileShare()
{
    TBuddyMgr* buddies = FHost.BuddyMgr();
    if (!buddies) {
        DropProfileResults();
        return;
    }
    const QString myTalkId = FHost.ClientSetting()->getTalkId();
    int left = std::max(FSyncedContactsPerTurn, 1);
    // The dates of the syncs this share completes, kept once it is stored.
    QString profDate;
    QString staDate;
    {
        // One batch: the store takes the share's changes in one transaction
        // and the windows hear of them once, profiles first.
        buddies->beginUpdate();
        const auto endBatch = qScopeGuard([this, buddies] {
            if (FHost.BuddyMgr() == buddies && !buddies->endUpdate())
                FProfileDatesHeld = true;
        });
        while (left > 0 && !FProfileResults.empty()) {
            TProfileResult& result = *FProfileResults.front();
            // Each item is passed before it is applied: one that fails is left
            // out and the rest of the sync still comes in.
            try {
                for (; left > 0 && result.NextProfile != result.Profiles.end(); --left) {
                    const auto& [key, item] = *result.NextProfile++;
                    buddies->parseProfileItem(key, item);
                }
                for (; left > 0 && result.NextState != result.States.end(); --left) {
                    const TUserState& state = (result.NextState++)->second;
                    TBuddy* buddy = buddies->getBuddyByPureTalkID(state.getTalkId());
                    if (buddy && state.getTalkId() != myTalkId)
                        buddies->parseState(buddy, state.getDeviceState(), state.getUserState());
                }
            } catch (const std::exception& e) {
                AddLog(lolError, "BuddyMgr parseProfileList Exception: " + QString::fromUtf8(e.what()));
            }
            if (result.NextProfile != result.Profiles.end() || result.NextState != result.States.end())
                continue;
            if (result.SyncType == stProfileOnly)
                FLastSyncDomProfDate = result.SyncDate;
            else if (result.SyncType == stStateOnly)
                FLastSyncDomStaDate = result.SyncDate;
            if (!result.ReachedProfDate.isEmpty())
                profDate = result.ReachedProfDate;
            if (!result.ReachedStaDate.isEmpty())
                staDate = result.ReachedStaDate;
            FReleases.Release(std::move(FProfileResults.front()));
            FProfileResults.pop_front();
        }
    }
    if (FHost.BuddyMgr() != buddies)
        return;
    if (!FProfileDatesHeld && FHost.ProfileSyncAgent())
        FHost.ProfileSyncAgent()->KeepSyncedDates(profDate, staDate);
    if (!FProfileResults.empty())
        FNextProfileShare.start();
}

void TSyncChain::RequestProfSyncAfterLatency(ESyncType aSyncType)
{
    // The profile sync agent's queue takes requests from any thread; the
    // delayed requesters are stopped before the agent is freed.
    if (TClientProfileSyncAgent* agent = FHost.ProfileSyncAgent())
        agent->requestSync(kProfileTable, aSyncType, QString());
}

// ---------------------------------------------------------------------------
// Idle and busy checks

void TSyncChain::SystemAutoIdleHandler()
{
    if (FHost.DBMgr())
        FHost.DBMgr()->reqDBBackup(
            FLastSyncPrivSeq, FLastSyncCommSeq, FLastSyncDomProfDate, FLastSyncDomStaDate, false);
}

void TSyncChain::SystemBusyFiveMinHandler()
{
    if (FHost.ProfileSyncAgent())
        FHost.ProfileSyncAgent()->requestSyncManual(
            kManualStateSyncSeconds + RandomBelow(kManualStateSyncSpreadSeconds));
}
