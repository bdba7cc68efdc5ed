// The main screen's tabs and their dialogs: the buddy list with the demo
// organisation, the more tab, the user information popup and the
// secret-room invitation.
#include "core/buddy/Buddy.h"
#include "core/buddy/BuddyMgr.h"
#include "core/session/TalkMgr.h"
#include "tests/screens/ScreenSet.h"
#include "ui/buddy/UserInfo.h"
#include "ui/main/FrameMain.h"
#include "ui/main/FrmConfirmInviteSecretRoom.h"
#include "ui/main/MainForm.h"

namespace {

const TScreenSet kTabsScreens("tabs", [](TScreenContext& c) {
    TfmMain* host = c.MainForm.FrameMain();
    if (!host)
        return false;
    bool ok = true;
    host->setTabMenu(tmUserList);
    c.Settle(300);
    ok &= c.Save(c.MainForm, QStringLiteral("buddy-list"));

    host->onMsgUnreadTotalCntEvent(100);
    host->setTabMenu(tmMore);
    c.Settle(100);
    ok &= c.Save(c.MainForm, QStringLiteral("more-tab"));
    host->onMsgUnreadTotalCntEvent(0);
    host->setTabMenu(tmUserList);

    TBuddy* lee = c.TalkMgr.BuddyMgr()->getBuddy(QStringLiteral("T1002"));
    TfrmUserInfo info(&c.MainForm);
    QImage picture;
    if (lee)
        lee->getBuddyPicBitmap(picture, TFrameUserInfo::kPictureSize, false, 0, false, false);
    info.FrameUserInfo1->init(&picture,
        { QStringLiteral("[과장] 이영희"), QStringLiteral("하늘정보통신 > 개발팀 > 클라이언트파트"),
            QStringLiteral("lee.younghee@hanul.example"), QStringLiteral("사무실 02-3456-7001"),
            QStringLiteral("휴대폰 010-5555-1001") });
    info.show();
    c.Settle(50);
    ok &= c.Save(info, QStringLiteral("user-info"));
    info.hide();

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
