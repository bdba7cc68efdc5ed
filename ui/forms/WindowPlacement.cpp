#include "ui/forms/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {
// The gap between a window and the one it opens beside.
constexpr int kBesideGap = 8;
} // namespace

QRect WorkAreaOf(const QWidget& aWindow)
{
    const QScreen* screen = QGuiApplication::screenAt(aWindow.frameGeometry().center());
    if (!screen)
        screen = aWindow.screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QRect FittedInArea(const QRect& aBounds, const QSize& aMinSize, const QRect& aArea)
{
    if (aArea.isEmpty())
        return aBounds;
    const QSize minimum = aMinSize.boundedTo(aArea.size());
    const QSize size = aBounds.size().boundedTo(aArea.size()).expandedTo(minimum);
    // One past the area's right and bottom edges.
    const int right = aArea.x() + aArea.width();
    const int bottom = aArea.y() + aArea.height();
    const int left = std::clamp(aBounds.x(), aArea.x(), right - size.width());
    const int top = std::clamp(aBounds.y(), aArea.y(), bottom - size.height());
    return QRect(QPoint(left, top), size);
}

void FitInWorkArea(QWidget& aWindow)
{
    const QRect area = WorkAreaOf(aWindow);
    if (area.isEmpty())
        return;
    const QSize minimum = aWindow.minimumSize().boundedTo(area.size());
    if (minimum != aWindow.minimumSize())
        aWindow.setMinimumSize(minimum);
    // The frame (title bar of a decorated window included) has to fit; the
    // geometry is the part inside it.
    const QRect frame = aWindow.frameGeometry();
    const QRect inner = aWindow.geometry();
    const QSize decoration = frame.size() - inner.size();
    const QRect fitted = FittedInArea(frame, minimum + decoration, area);
    if (fitted == frame)
        return;
    aWindow.resize(fitted.size() - decoration);
    aWindow.move(fitted.topLeft());
}

QRect BesideWindow(const QSize& aSize, const QRect& aAnchor, const QRect& aArea)
{
    const int roomRight = aArea.x() + aArea.width() - (aAnchor.x() + aAnchor.width() + kBesideGap);
    const int roomLeft = aAnchor.x() - kBesideGap - aArea.x();
    // The side with room for it, else the side with more room, overlapping the anchor as little as the area
    // allows.
    const bool right = roomRight >= aSize.width() || roomRight >= roomLeft;
    const int left
        = right ? aAnchor.x() + aAnchor.width() + kBesideGap : aAnchor.x() - kBesideGap - aSize.width();
    return FittedInArea(QRect(QPoint(left, aAnchor.y()), aSize), QSize(), aArea);
}
