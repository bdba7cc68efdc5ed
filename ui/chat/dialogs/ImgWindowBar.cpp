/*
 * Appends a separator line and a fixed-height button row to a layout and returns the two buttons,
 * which the caller connects to its own actions.
 */
#include "ui/chat/dialogs/ImgWindowBar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>

TImgWindowBarButtons AddImgWindowBar(QBoxLayout* aLayout, const QString& aButton1Text,
    const QString& aButton2Text, const std::function<void(QWidget* aBar, QHBoxLayout* aRow)>& aFillStart)
{
    // The layout must already be installed on a widget; otherwise this is null and the line and
    // the bar start without a parent.
    QWidget* parent = aLayout->parentWidget();
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: silver;"));
    aLayout->addWidget(line);

    auto* bar = new QWidget(parent);
    bar->setFixedHeight(48);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 0, 10, 0);
    // Called without a test, so an empty function would throw std::bad_function_call.
    aFillStart(bar, row);
    TImgWindowBarButtons buttons;
    buttons.Button1 = new QPushButton(aButton1Text, bar);
    buttons.Button1->setObjectName(QStringLiteral("Button1"));
    buttons.Button1->setFixedWidth(151);
    buttons.Button1->setDefault(true);
    buttons.Button2 = new QPushButton(aButton2Text, bar);
    buttons.Button2->setObjectName(QStringLiteral("Button2"));
    buttons.Button2->setFixedWidth(76);
    row->addWidget(buttons.Button1);
    row->addWidget(buttons.Button2);
    aLayout->addWidget(bar);
    return buttons;
}
