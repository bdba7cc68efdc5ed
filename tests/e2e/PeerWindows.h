#pragma once
// The chat windows of a peer program (quenza_peer_window): the session's
// rooms open in real chat windows with the real page, offscreen. It adds
// commands to the peer's command loop (see PeerSession.h):
//
//   openChatWindow {room}        opens the room's window as the room list does
//   pageRows {room}              -> ready, rows[] of the window's page: msgid, type, text, readcnt
//   clickFileLink {room, msgId}  clicks the file link of that row in the page
//
// and the event "opened" {url, path}: a file or address the window opened
// through the desktop (recorded, never really opened).
#include "tests/e2e/PeerSession.h"
#include "ui/forms/UiServices.h"

#include <QVariant>

class TfrmChat;

class TPeerWindows : public IDesktop, public IUserPrompt {
public:
    explicit TPeerWindows(TPeerSession& aPeer);
    ~TPeerWindows() override;

    // IDesktop
    bool isSystemTrayAvailable() const override { return false; }
    void openUrl(const QUrl& aUrl) override;
    // IUserPrompt: every message box and notice is reported as the event
    // "prompt"; a message box is answered OK or Yes.
    TModalResult ShowMessage(
        QWidget* aParent, TMsgDlgType aType, const QString& aText, TMsgDlgButtons aButtons) override;
    void ShowNotice(QWidget* aParent, TMsgDlgType aType, const QString& aText) override;

private:
    std::optional<TPeerSession::TJson> Command(const std::string& aCmd, const TPeerSession::TJson& aArgs);
    TfrmChat& WindowOf(const TPeerSession::TJson& aArgs) const;
    // The value of a script expression in the window's page.
    QVariant Eval(TfrmChat& aWindow, const QString& aScript) const;

    TPeerSession& FPeer;
};
