#include "comm/agent/AgentRequest.h"

#include <algorithm>

TAgtReqData::TAgtReqData(nlohmann::ordered_json aReqJson)
    : FRequestJson(std::move(aReqJson))
{
}

TAgtReqStatus::TAgtReqStatus(const TAgtReqData& /*aReqData*/)
{
}

void TAgentReqQueue::Push(std::unique_ptr<TAgtReqData> aData)
{
    if (!aData)
        return;
    TLockGuard lock(FSyncObj);
    if (!aData->getAllowDuplication()) {
        const QString type = aData->getDuplicationType();
        const bool waiting = std::any_of(FItems.rbegin(), FItems.rend(),
                                         [&](const auto& item) { return item->getDuplicationType() == type; });
        if (waiting)
            return; // aData is freed here
    }
    FItems.push_back(std::move(aData));
}

std::unique_ptr<TAgtReqData> TAgentReqQueue::Pop()
{
    TLockGuard lock(FSyncObj);
    if (FItems.empty())
        return nullptr;
    std::unique_ptr<TAgtReqData> first = std::move(FItems.front());
    FItems.pop_front();
    return first;
}

int TAgentReqQueue::Count() const
{
    TLockGuard lock(FSyncObj);
    return static_cast<int>(FItems.size());
}

void TAgentMessageQueue::Push(std::unique_ptr<TAgentMessage> aObj)
{
    if (!aObj)
        return;
    TLockGuard lock(FSync);
    FItems.push_back(std::move(aObj));
}

std::unique_ptr<TAgentMessage> TAgentMessageQueue::Pop()
{
    TLockGuard lock(FSync);
    if (FItems.empty())
        return nullptr;
    std::unique_ptr<TAgentMessage> first = std::move(FItems.front());
    FItems.pop_front();
    return first;
}

int TAgentMessageQueue::Count() const
{
    TLockGuard lock(FSync);
    return static_cast<int>(FItems.size());
}

void TAgentMessageQueue::Clear()
{
    std::deque<std::unique_ptr<TAgentMessage>> dropped;
    TLockGuard lock(FSync);
    dropped.swap(FItems);
}
