#pragma once
// The contacts of a directory by the keys its wider lookups compare besides
// the talk id: the whole user id, the part of it before the "@", and the
// display name. The directory keeps it with every contact that comes,
// changes or goes, so a lookup by user id or name costs a hash lookup
// however large the organisation, and no one walks every contact to make an
// index of their own. Of contacts that share a key, a lookup finds the one
// that took it first. A contact whose keys changed without the index's
// knowing is found under neither its old nor its new keys until it is
// updated here. Main thread only, but for an index of records no other
// thread has yet.
#include <QString>
#include <QVarLengthArray>

#include <cstddef>
#include <unordered_map>

class TBuddy;

// The keys of one contact as they are now; empty ones index nothing.
struct TContactKeys {
    QString UserId;
    QString LocalPart; // of the user id, before the "@"
    QString Name; // the display name

    static TContactKeys Of(const TBuddy& aBuddy);
    bool operator==(const TContactKeys&) const = default;
};

class TContactIndex {
public:
    void reserve(std::size_t aContacts);
    // Indexes a contact under its keys as they are now.
    void add(TBuddy* aBuddy);
    // Takes a contact out (before it is freed).
    void remove(const TBuddy* aBuddy);
    // Indexes a contact whose keys may have changed under the ones it has
    // now; keys that stayed keep its place among equal ones.
    void update(TBuddy* aBuddy);
    bool Holds(const TBuddy* aBuddy) const { return FKeysOf.contains(aBuddy); }

    // Null for an empty key or one no contact has.
    TBuddy* ByUserId(const QString& aUserId) const;
    TBuddy* ByLocalPart(const QString& aLocalPart) const;
    TBuddy* ByName(const QString& aName) const;

private:
    // The contacts of one key in the order they took it; nearly every key has one.
    using TBucket = QVarLengthArray<TBuddy*, 1>;
    using TKeyMap = std::unordered_map<QString, TBucket>;

    static void Add(TKeyMap& aMap, const QString& aKey, TBuddy* aBuddy);
    static void Remove(TKeyMap& aMap, const QString& aKey, const TBuddy* aBuddy);

    TKeyMap FByUserId;
    TKeyMap FByLocalPart;
    TKeyMap FByName;
    // The keys each contact is indexed under, which take it out again.
    std::unordered_map<const TBuddy*, TContactKeys> FKeysOf;
};
