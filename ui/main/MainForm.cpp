/*
 * Runs the main window as a small state machine over screens: sign-in, code entry, main tabs and
 * close. setUIMode frees the old mode's screen at once and starts a short timer, whose handler
 * builds the new one, so for a moment neither exists and the screen pointers are null. The session
 * manager, made on the first show, drives this through the events bound in AssignTalkMgrEvents:
 * some ask for another mode, others go to the main screen or open a message. Handlers that outlast
 * a screen hold it by QPointer and check it again after each message. Closing the window only
 * hides or minimises it; the program ends through the close mode.
 */
#include "ui/main/MainForm.h"

#include "core/buddy/Buddy.h"
#include "core/buddy/BuddyMgr.h"
#include "core/macro/MacroMgr.h"
#include "core/room/ChatRoomMgr.h"
#include "core/session/TalkMgr.h"
#include "foundation/base/AppOption.h"
#include "foundation/base/InstanceHome.h"
#include "foundation/base/Logger.h"
#include "foundation/base/ProductName.h"
#include "foundation/base/QuenzaError.h"
#include "foundation/client/ClientLib.h"
#include "foundation/settings/TalkClientSetting.h"
#include "ui/chat/Chat.h"
#include "ui/chat/dialogs/AttachImgViewer.h"
#include "ui/chat/dialogs/ChatWindowDialogs.h"
#include "ui/forms/FrameFormDefault.h"
#include "ui/forms/ModalDialog.h"
#include "ui/forms/PlainText.h"
#include "ui/forms/QtTrayItem.h"
#include "ui/main/ConfirmInviteSecretRoom.h"
#include "ui/main/LauncherBadge.h"
#include "ui/main/Login.h"
#include "ui/main/Main.h"
#include "ui/main/NamePopup.h"
#include "ui/main/RequestAuthNum.h"
#include "ui/main/SessionServices.h"
#include "ui/settings/Setting.h"
#include "ui/update/AboutForm.h"
#include "ui/update/Updater.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColor>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

namespace {

constexpr int kLogFilesKept = 1000;
constexpr int kLogBufferBytes = 10 * 1024 * 1024;
// These delays are short because their purpose is order, not waiting: the work moves to a later
// turn of the event loop, after the handler that asked for it has returned.
constexpr int kAsyncUIModeDelayMs = 2;
constexpr int kUIChangeDelayMs = 10;
constexpr int kUnauthorizedDelayMs = 10;
constexpr int kMinFormWidth = 320;
constexpr int kMinFormHeight = 610;
constexpr int kMyPictureSize = 58;
constexpr int kMyStateMarkSize = 13;
constexpr int kLoginScreenTopMargin = 59;
// The missing-name hint shows on the first notice and then on every 11th.
constexpr int kNoUserNameNotifyCycle = 10;
// Legacy sign-in failures shown with the server's text before the general one.
constexpr int kLoginFailsWithServerText = 3;
constexpr int kInviteExpireSecond = 30;
// The key codes of the digit row as X11 and Wayland report them: 1 to 9, then 0.
constexpr quint32 kXkbKeyCodeOfDigit1 = 10;
constexpr quint32 kXkbKeyCodeOfDigit0 = 19;

// The key a macro reads. With Shift held a digit key arrives as its shifted
// character ("!" for 1 on most layouts), so Control+Shift+1 is taken back to
// the digit by the key's place on the keyboard.
int MacroKeyOf(const QKeyEvent& aEvent)
{
    // The native code names the physical key whatever the layout or modifiers. Codes 10 to 18 map
    // to Key_1 to Key_9 by their distance from 10: Shift with code 12 gives Key_1 + 2, which is
    // Key_3. Code 19 needs its own case because 0 stands after 9 on the keyboard but before 1 in
    // Qt's key values.
    const quint32 code = aEvent.nativeScanCode();
    if (!aEvent.modifiers().testFlag(Qt::ShiftModifier) || code < kXkbKeyCodeOfDigit1
        || code > kXkbKeyCodeOfDigit0)
        return aEvent.key();
    return code == kXkbKeyCodeOfDigit0 ? Qt::Key_0 : Qt::Key_1 + int(code - kXkbKeyCodeOfDigit1);
}

const QString kUnauthorizedText
    = QStringLiteral("인증세션이 취소 혹은 만료되었습니다.\r\n재인증 하시기 바랍니다.");
// While the store cannot write: nothing is lost, what arrives is stored once it can.
const QString kStoreNoticeText
    = QStringLiteral("디스크에 저장할 수 없어 새 메시지를 저장하지 못하고 있습니다. 저장 공간을 확보하면 "
                     "받지 못한 메시지를 빠짐없이 다시 받습니다.");
// Another program holds every port of the notices' link; messages still come and go.
const QString kNotiLinkNoticeText = QStringLiteral(
    "다른 프로그램이 알림 포트(10010~10021)를 모두 사용하고 있어 이번 세션에는 바탕화면 알림을 "
    "표시할 수 없습니다. 메시지는 그대로 주고받을 수 있습니다.");

// A warning bar across the main window, hidden until it applies.
QLabel* NewNoticeBar(const QString& aText, const char* aName, QWidget* aParent)
{
    auto* bar = new QLabel(aText, aParent);
    bar->setObjectName(QLatin1String(aName));
    bar->setTextFormat(Qt::PlainText);
    bar->setWordWrap(true);
    bar->setAlignment(Qt::AlignCenter);
    bar->setMargin(6);
    // A QLabel paints no background by default, so without this the Window colour set below would
    // not show.
    bar->setAutoFillBackground(true);
    QPalette warning = bar->palette();
    warning.setColor(QPalette::Window, QColor(0xFF, 0xF1, 0xC2));
    warning.setColor(QPalette::WindowText, QColor(0x8A, 0x1C, 0x1C));
    bar->setPalette(warning);
    bar->hide();
    return bar;
}

// What a result of the first device-authentication step tells the user; empty
// when the code screen follows.
QString LoginInitResultText(TServerResult aResult)
{
    // An empty text is the sign of success for the callers: RequestNewCode decides by it whether
    // to restart the code screen. A new result that means success has to be listed beside srOk, or
    // it falls to the default and is reported as an error.
    switch (aResult) {
    case srOk:
    case srTempSession:
        return {};
    case srServiceStopped:
        return QStringLiteral("서비스 이용이 중지되었습니다.");
    case srAccountNotFound:
        return QStringLiteral("서비스 가입정보를 찾을수 없습니다.");
    case srUnknownAccount:
        return QStringLiteral("서비스 가입정보를 찾을수 없습니다. 가입 계정정보를 확인하시기 바랍니다.");
    default:
        return QStringLiteral("인증 수행중 알 수 없는 오류가 발생하였습니다.");
    }
}

// What a result of the code step tells the user; empty on success.
QString LoginResultText(TServerResult aResult)
{
    // The texts for srCodeExpired and srTooManyTries announce a return to the first screen;
    // onBtnRequestAuthNumOK carries that out for exactly these two results. Text and handling have
    // to change together.
    switch (aResult) {
    case srOk:
        return {};
    case srNoMembership:
        return QStringLiteral("가입정보가 없습니다. 계정정보를 확인하시고 재시도하여주시기 바랍니다.");
    case srWrongCode:
        return QStringLiteral("인증번호를 확인하시고 재시도하여주시기 바랍니다.");
    case srWrongPassword:
        return QStringLiteral("비밀번호 혹은 이메일 인증번호가 일치하지 않습니다.");
    case srCodeExpired:
        return QStringLiteral("인증 제한시간이 초과되었습니다. 초기화면으로 돌아갑니다.");
    case srTooManyTries:
        return QStringLiteral("인증 시도 3회 오류로 인하여, 초기화면으로 돌아갑니다.");
    default:
        return QStringLiteral("인증 시도중에 오류가 발생하였습니다.\r\n재시도하여주시기 바랍니다.");
    }
}

// Puts a new screen into the main area. Adding it to the layout also makes it a direct child of
// aLyMain, which is how the destructor finds screens whose pointer has been dropped already. The
// explicit show is needed because a child added to a visible parent stays hidden.
QWidget* AddScreen(QWidget* aScreen, QWidget* aLyMain)
{
    aLyMain->layout()->addWidget(aScreen);
    aScreen->show();
    return aScreen;
}

// Takes a screen out of sight now and deletes it on a later turn of the event loop, so a handler
// of that screen still on the call stack can finish. Null is accepted, as a mode may be left
// before its screen was built.
void FreeLater(QWidget* aScreen)
{
    if (!aScreen)
        return;
    aScreen->hide();
    aScreen->deleteLater();
}

} // namespace

// The prompt, desktop and launcher objects are static and handed out by pointer, so they outlive
// the form and are shared by all callers. The session manager, in contrast, is made anew by each
// call of MakeTalkMgr, and the update settings are read at the time of this call.
TMainFormServices DesktopMainFormServices()
{
    static TMessageBoxPrompt prompt;
    static TQtDesktop desktop;
    static TLauncherEntryBadge launcher;
    TMainFormServices services;
    services.Prompt = &prompt;
    services.Desktop = &desktop;
    services.Launcher = &launcher;
    services.Clock = SystemUiClock();
    services.MakeTalkMgr = [] { return std::make_unique<TTalkMgr>(); };
    services.Update = TUpdateSettings::FromOptions();
    return services;
}

QString TfrmMainForm::GetAppDir()
{
    return InstanceHomeFolder();
}

// The constructor calls this for its base class's arguments, before the form exists, so it must
// not depend on any state of the form.
QString TfrmMainForm::GetLogDir()
{
    return GetAppDir() + GetDirNameForLogging();
}

// Picks the start size by screen height, with both limits inclusive: 768 gives 320 x 610, 900
// gives 350 x 612 and 1080 gives 380 x 612. The smallest size equals the form's minimum size, so a
// change to one should keep the other in view.
QSize TfrmMainForm::FormSizeForScreenHeight(int aScreenHeight)
{
    if (aScreenHeight <= 768)
        return { 320, 610 };
    if (aScreenHeight <= 900)
        return { 350, 612 };
    return { 380, 612 };
}

// Builds the window's fixed parts only: title buttons, top area, notice bars, the empty main area
// and the menus. No session exists yet; the first showEvent makes it, so handlers connected here
// have to cope with a null FTalkMgr.
TfrmMainForm::TfrmMainForm(TMainFormServices aServices, QWidget* aParent)
    : TLogForm({ GetLogDir(), kLogFilesKept, lolDebug, kLogBufferBytes }, aParent)
    , FServices(std::move(aServices))
{
    setObjectName(QStringLiteral("frmMainForm"));
    // The base class was opened with lolDebug; from here on the level is lolWarn.
    SetLoggingLevel(lolWarn);
    setWindowTitle(QString::fromLatin1(kProductName));

    // Makes a single-shot timer owned by the form. Calling start again while it runs begins the
    // interval anew, so several requests in quick succession end in one call of the handler.
    auto makeTimer = [this](int aIntervalMs, void (TfrmMainForm::*aHandler)()) {
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(aIntervalMs);
        connect(timer, &QTimer::timeout, this, aHandler);
        return timer;
    };
    FTMUnAuthorizedTimer = makeTimer(kUnauthorizedDelayMs, &TfrmMainForm::TMUnAuthorizedTimerTimer);
    // Built by hand because makeTimer takes a member function without arguments, while this one
    // has to pass the requested mode on.
    FUIModeEvtTimer = new QTimer(this);
    FUIModeEvtTimer->setSingleShot(true);
    FUIModeEvtTimer->setInterval(kAsyncUIModeDelayMs);
    // The mode is read when the timer fires, not when it was started, so of several requests made
    // within the delay the last one wins.
    connect(FUIModeEvtTimer, &QTimer::timeout, this, [this] { setUIMode(FRequestedUIMode); });
    FTmUIChange = makeTimer(kUIChangeDelayMs, &TfrmMainForm::tmUIChangeTimer);

    FFrameFormDefault = new TFrameFormDefault(this);
    QWidget* content = FFrameFormDefault->ContentArea();
    auto* lyContent = new QVBoxLayout(content);
    lyContent->setContentsMargins(0, 0, 0, 0);
    lyContent->setSpacing(0);
    BuildTopArea(content);
    lyContent->addWidget(FLyTop);

    FLbStoreNotice = NewNoticeBar(kStoreNoticeText, "lbStoreNotice", content);
    lyContent->addWidget(FLbStoreNotice);
    FLbNotiLinkNotice = NewNoticeBar(kNotiLinkNoticeText, "lbNotiLinkNotice", content);
    lyContent->addWidget(FLbNotiLinkNotice);

    FLyMain = new QWidget(content);
    FLyMain->setObjectName(QStringLiteral("lyMain"));
    auto* mainLayout = new QVBoxLayout(FLyMain);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    lyContent->addWidget(FLyMain, 1);

    // The "connecting" panel lives as long as the form and shares the main area with the screens.
    // It is hidden rather than freed on a mode change, and the destructor leaves it out when it
    // deletes the screens.
    FLyConnecting = new QWidget(FLyMain);
    FLyConnecting->setObjectName(QStringLiteral("lyConnecting"));
    auto* connecting = new QVBoxLayout(FLyConnecting);
    auto* connectingText = new QLabel(QStringLiteral("접속중입니다."), FLyConnecting);
    connectingText->setAlignment(Qt::AlignCenter);
    connecting->addStretch(1);
    connecting->addWidget(connectingText);
    auto* spinner = new QProgressBar(FLyConnecting);
    // An equal minimum and maximum of 0 makes a QProgressBar show a busy indicator instead of a
    // percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(60, 8);
    connecting->addWidget(spinner, 0, Qt::AlignHCenter);
    connecting->addStretch(1);
    mainLayout->addWidget(FLyConnecting);
    FLyConnecting->hide();

    FBtnMainMenu = new QToolButton(this);
    FBtnMainMenu->setObjectName(QStringLiteral("btnMainMenu"));
    FBtnMainMenu->setText(QStringLiteral("≡"));
    FBtnMainMenu->setFixedSize(50, 20);
    FBtnMainMenu->setAutoRaise(true);
    // Without a focus policy a click on the button leaves the keyboard focus in the box the user
    // was typing in.
    FBtnMainMenu->setFocusPolicy(Qt::NoFocus);
    FImgUpdate = new QToolButton(this);
    FImgUpdate->setObjectName(QStringLiteral("imgUpdate"));
    FImgUpdate->setText(QStringLiteral("업데이트"));
    FImgUpdate->setAutoRaise(true);
    FImgUpdate->setFocusPolicy(Qt::NoFocus);
    FImgUpdate->hide();
    FFrameFormDefault->AddTitleButton(FImgUpdate);
    FFrameFormDefault->AddTitleButton(FBtnMainMenu);
    // The updater ends the program through the callback, which takes the same close mode as the
    // menu's exit, so the screen is freed and a running sign-out gets its time.
    FUpdater = std::make_unique<TUpdater>(
        this, *FServices.Desktop, [this] { setUIMode(umClose); }, FImgUpdate);
    FUpdater->setSettings(FServices.Update);
    connect(FImgUpdate, &QToolButton::clicked, this, [this] { StartUpdate(); });

    FPopSetNameNoti = new TNamePopup(this);
    BuildMenus();
    connect(FBtnMainMenu, &QToolButton::clicked, this, [this] { FPmMainMenu->popup(QCursor::pos()); });

    InitFormMinSize();
    FFrameFormDefault->init(true, ftBlue, QString());
    // Shared by the whole process, not by one session; the destructor releases it with
    // FreeAdminProfile after the session is gone.
    TBuddyMgr::loadAdminProfile();
    // umNone differs from each mode that has a screen, so the first setUIMode of the session
    // counts as a change and builds its screen.
    FUIMode = umNone;
    doMainMenuUpdate(umNone);
    FLyTop->hide();
    // The handler is registered outside the form and captures this, so the destructor has to take
    // it away before anything else is torn down.
    SetShellOpenFailedEvent([this](const QString& aTarget) { onShellOpenFailed(aTarget); });
}

// Tears down in the order of use: first the outside handler, then the dialogs and screens that
// reach into the session, then the session itself, and last what is shared by the process. Moving
// FTalkMgr.reset() up would leave screens with pointers into a deleted session while they are
// destroyed.
TfrmMainForm::~TfrmMainForm()
{
    SetShellOpenFailedEvent({});
    // Invitations and screens first: they hold the orchestrator. A dialog
    // still open is no answer.
    for (const QPointer<TfrmComfirmInviteSecretRoom>& popup : std::as_const(FSecretRoomConfirmPopupList)) {
        // Cuts the link to the finished handler first; otherwise the dialog's end could reach that
        // handler and send an answer the user never gave.
        if (popup)
            popup->disconnect(this);
        delete popup.data();
    }
    FSecretRoomConfirmPopupList.clear();
    // The settings dialog cuts a profile save in flight short: it reads the session.
    delete FSetting.data();
    // Every screen, also one left to a later turn of the event loop that the
    // program's end cut short.
    for (QWidget* screen : FLyMain->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (screen != FLyConnecting)
            delete screen;
    FTalkMgr.reset();
    // The tray item is created without a parent, so no Qt parent deletes it.
    delete FTrayPopup;
    TBuddyMgr::FreeAdminProfile();
    // Ends the agent that doUIChangeToMain started with a callback capturing this form.
    TUpdateCheckAgent::Free();
}

void TfrmMainForm::UpdateNotified()
{
    FUpdater->UpdateNotified();
}

void TfrmMainForm::StartUpdate()
{
    FUpdater->StartUpdate();
}

// This and the two getters after it return null unless their mode's screen has been built. That
// includes the short gap between setUIMode and the timer that builds the next one, so callers have
// to check.
TfmLogin* TfrmMainForm::FrameLogin() const
{
    return FFrameLogin;
}

TfmRequestAuthNum* TfrmMainForm::FrameRequestAuthNum() const
{
    return FFrameRequestAuthNum;
}

TfmMain* TfrmMainForm::FrameMain() const
{
    return FFrameMain;
}

// Null when no question about this room is open; QHash and QMap alike return a default value for a
// missing key without adding an entry.
TfrmComfirmInviteSecretRoom* TfrmMainForm::SecretRoomConfirmPopup(const QString& aRoomId) const
{
    return FSecretRoomConfirmPopupList.value(aRoomId);
}

// Builds the strip with the user's picture and names. Its widgets have no click handlers of their
// own: the form is installed as their event filter, and eventFilter decides by the widget what a
// press does. A label added here needs both the filter and a case there.
void TfrmMainForm::BuildTopArea(QWidget* aContent)
{
    FLyTop = new QWidget(aContent);
    FLyTop->setObjectName(QStringLiteral("lyTop"));
    FLyTop->setFixedHeight(79);
    QPalette palette = FLyTop->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(0xFFF7F7F7));
    FLyTop->setPalette(palette);
    FLyTop->setAutoFillBackground(true);
    FLyTop->installEventFilter(this);
    auto* layout = new QHBoxLayout(FLyTop);
    layout->setContentsMargins(10, 10, 10, 10);

    FRetUserImg = new QLabel(FLyTop);
    FRetUserImg->setObjectName(QStringLiteral("retUserImg"));
    FRetUserImg->setFixedSize(kMyPictureSize, kMyPictureSize);
    FRetUserImg->installEventFilter(this);
    layout->addWidget(FRetUserImg);
    // A child of the picture label, so it lies over the picture's top left corner and moves with
    // it.
    FImgEE58 = new QLabel(FRetUserImg);
    FImgEE58->setObjectName(QStringLiteral("imgEE58"));
    FImgEE58->setGeometry(0, 0, 11, 15);

    auto* names = new QVBoxLayout;
    FLbUserName = NewPlainLabel(FLyTop);
    FLbUserName->setObjectName(QStringLiteral("lbUserName"));
    QFont bold = FLbUserName->font();
    bold.setBold(true);
    FLbUserName->setFont(bold);
    FLbUserId = NewPlainLabel(FLyTop);
    FLbUserId->setObjectName(QStringLiteral("lbUserId"));
    FLbUserNicName = NewPlainLabel(FLyTop);
    FLbUserNicName->setObjectName(QStringLiteral("lbUserNicName"));
    QPalette blue = FLbUserNicName->palette();
    blue.setColor(QPalette::WindowText, QColor::fromRgba(0xFF3295E6));
    FLbUserNicName->setPalette(blue);
    for (QLabel* label : { FLbUserId, FLbUserNicName }) {
        QFont font = label->font();
        font.setPointSize(11);
        label->setFont(font);
    }
    for (QLabel* label : { FLbUserName, FLbUserId, FLbUserNicName }) {
        label->installEventFilter(this);
        names->addWidget(label);
    }
    layout->addLayout(names, 1);
}

// Builds the main menu and the presence menu. Four actions of the main menu are kept in members
// because doMainMenuUpdate enables or shows them by UI mode; the others stay available in each
// mode.
void TfrmMainForm::BuildMenus()
{
    FPmMainMenu = new QMenu(this);
    FPmMainMenu->setObjectName(QStringLiteral("pmMainMenu"));
    auto addItem = [this](const char* aName, const QString& aText, auto aHandler) {
        QAction* action = FPmMainMenu->addAction(aText);
        action->setObjectName(QLatin1String(aName));
        connect(action, &QAction::triggered, this, aHandler);
        return action;
    };
    addItem("miAbout", QStringLiteral("프로그램 정보"), &TfrmMainForm::ShowAbout);
    FPmMainMenu->addSeparator();
    // Goes through a lambda because triggered passes a bool, which cannot be taken as
    // ShowSetting's widget argument.
    FMiOption = addItem("miOption", QStringLiteral("환경설정"), [this] { ShowSetting(); });
    FPmMainMenu->addSeparator();
    FMiOpenStore
        = addItem("miOpenStore", QStringLiteral("파일 저장 폴더 열기"), &TfrmMainForm::acOpenStoreExecute);
    FPmMainMenu->addSeparator();
    addItem("miOpenLogDir", QStringLiteral("로그 폴더열기"), &TfrmMainForm::miOpenLogDirClick);
    FPmMainMenu->addSeparator();
    FMiLogout = addItem("miLogout", QStringLiteral("로그아웃"), &TfrmMainForm::acLogoutExecute);
    FMiReAuth = addItem("miReAuth", QStringLiteral("재인증"), &TfrmMainForm::acAuthDeleteExecute);
    FPmMainMenu->addSeparator();
    addItem("miClose", QStringLiteral("종료"), &TfrmMainForm::acExitExecute);

    FPmStatus = new QMenu(this);
    FPmStatus->setObjectName(QStringLiteral("pmStatus"));
    // The position in this array is the tag, and the tag is cast to TUserStateType when it is
    // chosen. Reordering the entries, or putting one in between, would send a different presence
    // from the one the text names.
    const std::pair<const char*, QString> states[]
        = { { "misOnline", QStringLiteral("온라인") }, { "misAway", QStringLiteral("자리비움") },
              { "misBusy", QStringLiteral("다른 용무중") }, { "misMeeting", QStringLiteral("회의중") } };
    // The current state carries the check mark; none while the state is one the menu does not offer (idle).
    auto* stateGroup = new QActionGroup(FPmStatus);
    stateGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (int tag = 0; tag < 4; ++tag) {
        if (tag > 0)
            FPmStatus->addSeparator();
        QAction* action = FPmStatus->addAction(states[tag].second);
        action->setObjectName(QLatin1String(states[tag].first));
        action->setData(tag);
        action->setCheckable(true);
        stateGroup->addAction(action);
        connect(action, &QAction::triggered, this, [this, tag] {
            // The tag is the presence sent; only the states a user may choose.
            if (tag >= usOnLine && tag <= usIdle && FTalkMgr)
                FTalkMgr->SetSendMyState(TUserStateType(tag));
        });
    }
    // Marks the current state each time the menu opens, so a change that came from elsewhere is
    // shown too. Without a session or a known state the value is -1, which matches no tag from 0
    // to 3, and no entry is checked. setChecked emits toggled but not triggered, so marking an
    // entry does not send a presence.
    connect(FPmStatus, &QMenu::aboutToShow, this, [this, stateGroup] {
        const std::optional<TUserStateType> state = FTalkMgr ? FTalkMgr->MyState() : std::nullopt;
        const int current = state ? int(*state) : -1;
        for (QAction* action : stateGroup->actions())
            action->setChecked(action->data().toInt() == current);
    });
}

// Sizes by the height of the whole screen but centres in the area left free by panels. Without a
// screen it assumes 1024 x 768: the size becomes 320 x 610, the area's centre is (511, 383), and
// the window goes to (351, 78).
void TfrmMainForm::InitFormMinSize()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QSize size = FormSizeForScreenHeight(screen ? screen->geometry().height() : area.height());
    SetMinSize(kMinFormWidth, kMinFormHeight);
    resize(size);
    move(area.center() - QPoint(size.width() / 2, size.height() / 2));
}

// Shows a message over this window and returns the button chosen, so the caller waits until it is
// closed. Other events may run meanwhile and free a screen, which is why callers check their
// QPointer again afterwards.
TModalResult TfrmMainForm::Prompt(TMsgDlgType aType, const QString& aText, TMsgDlgButtons aButtons)
{
    return FServices.Prompt->ShowMessage(this, aType, aText, aButtons);
}

// ---------------------------------------------------------------------------
// Start of the session

void TfrmMainForm::showEvent(QShowEvent* aEvent)
{
    // The session starts with the first show, not in the constructor. Later shows, such as coming
    // back from the tray, find the flag cleared and start nothing.
    TLogForm::showEvent(aEvent);
    if (!FFirstStart)
        return;
    // Cleared before the start, so a show event that arrives during StartTalk cannot make a second
    // session.
    FFirstStart = false;
    StartTalk();
}

// Makes the session manager and picks the first screen from what the client settings hold: no
// device record leads to the sign-in screen, a legacy record leads there too and may sign in by
// itself, and any other record starts the session directly behind the "connecting" panel.
void TfrmMainForm::StartTalk()
{
    FLoginFailUnknownCnt = 0;
    FTalkMgr = FServices.MakeTalkMgr();
    // Bound before anything is started, so that no event of the start is lost.
    AssignTalkMgrEvents();

    QString authEmail;
    bool legacyUse = false;
    // Besides its answer, the check fills authEmail and legacyUse, which the branches below rely
    // on.
    if (!FTalkMgr->ClientSetting()->doCheckDeviceAuthed(authEmail, legacyUse)) {
        setUIMode(umLogin);
    } else if (legacyUse) {
        ChangeAsyncUIMode(umLogin);
    } else {
        // The panel stays until tmUIChangeTimer hides it, whichever mode the start leads to.
        showLoading();
        // The check above found the record, so the start has an account; were
        // it gone meanwhile, the sign-in screen keeps the window usable.
        if (!FTalkMgr->StartWithDevAuthInfo(authEmail))
            setUIMode(umLogin);
    }
    showTrayIcon();
    AppOption().setOption(aotEnablePelkoMenu, false);
}

// Connects the manager's events to the form. The handlers capture this, which holds because the
// form's destructor ends the manager first. They can fire in any UI mode, so those that reach the
// main screen check FFrameMain.
void TfrmMainForm::AssignTalkMgrEvents()
{
    TTalkMgr& mgr = *FTalkMgr;
    mgr.setOnRequestAuthNumberEvent([this](TLoginRestClient*) { ChangeAsyncUIMode(umRequestAuthNum); });
    mgr.setOnBuddyProfileEvent(
        [this](TBuddy* aBuddy, bool aIsSelfDevice) { onBuddyProfileUpdateEvent(aBuddy, aIsSelfDevice); });
    mgr.setOnBuddyStateEvent([this](TBuddy* aBuddy) { onBuddyStateUpdateEvent(aBuddy); });
    // Without a main screen there are no lists to hold back. The changes are not lost to it: a
    // screen built later starts from the session's own data.
    mgr.setOnBuddyChangesBegin([this] {
        if (FFrameMain)
            FFrameMain->beginBuddyChanges();
    });
    mgr.setOnBuddyChangesEnd([this] {
        if (FFrameMain)
            FFrameMain->endBuddyChanges();
    });
    mgr.setOnTalkMgrActiveEvent([this](bool aActive) {
        // The loop below walks over values(), which is a copy of the entries: closing a dialog
        // leads to its finished handler, and that removes the entry from the map.
        if (!aActive) {
            FLbNotiLinkNotice->hide(); // the next session tries the ports again
            // An invitation's question belongs to the session that ended: its answer
            // would go out under whoever signs in next. It closes unanswered, and that
            // account's next session asks again.
            for (const QPointer<TfrmComfirmInviteSecretRoom>& popup : FSecretRoomConfirmPopupList.values())
                if (popup)
                    popup->doClose();
        }
        // Asks for the change through the timer instead of making it here. Leaving a sign-in
        // screen calls the manager's CancelLogin, which should not happen from inside the
        // manager's own event.
        ChangeAsyncUIMode(aActive ? umMain : umLogin);
    });
    mgr.setNoUserNameNotify([this] { noUserNameNotify(); });
    mgr.setOnProtocolDismatchEvent([this] { onProtocolDismatch(); });
    mgr.setOnUnauthorized([this] { DevUnauthorized(); });
    mgr.setOnNotiMgrStatusEvent([this](bool aConnected) { onNotiMgrStatusEvent(aConnected); });
    mgr.setOnStoreWriteStateEvent([this](bool aFailing) { onStoreWriteStateEvent(aFailing); });
    // Nothing hides this bar while the session runs; it goes only when the session becomes
    // inactive.
    mgr.setOnNotiLinkUnavailableEvent([this] { FLbNotiLinkNotice->show(); });
    mgr.setOnFatalError([this](const QString& aMessage) { onFatalError(aMessage); });
    mgr.setOnDomainPolicyUpdateEvent([this] { doPluginAppInit(); });
    mgr.setOnNotiAppActiveEvent([this] { BringToForegroundWindow(); });
    mgr.setOnConfirmSecretRoomInviteEvent(
        [this](const QString& aMsg, const QString& aRoomId, const QString& aFromTalkId,
            const QString& aFromName, const QString& aFromUserId) {
            OnConfirmSecretRoomInviteEvent(aMsg, aRoomId, aFromTalkId, aFromName, aFromUserId);
        });
    mgr.setOnConfirmSecretRoomInviteCancelEvent(
        [this](const QString& aRoomId) { OnConfirmSecretRoomInviteCancelEvent(aRoomId); });
}

// Called from StartTalk, which runs once per form, so one tray item is made and stays until the
// destructor deletes it.
void TfrmMainForm::showTrayIcon()
{
    FTrayPopup = new TQtTrayItem(*FServices.Desktop);
    FTrayPopup->setOnTrayMenu([this](TTrayMenuType aMenuType) { OnTrayMenuHandler(aMenuType); });
}

void TfrmMainForm::showLoading()
{
    FLyConnecting->show();
}

// ---------------------------------------------------------------------------
// UI modes

void TfrmMainForm::setUIMode(EUIMode aValue)
{
    // A request for the current mode is ignored, so it neither rebuilds the screen nor clears what
    // the user has typed.
    if (aValue == FUIMode)
        return;
    // The close mode is the last: nothing queued before the exit may build another screen.
    if ((FUIMode == umClose || FIsAppCloseMode) && aValue != umClose)
        return;
    // Works on the old mode, so it has to run before FUIMode takes the new value. The new screen
    // follows on the timer; if the mode changes again before that, the timer starts over and the
    // mode in between is never built.
    FreeScreen(FUIMode);
    FUIMode = aValue;
    FTmUIChange->start();
}

// For requests made from inside events and handlers of a screen: nothing is freed until the timer
// fires, and a later request replaces this one. setUIMode then applies its own checks, so a
// request left over after the exit began is dropped.
void TfrmMainForm::ChangeAsyncUIMode(EUIMode aMode)
{
    FRequestedUIMode = aMode;
    FUIModeEvtTimer->start();
}

void TfrmMainForm::FreeScreen(EUIMode aMode)
{
    // A sign-in's request belongs to the screen it was made on.
    if ((aMode == umLogin || aMode == umRequestAuthNum) && FTalkMgr)
        FTalkMgr->CancelLogin();
    // Each pointer is set to null together with the release. From then on handlers see that the
    // screen is gone, although the widget itself lives until the event loop deletes it.
    switch (aMode) {
    case umRequestAuthNum:
        FreeLater(FFrameRequestAuthNum);
        FFrameRequestAuthNum = nullptr;
        break;
    case umLogin:
        FreeLater(FFrameLogin);
        FFrameLogin = nullptr;
        break;
    case umMain:
        FreeLater(FFrameMain);
        FFrameMain = nullptr;
        // The settings show the session's own record and macros, which went with it.
        FreeLater(FSetting);
        // The top area shows the signed-in user, so it goes with the main screen; doUIChangeToMain
        // shows it again.
        FLyTop->hide();
        break;
    default:
        break;
    }
    // The hint points at a widget of the screen that is going away, so it is closed on each
    // change.
    ClosePopupEtc();
}

// Second half of a mode change: builds the screen for the mode that is current now. The old one
// was released in setUIMode.
void TfrmMainForm::tmUIChangeTimer()
{
    FLyConnecting->hide();
    // Qt does not support exceptions passing through its event loop, so a failed build is logged
    // here and the program goes on.
    try {
        switch (FUIMode) {
        case umRequestAuthNum:
            doUIChangeToRequestAuthNum();
            break;
        case umLogin:
            doUIChangeToLogin();
            break;
        case umMain:
            doUIChangeToMain();
            break;
        case umClose:
            doUIChangeToClose();
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        AddLog(lolError, "tmUIChangeTimer Exception : " + QString::fromUtf8(e.what()));
    }
    // Done after a failed build as well, so the menu follows the mode and the user can still reach
    // the exit or the sign-out.
    doMainMenuUpdate(FUIMode);
}

// During code entry both the sign-out and the renewed authentication are hidden: the first belongs
// to a running session, the second to the sign-in screen.
void TfrmMainForm::doMainMenuUpdate(EUIMode aMode)
{
    // The settings and the download folder belong to a signed-in session.
    FMiOption->setEnabled(aMode == umMain);
    FMiOpenStore->setEnabled(aMode == umMain);
    FMiLogout->setVisible(aMode == umMain);
    FMiReAuth->setVisible(aMode == umLogin);
}

// Builds the screen for the second sign-in step. The boxes depend on the manager's legacy
// parameter, which has to be set before init; without one the screen keeps its own default.
void TfrmMainForm::doUIChangeToRequestAuthNum()
{
    auto* frame = new TfmRequestAuthNum(FServices.Clock, FLyMain);
    // Stored before the buttons are connected, as their handlers find the screen through this
    // member.
    FFrameRequestAuthNum = frame;
    connect(frame->btnRequestAuthNumOK, &QPushButton::clicked, this, &TfrmMainForm::onBtnRequestAuthNumOK);
    connect(
        frame->btnRequestAuthNumCancel, &QPushButton::clicked, this, &TfrmMainForm::onBtnRequestAuthCancel);
    connect(frame->btnRequestAuthReSend, &QPushButton::clicked, this, &TfrmMainForm::onBtnRequestAuthReSend);
    if (const std::optional<TLegacyParam> mode = FTalkMgr ? FTalkMgr->LoginLegacyParam() : std::nullopt)
        frame->setLegacyParam(*mode);
    frame->init();
    AddScreen(frame, FLyMain);
    // The cursor goes to the box that onBtnRequestAuthNumOK will read: the code for lpDefault, the
    // password for the other modes.
    if (frame->LegacyParam() == lpDefault)
        frame->edtAuthNumber->setFocus();
    else
        frame->edtPassWord->setFocus();
}

// Builds the sign-in screen and fills in the remembered address. For a legacy account with
// automatic sign-in and a stored password it then presses the button itself, so the user sees the
// screen only in passing.
void TfrmMainForm::doUIChangeToLogin()
{
    auto* frame = new TfmLogin(FLyMain);
    FFrameLogin = frame;
    frame->setContentsMargins(0, kLoginScreenTopMargin, 0, 0);
    connect(frame->btnLogin, &QPushButton::clicked, this, &TfrmMainForm::onBtnLoginClick);
    frame->setMailInputKeyDownEvent([this] { onLoginFormEmailEditChangeEvent(); });
    AddScreen(frame, FLyMain);
    frame->edtEMail->setFocus();
    if (!FTalkMgr)
        return;
    TTalkClientSetting& setting = *FTalkMgr->ClientSetting();
    const QString autoLoginUserId = setting.getAutoLoginUserId();
    frame->edtEMail->setText(autoLoginUserId);
    // Settles Legacy() for the address just filled in; the check right below depends on it.
    onLoginFormEmailEditChangeEvent();
    if (!frame->Legacy())
        return;
    // Automatic sign-in runs only while this setting is 1. TMUnAuthorizedTimerTimer sets it to 0
    // for a legacy account, so that arriving here after a revoked sign-in does not start the next
    // one at once.
    if (setting.getAutoLogin() == 1) {
        frame->chkAutoLogin->setChecked(true);
        const TTalkClientInfo* account = setting.getTalkClientInfoByUserId(frame->edtEMail->text());
        // Without a stored password the box stays empty and nothing is pressed, as the click would
        // only bring up the hint about the missing password.
        if (account && !account->getUserPW().isEmpty()) {
            frame->edtPassword->setText(account->getUserPW());
            frame->btnLogin->click();
        }
    } else if (!autoLoginUserId.isEmpty()) {
        frame->edtPassword->setFocus();
    }
}

// Builds the tabs and connects the session's chat side to this window. It runs each time the mode
// becomes umMain, so also after signing out and in again, and what it sets on the managers
// replaces the earlier handlers.
void TfrmMainForm::doUIChangeToMain()
{
    FLyTop->show();
    auto* frame = new TfmMain(this, FTalkMgr ? MainScreenSessionOf(*FTalkMgr) : TMainScreenSession {},
        { .Desktop = FServices.Desktop,
            .Launcher = FServices.Launcher,
            .Prompt = FServices.Prompt,
            .ShowSetting = [this](QWidget* aCaller) { ShowSetting(aCaller); },
            .ShowAbout = [this] { ShowAbout(); } },
        FLyMain);
    FFrameMain = frame;
    frame->init();
    AddScreen(frame, FLyMain);
    // Tab moves between the tabs while they are shown (the shortcut goes with the screen).
    auto* nextTab = new QShortcut(QKeySequence(Qt::Key_Tab), frame);
    nextTab->setContext(Qt::WindowShortcut);
    connect(nextTab, &QShortcut::activated, frame, &TfmMain::showNextTabMenu);
    FLyConnecting->hide();
    if (FTalkMgr && FTalkMgr->BuddyMgr()) {
        // A user who was idle counts as online again on entering the main screen.
        TBuddy* me = FTalkMgr->BuddyMgr()->Buddy();
        if (me && me->UserState() == usIdle)
            me->setUserState(usOnLine);
    }
    if (FTalkMgr && FTalkMgr->ChatRoomMgr()) {
        // The factory runs later, whenever a room's window is needed, and reads FTalkMgr at that
        // time. It is held by the session's own room manager, so a session exists when it is
        // called.
        FTalkMgr->ChatRoomMgr()->setChatRoomFormFactory([this](const QString& aRoomId, ERoomType aRoomType) {
            TChatFormServices services = DesktopChatFormServices(*FServices.Prompt, *FServices.Desktop);
            services.View.Dialogs = ChatWindowDialogs(ChatWindowDialogServicesOf(*FTalkMgr));
            return new TfrmChat(std::move(services), aRoomId, aRoomType);
        });
        FTalkMgr->ChatRoomMgr()->setCloseAllPrevImgViewer(&TformAttachImgViewer::CloseAllPrevImgViewer);
        // Only an explicit yes counts; a message closed in another way answers no.
        FTalkMgr->ChatRoomMgr()->OnAskUserEvent
            = [this](const QString& aText) { return Prompt(mtInformation, aText, mbYesNo) == mrYes; };
    }
    // Runs once the managers are in place, and also asks for the user's own picture.
    doUpdateMyProfile(true);
    TUpdateCheckAgent::Init([this] { UpdateNotified(); }, FServices.Update);
}

// Last step of the program. Closing, hiding and waiting come before the exit, because nothing is
// processed any more once the event loop ends.
void TfrmMainForm::doUIChangeToClose()
{
    // Has to be set before close(): closeEvent reads it, and without it the window would only be
    // hidden and the close refused.
    FIsAppCloseMode = true;
    close();
    // A sign-out made just before the quit still reaches the server: its
    // request gets a short while, once no window is left to answer.
    if (FTalkMgr && FTalkMgr->LogoutRequestRunning()) {
        for (QWidget* window : QApplication::topLevelWidgets())
            window->hide();
        // Sends the hiding to the window system now, so the windows are gone from the screen while
        // the wait below holds up the program.
        QGuiApplication::sync();
        FTalkMgr->LetLogoutRequestsEnd(FServices.SignOutWaitAtQuit);
    }
    // Ends the event loop itself, so the exit does not depend on whether other windows are still
    // open.
    QCoreApplication::exit(0);
}

// Brings the top area in line with the user's own record. Without a session or a record it changes
// nothing, so the last names stay. aRequestThumbnail also asks the server side for the picture.
void TfrmMainForm::doUpdateMyProfile(bool aRequestThumbnail)
{
    TBuddyMgr* buddies = FTalkMgr ? FTalkMgr->BuddyMgr() : nullptr;
    TBuddy* me = buddies ? buddies->Buddy() : nullptr;
    if (!me)
        return;
    // Comes before the drawing, so that the picture is made from the record in its new state. The
    // comparison avoids setting a state that is already there.
    if (me->DeviceState() != dsOnline)
        me->setDeviceState(dsOnline);
    FLbUserId->setText(FTalkMgr->ClientSetting()->getUserId());
    FLbUserName->setText(me->getUserName());
    FLbUserNicName->setText(me->UserNicName());
    DrawMyPicture(*me);
    if (aRequestThumbnail)
        buddies->downloadThumbnailImg(me, pdlntNoNoti);
}

// Draws the 58-pixel picture with its 13-pixel state mark. Called for a change of state alone too,
// since the mark is part of the image and not a widget of its own.
void TfrmMainForm::DrawMyPicture(TBuddy& aMe)
{
    QImage picture;
    aMe.getBuddyPicBitmap(picture, kMyPictureSize, true, kMyStateMarkSize, false, false);
    FRetUserImg->setPixmap(QPixmap::fromImage(picture));
    // The empty case is needed: the label keeps its last pixmap, so a badge that no longer applies
    // would stay over the picture.
    if (aMe.EEBadgeVisible())
        FImgEE58->setPixmap(QPixmap::fromImage(aMe.GetBudyEEBitmap58()));
    else
        FImgEE58->clear();
}

// ---------------------------------------------------------------------------
// The orchestrator's events

void TfrmMainForm::onBuddyProfileUpdateEvent(TBuddy* aBuddy, bool aIsSelfDevice)
{
    // The user's own record is recognised by its address, so it must be the buddy manager's own
    // object. A change to it updates the top area and still goes on to the main screen. A change
    // made on this device needs no new download of the picture, hence the negated flag.
    TBuddyMgr* buddies = FTalkMgr ? FTalkMgr->BuddyMgr() : nullptr;
    if (aBuddy && buddies && aBuddy == buddies->Buddy())
        doUpdateMyProfile(!aIsSelfDevice);
    if (aBuddy && FFrameMain)
        FFrameMain->updateBuddyProfile(aBuddy);
}

void TfrmMainForm::onBuddyStateUpdateEvent(TBuddy* aBuddy)
{
    // Unlike a profile change, the user's own state goes to the top area only; the lists get the
    // states of the others.
    TBuddyMgr* buddies = FTalkMgr ? FTalkMgr->BuddyMgr() : nullptr;
    if (!aBuddy || !buddies)
        return;
    if (aBuddy == buddies->Buddy())
        DrawMyPicture(*aBuddy);
    else if (FFrameMain)
        FFrameMain->updateBuddyState(aBuddy);
}

void TfrmMainForm::noUserNameNotify()
{
    if (FNoUserNameNotifyCnt == 0)
        ShowPopupNameIsEmpty();
    // The count runs from 0 to 10 and then starts over. The first notice finds 0 and shows the
    // hint, the next ten find 1 to 10 and stay silent, and the twelfth finds 0 again.
    FNoUserNameNotifyCnt = FNoUserNameNotifyCnt < kNoUserNameNotifyCycle ? FNoUserNameNotifyCnt + 1 : 0;
}

// The manager may report the mismatch again while the message is open; the flag keeps a second one
// from being stacked on it.
void TfrmMainForm::onProtocolDismatch()
{
    if (FIsShowingProtocolDismatchPopup)
        return;
    FIsShowingProtocolDismatchPopup = true;
    Prompt(mtWarning,
        QString::fromLatin1(kProductName)
            + QStringLiteral(" 필수 업데이트가 존재합니다. 업데이트 해주세요."));
    FIsShowingProtocolDismatchPopup = false;
}

// Tells the user that the authentication has ended, and signs out once the message is closed.
// Further reports during the message are dropped, so there is one message and one sign-out.
void TfrmMainForm::DevUnauthorized()
{
    if (FIsShowingUnathorizedPopup)
        return;
    FIsShowingUnathorizedPopup = true;
    Prompt(mtWarning, kUnauthorizedText);
    FIsShowingUnathorizedPopup = false;
    // The sign-out waits for the timer, so it does not take the session down from inside the
    // manager's event that led here.
    FTMUnAuthorizedTimer->start();
}

void TfrmMainForm::TMUnAuthorizedTimerTimer()
{
    // The session may have ended by itself while the message was open; then its settings are left
    // alone.
    if (!FTalkMgr || !FTalkMgr->Active())
        return;
    TTalkClientSetting& setting = *FTalkMgr->ClientSetting();
    // Read before deleteSetting, since the answer comes from the record that is about to be
    // deleted.
    const bool legacy = setting.IsLegacyUse();
    setting.deleteSetting();
    if (legacy)
        setting.setAutoLogin(0);
    // No mode is set here: the return to the sign-in screen is the work of the handler for the
    // inactive event.
    FTalkMgr->setActive(false);
}

// The red frame marks a lost connection and the blue one a working connection. Only the loss
// brings the window forward; a reconnect changes the colour without disturbing the user.
void TfrmMainForm::onNotiMgrStatusEvent(bool aConnected)
{
    FFrameFormDefault->setFormTheme(aConnected ? ftBlue : ftRed);
    if (!aConnected)
        BringToForegroundWindow();
}

void TfrmMainForm::onStoreWriteStateEvent(bool aFailing)
{
    FLbStoreNotice->setVisible(aFailing);
}

void TfrmMainForm::onShellOpenFailed(const QString& aTarget)
{
    // Over the window the user opened it from (a chat window's file, say).
    QWidget* active = QApplication::activeWindow();
    FServices.Prompt->ShowMessage(active ? active : this, mtWarning,
        QStringLiteral("다음 항목을 열지 못했습니다. 이 항목을 여는 프로그램이 설치되어 있는지 확인해 "
                       "주세요.\n\n%1")
            .arg(aTarget));
}

void TfrmMainForm::onFatalError(const QString& aMessage)
{
    // From here on the program only ends: a screen the session asked for
    // meanwhile (its "now active" event comes right after this) is never built.
    FIsAppCloseMode = true;
    Prompt(mtWarning, aMessage);
    // Still gets through although FIsAppCloseMode is set, because setUIMode turns away only modes
    // other than umClose.
    setUIMode(umClose);
}

void TfrmMainForm::doPluginAppInit()
{
    // A policy change may add or take away the video-meeting application.
    if (FFrameMain)
        FFrameMain->doMenuEnableCheck();
}

// Opens a question for one room and keeps it in the map under the room's id until it is finished.
// The map serves three purposes: it stops a second question for the same room, lets a cancelled
// invitation close its dialog, and lets the end of a session close them all.
void TfrmMainForm::OnConfirmSecretRoomInviteEvent(const QString& aMsg, const QString& aRoomId,
    const QString& aFromTalkId, const QString& aFromName, const QString& aFromUserId)
{
    // The session asks about each invitation once. A new one of a room whose
    // question is still open (its inviter invited again) is answered with it.
    if (FSecretRoomConfirmPopupList.value(aRoomId)) {
        AddLog(lolInfo,
            QStringLiteral("OnConfirmSecretRoomInviteEvent / its question is open, RoomId : %1")
                .arg(aRoomId));
        return;
    }
    BringToForegroundWindow();
    auto* popup = new TfrmComfirmInviteSecretRoom(FServices.Clock);
    popup->setRoomId(aRoomId);
    popup->setMsg(aMsg);
    // The question closes itself after 30 seconds, so an unattended machine does not keep it open.
    popup->doCloseTimerEnable(kInviteExpireSecond);
    // Entered before the dialog opens, so a cancel that arrives right away finds it.
    FSecretRoomConfirmPopupList.insert(aRoomId, popup);
    connect(popup, &QDialog::finished, this, [=, this] {
        // Removes the entry only while it is this dialog's own; a newer question about the same
        // room keeps its place.
        if (FSecretRoomConfirmPopupList.value(aRoomId) == popup)
            FSecretRoomConfirmPopupList.remove(aRoomId);
        // Three outcomes: accept and refuse are both sent to the session, while cftIgnore sends
        // nothing and leaves the invitation unanswered. The sender's details were captured by
        // value, since the event's arguments are gone by now.
        const EConfirmType answer = popup->ConfirmType();
        if (answer != cftIgnore && FTalkMgr)
            FTalkMgr->confirmInviteSecretRoom(
                aRoomId, aFromTalkId, aFromName, aFromUserId, answer == cftAccept);
    });
    // Puts the middle of the dialog on the middle of this window; rect() gives the dialog's own
    // size from (0, 0).
    popup->move(geometry().center() - popup->rect().center());
    OpenModal(popup);
}

// The inviter took the invitation back. If the question was answered or has expired already, no
// entry is left and nothing happens.
void TfrmMainForm::OnConfirmSecretRoomInviteCancelEvent(const QString& aRoomId)
{
    if (TfrmComfirmInviteSecretRoom* popup = FSecretRoomConfirmPopupList.value(aRoomId))
        popup->doClose();
}

// ---------------------------------------------------------------------------
// Popups

void TfrmMainForm::ShowPopupEtc(QWidget* aTarget, const QString& aMsg)
{
    // There is one hint window for the whole form, so a new hint takes the place of the last.
    // Without a target nothing is shown.
    if (aTarget)
        FPopSetNameNoti->Popup(aTarget, aMsg);
}

void TfrmMainForm::ClosePopupEtc()
{
    FPopSetNameNoti->hide();
}

// Anchored at the main menu button because the text sends the user into that menu to set the name.
void TfrmMainForm::ShowPopupNameIsEmpty()
{
    ShowPopupEtc(FBtnMainMenu,
        QStringLiteral("이름이 설정되지 않았습니다. 원할한 메신저 사용을 위해 이름을 설정해주세요. 메뉴-> "
                       "환경설정에서 이름을 변경 할 수 있습니다."));
}

void TfrmMainForm::ShowSetting(QWidget* aCaller)
{
    // One settings dialog at a time: asked again, the open one comes forward
    // (one closed already only waits for its deletion).
    if (FSetting && FSetting->isVisible()) {
        FSetting->raise();
        FSetting->activateWindow();
        return;
    }
    // Made without a parent, so it is not deleted along with the form's children; the QPointer
    // lets FreeScreen and the destructor delete it and turns null when it is gone.
    auto* dialog = new TfrmSetting();
    FSetting = dialog;
    dialog->setPrompt(FServices.Prompt);
    // Without a session the dialog gets an empty set of services instead of null pointers.
    dialog->init(FTalkMgr ? SettingSessionOf(*FTalkMgr) : TSettingSession {});
    const QPoint mouse = QCursor::pos();
    // Centres the dialog under the pointer by the caller's width, or this window's when there is
    // no caller: with a width of 380 and the mouse at x = 1000 the left edge is at 810. The top
    // edge is at the pointer's height.
    dialog->move(mouse.x() - (aCaller ? aCaller : this)->width() / 2, mouse.y());
    OpenModal(dialog);
}

void TfrmMainForm::ShowAbout()
{
    auto* about = new TAboutForm(this, FServices.Desktop, FServices.Update);
    // If the user chose to update, the update starts on the next turn of the event loop, after the
    // dialog has finished closing.
    connect(about, &QDialog::finished, this, [this, about] {
        if (about->UpdateYes())
            QTimer::singleShot(0, this, [this] { StartUpdate(); });
    });
    // Has to come before the move: until the layout has been applied, rect() does not have the
    // dialog's final size and the centring would be off.
    about->adjustSize();
    about->move(geometry().center() - about->rect().center());
    OpenModal(about);
}

void TfrmMainForm::BringToForegroundWindow()
{
    // show() alone leaves a minimised window minimised, so that case needs showNormal().
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

// ---------------------------------------------------------------------------
// Sign-in screens

void TfrmMainForm::onLoginFormEmailEditChangeEvent()
{
    // Called both for typing and after the address was set or cleared by code. It switches the
    // screen to its legacy form, with a password, only if the settings hold a valid legacy record
    // for the address. An unknown or empty address finds no record and gives the plain form.
    if (!FFrameLogin || !FTalkMgr)
        return;
    const TTalkClientInfo* account
        = FTalkMgr->ClientSetting()->getTalkClientInfoByUserId(FFrameLogin->edtEMail->text().trimmed());
    FFrameLogin->setLegacy(account && account->IsValidAutInfo() && account->IsLegacyUse());
}

// Checks the input, then starts one of two ways of signing in: the legacy one with a password, or
// the request for a code by e-mail. Both end in a callback that may come much later, so it holds
// the screen by QPointer.
void TfrmMainForm::onBtnLoginClick()
{
    if (!FTalkMgr || !FFrameLogin)
        return;
    QPointer<TfmLogin> frame = FFrameLogin;
    // One sign-in at a time: Enter in a box presses the hidden button too.
    if (frame->IsLoginProcessing())
        return;
    // Blanks around a pasted address would make it another account.
    const QString email = frame->edtEMail->text().trimmed().toLower();
    if (email.isEmpty()) {
        ShowPopupEtc(frame->edtEMail, QStringLiteral("이메일 아이디를 입력해주세요."));
        return;
    }
    // The search starts at the second character, so there must be something before the sign: "a@b"
    // passes, "@b" does not. What follows it is left for the server to judge.
    if (email.indexOf(u'@', 1) < 0) {
        ShowPopupEtc(frame->edtEMail, QStringLiteral("이메일 형식의 아이디를 입력해주세요."));
        return;
    }
    const bool legacy = frame->Legacy();
    // Blanks alone count as no password, but a real one is passed on untrimmed, since blanks may
    // be part of it.
    if (legacy && frame->edtPassword->text().trimmed().isEmpty()) {
        ShowPopupEtc(frame->edtPassword, QStringLiteral("비밀번호를 입력해주세요."));
        return;
    }
    ClosePopupEtc();
    // The screen waits in its processing state; leaving the screen drops the
    // request, so its end finds the screen.
    frame->setIsLoginProcessing(true);
    if (legacy) {
        FTalkMgr->StartLoginLegacyProcess(email, frame->edtPassword->text(), frame->chkAutoLogin->isChecked(),
            [this, frame](const TTalkMgr::TLegacyLoginResult& aOutcome) {
                // A success shows no message here; the main screen comes with the manager's active
                // event.
                if (aOutcome.Ok) {
                    // The processing state stays until the main screen replaces the screen.
                    FLoginFailUnknownCnt = 0;
                    return;
                }
                // A cancelled authentication means the stored record is of no more use, so it is
                // deleted and the address cleared. Other failures keep both, so the user can try
                // again.
                if (aOutcome.AuthCanceled) {
                    Prompt(mtWarning,
                        QStringLiteral(
                            "인증이 취소되었습니다.가입된 계정을 확인하시고 재인증하시기 바랍니다."));
                    RemoveAuthInfo();
                } else {
                    ShowLegacyLoginFailure(aOutcome.ErrorMsg);
                }
                // Checked after the message, during which the screen may have been freed.
                if (frame)
                    frame->setIsLoginProcessing(false);
            });
        return;
    }
    // Kept outside the screen because the sign-in screen is gone by the time the code screen asks
    // for a new code with this address.
    FTempAuthEmail = email;
    // On success no text appears and the code screen follows through the manager's request event.
    // The button is released in both cases.
    FTalkMgr->StartLoginProcessInit(email, [this, frame](TServerResult aResult) {
        const QString text = LoginInitResultText(aResult);
        if (!text.isEmpty())
            Prompt(mtWarning, text);
        if (frame)
            frame->setIsLoginProcessing(false);
    });
}

void TfrmMainForm::ShowLegacyLoginFailure(const QString& aServerText)
{
    // Counts failures in a row. The first three find 0, 1 and 2 and show the server's text, the
    // fourth finds 3 and shows the general one. The count then goes back to 0 and is raised to 1
    // below, so the general text returns on the seventh and the tenth failure.
    if (FLoginFailUnknownCnt >= kLoginFailsWithServerText) {
        FLoginFailUnknownCnt = 0;
        Prompt(mtWarning,
            QStringLiteral("인증 수행에 문제가 발생하였습니다. 잠시 후 재시도하여 주시기 바랍니다"));
    } else {
        // A server text of blanks only would give an empty message box, so a text about the
        // connection takes its place.
        Prompt(mtWarning,
            aServerText.trimmed().isEmpty()
                ? QStringLiteral("서버 접속이 원활하지 않습니다. 잠시 후 재시도하여 주시기 바랍니다")
                : aServerText);
    }
    ++FLoginFailUnknownCnt;
}

// Sends the code, the password or both, depending on the kind of sign-in. While the request runs
// the screen is in its sending state, which blocks another OK or resend.
void TfrmMainForm::onBtnRequestAuthNumOK()
{
    QPointer<TfmRequestAuthNum> frame = FFrameRequestAuthNum;
    if (!frame || frame->Sending())
        return;
    // No parameter means that no sign-in is under way, so there is nothing to confirm.
    const std::optional<TLegacyParam> mode = FTalkMgr ? FTalkMgr->LoginLegacyParam() : std::nullopt;
    if (!mode)
        return;
    // The two are decided separately: the password by the screen's form, the code by the manager's
    // parameter. A box that is not read is sent as an empty string further down, and is not
    // checked for input.
    const bool readPassword = frame->IsLegacyAuth();
    const bool readCode = *mode == lpDefault;
    if (readPassword && frame->edtPassWord->text().trimmed().isEmpty()) {
        ShowPopupEtc(frame->edtPassWord, QStringLiteral("그룹웨어 비밀번호를 입력해주세요."));
        return;
    }
    if (readCode && frame->edtAuthNumber->text().trimmed().isEmpty()) {
        ShowPopupEtc(
            frame->edtAuthNumber, QStringLiteral("이메일(e-mail)로 수신된 인증번호를 입력해주세요."));
        return;
    }
    ClosePopupEtc();
    const int closeOthers = frame->chkTerminateOtherSess->isChecked() ? 1 : 0;
    const int publicPC = frame->chkIsPubPC->isChecked() ? 1 : 0;
    frame->setSending(true);
    FTalkMgr->StartLoginProcess(readCode ? frame->edtAuthNumber->text() : QString(),
        readPassword ? frame->edtPassWord->text() : QString(), FTalkMgr->ClientSetting()->getUUID(),
        closeOthers, publicPC, [this, frame, readCode](TServerResult aResult) {
            // The sending state is deliberately left on here, so the request cannot be made a
            // second time while the session starts.
            if (aResult == srOk) {
                // OK stays off while the session starts.
                if (frame)
                    frame->ShowWaitMesage();
                return;
            }
            // The server no longer knows this sign-in, so retyping the code would not help. A new
            // one is requested without asking the user, and the sending state stays on until
            // RequestNewCode ends.
            if (frame && FTalkMgr->LoginSessionGone() && !FTempAuthEmail.trimmed().isEmpty()) {
                // After this end: a new request ends the one whose end this is.
                QTimer::singleShot(0, this, [this] { RequestNewCode(true); });
                return;
            }
            Prompt(mtWarning, LoginResultText(aResult));
            if (frame)
                frame->setSending(false);
            // After these two results no further try is possible on this screen, so it goes back
            // to the sign-in as the message has announced.
            if (aResult == srCodeExpired || aResult == srTooManyTries) {
                ChangeAsyncUIMode(umLogin);
                return;
            }
            // A refused code is typed anew: the box is empty and has the cursor.
            if (frame && readCode && (aResult == srWrongCode || aResult == srWrongPassword)) {
                // Only the code is cleared; a typed password stays in its box.
                frame->edtAuthNumber->clear();
                frame->edtAuthNumber->setFocus();
            }
        });
}

// Asks for another code at the user's wish. It needs the address remembered by the sign-in screen
// and does nothing while another request runs.
void TfrmMainForm::onBtnRequestAuthReSend()
{
    QPointer<TfmRequestAuthNum> frame = FFrameRequestAuthNum;
    if (!frame || frame->Sending() || FTempAuthEmail.trimmed().isEmpty() || !FTalkMgr)
        return;
    // Set here and taken back in RequestNewCode's callback, on success and on failure.
    frame->setSending(true);
    RequestNewCode(false);
}

void TfrmMainForm::RequestNewCode(bool aSessionGone)
{
    // Shared by the resend button and by the recovery from a lost sign-in; aSessionGone tells them
    // apart. Only in the second case is the user told what happened, as he did not ask for a new
    // code himself.
    QPointer<TfmRequestAuthNum> frame = FFrameRequestAuthNum;
    if (!frame || !FTalkMgr)
        return;
    FTalkMgr->StartLoginProcessInit(FTempAuthEmail, [this, frame, aSessionGone](TServerResult aResult) {
        // A code that did not go out is told, and the countdown of the one
        // before goes on: unless its session is gone, it still counts.
        const QString text = LoginInitResultText(aResult);
        if (!text.isEmpty())
            Prompt(mtWarning, text);
        if (!frame)
            return;
        if (text.isEmpty() && aSessionGone)
            Prompt(mtInformation,
                frame->IsLegacyAuth()
                    ? QStringLiteral("인증 세션이 만료되어 새로 연결하였습니다. 확인을 다시 눌러주세요.")
                    : QStringLiteral("인증 세션이 만료되어 새 인증번호를 발송하였습니다. 이메일로 받은 새 "
                                     "인증번호를 입력해주세요."));
        // Checked a second time because the message above may have been open for long, and the
        // screen may have been left meanwhile.
        if (!frame)
            return;
        frame->setSending(false);
        if (!text.isEmpty())
            return;
        // Starts the screen's countdown anew, for the code just sent. A failed request has
        // returned before this.
        frame->init();
        // The code in the box belonged to the lost sign-in. In the legacy form the password is
        // still good, so it stays and the user only presses OK again.
        if (aSessionGone && !frame->IsLegacyAuth()) {
            frame->edtAuthNumber->clear();
            frame->edtAuthNumber->setFocus();
        }
    });
}

void TfrmMainForm::onBtnRequestAuthCancel()
{
    // The request under way is not cancelled here; FreeScreen does that when the mode is left.
    ChangeAsyncUIMode(umLogin);
}

// Forgets the stored sign-in and puts the sign-in screen back to its empty state. Used after a
// cancelled authentication and for the menu's renewed authentication.
void TfrmMainForm::RemoveAuthInfo()
{
    if (FTalkMgr) {
        // A sign-in under way would start the session just forgotten.
        FTalkMgr->CancelLogin();
        FTalkMgr->ClientSetting()->deleteSetting();
    }
    if (FFrameLogin) {
        FFrameLogin->setIsLoginProcessing(false);
        FFrameLogin->edtEMail->clear();
        // Clearing the address by code has to be followed by this, so that the password box of a
        // legacy account does not stay without an account.
        onLoginFormEmailEditChangeEvent();
    }
    FLoginFailUnknownCnt = 0;
}

// ---------------------------------------------------------------------------
// Menus and keys

void TfrmMainForm::acOpenStoreExecute()
{
    if (FTalkMgr)
        FServices.Desktop->openUrl(QUrl::fromLocalFile(FTalkMgr->GetFileStorePath()));
}

void TfrmMainForm::miOpenLogDirClick()
{
    FServices.Desktop->openUrl(QUrl::fromLocalFile(GetLogDir()));
}

// Signs out of a running session; without one it does nothing, so the tray menu can offer it in
// each mode. A legacy sign-out runs at once, because the user can sign in again with the password,
// while the other kind asks first, as it costs a new authentication.
void TfrmMainForm::acLogoutExecute()
{
    if (!FTalkMgr || !FTalkMgr->Active())
        return;
    if (FTalkMgr->ClientSetting()->IsLegacyUse()) {
        FTalkMgr->doLogoutLegacyProcess(true);
        return;
    }
    if (Prompt(mtConfirmation, QStringLiteral("로그아웃하시면, 인증을 새롭게 받으셔야 합니다."), mbYesNo)
        == mrYes)
        FTalkMgr->doLogoutProcess(true);
}

void TfrmMainForm::acAuthDeleteExecute()
{
    if (Prompt(mtConfirmation, QStringLiteral("인증을 새로 하시겠습니까?"), mbYesNo) != mrNo)
        RemoveAuthInfo();
}

void TfrmMainForm::acExitExecute()
{
    // Goes through the mode and not through close(), which would only put the window away.
    setUIMode(umClose);
}

void TfrmMainForm::OnTrayMenuHandler(int aMenuType)
{
    switch (aMenuType) {
    case tmiOpen:
        BringToForegroundWindow();
        break;
    case tmiLogout:
        acLogoutExecute();
        break;
    case tmiExit:
        setUIMode(umClose);
        break;
    default:
        break;
    }
}

void TfrmMainForm::keyPressEvent(QKeyEvent* aEvent)
{
    // Escape takes the same way as the title bar's close button: closeEvent hides or minimises the
    // window and the session goes on.
    if (aEvent->key() == Qt::Key_Escape) {
        close();
        return;
    }
    // Macros belong to a running session. The key is passed on to the base class afterwards in
    // each case, so a macro does not swallow it.
    if (FTalkMgr && FTalkMgr->Active() && FTalkMgr->MacroMgr())
        FTalkMgr->MacroMgr()->doMacroCheck(MacroKeyOf(*aEvent), aEvent->modifiers());
    TLogForm::keyPressEvent(aEvent);
}

void TfrmMainForm::changeEvent(QEvent* aEvent)
{
    TLogForm::changeEvent(aEvent);
    // This event comes both when the window gains and when it loses the focus; the second check
    // keeps the gain only.
    if (aEvent->type() != QEvent::ActivationChange || !isActiveWindow())
        return;
    if (FIsAppCloseMode || FUIMode != umMain || !FTalkMgr)
        return;
    // A failed signal is logged and ignored: activating the window must work regardless, and no
    // exception may pass into Qt's event handling.
    try {
        FTalkMgr->SignalToNotiAgent();
    } catch (const std::exception& e) {
        AddLog(lolWarn, ExceptionLogText("TfrmMainForm.FormActivate", e));
    }
}

void TfrmMainForm::closeEvent(QCloseEvent* aEvent)
{
    // Set only when the program is ending, by doUIChangeToClose or after a fatal error. Otherwise
    // the close is refused below.
    if (FIsAppCloseMode) {
        aEvent->accept();
        return;
    }
    // Closing only puts the window away; without a tray to bring it back from
    // it is minimised, so it can always be reached again.
    aEvent->ignore();
    if (FServices.Desktop->isSystemTrayAvailable())
        hide();
    else
        showMinimized();
}

// Handles presses on the top area for widgets that have no handlers themselves. The cases run from
// the special to the general: right button on the picture, then picture or names, then the
// background. Returning true keeps the press from going further, for example from a name to the
// area behind it.
bool TfrmMainForm::eventFilter(QObject* aWatched, QEvent* aEvent)
{
    if (aEvent->type() != QEvent::MouseButtonPress)
        return TLogForm::eventFilter(aWatched, aEvent);
    auto* mouse = static_cast<QMouseEvent*>(aEvent);
    if (aWatched == FRetUserImg && mouse->button() == Qt::RightButton) {
        FPmStatus->popup(mouse->globalPosition().toPoint());
        return true;
    }
    // The other buttons on the picture, and a click on the names, lead to the settings.
    const bool onName = aWatched == FLbUserName || aWatched == FLbUserId || aWatched == FLbUserNicName;
    if (aWatched == FRetUserImg || (onName && mouse->button() == Qt::LeftButton)) {
        ShowSetting();
        return true;
    }
    // The top area's background moves the window like the title bar.
    if (aWatched == FLyTop && mouse->button() == Qt::LeftButton && windowHandle()) {
        // Hands the move to the window system, which is the way that also works on Wayland, where
        // a program cannot place its own windows. It needs the native window, hence the check of
        // windowHandle() above.
        windowHandle()->startSystemMove();
        return true;
    }
    return TLogForm::eventFilter(aWatched, aEvent);
}
