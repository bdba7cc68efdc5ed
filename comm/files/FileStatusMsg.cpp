/*
 * Hands file-transfer status messages from one thread to another, first in, first out; both ends
 * take the same lock, and a push raises once more than kMaxCount messages wait.
 */
#include "comm/files/FileStatusMsg.h"

#include "foundation/base/Exception.h"

void THttpFileStatusMsgQueue::Push(std::unique_ptr<THttpFileStatusMsgObj> aMsgObj)
{
    TLockGuard lock(FSync);
    if (FItems.size() > kMaxCount)
        throw EQuenzaError("THttpFileStatusMsgQueue.push error / limit over!!!");
    FItems.push_back(std::move(aMsgObj));
}

std::unique_ptr<THttpFileStatusMsgObj> THttpFileStatusMsgQueue::Pop()
{
    TLockGuard lock(FSync);
    // An empty queue gives null at once; the call does not wait for a message.
    if (FItems.empty())
        return nullptr;
    std::unique_ptr<THttpFileStatusMsgObj> msg = std::move(FItems.front());
    FItems.pop_front();
    return msg;
}

std::size_t THttpFileStatusMsgQueue::Count() const
{
    TLockGuard lock(FSync);
    return FItems.size();
}
