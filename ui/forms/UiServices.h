#pragma once
// What the windows need of the world outside themselves, behind small seams so
// that tests drive them: the clock of countdowns, the message boxes (scripted
// answers, captured text) and the desktop (tray host, opening URLs).
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

class QWidget;

// The clock that countdowns read; steady, so a changed wall clock cannot cut
// a countdown short.
using TUiClock = std::function<std::chrono::steady_clock::time_point()>;
TUiClock SystemUiClock();

enum TMsgDlgType { mtInformation, mtConfirmation, mtWarning };
enum TMsgDlgButtons { mbOK, mbYesNo };
enum TModalResult { mrOk, mrYes, mrNo };

class IUserPrompt {
public:
    virtual ~IUserPrompt() = default;
    // A modal message box over aParent; the button the user pressed.
    virtual TModalResult ShowMessage(
        QWidget* aParent, TMsgDlgType aType, const QString& aText, TMsgDlgButtons aButtons = mbOK)
        = 0;
    // A message box over aParent that returns at once: the outcome of work
    // that went on without the user, told while what follows it goes on.
    virtual void ShowNotice(QWidget* aParent, TMsgDlgType aType, const QString& aText) = 0;
};

class IDesktop {
public:
    virtual ~IDesktop() = default;
    // A host for tray icons runs (a StatusNotifier watcher or an X11 tray).
    virtual bool isSystemTrayAvailable() const = 0;
    // Opens a URL or a local folder with the desktop's default application.
    virtual void openUrl(const QUrl& aUrl) = 0;
};

// QMessageBox.
class TMessageBoxPrompt : public IUserPrompt {
public:
    TModalResult ShowMessage(
        QWidget* aParent, TMsgDlgType aType, const QString& aText, TMsgDlgButtons aButtons) override;
    // Closes with its OK button; goes with aParent.
    void ShowNotice(QWidget* aParent, TMsgDlgType aType, const QString& aText) override;
};

// QSystemTrayIcon, and the project's openers (xdg-open, http/https/mailto only).
class TQtDesktop : public IDesktop {
public:
    bool isSystemTrayAvailable() const override;
    void openUrl(const QUrl& aUrl) override;
};
