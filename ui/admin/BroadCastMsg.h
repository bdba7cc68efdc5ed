#pragma once
// The dialog that sends a notice to every user of the user's domain.
#include "foundation/thread/BackgroundTask.h"

#include <QDialog>

#include <functional>

class IUserPrompt;
class QPlainTextEdit;
class QPushButton;
class TFrameFormSubDefault;

// What the dialog reaches of the session.
struct TBroadCastServices {
    // Makes the notice to the domain ready to send (here, on the main thread);
    // the send it returns runs on a worker and answers true when the server
    // took the notice. Empty for a text that sends nothing; unset: the dialog
    // sends nothing.
    using TPrepareNotice = std::function<std::function<bool()>(const QString& aMsg)>;
    TPrepareNotice PrepareBroadCastMsg;
};

class TfrmBroadCastMsg : public QDialog {
public:
    static constexpr int kMaxLength = 8000;

    // aPrompt asks and answers (message boxes when null).
    explicit TfrmBroadCastMsg(QWidget* aOwner = nullptr, IUserPrompt* aPrompt = nullptr);
    void init(TBroadCastServices aServices);

    QPlainTextEdit* mmMsg;
    QPushButton* btnSend;

    // A notice is on its way; the dialog stays open until it is answered.
    bool Sending() const { return FSend.Busy(); }
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* aEvent) override;

private:
    void btnSendClick();

    IUserPrompt* FPrompt;
    TBroadCastServices FServices;
    bool FInited = false;
    TFrameFormSubDefault* FChrome;
    TBackgroundTask FSend;
};
