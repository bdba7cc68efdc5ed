/*
 * Paints a contact row straight from the model's roles and computes where its parts go. paint
 * measures the name, takes the widths from RowLayout and draws background, picture, name, lower
 * text, right text and strip cell in that order. The text starts at the title offset, and
 * PictureRect works back from that same offset, so picture and name move together. The static
 * helpers use no state of the delegate.
 */
#include "ui/buddy/TalkUserListItemAppearance.h"

#include "foundation/base/ShownText.h"
#include <QPainter>

#include <cstdlib>

namespace {

constexpr int kPictureGap = 5;
constexpr int kRowRightMargin = 20;
constexpr int kTextRightY = 16;
constexpr int kTextRightHeight = 44;
constexpr int kStripY = 20;
const QColor kNameColor = QColor::fromRgb(0x33, 0x33, 0x33);
const QColor kTextBottomColor = QColor::fromRgb(0x8B, 0xAA, 0xCA);
const QColor kTextRightColor = QColor::fromRgb(0xA1, 0xA9, 0xB1);
const QColor kSelectedColor = QColor::fromRgb(0xE8, 0xF2, 0xFC);
const QColor kHoverColor = QColor::fromRgb(0xF5, 0xF8, 0xFB);

} // namespace

TTalkUserListItemAppearance::TTalkUserListItemAppearance(QObject* aParent)
    : QStyledItemDelegate(aParent)
{
}

int TTalkUserListItemAppearance::StripCellIndex(const QVariant& aValue, int aCellCount)
{
    int number = 0;
    // A Boolean needs its own branch: as text it would read "true", which is no number and would
    // give 0.
    if (aValue.typeId() == QMetaType::Bool) {
        number = aValue.toBool() ? 1 : 0;
    } else {
        bool ok = false;
        const int value = aValue.toString().trimmed().toInt(&ok);
        number = ok ? std::abs(value) : 0;
    }
    // With 4 cells, "-2" gives 2, "9" is held at 3 and "abc" gives 0. With no cells last is -1,
    // which StripCellSourceRect turns into an empty rectangle.
    const int last = aCellCount - 1;
    return (aCellCount == 0 || number >= last) ? last : number;
}

QRectF TTalkUserListItemAppearance::StripCellSourceRect(int aIndex, int aCellCount, QSize aStripSize)
{
    if (aCellCount <= 0 || aIndex < 0 || aStripSize.isEmpty())
        return {};
    // Divided as a real number, so a height that is no multiple of the count loses nothing: 4
    // cells in 96 pixels are 24 high and cell 2 starts at 48; in 50 pixels each is 12.5 high.
    const qreal cellHeight = qreal(aStripSize.height()) / aCellCount;
    return QRectF(0, aIndex * cellHeight, aStripSize.width(), cellHeight);
}

TUserRowLayout TTalkUserListItemAppearance::RowLayout(int aRowWidth, int aGlyphWidth, int aTitleWidth)
{
    TUserRowLayout layout;
    layout.PictureX = aGlyphWidth;
    layout.TextX = kPictureSize + aGlyphWidth + kPictureGap;
    layout.TextBottomWidth = aRowWidth - kRowRightMargin;
    // What the name leaves over. For a row of 300, no glyph and a name of 80, TextX is 36 + 0 + 5
    // = 41 and this is 300 - 80 - 41 - 20 = 159. A long name makes it negative, and paint then
    // leaves the right text out.
    layout.TextRightWidth = aRowWidth - aTitleWidth - layout.TextX - kRowRightMargin;
    return layout;
}

QRect TTalkUserListItemAppearance::PictureRect(const QRect& aRow) const
{
    const TUserRowLayout layout = RowLayout(aRow.width(), 0, 0);
    // The list's own offsets place the picture's left edge; the text follows it.
    const int left = aRow.left() + FTitleOffset.x() - layout.TextX;
    return { left + layout.PictureX, aRow.top() + (aRow.height() - kPictureSize) / 2, kPictureSize,
        kPictureSize };
}

QSize TTalkUserListItemAppearance::sizeHint(
    const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const
{
    Q_UNUSED(aIndex);
    return { aOption.rect.width(), FRowHeight };
}

void TTalkUserListItemAppearance::paint(
    QPainter* aPainter, const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const
{
    const QRect row = aOption.rect;
    // The view draws its other rows with the same painter, so the clip, fonts and pens set here
    // must be undone by the restore at the end.
    aPainter->save();
    aPainter->setClipRect(row);
    if (aOption.state & QStyle::State_Selected)
        aPainter->fillRect(row, kSelectedColor);
    else if (aOption.state & QStyle::State_MouseOver)
        aPainter->fillRect(row, kHoverColor);

    QFont nameFont = aOption.font;
    nameFont.setBold(true);
    const QString name = ShownLine(aIndex.data(Qt::DisplayRole).toString());
    // Measured in bold, as it is drawn, and before eliding; otherwise the room for the right text
    // would come out wrong.
    const int nameWidth = QFontMetrics(nameFont).horizontalAdvance(name);
    const TUserRowLayout layout = RowLayout(row.width(), 0, nameWidth);

    const QImage picture = aIndex.data(Qt::DecorationRole).value<QImage>();
    if (!picture.isNull())
        aPainter->drawImage(PictureRect(row).topLeft(), picture);

    const int textLeft = row.left() + FTitleOffset.x();
    // Common right edge of the name, the right text and the strip cell, half the right margin in
    // from the row's last pixel.
    const int textRight = row.right() - kRowRightMargin / 2;
    aPainter->setFont(nameFont);
    aPainter->setPen(kNameColor);
    const QRect nameRect(textLeft, row.top() + FTitleOffset.y(), textRight - textLeft, kTitleHeight - 6);
    aPainter->drawText(nameRect, Qt::AlignLeft | Qt::AlignTop,
        QFontMetrics(nameFont).elidedText(name, Qt::ElideRight, nameRect.width()));

    const QString bottom = ShownLine(aIndex.data(urTextBottom).toString());
    if (!bottom.isEmpty()) {
        aPainter->setFont(aOption.font);
        aPainter->setPen(kTextBottomColor);
        const QRect bottomRect(textLeft, row.top() + FTextBottomOffset.y(),
            qMin(layout.TextBottomWidth, textRight - textLeft), 20);
        aPainter->drawText(bottomRect, Qt::AlignLeft | Qt::AlignTop,
            QFontMetrics(aOption.font).elidedText(bottom, Qt::ElideRight, bottomRect.width()));
    }

    const QString right = aIndex.data(urTextRight).toString();
    if (!right.isEmpty() && layout.TextRightWidth > 0) {
        QFont small = aOption.font;
        small.setPixelSize(11);
        aPainter->setFont(small);
        aPainter->setPen(kTextRightColor);
        aPainter->drawText(QRect(textRight - layout.TextRightWidth, row.top() + kTextRightY,
                               layout.TextRightWidth, kTextRightHeight),
            Qt::AlignRight | Qt::AlignTop | Qt::TextWordWrap, right);
    }

    // A row without an urRImage value counts as 0 and shows the first cell. Without a strip or
    // with a count of 0 the rectangle is empty and nothing is drawn.
    const QRectF cell = StripCellSourceRect(
        StripCellIndex(aIndex.data(urRImage), FRightImageCount), FRightImageCount, FRightImage.size());
    if (!cell.isEmpty())
        aPainter->drawImage(
            QRectF(textRight - kStripCellWidth, row.top() + kStripY, kStripCellWidth, kStripCellHeight),
            FRightImage, cell);
    aPainter->restore();
}
