#pragma once
// The "프로그램 정보" dialog of the main menu: the program's name and version,
// links to the vendor's pages, and an update check. It closes itself ten
// seconds after it is shown (or after the last check) unless the user acts.
#include "ui/update/UpdateCheck.h"

#include <QDialog>

class IDesktop;
class QFrame;
class QLabel;
class QPushButton;
class QTimer;
class TFrameFormSubDefault;

class TAboutForm : public QDialog {
public:
    static constexpr int kAutoCloseMs = 10000;
    static constexpr int kPopWithUpdateMs = 6000;
    static constexpr int kPopWithoutUpdateMs = 2500;
    // The update server gave no answer: no claim either way.
    static constexpr const char* kUpdateCheckFailedText = "업데이트 확인에 실패했습니다";

    // aDesktop opens the links (the desktop's browser when null). aSettings
    // name the file server while no update agent runs (before sign-in).
    explicit TAboutForm(QWidget* aOwner, IDesktop* aDesktop = nullptr,
        const TUpdateSettings& aSettings = TUpdateSettings::FromOptions());

    // The user chose to update; the main form starts the update after the dialog.
    bool UpdateYes() const { return FUpdateYes; }

    // Shows the result of an update check in the callout.
    void ShowUpdateBox(bool aExists);
    // Shows that the check got no answer from the update server.
    void ShowUpdateCheckFailed();
    // An update check is waiting for the server's answer.
    bool Checking() const { return FChecking; }

    QLabel* lbTitle;
    QLabel* lbVersion;
    QLabel* lbReleaseNote;
    QLabel* lbTerms;
    QLabel* lbPrivacy;
    QLabel* lbOpenSource;
    QLabel* lbUpdateCheck;
    QPushButton* btnClose;
    QFrame* CalloutRectangle1;
    QLabel* txtUpdInfo;
    QPushButton* btnUpdate;
    QTimer* Timer1;
    QTimer* tmClosePop;

protected:
    void showEvent(QShowEvent* aEvent) override;
    void keyPressEvent(QKeyEvent* aEvent) override;

private:
    QLabel* MakeLink(const QString& aText, const char* aName, const char* aPath);
    void OpenPage(const char* aPath);
    void CheckUpdate();
    void ShowUpdateText(const QString& aText, bool aButton, int aPopMs);
    TUpdateSettings Settings() const;

    IDesktop* FDesktop;
    TUpdateSettings FSettings;
    bool FUpdateYes = false;
    bool FChecking = false;
    TFrameFormSubDefault* FChrome;
};
