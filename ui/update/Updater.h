#pragma once
// The windows of an update: the alert that starts it by itself after ten
// seconds, the download dialog, and the run that checks the downloaded
// package's signature before anything of it is unpacked or opened.
// Main thread only; no dialog here runs a nested event loop.
#include "ui/update/UpdateCheck.h"

#include <QDialog>
#include <QPointer>

#include <functional>

class IDesktop;
class QFile;
class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QProcess;
class QProgressBar;
class QPushButton;
class QTimer;
class TFrameFormSubDefault;

class TUpdateAlert : public QDialog {
public:
    static constexpr int kAutoStartMs = 10000;

    explicit TUpdateAlert(QWidget* aParent = nullptr);
    QPushButton* UpdateButton() const { return FBtnUpdate; }
    QTimer* AutoStartTimer() const { return FTimer; }

protected:
    void showEvent(QShowEvent* aEvent) override;

private:
    QPushButton* FBtnUpdate;
    QTimer* FTimer;
};

enum EDLProgStatus { dlpIdle, dlpDownload, dlpRetry, dlpSuccess, dlpError };

class TUpdDnForm : public QDialog {
public:
    static constexpr int kConnectTimeoutMs = 30000;
    static constexpr qint64 kMaxSignatureSize = 64 << 10;
    // What the network may hold for the dialog before it is written to disk:
    // a server faster than the disk waits instead of filling the memory.
    static constexpr qint64 kReadBufferBytes = 1 << 20;
    // The cause shown after "다운로드 실패! err : " when the dialog cut the transfer.
    static constexpr const char* kSizeLimitText = "크기 제한 초과";
    static constexpr const char* kTimeLimitText = "시간 제한 초과";

    // The archive goes into aSaveFolder (created when missing).
    TUpdDnForm(QWidget* aOwner, const TUpdateSettings& aSettings, const QString& aSaveFolder);
    ~TUpdDnForm() override;

    void setDownloadURL(const QString& aValue) { FDownloadURL = aValue; }
    EDLProgStatus DlProgStatus() const { return FDlProgStatus; }
    QString DLError() const { return FDLError; }
    QString SavePath() const { return FSavePath; }
    // The archive's detached signature, fetched after it.
    QByteArray Signature() const { return FSignature; }
    qint64 CurrentSize() const { return FCurrentSize; }
    int CurrPer() const { return FCurrPer; }
    QLabel* StatusLabel() const { return FLbStatus; }
    QProgressBar* ProgressBar() const { return FProgressBar; }
    TFrameFormSubDefault* Chrome() const { return FChrome; }
    // The save folder of a real run: "<data>/Pelko/Sondric/DL/".
    static QString DefaultSaveFolder();

protected:
    void showEvent(QShowEvent* aEvent) override;

private:
    void StartDL();
    void FetchSignature();
    void Failed(int aHttpStatus);
    void Failed(const QString& aWhy);
    // Takes what the reply holds into the part file; false when the archive
    // passes its bound or the disk refuses it (the transfer is then aborted).
    bool TakeArchivePiece();
    void Finished();
    void OnProgress(qint64 aReceived, qint64 aTotal);
    void StopByUser();

    TUpdateSettings FSettings;
    QString FSaveFolder;
    qint64 FTotalSize = 0;
    qint64 FCurrentSize = 0;
    EDLProgStatus FDlProgStatus = dlpIdle;
    QString FDLError;
    QString FDownloadURL;
    QString FSavePath;
    QByteArray FSignature;
    int FCurrPer = 0;
    bool FDLStop = false;

    std::unique_ptr<QNetworkAccessManager> FNet;
    QPointer<QNetworkReply> FReply;
    std::unique_ptr<QFile> FPartFile;
    TFrameFormSubDefault* FChrome;
    QLabel* FLbStatus;
    QProgressBar* FProgressBar;
    QTimer* FTimer1;
    QTimer* FTmEndTimer;
    QTimer* FDeadline; // the time limit of the whole download
    QString FAbortReason; // why the dialog cut the transfer
};

// The main form's part of an update: the alert when the agent found one, and
// the download, check, unpacking and opening of the package.
class TUpdater {
public:
    // aCloseProgram ends the program once the installer is open; aBadge (may
    // be null) is the main form's update badge.
    TUpdater(QWidget* aOwner, IDesktop& aDesktop, std::function<void()> aCloseProgram,
        QWidget* aBadge = nullptr, QString aSaveFolder = TUpdDnForm::DefaultSaveFolder());
    ~TUpdater();
    TUpdater(const TUpdater&) = delete;
    TUpdater& operator=(const TUpdater&) = delete;

    // Where updates come from while no agent runs (option.ini unless set).
    void setSettings(const TUpdateSettings& aSettings) { FSettings = aSettings; }

    // The agent's callback: the badge, then the alert (unless open), then the update.
    void UpdateNotified();
    // Stops the agent and downloads the package; a verified package is
    // unpacked and opened and the program closes. Otherwise the agent restarts.
    void StartUpdate();

    TUpdateAlert* Alert() const { return FAlert; }
    TUpdDnForm* DownloadForm() const { return FDownload; }

private:
    void InstallPackage(const QString& aArchive, const QByteArray& aSignature);
    void Abandon(const QString& aArchive, const QString& aWhy);
    TUpdateSettings CurrentSettings() const;

    QWidget* FOwner;
    IDesktop& FDesktop;
    std::function<void()> FCloseProgram;
    QPointer<QWidget> FBadge;
    QString FSaveFolder;
    TUpdateSettings FSettings = TUpdateSettings::FromOptions();
    QPointer<TUpdateAlert> FAlert;
    QPointer<TUpdDnForm> FDownload;
    QPointer<QProcess> FUnzip;
};
