#pragma once
// The base of the views that fill a chat window. It holds the bound room and
// connects the room's events to virtual handlers of the concrete view
// (each event reaches at most one view), and it carries the view's requests
// to its window: close, a new title, a size, a minimum size, always-on-top.
// Main thread only.
#include "core/room/ChatRoom.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QFrame;
class QLabel;

class TFrameChatView : public QWidget {
public:
    using TJson = nlohmann::ordered_json;

    explicit TFrameChatView(QWidget* aParent = nullptr);
    // Forgets the room without unbinding it: the window unbinds first.
    ~TFrameChatView() override;

    TChatRoom* ChatRoom() const { return FChatRoom.get(); }
    // Binds the room's events to this view; null unbinds them and marks the room not shown.
    virtual void setChatRoom(std::shared_ptr<TChatRoom> aValue);

    const QString& CaptionTitle() const { return FCaptionTitle; }
    void setCaptionTitle(const QString& aValue);
    QWidget* OwnerForm() const { return FOwnerForm; }
    void setOwnerForm(QWidget* aValue) { FOwnerForm = aValue; }

    virtual void UpdateTitle();
    // True when a message left (the room did not refuse it).
    virtual bool doMsgSend(const QString& aText, bool aFileAttach, const QString& aMacFilePath) = 0;
    virtual void doEmoticonSend(const QString& aEmoticonId) = 0;
    virtual void Deinit() { }
    virtual void FormActivate() { }
    virtual void FormDeactivate() { }
    virtual void ActivateByNotiClicked() { }
    // The room manager's emoticon catalogue arrived.
    virtual void EmoticonListSynced() { }

    // A small notice under aTarget; a click on it closes it.
    void ShowPopupNoti(QWidget* aTarget, const QString& aMessage);
    // The notice's text while it is shown, else empty.
    QString PopupNotiText() const;

    std::function<void()> OnTitleUpdateEvent;
    std::function<void()> OnChatViewClose;
    std::function<void()> OnChatViewNewMsg;
    std::function<void()> OnInitComplete;
    std::function<void(int aWidth, int aHeight)> OnFormResizeRequest;
    std::function<void(int aWidth, int aHeight)> OnFormMinResizeRequest;
    std::function<void(bool aValue)> OnFormAlwaysOnTopRequest;

protected:
    virtual void onChatRoomNewMsgEvent(TKeyedMsgList& aMsgList, EShowWay aShowWay) = 0;
    virtual void onChatRoomMsgReadEvent(
        const QString& aReadTalkId, const QDateTime& aFromDate, const QDateTime& aToDate)
        = 0;
    virtual void onChatRoomMsgPubComplete(
        const QString& aMsgId, const QDateTime& aDate, EMsgStatus aMsgStatus)
        = 0;
    virtual void onChatRoomFileUploadStatusEvent(const THttpFileStatusMsgObj& aMsgObj) = 0;
    virtual void onChatRoomFileDownloadStatusEvent(const THttpFileStatusMsgObj& aMsgObj) = 0;
    virtual void onChatRoomMoreUnreadMsgEvent(bool aMoreUnreadMsg) = 0;
    virtual void onChatRoomAssignSecretKey(bool aValue) = 0;
    virtual void OnChatRoomAddManualMsgEvent(const TJson& aJsonMsg, EShowWay aShowWay) = 0;
    virtual void onChatRoomTalkUserInOutEvent(const QString& aTalkId, bool aIsAdd) = 0;
    virtual void OnChatRoomUpdateBudyProfile(TBuddy& aBuddy) = 0;
    virtual void OnChatRoomTitleUpdateEvent(TChatRoom& aChatRoom) = 0;
    // A notice of the room for the user (a send the room refused).
    virtual void onChatRoomShowMessage(const QString& aText) = 0;
    // The user's invitation to the secret room is on its way, checked, failed or done.
    virtual void onChatRoomInvitationState(TChatRoom::EInvitationState aState) = 0;

    // Fires OnInitComplete, then asks the room for its members' thumbnails.
    virtual void DoInitComplete();

    std::shared_ptr<TChatRoom> FChatRoom;
    QString FCaptionTitle;

private:
    QWidget* FOwnerForm = nullptr;
    QFrame* FPopNoti = nullptr;
    QLabel* FTxtPopup = nullptr;
};
