#pragma once
// The window of one open chat room: borderless with the program's chrome, one
// chat view chosen by the room type, its place and size kept per room in
// chatroom.ini. The room manager makes it through IChatRoomForm; it frees
// itself when closed. Forwarded messages wait until the view has started.
// Main thread only.
#include "core/room/ChatRoomForm.h"
#include "ui/chat/ChatRoomIni.h"
#include "ui/chat/ChatViewTalk.h"
#include "ui/forms/ConstrainedForm.h"

#include <deque>

class TFrameFormDefault;
class QTimer;

struct TChatFormServices {
    TChatViewServices View;
    std::function<TChatDisplays()> Displays = &TChatDisplays::Current;
    // The option that keeps window positions (on by default).
    std::function<bool()> PosSave;
};
// The services of a real run over the main window's prompt and desktop.
TChatFormServices DesktopChatFormServices(IUserPrompt& aPrompt, IDesktop& aDesktop);

class TfrmChat : public TConstrainedForm, public IChatRoomForm {
public:
    TfrmChat(TChatFormServices aServices, const QString& aRoomID, ERoomType aChatRoomType);
    ~TfrmChat() override;

    // IChatRoomForm
    void setAppSettingPath(const QString& aPath) override;
    void setChatRoom(std::shared_ptr<TChatRoom> aChatRoom) override;
    TChatRoom* getChatRoom() const override;
    void Show() override;
    void ShowByNotiClicked() override;
    bool IsActive() const override;
    void doMsgSend(const QString& aText, bool aFileAttach) override;
    void doEmoticonSend(const TJson& aEmoticon) override;
    void ReserveForwardTextMsg(const QString& aText) override;
    void ReserveForwardAttachMsg(const QString& aFilePath) override;
    void ReserveForwardEmoticonMsg(TJson aEmoticon) override;
    void updateDomainPolicy() override { }
    void EmoticonListSynced() override;
    void Release() override;
    void CloseNow() override;

    const QString& TagRoomID() const { return FTagRoomID; }
    ERoomType RoomType() const { return FRoomType; }
    TFrameChatView* FrameChatView() const { return FFrameChatView; }
    bool Inited() const { return FInited; }
    void doEmoticonSend(const QString& aEmoticonId);
    int ZoomLevel() const { return FZoomLevel; }
    // Kept from 0 to 9; other values are ignored.
    void SetZoomLevel(int aValue);
    void IncZoomLevel() { SetZoomLevel(FZoomLevel + 1); }
    void DecZoomLevel() { SetZoomLevel(FZoomLevel - 1); }
    bool FormAlwaysOnTop() const { return FFormAlwaysOnTop; }
    void setFormAlwaysOnTop(bool aValue);
    QString IniPath() const;

protected:
    void changeEvent(QEvent* aEvent) override;
    void closeEvent(QCloseEvent* aEvent) override;
    // The view's keys (close, zoom, load all), once the view has started.
    void keyPressEvent(QKeyEvent* aEvent) override;

private:
    struct TMsgForward {
        enum { mftText, mftAttach, mftEmoticon } MsgType;
        QString MsgText;
        TJson JsonObj;
    };

    void loadSetting();
    void saveSetting();
    void onInitComplete();
    void onTitleUpdate();
    void ProcessMsgForward();

    TChatFormServices FServices;
    const QString FTagRoomID;
    const ERoomType FRoomType;
    TFrameFormDefault* FFrameFormDefault;
    TFrameChatView* FFrameChatView = nullptr;
    QTimer* FTmClose;
    QString FAppSettingPath;
    bool FInited = false;
    bool FFormAlwaysOnTop = false;
    int FZoomLevel = 0;
    std::deque<TMsgForward> FMsgForwardObjList;
};
