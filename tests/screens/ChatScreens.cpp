// The chat window with the demo history of the development team's room, and
// a file and a picture added to it.
#include "tests/screens/ScreenSet.h"

#include "core/room/ChatRoomMgr.h"
#include "core/session/TalkMgr.h"
#include "ui/chat/ChatForm.h"
#include "ui/chat/ChatPage.h"
#include "ui/chat/SearchBar.h"

#include "core/buddy/Buddy.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QWebEnginePage>

namespace {

// The page runs offscreen without Chromium's sandbox and GPU; the scheme is
// registered before the application exists.
const bool kChatPagePrepared = [] {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    RegisterChatPageScheme();
    return true;
}();

const QString kTeamRoom = QStringLiteral("RM$T100520261201093000000");

QString PictureDataUrl()
{
    QImage image(160, 100, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 100);
    sky.setColorAt(0, QColor(0x8e, 0xc5, 0xfc));
    sky.setColorAt(1, QColor(0xe0, 0xf0, 0xff));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(0x3d, 0x8b, 0x37));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPoint(40, 120), 90, 50);
    painter.drawEllipse(QPoint(130, 125), 80, 45);
    painter.setBrush(QColor(0xff, 0xd1, 0x4a));
    painter.drawEllipse(QPoint(125, 28), 14, 14);
    painter.end();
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

// The window with an open menu drawn over it at aPos (a popup is a window of its own).
bool SaveWithMenu(TScreenContext& c, QWidget& aForm, QMenu& aMenu, const QPoint& aPos, const QString& aName)
{
    aMenu.popup(aForm.mapToGlobal(aPos));
    c.Settle(300);
    QPixmap shot = aForm.grab();
    QPainter painter(&shot);
    painter.drawPixmap(aPos, aMenu.grab());
    painter.end();
    aMenu.hide();
    QLabel composed;
    composed.setPixmap(shot);
    composed.resize(shot.size());
    return c.Save(composed, aName);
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
    form->close();
    c.Settle(100);
    return ok;
});

} // namespace
