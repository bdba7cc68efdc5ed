#pragma once
// A read-only field of one long value, a folder path: what does not fit is cut
// at the left with "…", so the path's end (the folder itself) stays in sight,
// and the whole value is its tooltip. text() stays the whole value.
#include <QLineEdit>

class TElidedLineEdit : public QLineEdit {
public:
    explicit TElidedLineEdit(QWidget* aParent = nullptr);

    // The text as drawn at the field's present width.
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* aEvent) override;

private:
    QRect TextRect() const;
};
