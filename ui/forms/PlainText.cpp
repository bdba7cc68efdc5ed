/*
 * Keeps markup from taking effect: labels by their text format, tooltips by escaping.
 */
#include "ui/forms/PlainText.h"

#include <QLabel>

QLabel* NewPlainLabel(QWidget* aParent, const QString& aText)
{
    auto* label = new QLabel(aParent);
    MakePlain(label);
    label->setText(aText);
    return label;
}

void MakePlain(QLabel* aLabel)
{
    aLabel->setTextFormat(Qt::PlainText);
}

QString PlainToolTip(const QString& aText)
{
    // Wrapped in the paragraph, an empty text would become a non-empty tooltip.
    if (aText.isEmpty())
        return aText;
    return QStringLiteral("<p style='white-space:pre'>") + aText.toHtmlEscaped() + QStringLiteral("</p>");
}
