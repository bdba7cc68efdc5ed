// The main screen's tabs and their dialogs: the buddy list with the demo
// organisation, its ≡ button under the mouse, the more tab and the
// secret-room invitation.
#include "tests/screens/ScreenSet.h"
#include "ui/main/ConfirmInviteSecretRoom.h"
#include "ui/main/Main.h"
#include "ui/main/MainForm.h"

#include <QToolButton>

namespace {

const TScreenSet kTabsScreens("tabs", [](TScreenContext& c) {
    TfmMain* host = c.MainForm.FrameMain();
    if (!host)
        return false;
    bool ok = true;
    host->setTabMenu(tmUserList);
    c.Settle(300);
    ok &= c.Save(c.MainForm, QStringLiteral("buddy-list"));

    // The ≡ button under the mouse.
    if (auto* menu = c.MainForm.findChild<QToolButton*>(QStringLiteral("btnMainMenu"))) {
        menu->setAttribute(Qt::WA_UnderMouse, true);
        ok &= c.Save(c.MainForm, QStringLiteral("main-menu-hover"));
        menu->setAttribute(Qt::WA_UnderMouse, false);
    } else {
        ok = false;
    }

    host->onMsgUnreadTotalCntEvent(100);
    host->setTabMenu(tmMore);
    c.Settle(100);
    ok &= c.Save(c.MainForm, QStringLiteral("more-tab"));
    host->onMsgUnreadTotalCntEvent(0);
    host->setTabMenu(tmUserList);

    TfrmComfirmInviteSecretRoom invite([&c] { return c.Now; });
    invite.setMsg(QStringLiteral("이영희님이 비밀대화방에 초대하였습니다. 수락하시겠습니까?"));
    invite.doCloseTimerEnable(30);
    invite.show();
    c.Settle(50);
    ok &= c.Save(invite, QStringLiteral("invite-secret-room"));
    invite.doClose();
    return ok;
});

} // namespace
