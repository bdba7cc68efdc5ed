#pragma once
// One batch query of a sync run, judged the same way by both sync agents.
#include "comm/agent/AgentRequest.h"
#include "comm/agent/AgentRestClient.h"

#include <QString>

#include <nlohmann/json.hpp>
#include <optional>

struct TSyncAnswer {
    nlohmann::ordered_json Reply;
    int Code = srNoReply; // the reply's result, as read
};

// Posts aQuery. A reply with a result comes back (and aPassResult becomes
// "done"). Without a reply (aPassResult "failed": the worker pauses) or with one
// that carries no result ("done"), the reason is logged under aThreadName and
// recorded in aStatus (aFailMsg for no reply), and nothing comes back.
std::optional<TSyncAnswer> PostSyncQuery(TAgentRestClient& aClient, const nlohmann::ordered_json& aQuery,
    TAgtReqStatus& aStatus, uint8_t& aPassResult, const QString& aThreadName, const QString& aFailMsg);
// The same judgement of a reply the caller posted for (null when none came).
std::optional<TSyncAnswer> JudgeSyncReply(nlohmann::ordered_json aReply, TAgtReqStatus& aStatus,
    uint8_t& aPassResult, const QString& aThreadName, const QString& aFailMsg);
