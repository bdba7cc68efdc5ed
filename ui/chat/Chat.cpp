/*
 * Hosts one chat view inside the window frame and carries calls both ways: the form's methods pass
 * down to the view, and the view's callbacks come back as title, size, zoom, on-top and close
 * requests. setAppSettingPath has to come before setChatRoom, which reads the room's saved place
 * from chatroom.ini under that path. Without a room there is no view, so the methods that pass a
 * call on test for one first. Reserved forwards wait in FMsgForwardObjList until the view reports
 * that it has started. Settings are written when the on-top state changes and in the destructor.
 */
#include "ui/chat/Chat.h"

#include "foundation/base/AppOption.h"
#include "foundation/base/Logger.h"
#include "foundation/base/ShownText.h"
#include "foundation/jsonspec/TalkJsonSpec.h"
#include "ui/forms/FrameFormDefault.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

TChatFormServices DesktopChatFormServices(IUserPrompt& aPrompt, IDesktop& aDesktop)
{
    // Prompt and desktop are kept by address, so both must outlive every window made with these
    // services. Displays keeps its default from the struct.
    TChatFormServices services;
    services.View.Prompt = &aPrompt;
    services.View.Desktop = &aDesktop;
    // The option is read at each load and save, so a change also takes effect for windows already
    // open.
    services.PosSave = [] { return AppOption().getBoolOption(aotChatRoomPosSave, true); };
    return services;
}

TfrmChat::TfrmChat(TChatFormServices aServices, const QString& aRoomID, ERoomType aChatRoomType)
    : FServices(std::move(aServices))
    , FTagRoomID(aRoomID)
    , FRoomType(aChatRoomType)
    , FFrameFormDefault(new TFrameFormDefault(this))
    , FTmClose(new QTimer(this))
{
    // An accepted close also deletes the window, and the destructor then saves the settings.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Talking Room"));
    setObjectName(QStringLiteral("ChatForm%1").arg(QRandomGenerator::global()->bounded(10000000)));
    if (FRoomType == rtVM) {
        SetMinSize(410, 429);
        resize(410, 429);
        AddLog(lolDebug, QStringLiteral("TfrmChat.InitFormMinSize / Height : 429"));
        FFrameFormDefault->init(false, ftNone, QString());
    } else {
        SetMinSize(chatplacement::kMinWidth, chatplacement::kMinHeight);
        resize(chatplacement::DefaultSize(FServices.Displays().ScreenSize.height()));
        FFrameFormDefault->init(false, ftGray, QString());
        FFrameFormDefault->setOnCloseClick([this] { close(); });
    }
    auto* content = new QVBoxLayout(FFrameFormDefault->ContentArea());
    content->setContentsMargins(0, 0, 0, 0);
    // The view asks to close from inside its own code. The timer lets that call return before the
    // window starts to close.
    FTmClose->setSingleShot(true);
    FTmClose->setInterval(1);
    connect(FTmClose, &QTimer::timeout, this, [this] { close(); });
}

TfrmChat::~TfrmChat()
{
    // The order matters: saveSetting finds the room through the view, so it has to run before the
    // room is taken away. The view itself is a child widget and is freed with the window.
    if (FFrameChatView) {
        FFrameChatView->Deinit();
        FMsgForwardObjList.clear();
        if (FFrameChatView->ChatRoom()) {
            saveSetting();
            FFrameChatView->setChatRoom(nullptr);
        }
    }
    // Called even when no room was ever set.
    if (OnChatRoomDestroy)
        OnChatRoomDestroy(FTagRoomID);
}

void TfrmChat::setAppSettingPath(const QString& aPath)
{
    FAppSettingPath = aPath;
    // An empty path stays empty, which saveSetting takes as a reason not to write. A path "a/b"
    // becomes "a/b/", giving "a/b/chatroom.ini".
    if (!FAppSettingPath.isEmpty() && !FAppSettingPath.endsWith(u'/'))
        FAppSettingPath += u'/';
}

QString TfrmChat::IniPath() const
{
    return FAppSettingPath + QStringLiteral("chatroom.ini");
}

void TfrmChat::setChatRoom(std::shared_ptr<TChatRoom> aChatRoom)
{
    if (FFrameChatView) {
        // The member is cleared first, so a callback raised while the old view shuts down finds no
        // view here.
        TFrameChatView* old = std::exchange(FFrameChatView, nullptr);
        old->Deinit();
        old->setChatRoom(nullptr);
        delete old;
    }
    if (!aChatRoom)
        return;
    TFrameChatView* view = nullptr;
    // The view's class follows the id of the new room, while sizes and titles follow the type
    // given to the constructor, so the two have to agree.
    if (getRoomType(aChatRoom->RoomId()) == rtVM) {
        view = new TFrameChatViewVM(FFrameFormDefault->ContentArea());
    } else {
        auto* talk = new TFrameChatViewTalk(FServices.View, FFrameFormDefault->ContentArea());
        talk->ZoomLevel = [this] { return FZoomLevel; };
        talk->OnZoomRequest = [this](bool aIn) { aIn ? IncZoomLevel() : DecZoomLevel(); };
        view = talk;
    }
    FFrameChatView = view;
    // Zoom level, place and callbacks are all set before the room is handed over in the last line,
    // so the view starts with the saved zoom and no callback it raises is lost.
    loadSetting();
    FFrameFormDefault->ContentArea()->layout()->addWidget(view);
    view->setOwnerForm(this);
    view->OnChatViewClose = [this] { FTmClose->start(); };
    view->OnChatViewNewMsg = [] {};
    view->OnInitComplete = [this] { onInitComplete(); };
    view->OnTitleUpdateEvent = [this] { onTitleUpdate(); };
    view->OnFormResizeRequest = [this](int aWidth, int aHeight) { resize(aWidth, aHeight); };
    view->OnFormMinResizeRequest = [this](int aWidth, int aHeight) { SetMinSize(aWidth, aHeight); };
    view->OnFormAlwaysOnTopRequest = [this](bool aValue) { setFormAlwaysOnTop(aValue); };
    view->setChatRoom(std::move(aChatRoom));
}

TChatRoom* TfrmChat::getChatRoom() const
{
    return FFrameChatView ? FFrameChatView->ChatRoom() : nullptr;
}

void TfrmChat::loadSetting()
{
    // Settings are read under FTagRoomID but saved under the room's own id, so a room finds them
    // again only if the two are equal.
    if (FTagRoomID.isEmpty())
        return;
    const chatplacement::TLoaded loaded = chatplacement::Load(IniPath(), FTagRoomID, FRoomType,
        FServices.PosSave ? FServices.PosSave() : true, FServices.Displays());
    FZoomLevel = loaded.ZoomLevel;
    move(loaded.Pos);
    // A VM room keeps the size from the constructor; only its position is restored.
    if (FRoomType != rtVM)
        resize(loaded.Size);
    // Set directly, since setFormAlwaysOnTop would write the settings back while they are being
    // loaded.
    FFormAlwaysOnTop = loaded.AlwaysOnTop;
    if (FFormAlwaysOnTop)
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

void TfrmChat::saveSetting()
{
    if (!getChatRoom() || getChatRoom()->RoomId().isEmpty() || FAppSettingPath.isEmpty())
        return;
    chatplacement::TSaved state;
    state.ZoomLevel = FZoomLevel;
    state.Geometry = QRect(pos(), size());
    // indexOf gives -1 for a screen not in the list; that is saved as 0, the first screen.
    state.Monitor = std::max(0, int(QGuiApplication::screens().indexOf(screen())));
    state.NormalState = !(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    state.AlwaysOnTop = FFormAlwaysOnTop;
    if (!chatplacement::Save(
            IniPath(), getChatRoom()->RoomId(), FServices.PosSave ? FServices.PosSave() : true, state))
        AddLog(lolError, QStringLiteral("TfrmChat.saveSetting / Exception : cannot write ") + IniPath());
}

void TfrmChat::onInitComplete()
{
    // A VM room is not activated here and sends no forwards. FInited, set for both kinds, lets
    // keyPressEvent pass keys to the view.
    if (getChatRoom() && FRoomType != rtVM) {
        getChatRoom()->setFormActivate(true);
        ProcessMsgForward();
    }
    FInited = true;
}

void TfrmChat::onTitleUpdate()
{
    if (!FFrameChatView)
        return;
    setWindowTitle(ShownLine(FFrameChatView->CaptionTitle()));
    if (FRoomType != rtVM)
        FFrameFormDefault->init(false, ftGray, FFrameChatView->CaptionTitle());
}

void TfrmChat::ProcessMsgForward()
{
    // The list is emptied before anything is sent, so each item goes out once and one reserved
    // meanwhile does not disturb the loop.
    std::deque<TMsgForward> list = std::exchange(FMsgForwardObjList, {});
    for (const TMsgForward& item : list) {
        switch (item.MsgType) {
        case TMsgForward::mftText:
            doMsgSend(item.MsgText, false);
            break;
        case TMsgForward::mftAttach:
            doMsgSend(item.MsgText, true);
            break;
        case TMsgForward::mftEmoticon:
            // doEmoticonSend would drop a null object silently, so it is logged here; the items
            // after it are still sent.
            if (item.JsonObj.is_null())
                AddLog(lolWarn,
                    QStringLiteral(
                        "TfrmChat.ProcessMsgForward / failure! / The JSONObject of Emoticon is nil!"));
            else
                doEmoticonSend(item.JsonObj);
            break;
        }
    }
}

void TfrmChat::Show()
{
    show();
}

void TfrmChat::ShowByNotiClicked()
{
    // An open window may be minimised or behind others: it comes back as it
    // was (maximised stays maximised) and in front, with the keyboard.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    if (FFrameChatView)
        FFrameChatView->ActivateByNotiClicked();
}

bool TfrmChat::IsActive() const
{
    return isActiveWindow();
}

void TfrmChat::doMsgSend(const QString& aText, bool aFileAttach)
{
    if (FFrameChatView)
        FFrameChatView->doMsgSend(aText, aFileAttach, QString());
}

void TfrmChat::doEmoticonSend(const QString& aEmoticonId)
{
    if (FFrameChatView && !aEmoticonId.trimmed().isEmpty())
        FFrameChatView->doEmoticonSend(aEmoticonId);
}

void TfrmChat::doEmoticonSend(const TJson& aEmoticon)
{
    if (!aEmoticon.is_null())
        doEmoticonSend(TTalkJsonSpec::JsonToRawByteString(aEmoticon));
}

void TfrmChat::EmoticonListSynced()
{
    if (FFrameChatView)
        FFrameChatView->EmoticonListSynced();
}

void TfrmChat::ReserveForwardTextMsg(const QString& aText)
{
    FMsgForwardObjList.push_back({ TMsgForward::mftText, aText, {} });
}

void TfrmChat::ReserveForwardAttachMsg(const QString& aFilePath)
{
    FMsgForwardObjList.push_back({ TMsgForward::mftAttach, aFilePath, {} });
}

void TfrmChat::ReserveForwardEmoticonMsg(TJson aEmoticon)
{
    FMsgForwardObjList.push_back({ TMsgForward::mftEmoticon, QString(), std::move(aEmoticon) });
}

void TfrmChat::Release()
{
    // Deletion waits for the event loop, so this may be called from the window's own code.
    // CloseNow deletes at once: nothing may touch the window after it returns.
    deleteLater();
}

void TfrmChat::CloseNow()
{
    delete this;
}

void TfrmChat::SetZoomLevel(int aValue)
{
    // Out of range values are ignored, not clamped: at 9, IncZoomLevel asks for 10 and the level
    // stays 9.
    if (aValue != FZoomLevel && aValue >= 0 && aValue <= 9)
        FZoomLevel = aValue;
}

void TfrmChat::setFormAlwaysOnTop(bool aValue)
{
    if (aValue == FFormAlwaysOnTop)
        return;
    FFormAlwaysOnTop = aValue;
    saveSetting();
    // Read before the flag changes, because afterwards it would be false even for a window that
    // was showing.
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, aValue);
    // Changing the flag hides the window.
    if (visible)
        show();
}

void TfrmChat::changeEvent(QEvent* aEvent)
{
    // The same event comes when the window gains and when it loses activation, so the present
    // state decides which call the view gets.
    if (aEvent->type() == QEvent::ActivationChange && FFrameChatView) {
        if (isActiveWindow())
            FFrameChatView->FormActivate();
        else
            FFrameChatView->FormDeactivate();
    }
    TConstrainedForm::changeEvent(aEvent);
}

void TfrmChat::keyPressEvent(QKeyEvent* aEvent)
{
    // Keys reach the view only once it has started.
    auto* talk = dynamic_cast<TFrameChatViewTalk*>(FFrameChatView);
    // For a VM view the cast gives null, so its keys go to the base class, as do keys the talk
    // view does not use.
    if (FInited && talk && talk->FrameKeyDown(aEvent->key(), aEvent->modifiers(), aEvent->text())) {
        aEvent->accept();
        return;
    }
    TConstrainedForm::keyPressEvent(aEvent);
}

void TfrmChat::closeEvent(QCloseEvent* aEvent)
{
    // A pending timer would otherwise call close() again before the deferred deletion happens.
    FTmClose->stop();
    aEvent->accept();
}
