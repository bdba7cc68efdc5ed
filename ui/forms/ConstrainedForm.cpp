#include "ui/forms/ConstrainedForm.h"

#include "ui/forms/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace {
// How far into the work area a window must reach to count as on screen, and
// where one that does not is put back.
constexpr int kOnScreenMargin = 100;
constexpr int kPutBackOffset = 20;
} // namespace

TConstrainedForm::TConstrainedForm(QWidget* aParent)
    : QWidget(aParent, Qt::Window | Qt::FramelessWindowHint)
{
    SaveCurrentScreenPos();
}

void TConstrainedForm::SetMinSize(int aMinWidth, int aMinHeight)
{
    FMinWidth = aMinWidth;
    FMinHeight = aMinHeight;
    setMinimumSize(aMinWidth, aMinHeight);
}

void TConstrainedForm::ExecMinimize()
{
    showMinimized();
}

QPoint TConstrainedForm::AdjustedPos(const QPoint& aPos, const QRect& aWorkArea)
{
    // The area's right and bottom as edges (one past the last pixel).
    const int right = aWorkArea.x() + aWorkArea.width();
    const int bottom = aWorkArea.y() + aWorkArea.height();
    const bool inside = aPos.x() >= aWorkArea.x() && aPos.x() <= right - kOnScreenMargin
        && aPos.y() >= aWorkArea.y() && aPos.y() <= bottom - kOnScreenMargin;
    if (inside)
        return aPos;
    return aWorkArea.topLeft() + QPoint(kPutBackOffset, kPutBackOffset);
}

void TConstrainedForm::AdjustWindowsPos()
{
    move(AdjustedPos(pos(), FLastScrDispWorkArea));
}

void TConstrainedForm::showEvent(QShowEvent* aEvent)
{
    FitInWorkArea(*this);
    // The frame's own border resize stops at the bounded minimum too.
    FMinWidth = std::min(FMinWidth, minimumWidth());
    FMinHeight = std::min(FMinHeight, minimumHeight());
    QWidget::showEvent(aEvent);
}

void TConstrainedForm::SaveCurrentScreenPos()
{
    const QScreen* screen = QGuiApplication::screenAt(pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        FLastScrDispWorkArea = screen->availableGeometry();
}

TLogForm::TLogForm(const TLoggerSetup& aSetup, QWidget* aParent)
    : TConstrainedForm(aParent)
{
    InitLogger(aSetup.LogDir, aSetup.MaxLogCount, aSetup.MinLevel);
    if (aSetup.BufferSize > 0)
        ReSizeLoggerBuffer(aSetup.BufferSize);
}

TLogForm::~TLogForm()
{
    DeinitLogger();
}
