/*
 * Runs the talk view of a chat window: it draws a room's messages as rows of a web page and turns
 * typing, drops, menu choices and page clicks into calls on the room. Binding a room starts the
 * page; once the page reports that it is loading profiles, the view hands it pictures and zoom,
 * marks the room shown and calls the room's init. Most page commands, and work started inside
 * input callbacks, are queued and performed on a later turn by one dispatcher. Sent and received
 * messages share one row builder, which also keeps the list of shown rows by which a long page is
 * trimmed. A secret room without its key keeps the input closed and sends nothing.
 */
#include "ui/chat/ChatViewTalk.h"

#include "core/buddy/Buddy.h"
#include "core/buddy/BuddyMgr.h"
#include "core/indv/IndvSettings.h"
#include "core/room/ChatRoomMgr.h"
#include "core/store/DbJson.h"
#include "core/store/StoreRecords.h"
#include "foundation/base/AppOption.h"
#include "foundation/base/Logger.h"
#include "foundation/base/PelkoDateUtil.h"
#include "foundation/client/ClientLib.h"
#include "foundation/platform/PlatformUtil.h"
#include "foundation/platform/QtImgLib.h"
#include "foundation/platform/Syllable.h"
#include "ui/chat/ChatPage.h"
#include "ui/chat/EmoticonPicker.h"
#include "ui/chat/MsgInput.h"
#include "ui/chat/SearchObj.h"
#include "ui/chat/SendFileDialog.h"
#include "ui/chat/TalkCommands.h"
#include "ui/forms/UiServices.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A number member that may be stored as a number or as its text.
std::optional<int> IntField(const nlohmann::ordered_json& aMsg, const char* aKey)
{
    // The text form must be a whole number: "12" gives 12, while "12a", an empty text, true or
    // null give nullopt. A missing member gives the same, so callers pick their default with
    // value_or.
    const auto it = aMsg.find(aKey);
    if (it == aMsg.end())
        return std::nullopt;
    // True for signed and unsigned integers alike; a number with a fraction part, even 3.0, is no
    // integer here and falls through to nullopt.
    if (it->is_number_integer())
        return int(it->get<qint64>());
    if (it->is_string()) {
        bool ok = false;
        const int value = QString::fromStdString(it->get<std::string>()).toInt(&ok);
        if (ok)
            return value;
    }
    return std::nullopt;
}

// Kilobytes, rounded up, with "," between thousands (never the locale's).
QString KBSizeText(qint64 aBytes)
{
    // Divides first and then adds one for a remainder: 1 byte gives 1, 1024 give 1, 1025 give 2
    // and 0 stays 0. Adding 1023 before the division could overflow near the top of the range.
    const qint64 kb = aBytes / 1024 + (aBytes % 1024 ? 1 : 0);
    QString digits = QString::number(kb);
    // Works from the right, so an insertion does not shift the places still to come: 1234567 gets
    // its commas at 4 and then at 1, which gives 1,234,567. Up to three digits the start is 0 or
    // below and nothing is inserted.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, u',');
    return digits + QStringLiteral("KB");
}

// The box of an emoticon in the page.
constexpr int kEmoticonBoxSize = 60;

// The page shows pictures given as data URLs only; the catalogue keeps PNGs as Base64.
QString EmoticonDataUrl(const QString& aPngBase64)
{
    return QStringLiteral("data:image/png;base64,") + aPngBase64;
}

} // namespace

// Builds the widgets and wires their callbacks before any room is bound, so the lambdas look at
// FChatRoom when they run and not here. The Prompt service must not be null, since the page is
// built on a reference to it.
TFrameChatViewTalk::TFrameChatViewTalk(const TChatViewServices& aServices, QWidget* aParent)
    : TFrameChatView(aParent)
    , FServices(aServices)
    , FLyTop(new QWidget(this))
    , FRetUserImage(new QLabel(FLyTop))
    , FLbRoomTitle(new TElidedLabel(FLyTop))
    , FLbRoomcomment(new TElidedLabel(FLyTop))
    , FBtPopupMenu(new QToolButton(FLyTop))
    , FSearchObj(new TSearchObj(this))
    , FWb(new TFrmWebBrowser(*aServices.Prompt, this, aServices.TemplateFolder))
    , FFrmMsgInput(new TFrmMsgInput(this))
    , FBtResendInvitation(new QPushButton(QStringLiteral("다시 보내기"), this))
    , FTmScrollSendDelay(new QTimer(this))
    , FTmUpdateTitle(new QTimer(this))
    , FPopError(new QLabel(this, Qt::ToolTip | Qt::FramelessWindowHint))
    , FTmPopErr(new QTimer(this))
    , FPopEmoticon(new TEmoticonPicker(this))
{
    // Top bar: room picture, title and comment, then the search, zoom and menu buttons.
    FLyTop->setObjectName(QStringLiteral("lyTop"));
    FRetUserImage->setObjectName(QStringLiteral("retUserImage"));
    FLbRoomTitle->setObjectName(QStringLiteral("lbRoomTitle"));
    FLbRoomcomment->setObjectName(QStringLiteral("lbRoomcomment"));
    FRetUserImage->setFixedSize(58, 58);
    // The picture is stretched to the 58 by 58 label whatever its size; its proportions are not
    // kept.
    FRetUserImage->setScaledContents(true);
    FLbRoomTitle->setStyleSheet(QStringLiteral("font-weight: bold;"));
    FLbRoomcomment->setStyleSheet(QStringLiteral("color: #808080;"));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    // Equal stretches above and below keep the two labels together at the middle of the bar's
    // height.
    titles->addStretch();
    titles->addWidget(FLbRoomTitle);
    titles->addWidget(FLbRoomcomment);
    titles->addStretch();
    auto* imgSearch = new QToolButton(FLyTop);
    imgSearch->setText(QStringLiteral("🔍"));
    imgSearch->setToolTip(QStringLiteral("찾기"));
    auto* imgZoonOut = new QToolButton(FLyTop);
    imgZoonOut->setText(QStringLiteral("－"));
    imgZoonOut->setToolTip(QStringLiteral("축소"));
    auto* imgZoonIn = new QToolButton(FLyTop);
    imgZoonIn->setText(QStringLiteral("＋"));
    imgZoonIn->setToolTip(QStringLiteral("확대"));
    FBtPopupMenu->setText(QStringLiteral("☰"));
    auto* top = new QHBoxLayout(FLyTop);
    top->setContentsMargins(8, 4, 8, 4);
    top->addWidget(FRetUserImage);
    // The titles take all spare width, which holds the buttons at the right edge.
    top->addLayout(titles, 1);
    top->addWidget(imgSearch);
    top->addWidget(imgZoonOut);
    top->addWidget(imgZoonIn);
    top->addWidget(FBtPopupMenu);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(FLyTop);
    layout->addWidget(FSearchObj);
    layout->addWidget(FWb, 1);
    FFrmMsgInput->setFixedHeight(5 * TFrmMsgInput::GetFrameDefaultSize());
    layout->addWidget(FFrmMsgInput);
    FBtResendInvitation->setObjectName(QStringLiteral("btnResendInvitation"));
    // Stays hidden until ShowSecretRoomWait finds an invitation that failed or went unanswered.
    FBtResendInvitation->hide();
    layout->addWidget(FBtResendInvitation);
    // One button serves two cases, told apart by the room's state at the moment of the click and
    // not by the label it carries: Unanswered calls InviteAgain, any other state ResendInvitation.
    connect(FBtResendInvitation, &QPushButton::clicked, this, [this] {
        if (FChatRoom && FChatRoom->InvitationState() == TChatRoom::EInvitationState::Unanswered)
            FChatRoom->InviteAgain();
        else if (FChatRoom)
            FChatRoom->ResendInvitation();
    });

    // Only queues the work, so the page's callback returns before the view starts to call back
    // into the page; onWBProfileLoading does it on a later turn.
    FWb->OnWebProfileloading = [this] {
        if (GetLoggingLevel() == lolDebug)
            AddLog(lolDebug, QStringLiteral("TFrameChatViewTalk.onWBProfileLoading"));
        PushAsyncMsg(std::make_unique<TWebCallMsg>(talkview::wccLoadProfile));
    };
    FWb->OnTemplateFailed = [this] { onTemplateFailed(); };
    FWb->OnWebCmdCall = [this](const QString& aUrl, bool aIsCmd) { onWBCmdCall(aUrl, aIsCmd); };
    FWb->OnWebSearch = [this](int aCount, int aOrdinal) { FSearchObj->fwbSearchResult(aCount, aOrdinal); };
    // Dropped files are sent on later turns, one message each, then the waiting text.
    FWb->OnFileInputComplete = [this](const QString& aText, bool, const QString& aMacFilePath) {
        // The path goes into FileName; where MacFilePath is filled too, doMsgSend reads the size
        // from that one.
        auto msg = std::make_unique<TWebCallMsg>(talkview::wccFileUpload);
        msg->FileName = aText;
        msg->MacFilePath = aMacFilePath;
        PushAsyncMsg(std::move(msg));
    };
    FWb->OnFileInputCompleteEnd
        = [this] { PushAsyncMsg(std::make_unique<TWebCallMsg>(talkview::wccFileUploadEnd)); };
    FFrmMsgInput->OnInputComplete = [this](const QString& aText, bool aFileAttach, bool aIsEmoticon) {
        return OnInpugBoxMsgWrited(aText, aFileAttach, aIsEmoticon);
    };
    FWb->OnObjectInputComplete = [this](const QString& aTalkIds) { return OnObjectInputDropEvent(aTalkIds); };
    // The input takes over the page's handlers, so a file or a user dropped on either goes the
    // same way. The handlers are copied as they are now: those of the page must be set above these
    // lines, and a later change to them would not reach the input.
    FFrmMsgInput->OnFileInputComplete = FWb->OnFileInputComplete;
    FFrmMsgInput->OnObjectInputComplete = FWb->OnObjectInputComplete;
    FFrmMsgInput->OnFileInputCompleteEnd = FWb->OnFileInputCompleteEnd;
    FFrmMsgInput->OnMsgInputBitmapPaste = [this] { return MsgBitmapPasteNotify(); };
    // The text waiting in the input follows the chosen file; the typed file command passes false
    // and leaves it there.
    connect(FFrmMsgInput->FileTransButton(), &QToolButton::clicked, this, [this] { sendFile(true); });
    FFrmMsgInput->OnMsgInputEmoticonAvailable = [this] { return FPreviewEmoticon.has_value(); };
    connect(FFrmMsgInput->EmoticonButton(), &QToolButton::clicked, this, [this] { ShowEmoticonPicker(); });
    FPopEmoticon->setOpener(FFrmMsgInput->EmoticonButton());
    FPopEmoticon->setHighlightOnHover(AppOption().getBoolOption(aotEnableTestVersion, false));
    FPopEmoticon->OnEmoticonClick = [this](const TEmoticon& aEmoticon) { ShowEmoticonPreview(aEmoticon); };
    // Sends what was clicked and then clears the preview it has just set; otherwise the emoticon
    // would still be waiting and go out again with the next input.
    FPopEmoticon->OnEmoticonDblClick = [this](const TEmoticon& aEmoticon) {
        ShowEmoticonPreview(aEmoticon);
        doEmoticonSend(aEmoticon.JsonString);
        HideEmoticonPreview();
    };

    FSearchObj->OnSearchText
        = [this](const QString& aText, bool aForward) { FWb->SearchText(aText, aForward); };
    FSearchObj->OnStopSearch = [this] { FWb->StopSearch(); };
    connect(
        imgSearch, &QToolButton::clicked, this, [this] { FSearchObj->SetVisible(!FSearchObj->Visible()); });
    connect(imgZoonIn, &QToolButton::clicked, this, [this] { IncZoomLevel(); });
    connect(imgZoonOut, &QToolButton::clicked, this, [this] { DecZoomLevel(); });

    // Each start begins the 100 ms anew, so a run of rows added in quick succession ends in one
    // scroll after the last of them.
    FTmScrollSendDelay->setSingleShot(true);
    FTmScrollSendDelay->setInterval(100);
    connect(FTmScrollSendDelay, &QTimer::timeout, this, [this] { FWb->ScrollIntoViewBottom(); });
    FTmUpdateTitle->setSingleShot(true);
    // An interval of 0 fires when control is back in the event loop, so several profile or
    // delivery events handled in one turn cost a single title update.
    FTmUpdateTitle->setInterval(0);
    connect(FTmUpdateTitle, &QTimer::timeout, this, [this] { UpdateTitle(); });

    FPopError->setFixedSize(280, 42);
    FPopError->setAlignment(Qt::AlignCenter);
    FPopError->setWordWrap(true);
    FTmPopErr->setSingleShot(true);
    FTmPopErr->setInterval(3000);
    connect(FTmPopErr, &QTimer::timeout, FPopError, &QWidget::hide);
    // A click on the room picture opens the room's information; one on the error popup closes it.
    FRetUserImage->setCursor(Qt::PointingHandCursor);
    FRetUserImage->installEventFilter(this);
    FPopError->installEventFilter(this);

    // Must come before a room is bound, because setChatRoom enables and hides actions made here.
    BuildMenus();
    connect(FBtPopupMenu, &QToolButton::clicked, this, [this] { OpenMenu(FPmRoomMenu); });
    connect(FFrmMsgInput->AttachButton(), &QToolButton::clicked, this, [this] { OpenMenu(FPmInputMenu); });
}

// The listener and the title subscription both hold lambdas that capture this view, so they have
// to end before it does. Each is made on demand, hence the tests.
TFrameChatViewTalk::~TFrameChatViewTalk()
{
    // Returning the listener drops what is still queued for this view.
    if (FWebCallBackMsgReceiver)
        TPMsgListernPool::Global().PutPMsgListner(FWebCallBackMsgReceiver);
    if (FRoomTitleChangeMsgSubsID)
        TIndvSettings::Unsubscribe(QString::fromLatin1(TIndvCateRmTitles::kCatID), FRoomTitleChangeMsgSubsID);
}

// Acts on the release of the left button and consumes it by returning true; everything else goes
// on to the base class. The event type is tested before the cast, since only a mouse event may be
// read as QMouseEvent.
bool TFrameChatViewTalk::eventFilter(QObject* aWatched, QEvent* aEvent)
{
    if (aEvent->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(aEvent)->button() == Qt::LeftButton) {
        if (aWatched == FRetUserImage) {
            ShowRoomInfo();
            return true;
        }
        if (aWatched == FPopError) {
            FTmPopErr->stop();
            FPopError->hide();
            return true;
        }
    }
    return TFrameChatView::eventFilter(aWatched, aEvent);
}

// The four menus are built once and kept for the life of the view. Their actions look up the bound
// room when triggered, so they serve whichever room is bound later; actions held in members are
// those whose state or data changes between openings.
void TFrameChatViewTalk::BuildMenus()
{
    FPmRoomMenu = new QMenu(this);
    FPmRoomMenu->addAction(QStringLiteral("대화방 설정"), this, [this] { ShowRoomSetting(); });
    FPmRoomMenu->addSeparator();
    FMiAddUser = FPmRoomMenu->addAction(QStringLiteral("대화상대 추가"), this, [this] { ShowAddUser(); });
    FPmRoomMenu->addSeparator();
    FMiRoomExit
        = FPmRoomMenu->addAction(QStringLiteral("대화방 나가기"), this, [this] { ConfirmRoomExit(); });
    // Leaving can begin while the view is open, so the state is asked at each opening; the input
    // menu asks the clipboard in the same way.
    connect(FPmRoomMenu, &QMenu::aboutToShow, this,
        [this] { FMiRoomExit->setEnabled(!(FChatRoom && FChatRoom->Leaving())); });
    FPmRoomMenu->addSeparator();
    FPmRoomMenu->addAction(QStringLiteral("대화방 정보"), this, [this] { ShowRoomInfo(); });
    FPmRoomMenu->addSeparator();
    FPmRoomMenu->addAction(QStringLiteral("매크로 추가"), this, [this] {
        if (FChatRoom && FServices.Dialogs.RoomMacro)
            FServices.Dialogs.RoomMacro(this, *FChatRoom, DialogPos());
    });
    FPmRoomMenu->addSeparator();
    FPmRoomMenu->addAction(QStringLiteral("파일저장 폴더 열기"), this, [this] {
        if (FChatRoom)
            FChatRoom->OpenStorePath();
    });
    FPmRoomMenu->addSeparator();
    FPmRoomMenu->addAction(
        QStringLiteral("찾기"), this, [this] { FSearchObj->SetVisible(!FSearchObj->Visible()); });

    FPmInputMenu = new QMenu(this);
    FMiPasteImage = FPmInputMenu->addAction(
        QStringLiteral("클립보드에서 이미지 붙여넣기"), this, [this] { doMsgBitmapPaste(); });
    FPmInputMenu->addAction(QStringLiteral("스크린 캡쳐전송"), this, [this] {
        QImage image;
        TakeScreenshot(image);
        // The picture is held by value, so what is sent is the very picture the user confirmed,
        // whatever the screen shows by then. Text waiting in the input follows it.
        ConfirmPicture(image, [this, image] {
            SendPicture(image, QStringLiteral("SCREEN_"));
            SendInputTextMsg();
        });
    });
    FPmInputMenu->addAction(QStringLiteral("대화방 캡쳐 전송"), this, [this] { CaptureChatRoom(); });
    connect(FPmInputMenu, &QMenu::aboutToShow, this,
        [this] { FMiPasteImage->setEnabled(TQtClipboard::HasImage()); });

    FPmMsgMan = new QMenu(this);
    FPmMsgMan->addAction(QStringLiteral("전달"), this, [this] { ForwardOrMemo(false); });
    FPmMsgMan->addSeparator();
    FMiCopy = FPmMsgMan->addAction(QStringLiteral("복사"), this, [this] {
        // Taking the id out empties the member, so one opening of the menu serves one action.
        // Forwarding and memo take it the same way.
        const QString id = std::exchange(FManageMsgId, QString()).trimmed();
        if (!id.isEmpty() && FChatRoom)
            FChatRoom->MsgBodyToClipboard(id);
    });
    // Kept in a member to be hidden along with the copy action; otherwise a message that cannot be
    // copied would show two separators in a row.
    FMiCopySep = FPmMsgMan->addSeparator();
    FMiMemo = FPmMsgMan->addAction(QStringLiteral("메모"), this, [this] { ForwardOrMemo(true); });

    FPmMsgRetry = new QMenu(this);
    FMiRetryMsg = FPmMsgRetry->addAction(QStringLiteral("메시지 재전송하기"), this, [this] {
        // MsgSendRetry puts the id into the action's data just before it opens this menu.
        const QString id = FMiRetryMsg->data().toString().trimmed();
        if (id.isEmpty() || !FChatRoom)
            return;
        // No message in return means nothing was sent again, and the old row stays as it is.
        const TChatRoom::TOptJson message = FChatRoom->tryMsgRetry(id);
        if (!message)
            return;
        // The old row leaves the page, the row list and the placeholders together, so that the
        // three keep agreeing. The message then comes back as a new row at the bottom.
        FWb->DelTalkMessage(id);
        FShownRows.Remove(id);
        FEmoticonPlaceholders.erase(id);
        ShowSentMsg(*message);
    });
}

// MenuPos, where it is set, replaces the mouse position. popup returns at once, so a caller must
// not expect a choice to have been made when this returns.
void TFrameChatViewTalk::OpenMenu(QMenu* aMenu)
{
    // The program's own list popup is not offered here: every menu opens natively.
    aMenu->popup(MenuPos ? MenuPos() : QCursor::pos());
}

// Centres a dialog as wide as this view on the mouse: with the mouse at x 500 and a width of 400,
// the left edge is 300. The top edge is at the mouse itself, and nothing here holds the point
// inside the screen.
QPoint TFrameChatViewTalk::DialogPos() const
{
    const QPoint mouse = QCursor::pos();
    return { mouse.x() - qRound(width() / 2.0), mouse.y() };
}

// The base class binds first, so everything below sees the new room, or null. With null, this
// override ends the title subscription and leaves the page and the input as they are.
void TFrameChatViewTalk::setChatRoom(std::shared_ptr<TChatRoom> aValue)
{
    TFrameChatView::setChatRoom(std::move(aValue));
    if (!FChatRoom) {
        // The id becomes 0 in the same step, so neither a second null nor the destructor
        // unsubscribes twice, and the next room subscribes anew.
        if (FRoomTitleChangeMsgSubsID)
            TIndvSettings::Unsubscribe(
                QString::fromLatin1(TIndvCateRmTitles::kCatID), std::exchange(FRoomTitleChangeMsgSubsID, 0));
        return;
    }
    const bool secret = FChatRoom->GetChatRoomType() == rtSecret;
    // Disables the menu action only. Lists that are typed or dropped do not pass here, so the
    // invite code makes its own tests.
    FMiAddUser->setEnabled(!secret && !FChatRoom->IsBotChatRoom());
    FMiMemo->setVisible(!FChatRoom->IsMemoChatRoom());
    if (SecretRoomWithoutKey()) {
        ShowSecretRoomWait();
    } else {
        // A room bound earlier may have left the button on view.
        FBtResendInvitation->hide();
        FFrmMsgInput->SetFocusAfterDelay();
    }
    // A fresh page: it holds no rows yet.
    FShownRows = TShownRows();
    FWb->Init();
    UpdateTitle();
    // One subscription serves all rooms bound in turn: the callback ignores what the notice says
    // and asks the current room for its title.
    if (!FRoomTitleChangeMsgSubsID)
        FRoomTitleChangeMsgSubsID = TIndvSettings::Subscribe(QString::fromLatin1(TIndvCateRmTitles::kCatID),
            [this](const void*, const TIndvCateMsg&) { UpdateTitle(); });
}

// The one test that holds back messages and emoticons. True implies that a room is bound, which
// ShowSecretRoomWait relies on.
bool TFrameChatViewTalk::SecretRoomWithoutKey() const
{
    return FChatRoom && FChatRoom->GetChatRoomType() == rtSecret && FChatRoom->SecretKey().isEmpty();
}

// Needs a bound room and does not test for one: both callers come here after SecretRoomWithoutKey.
// It sets input, notice, label and button anew each time, so nothing of the former state stays
// visible.
void TFrameChatViewTalk::ShowSecretRoomWait()
{
    const TChatRoom::EInvitationState state = FChatRoom->InvitationState();
    const bool failed = state == TChatRoom::EInvitationState::Failed;
    const bool unanswered = state == TChatRoom::EInvitationState::Unanswered;
    // Nobody is asked before the server holds the invitation.
    const bool onItsWay
        = state == TChatRoom::EInvitationState::Sending || state == TChatRoom::EInvitationState::Checking;
    FFrmMsgInput->setInputEnable(false);
    // Failed is looked at first, then Unanswered, then the two states of an invitation on its way;
    // whatever is left reads as waiting for the other side. The last argument is true in the same
    // two states that show the button.
    FFrmMsgInput->ShowOffNotice(failed
            ? QStringLiteral("비밀대화 초대를 보내지 못했습니다. 다시 보내기를 눌러 주세요.")
            : unanswered ? QStringLiteral("비밀대화 초대가 만료되었습니다. 다시 초대하기를 눌러 주세요.")
            : onItsWay ? QStringLiteral("비밀대화 초대를 보내고 있습니다.")
                       : QStringLiteral("상대방의 비밀대화 수락을 기다리고 있습니다."),
        failed || unanswered);
    FBtResendInvitation->setText(
        unanswered ? QStringLiteral("다시 초대하기") : QStringLiteral("다시 보내기"));
    FBtResendInvitation->setVisible(failed || unanswered);
}

// Runs a turn after the page's report, when the room may already be unbound, hence the first test.
// Pictures and zoom go in before the room's init, so that rows which follow find the styles of
// their writers in place.
void TFrameChatViewTalk::onWBProfileLoading()
{
    if (!FChatRoom)
        return;
    FWb->InitScript(FChatRoom->MyBuddy().TalkId());
    // The window keeps the level and the view only reads it; without a reader it counts as 0. Page
    // and input must get the same value.
    const int zoom = ZoomLevel ? ZoomLevel() : 0;
    FWb->InitZoomLevel(zoom);
    FFrmMsgInput->SetZoomLevel(zoom);
    for (const auto& [talkId, user] : FChatRoom->TalkUserList())
        FWb->insertUserProfileCSS(talkId, FChatRoom->getUserCSSPic(talkId));
    FChatRoom->setShow(true);
    FWb->setUseUrlSummary(AppOption().getIntOption(aotUseUrlSummary, 1));
    FChatRoom->init();
    DoInitComplete();
    // This method runs for each page load, but the call is made once in the life of the view.
    if (!FJSScrollEvtActive) {
        FJSScrollEvtActive = true;
        FWb->ActiveScrollEvent();
    }
}

// With no page to fill, the room is still marked shown and the window still learns that the view
// is complete. The profile styles and the room's init are left out.
void TFrameChatViewTalk::onTemplateFailed()
{
    if (!FChatRoom)
        return;
    FChatRoom->setShow(true);
    DoInitComplete();
}

// An address that is no command is an ordinary link and goes to the desktop, or nowhere if there
// is none. A command that cannot be parsed or is not in the table is dropped without notice.
// Copying the selection is done on the spot, the others are queued.
void TFrameChatViewTalk::onWBCmdCall(const QString& aUrl, bool aIsCmd)
{
    if (!aIsCmd) {
        if (FServices.Desktop)
            FServices.Desktop->openUrl(QUrl::fromEncoded(aUrl.toUtf8()));
        return;
    }
    const std::optional<chatpage::TPageCommand> command = chatpage::ParseWebCall(aUrl);
    if (!command)
        return;
    using namespace talkview;
    const QString& cmd = command->Cmd;
    if (cmd == QLatin1String("getselection")) {
        // The selection as the page gives it: text with its line breaks, never read as markup.
        TQtClipboard::SetText(QUrl::fromPercentEncoding(command->Rest.toUtf8()));
        return;
    }
    if (cmd == QLatin1String("scroll")) {
        // Reports that follow each other before one is performed only update it.
        const bool queued = FPendingScroll.has_value();
        // The queued message is only a signal; the values wait in FPendingScroll. Three reports in
        // a row put one message in the queue, and it is performed with the numbers of the third.
        FPendingScroll.emplace(wccScroll);
        // A scroll borrows the fields of other commands: TalkID carries the top, MsgID the height
        // and Option the end flag, in the order processScrollMsg takes them.
        FPendingScroll->TalkID = command->A1;
        FPendingScroll->MsgID = command->A2;
        FPendingScroll->Option = command->A3;
        if (!queued)
            PushAsyncMsg(std::make_unique<TWebCallMsg>(wccScroll));
        return;
    }
    struct TSimpleCommand {
        const char* Name;
        talkview::TWebCallCmdType Type;
    };
    // Names are compared with regard to case, and two names may lead to one type. A new type also
    // needs its case in WebCallBackMsgReceive, else it is queued and then ignored.
    static constexpr TSimpleCommand kCommands[] = {
        { "filesel", wccFileOpen },
        { "fileopen", wccFileOpen },
        { "filedn", wccFileDown },
        { "msgdel", wccMsgMangePopup },
        { "msgcontextmenu", wccMsgMangePopup },
        { "loadprev", wccLoadPrevMsg },
        { "fileopenstore", wccOpenStore },
        { "msgretry", wccMsgRetry },
        { "gwlink", wccGWLink },
        { "profileclick", wccProfileClick },
        { "cancelEmoticonSending", wccCancelEmoticonSending },
        { "confirmEmoticonSending", wccConfirmEmoticonSending },
        { "IEESCKeypressed", wccIEESCKeypressed },
        { "IECopyKeypressed", wccIECopyKeypressed },
        { "stopScrollHold", wccStopScrollHold },
        { "loadallmsg", wccLoadAllMsg },
        { "inczoomlevel", wccIncZoomLevel },
        { "deczoomlevel", wccDecZoomLevel },
    };
    const auto found = std::find_if(std::begin(kCommands), std::end(kCommands),
        [&](const TSimpleCommand& aEntry) { return cmd == QLatin1String(aEntry.Name); });
    if (found == std::end(kCommands))
        return;
    auto msg = std::make_unique<TWebCallMsg>(found->Type);
    // Puts the page's arguments where the dispatcher reads them: a download needs writer and
    // message, store and retry only the message from the second place, a link only its first
    // argument. The default fills both ids, whether or not the type uses them.
    switch (found->Type) {
    case wccFileDown:
        msg->WriterTalkId = command->A1;
        msg->MsgID = command->A2;
        break;
    case wccOpenStore:
    case wccMsgRetry:
        msg->MsgID = command->A2;
        break;
    case wccGWLink:
        msg->InfoMsg = command->A1;
        break;
    default:
        msg->TalkID = command->A1;
        msg->MsgID = command->A2;
        break;
    }
    PushAsyncMsg(std::move(msg));
}

// The listener is fetched from the pool at first use and kept until the destructor returns it. The
// message belongs to the queue from here on, so a caller must fill in its fields beforehand.
void TFrameChatViewTalk::PushAsyncMsg(std::unique_ptr<TWebCallMsg> aObj)
{
    if (!FWebCallBackMsgReceiver) {
        FWebCallBackMsgReceiver = TPMsgListernPool::Global().GetPMsgListner();
        FWebCallBackMsgReceiver->SetOnReceive(
            [this](std::unique_ptr<TPMsgObj> aMsg) { WebCallBackMsgReceive(std::move(aMsg)); });
    }
    FWebCallBackMsgReceiver->PushMsg(std::move(aObj));
}

// The first switch holds the types that need no room or test for one further down; the second
// holds those that use the room directly. The test stands between them because the room may have
// been unbound since the message was queued. Messages of another class are dropped.
void TFrameChatViewTalk::WebCallBackMsgReceive(std::unique_ptr<TPMsgObj> aMsg)
{
    auto* msg = dynamic_cast<TWebCallMsg*>(aMsg.get());
    if (!msg)
        return;
    using namespace talkview;
    switch (msg->CmdType) {
    case wccLoadProfile:
        onWBProfileLoading();
        return;
    case wccFileUpload:
        doMsgSend(msg->FileName, true, msg->MacFilePath);
        return;
    case wccFileUploadEnd:
        SendInputTextMsg();
        return;
    case wccMsgInputPaste:
        doMsgBitmapPaste();
        return;
    case wccInviteUsers:
        doUserInviteProcess(msg->TalkID);
        return;
    case wccScroll: {
        if (!FPendingScroll)
            return;
        // Taken out before it is performed, so a report that comes in meanwhile finds the place
        // empty and queues a message of its own.
        const TWebCallMsg scroll = *std::exchange(FPendingScroll, std::nullopt);
        if (GetLoggingLevel() == lolDebug)
            AddLog(lolDebug,
                QStringLiteral(
                    "TFrameChatViewTalk.WebCallBackMsgReceive / Scroll / scrollTop : %1, scrollHeight : "
                    "%2, ScrollIsEnd : %3")
                    .arg(scroll.TalkID, scroll.MsgID, scroll.Option));
        processScrollMsg(scroll.TalkID, scroll.MsgID, scroll.Option);
        return;
    }
    case wccStopScrollHold:
        FWb->ScrollIntoViewBottom();
        return;
    case wccIncZoomLevel:
        IncZoomLevel();
        return;
    case wccDecZoomLevel:
        DecZoomLevel();
        return;
    case wccIEESCKeypressed:
        // Treated as an Escape typed without modifiers, so talkcmd::KeyAction decides what it
        // closes.
        FrameKeyDown(Qt::Key_Escape, Qt::NoModifier, QString());
        return;
    case wccIECopyKeypressed:
        FWb->IECopyKeyPressed();
        return;
    case wccLoadAllMsg:
        LoadAllMsg();
        return;
    case wccCancelEmoticonSending:
        HideEmoticonPreview();
        return;
    case wccConfirmEmoticonSending:
        SendEmoticonPreview();
        return;
    default:
        break;
    }
    if (!FChatRoom)
        return;
    switch (msg->CmdType) {
    case wccMsgMangePopup: {
        // Stays set until an action of the menu takes it. If the menu is dismissed it is simply
        // overwritten at the next opening.
        FManageMsgId = msg->MsgID;
        // "복사" where it copies: a text message.
        const bool copies = FChatRoom->CanCopyMsgBody(FManageMsgId.trimmed());
        FMiCopy->setVisible(copies);
        FMiCopySep->setVisible(copies);
        OpenMenu(FPmMsgMan);
        break;
    }
    case wccFileOpen:
        OpenAttachFile(msg->TalkID, msg->MsgID);
        break;
    case wccFileDown:
        // Reports a download that could not be started; how a started one ends is told by
        // onChatRoomFileDownloadStatusEvent.
        if (!FChatRoom->doFileDownload(msg->WriterTalkId, msg->MsgID, msg->DLUrl, msg->FileName, pfwNone))
            ShowErrorPopup(QStringLiteral("파일을 다운로드할 수 없습니다"));
        break;
    case wccLoadPrevMsg:
        FChatRoom->showOldMsg();
        break;
    case wccOpenStore:
        if (!FChatRoom->OpenStorePath(msg->MsgID))
            FWb->UpdateFileDLFlag(msg->MsgID, QStringLiteral("N"));
        break;
    case wccMsgRetry:
        MsgSendRetry(msg->MsgID);
        break;
    case wccGWLink:
        FChatRoom->openGWWebPage(msg->InfoMsg, QString(), QStringLiteral("10B528BFC8C12DE1FE.html"), true);
        break;
    case wccProfileClick:
        if (TBuddy* buddy = FChatRoom->getBuddy(msg->TalkID.trimmed());
            buddy && !msg->TalkID.trimmed().isEmpty() && FServices.Dialogs.UserProfile)
            FServices.Dialogs.UserProfile(*buddy, OwnerForm());
        break;
    default:
        break;
    }
}

// One label serves all errors: a new text replaces the one on view, moves it to the mouse and
// starts the three seconds again.
void TFrameChatViewTalk::ShowErrorPopup(const QString& aText)
{
    FPopError->setStyleSheet(
        QStringLiteral("QLabel { background: white; color: #ff0000; border: 1px solid #e1e1e1; }"));
    FPopError->setText(aText);
    FPopError->move(QCursor::pos());
    FPopError->show();
    FTmPopErr->start();
}

// The label keeps its last text after it is hidden, so visibility has to be asked first.
QString TFrameChatViewTalk::ErrorPopupText() const
{
    return FPopError->isVisible() ? FPopError->text() : QString();
}

void TFrameChatViewTalk::LoadAllMsg()
{
    if (!FChatRoom)
        return;
    if (!FChatRoom->showAllMsg())
        ShowPopupNoti(FWb,
            QStringLiteral(
                "최대 로드갯수가 10,000개롤 초과했습니다. 모든 데이터를 보려면, 대화방목록 팝업메뉴에서 "
                "\"대화방 메시지 HTML로 내보내기\" 기능을 사용하시기 바랍니다."));
}

// FIsScrollEnd tells whether the reader is at the bottom. It decides if new rows pull the page
// down and if old rows may be trimmed. The page is told the opposite, that the position is held,
// and only on a change.
void TFrameChatViewTalk::SetIsScrollEnd(bool aValue)
{
    if (aValue == FIsScrollEnd)
        return;
    FIsScrollEnd = aValue;
    FWb->setIsScrollHolding(!aValue);
}

// The values arrive as the page's text. Any flag other than "N" counts as the end, a missing one
// included.
void TFrameChatViewTalk::processScrollMsg(
    const QString& aTop, const QString& aHeight, const QString& aEndFlag)
{
    SetIsScrollEnd(aEndFlag != QLatin1String("N"));
    bool ok = false;
    // An unreadable top becomes 20, which is not below the 10 asked for next, so a broken report
    // does not load older messages.
    int top = aTop.toInt(&ok);
    if (!ok)
        top = 20;
    const int height = aHeight.toInt();
    // Older messages are loaded near the top only: a top of 9 loads them, 10 does not.
    if (FWb->IsMoreMsg() && top < 10 && FChatRoom) {
        // The height was measured before the older rows came in, and it is handed to the page
        // after they were asked for; the two calls must keep this order.
        FChatRoom->showOldMsg();
        FWb->ScrollIntoViewAt(height);
    }
}

// Forced, so a click on the notification leads to the newest message even if the reader had
// scrolled up.
void TFrameChatViewTalk::ActivateByNotiClicked()
{
    doScroll(true, true);
}

// A false answer from the room sets the row's download flag to N. A true one with a preview path
// leads to the picture preview, and without a path there is nothing left to do here.
void TFrameChatViewTalk::OpenAttachFile(const QString& aTalkId, const QString& aMsgId)
{
    if (!FChatRoom)
        return;
    QString previewPath;
    // Files open through the window's desktop, which tests replace.
    std::function<void(const QString&)> openFile;
    // Holds the desktop pointer and not the view, so the desktop must outlive the function.
    // Without a desktop the room gets an empty function.
    if (IDesktop* desktop = FServices.Desktop)
        openFile = [desktop](const QString& aPath) { desktop->openUrl(QUrl::fromLocalFile(aPath)); };
    if (!FChatRoom->doFileOpen(aTalkId, aMsgId, previewPath, openFile))
        FWb->UpdateFileDLFlag(aMsgId, QStringLiteral("N"));
    else if (!previewPath.isEmpty() && FServices.Dialogs.PreviewImage)
        FServices.Dialogs.PreviewImage(OwnerForm(), previewPath);
}

// The view keeps no zoom of its own: it asks the window for a step and then reads the level back.
// If the window refuses the step, page and input are simply given the old level again.
void TFrameChatViewTalk::IncZoomLevel()
{
    if (OnZoomRequest)
        OnZoomRequest(true);
    const int zoom = ZoomLevel ? ZoomLevel() : 0;
    FWb->InitZoomLevel(zoom);
    FFrmMsgInput->SetZoomLevel(zoom);
}

void TFrameChatViewTalk::DecZoomLevel()
{
    if (OnZoomRequest)
        OnZoomRequest(false);
    const int zoom = ZoomLevel ? ZoomLevel() : 0;
    FWb->InitZoomLevel(zoom);
    FFrmMsgInput->SetZoomLevel(zoom);
}

// True tells the caller that the key was used here. KeyAction is told whether the picker is open,
// since a key may close the picker instead of the view.
bool TFrameChatViewTalk::FrameKeyDown(int aKey, Qt::KeyboardModifiers aModifiers, const QString& aText)
{
    using talkcmd::EKeyAction;
    switch (talkcmd::KeyAction(aKey, aModifiers, aText, FPopEmoticon->isVisible())) {
    case EKeyAction::LoadAllMsg:
        // Queued, so the key event is over before the loading starts.
        PushAsyncMsg(std::make_unique<TWebCallMsg>(talkview::wccLoadAllMsg));
        return true;
    case EKeyAction::CloseEmoticonPopup:
        FPopEmoticon->close();
        return true;
    case EKeyAction::CloseView:
        if (OnChatViewClose)
            OnChatViewClose();
        return true;
    case EKeyAction::ZoomIn:
        IncZoomLevel();
        return true;
    case EKeyAction::ZoomOut:
        DecZoomLevel();
        return true;
    case EKeyAction::None:
        break;
    }
    return false;
}

// The order matters: a typed command must not reach the room as text, and a waiting emoticon goes
// before files and text.
bool TFrameChatViewTalk::OnInpugBoxMsgWrited(const QString& aText, bool aFileAttach, bool aIsEmoticon)
{
    if (doMarkDown(aText))
        return true;
    // The input reports a waiting emoticon on its own, before the text.
    if (aIsEmoticon || FPreviewEmoticon) {
        SendEmoticonPreview();
        return true;
    }
    if (aFileAttach)
        return doMsgSend(aText, true, QString());
    // Only text is trimmed; a file's path above must stay exactly as given.
    return doMsgSend(aText.trimmed(), false, QString());
}

// True means the text was a command, even if nothing came of it: an invitation typed in a secret
// room does nothing, yet it is used up here and not sent as a message.
bool TFrameChatViewTalk::doMarkDown(const QString& aText)
{
    const std::optional<talkcmd::TTypedCommand> command = talkcmd::ParseTypedCommand(aText);
    if (!command)
        return false;
    using talkcmd::ETypedCommand;
    switch (command->Kind) {
    case ETypedCommand::Invite:
        if (!FChatRoom || FChatRoom->GetChatRoomType() == rtSecret)
            break;
        if (command->Argument.isEmpty())
            ShowAddUser();
        else
            doUserInvite(command->Argument);
        break;
    case ETypedCommand::Close:
        if (OnChatViewClose)
            OnChatViewClose();
        break;
    case ETypedCommand::Exit:
        ConfirmRoomExit();
        break;
    case ETypedCommand::File:
        sendFile(false);
        break;
    case ETypedCommand::Info:
        ShowRoomInfo();
        break;
    case ETypedCommand::Capture:
        CaptureChatRoom();
        break;
    case ETypedCommand::Debug:
        if (FChatRoom)
            FChatRoom->doDebug();
        break;
    case ETypedCommand::LogLevel:
        ChangeLogLevel(command->Argument);
        break;
    }
    return true;
}

// A name that is no level changes nothing and logs nothing. The level is set before the line is
// logged, so the new level already governs that line.
void TFrameChatViewTalk::ChangeLogLevel(const QString& aText)
{
    const std::optional<TLoggingLevel> level = talkcmd::LogLevelFromText(aText);
    if (!level)
        return;
    SetLoggingLevel(*level);
    AddLog(lolSysInfo, QStringLiteral("ChangeLogLevel : ") + talkcmd::LogLevelName(*level));
}

// The list of users travels in TalkID. Typed commands, drops and the add-user dialog all end here,
// and the queue lets each of them finish before the room is asked.
void TFrameChatViewTalk::doUserInvite(const QString& aInviteUserList)
{
    auto msg = std::make_unique<TWebCallMsg>(talkview::wccInviteUsers);
    msg->TalkID = aInviteUserList;
    PushAsyncMsg(std::move(msg));
}

// Counts the drop as handled in every case, including those that invite nobody.
bool TFrameChatViewTalk::OnObjectInputDropEvent(const QString& aTalkIds)
{
    // A secret room takes nobody in this way, as it takes nobody by ">i" or its menu.
    if (FChatRoom && FChatRoom->GetChatRoomType() != rtSecret && !aTalkIds.trimmed().isEmpty())
        doUserInvite(aTalkIds);
    return true;
}

void TFrameChatViewTalk::doUserInviteProcess(const QString& aList)
{
    // Tested at this late point because the list waited in the queue, and the room may have been
    // changed or unbound since.
    if (!FChatRoom || aList.trimmed().isEmpty() || FChatRoom->IsBotChatRoom())
        return;
    TChatRoom::TOptJson message;
    FChatRoom->AddUserFromUI(aList, message);
    // The room may give back a message to show. In a one-to-one room it gets no row, in line with
    // onChatRoomNewMsgEvent, which shows only "wr" messages there.
    if (!message || FChatRoom->GetChatRoomType() == rtOneNOne)
        return;
    ShowSentMsg(*message);
}

// Sends what is waiting in the input, after the files or pictures that went before it. The focus
// may not be granted at once, for instance while the window is not active, and is then asked for
// again later.
void TFrameChatViewTalk::SendInputTextMsg()
{
    FFrmMsgInput->SendInputTextMsg();
    FFrmMsgInput->Memo()->setFocus();
    if (!FFrmMsgInput->Memo()->hasFocus())
        FFrmMsgInput->SetFocusAfterDelay();
}

// The chooser answers through a callback. JohabHangul is applied to the name alone; the untouched
// path goes along as the last argument, and the size is read from that.
void TFrameChatViewTalk::sendFile(bool aSendInputAfter)
{
    OpenSendFileChooser(this, [this, aSendInputAfter](const QString& aPath) {
        doMsgSend(TSyllable::JohabHangul(QFileInfo(aPath).fileName()), true, aPath);
        if (aSendInputAfter)
            SendInputTextMsg();
    });
}

// A picture becomes a PNG file in the room's store first and then goes the way of any attachment,
// size checks included. A null picture or a failed save sends nothing.
void TFrameChatViewTalk::SendPicture(const QImage& aImage, const QString& aPrefix)
{
    if (!FChatRoom || aImage.isNull())
        return;
    const QString path = FChatRoom->getStoreUniqueFileName(aPrefix, QStringLiteral("png"));
    if (!aImage.save(path, "PNG"))
        return;
    doMsgSend(path, true, QString());
}

// Grabs the whole top-level window, with header and input. Unlike the other pictures it is sent
// without asking the user, and text waiting in the input stays there.
void TFrameChatViewTalk::CaptureChatRoom()
{
    if (!parentWidget())
        return;
    SendPicture(window()->grab().toImage(), QStringLiteral("대화방캡쳐_"));
}

// The answer says whether a picture was there. The paste itself opens a dialog and so waits for a
// later turn, outside the input's own event.
bool TFrameChatViewTalk::MsgBitmapPasteNotify()
{
    if (!TQtClipboard::HasImage())
        return false;
    PushAsyncMsg(std::make_unique<TWebCallMsg>(talkview::wccMsgInputPaste));
    return true;
}

// The clipboard may have changed since the message was queued, hence the second test. If no
// picture is left when the user confirms, SendPicture does nothing with the null image, and only
// the waiting text is sent.
void TFrameChatViewTalk::doMsgBitmapPaste()
{
    if (!TQtClipboard::HasImage())
        return;
    // The clipboard is read again for the file once the user confirmed.
    ConfirmPicture(TQtClipboard::GetImage(), [this] {
        SendPicture(TQtClipboard::GetImage(), QStringLiteral("이미지_"));
        SendInputTextMsg();
    });
}

// Without a dialog to confirm with, nothing is sent: the question is not skipped. The callbacks
// passed in hold a plain pointer to the view, so they run only while the QPointer shows that it
// still exists.
void TFrameChatViewTalk::ConfirmPicture(const QImage& aImage, std::function<void()> aConfirmed)
{
    if (aImage.isNull() || !FServices.Dialogs.ConfirmCapture)
        return;
    // The window belongs to the chat window; a view left without one is still guarded.
    FServices.Dialogs.ConfirmCapture(
        OwnerForm(), aImage, [view = QPointer<TFrameChatViewTalk>(this), confirmed = std::move(aConfirmed)] {
            if (view)
                confirmed();
        });
}

void TFrameChatViewTalk::MsgSendRetry(const QString& aMsgId)
{
    FMiRetryMsg->setData(aMsgId);
    OpenMenu(FPmMsgRetry);
}

// Asks nothing while the room is already leaving, so an exit is not requested twice. Any answer
// but yes keeps the room.
void TFrameChatViewTalk::ConfirmRoomExit()
{
    if (!FChatRoom || FChatRoom->Leaving() || !FServices.Prompt)
        return;
    if (FServices.Prompt->ShowMessage(this, mtInformation,
            QStringLiteral("대화방에서 나가면 해당 대화방의 메시지가 삭제됩니다. 대화방에서 나가시겠습니까?"),
            mbYesNo)
        != mrYes)
        return;
    FChatRoom->tryExit(NoticeToUser());
}

// Made for answers that may come after the view is gone: it holds a QPointer and not the view
// itself, and then does nothing.
std::function<void(const QString& aText)> TFrameChatViewTalk::NoticeToUser()
{
    return [view = QPointer<TFrameChatViewTalk>(this)](const QString& aText) {
        if (view && view->FServices.Prompt)
            view->FServices.Prompt->ShowNotice(view, mtInformation, aText);
    };
}

void TFrameChatViewTalk::ShowRoomSetting()
{
    if (!FChatRoom || !FServices.Dialogs.RoomSetting)
        return;
    // The title as it was when the dialog opened is what the edit is compared with. Spaces around
    // the edited text make no difference to the comparison, but the room gets the text as typed.
    const QString title = FChatRoom->GetRoomTitle();
    // The dialog belongs to the view: its answer never reaches a view that is gone.
    FServices.Dialogs.RoomSetting(this, DialogPos(), title, [this, title](const QString& aEdited) {
        if (FChatRoom && aEdited.trimmed() != title)
            FChatRoom->SetRoomTitle(aEdited, NoticeToUser());
    });
}

void TFrameChatViewTalk::ShowAddUser()
{
    if (FChatRoom && FServices.Dialogs.AddUser)
        FServices.Dialogs.AddUser(
            this, *FChatRoom, DialogPos(), [this](const QString& aList) { doUserInvite(aList); });
}

void TFrameChatViewTalk::ShowRoomInfo()
{
    if (FChatRoom && FServices.Dialogs.RoomInfo)
        FServices.Dialogs.RoomInfo(this, *FChatRoom, DialogPos());
}

void TFrameChatViewTalk::ForwardOrMemo(bool aMemo)
{
    const QString id = std::exchange(FManageMsgId, QString()).trimmed();
    if (id.isEmpty() || !FChatRoom)
        return;
    bool isFile = false;
    bool exists = false;
    // Fills both flags. Only a file that is not on this machine is held back, and the user is told
    // to download it first; a text message has isFile false and passes.
    FChatRoom->getMsgFileInfo(id, isFile, exists);
    if (isFile && !exists) {
        ShowPopupNoti(FWb, QStringLiteral("먼저 파일을 다운로드 해주세요."));
        return;
    }
    if (aMemo)
        FChatRoom->MemoMsg(id);
    else if (FServices.Dialogs.Forward)
        FServices.Dialogs.Forward(this, *FChatRoom, id, DialogPos());
}

// The result is true only if the room gave back a message to show. With aFileAttach, aText is a
// path or, when aMacFilePath is given, just a name.
bool TFrameChatViewTalk::doMsgSend(const QString& aText, bool aFileAttach, const QString& aMacFilePath)
{
    if (!FChatRoom)
        return false;
    // A secret room without its key would send readable text: nothing leaves by any path.
    if (SecretRoomWithoutKey())
        return false;
    // Sending takes the reader back to the end, so new rows are followed again and old ones may be
    // trimmed. It comes after the refusals above, which leave the reading position alone.
    SetIsScrollEnd(true);
    if (aFileAttach) {
        const QString path = aMacFilePath.isEmpty() ? aText : aMacFilePath;
        QString error;
        const qint64 size = getFileSize(path, error);
        // Zero or less covers an empty file as well as one whose size could not be read; the
        // reason, if there is one, is appended to the notice.
        if (size <= 0) {
            ShowPopupNoti(FFrmMsgInput,
                QStringLiteral("해당 파일이 다른프로그램에서 사용중이면, 첨부할 수 없습니다. ") + error);
            return false;
        }
        const qint64 limit = FChatRoom->GetFileUploadLimitBytes();
        // A file of exactly the limit passes. The notice divides by the bytes of a megabyte, so
        // 104857600 reads as 100MB and a fraction is cut off.
        if (size > limit) {
            ShowPopupNoti(FFrmMsgInput,
                QStringLiteral("파일은 최대 %1MB까지 전송 할 수 있습니다.").arg(limit / 1048576));
            return false;
        }
    }
    TChatRoom::TOptJson sent;
    // The room fills sent only if it took the message. The row then appears at once as being sent,
    // and onChatRoomMsgPubComplete gives it its final state.
    FChatRoom->trySendMsg(aText, sent, aFileAttach, aMacFilePath);
    if (sent)
        ShowSentMsg(*sent);
    if (aFileAttach)
        FFrmMsgInput->Memo()->setFocus();
    return sent.has_value();
}

// Callers in this view pass the emoticon's JsonString as the id. The refusals are those of
// doMsgSend, but without a result.
void TFrameChatViewTalk::doEmoticonSend(const QString& aEmoticonId)
{
    if (!FChatRoom || SecretRoomWithoutKey())
        return;
    SetIsScrollEnd(true);
    TChatRoom::TOptJson sent;
    FChatRoom->trySendEmoticon(aEmoticonId, sent);
    if (sent)
        ShowSentMsg(*sent);
}

// Null without a room or when its manager is of another class; callers take either as having no
// catalogue. The pointer leads into the manager, so it is used at once and not kept.
const TEmoticonCatalogue* TFrameChatViewTalk::Catalogue() const
{
    const auto* manager = FChatRoom ? dynamic_cast<TChatRoomMgr*>(&FChatRoom->ChatRoomMgr()) : nullptr;
    return manager ? &manager->EmoticonList() : nullptr;
}

// Filled at each opening, so a catalogue that arrived while the picker was closed is in it.
// Without a catalogue the picker opens with what it already holds.
void TFrameChatViewTalk::ShowEmoticonPicker()
{
    if (const TEmoticonCatalogue* catalogue = Catalogue())
        FPopEmoticon->Fill(catalogue->EmoticonList());
    FPopEmoticon->Popup(FFrmMsgInput);
}

void TFrameChatViewTalk::EmoticonListSynced()
{
    const TEmoticonCatalogue* catalogue = Catalogue();
    if (!catalogue)
        return;
    // Rows whose picture is now known get it and leave the map, the others wait for the next sync.
    // erase already gives the next entry, so the loop header does not step.
    for (auto it = FEmoticonPlaceholders.begin(); it != FEmoticonPlaceholders.end();) {
        const QString png = catalogue->getEmoticonBase64(it->second.Dir, it->second.Name);
        if (png.isEmpty()) {
            ++it;
            continue;
        }
        FWb->UpdateEmoticon(it->first, EmoticonDataUrl(png), kEmoticonBoxSize, kEmoticonBoxSize);
        it = FEmoticonPlaceholders.erase(it);
    }
    // A closed picker fills when it opens.
    if (FPopEmoticon->isVisible())
        FPopEmoticon->Fill(catalogue->EmoticonList());
}

// The emoticon counts as waiting even if its picture cannot be read; the page then gets no picture
// and a size of 0 by 0, and the next input still sends it.
void TFrameChatViewTalk::ShowEmoticonPreview(const TEmoticon& aEmoticon)
{
    FPreviewEmoticon = aEmoticon;
    const QImage picture(aEmoticon.LocalFilePath);
    QString png;
    if (!picture.isNull()) {
        // A failure to encode costs the picture and nothing more: it is logged, and the emoticon
        // can still be sent.
        try {
            png = TQtImgLib::BitmapToPngBase64(picture);
        } catch (const std::exception& e) {
            AddLog(lolWarn,
                QStringLiteral("TFrameChatViewTalk.ShowEmoticonPreview / Exception : ")
                    + QString::fromUtf8(e.what()));
        }
    }
    FWb->ShowEmoticonPreview(png, picture.width(), picture.height());
}

void TFrameChatViewTalk::HideEmoticonPreview()
{
    FPreviewEmoticon.reset();
    FWb->HideEmoticonPreview();
}

// Sends before hiding, because hiding clears the emoticon. It hides also when none is waiting,
// which keeps page and view in step.
void TFrameChatViewTalk::SendEmoticonPreview()
{
    if (FPreviewEmoticon)
        doEmoticonSend(FPreviewEmoticon->JsonString);
    HideEmoticonPreview();
}

void TFrameChatViewTalk::Deinit()
{
    // Stopped first: a scroll still pending would otherwise call the page after its Deinit.
    FTmScrollSendDelay->stop();
    FWb->Deinit();
}

void TFrameChatViewTalk::FormActivate()
{
    if (!FChatRoom)
        return;
    FChatRoom->setFormActivate(true);
    if (!FFrmMsgInput->Memo()->hasFocus())
        FFrmMsgInput->Memo()->setFocus();
}

void TFrameChatViewTalk::FormDeactivate()
{
    if (FChatRoom)
        FChatRoom->setFormActivate(false);
}

void TFrameChatViewTalk::UpdateTitle()
{
    if (FChatRoom) {
        QImage picture;
        QString title;
        QString caption;
        QString comment;
        FChatRoom->GetRoomTitleInfo(picture, title, caption, comment, nullptr);
        // A room that gives no picture leaves the former one in place.
        if (!picture.isNull())
            FRetUserImage->setPixmap(QPixmap::fromImage(picture));
        FLbRoomTitle->setFullText(title);
        if (FLbRoomcomment->text() != comment)
            FLbRoomcomment->setFullText(comment);
        // Set before the base class runs, so that it finds the new caption. Without a room the
        // former caption stays.
        FCaptionTitle = caption;
    }
    TFrameChatView::UpdateTitle();
}

// A scroll down that is not forced happens only for a reader at the end, so nobody is pulled away
// from older messages. It is delayed by the timer, while a scroll to the top is immediate.
void TFrameChatViewTalk::doScroll(bool aBottom, bool aForce)
{
    if (!aBottom)
        FWb->ScrollIntoViewTop();
    else if (aForce || FIsScrollEnd)
        FTmScrollSendDelay->start();
}

void TFrameChatViewTalk::onChatRoomNewMsgEvent(TKeyedMsgList& aMsgList, EShowWay aShowWay)
{
    if (!FChatRoom)
        return;
    // Sorts pointers into the list, which spares copies and leaves the caller's list in its order.
    // They are good only for the length of this call.
    std::vector<const TKeyedMsg*> sorted;
    for (const TKeyedMsg& entry : aMsgList)
        sorted.push_back(&entry);
    // Messages of one date keep the store's order, whichever way the list runs.
    std::stable_sort(sorted.begin(), sorted.end(), [](const TKeyedMsg* a, const TKeyedMsg* b) {
        return a->Key < b->Key || (a->Key == b->Key && a->RowId < b->RowId);
    });
    // Each row put at the top lands above the one before, so the latest must go first: messages 1,
    // 2 and 3 are added as 3, 2, 1 and read 1, 2, 3 on the page.
    if (aShowWay == swTop)
        std::reverse(sorted.begin(), sorted.end());
    const bool oneToOne = FChatRoom->GetChatRoomType() == rtOneNOne;
    for (const TKeyedMsg* entry : sorted) {
        // "wr" gets a row in any room, "iv" and "ex" only where the room is not one-to-one; any
        // other command is left out.
        const QString scmd = dbjson::Text(entry->Msg, "scmd");
        const bool shown = scmd == QLatin1String("wr")
            || (!oneToOne && (scmd == QLatin1String("iv") || scmd == QLatin1String("ex")));
        // A message stored without a readable state counts as sent.
        if (shown)
            addWRMsg(EMsgStatus(IntField(entry->Msg, "msgstate").value_or(msSendOK)), entry->Msg, aShowWay);
    }
    if (aShowWay == swBottom)
        doScroll(true, false);
    UpdateTitle();
}

// Turns one message into a page row, whether it was loaded, received or just sent. A message
// without a body gets no row and raises no event.
void TFrameChatViewTalk::addWRMsg(EMsgStatus aMsgStatus, const TJson& aJsonMsg, EShowWay aShowWay)
{
    if (!FChatRoom || !aJsonMsg.contains("body"))
        return;
    chatpage::TTalkMessage m;
    const QString from = dbjson::Text(aJsonMsg, "from");
    m.MsgType = dbjson::Text(aJsonMsg, "type");
    if (m.MsgType.isEmpty())
        m.MsgType = QStringLiteral("TEXT");
    // Cut before the encoding, so that no entity is cut in two.
    const auto cut = aJsonMsg.find(kListedBodyCut);
    // Only a JSON true marks a cut body; a 1 or the text "true" does not. For a cut body just the
    // start is decrypted, and PageText is told so.
    const bool startOnly = cut != aJsonMsg.end() && *cut == true;
    QString body = startOnly ? DecryptJsonBodyStart(aJsonMsg, FChatRoom->SecretKey())
                             : DecryptJsonBodyField(aJsonMsg, FChatRoom->SecretKey());
    // A message without a sender's name shows the sender's id instead.
    const QString fromName = dbjson::Text(aJsonMsg, "fromn");
    m.TalkUserName = fromName.isEmpty() ? from : fromName;
    // The user's own exit keeps the user's id as its body: it reads as any member's exit.
    if (dbjson::Text(aJsonMsg, "scmd") == QLatin1String("ex") && body == from)
        body = ExitNoticeText(m.TalkUserName);
    // Encoded after PageText and not before, so that what a user typed is shown as text and does
    // not act as markup.
    m.BodyText = HtmlEncode(chatpage::PageText(m.MsgType, body, startOnly));
    if (m.MsgType == QLatin1String("GWLINK") && !dbjson::Text(aJsonMsg, "writer").isEmpty())
        m.TalkUserName = dbjson::Text(aJsonMsg, "writer");
    m.MsgID = dbjson::Text(aJsonMsg, "id");
    m.SubCMD = dbjson::Text(aJsonMsg, "scmd");
    m.Date = dbjson::Text(aJsonMsg, "date");
    // A row needs a date, as read counts and trimming go by it; a message without one gets the
    // present time.
    if (m.Date.isEmpty())
        m.Date = TPelkoDateUtil::FullDatetimeToStr(QDateTime::currentDateTime());
    // Bot rooms show no count. Elsewhere "readcnt" is preferred, then "rcnt", then 0: without the
    // first, an "rcnt" of "3" shows 3.
    m.ReadCnt = FChatRoom->IsBotChatRoom()
        ? 0
        : IntField(aJsonMsg, "readcnt").value_or(IntField(aJsonMsg, "rcnt").value_or(0));
    m.DLFlag = QStringLiteral("Y");
    m.Wid = m.Hei = 120;
    if (m.MsgType == QLatin1String("IMG") || m.MsgType == QLatin1String("BIN")) {
        // A file just being sent starts with flag N; all other rows start with Y.
        if (aMsgStatus == msTrySend)
            m.DLFlag = QStringLiteral("N");
        m.FileName = dbjson::Text(aJsonMsg, "attach");
        // 1536000 bytes are shown as 1,500KB; a missing or unreadable size is shown as 0KB.
        m.FileKBSize = KBSizeText(IntField(aJsonMsg, "attachsz").value_or(0));
    } else if (m.MsgType == QLatin1String("GWLINK")) {
        // A link has no file, so the file fields carry other things: FileName the title and
        // FileKBSize the address.
        m.FileName = dbjson::Text(aJsonMsg, "title");
        if (m.FileName.isEmpty())
            m.FileName = QStringLiteral("Birch 알림");
        m.FileKBSize = dbjson::Text(aJsonMsg, "url");
    } else if (m.MsgType == QLatin1String("EMOTICON")) {
        m.Wid = m.Hei = kEmoticonBoxSize;
        // Without its picture the page shows the emoticon's placeholder.
        m.BodyText = QStringLiteral("none");
        // A row built again must not keep its old entry; it is entered anew below if the picture
        // is still missing.
        FEmoticonPlaceholders.erase(m.MsgID);
        const auto emoticon = aJsonMsg.find("emoticon");
        const TEmoticonCatalogue* catalogue = Catalogue();
        if (emoticon != aJsonMsg.end() && emoticon->is_object() && catalogue) {
            TEmoticonRef ref { dbjson::Text(*emoticon, "dir"), dbjson::Text(*emoticon, "name") };
            const QString png = catalogue->getEmoticonBase64(ref.Dir, ref.Name);
            if (!png.isEmpty())
                m.BodyText = EmoticonDataUrl(png);
            else // the catalogue may not have arrived yet
                FEmoticonPlaceholders.insert_or_assign(m.MsgID, std::move(ref));
        }
    }
    // Keeps what stands before the first "#": "abc#2" gives "abc", and an id without "#" stays
    // whole.
    m.TalkID = from.section(u'#', 0, 0);
    m.ShowWay = aShowWay;
    m.MsgStatus = aMsgStatus;
    FWb->AddTalkMessage(m);
    // Must match the call above in id, date and end of the page, because TrimShownRows decides by
    // this list which rows the page deletes.
    FShownRows.Add(m.MsgID, m.Date, aShowWay == swTop);
    // Exits and invitations do not count as new messages for the window. Older rows loaded at the
    // top and the user's own messages do raise the event.
    if (m.SubCMD != QLatin1String("ex") && m.SubCMD != QLatin1String("iv") && OnChatViewNewMsg)
        OnChatViewNewMsg();
    // Not after rows added at the top: these are the oldest, and trimming would take away at once
    // what was just loaded.
    if (aShowWay == swBottom)
        TrimShownRows();
}

void TFrameChatViewTalk::TrimShownRows()
{
    // Nothing is cut while the reader is away from the end, since the rows being read could
    // vanish. Cutting starts above one limit and goes back to another, kPageRowsKept.
    if (!FChatRoom || !FIsScrollEnd || FShownRows.size() <= kPageRowLimit)
        return;
    const std::optional<TShownRows::TCut> cut = FShownRows.TrimTop(kPageRowsKept);
    if (!cut)
        return;
    // The list has been cut already; page, placeholders and room now follow it, so that all four
    // agree on the oldest row left.
    FWb->DelTalkMessagesBefore(cut->KeepFromId);
    std::erase_if(
        FEmoticonPlaceholders, [this](const auto& aRow) { return !FShownRows.Contains(aRow.first); });
    FChatRoom->forgetShownBefore(TPelkoDateUtil::FullStrToDateTime(cut->KeptFromDate));
}

void TFrameChatViewTalk::onChatRoomMsgReadEvent(
    const QString&, const QDateTime& aFromDate, const QDateTime& aToDate)
{
    // Counts go down by date range alone; who has read does not matter here. The dates take the
    // same text form that addWRMsg gives to a row without a date.
    FWb->DecBulkReadCount(
        TPelkoDateUtil::FullDatetimeToStr(aFromDate), TPelkoDateUtil::FullDatetimeToStr(aToDate));
}

void TFrameChatViewTalk::onChatRoomMsgPubComplete(
    const QString& aMsgId, const QDateTime& aDate, EMsgStatus aMsgStatus)
{
    // Only a message that was sent takes over the new date, and it goes to the row list as well as
    // the page, since trimming hands the list's date to the room. Any other status leaves the date
    // alone.
    if (aMsgStatus == msSendOK) {
        const QString date = TPelkoDateUtil::FullDatetimeToStr(aDate);
        FWb->UpdateMsgDate(aMsgId, date);
        FShownRows.SetDate(aMsgId, date);
    }
    FWb->UpdateSentFlag(aMsgId, int(aMsgStatus));
    // An invitation that failed leaves its invited out of the title, one sent names them again.
    FTmUpdateTitle->start();
}

void TFrameChatViewTalk::onChatRoomFileUploadStatusEvent(const THttpFileStatusMsgObj& aMsgObj)
{
    // The flag is set when the upload begins, while the progress follows every event.
    if (aMsgObj.WorkStatus == hwtBegin)
        FWb->UpdateFileDLFlag(aMsgObj.MsgID, QStringLiteral("N"));
    FWb->UpdateFileProgressBar(aMsgObj.MsgID, aMsgObj.Progress);
}

void TFrameChatViewTalk::onChatRoomFileDownloadStatusEvent(const THttpFileStatusMsgObj& aMsgObj)
{
    FWb->UpdateFileProgressBar(aMsgObj.MsgID, aMsgObj.Progress);
    if (aMsgObj.WorkStatus != hwtEnd)
        return;
    if (!aMsgObj.Success) {
        // Sends the bar to its end, so that a failed download does not leave it standing half way.
        FWb->UpdateFileProgressBar(aMsgObj.MsgID, 100);
        // A sender's address outside the file server says so; any other failure is an expired file.
        const QString foreignHost = QString::fromUtf8(kForeignFileHostError);
        ShowErrorPopup(aMsgObj.ErrMsg == foreignHost
                ? foreignHost
                : QStringLiteral("유효기간이 초과하여 다운로드 할 수 없습니다."));
    } else if (aMsgObj.PostFileWorkType == pfwStoreOpen) {
        if (FChatRoom)
            FChatRoom->OpenStorePath(aMsgObj.MsgID);
    } else {
        // Any other kind of follow-up work opens the file itself, on the same path as a click on
        // its row.
        OpenAttachFile(aMsgObj.TalkID, aMsgObj.MsgID);
    }
}

void TFrameChatViewTalk::onChatRoomMoreUnreadMsgEvent(bool aMoreUnreadMsg)
{
    FWb->setIsMoreMsg(aMoreUnreadMsg);
}

// Undoes what ShowSecretRoomWait set up. The argument is not looked at; whether messages may leave
// is still decided by the key the room holds.
void TFrameChatViewTalk::onChatRoomAssignSecretKey(bool)
{
    FBtResendInvitation->hide();
    FFrmMsgInput->setInputEnable(true);
}

void TFrameChatViewTalk::onChatRoomInvitationState(TChatRoom::EInvitationState)
{
    // The state is asked from the room and not taken from the argument. Once the key is there, a
    // late change of state no longer closes the input.
    if (SecretRoomWithoutKey())
        ShowSecretRoomWait();
}

void TFrameChatViewTalk::OnChatRoomAddManualMsgEvent(const TJson& aJsonMsg, EShowWay)
{
    // The requested place is ignored: such a message goes to the bottom like one just sent.
    ShowSentMsg(aJsonMsg);
}

// The room took the message as its latest: the header's time follows it.
void TFrameChatViewTalk::ShowSentMsg(const TJson& aJsonMsg)
{
    // The row has to exist before the page scrolls to it. The scroll is forced, so it also happens
    // for a reader who was further up.
    addWRMsg(msTrySend, aJsonMsg, swBottom);
    doScroll(true, true);
    UpdateTitle();
}

void TFrameChatViewTalk::onChatRoomTalkUserInOutEvent(const QString& aTalkId, bool aIsAdd)
{
    // Someone who left loses the style at once; someone who joined gets one only if the room knows
    // the member. The title is updated either way.
    if (!aIsAdd)
        FWb->deleteUserProfileCSS(aTalkId);
    else if (FChatRoom && FChatRoom->getTalkUser(aTalkId))
        FWb->insertUserProfileCSS(aTalkId, FChatRoom->getUserCSSPic(aTalkId));
    UpdateTitle();
}

void TFrameChatViewTalk::OnChatRoomUpdateBudyProfile(TBuddy& aBuddy)
{
    // The title waits for the timer, so a series of profile changes in one turn updates it once.
    FTmUpdateTitle->start();
    // Removed before the new one is inserted, so the page does not hold two styles for one member.
    FWb->deleteUserProfileCSS(aBuddy.TalkId());
    if (FChatRoom)
        FWb->insertUserProfileCSS(aBuddy.TalkId(), FChatRoom->getUserCSSPic(aBuddy.TalkId()));
}

void TFrameChatViewTalk::OnChatRoomTitleUpdateEvent(TChatRoom&)
{
    UpdateTitle();
}

void TFrameChatViewTalk::onChatRoomShowMessage(const QString& aText)
{
    // The box belongs to the window where there is one, else to the view.
    if (FServices.Prompt)
        FServices.Prompt->ShowMessage(OwnerForm() ? OwnerForm() : this, mtWarning, aText, mbOK);
}
