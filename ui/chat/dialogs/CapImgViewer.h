#pragma once
// The window that asks the user to confirm a captured or pasted image before
// it is sent into a room. Unless the user unticks "10초후 자동취소" it cancels
// itself ten seconds after it opened; the countdown reads an injectable clock.
#include "ui/forms/ConstrainedForm.h"
#include "ui/forms/UiServices.h"

#include <QImage>

#include <chrono>

class QCheckBox;
class QEventLoop;
class QLabel;
class QPushButton;
class QTimer;
class TFrameFormDefault;

class TformCapImgViewer : public TConstrainedForm {
public:
    enum EModalResult { mrNone, mrCancel, mrOk };
    static constexpr std::chrono::seconds kAutoCancel { 10 };

    explicit TformCapImgViewer(QWidget* aOwner, TUiClock aClock = SystemUiClock());

    // The image asked about; set before ShowModal.
    void setImage(const QImage& aImage);
    const QImage& Image() const { return FImage; }
    // Shows the window and waits for the user: mrOk only from "전   송".
    EModalResult ShowModal();
    EModalResult ModalResult() const { return FModalResult; }
    void setModalResult(EModalResult aValue);
    // The countdown's tick: cancels once the ten seconds have passed.
    void CheckCountdown();
    bool CountdownRunning() const { return FCountdownRunning; }

    QCheckBox* CheckBox1;
    QPushButton* Button1;
    QPushButton* Button2;

protected:
    void keyPressEvent(QKeyEvent* aEvent) override;
    void closeEvent(QCloseEvent* aEvent) override;
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    void CheckBox1Change(bool aChecked);
    void ShowScaledImage();

    TUiClock FClock;
    std::chrono::steady_clock::time_point FDeadline;
    bool FCountdownRunning = false;
    EModalResult FModalResult = mrNone;
    QImage FImage;
    TFrameFormDefault* FrameFormDefault1;
    QLabel* ImageControl1;
    QTimer* Timer1;
    QEventLoop* FLoop = nullptr;
};
