// The domain user manager and the domain notice, the demo user being an
// administrator of the demo domain.
#include "core/session/TalkMgr.h"
#include "foundation/settings/TalkClientSetting.h"
#include "tests/screens/ScreenSet.h"
#include "tests/support/StandInServer.h"
#include "ui/admin/BroadCastMsg.h"
#include "ui/admin/DomainUserManager.h"
#include "ui/main/MainForm.h"
#include "ui/main/SessionServices.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

const TScreenSet kAdminScreens("admin", [](TScreenContext& c) {
    const TTalkClientSetting& setting = *c.TalkMgr.ClientSetting();
    // The user is made an administrator on the server before either dialog is opened.
    c.Server.call("/domain/admins",
        { { "domain", setting.GetDomain().toStdString() },
            { "admins", { setting.getUserId().toStdString() } } });
    bool ok = true;
    {
        // The block destroys this dialog before the notice is opened.
        TfrmDomainUserManager manager(&c.MainForm, &c.Prompt);
        manager.init(DomainUserServicesOf(c.TalkMgr));
        manager.show();
        // The lists load on the dialog's worker.
        do {
            // Settling comes before the first look at Busy, so the dialog has had time to run even
            // if it is not busy at that moment.
            c.Settle(50);
        } while (manager.Busy());
        // The save runs even when an earlier one failed, so one bad picture does not keep the
        // others from being made.
        ok &= c.Save(manager, QStringLiteral("domain-users"));
        manager.chkNameMatch->setChecked(true);
        // This address begins with the right domain but goes on after it, so it belongs to another
        // one.
        manager.edtUserId->setText(
            QStringLiteral("someone@") + setting.GetDomain() + QStringLiteral(".evil.org"));
        manager.ParseEmail();
        c.Settle(50);
        ok &= c.Save(manager, QStringLiteral("domain-users-names-error"));
    }
    {
        TfrmBroadCastMsg broadcast(nullptr, &c.Prompt);
        broadcast.init({ MoreSessionOf(c.TalkMgr).PrepareBroadCastMsg });
        broadcast.mmMsg->setPlainText(
            QStringLiteral("오늘 18시부터 20시까지 사내 메신저 점검이 있습니다.\n점검 중에는 "
                           "메시지가 늦게 도착할 수 있습니다."));
        broadcast.show();
        c.Settle(50);
        ok &= c.Save(broadcast, QStringLiteral("broadcast"));
    }
    return ok;
});

} // namespace
