/*
 * Draws one row of the chat room list from the model's roles: picture, title, last message, time
 * label and unread badge. The badge background is a vertical strip of cells, built once in the
 * constructor; paint lets StripCell cut out the cell that the row's value names and writes the
 * count over it. Clicks arrive through editorEvent, which uses the same picture constants as
 * paint, so moving the picture moves its click area too. Painting uses view coordinates, while the
 * hit test expects a point relative to the row.
 */
#include "ui/roomlist/TalkListItemAppearance.h"

#include "foundation/base/ShownText.h"
#include "ui/forms/FailedColour.h"
#include "ui/roomlist/ChatRoomListModel.h"

#include <QMouseEvent>
#include <QPainter>

#include <cstdlib>

namespace {

constexpr int kPictureLeft = 10;
constexpr int kPictureTop = 4;
constexpr int kPictureSize = 54;
// Picture left 10 plus size 54 leaves a gap of 10 before the text.
constexpr int kTextLeft = 74;
constexpr int kCellWidth = 32;
constexpr int kCellHeight = 24;

QImage MakeRightImage()
{
    QImage strip(kCellWidth, kCellHeight * TTalkListItemAppearance::kRightImageCount,
        QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::transparent);
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xF2, 0x4B, 0x4B));
    // Only the second cell is painted: it starts at y 24, and the badge fills y 27 to 45 inside
    // it. Cell 0 stays transparent and stands for no badge.
    p.drawRoundedRect(QRectF(4, kCellHeight + 3, kCellWidth - 8, kCellHeight - 6), 9, 9);
    return strip;
}

// The strip cell number a row's value names: empty 0, a number its
// magnitude, a Boolean 0 or 1, anything else 0.
int CellNumber(const QVariant& aValue)
{
    if (!aValue.isValid() || aValue.isNull())
        return 0;
    // Tested before the text conversion, because a Boolean's text is "true" or "false" and would
    // not parse as a number.
    if (aValue.typeId() == QMetaType::Bool)
        return aValue.toBool() ? 1 : 0;
    bool ok = false;
    const qlonglong number = aValue.toString().trimmed().toLongLong(&ok);
    // "-3" gives 3, "abc" gives 0, and 5000000000 is capped at INT_MAX before the cast to int.
    return ok ? static_cast<int>(std::min<qlonglong>(std::llabs(number), INT_MAX)) : 0;
}

} // namespace

TTalkListItemAppearance::TTalkListItemAppearance(QObject* aParent)
    : QStyledItemDelegate(aParent)
    , FRightImage(MakeRightImage())
{
}

QRect TTalkListItemAppearance::StripCell(const QSize& aStrip, int aCellCount, const QVariant& aValue)
{
    if (aCellCount <= 0 || aStrip.isEmpty())
        return {};
    // Values past the end use the last cell: in a strip 48 high with two cells, 5 becomes cell 1,
    // from 24 to 48.
    const int cell = std::min(CellNumber(aValue), aCellCount - 1);
    const double cellHeight = static_cast<double>(aStrip.height()) / aCellCount;
    const int top = static_cast<int>(cell * cellHeight);
    // Both edges are cut from the same fractional height, so neighbouring cells meet without gap
    // or overlap: 25 pixels in two cells give heights of 12 and 13.
    const int bottom = static_cast<int>((cell + 1) * cellHeight);
    return QRect(0, top, aStrip.width(), bottom - top);
}

bool TTalkListItemAppearance::IsPictureHit(const QPoint& aLocal)
{
    // Both ends count: x from 10 to 64 and y from 4 to 58.
    return aLocal.x() >= kPictureLeft && aLocal.x() <= kPictureLeft + kPictureSize
        && aLocal.y() >= kPictureTop && aLocal.y() <= kPictureTop + kPictureSize;
}

QSize TTalkListItemAppearance::sizeHint(const QStyleOptionViewItem& aOption, const QModelIndex&) const
{
    return QSize(aOption.rect.width(), kRowHeight);
}

void TTalkListItemAppearance::paint(
    QPainter* aPainter, const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const
{
    const QRect r = aOption.rect;
    // The painter is shared with the view's other rows, so the fonts, pens and hints set below
    // must be undone by restore.
    aPainter->save();
    aPainter->setRenderHint(QPainter::Antialiasing);
    aPainter->setRenderHint(QPainter::SmoothPixmapTransform);
    // Selection wins over hover when a row has both states.
    if (aOption.state & QStyle::State_Selected)
        aPainter->fillRect(r, QColor(0xE8, 0xF1, 0xFB));
    else if (aOption.state & QStyle::State_MouseOver)
        aPainter->fillRect(r, QColor(0xF5, 0xF7, 0xF9));

    const QImage picture = aIndex.data(Qt::DecorationRole).value<QImage>();
    if (!picture.isNull())
        aPainter->drawImage(
            QRect(r.x() + kPictureLeft, r.y() + kPictureTop, kPictureSize, kPictureSize), picture);

    const int textWidth = TextWidth(r.width());
    QFont title = aOption.font;
    title.setBold(true);
    // Set before eliding, because fontMetrics() measures with the painter's current font; the bold
    // title is wider than the plain text.
    aPainter->setFont(title);
    aPainter->setPen(QColor(0x22, 0x22, 0x22));
    const QRect titleRect(r.x() + kTextLeft, r.y() + 6, textWidth, 18);
    aPainter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
        aPainter->fontMetrics().elidedText(
            ShownLine(aIndex.data().toString()), Qt::ElideRight, titleRect.width()));

    aPainter->setFont(aOption.font);
    aPainter->setPen(QColor(0x5E, 0x5F, 0x64));
    const QRect bottomRect(r.x() + kTextLeft, r.y() + 28, textWidth, 30);
    const QString bottom = ShownLine(aIndex.data(TChatRoomListModel::TextBottomRole).toString());
    aPainter->drawText(bottomRect, Qt::AlignLeft | Qt::AlignTop,
        aPainter->fontMetrics().elidedText(bottom, Qt::ElideRight, bottomRect.width()));

    QFont small = aOption.font;
    small.setPixelSize(11);
    aPainter->setFont(small);
    aPainter->setPen(aIndex.data(TChatRoomListModel::FailureMarkedRole).toBool() ? kFailedColour
                                                                                 : QColor(0xA2, 0xA9, 0xAF));
    // Ends 8 pixels short of the right edge, as the badge does: with r.right() at 299 both have
    // their last pixel at 290.
    aPainter->drawText(QRect(r.right() - 90, r.y() + 6, 82, 16), Qt::AlignRight | Qt::AlignVCenter,
        aIndex.data(TChatRoomListModel::TextRightRole).toString());

    const QVariant cellValue = aIndex.data(TChatRoomListModel::RImageRole);
    const QRect cell = StripCell(FRightImage.size(), kRightImageCount, cellValue);
    const QRect badge(r.right() - 8 - kCellWidth, r.y() + 28, kCellWidth, kCellHeight);
    // Cell 0 is a valid rectangle too, so the number is tested as well; otherwise the row's count
    // text could be drawn without a badge.
    if (!cell.isNull() && CellNumber(cellValue) > 0) {
        aPainter->drawImage(badge, FRightImage, cell);
        aPainter->setPen(Qt::white);
        aPainter->drawText(
            badge, Qt::AlignCenter, aIndex.data(TChatRoomListModel::TextRightBottomRole).toString());
    }

    aPainter->setPen(QColor(0xEE, 0xEF, 0xF1));
    aPainter->drawLine(r.left() + kTextLeft, r.bottom(), r.right(), r.bottom());
    aPainter->restore();
}

bool TTalkListItemAppearance::editorEvent(QEvent* aEvent, QAbstractItemModel* aModel,
    const QStyleOptionViewItem& aOption, const QModelIndex& aIndex)
{
    if (aEvent->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(aEvent);
        // Subtracting the row's corner gives row coordinates: a click at (30, 150) in a row
        // starting at (0, 128) becomes (30, 22), which hits the picture.
        if (mouse->button() == Qt::LeftButton && OnPictureClick
            && IsPictureHit(mouse->position().toPoint() - aOption.rect.topLeft()))
            OnPictureClick(aIndex);
    }
    // The event goes on to the base class even after a picture click, and the base alone decides
    // whether it counts as handled.
    return QStyledItemDelegate::editorEvent(aEvent, aModel, aOption, aIndex);
}
