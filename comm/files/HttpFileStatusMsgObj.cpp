/*
 * Appends a report under the queue's lock; the size is tested first, so 2001 reports can wait
 * before a push raises.
 */
#include "comm/files/HttpFileStatusMsgObj.h"

#include "foundation/base/QuenzaError.h"

void THttpFileStatusMsgQueue::Push(std::unique_ptr<THttpFileStatusMsgObj> aMsgObj)
{
    FItems.Locked([&](auto& aItems) {
        if (aItems.size() > kMaxCount)
            throw EQuenzaError("THttpFileStatusMsgQueue.push error / limit over!!!");
        aItems.push_back(std::move(aMsgObj));
    });
}
