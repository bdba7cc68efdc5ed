#pragma once
// Keeps windows inside the screen. Every top-level window and dialog of the
// program passes through FitInWorkArea when it is shown, so that on a small
// or scaled screen (1920 x 1080 at scale 2 leaves 960 x 540 points) its title
// bar and its bottom edge stay reachable: the window shrinks to the work area
// (its minimum size bounded by it) and moves inside it.
#include <QRect>
#include <QSize>

class QWidget;

// The work area (the screen less panels and docks) of the screen that holds
// the centre of aWindow, else of the screen Qt gives the window, else of the
// primary screen; empty without any screen.
QRect WorkAreaOf(const QWidget& aWindow);

// aBounds shrunk to aArea's size (never below aMinSize bounded by the area)
// and moved by the least distance that puts it inside aArea.
QRect FittedInArea(const QRect& aBounds, const QSize& aMinSize, const QRect& aArea);

// Bounds aWindow's minimum size by its work area, then shrinks and moves the
// window inside it. Call it before the window is mapped (a show event) or
// after it changes its size.
void FitInWorkArea(QWidget& aWindow);

// Where a window of aSize goes beside aAnchor (another window's frame), top
// edges aligned: right of it, else left of it, else on the side with more
// room; always fitted into aArea.
QRect BesideWindow(const QSize& aSize, const QRect& aAnchor, const QRect& aArea);
