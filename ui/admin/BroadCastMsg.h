#pragma once
// The dialog that sends a notice to every user of the user's domain.
#include "foundation/thread/BackgroundTask.h"

#include <QDialog>

#include <atomic>
#include <functional>

class IUserPrompt;
class QPlainTextEdit;
class QPushButton;
class TFrameFormSubDefault;

// What the dialog reaches of the session.
struct TBroadCastServices {
    // Sends a notice made ready; a set aAbort cuts it short. True when the server took it.
    using TSendNotice = std::function<bool(const std::atomic<bool>* aAbort)>;
    // Makes the notice to the domain ready to send (here, on the main thread);
    // the send it returns runs on a worker, which the dialog ends before it is
    // freed. Empty for a text that sends nothing; unset: the dialog sends nothing.
    using TPrepareNotice = std::function<TSendNotice(const QString& aMsg)>;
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
    // Freed meanwhile, the dialog cuts the notice short and waits for its worker.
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
