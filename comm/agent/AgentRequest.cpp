/*
 * Builds queued requests and their results, and decides under the queue's lock whether a new
 * request joins those waiting.
 */
#include "comm/agent/AgentRequest.h"

#include <algorithm>

TAgtReqData::TAgtReqData(nlohmann::ordered_json aReqJson)
    : FRequestJson(std::move(aReqJson))
{
}

TAgtReqStatus::TAgtReqStatus(const TAgtReqData& /*aReqData*/) { }

void TAgentReqQueue::Push(std::unique_ptr<TAgtReqData> aData)
{
    if (!aData)
        return;
    // The search and the append share one locked section, so two threads cannot both find no
    // duplicate and queue one each.
    FItems.Locked([&](auto& aItems) {
        if (!aData->getAllowDuplication()) {
            const QString type = aData->getDuplicationType();
            const bool waiting = std::any_of(aItems.rbegin(), aItems.rend(),
                [&](const auto& item) { return item->getDuplicationType() == type; });
            if (waiting)
                return; // aData is freed when Push returns
        }
        aItems.push_back(std::move(aData));
    });
}
