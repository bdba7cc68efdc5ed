// The whole screen with the main window, a chat window and the image viewer
// where they open, drawn at their places on the screen's work area. Run at
// scale 2 (scripts/screenshots does) it shows that every window opens inside
// a 960 x 540 point screen. The chat window shows a long Korean sentence and
// the viewer, opened beside it, a 640 x 400 picture fitted to its view.
#include "tests/screens/ScreenSet.h"

#include "core/room/ChatRoomMgr.h"
#include "core/session/TalkMgr.h"
#include "ui/chat/Chat.h"
#include "ui/chat/ChatPage.h"
#include "ui/chat/ChatViewTalk.h"
#include "ui/chat/dialogs/AttachImgViewer.h"
#include "ui/main/MainForm.h"

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>

namespace {

// The work area with aWindows drawn where they are, in order (the last on top).
bool SaveDesktop(TScreenContext& c, std::initializer_list<QWidget*> aWindows, const QString& aName)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    const qreal ratio = screen->devicePixelRatio();
    QPixmap desktop((QSizeF(area.size()) * ratio).toSize());
    desktop.setDevicePixelRatio(ratio);
    desktop.fill(QColor(0x2e, 0x34, 0x40));
    QPainter painter(&desktop);
    for (QWidget* window : aWindows)
        painter.drawPixmap(window->frameGeometry().topLeft() - area.topLeft(), window->grab());
    painter.setPen(QColor(0xff, 0x55, 0x55));
    painter.drawText(QRect(QPoint(), area.size()).adjusted(8, 4, -8, -4), Qt::AlignRight | Qt::AlignBottom,
        QStringLiteral("%1 x %2 points, scale %3").arg(area.width()).arg(area.height()).arg(ratio));
    painter.end();
    QLabel composed;
    composed.setPixmap(desktop);
    composed.resize(area.size());
    return c.Save(composed, aName);
}

const TScreenSet kDesktopScreens("desktop", [](TScreenContext& c) {
    (void)kChatPagePrepared;
    bool created = false;
    auto* chat
        = dynamic_cast<TfrmChat*>(c.TalkMgr.ChatRoomMgr()->showChatRoomForm(kTeamRoom, created, false));
    if (!chat)
        return false;
    for (int i = 0; i < 600 && !chat->Inited(); ++i)
        c.Settle(50);
    auto* view = dynamic_cast<TFrameChatViewTalk*>(chat->FrameChatView());
    if (!chat->Inited() || !view)
        return false;
    nlohmann::ordered_json notice
        = { { "id", "DEMO-KO-LONG" }, { "from", "T1002#lee.younghee@hanul.example" }, { "fromn", "이영희" },
              { "scmd", "wr" }, { "type", "TEXT" },
              { "body",
                  "내일 오전 주간회의는 본관 3층 대회의실에서 10시입니다. 발표하실 분들께서는 자료를 미리 "
                  "공유폴더에 올려 주시기 바랍니다." },
              { "rcnt", 0 }, { "date", "2026-12-14 10:09:00.000" } };
    view->addWRMsg(msSendOK, notice, swBottom);
    view->doScroll(true, true);
    c.Settle(1500);
    bool ok = c.Save(*chat, QStringLiteral("desktop-chat-window"));
    ok = SaveDesktop(c, { &c.MainForm, chat }, QStringLiteral("desktop")) && ok;

    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("풍경.png"));
    if (!DemoLandscape(640).save(file))
        return false;
    PreviewAttachImg(chat, folder.path() + u'/', file);
    TformAttachImgViewer* viewer = TformAttachImgViewer::ViewerOf(chat);
    if (!viewer)
        return false;
    c.Settle(1000);
    ok = c.Save(*viewer, QStringLiteral("desktop-image-viewer")) && ok;
    ok = SaveDesktop(c, { &c.MainForm, chat, viewer }, QStringLiteral("desktop-with-viewer")) && ok;

    viewer->close();
    chat->close();
    c.Settle(100);
    return ok;
});

} // namespace
