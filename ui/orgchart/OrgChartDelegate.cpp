/*
 * Draws the rows of the chart tree and turns mouse releases on a department's buttons into a
 * callback. Both painting and hit testing take their rectangles from layoutOf, so a click is
 * tested against exactly what was drawn. The node behind a row comes from the model, and the
 * model's mode decides which parts a row has. The style paints first, then the picture, title and
 * second label or buttons go on top.
 */
#include "ui/orgchart/OrgChartDelegate.h"

#include "foundation/base/ShownText.h"
#include "ui/orgchart/OrgChartModel.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

// Side of the square icon image and of the square it is drawn into; in a row of 30 it leaves 2
// pixels above and below.
constexpr int kPictureSize = 26;
constexpr int kButtonWidth = 16;
const QColor kUserSecondColor(0x7B, 0xAA, 0xCA);
const QColor kDepartSecondColor(0x77, 0x88, 0x88);
// Indexed by EButton, so the order must stay add, delete, modify.
const char16_t* const kButtonTexts[] = { u"+", u"-", u"≡" };

QImage MakeDepartIcon(bool aExpanded)
{
    QImage icon(kPictureSize, kPictureSize, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it is cleared before anything is drawn.
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xE8, 0xB0, 0x3C));
    painter.drawRoundedRect(QRectF(3, 6, 20, 15), 2, 2);
    painter.drawRoundedRect(QRectF(3, 4, 9, 4), 1.5, 1.5);
    painter.setBrush(QColor(0xF6, 0xCC, 0x5E));
    // The open folder's front is a parallelogram with its top edge shifted 3 pixels to the right,
    // ending at x 25, just inside the 26 pixel image.
    if (aExpanded) {
        QPainterPath flap;
        flap.moveTo(6, 10);
        flap.lineTo(25, 10);
        flap.lineTo(22, 21);
        flap.lineTo(3, 21);
        flap.closeSubpath();
        painter.drawPath(flap);
    } else {
        painter.drawRoundedRect(QRectF(3, 9, 20, 12), 2, 2);
    }
    return icon;
}

} // namespace

const QImage& TOrgChartDelegate::DepartIcon(bool aExpanded)
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const QImage closed = MakeDepartIcon(false);
    static const QImage open = MakeDepartIcon(true);
    return aExpanded ? open : closed;
}

// The model is held by reference and must outlive the delegate.
TOrgChartDelegate::TOrgChartDelegate(TOrgChartModel& aModel, QObject* aParent)
    : QStyledItemDelegate(aParent)
    , FModel(aModel)
{
}

QSize TOrgChartDelegate::sizeHint(const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const
{
    QSize size = QStyledItemDelegate::sizeHint(aOption, aIndex);
    size.setHeight(kRowHeight);
    return size;
}

// Works from left to right, moving the left edge past each part. For a 30 pixel high row at 0,0 in
// view mode the picture is at 8,2 and the title starts at 38 (33 + 1 + 4, as QRect::right() is the
// last pixel inside). A title text 60 wide gets 75 pixels, 38 to 112, and the second label starts
// at 115.
TOrgChartDelegate::TLayout TOrgChartDelegate::layoutOf(
    const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const
{
    TLayout layout;
    const TOrgChartTreeViewItem* node = FModel.nodeOf(aIndex);
    QRect rest = aOption.rect.adjusted(8, 0, 0, 0);
    // Edit mode leaves room for the check box the style draws, moving everything else 20 pixels to
    // the right.
    if (FModel.TreeUIMode() == tvuEdit)
        rest.setLeft(rest.left() + 20);
    layout.Picture
        = QRect(rest.left(), rest.top() + (rest.height() - kPictureSize) / 2, kPictureSize, kPictureSize);
    rest.setLeft(layout.Picture.right() + 1 + 4);
    const QFontMetrics metrics(aOption.font);
    const int titleWidth = metrics.horizontalAdvance(node ? ShownLine(node->PosName()) : QString()) + 15;
    layout.Title = QRect(rest.left(), rest.top(), std::min(titleWidth, rest.width()), rest.height());
    int left = layout.Title.right() + 1;
    // In other rows the buttons stay null rectangles, which contain no point. With the title
    // ending at 112, the three buttons start at 115, 133 and 151.
    if (node && node->IsDepart() && FModel.TreeUIMode() == tvuMake) {
        for (QRect& button : layout.Buttons) {
            button = QRect(left + 2, rest.top() + 2, kButtonWidth, rest.height() - 4);
            left = button.right() + 1;
        }
    }
    // A title that fills the row leaves a width of zero here, not a negative one.
    layout.Second = QRect(left + 2, rest.top(), std::max(0, rest.right() - left - 2), rest.height());
    return layout;
}

void TOrgChartDelegate::paint(
    QPainter* aPainter, const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const
{
    TOrgChartTreeViewItem* node = FModel.nodeOf(aIndex);
    if (!node)
        return;
    QStyleOptionViewItem option = aOption;
    initStyleOption(&option, aIndex);
    // Without clearing text and icon the style would draw them as well, underneath the delegate's
    // own.
    option.text.clear();
    option.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // Background, selection and check box come from the style.
    style->drawControl(QStyle::CE_ItemViewItem, &option, aPainter, widget);

    const TLayout layout = layoutOf(aOption, aIndex);
    aPainter->save();
    aPainter->setRenderHint(QPainter::SmoothPixmapTransform);
    const bool active = FModel.data(aIndex, TOrgChartModel::ActiveRole).toBool();
    if (!active)
        aPainter->setOpacity(0.5);
    if (node->IsDepart())
        aPainter->drawImage(layout.Picture, DepartIcon(aOption.state & QStyle::State_Open));
    else
        aPainter->drawImage(layout.Picture, FModel.userPicture(node));

    const bool selected = aOption.state & QStyle::State_Selected;
    aPainter->setPen(
        selected ? aOption.palette.color(QPalette::HighlightedText) : aOption.palette.color(QPalette::Text));
    aPainter->setFont(aOption.font);
    aPainter->drawText(
        layout.Title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, ShownLine(node->PosName()));

    // View mode shows the second label for both kinds of node, edit mode for users only and make
    // mode for none, where departments have their buttons in that place.
    const bool secondShown
        = FModel.TreeUIMode() != tvuMake && !(node->IsDepart() && FModel.TreeUIMode() == tvuEdit);
    if (secondShown) {
        aPainter->setPen(node->IsDepart() ? kDepartSecondColor : kUserSecondColor);
        const QString text
            = QFontMetrics(aOption.font)
                  .elidedText(ShownLine(node->UserNickName()), Qt::ElideRight, layout.Second.width());
        aPainter->drawText(layout.Second, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
    if (node->IsDepart() && FModel.TreeUIMode() == tvuMake) {
        // The buttons of an inactive department are drawn at full strength, although its icon and
        // title are faded.
        aPainter->setOpacity(1.0);
        for (int i = 0; i < 3; ++i) {
            aPainter->setPen(QColor(0xB0, 0xB8, 0xC0));
            aPainter->setBrush(QColor(0xF4, 0xF6, 0xF8));
            // The outline reaches one pixel past the given right and bottom edges, so the
            // rectangle is shrunk to stay inside the button.
            aPainter->drawRoundedRect(layout.Buttons[i].adjusted(0, 0, -1, -1), 3, 3);
            aPainter->setPen(QColor(0x40, 0x48, 0x50));
            aPainter->drawText(layout.Buttons[i], Qt::AlignCenter, QString::fromUtf16(kButtonTexts[i]));
        }
    }
    aPainter->restore();
}

bool TOrgChartDelegate::editorEvent(QEvent* aEvent, QAbstractItemModel* aModel,
    const QStyleOptionViewItem& aOption, const QModelIndex& aIndex)
{
    TOrgChartTreeViewItem* node = FModel.nodeOf(aIndex);
    if (aEvent->type() == QEvent::MouseButtonRelease && node && node->IsDepart()
        && FModel.TreeUIMode() == tvuMake && FOnButtonClick) {
        const QPoint at = static_cast<QMouseEvent*>(aEvent)->position().toPoint();
        const TLayout layout = layoutOf(aOption, aIndex);
        // The handler may change the tree, so neither the node nor the index is used after it, and
        // the base class does not see the event. Releases outside the buttons go on to the base
        // class.
        for (int i = 0; i < 3; ++i) {
            if (layout.Buttons[i].contains(at)) {
                FOnButtonClick(node, EButton(i));
                return true;
            }
        }
    }
    return QStyledItemDelegate::editorEvent(aEvent, aModel, aOption, aIndex);
}
