#include "ui/forms/Logo.h"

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
    font.setPixelSize(aSize.height() * 3 / 5);
    painter.setFont(font);
    painter.setPen(aColor);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("Sondric"));
    return pixmap;
}
