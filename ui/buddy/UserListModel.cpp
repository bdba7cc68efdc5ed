#include "ui/buddy/UserListModel.h"

#include "core/buddy/BuddyMgr.h"
#include "ui/buddy/TalkUserListItemAppearance.h"

#include <QMimeData>

#include <algorithm>
#include <functional>

TUserListModel::TUserListModel(QObject* aParent)
    : QAbstractListModel(aParent)
{
}

void TUserListModel::setRows(std::vector<TUserRow> aRows)
{
    beginResetModel();
    FRows.clear();
    FRows.reserve(aRows.size());
    for (TUserRow& row : aRows)
        FRows.push_back({ std::move(row), {} });
    FRowsMoved = true;
    endResetModel();
}

int TUserListModel::findRow(const QString& aTalkId) const
{
    if (FRowsMoved) {
        FRowOfTalkId.clear();
        FRowOfTalkId.reserve(qsizetype(FRows.size()));
        // Of two rows of one talk id, the first is found.
        for (size_t i = FRows.size(); i-- > 0;)
            FRowOfTalkId.insert(FRows[i].Row.TalkId, int(i));
        FRowsMoved = false;
    }
    return FRowOfTalkId.value(aTalkId, -1);
}

size_t TUserListModel::PlaceOf(const QString& aName) const
{
    return size_t(std::upper_bound(FRows.begin(), FRows.end(), aName,
                      [](const QString& aValue, const TRowEntry& aEntry) {
                          return QString::compare(aValue, aEntry.Row.Name, Qt::CaseInsensitive) < 0;
                      })
        - FRows.begin());
}

bool TUserListModel::changeRows(const QSet<QString>& aLeaving, std::vector<TUserRow> aComing)
{
    if (aLeaving.size() + qsizetype(aComing.size()) > kRowsChangedOneByOne) {
        ResetRows(aLeaving, std::move(aComing));
        return true;
    }
    // From the last row up, so that the rows found stay where they were found.
    std::vector<int> leaving;
    for (const QString& talkId : aLeaving)
        if (const int row = findRow(talkId); row >= 0)
            leaving.push_back(row);
    std::sort(leaving.begin(), leaving.end(), std::greater<>());
    for (const int row : leaving) {
        beginRemoveRows({}, row, row);
        FRows.erase(FRows.begin() + row);
        FRowsMoved = true;
        endRemoveRows();
    }
    for (TUserRow& coming : aComing) {
        const int row = int(PlaceOf(coming.Name));
        beginInsertRows({}, row, row);
        FRows.insert(FRows.begin() + row, { std::move(coming), {} });
        FRowsMoved = true;
        endInsertRows();
    }
    return false;
}

void TUserListModel::ResetRows(const QSet<QString>& aLeaving, std::vector<TUserRow> aComing)
{
    TBuddyMgr::SortByName(aComing);
    beginResetModel();
    std::vector<TRowEntry> rows;
    rows.reserve(FRows.size() + aComing.size());
    auto coming = aComing.begin();
    for (TRowEntry& entry : FRows) {
        if (aLeaving.contains(entry.Row.TalkId))
            continue;
        for (; coming != aComing.end()
             && QString::compare(coming->Name, entry.Row.Name, Qt::CaseInsensitive) < 0;
             ++coming)
            rows.push_back({ std::move(*coming), {} });
        rows.push_back(std::move(entry));
    }
    for (; coming != aComing.end(); ++coming)
        rows.push_back({ std::move(*coming), {} });
    FRows = std::move(rows);
    FRowsMoved = true;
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
