// The chat window's dialogs with the demo organisation: adding participants
// (a pick from the friends list, the chart tab), forwarding (friends, rooms),
// room info, room title, room macro, a profile, the captured-image
// confirmation and the attachment viewer.
#include "core/buddy/BuddyMgr.h"
#include "core/room/ChatRoom.h"
#include "core/room/ChatRoomMgr.h"
#include "core/session/TalkMgr.h"
#include "tests/screens/ScreenSet.h"
#include "ui/chat/dialogs/AttachImgViewer.h"
#include "ui/chat/dialogs/CapImgViewer.h"
#include "ui/chat/dialogs/InviteDialogs.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTemporaryDir>

namespace {

const QString kTeamRoom = QStringLiteral("RM$T100520261201093000000");

static const TScreenSet kChatDialogScreens("chatdlg", [](TScreenContext& c) {
    TChatRoom* room = c.TalkMgr.ChatRoomMgr()->getChatRoom(kTeamRoom);
    if (!room)
        return false;
    bool ok = true;
    {
        TfrmChatRoomAddUser dialog(nullptr, &c.TalkMgr);
        dialog.init(room);
        if (dialog.lvUserList->count() > 1)
            dialog.lvUserList->item(1)->setCheckState(Qt::Checked);
        dialog.show();
        c.Settle(100);
        ok = c.Save(dialog, QStringLiteral("chatdlg-add-user")) && ok;
        dialog.TabControl1->setCurrentIndex(1);
        c.Settle(100);
        ok = c.Save(dialog, QStringLiteral("chatdlg-add-user-chart")) && ok;
    }
    {
        TfrmChatRoomMsgForward dialog;
        dialog.init(room);
        dialog.show();
        c.Settle(100);
        ok = c.Save(dialog, QStringLiteral("chatdlg-forward")) && ok;
        dialog.tabForwardList->setCurrentIndex(1);
        c.Settle(50);
        ok = c.Save(dialog, QStringLiteral("chatdlg-forward-rooms")) && ok;
    }
    {
        TfrmChatRoomInfo dialog;
        dialog.init(room);
        dialog.show();
        c.Settle(50);
        ok = c.Save(dialog, QStringLiteral("chatdlg-room-info")) && ok;
    }
    {
        TfrmChatRoomSetting dialog;
        dialog.edtRoomTitle->setText(QStringLiteral("개발팀 주간 회의"));
        dialog.show();
        c.Settle(50);
        ok = c.Save(dialog, QStringLiteral("chatdlg-room-title")) && ok;
    }
    {
        TfrmChatRoomMacro dialog;
        dialog.setPrompt(&c.Prompt);
        dialog.init(room, c.TalkMgr.MacroMgr());
        dialog.TMSFMXBitmap1Click(); // the team room's macro
        dialog.show();
        c.Settle(50);
        ok = c.Save(dialog, QStringLiteral("chatdlg-room-macro")) && ok;
    }
    if (TBuddy* buddy = c.TalkMgr.BuddyMgr()->getBuddy(QStringLiteral("T1002"))) {
        const QString nick = buddy->UserNicName();
        if (nick.trimmed().isEmpty())
            buddy->setUserNicName(QStringLiteral("오늘도 화이팅"));
        TfrmUserProfileDetail dialog;
        dialog.init(buddy);
        dialog.show();
        c.Settle(300);
        ok = c.Save(dialog, QStringLiteral("chatdlg-profile")) && ok;
        buddy->setUserNicName(nick);
    }
    QImage shot;
    {
        TfrmChatRoomInfo info;
        info.init(room);
        info.resize(420, 300);
        shot = info.grab().toImage();
    }
    {
        TformCapImgViewer window(nullptr, [&c] { return c.Now; });
        window.setImage(shot);
        window.show();
        c.Settle(50);
        ok = c.Save(window, QStringLiteral("chatdlg-capture")) && ok;
        window.CheckBox1->setChecked(false);
    }
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("회의록.png"));
    if (shot.save(file)) {
        QWidget owner;
        PreviewAttachImg(&owner, folder.path() + u'/', file);
        if (TformAttachImgViewer* viewer = TformAttachImgViewer::ViewerOf(&owner)) {
            viewer->resize(640, 480);
            c.Settle(50);
            viewer->AssignImgFile(file);
            c.Settle(50);
            ok = c.Save(*viewer, QStringLiteral("chatdlg-image-viewer")) && ok;
            viewer->close();
        }
    } else {
        ok = false;
    }
    return ok;
});

} // namespace
