#pragma once
// The narrow services of the main screen's pages and dialogs, made from the
// session: each window reaches only what its services hold, and the getters
// follow the session's managers as it is activated and deactivated.
#include "ui/admin/DomainUserManager.h"
#include "ui/buddy/UserList.h"
#include "ui/chat/dialogs/ChatWindowDialogs.h"
#include "ui/main/Main.h"
#include "ui/main/More.h"
#include "ui/orgchart/OrgChart.h"
#include "ui/orgchart/OrgChartManager.h"
#include "ui/roomlist/ChatRoomList.h"
#include "ui/roomlist/ExportDialogs.h"
#include "ui/settings/Setting.h"

class TTalkMgr;

TUserListServices UserListServicesOf(TTalkMgr& aSession);
TOrgChartSession OrgChartSessionOf(TTalkMgr& aSession);
TOrgChartEditorSession OrgChartEditorSessionOf(TTalkMgr& aSession);
TDomainUserServices DomainUserServicesOf(TTalkMgr& aSession);
TExportServices ExportServicesOf(TTalkMgr& aSession);
TChatRoomListServices ChatRoomListServicesOf(TTalkMgr& aSession);
TChatWindowDialogServices ChatWindowDialogServicesOf(TTalkMgr& aSession);
TMoreSession MoreSessionOf(TTalkMgr& aSession);
TSettingSession SettingSessionOf(TTalkMgr& aSession);
TMainScreenSession MainScreenSessionOf(TTalkMgr& aSession);
