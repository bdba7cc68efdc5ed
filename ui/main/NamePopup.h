#pragma once
// The light yellow callout that shows a short message beside a control of the
// main window (input errors of the sign-in screens, the missing-name hint).
#include <QFrame>

class QLabel;

class TNamePopup : public QFrame {
public:
    explicit TNamePopup(QWidget* aWindow);
    // Shows aMsg under aTarget, kept inside the window.
    void Popup(QWidget* aTarget, const QString& aMsg);
    QString Text() const;
    // The control the callout points at while shown.
    QWidget* Target() const { return FTarget; }

private:
    QLabel* FTxtPopup;
    QWidget* FTarget = nullptr;
};
