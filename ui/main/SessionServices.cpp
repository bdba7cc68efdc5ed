#include "ui/main/SessionServices.h"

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
