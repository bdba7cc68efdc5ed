#pragma once
// The domain policy asked of the server on a worker of its own, so the
// activation never waits for it. The reply comes back on the main thread;
// freeing the fetch aborts the request, joins the worker and drops a reply
// not handed over yet, so nothing reaches an owner already gone.
//
// Create and free it on the main thread.
#include "foundation/thread/BackgroundTask.h"

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

class TAgentRestClient;

class TDomainPolicyFetch {
public:
    // The server's reply, or null when none came. The owner may free the fetch from within.
    using TAnswered = std::function<void(const nlohmann::ordered_json& aReply)>;

    // Sends aRequest with aClient at once.
    TDomainPolicyFetch(
        std::unique_ptr<TAgentRestClient> aClient, nlohmann::ordered_json aRequest, TAnswered aAnswered);
    ~TDomainPolicyFetch();
    TDomainPolicyFetch(const TDomainPolicyFetch&) = delete;
    TDomainPolicyFetch& operator=(const TDomainPolicyFetch&) = delete;

private:
    const std::unique_ptr<TAgentRestClient> FClient;
    const nlohmann::ordered_json FRequest;
    nlohmann::ordered_json FReply; // the worker's, then the main thread's once it has ended
    TBackgroundTask FTask;
};
