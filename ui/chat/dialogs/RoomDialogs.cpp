/*
 * Builds small room and contact dialogs on one frameless base, whose title bar comes from a frame
 * object and whose content area the derived constructors fill. The room dialogs are bound after
 * construction: init stores the room pointer without owning it, and the click handlers return
 * early while it is null. The title dialog holds no room at all; a callback carries the edited
 * text back to EditRoomTitle, which decides whether to store it. The profile dialog works in
 * stages: init starts a timer, the timer fills the texts and badge, and the picture follows at
 * once or when its fetch reports back.
 */
#include "ui/chat/dialogs/RoomDialogs.h"

#include "core/buddy/Buddy.h"
#include "core/macro/MacroMgr.h"
#include "core/room/ChatRoom.h"
#include "ui/forms/FrameFormDefault.h"
#include "ui/forms/ModalDialog.h"
#include "ui/forms/PlainText.h"
#include "ui/settings/FrameMacro.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Item data roles of a member row: init writes both ids and miForceExitClick reads them back, so
// the two must agree on them.
constexpr int kTalkIdRole = Qt::UserRole;
constexpr int kUserIdRole = Qt::UserRole + 1;

// Setting a style sheet replaces the earlier one, so a caller that wants more than the colour has
// to append to this text; the closing semicolon makes that possible.
QLabel* ColouredLabel(const QString& aText, const QString& aColour, QWidget* aParent)
{
    auto* label = new QLabel(aText, aParent);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(aColour));
    return label;
}

} // namespace

// The frame is created here, before any derived constructor body runs, because those bodies build
// their widgets inside Content(). Being a child of the dialog, it is freed with it. Its close
// button ends the dialog as rejected, the same result Escape gives.
TChatSubDialog::TChatSubDialog(QWidget* aOwner, const QString& aCaption)
    : QDialog(aOwner, Qt::Dialog | Qt::FramelessWindowHint)
{
    FrameFormSubDefault1 = new TFrameFormSubDefault(this);
    FrameFormSubDefault1->init(aCaption);
    FrameFormSubDefault1->setOnCloseClick([this] { reject(); });
}

QWidget* TChatSubDialog::Content() const
{
    return FrameFormSubDefault1->ContentArea();
}

// --- room info ------------------------------------------------------------------------------

TfrmChatRoomInfo::TfrmChatRoomInfo(QWidget* aOwner)
    : TChatSubDialog(aOwner, QStringLiteral("대화방 정보"))
{
    auto* layout = new QVBoxLayout(Content());
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);
    auto* header = new QFrame(Content());
    header->setObjectName(QStringLiteral("rtHeader"));
    header->setStyleSheet(
        QStringLiteral("#rtHeader { background: #EDF5FA; border: 1px solid #C8DAE8; border-radius: 4px; }"));
    auto* headerLayout = new QHBoxLayout(header);
    auto* caption = ColouredLabel(QStringLiteral("참여자 정보"), QStringLiteral("#529ADB"), header);
    caption->setStyleSheet(caption->styleSheet() + QStringLiteral(" font-weight: bold;"));
    headerLayout->addWidget(caption);
    layout->addWidget(header);
    ListView1 = new QListWidget(Content());
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setIconSize(QSize(36, 36));
    ListView1->setStyleSheet(QStringLiteral("QListWidget::item { height: 62px; font-weight: bold; }"));
    layout->addWidget(ListView1, 1);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->addAction(kForceExitText, this, &TfrmChatRoomInfo::miForceExitClick);
    // Without this policy Qt would not emit customContextMenuRequested, and the handler below
    // would never run.
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    // Connected once for the dialog's life; the flag is tested at each request, so a later init
    // for another kind of room switches the menu on or off without reconnecting.
    connect(ListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& aPos) {
        if (!FRowMenuAttached)
            return;
        if (QListWidgetItem* item = ListView1->itemAt(aPos)) {
            // The menu action carries no row, and miForceExitClick works on the current item, so
            // the row under the pointer has to become current before the menu opens.
            ListView1->setCurrentItem(item);
            // A scroll area reports this position in viewport coordinates, which is also what
            // itemAt expects, so the viewport does the mapping to the screen.
            PopupMenu1->popup(ListView1->viewport()->mapToGlobal(aPos));
        }
    });
    resize(334, 339);
}

// Can be called again: the old rows go first, and the menu flag is dropped before the null check,
// so a null room leaves an empty list without a menu.
void TfrmChatRoomInfo::init(TChatRoom* aChatRoom)
{
    FChatRoom = aChatRoom;
    FRowMenuAttached = false;
    ListView1->clear();
    if (!aChatRoom)
        return;
    TRoomListItems rows;
    aChatRoom->GetJoinedUserInfo(rows);
    for (const TRoomListItem& row : rows) {
        auto* item = new QListWidgetItem(QPixmap::fromImage(row.Picture), row.Text, ListView1);
        const auto talkId = row.Data.find(QStringLiteral("talkid"));
        const auto userId = row.Data.find(QStringLiteral("userid"));
        // An id missing from the row's data is stored as an empty string; miForceExitClick then
        // does nothing for that row.
        item->setData(kTalkIdRole, talkId == row.Data.end() ? QString() : talkId->second);
        item->setData(kUserIdRole, userId == row.Data.end() ? QString() : userId->second);
    }
    FRowMenuAttached = aChatRoom->GetChatRoomType() == rtGroup;
}

// Acts on the current row and needs both of its ids. With no row, no room or an empty id it
// returns and the dialog stays open; otherwise the request goes to the room and the dialog closes
// as accepted.
void TfrmChatRoomInfo::miForceExitClick()
{
    const QListWidgetItem* item = ListView1->currentItem();
    if (!item || !FChatRoom)
        return;
    const QString talkId = item->data(kTalkIdRole).toString();
    const QString userId = item->data(kUserIdRole).toString();
    if (talkId.isEmpty() || userId.isEmpty())
        return;
    FChatRoom->tryForceExit(talkId, userId, item->text().trimmed());
    accept();
}

// --- room title -----------------------------------------------------------------------------

TfrmChatRoomSetting::TfrmChatRoomSetting(QWidget* aOwner)
    : TChatSubDialog(aOwner, QStringLiteral("대화방 설정"))
{
    auto* layout = new QVBoxLayout(Content());
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);
    layout->addWidget(
        ColouredLabel(QStringLiteral("대화방 이름을 입력해 주세요."), QStringLiteral("#989EA8"), Content()));
    layout->addSpacing(15);
    auto* frame = new QFrame(Content());
    frame->setObjectName(QStringLiteral("rtRoomTitle"));
    frame->setStyleSheet(QStringLiteral("#rtRoomTitle { border: 1px solid #DBDBDE; }"));
    auto* frameLayout = new QHBoxLayout(frame);
    frameLayout->setContentsMargins(4, 2, 4, 2);
    edtRoomTitle = new QLineEdit(frame);
    edtRoomTitle->setObjectName(QStringLiteral("edtRoomTitle"));
    edtRoomTitle->setFrame(false);
    frameLayout->addWidget(edtRoomTitle);
    layout->addWidget(frame);
    layout->addSpacing(20);
    btnOK = new QPushButton(QStringLiteral("확인"), Content());
    btnOK->setObjectName(QStringLiteral("btnOK"));
    layout->addWidget(btnOK);
    // The button and the Enter key both accept. The text is not checked here; whoever opened the
    // dialog reads edtRoomTitle and judges it.
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(edtRoomTitle, &QLineEdit::returnPressed, this, &QDialog::accept);
    edtRoomTitle->setFocus();
    resize(250, 180);
}

void OpenRoomTitleEditor(
    QWidget* aParent, const QPoint& aPos, const QString& aTitle, TRoomTitleConfirmed aConfirmed)
{
    auto* dialog = new TfrmChatRoomSetting(aParent);
    dialog->edtRoomTitle->setText(aTitle);
    // QPoint::isNull is true for (0, 0), so that exact position also counts as "not given" and
    // leaves the placing to the window system.
    if (!aPos.isNull())
        dialog->move(aPos);
    // The edit is read when the callback runs, so it delivers the text as confirmed and not
    // aTitle. aConfirmed is called without a test and must hold a function.
    OpenModal(
        dialog, [dialog, confirmed = std::move(aConfirmed)] { confirmed(dialog->edtRoomTitle->text()); });
}

void EditRoomTitle(QWidget* aParent, TChatRoom& aRoom)
{
    // A copy taken at opening time; the comparison below is against this value, not against the
    // title the room may have by the time the user confirms. The room itself is captured by
    // reference.
    const QString kept = aRoom.GetRoomTitle();
    OpenRoomTitleEditor(aParent, QPoint(), kept, [&aRoom, kept](const QString& aTitle) {
        // With "Team" kept, " Team " trims to "Team" and nothing is stored, while "Team 2" is.
        // Blanks trim to an empty title, which is stored because it differs from "Team", but not
        // when the kept title was already empty.
        const QString title = aTitle.trimmed();
        if (title != kept)
            aRoom.SetRoomTitle(title);
    });
}

// --- room macro -----------------------------------------------------------------------------

TfrmChatRoomMacro::TfrmChatRoomMacro(QWidget* aOwner)
    : TChatSubDialog(aOwner, QStringLiteral("매크로 추가"))
{
    // One prompt shared by all instances of this dialog. Being static it outlives them, so FPrompt
    // is a plain pointer that is never freed here and that setPrompt may replace.
    static TMessageBoxPrompt messageBox;
    FPrompt = &messageBox;
    auto* layout = new QVBoxLayout(Content());
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);
    auto* ment = ColouredLabel(QStringLiteral("본 대화방 바로가기 단축Key를 등록/삭제합니다."),
        QStringLiteral("#989EA8"), Content());
    ment->setWordWrap(true);
    layout->addWidget(ment);
    TFrameMacro1 = new TFrameMacro(Content());
    layout->addWidget(TFrameMacro1, 1);
    layout->addSpacing(20);
    TMSFMXBitmap1 = new QPushButton(QStringLiteral("추가"), Content());
    TMSFMXBitmap1->setObjectName(QStringLiteral("TMSFMXBitmap1"));
    layout->addWidget(TMSFMXBitmap1);
    connect(TMSFMXBitmap1, &QPushButton::clicked, this, &TfrmChatRoomMacro::TMSFMXBitmap1Click);
    resize(334, 333);
}

// The room is stored even when the manager is null, but the macro list is bound only when both are
// given.
void TfrmChatRoomMacro::init(TChatRoom* aChatRoom, TMacroMgr* aMacroMgr)
{
    FChatRoom = aChatRoom;
    if (aChatRoom && aMacroMgr)
        TFrameMacro1->init(aMacroMgr);
}

void TfrmChatRoomMacro::TMSFMXBitmap1Click()
{
    // The manager is taken from the macro frame, which init binds, so a click without a bound
    // manager ends at the check below.
    TMacroMgr* macroMgr = TFrameMacro1->MacroMgr();
    if (!FChatRoom || !macroMgr)
        return;
    // A returned entry means the macro was added: it is appended to the visible list and the
    // dialog stays open. Null is treated as "already registered".
    if (const TMacroInfo* added
        = macroMgr->addMacro(FChatRoom->RoomId(), FChatRoom->TalkUserIdList(), QString(), QString())) {
        TFrameMacro1->addMacro(*added);
        return;
    }
    // The manager tells the user itself when the session gave it a way to.
    if (!macroMgr->OnShowMessage)
        FPrompt->ShowMessage(this, mtInformation, kAlreadyRegistered);
}

// --- profile detail -------------------------------------------------------------------------

TfrmUserProfileDetail::TfrmUserProfileDetail(QWidget* aOwner)
    : TChatSubDialog(aOwner, QString())
    , FPicture([this] { ShowPicture(); })
{
    auto* layout = new QGridLayout(Content());
    layout->setContentsMargins(0, 0, 0, 0);
    imgUserPic = new QLabel(Content());
    imgUserPic->setObjectName(QStringLiteral("imgUserPic"));
    imgUserPic->setScaledContents(true);
    imgUserPic->setStyleSheet(QStringLiteral("background: #E8EBEF;"));
    // The picture, nickname, progress label and badge all share grid cell (0, 0) and so overlap.
    // Siblings created later are drawn on top, which makes the creation order here matter: the
    // picture has to come first.
    layout->addWidget(imgUserPic, 0, 0);

    rtUserNickBack = new QWidget(Content());
    rtUserNickBack->setObjectName(QStringLiteral("rtUserNickBack"));
    rtUserNickBack->setAttribute(Qt::WA_StyledBackground);
    rtUserNickBack->setStyleSheet(
        QStringLiteral("#rtUserNickBack { background: rgba(227, 238, 246, 159); border-radius: 8px; }"));
    auto* nickLayout = new QHBoxLayout(rtUserNickBack);
    nickLayout->setContentsMargins(0, 0, 0, 0);
    lbUserNick = NewPlainLabel(rtUserNickBack, QStringLiteral("-"));
    lbUserNick->setObjectName(QStringLiteral("lbUserNick"));
    lbUserNick->setAlignment(Qt::AlignCenter);
    lbUserNick->setStyleSheet(QStringLiteral("font-weight: bold;"));
    nickLayout->addWidget(lbUserNick);
    layout->addWidget(rtUserNickBack, 0, 0, Qt::AlignHCenter | Qt::AlignBottom);

    imgProgress = new QLabel(QStringLiteral("…"), Content());
    imgProgress->setObjectName(QStringLiteral("imgProgress"));
    imgProgress->setFixedSize(45, 45);
    imgProgress->setAlignment(Qt::AlignCenter);
    imgProgress->hide();
    layout->addWidget(imgProgress, 0, 0, Qt::AlignCenter);

    imgEEProf = new QLabel(Content());
    imgEEProf->setObjectName(QStringLiteral("imgEEProf"));
    imgEEProf->setFixedSize(84, 114);
    imgEEProf->setContentsMargins(6, 0, 0, 0);
    layout->addWidget(imgEEProf, 0, 0, Qt::AlignLeft | Qt::AlignTop);

    Timer1 = new QTimer(this);
    Timer1->setInterval(100);
    Timer1->setSingleShot(true);
    connect(Timer1, &QTimer::timeout, this, &TfrmUserProfileDetail::Timer1Timer);
    resize(322, 358);
}

// Freeing the fetch cuts its download off, so closing never waits for the picture.
TfrmUserProfileDetail::~TfrmUserProfileDetail() = default;

// Only records the contact and starts the single-shot timer. A second call within the 100 ms
// restarts it, so one filling runs, for the latest contact.
void TfrmUserProfileDetail::init(const TContactRef& aContact)
{
    FContact = aContact;
    FFilled = false;
    imgProgress->show();
    Timer1->start();
}

QString TfrmUserProfileDetail::Title() const
{
    return windowTitle();
}

void TfrmUserProfileDetail::Timer1Timer()
{
    // Matters when the method is called directly: a timer still pending would otherwise fill the
    // dialog a second time.
    Timer1->stop();
    TBuddy* buddy = FContact.get();
    if (!buddy) {
        close();
        return;
    }
    const QString title = buddy->getUserName() + QStringLiteral(" (") + buddy->UserId() + u')';
    Chrome()->setTitle(title);

    const QString nick = buddy->UserNicName();
    if (!nick.trimmed().isEmpty()) {
        const QFontMetrics metrics(lbUserNick->font());
        const QSize text = metrics.size(Qt::TextSingleLine, nick);
        // The backdrop follows the text, with 10 pixels added in width and 6 in height: a nickname
        // measuring 60 by 14 gives 70 by 20. A blank nickname hides the backdrop instead.
        rtUserNickBack->setFixedSize(text.width() + 10, text.height() + 6);
        lbUserNick->setText(nick);
        rtUserNickBack->show();
    } else {
        lbUserNick->clear();
        rtUserNickBack->hide();
    }

    QImage badge(84, 114, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it is cleared before the buddy draws on it; whatever
    // stays undrawn lets the picture show through.
    badge.fill(Qt::transparent);
    buddy->FillEEUserProf(badge);
    imgEEProf->setPixmap(QPixmap::fromImage(badge));

    // A picture not cached yet is drawn when its download ends.
    if (!FPicture.Start(FContact))
        ShowPicture();
}

// Runs straight from Timer1Timer when no fetch is started, or later as the callback of FPicture.
// The contact is resolved again because it may have gone in between.
void TfrmUserProfileDetail::ShowPicture()
{
    // Cached by now, or the thumbnail: nothing is fetched here.
    TBuddy* buddy = FContact.get();
    const QImage picture = buddy ? TOrgPicFetch::PictureAtHand(*buddy) : QImage();
    if (!picture.isNull())
        imgUserPic->setPixmap(QPixmap::fromImage(picture));
    // Done with or without a picture, so the progress label never stays behind. Filled() therefore
    // means that the filling has ended, not that a picture was found.
    imgProgress->hide();
    FFilled = true;
}
