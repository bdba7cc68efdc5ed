/*
 * Keeps one hidden callout as a child of the window and reuses it: Popup replaces the text and
 * target of the call before.
 */
#include "ui/main/NamePopup.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
constexpr int kPopupWidth = 220;
constexpr int kGap = 4;
} // namespace

TNamePopup::TNamePopup(QWidget* aWindow)
    : QFrame(aWindow)
{
    setObjectName(QStringLiteral("popSetNameNoti"));
    setFrameShape(QFrame::Box);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(0xFFFFF8C6));
    setPalette(palette);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    FTxtPopup = new QLabel(this);
    FTxtPopup->setObjectName(QStringLiteral("txtPopup"));
    FTxtPopup->setWordWrap(true);
    layout->addWidget(FTxtPopup);
    setFixedWidth(kPopupWidth);
    hide();
}

// aTarget must lie inside the window, as mapTo needs an ancestor.
void TNamePopup::Popup(QWidget* aTarget, const QString& aMsg)
{
    FTarget = aTarget;
    FTxtPopup->setText(aMsg);
    adjustSize();
    QWidget* window = parentWidget();
    QPoint at = aTarget->mapTo(window, QPoint(0, aTarget->height() + kGap));
    // In a window 500 wide the callout of 220 may start at 280 at most, so a target at 400 gets
    // 280.
    at.setX(std::clamp(at.x(), 0, std::max(0, window->width() - width())));
    move(at);
    raise();
    show();
}

QString TNamePopup::Text() const
{
    return FTxtPopup->text();
}
