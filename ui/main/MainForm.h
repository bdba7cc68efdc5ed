#pragma once
// The main window. It starts logging, creates the session orchestrator at its
// first showing, handles the orchestrator's events and switches its content
// area between the screens (UI modes): the code screen, the sign-in screen,
// the main screen and the close mode. It also carries the user's own picture
// and names, the main menu, the presence menu, the tray item and the exit.
//
// Screens are never freed inside one of their own handlers: event handlers
// change the mode through a 2 ms timer, and every mode change builds the new
// screen from a 10 ms timer. Main thread only.
#include "ui/forms/ConstrainedForm.h"
#include "ui/forms/UiServices.h"
#include "ui/update/UpdateCheck.h"

#include <QHash>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

class ILauncherBadge;
class QAction;
class QLabel;
class QMenu;
class QTimer;
class QToolButton;
class TBuddy;
class TFrameFormDefault;
class TNamePopup;
class TQtTrayItem;
class TfrmComfirmInviteSecretRoom;
class TfrmSetting;
class TTalkMgr;
class TUpdater;
class TfmLogin;
class TfmMain;
class TfmRequestAuthNum;

enum EUIMode { umNone, umRequestAuthNum, umLogin, umMain, umClose };

// How long a quit lets a sign-out's request on its way reach the server.
inline constexpr std::chrono::milliseconds kSignOutWaitAtQuit { 3000 };

// What the main window is given from outside.
struct TMainFormServices {
    IUserPrompt* Prompt = nullptr; // message boxes; not owned
    IDesktop* Desktop = nullptr; // tray host and opener; not owned
    ILauncherBadge* Launcher = nullptr; // unread count on the launcher; not owned, may be null
    TUiClock Clock; // the countdowns of the code screen and of invitations
    // Makes the session orchestrator at the first showing.
    std::function<std::unique_ptr<TTalkMgr>()> MakeTalkMgr;
    TUpdateSettings Update; // where updates come from; no checks without a server
    std::chrono::milliseconds SignOutWaitAtQuit = kSignOutWaitAtQuit;
};
// Message boxes, the desktop and the clock of a real run; the orchestrator
// reaches the service where option.ini says.
TMainFormServices DesktopMainFormServices();

class TfrmMainForm : public TLogForm {
public:
    explicit TfrmMainForm(TMainFormServices aServices, QWidget* aParent = nullptr);
    ~TfrmMainForm() override;

    EUIMode UIMode() const { return FUIMode; }
    // Frees the current screen and builds the one of aValue 10 ms later;
    // nothing when the mode does not change.
    void setUIMode(EUIMode aValue);
    // setUIMode 2 ms later; of several requests in that time the last counts.
    void ChangeAsyncUIMode(EUIMode aMode);

    // The callout next to aTarget with a short message (input errors).
    void ShowPopupEtc(QWidget* aTarget, const QString& aMsg);
    void ClosePopupEtc();
    void ShowPopupNameIsEmpty();
    void BringToForegroundWindow();
    // The settings dialog, modal, placed at the mouse against aCaller (the
    // main window when null); the one open already comes forward instead.
    void ShowSetting(QWidget* aCaller = nullptr);
    // The about dialog, modal, centred on the main window; the update the
    // user chooses there follows once it has closed.
    void ShowAbout();

    // The update agent found an update: the badge, the alert, then the update.
    void UpdateNotified();
    // Downloads, checks and opens the installer package (also the badge's click).
    void StartUpdate();
    TUpdater* Updater() const { return FUpdater.get(); }
    QToolButton* UpdateBadge() const { return FImgUpdate; }

    // The window's size for a screen of that height.
    static QSize FormSizeForScreenHeight(int aScreenHeight);
    // The program's folder in the user's data folder ("<data>/Pelko/Sondric/").
    static QString GetAppDir();
    // The folder of the program's logs.
    static QString GetLogDir();

    // What other parts of the window and the tests reach.
    TTalkMgr* TalkMgr() const { return FTalkMgr.get(); }
    TfmLogin* FrameLogin() const;
    TfmRequestAuthNum* FrameRequestAuthNum() const;
    TfmMain* FrameMain() const;
    TFrameFormDefault* Chrome() const { return FFrameFormDefault; }
    TQtTrayItem* TrayItem() const { return FTrayPopup; }
    TNamePopup* NamePopup() const { return FPopSetNameNoti; }
    QMenu* MainMenu() const { return FPmMainMenu; }
    QMenu* StatusMenu() const { return FPmStatus; }
    QWidget* TopArea() const { return FLyTop; }
    QWidget* ConnectingLayer() const { return FLyConnecting; }
    // Shown while the store cannot write what arrives.
    QLabel* StoreNotice() const { return FLbStoreNotice; }
    // Shown when the session found no port for its desktop notices.
    QLabel* NotiLinkNotice() const { return FLbNotiLinkNotice; }
    bool IsAppCloseMode() const { return FIsAppCloseMode; }
    // The open secret-room invitation of a room, or null.
    TfrmComfirmInviteSecretRoom* SecretRoomConfirmPopup(const QString& aRoomId) const;

protected:
    void showEvent(QShowEvent* aEvent) override;
    void closeEvent(QCloseEvent* aEvent) override;
    void keyPressEvent(QKeyEvent* aEvent) override;
    void changeEvent(QEvent* aEvent) override;
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    void BuildTopArea(QWidget* aContent);
    void BuildMenus();
    void InitFormMinSize();
    void StartTalk();
    void AssignTalkMgrEvents();
    void showTrayIcon();
    void showLoading();
    void FreeScreen(EUIMode aMode);
    void tmUIChangeTimer();
    void doMainMenuUpdate(EUIMode aMode);
    void doUIChangeToRequestAuthNum();
    void doUIChangeToLogin();
    void doUIChangeToMain();
    void doUIChangeToClose();
    void doUpdateMyProfile(bool aRequestThumbnail);
    void DrawMyPicture(TBuddy& aMe);
    TModalResult Prompt(TMsgDlgType aType, const QString& aText, TMsgDlgButtons aButtons = mbOK);

    // The orchestrator's events.
    void onBuddyProfileUpdateEvent(TBuddy* aBuddy, bool aIsSelfDevice);
    void onBuddyStateUpdateEvent(TBuddy* aBuddy);
    void noUserNameNotify();
    void onProtocolDismatch();
    void DevUnauthorized();
    void TMUnAuthorizedTimerTimer();
    void onNotiMgrStatusEvent(bool aConnected);
    void onStoreWriteStateEvent(bool aFailing);
    void onFatalError(const QString& aMessage);
    // The desktop found no application for what the user opened.
    void onShellOpenFailed(const QString& aTarget);
    void doPluginAppInit();
    void OnConfirmSecretRoomInviteEvent(const QString& aMsg, const QString& aRoomId,
        const QString& aFromTalkId, const QString& aFromName, const QString& aFromUserId);
    void OnConfirmSecretRoomInviteCancelEvent(const QString& aRoomId);

    // The sign-in screens' handlers.
    void onBtnLoginClick();
    // The message of a failed password sign-in: the server's text three
    // times, then the general one.
    void ShowLegacyLoginFailure(const QString& aServerText);
    void onLoginFormEmailEditChangeEvent();
    void onBtnRequestAuthNumOK();
    void onBtnRequestAuthReSend();
    // Asks for a new temporary session, and with it a new code, for the
    // sign-in's address while the code screen waits in its sending state.
    // aSessionGone: the server no longer knew the one before, whose code is
    // cleared; the user is told to use the new one.
    void RequestNewCode(bool aSessionGone);
    void onBtnRequestAuthCancel();
    void RemoveAuthInfo();

    // Menus.
    void acOpenStoreExecute();
    void miOpenLogDirClick();
    void acLogoutExecute();
    void acAuthDeleteExecute();
    void acExitExecute();
    void OnTrayMenuHandler(int aMenuType);

    TMainFormServices FServices;
    std::unique_ptr<TTalkMgr> FTalkMgr;
    std::unique_ptr<TUpdater> FUpdater;
    bool FFirstStart = true;
    EUIMode FUIMode = umNone;
    QPointer<TfmLogin> FFrameLogin;
    QPointer<TfmMain> FFrameMain;
    QPointer<TfmRequestAuthNum> FFrameRequestAuthNum;
    QPointer<TfrmSetting> FSetting; // while it is open
    // The open invitation of each room.
    QHash<QString, QPointer<TfrmComfirmInviteSecretRoom>> FSecretRoomConfirmPopupList;
    bool FIsAppCloseMode = false;
    QString FTempAuthEmail;
    TQtTrayItem* FTrayPopup = nullptr;
    int FLoginFailUnknownCnt = 0;
    int FNoUserNameNotifyCnt = 0;
    bool FIsShowingProtocolDismatchPopup = false;
    bool FIsShowingUnathorizedPopup = false;
    EUIMode FRequestedUIMode = umNone;
    QTimer* FUIModeEvtTimer;
    QTimer* FTmUIChange;
    QTimer* FTMUnAuthorizedTimer;

    TFrameFormDefault* FFrameFormDefault;
    QWidget* FLyTop;
    QLabel* FRetUserImg;
    QLabel* FImgEE58;
    QLabel* FLbUserName;
    QLabel* FLbUserId;
    QLabel* FLbUserNicName;
    QLabel* FLbStoreNotice;
    QLabel* FLbNotiLinkNotice;
    QWidget* FLyMain;
    QWidget* FLyConnecting;
    QToolButton* FBtnMainMenu;
    QToolButton* FImgUpdate;
    TNamePopup* FPopSetNameNoti;
    QMenu* FPmMainMenu;
    QMenu* FPmStatus;
    QAction* FMiOption;
    QAction* FMiOpenStore;
    QAction* FMiLogout;
    QAction* FMiReAuth;
};
