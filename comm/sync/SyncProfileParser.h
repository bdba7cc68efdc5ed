#pragma once
// Collects the batches of one profile sync: the profile objects and the
// presence states of the domain's users, each kept once per talk id (the
// latest wins and moves to the end). Filled on the profile sync worker, read
// on the main thread after the hand-over; one thread at a time.
#include "foundation/base/TalkTypes.h"

#include <QHash>
#include <QString>

#include <list>
#include <nlohmann/json.hpp>
#include <utility>

// Values under text keys in the order they were last set: setting a key again
// replaces its value and moves it to the end.
template <typename T> class TKeyedList {
public:
    using TEntry = std::pair<QString, T>;
    using TEntries = std::list<TEntry>;

    void Set(const QString& aKey, T aValue)
    {
        if (const auto found = FIndex.find(aKey); found != FIndex.end()) {
            FEntries.erase(found.value());
            FIndex.erase(found);
        }
        FEntries.emplace_back(aKey, std::move(aValue));
        FIndex.insert(aKey, std::prev(FEntries.end()));
    }
    // Null when the key has no value.
    const T* Find(const QString& aKey) const
    {
        const auto found = FIndex.constFind(aKey);
        return found == FIndex.constEnd() ? nullptr : &found.value()->second;
    }
    int Count() const { return int(FEntries.size()); }
    auto begin() const { return FEntries.cbegin(); }
    auto end() const { return FEntries.cend(); }

private:
    std::list<TEntry> FEntries;
    QHash<QString, typename std::list<TEntry>::iterator> FIndex;
};

// One entry of a state text: a talk id, "=" and a number whose bit 0 is the
// device state and whose upper bits are the presence state.
class TUserState {
public:
    // aValue: "1234=5" gives talk id 1234, dsOnline and usBusy. A number that
    // is not one reads as 0; states beyond usIdle are passed on as they are.
    explicit TUserState(const QString& aValue);

    QString getTalkId() const { return FTalkId; }
    TDeviceState getDeviceState() const { return FDeviceState; }
    TUserStateType getUserState() const { return FUserState; }

private:
    QString FTalkId;
    TDeviceState FDeviceState;
    TUserStateType FUserState;
};

class TSyncProfileParser {
public:
    // aTalkUserID, aSTID: the syncing user's, kept for the consumer.
    TSyncProfileParser(const QString& aTalkUserID, const QString& aSTID);

    // One batch: the profile objects of aProfileJsonArray (null for none) in
    // order, then the states of aStatusList ("talkid=n;..."; blank for none).
    void addSyncProfile(const nlohmann::ordered_json& aProfileJsonArray, const QString& aStatusList);
    // Keeps a copy of the profile under its "ftalkid"; one without it names nobody and is skipped.
    void processProfile(const nlohmann::ordered_json& aProfileInfoJson);
    // Keeps each "talkid=n" piece of the ";"-separated text; pieces without "=" are skipped.
    void processStatus(const QString& aStatusList);

    const TKeyedList<nlohmann::ordered_json>& ProfileList() const { return FProfileList; }
    const TKeyedList<TUserState>& StatusList() const { return FStatusList; }
    // The lists handed over whole, for their consumer to take its time with;
    // the parser is left with none.
    TKeyedList<nlohmann::ordered_json> TakeProfileList() { return std::exchange(FProfileList, {}); }
    TKeyedList<TUserState> TakeStatusList() { return std::exchange(FStatusList, {}); }
    QString getTalkUserId() const { return FTalkUserId; }
    QString getSTID() const { return FSTID; }

private:
    TKeyedList<nlohmann::ordered_json> FProfileList;
    TKeyedList<TUserState> FStatusList;
    QString FTalkUserId;
    QString FSTID;
};
