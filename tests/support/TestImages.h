#pragma once
// Pictures for tests: a PNG of one colour, as the server would hand it out.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

namespace testsupport {

inline QByteArray solidPng(int aWidth, int aHeight, const QColor& aColour)
{
    QImage image(aWidth, aHeight, QImage::Format_ARGB32);
    image.fill(aColour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace testsupport
