#pragma once
// The crash path: an error nothing else caught is logged, the crash dialog is
// shown once per run, the report goes to the login gateway when the user
// agrees, and the program always ends through its exit action afterwards.
// Everything runs on the main thread; the report is sent synchronously.
#include <QDateTime>
#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

class QPlainTextEdit;
class TBuddy;

// How the crash dialog ended: the title bar's close button (or Escape) and its
// two buttons. Close is 0, the result of a rejected dialog.
enum class TCrashChoice { Close, Exit, Report };

// The crash dialog as the crash path sees it, so tests can answer for the user.
class ICrashPrompt {
public:
    virtual ~ICrashPrompt() = default;
    // Shows aMessage modally and returns the user's choice.
    virtual TCrashChoice Ask(const QString& aMessage) = 0;
};

// The crash dialog: borderless, 450x280, at the screen centre, without owner.
class TfrmExceptionAlarm : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 450;
    static constexpr int kHeight = 280;

    explicit TfrmExceptionAlarm(QWidget* aOwner = nullptr);

    void setMessage(const QString& aMessage);

private:
    QPlainTextEdit* FMessage = nullptr;
};

// The real dialog, shown modally.
class TCrashDialogPrompt : public ICrashPrompt {
public:
    TCrashChoice Ask(const QString& aMessage) override;
};

// The report body, every value a string, the keys in the order the gateway
// reads them; "talkid" and "userid" only with the user's own record.
nlohmann::ordered_json MakeCrashReport(const QDateTime& aNow, const TBuddy* aMe, const QString& aError);

class TCrashReport {
public:
    // aGatewayHost/aGatewayPort: the login gateway that takes error reports.
    // aExitAction: the program's exit (the close mode of the main form).
    TCrashReport(QString aGatewayHost, int aGatewayPort, std::unique_ptr<ICrashPrompt> aPrompt,
        std::function<void()> aExitAction);

    // The user's own buddy record while a session runs (null otherwise); it names the user.
    void setUserSource(std::function<const TBuddy*()> aSource) { FUserSource = std::move(aSource); }

    // The crash path: aDetail is reported when not empty, else aMessage.
    void OnStatckTraceNotify(const QString& aMessage, const QString& aDetail);
    // Builds the report and posts it; any failure is swallowed.
    void doErrorReport(const QString& aReportText);

    bool IsShowingErrReport() const { return FIsShowingErrReport; }

private:
    const QString FGatewayHost;
    const int FGatewayPort;
    const std::unique_ptr<ICrashPrompt> FPrompt;
    const std::function<void()> FExitAction;
    std::function<const TBuddy*()> FUserSource;
    bool FIsShowingErrReport = false;
};
