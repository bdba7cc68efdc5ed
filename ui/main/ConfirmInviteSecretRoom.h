#pragma once
// The question whether to join a secret room another user invites to, with
// a countdown after which the invitation is refused. It is shown modally
// without blocking (OpenModal); its owner reads ConfirmType when `finished` comes.
// Closing it by its title bar is no answer. Main thread only.
#include "ui/forms/UiServices.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QTimer;
class TFrameFormSubDefault;

enum EConfirmType { cftIgnore, cftRefusal, cftAccept };

class TfrmComfirmInviteSecretRoom : public QDialog {
public:
    explicit TfrmComfirmInviteSecretRoom(TUiClock aClock, QWidget* aParent = nullptr);

    void setMsg(const QString& aMsg);
    // Starts the countdown of aExpireSecond seconds (30 below 5).
    void doCloseTimerEnable(int aExpireSecond);
    // Closes without an answer (answered on another device).
    void doClose();
    // One second of the countdown; refuses once the time is over.
    void Timer1Timer();

    EConfirmType ConfirmType() const { return FConfirmType; }
    const QString& RoomId() const { return FRoomId; }
    void setRoomId(const QString& aValue) { FRoomId = aValue; }

    QLabel* lbBeLeftTime;
    QLabel* Text1;
    QPushButton* btnAccept;
    QPushButton* btnRefuse;
    TFrameFormSubDefault* Chrome;

private:
    void Answer(EConfirmType aType);

    TUiClock FClock;
    QTimer* FTimer1;
    EConfirmType FConfirmType = cftIgnore;
    QString FRoomId;
    int FExpireSecond = 0;
    std::chrono::steady_clock::time_point FStartTime;
};
