/*
 * Keeps an ordered list of chips with unique ids and turns the removable ones into an invite
 * string.
 */
#include "ui/chat/dialogs/InviteChipModel.h"

#include <QStringList>

#include <algorithm>

TInviteChipModel::EAddResult TInviteChipModel::add(
    const QString& aTalkId, const QString& aUserName, bool aRemovable)
{
    // The limit is tested before the duplicate: with 100 chips, even an id already present gives
    // arOverLimit.
    if (static_cast<int>(FChips.size()) >= kMaxChips)
        return arOverLimit;
    if (contains(aTalkId))
        return arDuplicate;
    FChips.push_back({ aTalkId, aUserName, aRemovable });
    return arAdded;
}

bool TInviteChipModel::remove(const QString& aTalkId)
{
    const auto it
        = std::find_if(FChips.begin(), FChips.end(), [&](const TChip& c) { return c.TalkId == aTalkId; });
    if (it == FChips.end() || !it->Removable)
        return false;
    FChips.erase(it);
    return true;
}

bool TInviteChipModel::contains(const QString& aTalkId) const
{
    return std::any_of(FChips.begin(), FChips.end(), [&](const TChip& c) { return c.TalkId == aTalkId; });
}

QString TInviteChipModel::InviteList() const
{
    QStringList ids;
    // Fixed chip a with picks b and c gives "b;c"; without picks the string is empty.
    for (const TChip& chip : FChips)
        if (chip.Removable)
            ids.append(chip.TalkId);
    return ids.join(u';');
}
