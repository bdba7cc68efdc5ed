/*
 * Wraps a session in the callback structs the UI code takes; each callback asks the session anew
 * when called, and the room list's struct embeds the export one.
 */
#pragma once
// The session as the room list and the export dialogs reach it.
#include "core/session/TalkMgr.h"
#include "ui/roomlist/FrameChatRoomList.h"

namespace uitest {

inline TExportServices ExportServicesOf(TTalkMgr& aSession)
{
    // The lambdas copy this pointer and own nothing, so the session must outlive every copy of the
    // returned services.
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

inline TChatRoomListServices ChatRoomListServicesOf(TTalkMgr& aSession)
{
    TTalkMgr* session = &aSession;
    // Matched by position: swapping entries would hand a callback to the wrong member.
    return { [session] { return session->ChatRoomMgr(); }, [session] { return session->BuddyMgr(); },
        [session] { return session->DBMgr(); }, ExportServicesOf(aSession) };
}

} // namespace uitest
