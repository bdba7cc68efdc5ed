/*
 * Builds the settings dialog, loads it from the session and the stored options, and carries
 * changes back. The constructor creates the controls and connects their handlers, but those
 * handlers stay silent until init() has filled the controls and set FInited; from then on a toggle
 * goes straight through Write() to the option store. The profile takes another route:
 * doProfileSave() prepares the fields, runs the sending step on a background task and lets
 * ProfileSaved() apply the answer, show the outcome and close the dialog. While that task is busy,
 * reject() keeps the dialog open. Session callbacks may be unset, so they are tested before use.
 */
#include "ui/settings/Setting.h"

#include "core/buddy/Buddy.h"
#include "core/buddy/BuddyMgr.h"
#include "core/macro/MacroMgr.h"
#include "core/orgchart/OrgChartMgr.h"
#include "foundation/base/Logger.h"
#include "foundation/base/QuenzaError.h"
#include "foundation/platform/QtImgLib.h"
#include "ui/forms/FrameFormDefault.h"
#include "ui/forms/RoundedPicture.h"
#include "ui/settings/FrameMacro.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryFile>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

constexpr int kPictureSize = 65;
// The style sheet of imgUserPic repeats this radius as 5px; change both, or the empty frame and
// the picture get different corners.
constexpr int kPictureCornerRadius = 5;
constexpr int kThumbnailSize = 58;
// An index into the items of cbIdleTime, counted from 0, not a number of minutes; reordering those
// items changes what it selects.
constexpr int kDefaultIdleTimeIndex = 2; // "3분 후"

QLineEdit* Edit(QWidget* aParent, const char* aName, const QString& aPrompt, int aMaxLength = 0)
{
    auto* edit = new QLineEdit(aParent);
    edit->setObjectName(QLatin1String(aName));
    edit->setPlaceholderText(aPrompt);
    // 0 means no limit of our own: the line edit then keeps Qt's default maximum.
    if (aMaxLength > 0)
        edit->setMaxLength(aMaxLength);
    return edit;
}

// Returns the widget with its own type, so creating, naming and assigning fit in one expression.
template <typename T> T* Named(T* aWidget, const char* aName)
{
    aWidget->setObjectName(QLatin1String(aName));
    return aWidget;
}

} // namespace

TFrameProfile::TFrameProfile(QWidget* aParent)
    : QWidget(aParent)
{
    setObjectName(QStringLiteral("FrameProfile"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 12);
    layout->setSpacing(8);

    imgUserPic = Named(new QLabel(this), "imgUserPic");
    imgUserPic->setFixedSize(kPictureSize, kPictureSize);
    // The selector names this label alone, which keeps the background and border from spreading to
    // the text and button placed inside it.
    imgUserPic->setStyleSheet(QStringLiteral("#imgUserPic { background: #E9ECEF; border-radius: 5px; }"));
    lbNoImage = Named(new QLabel(QStringLiteral("사진없음"), imgUserPic), "lbNoImage");
    lbNoImage->setAlignment(Qt::AlignCenter);
    // The picture area is split by height: the text takes 65 - 18 = 47 pixels from the top, and
    // the edit button starts at y = 47 and fills the remaining 18.
    lbNoImage->setGeometry(0, 0, kPictureSize, kPictureSize - 18);
    lbNoImage->setStyleSheet(QStringLiteral("color: #989EA8;"));
    btnEditPic = Named(new QPushButton(QStringLiteral("편집"), imgUserPic), "Rectangle2");
    btnEditPic->setGeometry(0, kPictureSize - 18, kPictureSize, 18);
    btnEditPic->setStyleSheet(QStringLiteral(
        "QPushButton { background: rgba(0,0,0,110); color: white; border: none; font-size: 11px; }"));
    layout->addWidget(imgUserPic, 0, Qt::AlignHCenter);

    edtUserName = Edit(this, "edtUserName", QStringLiteral("이름을 입력해주세요."), 30);
    edtTel = Edit(this, "edtTel", QStringLiteral("모바일 전화번호를 입력해주세요."), 20);
    edtUserNic = Edit(this, "edtUserNic", QStringLiteral("인사말을 입력해주세요."), 30);
    layout->addWidget(edtUserName);
    layout->addWidget(edtTel);
    layout->addWidget(edtUserNic);
    lyOffice = Named(new QWidget(this), "lyOffice");
    auto* office = new QHBoxLayout(lyOffice);
    office->setContentsMargins(0, 0, 0, 0);
    edtOfficeTel = Edit(lyOffice, "edtOfficeTel", QStringLiteral("사무실 전화번호"));
    edtOfficeExt = Edit(lyOffice, "edtOfficeExt", QStringLiteral("사무실 내선번호"));
    office->addWidget(edtOfficeTel, 2);
    office->addWidget(edtOfficeExt, 1);
    layout->addWidget(lyOffice);
    layout->addStretch(1);
    btnProfileSave = Named(new QPushButton(QStringLiteral("저장"), this), "btnProfileSave");
    layout->addWidget(btnProfileSave, 0, Qt::AlignRight);

    connect(btnEditPic, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(
            this, QString(), QString(), QStringLiteral("Image (*.png *.jpeg *.jpg *.bmp)"));
        // A cancelled file dialog returns an empty path, and the current picture stays.
        if (!path.isEmpty())
            SetImageFile(path);
    });
}

void TFrameProfile::LoadOwnProfile(const TBuddy* aMe, const TOrgChartMgr* aChart)
{
    // A null record returns before FLoaded is set, so a later call with a record can still fill
    // the fields. Once they are filled, further calls leave what the user has typed alone.
    if (FLoaded || !aMe)
        return;
    FLoaded = true;
    const TBuddy* me = aMe;
    // A user without a name carries his user id as name.
    const QString name = me->getUserName();
    // An id standing in for the name is shown as an empty field, so the prompt text appears and
    // the id is not offered as a name to edit.
    edtUserName->setText(name == me->UserId() ? QString() : name);
    edtUserNic->setText(me->UserNicName());
    edtTel->setText(me->UserTel());
    SetImgBase64(me->PicBase64Img());
    // Without a chart the user is treated as one of a custom chart, which keeps the office fields
    // visible and filled.
    FIsCustomOrgChartUser = aChart ? aChart->IsCustomOrgChart() : true;
    lyOffice->setVisible(FIsCustomOrgChartUser);
    if (FIsCustomOrgChartUser) {
        edtOfficeTel->setText(me->OfficeTel());
        edtOfficeExt->setText(me->OfficeExt());
    }
}

void TFrameProfile::SetImgBase64(const QString& aValue)
{
    // The comparison is with the text held now, so setting the same picture twice neither decodes
    // it again nor marks a change. Blank text cannot be used to clear a picture.
    if (aValue == FImgBase64 || aValue.trimmed().isEmpty())
        return;
    FImgBase64 = aValue;
    FUserImgChanged = true;
    QImage image;
    image.loadFromData(TQtImgLib::Base64ToImageStream(aValue));
    imgUserPic->setPixmap(RoundedPicture(image, kPictureSize, kPictureCornerRadius));
    lbNoImage->hide();
}

bool TFrameProfile::SetImageFile(const QString& aPath)
{
    // The thumbnail is made before any member is touched, which is what leaves the old picture and
    // path intact on failure.
    const QString thumbnail = TQtImgLib::ImgThumbnailFromImageFile(aPath, kThumbnailSize);
    if (thumbnail.trimmed().isEmpty())
        return false;
    SetImgBase64(thumbnail);
    // The path is set nowhere else, so a picture that came from the user's record has no file path
    // to go with it.
    FUserImgFilePath = aPath;
    return true;
}

// ---------------------------------------------------------------------------

TfrmSetting::TfrmSetting(QWidget* aParent)
    : QDialog(aParent, Qt::Dialog | Qt::FramelessWindowHint)
{
    // One prompt shared by all instances of the dialog and alive until the program ends. FPrompt
    // only points at it and owns nothing, so setPrompt() can replace it without freeing anything;
    // a replacement must outlive its use here.
    static TMessageBoxPrompt messageBox;
    FPrompt = &messageBox;
    setObjectName(QStringLiteral("frmSetting"));
    auto* chrome = new TFrameFormSubDefault(this);
    chrome->init(QStringLiteral("환경설정"));
    auto* layout = new QVBoxLayout(chrome->ContentArea());
    layout->setContentsMargins(0, 4, 0, 0);
    tabs = Named(new QTabWidget(chrome->ContentArea()), "TabControl1");
    tabs->setDocumentMode(true);
    layout->addWidget(tabs);

    FrameProfile1 = new TFrameProfile(tabs);
    tabs->addTab(FrameProfile1, QStringLiteral("프로필 관리"));

    auto* macroPage = new QWidget(tabs);
    auto* macroLayout = new QVBoxLayout(macroPage);
    macroLayout->setContentsMargins(0, 8, 0, 0);
    auto* macroNote = new QLabel(QStringLiteral("대화방 바로가기(단축Key) 목록입니다."), macroPage);
    macroNote->setStyleSheet(QStringLiteral("color: #989EA8; padding-left: 10px;"));
    macroLayout->addWidget(macroNote);
    FrameMacro1 = new TFrameMacro(macroPage);
    macroLayout->addWidget(FrameMacro1, 1);
    tabs->addTab(macroPage, QStringLiteral("매크로 관리"));

    // The options scroll when the system's fonts make them taller than the dialog.
    auto* optionsPage = new QScrollArea(tabs);
    optionsPage->setWidgetResizable(true);
    optionsPage->setFrameShape(QFrame::NoFrame);
    optionsPage->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* options = new QWidget(optionsPage);
    optionsPage->setWidget(options);
    auto* grid = new QGridLayout(options);
    grid->setContentsMargins(12, 10, 12, 10);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(6);
    int row = 0;
    // Captures the row counter by reference and advances it, so the order of the calls is the
    // order on the page. The label is returned for callers that need to hide it along with its
    // controls.
    const auto addRow = [&](const QString& aLabel, QWidget* aControls) {
        auto* label = new QLabel(aLabel, options);
        label->setWordWrap(true);
        label->setStyleSheet(QStringLiteral("color: #5E5F64;"));
        grid->addWidget(label, row, 0, Qt::AlignTop);
        grid->addWidget(aControls, row, 1);
        ++row;
        return label;
    };
    // Each pair gets a parent widget of its own because Qt makes radio buttons exclusive among
    // siblings. With a common parent, choosing a sound setting would clear the notification
    // setting. The two references store the buttons in the dialog's members.
    const auto pair = [&](const char* aOn, const char* aOff, QRadioButton*& aOnBox, QRadioButton*& aOffBox) {
        auto* box = new QWidget(options);
        auto* h = new QHBoxLayout(box);
        h->setContentsMargins(0, 0, 0, 0);
        aOnBox = Named(new QRadioButton(QStringLiteral("ON"), box), aOn);
        aOffBox = Named(new QRadioButton(QStringLiteral("OFF"), box), aOff);
        h->addWidget(aOnBox);
        h->addWidget(aOffBox);
        h->addStretch(1);
        return box;
    };
    addRow(QStringLiteral("알림사용"),
        pair("chkNoticeEnable", "chkNoticeDisable", chkNoticeEnable, chkNoticeDisable));
    addRow(QStringLiteral("소리사용"),
        pair("chkNoticeSoundEnable", "chkNoticeSoundDisable", chkNoticeSoundEnable, chkNoticeSoundDisable));

    auto* room = new QWidget(options);
    auto* roomLayout = new QVBoxLayout(room);
    roomLayout->setContentsMargins(0, 0, 0, 0);
    chkChatRoomPosSave
        = Named(new QCheckBox(QStringLiteral("대화방 위치 저장하기"), room), "chkChatRoomPosSave");
    chkChatRoomUseUrlParser
        = Named(new QCheckBox(QStringLiteral("메시지 Url 링크 요약"), room), "chkChatRoomUseUrlParser");
    roomLayout->addWidget(chkChatRoomPosSave);
    roomLayout->addWidget(chkChatRoomUseUrlParser);
    addRow(QStringLiteral("대화방"), room);

    auto* folder = new QWidget(options);
    auto* folderLayout = new QHBoxLayout(folder);
    folderLayout->setContentsMargins(0, 0, 0, 0);
    edtUserFileStorePath = Named(new TElidedLineEdit(folder), "edtUserFileStorePath");
    btSearchFolder = Named(new QToolButton(folder), "btSearchFolder");
    btSearchFolder->setText(QStringLiteral("..."));
    folderLayout->addWidget(edtUserFileStorePath, 1);
    folderLayout->addWidget(btSearchFolder);
    addRow(QStringLiteral("파일 저장 폴더 설정"), folder);

    chkEnableMsgDel
        = Named(new QCheckBox(QStringLiteral("대화방 나가기 시 메시지 삭제"), options), "chkEnableMsgDel");
    addRow(QStringLiteral("메시지"), chkEnableMsgDel);

    auto* idle = new QWidget(options);
    auto* idleLayout = new QHBoxLayout(idle);
    idleLayout->setContentsMargins(0, 0, 0, 0);
    idleLayout->addWidget(new QLabel(QStringLiteral("자리비움시 모바일로 알림"), idle));
    cbIdleTime = Named(new QComboBox(idle), "cbIdleTime");
    cbIdleTime->addItems({ QStringLiteral("1분 후"), QStringLiteral("2분 후"), QStringLiteral("3분 후"),
        QStringLiteral("5분 후"), QStringLiteral("10분 후") });
    idleLayout->addWidget(cbIdleTime);
    idleLayout->addStretch(1);
    addRow(QStringLiteral("자리비움 시간 설정"), idle);

    lyGWPluginNoti = Named(new QWidget(options), "lyGWPluginNoti");
    auto* gwLayout = new QVBoxLayout(lyGWPluginNoti);
    gwLayout->setContentsMargins(0, 0, 0, 0);
    chkGWPluginEmailNoti
        = Named(new QCheckBox(QStringLiteral("받은편지 알림"), lyGWPluginNoti), "chkGWPluginEmailNoti");
    chkGWPluginEtcNoti = Named(
        new QCheckBox(QStringLiteral("전자결재 새메시지 알림"), lyGWPluginNoti), "chkGWPluginEtcNoti");
    gwLayout->addWidget(chkGWPluginEmailNoti);
    gwLayout->addWidget(chkGWPluginEtcNoti);
    // The label sits in another grid cell than the check boxes, so it is kept to be shown or
    // hidden together with them in init().
    FLbGWPluginNoti = addRow(QStringLiteral("그룹웨어 플러그인 메뉴 알림 설정"), lyGWPluginNoti);

    auto* lab = new QWidget(options);
    auto* labLayout = new QVBoxLayout(lab);
    labLayout->setContentsMargins(0, 0, 0, 0);
    chkEnableTestVersion = Named(
        new QCheckBox(QStringLiteral("개발중인 기능을 먼저 테스트합니다."), lab), "chkEnableTestVersion");
    auto* labNote = new QLabel(
        QStringLiteral("본 기능을 활성화할 경우 예외가 발생할 수 있으며 재실행 시 적용됩니다."), lab);
    labNote->setWordWrap(true);
    labNote->setStyleSheet(QStringLiteral("color: #DA0530;"));
    labLayout->addWidget(chkEnableTestVersion);
    labLayout->addWidget(labNote);
    addRow(QStringLiteral("실험실"), lab);

    // Options of another platform's drawing, kept in the file but never shown.
    chkClearFontUse = Named(new QCheckBox(options), "chkClearFontUse");
    chkD2DUse = Named(new QCheckBox(QStringLiteral("DirectDraw 사용(d2d오류시 해제)"), options), "chkD2DUse");
    chkDX9Mode = Named(new QCheckBox(QStringLiteral("DX9 모드 사용"), options), "chkDX9Mode");
    for (QWidget* hidden : { static_cast<QWidget*>(chkClearFontUse), static_cast<QWidget*>(chkD2DUse),
             static_cast<QWidget*>(chkDX9Mode) })
        hidden->hide();
    // Eight rows have been added, 0 to 7, so row is 8 here: an empty row that absorbs spare height
    // and keeps the options together at the top.
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(1, 1);
    tabs->addTab(optionsPage, QStringLiteral("옵션"));
    FOptionsPage = optionsPage;

    // Connecting before the controls are loaded is fine only because each handler checks FInited;
    // a new option needs both a binding here and a line in init().
    BindPair(chkNoticeEnable, aotNoticeEnable);
    BindPair(chkNoticeSoundEnable, aotNoticeSoundEnable);
    BindCheck(chkChatRoomPosSave, aotChatRoomPosSave);
    BindCheck(chkChatRoomUseUrlParser, aotUseUrlSummary);
    BindCheck(chkEnableMsgDel, aotEnableMsgDel);
    BindCheck(chkGWPluginEmailNoti, aotGWPluginEmailNoti);
    BindCheck(chkGWPluginEtcNoti, aotGWPluginEtcNoti);
    BindCheck(chkEnableTestVersion, aotEnableTestVersion);
    BindCheck(chkClearFontUse, aotClearFontUse);
    BindCheck(chkDX9Mode, aotDX9Mode);
    // Not done through BindCheck(), since this box also controls whether chkDX9Mode is enabled and
    // takes part in the restart state.
    connect(chkD2DUse, &QCheckBox::toggled, this, [this](bool aOn) {
        if (!FInited)
            return;
        Write(aotD2DUse, aOn);
        chkDX9Mode->setEnabled(aOn);
        // XOR flips the bit on each toggle: 0 becomes 1 after one change and 0 again after
        // switching back, so RestartRequired() is true only if the setting differs from where it
        // started.
        FRestartItems ^= ritD2DUse;
    });
    // The position in the list is stored, not the minutes: choosing "5분 후" writes 3.
    connect(cbIdleTime, &QComboBox::currentIndexChanged, this, [this](int aIndex) {
        if (FInited)
            Write(aotAutoIdleTime, aIndex);
    });
    connect(btSearchFolder, &QToolButton::clicked, this, [this] { btSearchFolderClick(); });
    connect(FrameProfile1->btnProfileSave, &QPushButton::clicked, this, [this] { doProfileSave(); });
    connect(tabs, &QTabWidget::currentChanged, this, [this] { ColourTabs(); });
    // The starting size comes first, because FitToOptions() only ever enlarges the dialog from the
    // size it finds.
    resize(334, 339);
    FitToOptions();
}

void TfrmSetting::FitToOptions()
{
    // The dialog grows to the options where the screen has room for them; beyond it they scroll.
    QSize options = FOptionsPage->widget()->sizeHint();
    // The limit is three quarters of the usable screen in each direction. With 1920 x 1040
    // available it is 1440 x 780, so options 900 high are held to 780 and scroll.
    if (const QScreen* shown = screen())
        options = options.boundedTo(shown->availableGeometry().size() * 3 / 4);
    // The minimum is set on the scroll area, so it reaches the dialog's minimumSizeHint() through
    // the layouts, which add the tabs and the frame around it.
    FOptionsPage->setMinimumSize(options);
    resize(size().expandedTo(minimumSizeHint()));
}

void TfrmSetting::init(TSettingSession aSession)
{
    FSession = std::move(aSession);
    // Both the callback and the pointer it returns may be null; either case ends in a null record,
    // which LoadOwnProfile() ignores.
    const TBuddyMgr* buddies = FSession.BuddyMgr ? FSession.BuddyMgr() : nullptr;
    const TOrgChartMgr* chart = FSession.OrgChartMgr ? FSession.OrgChartMgr() : nullptr;
    FrameProfile1->LoadOwnProfile(buddies ? buddies->Buddy() : nullptr, chart);
    FrameMacro1->init(FSession.MacroMgr ? FSession.MacroMgr() : nullptr);

    // Setting the controls emits their change signals. On the first call FInited is still false,
    // so loading does not write the defaults given here back to the store.
    const TAppOption& option = AppOption();
    (option.getBoolOption(aotNoticeEnable, true) ? chkNoticeEnable : chkNoticeDisable)->setChecked(true);
    (option.getBoolOption(aotNoticeSoundEnable, true) ? chkNoticeSoundEnable : chkNoticeSoundDisable)
        ->setChecked(true);
    chkChatRoomPosSave->setChecked(option.getBoolOption(aotChatRoomPosSave, true));
    chkChatRoomUseUrlParser->setChecked(option.getBoolOption(aotUseUrlSummary, true));
    chkD2DUse->setChecked(option.getBoolOption(aotD2DUse, false));
    chkDX9Mode->setChecked(option.getBoolOption(aotDX9Mode, true));
    // Set explicitly, because the handler of chkD2DUse returns early until FInited is set and
    // would leave the DX9 box in the wrong state.
    chkDX9Mode->setEnabled(chkD2DUse->isChecked());
    const int idle = option.getIntOption(aotAutoIdleTime, kDefaultIdleTimeIndex);
    // The list has five entries, so 0 to 4 are accepted; a stored 7 or -1 falls back to index 2
    // instead of leaving the box without a selection.
    cbIdleTime->setCurrentIndex(idle >= 0 && idle < cbIdleTime->count() ? idle : kDefaultIdleTimeIndex);
    chkEnableTestVersion->setChecked(option.getBoolOption(aotEnableTestVersion, false));
    chkEnableMsgDel->setChecked(option.getBoolOption(aotEnableMsgDel, true));
    chkGWPluginEmailNoti->setChecked(option.getBoolOption(aotGWPluginEmailNoti, true));
    chkGWPluginEtcNoti->setChecked(option.getBoolOption(aotGWPluginEtcNoti, false));
    // The groupware options need a chart that reports this groupware; without a chart they are
    // hidden, though their check boxes are still loaded.
    const bool cedar = chart && chart->IsCedarGW();
    lyGWPluginNoti->setVisible(cedar);
    FLbGWPluginNoti->setVisible(cedar);
    chkClearFontUse->setChecked(option.getBoolOption(aotClearFontUse, true));
    edtUserFileStorePath->setText(FSession.FileStorePath ? FSession.FileStorePath() : QString());
    // The groupware's rows came or went.
    FitToOptions();

    // Set after the controls are filled; from here on a change made by the user or by code is
    // written.
    FInited = true;
    tabs->setCurrentIndex(0);
    // Called directly because currentChanged is not emitted when the first tab was already the
    // current one.
    ColourTabs();
}

// A failure to store is logged and goes no further, so no exception escapes into Qt's signal
// delivery. The control keeps its new state even when the value was not stored.
void TfrmSetting::Write(EAppOptionType aOption, bool aValue)
{
    try {
        AppOption().setOption(aOption, aValue);
    } catch (const std::exception& e) {
        AddLog(lolWarn, "TfrmSetting.Write / Exception : " + QString::fromUtf8(e.what()));
    }
}

// The overload for options kept as numbers, such as the idle time index; the argument's type
// selects which one is called.
void TfrmSetting::Write(EAppOptionType aOption, int aValue)
{
    try {
        AppOption().setOption(aOption, aValue);
    } catch (const std::exception& e) {
        AddLog(lolWarn, "TfrmSetting.Write / Exception : " + QString::fromUtf8(e.what()));
    }
}

// The option is captured by value, since the connection outlives this call. It suits check boxes
// whose only effect is the stored value.
void TfrmSetting::BindCheck(QCheckBox* aBox, EAppOptionType aOption)
{
    connect(aBox, &QCheckBox::toggled, this, [this, aOption](bool aOn) {
        if (FInited)
            Write(aOption, aOn);
    });
}

void TfrmSetting::BindPair(QRadioButton* aOn, EAppOptionType aOption)
{
    // The two are exclusive: either change toggles the "ON" box, whose state is written once.
    connect(aOn, &QRadioButton::toggled, this, [this, aOption](bool aChecked) {
        if (FInited)
            Write(aOption, aChecked);
    });
}

// Recolours all tabs on each call, so the tab just left turns grey without having to be
// remembered.
void TfrmSetting::ColourTabs()
{
    for (int i = 0; i < tabs->count(); ++i)
        tabs->tabBar()->setTabTextColor(i, i == tabs->currentIndex() ? Qt::black : QColor(0x98, 0x9E, 0xA8));
}

void TfrmSetting::btSearchFolderClick()
{
    // Browsing starts at the folder shown in the box; the session's folder is asked for only when
    // the box is empty.
    const QString start = edtUserFileStorePath->text().isEmpty() && FSession.FileStorePath
        ? FSession.FileStorePath()
        : edtUserFileStorePath->text();
    const QString folder
        = QFileDialog::getExistingDirectory(this, QStringLiteral("파일 저장 폴더 선택"), start);
    // Cancelling gives an empty string, which changes nothing.
    if (!folder.isEmpty() && QDir(folder).exists())
        ApplyFileStorePath(folder);
}

void TfrmSetting::ApplyFileStorePath(const QString& aFolder)
{
    QString folder = aFolder;
    // The separator is needed because file names are appended directly, as with the probe below:
    // "D:/files" becomes "D:/files/". The form with the slash is also the one shown and handed to
    // the session.
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    // A file of our own making, so the test never touches one of the user's.
    QTemporaryFile probe(folder + QStringLiteral("quenzatestwr__XXXXXX.txt"));
    // Qt replaces the six X characters to get an unused name. The write must report all 4 bytes of
    // "test", and flush() pushes them out of the buffer so that an error at that stage counts too.
    // The file is removed when probe goes out of scope.
    const bool writable = probe.open() && probe.write("test") == 4 && probe.flush();
    probe.close();
    // Returning here leaves the box and the session on the previous folder.
    if (!writable) {
        FPrompt->ShowMessage(
            this, mtWarning, QStringLiteral("선택한 폴더는 사용할 수가 없습니다. 다른 폴더를 선택하세요!"));
        return;
    }
    edtUserFileStorePath->setText(folder);
    if (FSession.SetFileStorePath)
        FSession.SetFileStorePath(folder);
}

void TfrmSetting::doProfileSave()
{
    // Stops a second save from starting while one runs, and does nothing at all when the session
    // offers no way to save.
    if (!FSession.PrepareProfileSave || Saving())
        return;
    TFrameProfile& p = *FrameProfile1;
    const QString name = p.edtUserName->text();
    // Either separator in the name stops the save before anything is prepared, and the dialog
    // stays open for a correction.
    if (name.contains(QLatin1Char(';')) || name.contains(QLatin1Char(','))) {
        FPrompt->ShowMessage(this, mtInformation, QStringLiteral("이름에 특수문자를 사용 할 수 없습니다."));
        return;
    }
    // Runs on the main thread and copies the field texts out of the widgets, so the worker never
    // has to touch them. The file path is passed only when the picture is marked as changed.
    TSettingSession::TSendProfile send = FSession.PrepareProfileSave({ name, p.edtUserNic->text(),
        p.edtTel->text(), p.ImgBase64(), p.UserImgChanged() ? p.UserImgFilePath() : QString(),
        p.edtOfficeTel->text(), p.edtOfficeExt->text() });
    // An empty function means there is nothing to send to; the dialog reports the failure and
    // closes without starting the task.
    if (!send) {
        FPrompt->ShowMessage(this, mtInformation, QStringLiteral("프로필 변경에 실패하였습니다."));
        accept();
        return;
    }
    // The worker stores its result here and the finishing callback reads it. Both lambdas share
    // ownership, so the slot lives as long as either of them needs it.
    auto apply = std::make_shared<TSettingSession::TApplyProfile>();
    p.btnProfileSave->setEnabled(false);
    // The abort flag belongs to FSave, so the pointer is valid only as long as the dialog's task
    // object; send must not keep it beyond its own run.
    FSave.Start([send = std::move(send), apply, abort = &FSave.AbortFlag()] { *apply = send(abort); },
        [this, apply] { ProfileSaved(*apply); });
}

void TfrmSetting::ProfileSaved(const TSettingSession::TApplyProfile& aApply)
{
    // An empty aApply means the sending step produced nothing to apply and counts as a failure;
    // otherwise the result of applying it decides the message.
    const bool ok = aApply && aApply();
    // Enabled again before closing, since the same dialog object may be shown once more.
    FrameProfile1->btnProfileSave->setEnabled(true);
    FPrompt->ShowMessage(this, mtInformation,
        ok ? QStringLiteral("프로필을 변경하였습니다.") : QStringLiteral("프로필 변경에 실패하였습니다."));
    // Closes after failure as well as success, and through accept(), which does not pass the
    // Saving() test in reject().
    accept();
}

void TfrmSetting::reject()
{
    // The save's answer, once back, updates the user's own record or raises
    // the session's events; closing earlier would drop it.
    if (Saving())
        return;
    QDialog::reject();
}

void TfrmSetting::keyPressEvent(QKeyEvent* aEvent)
{
    // Sent straight to reject(), so the test there decides whether Escape closes the dialog.
    if (aEvent->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QDialog::keyPressEvent(aEvent);
}
