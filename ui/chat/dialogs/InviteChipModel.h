#pragma once
// The people picked in the add-participants dialog, as chips: the room's
// members as fixed chips first, then the picks, which the user can remove.
// At most kMaxChips chips, the fixed ones included. No widgets, so the rules
// can be checked on their own.
#include <QString>

#include <vector>

class TInviteChipModel {
public:
    static constexpr int kMaxChips = 100;

    struct TChip {
        QString TalkId;
        QString UserName;
        bool Removable = false;
    };
    enum EAddResult { arAdded, arDuplicate, arOverLimit };

    EAddResult add(const QString& aTalkId, const QString& aUserName, bool aRemovable);
    // Removes the chip of aTalkId when it is removable; true when one went.
    bool remove(const QString& aTalkId);
    void clear() { FChips.clear(); }
    bool contains(const QString& aTalkId) const;

    const std::vector<TChip>& Chips() const { return FChips; }
    // The removable chips' talk ids in chip order, ";" between.
    QString InviteList() const;

private:
    std::vector<TChip> FChips;
};
