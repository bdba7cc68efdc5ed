/*
 * Turns a session into bundles of small callbacks through which windows reach it. The callbacks
 * keep a pointer to the session and ask it for a manager each time they run, so a bundle need not
 * be renewed when a manager changes. Nothing here owns the session, which must outlive the
 * bundles. Larger bundles are put together from smaller ones: the main screen's holds those of the
 * user list, the chart, the room list and the more tab, and the last in turn holds the chart
 * editor's and the domain users'.
 */
#include "ui/main/SessionServices.h"

#include "core/session/DomainAdmin.h"
#include "core/session/TalkMgr.h"

#include <memory>
#include <optional>

TUserListServices UserListServicesOf(TTalkMgr& aSession)
{
    TTalkMgr* session = &aSession;
    // The values are matched by position, so their order must follow the declaration of
    // TUserListServices.
    return { [session] { return session->BuddyMgr(); }, [session] { return session->ChatRoomMgr(); },
        [session](TBuddy* aBuddy) {
            // Looked up when the event happens, so a handler set after the bundle was made is
            // still found, and without one the event is dropped.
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
        [session](int aVersion) { return session->PrepareOrgChartSend(aVersion); } };
}

TDomainUserServices DomainUserServicesOf(TTalkMgr& aSession)
{
    TTalkMgr* session = &aSession;
    // Makes a new admin object on each call and hands its ownership to the caller; the result is
    // null while the session has no client setting, so test it before use.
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
    // The job arrives by value and is moved on, which spares a second copy of what it captured;
    // the event object is passed through by reference.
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
    more.PrepareBroadCastMsg = [session](const QString& aMsg) { return session->PrepareBroadCastMsg(aMsg); };
    more.FileStorePath = [session] { return session->GetFileStorePath(); };
    // The dialog set is a temporary: its UserProfile entry is kept and the rest goes at the end of
    // the statement.
    more.ShowProfileDetail = ChatWindowDialogs(ChatWindowDialogServicesOf(aSession)).UserProfile;
    more.OrgChartEditor = OrgChartEditorSessionOf(aSession);
    more.DomainUsers = DomainUserServicesOf(aSession);
    return more;
}

TSettingSession SettingSessionOf(TTalkMgr& aSession)
{
    TTalkMgr* session = &aSession;
    TSettingSession setting;
    setting.BuddyMgr = [session] { return session->BuddyMgr(); };
    setting.OrgChartMgr = [session] { return session->OrgChartMgr(); };
    setting.MacroMgr = [session] { return session->MacroMgr(); };
    setting.FileStorePath = [session] { return session->GetFileStorePath(); };
    setting.SetFileStorePath = [session](const QString& aFolder) { session->SetFileStorePath(aFolder); };
    // A profile is saved in three steps, each handing out the next: prepare checks the fields and
    // returns the send step, which returns the apply step. Through this chain an update cannot be
    // applied before SendProfileUpdate has returned.
    setting.PrepareProfileSave = [session](const TProfileFields& aFields) -> TSettingSession::TSendProfile {
        std::optional<TTalkMgr::TProfileUpdate> prepared
            = session->PrepareProfileUpdate(aFields.UserName, aFields.UserNic, aFields.UserTel,
                aFields.ImageBase64, aFields.ImagePath, aFields.OfficeTel, aFields.OfficeExt);
        // An empty send step tells the caller that there is nothing to send; it must be tested
        // before it is called.
        if (!prepared)
            return {};
        // The send step fills the update in; the apply step reads it afterwards.
        auto update = std::make_shared<TTalkMgr::TProfileUpdate>(std::move(*prepared));
        // Both steps hold the same shared update, so it lives until the last copy of either is
        // gone, and what sending writes is seen by applying.
        return [session, update](const std::atomic<bool>* aAbort) -> TSettingSession::TApplyProfile {
            session->SendProfileUpdate(*update, aAbort);
            return [session, update] { return session->ApplyProfileUpdate(*update); };
        };
    };
    return setting;
}

TMainScreenSession MainScreenSessionOf(TTalkMgr& aSession)
{
    TTalkMgr* session = &aSession;
    TMainScreenSession screen;
    screen.ChatRoomMgr = [session] { return session->ChatRoomMgr(); };
    screen.OrgChartMgr = [session] { return session->OrgChartMgr(); };
    screen.BuddyMgr = [session] { return session->BuddyMgr(); };
    screen.ClientSetting = [session]() -> const TTalkClientSetting* { return session->ClientSetting(); };
    screen.TakeOrgChartUserName
        = [session](const QString& aOrgName) { session->GWOrgChartUpdated(aOrgName); };
    screen.UserList = UserListServicesOf(aSession);
    screen.ShowProfileDetail = ChatWindowDialogs(ChatWindowDialogServicesOf(aSession)).UserProfile;
    screen.OrgChart = OrgChartSessionOf(aSession);
    screen.ChatRoomList = ChatRoomListServicesOf(aSession);
    screen.More = MoreSessionOf(aSession);
    return screen;
}
