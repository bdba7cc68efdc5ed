#pragma once
// The two dialogs that export chat history to HTML pages: every room into a
// folder with an index page, or one room into a file. The export runs on the
// session's export worker; its progress comes back to the dialog through a
// queued call on the main thread that shows the latest values, so a burst of
// progress can never push out the end of the job. Closing a dialog during an
// export stops the worker and waits for it before anything it uses goes away.
#include "core/export/ExportLib.h"
#include "foundation/client/ClientLib.h"
#include "ui/forms/UiServices.h"

#include <QDialog>

#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class TExportProgress;
class TFrameFormSubDefault;
class TTalkMgr;

class TExportDialogBase : public QDialog {
public:
    ~TExportDialogBase() override;

    // Seams for tests; defaults are the message box and the desktop opener.
    void setPrompt(IUserPrompt* aPrompt) { FPrompt = aPrompt; }
    void setDesktop(IDesktop* aDesktop) { FDesktop = aDesktop; }
    void setTalkMgr(TTalkMgr* aValue) { FTalkMgr = aValue; }
    TTalkMgr* TalkMgr() const { return FTalkMgr; }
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

    TTalkMgr* FTalkMgr = nullptr;
    IUserPrompt* FPrompt;
    IDesktop* FDesktop;
    TExportEvtObj FEvtObj;
    bool FStopRequested = false;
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
