#pragma once
// Publish/subscribe on the main thread: listeners subscribe to one kind of
// message and get every message sent from then on, synchronously, in the
// order they subscribed. A listener may subscribe or unsubscribe others (or
// itself) while a message is being delivered; one removed during a delivery
// does not get the rest of it.
#include <functional>
#include <map>
#include <vector>

template <class TMsg> class TMsgDistMgr {
public:
    using TListener = std::function<void(const void* aSender, const TMsg& aMsg)>;

    // The subscription id, above 0.
    int Subscribe(TListener aListener)
    {
        FListeners.emplace(++FLastId, std::move(aListener));
        return FLastId;
    }
    void Unsubscribe(int aSubID) { FListeners.erase(aSubID); }

    // Exceptions of a listener reach the sender; the later listeners are skipped.
    void SendMessage(const void* aSender, const TMsg& aMsg)
    {
        std::vector<int> ids;
        for (const auto& entry : FListeners)
            ids.push_back(entry.first);
        for (int id : ids) {
            const auto it = FListeners.find(id);
            if (it == FListeners.end())
                continue;
            const TListener listener = it->second; // a copy: it may unsubscribe itself
            listener(aSender, aMsg);
        }
    }

private:
    std::map<int, TListener> FListeners;
    int FLastId = 0;
};
