#pragma once
// The talk view of one-to-one, group and secret rooms: the chat page above
// the message input. It starts the page, turns the room's messages into page
// rows and keeps their state (send state, read counts, transfers) current.
// TFrameChatViewVM: the view of meeting rooms, which shows nothing of its own.
#include "ui/chat/ChatView.h"

class IDesktop;
class IUserPrompt;
class TFrmMsgInput;
class TFrmWebBrowser;
class QTimer;

// What a chat view needs of the world outside the window.
struct TChatViewServices {
    IUserPrompt* Prompt = nullptr; // not owned
    IDesktop* Desktop = nullptr; // not owned
    QString TemplateFolder; // the executable's folder when empty
};

class TFrameChatViewTalk : public TFrameChatView {
public:
    TFrameChatViewTalk(const TChatViewServices& aServices, QWidget* aParent = nullptr);
    ~TFrameChatViewTalk() override;

    void setChatRoom(std::shared_ptr<TChatRoom> aValue) override;
    void UpdateTitle() override;
    void doMsgSend(const QString& aText, bool aFileAttach, const QString& aMacFilePath) override;
    void doEmoticonSend(const QString& aEmoticonId) override;
    void Deinit() override;
    void FormActivate() override;
    void FormDeactivate() override;

    // Shows one message of the room; the caller keeps the object.
    void addWRMsg(EMsgStatus aMsgStatus, const TJson& aJsonMsg, EShowWay aShowWay);
    // Scrolls to the top, or (later, once for a burst) to the bottom while the page follows.
    void doScroll(bool aBottom, bool aForce);
    // The zoom level the page and the input use (the window's).
    std::function<int()> ZoomLevel;

    TFrmWebBrowser* Browser() const { return FWb; }
    TFrmMsgInput* MsgInput() const { return FFrmMsgInput; }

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

private:
    // The page is ready: the user's id, zoom, member pictures, then the room's latest messages.
    void onWBProfileLoading();
    // The page did not load: the room still opens, so the window finishes starting.
    void onTemplateFailed();
    void onWBCmdCall(const QString& aUrl, bool aIsCmd);
    void onInputComplete(const QString& aText, bool aFileAttach, bool aIsEmoticon);

    TChatViewServices FServices;
    TFrmWebBrowser* FWb;
    TFrmMsgInput* FFrmMsgInput;
    QTimer* FTmScrollSendDelay;
    bool FIsScrollEnd = true;
};

class TFrameChatViewVM : public TFrameChatView {
public:
    using TFrameChatView::TFrameChatView;
    void doMsgSend(const QString&, bool, const QString&) override { }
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
};
