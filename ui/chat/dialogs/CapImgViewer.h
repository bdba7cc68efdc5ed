#pragma once
// The window that asks the user to confirm a captured or pasted image before
// it is sent into a room. Unless the user unticks "10초후 자동취소" it cancels
// itself ten seconds after it opened; the countdown reads an injectable clock.
// It is shown without an event loop of its own: the outcome comes as an event.
#include "ui/forms/ConstrainedForm.h"
#include "ui/forms/UiServices.h"

#include <QImage>

#include <chrono>
#include <functional>

class QCheckBox;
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
    // Shows the window modal to the whole program, centred on its owner, and
    // returns at once; the user's answer comes as OnModalResult.
    void ShowModal();
    EModalResult ModalResult() const { return FModalResult; }
    // The answer, once: mrOk only from "전   송" (or Enter). The window closes
    // before the event; one that deletes on close is freed on a later turn.
    void setModalResult(EModalResult aValue);
    void setOnModalResult(std::function<void(EModalResult aResult)> aValue)
    {
        FOnModalResult = std::move(aValue);
    }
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
    // Takes aValue as the answer unless there is one; true when it did.
    bool Decide(EModalResult aValue);
    void TellModalResult();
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
    std::function<void(EModalResult)> FOnModalResult;
};
