#include "ui/forms/ElidedLabel.h"

#include "foundation/base/ShownText.h"
#include "ui/forms/PlainText.h"

#include <QPainter>
#include <QStyle>

TElidedLabel::TElidedLabel(QWidget* aParent)
    : QLabel(aParent)
{
    setWordWrap(false);
    MakePlain(this);
}

void TElidedLabel::setFullText(const QString& aText)
{
    setText(aText);
    setToolTip(PlainToolTip(ShownLine(aText)));
}

QString TElidedLabel::ShownText() const
{
    return fontMetrics().elidedText(ShownLine(text()), Qt::ElideRight, contentsRect().width());
}

QSize TElidedLabel::minimumSizeHint() const
{
    return { 0, QLabel::minimumSizeHint().height() };
}

void TElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    style()->drawItemText(
        &painter, contentsRect(), int(alignment()), palette(), isEnabled(), ShownText(), foregroundRole());
}
