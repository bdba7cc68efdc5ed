#pragma once
// The dialog that sends a notice to every user of the user's domain.
#include <QDialog>

#include <functional>

class IUserPrompt;
class QPlainTextEdit;
class QPushButton;
class TFrameFormSubDefault;

// What the dialog reaches of the session.
struct TBroadCastServices {
    // Sends the notice to the domain; true when the server took it. Unset:
    // the dialog sends nothing.
    std::function<bool(const QString& aMsg)> SendBroadCastMsg;
};

class TfrmBroadCastMsg : public QDialog {
public:
    static constexpr int kMaxLength = 8000;

    // aPrompt asks and answers (message boxes when null).
    explicit TfrmBroadCastMsg(QWidget* aOwner = nullptr, IUserPrompt* aPrompt = nullptr);
    void init(TBroadCastServices aServices);

    QPlainTextEdit* mmMsg;
    QPushButton* btnSend;

protected:
    void keyPressEvent(QKeyEvent* aEvent) override;

private:
    void btnSendClick();

    IUserPrompt* FPrompt;
    TBroadCastServices FServices;
    bool FInited = false;
    TFrameFormSubDefault* FChrome;
};
