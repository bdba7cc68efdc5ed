#pragma once
// The talk view of one-to-one, group and secret rooms: a top bar, the search
// bar, the chat page and the message input. It starts the page, turns the
// room's messages into page rows and keeps their state (send state, read
// counts, transfers) current, sends what the user types, drops or picks, and
// performs the page's commands on later turns of the main thread.
// TFrameChatViewVM: the view of meeting rooms, which shows nothing of its own.
#include "core/emoticon/Emoticon.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/ShownRows.h"
#include "ui/forms/ElidedLabel.h"

#include "foundation/thread/PMsgListener.h"

#include <QPoint>

#include <map>
#include <optional>

class IDesktop;
class IUserPrompt;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class TEmoticonPicker;
class TFrmMsgInput;
class TFrmWebBrowser;
class TSearchObj;
class QTimer;

namespace talkview {

// The deferred actions of the view (the page's commands, drops, pastes, invitations).
enum TWebCallCmdType {
    wccUnknown,
    wccMsgMangePopup,
    wccFileOpen,
    wccFileDown,
    wccLoadPrevMsg,
    wccFileDNFailure,
    wccInfoMsg,
    wccOpenStore,
    wccMsgRetry,
    wccLoadProfile,
    wccLoadTemplete,
    wccFileUpload,
    wccFileUploadEnd,
    wccMsgInputPaste,
    wccContextMenu,
    wccInviteUsers,
    wccFormResize,
    wccGWLink,
    wccProfileClick,
    wccScroll,
    wccDebug,
    wccLoadAllMsg,
    wccCancelEmoticonSending,
    wccConfirmEmoticonSending,
    wccIEESCKeypressed,
    wccIECopyKeypressed,
    wccStopScrollHold,
    wccIncZoomLevel,
    wccDecZoomLevel
};

class TPMsgWebCallMsg : public TPMsgObj {
public:
    explicit TPMsgWebCallMsg(TWebCallCmdType aCmdType = wccUnknown)
        : CmdType(aCmdType)
    {
    }
    TWebCallCmdType CmdType;
    QString InfoMsg; // the URL of a groupware link
    QString TalkID; // a talk id, a list of talk ids, or the page's scrollTop
    QString MsgID; // a message id, or the page's scrollHeight
    QString WriterTalkId;
    QString DLUrl;
    QString FileName;
    QString MacFilePath;
    QString Option; // the page's scroll-end flag
};

} // namespace talkview

// The room dialogs the view opens; each one is optional (a missing one opens
// nothing). A dialog over aOwner belongs to it and goes with it.
struct TTalkViewDialogs {
    // The room title dialog over aOwner, started with aTitle; it goes with
    // aOwner, and aConfirmed hears the edited title when it ends with OK.
    std::function<void(QWidget* aOwner, const QPoint& aPos, const QString& aTitle,
        std::function<void(const QString& aTitle)> aConfirmed)>
        RoomSetting;
    // The add-participants dialog; aInvite takes the chosen talk ids.
    std::function<void(
        QWidget* aOwner, TChatRoom& aRoom, const QPoint& aPos, std::function<void(const QString&)> aInvite)>
        AddUser;
    std::function<void(QWidget* aOwner, TChatRoom& aRoom, const QPoint& aPos)> RoomInfo;
    std::function<void(QWidget* aOwner, TChatRoom& aRoom, const QPoint& aPos)> RoomMacro;
    std::function<void(QWidget* aOwner, TChatRoom& aRoom, const QString& aMsgId, const QPoint& aPos)> Forward;
    std::function<void(TBuddy& aBuddy, QWidget* aOwner)> UserProfile;
    // An attached picture shown in the image viewer.
    std::function<void(QWidget* aOwner, const QString& aPath)> PreviewImage;
    // The captured-image window over aOwner (the chat window), which it goes
    // with; aConfirmed runs when the user confirms the capture.
    std::function<void(QWidget* aOwner, const QImage& aImage, std::function<void()> aConfirmed)>
        ConfirmCapture;
};

// What a chat view needs of the world outside the window.
struct TChatViewServices {
    IUserPrompt* Prompt = nullptr; // not owned
    IDesktop* Desktop = nullptr; // not owned
    QString TemplateFolder; // the executable's folder when empty
    TTalkViewDialogs Dialogs;
};

class TFrameChatViewTalk : public TFrameChatView {
public:
    using TWebCallMsg = talkview::TPMsgWebCallMsg;

    TFrameChatViewTalk(const TChatViewServices& aServices, QWidget* aParent = nullptr);
    ~TFrameChatViewTalk() override;

    void setChatRoom(std::shared_ptr<TChatRoom> aValue) override;
    void UpdateTitle() override;
    bool doMsgSend(const QString& aText, bool aFileAttach, const QString& aMacFilePath) override;
    void doEmoticonSend(const QString& aEmoticonId) override;
    void Deinit() override;
    void FormActivate() override;
    void FormDeactivate() override;
    void ActivateByNotiClicked() override;
    // Rows that show an emoticon's placeholder take its picture, and an open
    // picker its pictures.
    void EmoticonListSynced() override;

    // Shows one message of the room; the caller keeps the object.
    void addWRMsg(EMsgStatus aMsgStatus, const TJson& aJsonMsg, EShowWay aShowWay);
    // Shows a message the user just sent at the end of the page, with the header's time.
    void ShowSentMsg(const TJson& aJsonMsg);
    // Scrolls to the top, or (later, once for a burst) to the bottom while the page follows.
    void doScroll(bool aBottom, bool aForce);
    bool IsScrollEnd() const { return FIsScrollEnd; }
    void SetIsScrollEnd(bool aValue);
    // The page's scroll report: scrollTop, scrollHeight, "N" while not at the end.
    void processScrollMsg(const QString& aTop, const QString& aHeight, const QString& aEndFlag);
    // A new row at the end of a page that follows the end and holds more than
    // kPageRowLimit rows cuts it back to kPageRowsKept; the rows above come back
    // from the store as older pages. While the user reads further up, or loads
    // older messages, nothing is cut: the next new row at the end does it.
    static constexpr int kPageRowLimit = 10 * TChatRoom::kMsgPageSize;
    static constexpr int kPageRowsKept = 8 * TChatRoom::kMsgPageSize;
    const TShownRows& ShownRows() const { return FShownRows; }
    void OpenAttachFile(const QString& aTalkId, const QString& aMsgId);
    void IncZoomLevel();
    void DecZoomLevel();

    // Text, emoticon or typed command from the input frame; false when the
    // room refused the text, which then stays in the input.
    bool OnInpugBoxMsgWrited(const QString& aText, bool aFileAttach, bool aIsEmoticon);
    // Performs a typed ">" command; true when aText was one.
    bool doMarkDown(const QString& aText);
    void doUserInvite(const QString& aInviteUserList);
    // People dropped on the page or the input (talk ids joined by ";"): invited; always handled.
    bool OnObjectInputDropEvent(const QString& aTalkIds);
    void SendInputTextMsg();
    // The file dialog; the chosen file is sent, then (aSendInputAfter) what
    // waits in the input. The dialog belongs to the view and goes with it.
    void sendFile(bool aSendInputAfter);
    void CaptureChatRoom();
    void MsgSendRetry(const QString& aMsgId);
    // The input's emoticon button: the picker, filled from the room manager's catalogue.
    void ShowEmoticonPicker();
    // The emoticon chosen in the picker waits in the page's preview until sent or cancelled.
    const std::optional<TEmoticon>& PreviewEmoticon() const { return FPreviewEmoticon; }
    void SendEmoticonPreview();
    void HideEmoticonPreview();

    // Queues a deferred action; it runs on a later turn of the main thread.
    void PushAsyncMsg(std::unique_ptr<TWebCallMsg> aObj);
    // The view's key handler (the page's Esc arrives here too); true when handled.
    bool FrameKeyDown(int aKey, Qt::KeyboardModifiers aModifiers, const QString& aText);

    // The zoom level the page and the input use (the window's).
    std::function<int()> ZoomLevel;
    // The window's zoom change (true: in); the view then follows with the window's level.
    std::function<void(bool aIn)> OnZoomRequest;

    TFrmWebBrowser* Browser() const { return FWb; }
    TFrmMsgInput* MsgInput() const { return FFrmMsgInput; }
    // Shown under the input while the secret room's invitation failed (sends
    // it again), or can no longer be answered (invites again).
    QPushButton* ResendInvitationButton() const { return FBtResendInvitation; }
    TSearchObj* SearchObj() const { return FSearchObj; }
    TEmoticonPicker* EmoticonPicker() const { return FPopEmoticon; }
    QMenu* RoomMenu() const { return FPmRoomMenu; }
    QMenu* MsgMenu() const { return FPmMsgMan; }
    QMenu* RetryMenu() const { return FPmMsgRetry; }
    QString ManageMsgId() const { return FManageMsgId; }
    TPMsgListener* WebCallBackMsgReceiver() const { return FWebCallBackMsgReceiver; }
    // The error popup's text while it is shown, else empty.
    QString ErrorPopupText() const;
    QWidget* ErrorPopup() const { return FPopError; }
    // Where menus open; the mouse position unless set (screenshots fix it).
    std::function<QPoint()> MenuPos;

protected:
    void onChatRoomNewMsgEvent(TKeyedMsgList& aMsgList, EShowWay aShowWay) override;
    void onChatRoomMsgReadEvent(
        const QString& aReadTalkId, const QDateTime& aFromDate, const QDateTime& aToDate) override;
    void onChatRoomMsgPubComplete(
        const QString& aMsgId, const QDateTime& aDate, EMsgStatus aMsgStatus) override;
    void onChatRoomFileUploadStatusEvent(const THttpFileStatusMsgObj& aMsgObj) override;
    void onChatRoomFileDownloadStatusEvent(const THttpFileStatusMsgObj& aMsgObj) override;
    void onChatRoomMoreUnreadMsgEvent(bool aMoreUnreadMsg) override;
    void onChatRoomAssignSecretKey(bool aValue) override;
    void OnChatRoomAddManualMsgEvent(const TJson& aJsonMsg, EShowWay aShowWay) override;
    void onChatRoomTalkUserInOutEvent(const QString& aTalkId, bool aIsAdd) override;
    void OnChatRoomUpdateBudyProfile(TBuddy& aBuddy) override;
    void OnChatRoomTitleUpdateEvent(TChatRoom& aChatRoom) override;
    void onChatRoomShowMessage(const QString& aText) override;
    void onChatRoomInvitationState(TChatRoom::EInvitationState aState) override;
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    // The page is ready: the user's id, zoom, member pictures, then the room's latest messages.
    void onWBProfileLoading();
    // The page did not load: the room still opens, so the window finishes starting.
    void onTemplateFailed();
    void onWBCmdCall(const QString& aUrl, bool aIsCmd);
    void WebCallBackMsgReceive(std::unique_ptr<TPMsgObj> aMsg);
    void LoadAllMsg();
    bool SecretRoomWithoutKey() const;
    // A secret room without its key: the input says what it waits for, or
    // that the invitation failed, with the button to send it again.
    void ShowSecretRoomWait();
    void ShowErrorPopup(const QString& aText);
    void OpenMenu(QMenu* aMenu);
    QPoint DialogPos() const;
    void ChangeLogLevel(const QString& aText);
    void doUserInviteProcess(const QString& aList);
    void doMsgBitmapPaste();
    bool MsgBitmapPasteNotify();
    void SendPicture(const QImage& aImage, const QString& aPrefix);
    // Asks the captured-image window about aImage; aConfirmed runs once the
    // user confirms it, while this view lives.
    void ConfirmPicture(const QImage& aImage, std::function<void()> aConfirmed);
    void ConfirmRoomExit();
    void ShowRoomSetting();
    // Tells the user a request's outcome in a notice over the view, while the view lives; what
    // waited behind the request goes on meanwhile.
    std::function<void(const QString& aText)> NoticeToUser();
    void ShowAddUser();
    void ShowRoomInfo();
    void ForwardOrMemo(bool aMemo);
    void BuildMenus();
    void ShowEmoticonPreview(const TEmoticon& aEmoticon);
    // The room manager's emoticon catalogue; null without a room.
    const TEmoticonCatalogue* Catalogue() const;
    // Cuts the rows at the top of a page that follows the end and holds too many.
    void TrimShownRows();

    TChatViewServices FServices;
    QWidget* FLyTop;
    QLabel* FRetUserImage;
    // Long member lists and dates are cut with "…" in a narrow window.
    TElidedLabel* FLbRoomTitle;
    TElidedLabel* FLbRoomcomment;
    QToolButton* FBtPopupMenu;
    TSearchObj* FSearchObj;
    TFrmWebBrowser* FWb;
    TFrmMsgInput* FFrmMsgInput;
    QPushButton* FBtResendInvitation;
    QTimer* FTmScrollSendDelay;
    // The header follows its members' profiles once per turn: a sync changes
    // many members of a large room at a time.
    QTimer* FTmUpdateTitle;
    QLabel* FPopError;
    QTimer* FTmPopErr;
    TEmoticonPicker* FPopEmoticon;
    std::optional<TEmoticon> FPreviewEmoticon;
    QMenu* FPmRoomMenu = nullptr;
    QMenu* FPmInputMenu = nullptr;
    QMenu* FPmMsgMan = nullptr;
    QMenu* FPmMsgRetry = nullptr;
    QAction* FMiAddUser = nullptr;
    QAction* FMiCopy = nullptr;
    QAction* FMiCopySep = nullptr; // the separator after "복사"
    QAction* FMiRoomExit = nullptr; // off while the room's exit is on its way
    QAction* FMiMemo = nullptr;
    QAction* FMiPasteImage = nullptr;
    QAction* FMiRetryMsg = nullptr;
    TPMsgListener* FWebCallBackMsgReceiver = nullptr; // lent by the pool
    // The latest scroll report not yet performed: reports that follow each
    // other only update it, so they never crowd user commands out of the queue.
    std::optional<TWebCallMsg> FPendingScroll;
    TShownRows FShownRows;
    // The shown rows whose emoticon the catalogue did not know, by message id.
    struct TEmoticonRef {
        QString Dir;
        QString Name;
    };
    std::map<QString, TEmoticonRef> FEmoticonPlaceholders;
    int FRoomTitleChangeMsgSubsID = 0;
    QString FManageMsgId;
    bool FIsScrollEnd = true;
    bool FJSScrollEvtActive = false;
};

class TFrameChatViewVM : public TFrameChatView {
public:
    using TFrameChatView::TFrameChatView;
    bool doMsgSend(const QString&, bool, const QString&) override { return false; }
    void doEmoticonSend(const QString&) override { }

protected:
    void onChatRoomNewMsgEvent(TKeyedMsgList&, EShowWay) override { }
    void onChatRoomMsgReadEvent(const QString&, const QDateTime&, const QDateTime&) override { }
    void onChatRoomMsgPubComplete(const QString&, const QDateTime&, EMsgStatus) override { }
    void onChatRoomFileUploadStatusEvent(const THttpFileStatusMsgObj&) override { }
    void onChatRoomFileDownloadStatusEvent(const THttpFileStatusMsgObj&) override { }
    void onChatRoomMoreUnreadMsgEvent(bool) override { }
    void onChatRoomAssignSecretKey(bool) override { }
    void OnChatRoomAddManualMsgEvent(const TJson&, EShowWay) override { }
    void onChatRoomTalkUserInOutEvent(const QString&, bool) override { }
    void OnChatRoomUpdateBudyProfile(TBuddy&) override { }
    void OnChatRoomTitleUpdateEvent(TChatRoom&) override { }
    void onChatRoomShowMessage(const QString&) override { }
    void onChatRoomInvitationState(TChatRoom::EInvitationState) override { }
};
