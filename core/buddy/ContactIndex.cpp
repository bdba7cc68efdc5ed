/*
 * Files each contact in three hash maps, by user id, local part and display name, and remembers in
 * FKeysOf the keys it was filed under. Removing and updating go by those remembered keys, since
 * the record itself may have changed meanwhile. Lookups check the record's present key before they
 * return it. The maps hold bare pointers, so a contact must be removed before it is freed.
 */
#include "core/buddy/ContactIndex.h"

#include "core/buddy/Buddy.h"
#include "foundation/client/ClientLib.h"

#include <QStringView>

namespace {

// A view, so comparing copies nothing; it lasts only as long as aUserId. It must cut an id where
// getUserIdExcludeDomain does, or ByLocalPart would reject contacts filed under their right key.
QStringView LocalPartView(const QString& aUserId)
{
    const qsizetype at = aUserId.indexOf(u'@');
    return at < 0 ? QStringView(aUserId) : QStringView(aUserId).left(at);
}

// The first contact indexed under aKey that still has it (aHasKey).
template <typename TKeyMap, typename THasKey>
TBuddy* FirstHoldingKey(const TKeyMap& aMap, const QString& aKey, THasKey aHasKey)
{
    if (aKey.isEmpty())
        return nullptr;
    const auto bucket = aMap.find(aKey);
    if (bucket == aMap.end())
        return nullptr;
    // A record may have changed since it was filed, so stale entries are passed over and the next
    // holder of the key is found.
    for (TBuddy* buddy : bucket->second)
        if (aHasKey(*buddy))
            return buddy;
    return nullptr;
}

} // namespace

TContactKeys TContactKeys::Of(const TBuddy& aBuddy)
{
    return { aBuddy.UserId(), getUserIdExcludeDomain(aBuddy.UserId()), aBuddy.getUserName() };
}

void TContactIndex::reserve(std::size_t aContacts)
{
    FByUserId.reserve(aContacts);
    FByLocalPart.reserve(aContacts);
    FByName.reserve(aContacts);
    FKeysOf.reserve(aContacts);
}

void TContactIndex::Add(TKeyMap& aMap, const QString& aKey, TBuddy* aBuddy)
{
    if (!aKey.isEmpty())
        aMap[aKey].append(aBuddy);
}

void TContactIndex::Remove(TKeyMap& aMap, const QString& aKey, const TBuddy* aBuddy)
{
    const auto bucket = aMap.find(aKey);
    if (bucket == aMap.end())
        return;
    TBucket& buddies = bucket->second;
    for (qsizetype i = 0; i < buddies.size(); ++i)
        if (buddies[i] == aBuddy) {
            // Closes the gap without reordering, so the next oldest holder becomes the first
            // found.
            buddies.remove(i);
            break;
        }
    if (buddies.isEmpty())
        aMap.erase(bucket);
}

void TContactIndex::add(TBuddy* aBuddy)
{
    // A contact already here keeps its old keys; only update refiles it.
    const auto [at, added] = FKeysOf.try_emplace(aBuddy, TContactKeys::Of(*aBuddy));
    if (!added)
        return;
    const TContactKeys& keys = at->second;
    Add(FByUserId, keys.UserId, aBuddy);
    Add(FByLocalPart, keys.LocalPart, aBuddy);
    Add(FByName, keys.Name, aBuddy);
}

void TContactIndex::remove(const TBuddy* aBuddy)
{
    const auto at = FKeysOf.find(aBuddy);
    if (at == FKeysOf.end())
        return;
    const TContactKeys& keys = at->second;
    Remove(FByUserId, keys.UserId, aBuddy);
    Remove(FByLocalPart, keys.LocalPart, aBuddy);
    Remove(FByName, keys.Name, aBuddy);
    // Last, because keys refers into this entry.
    FKeysOf.erase(at);
}

void TContactIndex::update(TBuddy* aBuddy)
{
    const auto at = FKeysOf.find(aBuddy);
    if (at == FKeysOf.end()) {
        add(aBuddy);
        return;
    }
    TContactKeys now = TContactKeys::Of(*aBuddy);
    TContactKeys& indexed = at->second;
    // Only a changed key moves, to the end of its new bucket. A contact renamed from "Kim" to
    // "Lee" comes after earlier Lees but keeps its place under its user id.
    const auto move = [aBuddy](TKeyMap& aMap, const QString& aOld, const QString& aNew) {
        if (aOld == aNew)
            return;
        Remove(aMap, aOld, aBuddy);
        Add(aMap, aNew, aBuddy);
    };
    move(FByUserId, indexed.UserId, now.UserId);
    move(FByLocalPart, indexed.LocalPart, now.LocalPart);
    move(FByName, indexed.Name, now.Name);
    indexed = std::move(now);
}

TBuddy* TContactIndex::ByUserId(const QString& aUserId) const
{
    return FirstHoldingKey(
        FByUserId, aUserId, [&](const TBuddy& aBuddy) { return aBuddy.UserId() == aUserId; });
}

TBuddy* TContactIndex::ByLocalPart(const QString& aLocalPart) const
{
    return FirstHoldingKey(FByLocalPart, aLocalPart,
        [&](const TBuddy& aBuddy) { return LocalPartView(aBuddy.UserId()) == aLocalPart; });
}

TBuddy* TContactIndex::ByName(const QString& aName) const
{
    return FirstHoldingKey(
        FByName, aName, [&](const TBuddy& aBuddy) { return aBuddy.getUserName() == aName; });
}
