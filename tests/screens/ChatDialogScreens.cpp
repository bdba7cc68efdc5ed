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
#include "ui/main/SessionServices.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTemporaryDir>

namespace {

static const TScreenSet kChatDialogScreens("chatdlg", [](TScreenContext& c) {
    TChatRoom* room = c.TalkMgr.ChatRoomMgr()->getChatRoom(kTeamRoom);
    if (!room)
        return false;
    bool ok = true;
    // Shows aWindow (a shown one stays), lets it settle for aMs and saves it as aName.
    const auto shoot = [&](QWidget& aWindow, int aMs, const QString& aName) {
        aWindow.show();
        c.Settle(aMs);
        ok = c.Save(aWindow, aName) && ok;
    };
    {
        TfrmChatRoomAddUser dialog(nullptr, OrgChartSessionOf(c.TalkMgr));
        dialog.init(room);
        // The friends are listed on a worker.
        for (int i = 0; i < 300 && !dialog.FriendsListed(); ++i)
            c.Settle(20);
        if (dialog.lvUserList->count() > 1)
            dialog.lvUserList->item(1)->setCheckState(Qt::Checked);
        shoot(dialog, 100, QStringLiteral("chatdlg-add-user"));
        dialog.TabControl1->setCurrentIndex(1);
        // The chart tab builds its tree on a worker.
        for (int i = 0; i < 300 && dialog.OrgChartFrame()->Model()->IsBuilding(); ++i)
            c.Settle(20);
        shoot(dialog, 100, QStringLiteral("chatdlg-add-user-chart"));
    }
    {
        TfrmChatRoomMsgForward dialog;
        dialog.init(room);
        shoot(dialog, 100, QStringLiteral("chatdlg-forward"));
        dialog.tabForwardList->setCurrentIndex(1);
        shoot(dialog, 50, QStringLiteral("chatdlg-forward-rooms"));
    }
    {
        TfrmChatRoomInfo dialog;
        dialog.init(room);
        shoot(dialog, 50, QStringLiteral("chatdlg-room-info"));
    }
    {
        TfrmChatRoomSetting dialog;
        dialog.edtRoomTitle->setText(QStringLiteral("개발팀 주간 회의"));
        shoot(dialog, 50, QStringLiteral("chatdlg-room-title"));
    }
    {
        TfrmChatRoomMacro dialog;
        dialog.setPrompt(&c.Prompt);
        dialog.init(room, c.TalkMgr.MacroMgr());
        dialog.TMSFMXBitmap1Click(); // the team room's macro
        shoot(dialog, 50, QStringLiteral("chatdlg-room-macro"));
    }
    if (TBuddy* buddy = c.TalkMgr.BuddyMgr()->getBuddy(QStringLiteral("T1002"))) {
        const QString nick = buddy->UserNicName();
        if (nick.trimmed().isEmpty())
            buddy->setUserNicName(QStringLiteral("오늘도 화이팅"));
        TfrmUserProfileDetail dialog;
        dialog.init({ *buddy, [&c] { return c.TalkMgr.BuddyMgr(); } });
        shoot(dialog, 300, QStringLiteral("chatdlg-profile"));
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
        shoot(window, 50, QStringLiteral("chatdlg-capture"));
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
            shoot(*viewer, 50, QStringLiteral("chatdlg-image-viewer"));
            viewer->close();
        }
    } else {
        ok = false;
    }
    return ok;
});

} // namespace
