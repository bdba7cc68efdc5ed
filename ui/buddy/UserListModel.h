#pragma once
// The rows of the buddy list: one per contact, in list order (by name
// regardless of letter case), without widgets. A row's picture is drawn the
// first time a view asks for it (so only rows that come into view are drawn)
// and again after it is forgotten. A sync brings contacts by the thousand:
// finding a row costs a lookup, and many rows come in one pass.
// Main thread only.
#include "foundation/thread/BackgroundRelease.h"
#include "ui/forms/TalkIdsDrag.h"

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QSet>

#include <functional>
#include <vector>

struct TUserRow {
    QString TalkId;
    QString Text; // the display name, or position and name
    QString TextBottom; // the nickname
    QString Name; // the display name, which places the row
};

class TUserListModel : public QAbstractListModel {
    struct TRowEntry {
        TUserRow Row;
        QImage Picture;
    };

public:
    // The MIME type of dragged contacts: their talk ids, one a line.
    static constexpr const char* kTalkIdsMimeType = talkidsdrag::kMimeType;
    // Draws the picture of a talk id; an empty image when there is none.
    using TPictureSource = std::function<QImage(const QString& aTalkId)>;

    // Rows that come or go one at a time at most; more come in one reset.
    static constexpr int kRowsChangedOneByOne = 16;

    explicit TUserListModel(QObject* aParent = nullptr);

    void setPictureSource(TPictureSource aValue) { FPictureSource = std::move(aValue); }
    void setDragEnabled(bool aValue) { FDragEnabled = aValue; }

    // The rows in list order (rows are found by it).
    void setRows(std::vector<TUserRow> aRows);
    // Rows in list order as the model keeps them, with the name each talk
    // id's row is placed by (of two rows of one talk id, the first): a large
    // list's are made on a worker, and the rows they replace are freed on one.
    class TSortedRows {
        friend class TUserListModel;
        std::vector<TRowEntry> Entries;
        QHash<QString, QString> NameOfTalkId;
    };
    // Sorts rows into list order for setSortedRows. Any thread.
    static TSortedRows SortRows(std::vector<TUserRow> aRows);
    void setSortedRows(TSortedRows aRows);
    const TUserRow& row(int aRow) const { return FRows[size_t(aRow)].Row; }
    // The row of a talk id, or -1.
    int findRow(const QString& aTalkId) const;
    // The rows of aLeaving go, and aComing come where the order puts them
    // (after rows of an equal name); more than kRowsChangedOneByOne reset the model.
    void changeRows(const QSet<QString>& aLeaving, std::vector<TUserRow> aComing);
    // New texts under the same name; the picture is drawn again.
    void updateUserRow(int aRow, TUserRow aValue);
    // The picture is drawn again when the row is next shown.
    void invalidatePicture(int aRow);

    int rowCount(const QModelIndex& aParent = {}) const override;
    QVariant data(const QModelIndex& aIndex, int aRole) const override;
    Qt::ItemFlags flags(const QModelIndex& aIndex) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& aIndexes) const override;

private:
    // Rows already in list order as the model keeps them. Any thread.
    static TSortedRows EntriesOf(std::vector<TUserRow> aRows);
    // Where the order puts a row of aName, from aFrom on: after the rows of an equal name.
    size_t PlaceOf(const QString& aName, size_t aFrom = 0) const;
    void ResetRows(const QSet<QString>& aLeaving, std::vector<TUserRow> aComing);

    // The pictures are a cache that data() fills.
    mutable std::vector<TRowEntry> FRows;
    // The name each talk id's row is placed by: its row is found among the
    // rows of that name, so rows that come or go touch only their own entries.
    QHash<QString, QString> FNameOfTalkId;
    TPictureSource FPictureSource;
    bool FDragEnabled = false;
    TBackgroundRelease FReleases; // replaced rows
};
