#pragma once
// A one-line label that never asks for the width of its whole text: what does
// not fit is cut at the right with "…", and the line is its tooltip. text() is
// the text's one-line summary (ShownLine: its start, without the marks that
// reorder text); both show it as it stands (room titles and captions are made
// of other users' names).
#include <QLabel>

class TElidedLabel : public QLabel {
public:
    explicit TElidedLabel(QWidget* aParent = nullptr);

    void setFullText(const QString& aText);
    // The text as drawn at the label's present width.
    QString ShownText() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* aEvent) override;
};
