#pragma once
// The two dialogs that export chat history to HTML pages: every room into a
// folder with an index page, or one room into a file. The export runs on the
// session's export worker; its progress comes back to the dialog through a
// queued call on the main thread that shows the latest values, so a burst of
// progress can never push out the end of the job. Closing a dialog during an
// export stops the worker and waits for it before anything it uses goes away.
#include "core/export/ExportLib.h"
#include "foundation/client/ClientLib.h"
#include "foundation/thread/MainThreadCall.h"
#include "ui/forms/UiServices.h"

#include <QDialog>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QCheckBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class TChatRoomMgr;
class TDbMgr;
class TFrameFormSubDefault;
class TTalkClientSetting;

// What the export dialogs reach of the session; the getters answer null
// while it has no store, settings store or room manager.
struct TExportServices {
    // The session's export worker, which deactivation stops and joins: a new
    // job stops the one before it; aEvtObj must outlive the job.
    std::function<void(TExportEvtObj& aEvtObj, TExportExecProc aJob)> StartExportWork;
    // Stops the running job and waits for it.
    std::function<void()> StopExportWork;
    std::function<QString()> DefaultExportDir; // offered first; unset or empty: nothing offered
    std::function<TDbMgr*()> DBMgr;
    std::function<const TTalkClientSetting*()> ClientSetting; // the user's ids
    std::function<TChatRoomMgr*()> ChatRoomMgr; // the room titles
};

// The worker's progress reports, kept as their latest values until the main
// thread takes them; the end of the job is never lost.
class TExportProgress : public IExportMsg {
public:
    struct TState {
        int Main = -1; // -1: no report since the last take
        std::optional<QString> SubText;
        int Sub = -1;
        QStringList NotExported; // titles of the rooms reported since the last take
        EExportAysncCmd End = eacUnknown; // eacWorkSucc or eacWorkError once the job ended
    };

    explicit TExportProgress(std::function<void()> aOnMainThread)
        : FCall(std::move(aOnMainThread))
    {
    }

    void UpdateMainProgress(int aPercent) override
    {
        Change([&](TState& s) { s.Main = aPercent; });
    }
    void InitSubProgress(const QString& aText) override
    {
        Change([&](TState& s) {
            s.SubText = aText;
            s.Sub = 0;
        });
    }
    void UpdateSubProgress(int aPercent) override
    {
        Change([&](TState& s) { s.Sub = aPercent; });
    }
    void WorkSuccess() override
    {
        Change([](TState& s) { s.End = eacWorkSucc; });
    }
    void WorkFailure() override
    {
        Change([](TState& s) { s.End = eacWorkError; });
    }
    void RoomNotExported(const QString& aRoomTitle) override
    {
        Change([&](TState& s) { s.NotExported << aRoomTitle; });
    }

    // Main thread: the reports since the last take.
    TState Take()
    {
        std::lock_guard lock(FLock);
        return std::exchange(FState, TState {});
    }

private:
    template <typename F> void Change(F aChange)
    {
        {
            std::lock_guard lock(FLock);
            aChange(FState);
        }
        FCall.Post();
    }

    std::mutex FLock;
    TState FState;
    TMainThreadCall FCall;
};

class TExportDialogBase : public QDialog {
public:
    ~TExportDialogBase() override;

    // Seams for tests; defaults are the message box and the desktop opener.
    void setPrompt(IUserPrompt* aPrompt) { FPrompt = aPrompt; }
    void setDesktop(IDesktop* aDesktop) { FDesktop = aDesktop; }
    void setServices(TExportServices aValue) { FServices = std::move(aValue); }
    const TExportServices& Services() const { return FServices; }
    bool Running() const { return FEvtObj.Started; }

    QLineEdit* edtTarget; // the folder or the file
    QToolButton* btSelDir;
    QPushButton* btExec;
    QPushButton* btCancel;
    QCheckBox* chkOpenAfterComplete;
    QLabel* txtCurRoomTitle;
    QProgressBar* progCurrent;

protected:
    TExportDialogBase(QWidget* aParent, const QString& aCaption, const QString& aExplanation,
        const QString& aTargetLabel, const QString& aCurrentTitle);

    // Starts the job on the session's export worker.
    void Start(TExportExecProc aJob);
    // The page to open when the export succeeded.
    virtual QString ResultPath() const = 0;
    // The session's store while it has one.
    TDbMgr* DBMgr() const { return FServices.DBMgr ? FServices.DBMgr() : nullptr; }
    QString DefaultExportDir() const
    {
        return FServices.DefaultExportDir ? FServices.DefaultExportDir() : QString();
    }
    // Shows aChooser (a child of this dialog) modally; the file or folder
    // chosen becomes the target. It goes with the dialog, its answer unheard.
    void ChooseTarget(QFileDialog* aChooser);
    // The progress values of a turn of the main loop, the latest of each.
    virtual void ShowProgress(int aMain, const std::optional<QString>& aSubText, int aSub) = 0;
    IUserPrompt& Prompt() const { return *FPrompt; }
    void keyPressEvent(QKeyEvent* aEvent) override;
    TFrameFormSubDefault* FChrome;
    QVBoxLayout* FExtraLayout; // below the current room's bar

private:
    void ProgressArrived();
    void StopWorker();
    void Stop();

    TExportServices FServices;
    IUserPrompt* FPrompt;
    IDesktop* FDesktop;
    TExportEvtObj FEvtObj;
    bool FStopRequested = false;
    QStringList FNotExported; // titles of the rooms the job could not export whole
    std::unique_ptr<TExportProgress> FProgress;
};

class TFrmExportAllRoomMsg : public TExportDialogBase {
public:
    explicit TFrmExportAllRoomMsg(QWidget* aParent = nullptr);
    QProgressBar* progTotal;

    // The folder edit gets the session's export folder.
    void showEvent(QShowEvent* aEvent) override;
    void btSelDirClick();
    void btExecClick();

protected:
    QString ResultPath() const override;
    void ShowProgress(int aMain, const std::optional<QString>& aSubText, int aSub) override;

private:
    QString FSeldir;
};

class TfrmExportRoomMsg : public TExportDialogBase {
public:
    explicit TfrmExportRoomMsg(QWidget* aParent = nullptr);
    // The room row of the store that is exported.
    void setChatRoomInfo(const TChatRoomInfo& aValue) { FChatRoomInfo = aValue; }

    // The path edit gets the export folder and the room's save name.
    void showEvent(QShowEvent* aEvent) override;
    void btSelDirClick();
    void btExecClick();

protected:
    QString ResultPath() const override;
    void ShowProgress(int aMain, const std::optional<QString>& aSubText, int aSub) override;

private:
    std::optional<TChatRoomInfo> FChatRoomInfo;
    QString FFilePath;
};
