#include "ui/buddy/UserListModel.h"

#include "ui/buddy/TalkUserListItemAppearance.h"

#include <QMimeData>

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
    endResetModel();
}

int TUserListModel::findRow(const QString& aTalkId) const
{
    for (size_t i = 0; i < FRows.size(); ++i) {
        if (FRows[i].Row.TalkId == aTalkId)
            return int(i);
    }
    return -1;
}

void TUserListModel::insertUserRow(int aRow, TUserRow aValue)
{
    beginInsertRows({}, aRow, aRow);
    FRows.insert(FRows.begin() + aRow, { std::move(aValue), {} });
    endInsertRows();
}

void TUserListModel::removeUserRow(int aRow)
{
    beginRemoveRows({}, aRow, aRow);
    FRows.erase(FRows.begin() + aRow);
    endRemoveRows();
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
