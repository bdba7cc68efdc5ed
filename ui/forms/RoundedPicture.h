#pragma once
// A picture stretched to a square of aSize with rounded corners; a radius of
// half the size makes it a circle.
#include <QImage>
#include <QPixmap>

QPixmap RoundedPicture(const QImage& aPicture, int aSize, qreal aCornerRadius);
