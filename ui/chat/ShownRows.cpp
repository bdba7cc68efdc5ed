/*
 * Keeps the page's rows in a deque for their order and mirrors their ids in a set, so a membership
 * test needs no scan. Add, Remove and TrimTop change both together; that match is what lets Remove
 * and SetDate use FindRow's result unchecked.
 */
#include "ui/chat/ShownRows.h"

#include <algorithm>
#include <vector>

namespace {

auto FindRow(std::deque<TShownRows::TRow>& aRows, const QString& aMsgId)
{
    // Changes concern recent messages: search from the end.
    const auto found = std::find_if(
        aRows.rbegin(), aRows.rend(), [&](const TShownRows::TRow& aRow) { return aRow.MsgId == aMsgId; });
    // base() points one past the match in forward order, so prev steps back onto it.
    return found == aRows.rend() ? aRows.end() : std::prev(found.base());
}

} // namespace

void TShownRows::Add(const QString& aMsgId, const QString& aDate, bool aAtTop)
{
    if (FIds.contains(aMsgId)) {
        SetDate(aMsgId, aDate);
        return;
    }
    FIds.insert(aMsgId);
    if (aAtTop)
        FRows.push_front({ aMsgId, aDate });
    else
        FRows.push_back({ aMsgId, aDate });
}

void TShownRows::Remove(const QString& aMsgId)
{
    if (!FIds.remove(aMsgId))
        return;
    FRows.erase(FindRow(FRows, aMsgId));
}

void TShownRows::SetDate(const QString& aMsgId, const QString& aDate)
{
    if (!FIds.contains(aMsgId))
        return;
    FindRow(FRows, aMsgId)->Date = aDate;
}

std::optional<TShownRows::TCut> TShownRows::TrimTop(qsizetype aKeep)
{
    const size_t count = FRows.size();
    if (aKeep < 0 || count <= size_t(aKeep))
        return std::nullopt;
    // keptFrom[i]: the earliest date of the rows from i on.
    std::vector<QString> keptFrom(count);
    keptFrom[count - 1] = FRows[count - 1].Date;
    for (size_t i = count - 1; i-- > 0;)
        keptFrom[i] = std::min(FRows[i].Date, keptFrom[i + 1]);
    // goneUntil: the latest date of the rows above the cut.
    QString goneUntil;
    size_t cut = 0;
    const size_t wanted = count - size_t(aKeep);
    for (size_t i = 0; i < wanted; ++i) {
        goneUntil = std::max(goneUntil, FRows[i].Date);
        // Strictly earlier is required, so rows of equal date are never parted. With dates 1, 3,
        // 2, 4 and aKeep 2, the cut after 1 holds (1 < 2) and the one after 3 does not (3 < 2 is
        // false), so one row goes and three stay.
        if (goneUntil < keptFrom[i + 1])
            cut = i + 1;
    }
    if (cut == 0)
        return std::nullopt;
    TCut result { FRows[cut].MsgId, keptFrom[cut] };
    for (size_t i = 0; i < cut; ++i)
        FIds.remove(FRows[i].MsgId);
    FRows.erase(FRows.begin(), FRows.begin() + qsizetype(cut));
    return result;
}
