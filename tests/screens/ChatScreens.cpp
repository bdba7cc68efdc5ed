// The chat window with the demo history of the development team's room, and
// a file and a picture added to it; its emoticon picker over a small catalogue;
// a colleague dragged from the buddy list onto its page and invited; the
// notice of an exit without an answer. A new secret room whose invitation
// failed, then was on its way again, was not answered in its time, and went
// again. A group room whose invitation the server refused.
#include "tests/screens/ScreenSet.h"

#include "core/emoticon/Emoticon.h"
#include "core/room/ChatRoomMgr.h"
#include "core/session/TalkMgr.h"
#include "tests/support/StandInServer.h"
#include "ui/chat/Chat.h"
#include "ui/chat/ChatPage.h"
#include "ui/chat/EmoticonPicker.h"
#include "ui/chat/SearchObj.h"
#include "ui/forms/TalkIdsDrag.h"

#include "core/buddy/Buddy.h"
#include "core/buddy/BuddyMgr.h"
#include "core/buddy/Summary.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDropEvent>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QWebEnginePage>

const bool kChatPagePrepared = [] {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    PrepareChatPageStart();
    return true;
}();

QImage DemoLandscape(int aWidth)
{
    QImage image(aWidth, aWidth * 10 / 16, QImage::Format_RGB32);
    QPainter painter(&image);
    // Drawn at 640 x 400 and scaled to the size asked for.
    painter.scale(aWidth / 640.0, aWidth / 640.0);
    QLinearGradient sky(0, 0, 0, 400);
    sky.setColorAt(0, QColor(0x8e, 0xc5, 0xfc));
    sky.setColorAt(1, QColor(0xe0, 0xf0, 0xff));
    painter.fillRect(QRect(0, 0, 640, 400), sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x3d, 0x8b, 0x37));
    painter.drawEllipse(QPoint(160, 480), 360, 200);
    painter.drawEllipse(QPoint(520, 500), 320, 180);
    painter.setBrush(QColor(0xff, 0xd1, 0x4a));
    painter.drawEllipse(QPoint(500, 110), 56, 56);
    return image;
}

namespace {

QString PictureDataUrl()
{
    const QImage image = DemoLandscape(160);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

nlohmann::ordered_json Attachment(
    const char* aId, const char* aType, const QString& aBody, const char* aName, qint64 aSize, int aMinute)
{
    return { { "id", aId }, { "from", "T1003#jung.hana@haneul.co.kr" }, { "fromn", "정하나" },
        { "scmd", "wr" }, { "type", aType }, { "body", aBody.toStdString() }, { "attach", aName },
        { "attachsz", aSize }, { "rcnt", 0 },
        { "date",
            QStringLiteral("2026-12-14 10:%1:00.000").arg(aMinute, 2, 10, QLatin1Char('0')).toStdString() } };
}

// The window with an open menu drawn over it at aPos.
bool SaveWithMenu(TScreenContext& c, QWidget& aForm, QMenu& aMenu, const QPoint& aPos, const QString& aName)
{
    aMenu.popup(aForm.mapToGlobal(aPos));
    const bool ok = SaveWithPopup(c, aForm, aMenu, aName);
    aMenu.hide();
    return ok;
}

// Drops aTalkId on the middle of the page as the window system delivers a drag
// of the buddy list: to the widget under the mouse that takes drops.
bool DropContactOnPage(TfrmChat& aForm, TFrameChatViewTalk& aView, const QString& aTalkId)
{
    QWidget* page = aView.Browser()->GetWB();
    const QPoint at = aForm.mapFromGlobal(page->mapToGlobal(page->rect().center()));
    QWidget* target = aForm.childAt(at);
    while (target && !target->acceptDrops() && !target->isWindow())
        target = target->parentWidget();
    if (!target || !target->acceptDrops())
        return false;
    QMimeData mime;
    mime.setData(QString::fromLatin1(talkidsdrag::kMimeType), aTalkId.toUtf8());
    const QPoint local = target->mapFrom(&aForm, at);
    QDragEnterEvent enter(local, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(local), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    return enter.isAccepted() && drop.isAccepted();
}

// A round face of aColour as a PNG in Base64: its mouth smiles for aMood 0,
// is flat for 1 and frowns for 2.
std::string FacePng(const QColor& aColour, int aMood)
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(aColour.darker(160), 2));
    painter.setBrush(aColour);
    painter.drawEllipse(QRectF(3, 3, 58, 58));
    painter.setBrush(QColor(0x33, 0x33, 0x33));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(22, 25), 4, 5);
    painter.drawEllipse(QPointF(42, 25), 4, 5);
    painter.setPen(QPen(QColor(0x33, 0x33, 0x33), 3, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    if (aMood == 0)
        painter.drawArc(QRectF(18, 26, 28, 22), -20 * 16, -140 * 16);
    else if (aMood == 1)
        painter.drawLine(QPointF(22, 44), QPointF(42, 44));
    else
        painter.drawArc(QRectF(18, 40, 28, 18), 20 * 16, 140 * 16);
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png.toBase64().toStdString();
}

// The stand-in offers twenty faces; the session fetches them.
bool OfferEmoticons(TScreenContext& c)
{
    const QColor colours[] = { QColor(0xff, 0xd1, 0x4a), QColor(0xff, 0x9f, 0x6b), QColor(0x8e, 0xd0, 0x81),
        QColor(0x7f, 0xb8, 0xf0), QColor(0xd4, 0xa5, 0xf5) };
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (int i = 0; i < 20; ++i) {
        const std::string name
            = QStringLiteral("face%1.png").arg(i + 1, 2, 10, QLatin1Char('0')).toStdString();
        list.push_back({ { "dir", "basic" }, { "name", name }, { "desc", "얼굴 " + std::to_string(i + 1) },
            { "dataB64", FacePng(colours[i % 5], i / 5 % 3) } });
    }
    c.Server.call("/emoticon/set", { { "list", list } });
    TEmoticonCatalogue& catalogue = c.TalkMgr.ChatRoomMgr()->EmoticonList();
    for (int i = 0; i < 200 && catalogue.IsSyncing(); ++i)
        c.Settle(50);
    catalogue.doEmoticonSync();
    for (int i = 0; i < 200 && catalogue.EmoticonList().size() < list.size(); ++i)
        c.Settle(50);
    return catalogue.EmoticonList().size() == list.size();
}

const TScreenSet kChatScreens("chat", [](TScreenContext& c) {
    (void)kChatPagePrepared;
    bool created = false;
    auto* form
        = dynamic_cast<TfrmChat*>(c.TalkMgr.ChatRoomMgr()->showChatRoomForm(kTeamRoom, created, false));
    if (!form)
        return false;
    for (int i = 0; i < 600 && !form->Inited(); ++i)
        c.Settle(50);
    auto* view = dynamic_cast<TFrameChatViewTalk*>(form->FrameChatView());
    if (!form->Inited() || !view)
        return false;
    view->addWRMsg(
        msSendOK, Attachment("DEMO-FILE1", "BIN", QString(), "장애보고서_12월.pdf", 1843200, 5), swBottom);
    view->addWRMsg(
        msSendOK, Attachment("DEMO-IMG1", "IMG", PictureDataUrl(), "워크숍.png", 48211, 6), swBottom);
    view->doScroll(true, true);
    c.Settle(1500);
    bool ok = c.Save(*form, QStringLiteral("chat-window"));

    // Search mode: the bar above the page with a search that found nothing.
    view->SearchObj()->SetVisible(true);
    view->SearchObj()->Edit()->setText(QStringLiteral("회의록"));
    view->SearchObj()->SearchHandler();
    c.Settle(500);
    ok = c.Save(*form, QStringLiteral("chat-search")) && ok;
    view->SearchObj()->SetVisible(false);

    // The room menu open under its button.
    ok = SaveWithMenu(
             c, *form, *view->RoomMenu(), QPoint(form->width() - 190, 90), QStringLiteral("chat-menu"))
        && ok;

    // A message of the user that failed, with the resend menu.
    const TBuddy& me = view->ChatRoom()->MyBuddy();
    nlohmann::ordered_json failed
        = { { "id", "DEMO-FAIL1" }, { "from", (me.TalkId() + u'#' + me.UserId()).toStdString() },
              { "fromn", me.getUserName().toStdString() }, { "scmd", "wr" }, { "type", "TEXT" },
              { "body", "오후 회의 자료는 공유폴더에 올려두었습니다." }, { "rcnt", 0 },
              { "date", "2026-12-14 10:07:00.000" } };
    view->addWRMsg(msSendFail, failed, swBottom);
    view->doScroll(true, true);
    c.Settle(800);
    ok = SaveWithMenu(c, *form, *view->RetryMenu(), QPoint(form->width() - 260, form->height() - 220),
             QStringLiteral("chat-failed-resend"))
        && ok;

    // The emoticon picker open, its first face previewed in the page.
    if (OfferEmoticons(c)) {
        view->ShowEmoticonPicker();
        TEmoticonPicker& picker = *view->EmoticonPicker();
        if (!picker.Emoticons().empty())
            picker.OnEmoticonClick(*picker.Emoticons().front());
        c.Settle(500);
        ok = SaveWithPopup(c, *form, picker, QStringLiteral("chat-emoticon-picker")) && ok;
        view->HideEmoticonPreview();
        picker.close();
    } else {
        ok = false;
    }

    // A colleague of the buddy list who is not in the room, dropped on the page: invited.
    QString newcomer;
    for (int n = 1002; n <= 1020 && newcomer.isEmpty(); ++n) {
        const QString talkId = QStringLiteral("T%1").arg(n);
        if (c.TalkMgr.BuddyMgr()->getBuddy(talkId) && !view->ChatRoom()->getTalkUser(talkId))
            newcomer = talkId;
    }
    if (!newcomer.isEmpty() && DropContactOnPage(*form, *view, newcomer)) {
        for (int i = 0; i < 100 && !view->ChatRoom()->getTalkUser(newcomer); ++i)
            c.Settle(50);
        view->doScroll(true, true);
        c.Settle(800);
        ok = view->ChatRoom()->getTalkUser(newcomer) && c.Save(*form, QStringLiteral("chat-drag-invite"))
            && ok;
        // An invitation of the user that did not reach the server: its notice says so.
        nlohmann::ordered_json failedInvite = failed;
        failedInvite["id"] = "DEMO-FAIL2";
        failedInvite["scmd"] = "iv";
        failedInvite["body"] = (me.getUserName() + QStringLiteral("님이 ")
            + c.TalkMgr.BuddyMgr()->getBuddy(newcomer)->getUserName()
            + QStringLiteral("님을 초대하였습니다."))
                                   .toStdString();
        failedInvite["date"] = "2026-12-14 10:08:00.000";
        view->addWRMsg(msSendFail, failedInvite, swBottom);
        view->doScroll(true, true);
        c.Settle(800);
        ok = c.Save(*form, QStringLiteral("chat-failed-invite")) && ok;
    } else {
        ok = false;
    }
    // The notice of an exit the server never answered.
    ok = SaveWithNotice(c, *form, QString::fromUtf8(TChatRoom::kExitUnansweredText),
             QStringLiteral("chat-notice-exit-unanswered"))
        && ok;
    form->close();
    c.Settle(100);
    return ok;
});

// A new secret room with 이영희 whose invitation the server refused: the window
// and the room list say so, the window offers to send it again; sent again,
// the window says it is on its way; dated by the server past the time she may
// answer it in, the window and the room list say so and the window offers to
// invite again; a new invitation waits for her answer.
// Its set runs after the room list's, so that list shows the demo's rooms alone.
const TScreenSet kSecretRoomScreens("secret-room", [](TScreenContext& c) {
    (void)kChatPagePrepared;
    const TBuddy* lee = c.TalkMgr.BuddyMgr()->getBuddy(QStringLiteral("T1002"));
    if (!lee)
        return false;
    c.Server.script("/talkex/publishmsg",
        testsupport::StandInServer::onlyFor({ { "scmd", "priq" } }, { { "result", 5 } }));
    // As the buddy list's menu makes one.
    TSimpleUserList members;
    ListToSimpleUserList(lee->getTalkUserId(), lee->getUserName(), members);
    TChatRoomMgr& rooms = *c.TalkMgr.ChatRoomMgr();
    const TChatRoom* room = rooms.showChatRoomForm(QString(), members, true);
    auto* form = room ? dynamic_cast<TfrmChat*>(rooms.getChatRoomForm(room->RoomId())) : nullptr;
    if (!form)
        return false;
    using EState = TChatRoom::EInvitationState;
    for (int i = 0; i < 600 && !(form->Inited() && room->InvitationState() == EState::Failed); ++i)
        c.Settle(50);
    auto* view = dynamic_cast<TFrameChatViewTalk*>(form->FrameChatView());
    if (!form->Inited() || !view || room->InvitationState() != EState::Failed)
        return false;
    c.Settle(500);
    bool ok = c.Save(*form, QStringLiteral("chat-secret-invite-failed"));
    ok = WithRoomList(c, [&c](QWidget& aList) {
        return c.Save(aList, QStringLiteral("roomlist-secret-invite-failed"));
    }) && ok;

    // Sent again: on its way while the server holds its answer a moment.
    c.Server.script("/talkex/publishmsg",
        testsupport::StandInServer::onlyFor({ { "scmd", "priq" } }, { { "delayMs", 3000 } }));
    c.Server.call("/config/set", { { "msgDateShiftSec", -(TChatRoom::kInvitationAnswerSeconds + 60) } });
    view->ResendInvitationButton()->click();
    c.Settle(300);
    ok = room->InvitationState() == EState::Sending
        && c.Save(*form, QStringLiteral("chat-secret-invite-sending")) && ok;
    for (int i = 0; i < 600 && room->InvitationState() != EState::Unanswered; ++i)
        c.Settle(50);
    c.Server.call("/config/set", { { "msgDateShiftSec", 0 } });
    c.Settle(200);
    ok = room->InvitationState() == EState::Unanswered
        && c.Save(*form, QStringLiteral("chat-secret-invite-unanswered")) && ok;
    ok = WithRoomList(c, [&c](QWidget& aList) {
        return c.Save(aList, QStringLiteral("roomlist-secret-invite-unanswered"));
    }) && ok;

    view->ResendInvitationButton()->click();
    for (int i = 0; i < 600 && room->InvitationState() != EState::None; ++i)
        c.Settle(50);
    c.Settle(200);
    ok = room->InvitationState() == EState::None
        && c.Save(*form, QStringLiteral("chat-secret-invite-waiting")) && ok;
    form->close();
    c.Settle(100);
    return ok;
});

// The group room that inviting 권나라 from the one-to-one room with 이영희 made,
// the server refusing the invitation: its window with the invitation's failed
// notice and the refusal of a text written there, and the room list that
// marks it. Its set runs after those of the other room lists (in name order),
// so that they show their rooms without it.
const TScreenSet kUnsentGroupInviteScreens("unsent-group-invite", [](TScreenContext& c) {
    (void)kChatPagePrepared;
    TChatRoomMgr& rooms = *c.TalkMgr.ChatRoomMgr();
    TChatRoom* lee = rooms.getChatRoom(QStringLiteral("T1002#lee.younghee@hanul.example"));
    if (!lee)
        return false;
    c.Server.script(
        "/talkex/publishmsg", testsupport::StandInServer::onlyFor({ { "scmd", "iv" } }, { { "result", 5 } }));
    // As ">i T1015" typed in the one-to-one room's window invites her.
    TChatRoom::TOptJson invitation;
    lee->AddUserFromUI(QStringLiteral("T1015"), invitation);
    TChatRoom* room
        = rooms.getChatRoom(lee->TalkUserIdList() + QStringLiteral(";T1015#kwon.nara@hanul.example"), true);
    auto* form = room ? dynamic_cast<TfrmChat*>(rooms.getChatRoomForm(room->RoomId())) : nullptr;
    if (!form)
        return false;
    for (int i = 0; i < 600 && !(form->Inited() && room->WaitsForFailedInvitation()); ++i)
        c.Settle(50);
    if (!form->Inited() || !room->WaitsForFailedInvitation())
        return false;
    c.Settle(800);
    bool ok = c.Save(*form, QStringLiteral("chat-group-invite-failed"));
    ok = SaveWithNotice(c, *form, QString::fromUtf8(TChatRoom::kInvitationFailedText),
             QStringLiteral("chat-group-invite-refused"))
        && ok;
    ok = WithRoomList(c, [&c](QWidget& aList) {
        return c.Save(aList, QStringLiteral("roomlist-group-invite-failed"));
    }) && ok;
    form->close();
    c.Settle(100);
    return ok;
});

} // namespace
