/*
 * Takes an update from its notice to the opened installer through a chain of signals and timers.
 * The alert's closing starts the run, which stops the check agent and opens the download dialog.
 * The dialog streams the archive into a part file, renames it, fetches the signature and closes as
 * accepted. The run then verifies the archive, unpacks one member with unzip, opens it and ends
 * the program. A failed or cancelled step restarts the agent instead. The dialogs and the unzip
 * process are held through guarded pointers, which also tell whether a run is in progress.
 */
#include "ui/update/Updater.h"

#include "foundation/base/Logger.h"
#include "foundation/base/ProductName.h"
#include "ui/forms/FrameFormDefault.h"
#include "ui/forms/ModalDialog.h"
#include "ui/forms/UiServices.h"
#include "ui/forms/WindowPlacement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// For the signature request: it is aborted after this long without a byte moving. The archive gets
// the longer kConnectTimeoutMs.
constexpr int kReadTimeoutMs = 5000;

QTimer* MakeTimer(QObject* aParent, int aInterval)
{
    auto* timer = new QTimer(aParent);
    timer->setSingleShot(true);
    timer->setInterval(aInterval);
    return timer;
}

// Without an HTTP response the attribute is an invalid variant and this gives 0, so a refused
// connection reads "err : 0".
int StatusOf(QNetworkReply* aReply)
{
    return aReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// QUrl lowercases the scheme, so "HTTP" passes too. An empty download address leaves a bare file
// name without a scheme, which is refused.
bool IsWebUrl(const QUrl& aUrl)
{
    return aUrl.isValid() && (aUrl.scheme() == u"http" || aUrl.scheme() == u"https");
}

} // namespace

// ---------------------------------------------------------------------------
// Alert

TUpdateAlert::TUpdateAlert(QWidget* aParent)
    : QDialog(aParent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("UpdateAlert"));
    setWindowTitle(QString::fromLatin1(kProductName) + QStringLiteral(" 업데이트 알림"));
    setFixedSize(297, 115);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The ten seconds are written into the text while the timer uses kAutoStartMs; change both
    // together.
    auto* text = new QLabel(QString::fromLatin1(kProductName)
            + QStringLiteral(" 업데이트가 존재합니다.  10초 후에 자동으로 업데이트를 시작합니다."),
        this);
    text->setObjectName(QStringLiteral("lbText"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setContentsMargins(12, 0, 12, 0);
    layout->addWidget(text, 1);

    auto* strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("lyButton"));
    strip->setFixedHeight(44);
    // A child widget paints its own background only with this set; otherwise the dialog's white
    // would show through.
    strip->setAutoFillBackground(true);
    QPalette blue = strip->palette();
    blue.setColor(QPalette::Window, QColor::fromRgba(0xFF3295E6));
    strip->setPalette(blue);
    auto* stripLayout = new QHBoxLayout(strip);
    FBtnUpdate = new QPushButton(QStringLiteral("지금 업데이트"), strip);
    FBtnUpdate->setObjectName(QStringLiteral("btnUpdate"));
    FBtnUpdate->setFixedSize(145, 30);
    stripLayout->addWidget(FBtnUpdate, 0, Qt::AlignCenter);
    layout->addWidget(strip);

    FTimer = MakeTimer(this, kAutoStartMs);
    connect(FBtnUpdate, &QPushButton::clicked, this, &QDialog::accept);
    connect(FTimer, &QTimer::timeout, this, &QDialog::accept);
}

// The countdown runs from the moment the alert is shown, not from its construction, and another
// show event starts it afresh.
void TUpdateAlert::showEvent(QShowEvent* aEvent)
{
    FitInWorkArea(*this);
    QDialog::showEvent(aEvent);
    FTimer->start();
}

// ---------------------------------------------------------------------------
// Download dialog

TUpdDnForm::TUpdDnForm(QWidget* aOwner, const TUpdateSettings& aSettings, const QString& aSaveFolder)
    : QDialog(aOwner, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , FSettings(aSettings)
    , FSaveFolder(aSaveFolder)
    , FNet(std::make_unique<QNetworkAccessManager>())
{
    setObjectName(QStringLiteral("UpdDnForm"));
    setWindowTitle(QStringLiteral("업데이트"));
    setFixedSize(308, 147);
    FChrome = new TFrameFormSubDefault(this);
    FChrome->init(QStringLiteral("업데이트 다운로드"));
    FChrome->setOnCloseClick([this] { StopByUser(); });

    auto* layout = new QVBoxLayout(FChrome->ContentArea());
    layout->setContentsMargins(15, 12, 15, 12);
    FLbStatus
        = new QLabel(QStringLiteral("진행상태(다운로드 완료후 설치가 진행됩니다)"), FChrome->ContentArea());
    FLbStatus->setObjectName(QStringLiteral("lbStatus"));
    FLbStatus->setWordWrap(true);
    layout->addWidget(FLbStatus);
    FProgressBar = new QProgressBar(FChrome->ContentArea());
    FProgressBar->setObjectName(QStringLiteral("ProgressBar1"));
    FProgressBar->setRange(0, 100);
    FProgressBar->setValue(0);
    layout->addWidget(FProgressBar);
    layout->addStretch(1);

    FTimer1 = MakeTimer(this, 100);
    FTmEndTimer = MakeTimer(this, 500);
    // Limits archive and signature together, however steadily bytes arrive; the transfer timeouts
    // only catch a stalled connection.
    FDeadline = MakeTimer(this, FSettings.DownloadTimeLimitMs);
    connect(FDeadline, &QTimer::timeout, this, [this] {
        if (!FReply)
            return;
        // Set before abort(), which can run the finished handler before it returns; that handler
        // reads the reason.
        FAbortReason = QString::fromUtf8(kTimeLimitText);
        FReply->abort();
    });
    connect(FTimer1, &QTimer::timeout, this, [this] { StartDL(); });
    // Half a second after the outcome a success closes the dialog as accepted. An error only
    // replaces the status text, and the dialog stays open until the user closes it.
    connect(FTmEndTimer, &QTimer::timeout, this, [this] {
        if (FDlProgStatus == dlpSuccess)
            accept();
        else if (FDlProgStatus == dlpError)
            FLbStatus->setText(FDLError);
    });
}

TUpdDnForm::~TUpdDnForm()
{
    if (FReply) {
        // abort() emits finished, which must not reach the handlers of a dialog being destroyed.
        FReply->disconnect(this);
        FReply->abort();
    }
    if (FPartFile)
        FPartFile->remove();
}

QString TUpdDnForm::DefaultSaveFolder()
{
    const QString library = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QString::asprintf("%s/Pelko/%s/DL/", qUtf8Printable(library), "Sondric");
}

void TUpdDnForm::showEvent(QShowEvent* aEvent)
{
    QDialog::showEvent(aEvent);
    // Showing the dialog again while a download is pending, running or over must not begin a
    // second one.
    if (FDlProgStatus == dlpIdle && !FTimer1->isActive() && !FReply)
        FTimer1->start();
}

void TUpdDnForm::StartDL()
{
    // The two parts are simply joined, so the address must bring its own separator: ".../dl" and
    // "a.zip" would give ".../dla.zip".
    const QUrl url(FDownloadURL + FSettings.ArchiveName());
    AddLog(lolDebug, QStringLiteral("TUpdDnForm.StartDL / URL : ") + url.toString());
    if (!IsWebUrl(url) || !QDir().mkpath(FSaveFolder)) {
        Failed(0);
        return;
    }
    FSavePath = QDir(FSaveFolder).filePath(FSettings.ArchiveName());
    AddLog(lolDebug, QStringLiteral("TUpdDnForm.StartDL / SavePath : ") + FSavePath);
    // The archive streams into a temporary file that replaces the old one only when complete.
    FPartFile = std::make_unique<QFile>(FSavePath + QStringLiteral(".part"));
    if (!FPartFile->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        Failed(0);
        return;
    }
    QNetworkRequest request(url);
    // Despite the constant's name this covers the whole transfer: it fires after 30 seconds
    // without progress, not just while connecting.
    request.setTransferTimeout(kConnectTimeoutMs);
    FReply = FNet->get(request);
    FReply->setReadBufferSize(kReadBufferBytes);
    FDlProgStatus = dlpDownload;
    FDLError.clear();
    FAbortReason.clear();
    FTotalSize = FCurrentSize = 0;
    FCurrPer = 0;
    FDeadline->start();
    connect(FReply, &QNetworkReply::metaDataChanged, this, [this] {
        FTotalSize = FReply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        AddLog(lolDebug, QStringLiteral("TUpdDnForm.WorkBegin / TotalSize : %1").arg(FTotalSize));
        // A reply without a Content-Length counts as 0 and passes here; TakeArchivePiece() still
        // bounds the bytes that really arrive.
        if (FTotalSize > FSettings.MaxPackageBytes) {
            FAbortReason = QString::fromUtf8(kSizeLimitText);
            FReply->abort();
        }
    });
    connect(FReply, &QNetworkReply::readyRead, this, [this] {
        // The body of an error page must not land in the part file; the finished handler reports
        // its status.
        if (StatusOf(FReply) == 200)
            TakeArchivePiece();
    });
    connect(FReply, &QNetworkReply::downloadProgress, this, &TUpdDnForm::OnProgress);
    connect(FReply, &QNetworkReply::finished, this, [this] {
        QNetworkReply* reply = FReply;
        reply->deleteLater();
        const int status = StatusOf(reply);
        // Checked first because an abort also sets a network error, and the user would then see a
        // bare status such as 200 instead of the cause.
        if (!FAbortReason.isEmpty()) {
            Failed(FAbortReason);
            return;
        }
        if (reply->error() != QNetworkReply::NoError || status != 200) {
            Failed(status);
            return;
        }
        // Bytes may still sit in the reply's buffer when it finishes. The reply is still readable,
        // as deleteLater() waits for the event loop.
        if (!TakeArchivePiece()) {
            Failed(FAbortReason);
            return;
        }
        const bool written = FPartFile->flush();
        FPartFile->close();
        // QFile::rename() does not overwrite, so the archive of an earlier run has to go first.
        QFile::remove(FSavePath);
        if (!written || !FPartFile->rename(FSavePath)) {
            Failed(status);
            return;
        }
        // After the rename this object names the finished archive, so keeping it would let
        // Failed() or the destructor delete that archive.
        FPartFile.reset();
        FetchSignature();
    });
}

bool TUpdDnForm::TakeArchivePiece()
{
    const QByteArray piece = FReply->readAll();
    // The bound itself is allowed: with a limit of 100 and 90 bytes written, a piece of 10 is
    // taken and one of 11 is refused.
    if (FPartFile->size() + piece.size() > FSettings.MaxPackageBytes)
        FAbortReason = QString::fromUtf8(kSizeLimitText);
    else if (FPartFile->write(piece) != piece.size())
        FAbortReason = QStringLiteral("디스크 쓰기 실패");
    if (FAbortReason.isEmpty())
        return true;
    // During the transfer this runs the finished handler, whose Failed() frees FPartFile, so don't
    // touch the file afterwards. Called from the finished handler itself, it does nothing and the
    // caller reports the failure.
    FReply->abort();
    return false;
}

void TUpdDnForm::FetchSignature()
{
    QNetworkRequest request(QUrl(FDownloadURL + TUpdateSettings::SignatureName(FSettings.ArchiveName())));
    request.setTransferTimeout(kReadTimeoutMs);
    FReply = FNet->get(request);
    // One byte more than allowed must fit, or a signature that is too long would stall at the
    // limit instead of exceeding it in the check below.
    FReply->setReadBufferSize(kMaxSignatureSize + 1);
    connect(FReply, &QNetworkReply::downloadProgress, this, [this](qint64 aReceived, qint64) {
        if (aReceived > kMaxSignatureSize)
            FReply->abort();
    });
    connect(FReply, &QNetworkReply::finished, this, [this] {
        QNetworkReply* reply = FReply;
        reply->deleteLater();
        const int status = StatusOf(reply);
        if (!FAbortReason.isEmpty() || reply->error() != QNetworkReply::NoError || status != 200) {
            // The archive already has its final name and FPartFile is empty, so Failed() would
            // leave it behind.
            QFile::remove(FSavePath);
            if (FAbortReason.isEmpty())
                Failed(status);
            else
                Failed(FAbortReason);
            return;
        }
        FDeadline->stop();
        FSignature = reply->readAll();
        FDlProgStatus = dlpSuccess;
        Finished();
    });
}

void TUpdDnForm::Failed(int aHttpStatus)
{
    Failed(QString::number(aHttpStatus));
}

// Every failure of the download ends here. The part file goes, and the text is stored for the end
// timer to show.
void TUpdDnForm::Failed(const QString& aWhy)
{
    FDeadline->stop();
    if (FPartFile) {
        FPartFile->remove();
        FPartFile.reset();
    }
    FDLError = QStringLiteral("다운로드 실패! err : ") + aWhy;
    FDlProgStatus = dlpError;
    AddLog(lolError, QStringLiteral("TUpdDnForm.StartDL / ") + FDLError);
    Finished();
}

void TUpdDnForm::Finished()
{
    // After a stop by the user the dialog is already closing, so no outcome is to be shown.
    if (!FDLStop)
        FTmEndTimer->start();
}

void TUpdDnForm::OnProgress(qint64 aReceived, qint64 aTotal)
{
    // An unknown total comes as -1 and must not replace the size taken from the header.
    if (aTotal > 0)
        FTotalSize = aTotal;
    FCurrentSize = aReceived;
    if (FTotalSize > 0 && aReceived > 0) {
        // Rounded to the nearest percent: 2 of 3 bytes give 67. Without a known total the bar
        // stays where it is.
        const int percent = int(std::lround(double(aReceived) / double(FTotalSize) * 100.0));
        if (percent != FCurrPer) {
            FCurrPer = percent;
            FProgressBar->setValue(percent);
        }
    }
}

void TUpdDnForm::StopByUser()
{
    // Must precede abort(), whose finished handler goes through Failed() to Finished() and would
    // otherwise start the end timer.
    FDLStop = true;
    if (FReply)
        FReply->abort();
    reject();
}

// ---------------------------------------------------------------------------
// The update run

TUpdater::TUpdater(QWidget* aOwner, IDesktop& aDesktop, std::function<void()> aCloseProgram, QWidget* aBadge,
    QString aSaveFolder)
    : FOwner(aOwner)
    , FDesktop(aDesktop)
    , FCloseProgram(std::move(aCloseProgram))
    , FBadge(aBadge)
    , FSaveFolder(std::move(aSaveFolder))
{
}

TUpdater::~TUpdater()
{
    // What is still running must not call back into a freed updater.
    for (QObject* running : { static_cast<QObject*>(FAlert.data()), static_cast<QObject*>(FDownload.data()) })
        if (running)
            running->disconnect();
    if (FUnzip) {
        // Deleting a running QProcess kills it and may emit finished, so the handlers are cut off
        // first. The dialogs above are only disconnected, since they are created with FOwner as
        // parent.
        FUnzip->disconnect();
        delete FUnzip;
    }
}

// The settings of the running agent, else the updater's own.
TUpdateSettings TUpdater::CurrentSettings() const
{
    TUpdateCheckAgent* agent = TUpdateCheckAgent::Instance();
    return agent ? agent->Settings() : FSettings;
}

void TUpdater::UpdateNotified()
{
    if (FBadge) {
        FBadge->show();
        FBadge->raise();
    }
    // The badge is raised on each notice, but a second alert never opens over a first one or over
    // a download.
    if (FAlert || FDownload)
        return;
    FAlert = new TUpdateAlert(FOwner);
    // The result is ignored: dismissing the alert starts the update just as the button or the
    // timeout does.
    QObject::connect(FAlert, &QDialog::finished, FAlert, [this] { StartUpdate(); });
    OpenModal(FAlert);
}

void TUpdater::StartUpdate()
{
    if (FDownload || FUnzip)
        return;
    TUpdateCheckAgent::Stop();
    FDownload = new TUpdDnForm(FOwner, CurrentSettings(), FSaveFolder);
    // Has to be set before the dialog opens, because showing it starts the timer that leads to
    // StartDL().
    FDownload->setDownloadURL(TUpdateCheckAgent::GetLastCheckDownloadUrl());
    QObject::connect(FDownload, &QDialog::finished, FDownload, [this](int aResult) {
        if (aResult == QDialog::Accepted)
            InstallPackage(FDownload->SavePath(), FDownload->Signature());
        else
            TUpdateCheckAgent::Restart();
    });
    OpenModal(FDownload);
}

void TUpdater::InstallPackage(const QString& aArchive, const QByteArray& aSignature)
{
    const TUpdateSettings settings = CurrentSettings();
    // Comes before unzip touches the archive; a failure deletes the archive and restarts the
    // agent.
    if (!VerifyPackageSignature(aArchive, aSignature, settings.PublicKeyFile)) {
        Abandon(aArchive, QStringLiteral("the package's signature does not verify"));
        return;
    }
    // Only the expected member comes out of the archive.
    const QString folder = QFileInfo(aArchive).absolutePath();
    const QString package = QDir(folder).filePath(settings.PackageName);
    // With the old package gone, finding the file after unzip proves that this run wrote it.
    QFile::remove(package);
    FUnzip = new QProcess(FOwner);
    QObject::connect(FUnzip, &QProcess::finished, FUnzip, [this, aArchive, package](int aExitCode) {
        // The exit code means something only after a normal exit, so a crash is ruled out as well.
        const bool unpacked = FUnzip->exitStatus() == QProcess::NormalExit && aExitCode == 0;
        FUnzip->deleteLater();
        if (!unpacked || !QFileInfo(package).isFile()) {
            Abandon(aArchive, QStringLiteral("unzip failed with %1").arg(aExitCode));
            return;
        }
        FDesktop.openUrl(QUrl::fromLocalFile(package));
        if (FCloseProgram)
            FCloseProgram();
    });
    QObject::connect(
        FUnzip, &QProcess::errorOccurred, FUnzip, [this, aArchive](QProcess::ProcessError aError) {
            // Other errors, such as a crash, are followed by finished, which cleans up; acting
            // here too would abandon the run twice. A process that failed to start never emits
            // finished.
            if (aError != QProcess::FailedToStart)
                return;
            FUnzip->deleteLater();
            Abandon(aArchive, QStringLiteral("unzip did not start"));
        });
    // The arguments go as a list without a shell, so paths with spaces need no quoting. -o
    // overwrites without asking, as nobody could answer a prompt.
    FUnzip->start(QStringLiteral("unzip"),
        { QStringLiteral("-o"), QStringLiteral("-qq"), aArchive, settings.PackageName, QStringLiteral("-d"),
            folder });
}

// The download dialog has closed by now, so the reason goes only to the log.
void TUpdater::Abandon(const QString& aArchive, const QString& aWhy)
{
    QFile::remove(aArchive);
    AddLog(lolError, QStringLiteral("TUpdater.StartUpdate / ") + aWhy);
    TUpdateCheckAgent::Restart();
}
