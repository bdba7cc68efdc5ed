#pragma once
// How a chat room row is drawn: the picture on the left, the bold title with
// the last message under it, the time label top right and, below it, the
// unread badge — one cell of a picture strip — with the count over it.
// Painted per row; no widget per row.
#include <QImage>
#include <QRect>
#include <QStyledItemDelegate>
#include <QVariant>

#include <functional>

class TTalkListItemAppearance : public QStyledItemDelegate {
public:
    static constexpr int kRowHeight = 63;
    // The strip has two cells: none, and the badge.
    static constexpr int kRightImageCount = 2;

    explicit TTalkListItemAppearance(QObject* aParent = nullptr);

    void paint(
        QPainter* aPainter, const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override;
    QSize sizeHint(const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override;

    // A click on a row's picture (the row's local position inside the hit box).
    std::function<void(const QModelIndex& aIndex)> OnPictureClick;

    // The source rectangle of the strip cell a row's "RImage" value picks;
    // null when the strip is empty or has no cells.
    static QRect StripCell(const QSize& aStrip, int aCellCount, const QVariant& aValue);
    // The width of the title and of the last-message line in a row this wide.
    static int TextWidth(int aRowWidth) { return aRowWidth - 160; }
    // A point of a row (local to it) on the row's picture, bounds included.
    static bool IsPictureHit(const QPoint& aLocal);

    const QImage& RightImage() const { return FRightImage; }

protected:
    bool editorEvent(QEvent* aEvent, QAbstractItemModel* aModel, const QStyleOptionViewItem& aOption,
        const QModelIndex& aIndex) override;

private:
    QImage FRightImage; // 32 x 48: an empty upper cell, the red badge below
};
