#pragma once
// The device-authentication screen: the code mailed to the address and/or the
// groupware password (by the gateway's legacy mode), two security options, a
// 300 s countdown and a resend button. The main form's handlers sign in.
#include "foundation/base/TalkTypes.h"
#include "ui/forms/UiServices.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

class TfmRequestAuthNum : public QWidget {
public:
    static constexpr int kAuthTimeLimitSec = 300;
    static constexpr int kResendAfterSec = 10;

    explicit TfmRequestAuthNum(TUiClock aClock, QWidget* aParent = nullptr);

    TLegacyParam LegacyParam() const { return FLegacyParam; }
    void setLegacyParam(TLegacyParam aValue) { FLegacyParam = aValue; }
    // Lays the rows out for the mode, disables resending and (unless the mode
    // shows no countdown) starts the countdown from 300 s.
    void init();
    // The password is asked for instead of the code.
    bool IsLegacyAuth() const { return FLegacyParam == lpPC || FLegacyParam == lpAll; }
    void ShowWaitMesage();
    // While a request of the screen runs, OK and resend are off.
    void setSending(bool aValue);
    bool Sending() const { return FSending; }
    // One tick of the countdown (every second while it runs).
    void Timer1Timer();
    bool CountdownRunning() const;

    QLabel* lbBeLeftTime;
    QLineEdit* edtAuthNumber;
    QPushButton* btnRequestAuthReSend;
    QLabel* lbPassword;
    QLineEdit* edtPassWord;
    QCheckBox* chkIsPubPC;
    QCheckBox* chkTerminateOtherSess;
    QPushButton* btnRequestAuthNumCancel;
    QPushButton* btnRequestAuthNumOK;
    QProgressBar* AniIndicator1;

private:
    void SetRow(QWidget* aRow, bool aVisible, int aHeight);
    int ElapsedSeconds() const;

    TUiClock FClock;
    TLegacyParam FLegacyParam = lpDefault;
    bool FSending = false;
    std::chrono::steady_clock::time_point FStartTime;
    QTimer* FTimer1;
    QWidget* FRowCountdown;
    QWidget* FRowCodeLabel;
    QWidget* FRowCode;
    QWidget* FRowPasswordLabel;
    QWidget* FRowPassword;
    QWidget* FPopup1;
    QWidget* FPopup2;
};
