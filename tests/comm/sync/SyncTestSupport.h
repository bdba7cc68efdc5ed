#pragma once
// Helpers of the sync agent tests: a clock whose pauses end only on a signal,
// the completions an agent delivered on the main thread, a sync agent of a
// signed-in user of the stand-in, and the session's profile parser hook.
#include "comm/agent/ClientBaseAgent.h"
#include "comm/sync/ClientProfileSyncAgent.h"
#include "comm/sync/SyncProfileParser.h"
#include "tests/comm/agent/CommTestSupport.h"

#include <QString>

#include <memory>
#include <mutex>
#include <vector>

namespace synctest {

// The worker's pauses after a failure never time out: they end when a new
// request (or a stop) signals the worker. Every pause is recorded.
class TSignalOnlyClock : public TAgentClock {
public:
    bool WaitFor(TAutoResetEvent& aEvent, uint32_t aTimeOutMs) override
    {
        if (aTimeOutMs != TAutoResetEvent::Infinite) {
            std::lock_guard<std::mutex> lock(FMutex);
            FPauses.push_back(aTimeOutMs);
        }
        return aEvent.WaitFor();
    }
    size_t PauseCount() const
    {
        std::lock_guard<std::mutex> lock(FMutex);
        return FPauses.size();
    }

private:
    mutable std::mutex FMutex;
    std::vector<uint32_t> FPauses;
};

// What OnWorkComplete was told.
struct TCompletion {
    bool WorkResult;
    int WorkErrCode;
    QString WorkErrMsg;
    bool IsIMSync;
};

// A sync agent (message or profile) of aUser's session, asking the stand-in at
// aPath and keeping its sync state in aFolder.
template <typename TSyncAgent>
std::unique_ptr<TSyncAgent> MakeSyncAgent(const testsupport::StandInServer& aServer,
    const commtest::SignedInUser& aUser, const QString& aPath, const QString& aFolder,
    std::shared_ptr<TAgentClock> aClock)
{
    auto agent = std::make_unique<TSyncAgent>(testsupport::StandInServer::host(), aServer.httpPort(), aPath);
    agent->RestClient().BindToSetting(*aUser.setting);
    agent->setTalkID(aUser.account.talkId);
    agent->setStID(aUser.account.stid);
    agent->setUserID(aUser.account.userId);
    agent->setSettingFilePath(aFolder);
    agent->setClock(std::move(aClock));
    return agent;
}

// As the session does: one parser per run, made on its first batch.
inline void ParseProfilesAsTheSession(TClientProfileSyncAgent& aAgent)
{
    aAgent.setOnSyncProfileParse([&aAgent](TProfileSyncAgtStatus& aStatus,
                                     const nlohmann::ordered_json& aArray, const QString& aText) {
        if (!aStatus.getParserObj())
            aStatus.setParserObj(
                std::make_unique<TSyncProfileParser>(aAgent.getTalkUserID(), aAgent.getStID()));
        aStatus.getParserObj()->addSyncProfile(aArray, aText);
    });
}

} // namespace synctest
