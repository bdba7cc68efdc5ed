/*
 * Collects a target and the session's data on the main thread, runs an export job on the session's
 * worker and shows its progress until it ends. The derived dialogs check the target, fill a job
 * struct and pass it to Start, which lends FEvtObj to the worker. The job reports through
 * FProgress, which brings ProgressArrived onto the main thread to update the bars and, at the end,
 * to join the worker and close the dialog. Stop only raises flags, so a cancelled job ends along
 * the same path. The services must be set before a job starts, and FEvtObj and FProgress must
 * outlive it.
 */
#include "ui/roomlist/ExportDialogs.h"

#include "core/indv/IndvSettings.h"
#include "core/room/ChatRoom.h"
#include "core/room/ChatRoomMgr.h"
#include "foundation/base/ShownText.h"
#include "foundation/settings/TalkClientSetting.h"
#include "ui/forms/FrameFormDefault.h"
#include "ui/forms/ModalDialog.h"
#include "ui/forms/PlainText.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int kDialogWidth = 460;
// The rooms a message names at most; more are counted.
constexpr qsizetype kMaxNamedRooms = 10;
// The characters of a room's title the message shows.
constexpr qsizetype kShownTitleChars = 60;

QLabel* GreyLabel(const QString& aText, QWidget* aParent)
{
    auto* label = new QLabel(aText, aParent);
    label->setStyleSheet(QStringLiteral("color: #5E5F64;"));
    return label;
}

// What the user is told of rooms that were not exported whole, by their titles.
QString NotExportedText(const QStringList& aTitles)
{
    // Of 12 titles, ten get a line of their own and the last line counts the other 2. The std::min
    // keeps first() within a shorter list.
    QString text = QStringLiteral("다음 대화방의 대화메시지는 모두 내보내지 못했습니다.\n");
    for (const QString& title : aTitles.first(std::min(aTitles.size(), kMaxNamedRooms)))
        text += QStringLiteral("\n· ") + ShownLine(title, kShownTitleChars);
    if (aTitles.size() > kMaxNamedRooms)
        text += QStringLiteral("\n외 %1개 대화방").arg(aTitles.size() - kMaxNamedRooms);
    return text;
}

} // namespace

TExportDialogBase::TExportDialogBase(QWidget* aParent, const QString& aCaption, const QString& aExplanation,
    const QString& aTargetLabel, const QString& aCurrentTitle)
    : QDialog(aParent, Qt::Dialog | Qt::FramelessWindowHint)
    , FPrompt(nullptr)
    , FDesktop(nullptr)
{
    // Function statics live until the program ends, so every dialog can point to them without
    // owning them. Objects given to setPrompt or setDesktop are not owned either and must outlive
    // their use by the dialog.
    static TMessageBoxPrompt messageBox;
    static TQtDesktop desktop;
    FPrompt = &messageBox;
    FDesktop = &desktop;
    // FEvtObj gets a plain pointer to this object, so it must not be replaced or freed while a job
    // runs.
    FProgress = std::make_unique<TExportProgress>([this] { ProgressArrived(); });
    FEvtObj.ExportIntf = FProgress.get();

    FChrome = new TFrameFormSubDefault(this);
    FChrome->init(aCaption);
    auto* layout = new QVBoxLayout(FChrome->ContentArea());
    layout->setContentsMargins(16, 12, 16, 14);
    layout->setSpacing(8);

    auto* explanation = GreyLabel(aExplanation, FChrome->ContentArea());
    explanation->setWordWrap(true);
    layout->addWidget(explanation);

    layout->addWidget(new QLabel(aTargetLabel, FChrome->ContentArea()));
    auto* targetRow = new QHBoxLayout;
    edtTarget = new QLineEdit(FChrome->ContentArea());
    btSelDir = new QToolButton(FChrome->ContentArea());
    btSelDir->setObjectName(QStringLiteral("btSelDir"));
    btSelDir->setText(QStringLiteral("..."));
    targetRow->addWidget(edtTarget, 1);
    targetRow->addWidget(btSelDir);
    layout->addLayout(targetRow);

    chkOpenAfterComplete = new QCheckBox(QStringLiteral("완료후 파일열기"), FChrome->ContentArea());
    chkOpenAfterComplete->setObjectName(QStringLiteral("chkOpenAfterComplete"));
    chkOpenAfterComplete->setChecked(true);
    layout->addWidget(chkOpenAfterComplete);

    txtCurRoomTitle = NewPlainLabel(FChrome->ContentArea(), aCurrentTitle);
    txtCurRoomTitle->setObjectName(QStringLiteral("txtCurRoomTitle"));
    layout->addWidget(txtCurRoomTitle);
    progCurrent = new QProgressBar(FChrome->ContentArea());
    progCurrent->setObjectName(QStringLiteral("progCurrent"));
    progCurrent->setRange(0, 100);
    progCurrent->setValue(0);
    layout->addWidget(progCurrent);
    // Stays empty unless a derived dialog adds to it; its place before the stretch keeps additions
    // right under the current room's bar.
    FExtraLayout = new QVBoxLayout;
    layout->addLayout(FExtraLayout);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btExec = new QPushButton(QStringLiteral("실  행"), FChrome->ContentArea());
    btExec->setObjectName(QStringLiteral("btExec"));
    btCancel = new QPushButton(QStringLiteral("취 소"), FChrome->ContentArea());
    btCancel->setObjectName(QStringLiteral("btCancel"));
    // There is nothing to cancel before Start, which swaps the enabled states of the two buttons.
    btCancel->setEnabled(false);
    buttons->addWidget(btExec);
    buttons->addWidget(btCancel);
    layout->addLayout(buttons);

    // Only the stop is wired here; what the run button does depends on the job, so each derived
    // dialog connects btExec itself.
    connect(btCancel, &QPushButton::clicked, this, [this] { Stop(); });
}

// The derived members are already gone at this point. That does no harm to a running job, because
// it holds its own copies of the paths and titles.
TExportDialogBase::~TExportDialogBase()
{
    // The worker reads the job state and reports to FProgress: both stay
    // until it has ended.
    StopWorker();
}

// Reached from the destructor and when a job reports its end. A dialog that never started a job
// must not call the service, since the worker belongs to the session and not to this dialog.
void TExportDialogBase::StopWorker()
{
    // Started stays set until the worker is joined; a later export of the
    // session or its deactivation joins it and clears it.
    if (FEvtObj.Started && FServices.StopExportWork)
        FServices.StopExportWork();
}

void TExportDialogBase::Start(TExportExecProc aJob)
{
    // Blocks a second run while FEvtObj is lent to the worker. It stays disabled at the end too,
    // as the end closes the dialog.
    btExec->setEnabled(false);
    btCancel->setEnabled(true);
    FStopRequested = false;
    FNotExported.clear();
    // Everything left from an earlier run is cleared before the worker gets FEvtObj, since the job
    // may read the flag as soon as it starts.
    FEvtObj.StopWork = false;
    FServices.StartExportWork(FEvtObj, std::move(aJob));
}

// Returns without waiting: the dialog stays open until the job reports its end. FStopRequested is
// the dialog's own record, by which ProgressArrived tells a stop from a failure.
void TExportDialogBase::Stop()
{
    FStopRequested = true;
    FEvtObj.StopWork = true;
}

void TExportDialogBase::ProgressArrived()
{
    // Take empties the shared state, so a call that finds nothing new gets -1, no text and
    // eacUnknown, and changes nothing.
    const TExportProgress::TState state = FProgress->Take();
    ShowProgress(state.Main, state.SubText, state.Sub);
    // Each take brings only the titles reported since the one before, so they are added up: one
    // title and then two more make three in the final warning.
    FNotExported += state.NotExported;
    if (state.End == eacUnknown)
        return;
    // The end is reported from within the job, while the worker may still be running; it is joined
    // before the result is shown or the dialog closes.
    StopWorker();
    // FStopRequested is not asked here: a job that still reports success after a stop is treated
    // as complete.
    if (state.End == eacWorkSucc) {
        // The rest was written: the user learns which rooms are not whole, then gets the result.
        if (!FNotExported.isEmpty())
            FPrompt->ShowMessage(this, mtWarning, NotExportedText(FNotExported));
        // The opened page is itself the sign of success, so the completion message comes only with
        // the box unticked and no warning shown before it.
        if (chkOpenAfterComplete->isChecked())
            FDesktop->openUrl(QUrl::fromLocalFile(ResultPath()));
        else if (FNotExported.isEmpty())
            FPrompt->ShowMessage(this, mtInformation, QStringLiteral("작업을 완료했습니다"));
        accept();
        return;
    }
    // A stop closes silently; a job that failed by itself says so.
    if (!FStopRequested)
        FPrompt->ShowMessage(this, mtWarning, QStringLiteral("대화메시지 내보내기에 실패하였습니다."));
    reject();
}

void TExportDialogBase::ChooseTarget(QFileDialog* aChooser)
{
    // fileSelected is also emitted for a chosen directory, so one connection serves both the
    // folder and the file dialog.
    connect(aChooser, &QFileDialog::fileSelected, this, [this](const QString& aPath) {
        if (!aPath.isEmpty())
            edtTarget->setText(aPath);
    });
    OpenModal(aChooser);
}

void TExportDialogBase::keyPressEvent(QKeyEvent* aEvent)
{
    // Escape closes the dialog at once, even during an export, and raises no stop flag; the worker
    // is then stopped by the destructor.
    if (aEvent->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QDialog::keyPressEvent(aEvent);
}

// ---------------------------------------------------------------------------

TFrmExportAllRoomMsg::TFrmExportAllRoomMsg(QWidget* aParent)
    : TExportDialogBase(aParent, QStringLiteral("모든 대화방 메시지 내보내기"),
        QStringLiteral("모든 대화방의 대화메시지를 HTML파일로 내보냅니다. 작업소요시간이 수분이 걸릴 수 "
                       "있습니다.  본 내보내기중에 다른 작업은 하실 수 없습니다.  대화방 목록은 저장폴더에 "
                       "index.html파일로 저장됩니다. 첨부파일은 제외됩니다."),
        QStringLiteral("저장폴더 선택"), QStringLiteral("대화방"))
{
    setObjectName(QStringLiteral("FrmExportAllRoomMsg"));
    edtTarget->setObjectName(QStringLiteral("edtExportDir"));
    FExtraLayout->addWidget(new QLabel(QStringLiteral("전체 진행률"), FChrome->ContentArea()));
    progTotal = new QProgressBar(FChrome->ContentArea());
    progTotal->setObjectName(QStringLiteral("progTotal"));
    progTotal->setRange(0, 100);
    progTotal->setValue(0);
    FExtraLayout->addWidget(progTotal);
    resize(kDialogWidth, 359);
    connect(btSelDir, &QToolButton::clicked, this, [this] { btSelDirClick(); });
    connect(btExec, &QPushButton::clicked, this, [this] { btExecClick(); });
}

void TFrmExportAllRoomMsg::showEvent(QShowEvent* aEvent)
{
    TExportDialogBase::showEvent(aEvent);
    // Filled on show and not in the constructor, because the services are set only after
    // construction. A path already in the edit is kept when the dialog is shown again.
    if (!DefaultExportDir().isEmpty() && edtTarget->text().isEmpty())
        edtTarget->setText(DefaultExportDir());
    edtTarget->setFocus();
}

void TFrmExportAllRoomMsg::btSelDirClick()
{
    const QString start = edtTarget->text().isEmpty() ? DefaultExportDir() : edtTarget->text();
    auto* chooser = new QFileDialog(this, QStringLiteral("내보내기 폴더 선택"), start);
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setOption(QFileDialog::ShowDirsOnly);
    ChooseTarget(chooser);
}

void TFrmExportAllRoomMsg::btExecClick()
{
    const QString dir = edtTarget->text().trimmed();
    if (dir.isEmpty()) {
        Prompt().ShowMessage(this, mtConfirmation, QStringLiteral("저장할 폴더를 선택해주세요"));
        btSelDir->setFocus();
        return;
    }
    // The folder has to exist already; it is not created here.
    if (!QFileInfo(dir).isDir()) {
        Prompt().ShowMessage(this, mtConfirmation, QStringLiteral("저장할 경로가 존재하지 않습니다!"));
        edtTarget->setFocus();
        return;
    }
    TDbMgr* store = DBMgr();
    // Without a store nothing starts, and the dialog stays as it was.
    if (!store)
        return;
    // Kept apart from the edit, which can still be changed during the export, while ResultPath
    // needs the folder the job really wrote to. "/out/" becomes "/out", which gives
    // "/out/index.html".
    FSeldir = QDir::cleanPath(dir);
    const TTalkClientSetting& setting = *Services().ClientSetting();
    TExportAllRoomsJob job;
    job.DBMgr = store;
    job.SaveDir = FSeldir;
    job.MyTalkUserID = setting.getTalkUserId();
    job.MyUserID = setting.getUserId();
    job.UUID = setting.getUUID();
    // The titles are copied on the main thread, so the job carries no pointer to the room manager
    // or its rooms. RoomTitles gets only rooms with a non-empty title, ListTitles gets every room;
    // caption is passed because the call takes it and is not read.
    if (TChatRoomMgr* rooms = Services().ChatRoomMgr ? Services().ChatRoomMgr() : nullptr) {
        for (TChatRoom* room : rooms->getChatRoomList()) {
            const QString title = room->GetRoomTitle();
            if (!title.isEmpty())
                job.RoomTitles.insert(room->RoomId(), title);
            QString caption;
            job.ListTitles.insert(room->RoomId(), room->getChatRoomTitle(caption));
        }
    }
    // Captured by value: this handler returns while the job still runs on the worker.
    Start([job](TExportEvtObj& aEvtObj) { ExportAllRooms(aEvtObj, job); });
}

QString TFrmExportAllRoomMsg::ResultPath() const
{
    return FSeldir + QStringLiteral("/index.html");
}

void TFrmExportAllRoomMsg::ShowProgress(int aMain, const std::optional<QString>& aSubText, int aSub)
{
    // A negative number or an absent text means no report since the last take, so that control
    // keeps its value. If a new room begins and reaches 5 percent between two takes, its title and
    // the 5 appear together.
    if (aMain >= 0)
        progTotal->setValue(aMain);
    if (aSubText)
        txtCurRoomTitle->setText(*aSubText);
    if (aSub >= 0)
        progCurrent->setValue(aSub);
}

// ---------------------------------------------------------------------------

TfrmExportRoomMsg::TfrmExportRoomMsg(QWidget* aParent)
    : TExportDialogBase(aParent, QStringLiteral("선택한 대화방 메시지 내보내기"),
        QStringLiteral("선택된 대화방의 대화메시지를 HTML파일로 내보냅니다.  하기에서 저장할 파일명을 "
                       "선택후 실행해 주시기 바랍니다. 첨부파일은 제외됩니다."),
        QStringLiteral("저장할 파일명 지정"), QStringLiteral("선택 대화방 내보내기"))
{
    setObjectName(QStringLiteral("frmExportRoomMsg"));
    edtTarget->setObjectName(QStringLiteral("edtFilePath"));
    resize(kDialogWidth, 302);
    connect(btSelDir, &QToolButton::clicked, this, [this] { btSelDirClick(); });
    connect(btExec, &QPushButton::clicked, this, [this] { btExecClick(); });
}

void TfrmExportRoomMsg::showEvent(QShowEvent* aEvent)
{
    TExportDialogBase::showEvent(aEvent);
    // The suggested name comes from the room, so setChatRoomInfo has to be called before the
    // dialog is shown.
    if (FChatRoomInfo && !DefaultExportDir().isEmpty() && edtTarget->text().isEmpty())
        edtTarget->setText(
            DefaultExportDir() + QLatin1Char('/') + RoomPageFileName(FChatRoomInfo->GetFileNameForSave()));
    edtTarget->setFocus();
}

void TfrmExportRoomMsg::btSelDirClick()
{
    auto* chooser = new QFileDialog(
        this, QString(), edtTarget->text(), QStringLiteral("Text files (*.html);;Text files (*.HTML)"));
    // Save mode lets the user name a file that does not exist yet.
    chooser->setAcceptMode(QFileDialog::AcceptSave);
    ChooseTarget(chooser);
}

void TfrmExportRoomMsg::btExecClick()
{
    const QString path = HtmlExportFilePath(edtTarget->text().trimmed());
    // The adjusted path is written back so that the edit shows the name really used.
    edtTarget->setText(path);
    const QFileInfo target(path);
    // An empty path needs its own test: its dir() is the current folder, which exists.
    if (path.isEmpty() || !target.dir().exists()) {
        Prompt().ShowMessage(this, mtConfirmation, QStringLiteral("저장할 경로가 존재하지 않습니다!"));
        edtTarget->setFocus();
        return;
    }
    TDbMgr* store = DBMgr();
    if (!FChatRoomInfo || !store)
        return;
    progCurrent->setValue(0);
    // An own title "Work" with members "A, B" gives "Work[A, B]"; without one the member names
    // stand alone. Passing both to one arg call fills them in a single pass, so a "%2" typed in
    // the own title stays as it is.
    const QString own = TIndvSettings::getRoomTitle(FChatRoomInfo->RoomId);
    const QString title = own.isEmpty() ? FChatRoomInfo->RoomUserNames
                                        : QStringLiteral("%1[%2]").arg(own, FChatRoomInfo->RoomUserNames);
    txtCurRoomTitle->setText(title);
    // Made absolute because ResultPath is turned into a file URL, which cannot rest on the current
    // folder.
    FFilePath = target.absoluteFilePath();

    TExportRoomJob job;
    job.DBMgr = store;
    job.FilePath = FFilePath;
    const TTalkClientSetting& setting = *Services().ClientSetting();
    job.MyTalkUserID = setting.getTalkUserId();
    job.RoomId = FChatRoomInfo->RoomId;
    job.Title = title;
    job.SecretKey = FChatRoomInfo->SecretKey;
    job.UUID = setting.getUUID();
    Start([job](TExportEvtObj& aEvtObj) { ExportOneRoom(aEvtObj, job); });
}

QString TfrmExportRoomMsg::ResultPath() const
{
    return FFilePath;
}

// With a single room there is no total to show, and the title set in btExecClick stays, so only
// the room's own percentage is used.
void TfrmExportRoomMsg::ShowProgress(int, const std::optional<QString>&, int aSub)
{
    if (aSub >= 0)
        progCurrent->setValue(aSub);
}
