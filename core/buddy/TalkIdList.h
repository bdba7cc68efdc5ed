#pragma once
// Talk ids in the order they were first added, each once. A sync can name
// tens of thousands of contacts: adding costs the same however long the list
// has grown. Main thread only.
#include <QSet>
#include <QString>
#include <QStringList>

class TTalkIdList {
public:
    // False when the id is listed already (it keeps its place).
    bool append(const QString& aTalkId)
    {
        if (FListed.contains(aTalkId))
            return false;
        FListed.insert(aTalkId);
        FIds.append(aTalkId);
        return true;
    }
    bool isEmpty() const { return FIds.isEmpty(); }
    const QStringList& ids() const { return FIds; }
    // The ids in order; the list is empty afterwards.
    QStringList take()
    {
        FListed.clear();
        QStringList ids;
        ids.swap(FIds);
        return ids;
    }
    void clear() { take(); }

private:
    QStringList FIds;
    QSet<QString> FListed;
};
