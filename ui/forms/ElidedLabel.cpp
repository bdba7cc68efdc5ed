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
    // A label measures its whole text for its size hints: it keeps only the line it can show.
    const QString line = ShownLine(aText);
    setText(line);
    setToolTip(PlainToolTip(line));
}

QString TElidedLabel::ShownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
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
