/*
 * Runs one policy request on the task's worker, then hands the reply to the owner's callback; a
 * request that throws is logged and leaves the reply null.
 */
#include "core/session/DomainPolicyFetch.h"

#include "comm/agent/AgentRestClient.h"
#include "foundation/base/Logger.h"
#include "foundation/base/QuenzaError.h"

TDomainPolicyFetch::TDomainPolicyFetch(
    std::unique_ptr<TAgentRestClient> aClient, nlohmann::ordered_json aRequest, TAnswered aAnswered)
    : FClient(std::move(aClient))
    , FRequest(std::move(aRequest))
{
    FClient->SetAbortFlag(&FTask.AbortFlag());
    FTask.Start(
        [this] {
            try {
                FReply = FClient->Request(FRequest);
            } catch (const std::exception& e) {
                AddLog(lolWarn, ExceptionLogText("TTalkMgr.checkDomainPolicy", e));
            }
        },
        [this, answered = std::move(aAnswered)] {
            // A copy of the reply: the owner may free this fetch from within.
            answered(nlohmann::ordered_json(FReply));
        });
}

// FTask, declared last, is destroyed first: its worker is joined while the client and the reply it
// uses still exist.
TDomainPolicyFetch::~TDomainPolicyFetch() = default;
