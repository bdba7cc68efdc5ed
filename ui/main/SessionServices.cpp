#include "ui/main/SessionServices.h"

#include "core/session/DomainAdmin.h"
#include "core/session/TalkMgr.h"

TUserListServices UserListServicesOf(TTalkMgr& aSession)
{
    TTalkMgr* session = &aSession;
    return { [session] { return session->BuddyMgr(); }, [session] { return session->ChatRoomMgr(); },
        [session](TBuddy* aBuddy) {
            if (session->OnBuddyProfileEvent())
                session->OnBuddyProfileEvent()(aBuddy, true);
        } };
}

TOrgChartSession OrgChartSessionOf(TTalkMgr& aSession)
{
    TTalkMgr* session = &aSession;
    return { [session] { return session->OrgChartMgr(); }, [session] { return session->BuddyMgr(); },
        [session] { return session->ChatRoomMgr(); } };
}

TOrgChartEditorSession OrgChartEditorSessionOf(TTalkMgr& aSession)
{
    TTalkMgr* session = &aSession;
    return { OrgChartSessionOf(aSession), UserListServicesOf(aSession),
        [session](const QString& aPath, int aVersion) { return session->sendOrgChart(aPath, aVersion); } };
}

TDomainUserServices DomainUserServicesOf(TTalkMgr& aSession)
{
    TTalkMgr* session = &aSession;
    return { [session]() -> std::unique_ptr<TDomainAdmin> {
                // The requests go out with the settings store's account.
                return session->ClientSetting() ? std::make_unique<TDomainAdmin>(*session) : nullptr;
            },
        [session]() -> const TTalkClientSetting* { return session->ClientSetting(); },
        [session] { return session->BuddyMgr(); } };
}

TExportServices ExportServicesOf(TTalkMgr& aSession)
{
    TTalkMgr* session = &aSession;
    TExportServices services;
    services.StartExportWork = [session](TExportEvtObj& aEvtObj, TExportExecProc aJob) {
        session->StartExportWork(aEvtObj, std::move(aJob));
    };
    services.StopExportWork = [session] { session->StopExportWork(); };
    services.DefaultExportDir = [session] { return session->DefaultExportDir(); };
    services.DBMgr = [session] { return session->DBMgr(); };
    services.ClientSetting = [session]() -> const TTalkClientSetting* { return session->ClientSetting(); };
    services.ChatRoomMgr = [session] { return session->ChatRoomMgr(); };
    return services;
}

TChatRoomListServices ChatRoomListServicesOf(TTalkMgr& aSession)
{
    TTalkMgr* session = &aSession;
    return { [session] { return session->ChatRoomMgr(); }, [session] { return session->BuddyMgr(); },
        [session] { return session->DBMgr(); }, ExportServicesOf(aSession) };
}

TChatWindowDialogServices ChatWindowDialogServicesOf(TTalkMgr& aSession)
{
    TTalkMgr* session = &aSession;
    return { OrgChartSessionOf(aSession), [session] { return session->MacroMgr(); },
        [session] { return session->AppSettingPath(); } };
}

TMoreSession MoreSessionOf(TTalkMgr& aSession)
{
    TTalkMgr* session = &aSession;
    TMoreSession more;
    more.OrgChartMgr = [session] { return session->OrgChartMgr(); };
    more.SendBroadCastMsg = [session](const QString& aMsg) { return session->doSendBroadCastMsg(aMsg); };
    more.FileStorePath = [session] { return session->GetFileStorePath(); };
    more.ShowProfileDetail = ChatWindowDialogs(ChatWindowDialogServicesOf(aSession)).UserProfile;
    more.OrgChartEditor = OrgChartEditorSessionOf(aSession);
    more.DomainUsers = DomainUserServicesOf(aSession);
    return more;
}
