#include "ui/buddy/UserListModel.h"

#include "core/buddy/BuddyMgr.h"
#include "ui/buddy/TalkUserListItemAppearance.h"

#include <QMimeData>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

TUserListModel::TUserListModel(QObject* aParent)
    : QAbstractListModel(aParent)
{
}

TUserListModel::TSortedRows TUserListModel::EntriesOf(std::vector<TUserRow> aRows)
{
    TSortedRows sorted;
    sorted.Entries.reserve(aRows.size());
    sorted.NameOfTalkId.reserve(qsizetype(aRows.size()));
    for (TUserRow& row : aRows) {
        // Of two rows of one talk id, the first is found.
        if (!sorted.NameOfTalkId.contains(row.TalkId))
            sorted.NameOfTalkId.insert(row.TalkId, row.Name);
        sorted.Entries.push_back({ std::move(row), {} });
    }
    return sorted;
}

TUserListModel::TSortedRows TUserListModel::SortRows(std::vector<TUserRow> aRows)
{
    TBuddyMgr::SortByName(aRows);
    return EntriesOf(std::move(aRows));
}

void TUserListModel::setRows(std::vector<TUserRow> aRows)
{
    setSortedRows(EntriesOf(std::move(aRows)));
}

void TUserListModel::setSortedRows(TSortedRows aRows)
{
    beginResetModel();
    auto replaced = std::make_shared<TSortedRows>();
    replaced->Entries = std::exchange(FRows, std::move(aRows.Entries));
    replaced->NameOfTalkId = std::exchange(FNameOfTalkId, std::move(aRows.NameOfTalkId));
    endResetModel();
    FReleases.Release(std::move(replaced));
}

namespace {
bool RowNameBefore(const QString& aLeft, const QString& aRight)
{
    return QString::compare(aLeft, aRight, Qt::CaseInsensitive) < 0;
}
}

int TUserListModel::findRow(const QString& aTalkId) const
{
    const auto name = FNameOfTalkId.constFind(aTalkId);
    if (name == FNameOfTalkId.cend())
        return -1;
    auto row = std::lower_bound(FRows.cbegin(), FRows.cend(), *name,
        [](const TRowEntry& aEntry, const QString& aName) { return RowNameBefore(aEntry.Row.Name, aName); });
    for (; row != FRows.cend() && !RowNameBefore(*name, row->Row.Name); ++row)
        if (row->Row.TalkId == aTalkId)
            return int(row - FRows.cbegin());
    return -1;
}

size_t TUserListModel::PlaceOf(const QString& aName, size_t aFrom) const
{
    return size_t(std::upper_bound(FRows.begin() + qsizetype(aFrom), FRows.end(), aName,
                      [](const QString& aValue, const TRowEntry& aEntry) {
                          return RowNameBefore(aValue, aEntry.Row.Name);
                      })
        - FRows.begin());
}

void TUserListModel::changeRows(const QSet<QString>& aLeaving, std::vector<TUserRow> aComing)
{
    if (aLeaving.size() + qsizetype(aComing.size()) > kRowsChangedOneByOne) {
        ResetRows(aLeaving, std::move(aComing));
        return;
    }
    // From the last row up, so that the rows found stay where they were found.
    std::vector<int> leaving;
    for (const QString& talkId : aLeaving)
        if (const int row = findRow(talkId); row >= 0)
            leaving.push_back(row);
    std::sort(leaving.begin(), leaving.end(), std::greater<>());
    for (const int row : leaving) {
        beginRemoveRows({}, row, row);
        FNameOfTalkId.remove(FRows[size_t(row)].Row.TalkId);
        FRows.erase(FRows.begin() + row);
        endRemoveRows();
    }
    for (TUserRow& coming : aComing) {
        const int row = int(PlaceOf(coming.Name));
        beginInsertRows({}, row, row);
        FNameOfTalkId.insert(coming.TalkId, coming.Name);
        FRows.insert(FRows.begin() + row, { std::move(coming), {} });
        endInsertRows();
    }
}

void TUserListModel::ResetRows(const QSet<QString>& aLeaving, std::vector<TUserRow> aComing)
{
    TBuddyMgr::SortByName(aComing);
    std::vector<size_t> leaving;
    for (const QString& talkId : aLeaving)
        if (const int row = findRow(talkId); row >= 0) {
            leaving.push_back(size_t(row));
            FNameOfTalkId.remove(talkId);
        }
    std::sort(leaving.begin(), leaving.end());

    beginResetModel();
    // The rows between the places of the coming ones move over as they are.
    std::vector<TRowEntry> rows;
    rows.reserve(FRows.size() - leaving.size() + aComing.size());
    size_t next = 0;
    auto leavingRow = leaving.cbegin();
    const auto keepUpTo = [&](size_t aEnd) {
        for (; next < aEnd; ++next) {
            if (leavingRow != leaving.cend() && *leavingRow == next) {
                ++leavingRow;
                continue;
            }
            rows.push_back(std::move(FRows[next]));
        }
    };
    for (TUserRow& coming : aComing) {
        keepUpTo(PlaceOf(coming.Name, next));
        FNameOfTalkId.insert(coming.TalkId, coming.Name);
        rows.push_back({ std::move(coming), {} });
    }
    keepUpTo(FRows.size());
    FRows = std::move(rows);
    endResetModel();
}

void TUserListModel::updateUserRow(int aRow, TUserRow aValue)
{
    FRows[size_t(aRow)] = { std::move(aValue), {} };
    const QModelIndex changed = index(aRow);
    emit dataChanged(changed, changed);
}

void TUserListModel::invalidatePicture(int aRow)
{
    FRows[size_t(aRow)].Picture = QImage();
    const QModelIndex changed = index(aRow);
    emit dataChanged(changed, changed, { Qt::DecorationRole });
}

int TUserListModel::rowCount(const QModelIndex& aParent) const
{
    return aParent.isValid() ? 0 : int(FRows.size());
}

QVariant TUserListModel::data(const QModelIndex& aIndex, int aRole) const
{
    if (!aIndex.isValid() || aIndex.row() >= int(FRows.size()))
        return {};
    TRowEntry& entry = FRows[size_t(aIndex.row())];
    switch (aRole) {
    case Qt::DisplayRole:
        return entry.Row.Text;
    case urTalkId:
        return entry.Row.TalkId;
    case urTextBottom:
        return entry.Row.TextBottom;
    case Qt::DecorationRole:
        if (entry.Picture.isNull() && FPictureSource)
            entry.Picture = FPictureSource(entry.Row.TalkId);
        return entry.Picture;
    default:
        return {};
    }
}

Qt::ItemFlags TUserListModel::flags(const QModelIndex& aIndex) const
{
    Qt::ItemFlags flags = QAbstractListModel::flags(aIndex);
    if (FDragEnabled && aIndex.isValid())
        flags |= Qt::ItemIsDragEnabled;
    return flags;
}

QStringList TUserListModel::mimeTypes() const
{
    return { QString::fromLatin1(kTalkIdsMimeType) };
}

QMimeData* TUserListModel::mimeData(const QModelIndexList& aIndexes) const
{
    QStringList talkIds;
    for (const QModelIndex& index : aIndexes) {
        if (index.isValid() && index.model() == this)
            talkIds.append(FRows[size_t(index.row())].Row.TalkId);
    }
    if (talkIds.isEmpty())
        return nullptr;
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(kTalkIdsMimeType), talkIds.join(u'\n').toUtf8());
    return mime;
}
