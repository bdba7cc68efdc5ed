#pragma once
// The rows the chat page holds, in page order: each message's id and date.
// The talk view keeps the page to a bounded number of rows with it and tells
// the room where its older pages start again once rows at the top are gone.
// Main thread only.
#include <QSet>
#include <QString>

#include <deque>
#include <optional>

class TShownRows {
public:
    struct TRow {
        QString MsgId;
        QString Date; // "yyyy-mm-dd hh:nn:ss.zzz", which compares as text
    };
    // Where the page is cut: the first row it keeps, and the earliest date of
    // the rows kept (older pages of the store start below it).
    struct TCut {
        QString KeepFromId;
        QString KeptFromDate;
    };

    // As the page does it: a message shown already keeps its place and takes the new date.
    void Add(const QString& aMsgId, const QString& aDate, bool aAtTop);
    void Remove(const QString& aMsgId);
    void SetDate(const QString& aMsgId, const QString& aDate);
    qsizetype size() const { return qsizetype(FRows.size()); }
    bool Contains(const QString& aMsgId) const { return FIds.contains(aMsgId); }
    const std::deque<TRow>& Rows() const { return FRows; }

    // Drops rows from the top so that at most aKeep remain. The store pages by
    // date, so a row goes only when it is dated before every row kept: one
    // dated at or after a kept row would never come back. Fewer rows go when
    // the cut must move up for that; none when nothing can go.
    std::optional<TCut> TrimTop(qsizetype aKeep);

private:
    std::deque<TRow> FRows;
    QSet<QString> FIds;
};
