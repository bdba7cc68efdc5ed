#pragma once
// The rows of the buddy list: one per contact, in list order, without
// widgets. A row's picture is drawn the first time a view asks for it (so
// only rows that come into view are drawn) and again after it is forgotten.
// Main thread only.
#include "ui/forms/TalkIdsDrag.h"

#include <QAbstractListModel>
#include <QImage>

#include <functional>
#include <vector>

struct TUserRow {
    QString TalkId;
    QString Text; // the display name, or position and name
    QString TextBottom; // the nickname
};

class TUserListModel : public QAbstractListModel {
public:
    // The MIME type of dragged contacts: their talk ids, one a line.
    static constexpr const char* kTalkIdsMimeType = talkidsdrag::kMimeType;
    // Draws the picture of a talk id; an empty image when there is none.
    using TPictureSource = std::function<QImage(const QString& aTalkId)>;

    explicit TUserListModel(QObject* aParent = nullptr);

    void setPictureSource(TPictureSource aValue) { FPictureSource = std::move(aValue); }
    void setDragEnabled(bool aValue) { FDragEnabled = aValue; }

    void setRows(std::vector<TUserRow> aRows);
    const TUserRow& row(int aRow) const { return FRows[size_t(aRow)].Row; }
    // The row of a talk id, or -1.
    int findRow(const QString& aTalkId) const;
    void insertUserRow(int aRow, TUserRow aValue);
    void removeUserRow(int aRow);
    // New texts; the picture is drawn again.
    void updateUserRow(int aRow, TUserRow aValue);
    // The picture is drawn again when the row is next shown.
    void invalidatePicture(int aRow);

    int rowCount(const QModelIndex& aParent = {}) const override;
    QVariant data(const QModelIndex& aIndex, int aRole) const override;
    Qt::ItemFlags flags(const QModelIndex& aIndex) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& aIndexes) const override;

private:
    struct TRowEntry {
        TUserRow Row;
        QImage Picture;
    };
    // The pictures are a cache that data() fills.
    mutable std::vector<TRowEntry> FRows;
    TPictureSource FPictureSource;
    bool FDragEnabled = false;
};
