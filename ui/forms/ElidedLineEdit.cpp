#include "ui/forms/ElidedLineEdit.h"

#include "ui/forms/PlainText.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

TElidedLineEdit::TElidedLineEdit(QWidget* aParent)
    : QLineEdit(aParent)
{
    setReadOnly(true);
    connect(this, &QLineEdit::textChanged, this,
        [this](const QString& aText) { setToolTip(PlainToolTip(aText)); });
}

QRect TElidedLineEdit::TextRect() const
{
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    // QLineEdit keeps two pixels of room on each side of its text.
    return style()->subElementRect(QStyle::SE_LineEditContents, &panel, this).adjusted(2, 0, -2, 0);
}

QString TElidedLineEdit::ShownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideLeft, TextRect().width());
}

void TElidedLineEdit::paintEvent(QPaintEvent* aEvent)
{
    // Focused, the field is the line edit it is: the cursor moves through the whole value.
    if (hasFocus()) {
        QLineEdit::paintEvent(aEvent);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.drawText(TextRect(), int(Qt::AlignLeft | Qt::AlignVCenter), ShownText());
}
