/*
 * Connects a chat view to the room it shows. setChatRoom lets go of the old room and installs
 * handlers on the new one, through which the room reports messages, read marks, file transfers and
 * other changes to this view. The view in turn tells its owner about title changes and the end of
 * its start through optional callbacks. A small notice window, made on first use, shows short
 * texts below a widget.
 */
#include "ui/chat/ChatView.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

TFrameChatView::TFrameChatView(QWidget* aParent)
    : QWidget(aParent)
{
}

TFrameChatView::~TFrameChatView() = default;

// Passing null only detaches the current room. Setting the same room again returns early, so its
// handlers are neither cleared nor installed twice.
void TFrameChatView::setChatRoom(std::shared_ptr<TChatRoom> aValue)
{
    if (aValue == FChatRoom)
        return;
    if (FChatRoom) {
        // Done while FChatRoom still holds the old room, since the assignment below may drop the
        // last reference to it. The room's handlers capture this view and must not stay behind on
        // a room it no longer shows.
        FChatRoom->setShow(false);
        FChatRoom->ClearViewEvents();
    }
    FChatRoom = std::move(aValue);
    if (!FChatRoom)
        return;
    TChatRoom& room = *FChatRoom;
    room.OnNewMsgEvent = [this](TKeyedMsgList& aList, EShowWay aWay) { onChatRoomNewMsgEvent(aList, aWay); };
    room.OnMsgReadEvent = [this](const QString& aId, const QDateTime& aFrom, const QDateTime& aTo) {
        onChatRoomMsgReadEvent(aId, aFrom, aTo);
    };
    room.OnMsgPubCompleteEvent = [this](const QString& aId, const QDateTime& aDate, EMsgStatus aStatus) {
        onChatRoomMsgPubComplete(aId, aDate, aStatus);
    };
    room.OnFileUploadStatusEvent
        = [this](const THttpFileStatusMsgObj& aObj) { onChatRoomFileUploadStatusEvent(aObj); };
    room.OnFileDownloadStatusEvent
        = [this](const THttpFileStatusMsgObj& aObj) { onChatRoomFileDownloadStatusEvent(aObj); };
    room.OnMoreUnreadMsgEvent = [this](bool aMore) { onChatRoomMoreUnreadMsgEvent(aMore); };
    room.OnChatRoomSecretKeyAssign = [this](bool aAssigned) { onChatRoomAssignSecretKey(aAssigned); };
    room.OnChatRoomAddManualMsgEvent
        = [this](const TJson& aMsg, EShowWay aWay) { OnChatRoomAddManualMsgEvent(aMsg, aWay); };
    room.OnTalkUserInOutEvent
        = [this](const QString& aId, bool aIsAdd) { onChatRoomTalkUserInOutEvent(aId, aIsAdd); };
    room.OnChatRoomUpdateBuddyProfile = [this](TBuddy& aBuddy) { OnChatRoomUpdateBudyProfile(aBuddy); };
    room.OnChatRoomTitleUpdateEvent = [this](TChatRoom& aRoom) { OnChatRoomTitleUpdateEvent(aRoom); };
    room.OnShowMessageEvent = [this](const QString& aText) { onChatRoomShowMessage(aText); };
    room.OnInvitationStateEvent
        = [this](TChatRoom::EInvitationState aState) { onChatRoomInvitationState(aState); };
}

void TFrameChatView::setCaptionTitle(const QString& aValue)
{
    FCaptionTitle = aValue;
    UpdateTitle();
}

void TFrameChatView::UpdateTitle()
{
    if (OnTitleUpdateEvent)
        OnTitleUpdateEvent();
}

// The room is tested after the callback, so one that OnInitComplete has just set is served as
// well.
void TFrameChatView::DoInitComplete()
{
    if (OnInitComplete)
        OnInitComplete();
    if (FChatRoom)
        FChatRoom->UpdateProfThumbmailImg();
}

namespace {

// Closes the notice when its text is clicked.
class TPopupCloser : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override
    {
        // The parent must be the notice frame, as the cast is not checked. The frame is hidden,
        // not deleted, so the next ShowPopupNoti can use it again, and the event goes on to the
        // label.
        if (aEvent->type() == QEvent::MouseButtonRelease)
            static_cast<QWidget*>(parent())->hide();
        return QObject::eventFilter(aWatched, aEvent);
    }
};

} // namespace

void TFrameChatView::ShowPopupNoti(QWidget* aTarget, const QString& aMessage)
{
    if (!FPopNoti) {
        // Qt::ToolTip makes the frame a window of its own, so it is placed in global coordinates
        // and may reach past this view; as a child it is still deleted with the view.
        FPopNoti = new QFrame(this, Qt::ToolTip | Qt::FramelessWindowHint);
        FPopNoti->setStyleSheet(
            QStringLiteral("QFrame { background: #fafad2; border: 1px solid #e1e1e1; border-radius: 5px; }"
                           "QLabel { border: none; }"));
        FPopNoti->setFixedSize(220, 92);
        auto* layout = new QVBoxLayout(FPopNoti);
        layout->setContentsMargins(5, 10, 5, 2);
        FTxtPopup = new QLabel(FPopNoti);
        FTxtPopup->setWordWrap(true);
        FTxtPopup->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        FTxtPopup->installEventFilter(new TPopupCloser(FPopNoti));
        layout->addWidget(FTxtPopup);
    }
    FTxtPopup->setText(aMessage);
    QWidget* target = aTarget ? aTarget : this;
    // Centres the notice under the target, moved 10 to the right. A target 100 wide and 30 high at
    // (500, 300) gives the point (550, 330), so the frame, 220 wide, lands at (450, 330).
    const QPoint below = target->mapToGlobal(QPoint(target->width() / 2, target->height()));
    FPopNoti->move(below.x() - FPopNoti->width() / 2 + 10, below.y());
    FPopNoti->show();
}

QString TFrameChatView::PopupNotiText() const
{
    // FTxtPopup is created together with FPopNoti, so the one null check covers both. A notice
    // that was closed reads as empty though its label still holds the text.
    return FPopNoti && FPopNoti->isVisible() ? FTxtPopup->text() : QString();
}
