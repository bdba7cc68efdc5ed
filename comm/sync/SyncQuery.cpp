/*
 * Sends one batch query and sorts the outcome into three cases: no reply, a reply without a
 * result, and a usable answer. PostSyncQuery only adds the request; the judging sits apart for
 * callers that already hold a reply.
 */
#include "comm/sync/SyncQuery.h"

#include "comm/agent/ClientBaseAgent.h"
#include "foundation/base/Logger.h"
#include "foundation/client/ClientLib.h"

std::optional<TSyncAnswer> PostSyncQuery(TAgentRestClient& aClient, const nlohmann::ordered_json& aQuery,
    TAgtReqStatus& aStatus, uint8_t& aPassResult, const QString& aThreadName, const QString& aFailMsg)
{
    return JudgeSyncReply(aClient.Request(aQuery), aStatus, aPassResult, aThreadName, aFailMsg);
}

std::optional<TSyncAnswer> JudgeSyncReply(nlohmann::ordered_json aReply, TAgtReqStatus& aStatus,
    uint8_t& aPassResult, const QString& aThreadName, const QString& aFailMsg)
{
    TSyncAnswer answer { std::move(aReply), srNoReply };
    if (answer.Reply.is_null()) {
        AddLog(lolInfo, aThreadName + QStringLiteral(".ProcessQ failure."));
        aStatus.setWorkErrMsg(aFailMsg);
        aPassResult = TAgentWorkThread::pqRequestFailed;
        return std::nullopt;
    }
    // Set before the result is checked, so a reply that turns out invalid still counts as a
    // finished request and not as a failed one.
    aPassResult = TAgentWorkThread::pqRequestDone;
    if (!JsonResultExists(answer.Reply, answer.Code)) {
        AddLog(lolError, aThreadName + QStringLiteral(".ProcessQ / Invalid Return JSON"));
        aStatus.setWorkErrMsg(QStringLiteral("Invalid Return JSON"));
        return std::nullopt;
    }
    return answer;
}
