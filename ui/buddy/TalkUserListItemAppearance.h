#pragma once
// How a contact row of the buddy list is drawn: the picture (with its
// presence badge) on the left, the name over the nickname beside it, an
// optional text and strip image cell on the right. The row's contents come
// from the model's roles, so the list keeps no widget per row.
#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QStyledItemDelegate>

// The roles a row carries besides its text (Qt::DisplayRole) and picture
// (Qt::DecorationRole).
enum TUserRowRole {
    urTalkId = Qt::UserRole + 1, // "talkid": identifies the row
    urTextBottom, // "TextBottom": under the name
    urTextRight, // "TextRight": at the right edge
    urRImage, // "RImage": the cell of the strip image to show
};

// Where the parts of a row go for a row width.
struct TUserRowLayout {
    int PictureX; // left of the 36 px picture
    int TextX; // left of the name and of "TextBottom"
    int TextBottomWidth;
    int TextRightWidth;
};

class TTalkUserListItemAppearance : public QStyledItemDelegate {
public:
    static constexpr int kDefaultHeight = 50;
    static constexpr int kPictureSize = 36;
    static constexpr int kTitleHeight = 26;
    static constexpr int kTextBottomY = 26;
    static constexpr int kStripCellWidth = 32;
    static constexpr int kStripCellHeight = 24;

    explicit TTalkUserListItemAppearance(QObject* aParent = nullptr);

    // The row height the list uses (default 50).
    void setRowHeight(int aValue) { FRowHeight = aValue; }
    int RowHeight() const { return FRowHeight; }
    // Offsets the list adds to the row's own: the name and the nickname.
    void setTitleOffset(QPoint aValue) { FTitleOffset = aValue; }
    void setTextBottomOffset(QPoint aValue) { FTextBottomOffset = aValue; }
    // The strip of cells that "RImage" picks from (vertical, equal cells);
    // without a strip or with 0 cells no right image is drawn.
    void setRightImage(const QImage& aValue) { FRightImage = aValue; }
    void setRightImageCount(int aValue) { FRightImageCount = aValue; }

    // The cell an "RImage" value names: empty 0, a number its absolute
    // value (text that is no number 0), a Boolean 1 or 0; clamped to the last
    // cell (-1 without cells).
    static int StripCellIndex(const QVariant& aValue, int aCellCount);
    // The part of a strip of aStripSize that shows cell aIndex; empty
    // without cells.
    static QRectF StripCellSourceRect(int aIndex, int aCellCount, QSize aStripSize);
    static TUserRowLayout RowLayout(int aRowWidth, int aGlyphWidth, int aTitleWidth);

    // Where the picture of a row of aRow's rectangle is drawn (the "I" object).
    QRect PictureRect(const QRect& aRow) const;

    QSize sizeHint(const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override;
    void paint(
        QPainter* aPainter, const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override;

private:
    int FRowHeight = kDefaultHeight;
    QPoint FTitleOffset;
    QPoint FTextBottomOffset;
    QImage FRightImage;
    int FRightImageCount = 0;
};
