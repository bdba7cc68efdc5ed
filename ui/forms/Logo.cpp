/*
 * Paints the product name in bold, centred on a transparent pixmap.
 */
#include "ui/forms/Logo.h"

#include "foundation/base/ProductName.h"

#include <QFont>
#include <QPainter>

QPixmap MakeLogoPixmap(const QSize& aSize, const QColor& aColor)
{
    QPixmap pixmap(aSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font = painter.font();
    font.setBold(true);
    // Only the height sets the font size, in whole pixels: 24 gives 24 * 3 / 5 = 14.
    font.setPixelSize(aSize.height() * 3 / 5);
    painter.setFont(font);
    painter.setPen(aColor);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QString::fromLatin1(kProductName));
    return pixmap;
}
