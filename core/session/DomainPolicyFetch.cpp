#include "core/session/DomainPolicyFetch.h"

#include "comm/agent/AgentRestClient.h"
#include "foundation/base/Logger.h"
#include "foundation/base/QuenzaError.h"
#include "foundation/thread/MainThreadCall.h"

TDomainPolicyFetch::TDomainPolicyFetch(
    std::unique_ptr<TAgentRestClient> aClient, nlohmann::ordered_json aRequest, TAnswered aAnswered)
    : FClient(std::move(aClient))
    , FRequest(std::move(aRequest))
    , FAnswered(std::move(aAnswered))
    , FDone(std::make_unique<TMainThreadCall>([this] { HandOver(); }))
{
    FClient->SetAbortFlag(&FWorker.ExitFlag());
    FWorker.Start([this] { Run(); });
}

TDomainPolicyFetch::~TDomainPolicyFetch()
{
    FWorker.StopWork();
    FWorker.WaitFor();
    FDone.reset();
}

void TDomainPolicyFetch::Run()
{
    auto reply = std::make_unique<nlohmann::ordered_json>();
    try {
        *reply = FClient->Request(FRequest);
    } catch (const std::exception& e) {
        AddLog(lolWarn, ExceptionLogText("TTalkMgr.checkDomainPolicy", e));
    }
    if (FWorker.StopRequested())
        return;
    FReply.Push(std::move(reply));
    FDone->Post();
}

void TDomainPolicyFetch::HandOver()
{
    const std::unique_ptr<nlohmann::ordered_json> reply = FReply.Pop();
    // A copy, called last: the owner may free this fetch from within.
    const TAnswered answered = FAnswered;
    if (reply)
        answered(*reply);
}
