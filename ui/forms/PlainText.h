#pragma once
// Text that another user or the server controls (names, room titles, file
// names, descriptions) is shown as it stands. Qt labels, tooltips and message
// boxes guess rich text from anything that looks like a tag, and rich text
// brings fonts, links, and pictures read from any local path (an endless
// device among them).
#include <QString>

class QLabel;
class QWidget;

// A label that shows every text set on it as it stands.
QLabel* NewPlainLabel(QWidget* aParent, const QString& aText = QString());
// Makes aLabel show every text set on it as it stands.
void MakePlain(QLabel* aLabel);
// A tooltip that shows aText as it stands, on one line as a plain tooltip
// would (tooltips have no text format: they are escaped instead).
QString PlainToolTip(const QString& aText);
