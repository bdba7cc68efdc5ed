#pragma once
// The dialog that sends a notice to every user of the user's domain.
#include <QDialog>

class IUserPrompt;
class QPlainTextEdit;
class QPushButton;
class TFrameFormSubDefault;
class TTalkMgr;

class TfrmBroadCastMsg : public QDialog {
public:
    static constexpr int kMaxLength = 8000;

    // aPrompt asks and answers (message boxes when null).
    explicit TfrmBroadCastMsg(QWidget* aOwner = nullptr, IUserPrompt* aPrompt = nullptr);
    // Keeps the session (not owned).
    void init(TTalkMgr* aTalkMgr);

    QPlainTextEdit* mmMsg;
    QPushButton* btnSend;

protected:
    void keyPressEvent(QKeyEvent* aEvent) override;

private:
    void btnSendClick();

    IUserPrompt* FPrompt;
    TTalkMgr* FTalkMgr = nullptr;
    bool FInited = false;
    TFrameFormSubDefault* FChrome;
};
