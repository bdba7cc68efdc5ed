/*
 * Draws the picture through a rounded clip path onto a transparent square.
 */
#include "ui/forms/RoundedPicture.h"

#include <QPainter>
#include <QPainterPath>

QPixmap RoundedPicture(const QImage& aPicture, int aSize, qreal aCornerRadius)
{
    QPixmap out(aSize, aSize);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, aSize, aSize), aCornerRadius, aCornerRadius);
    painter.setClipPath(clip);
    // The aspect ratio is not kept: 200 x 100 at size 50 becomes 50 x 50.
    painter.drawImage(QRect(0, 0, aSize, aSize), aPicture);
    return out;
}
