#pragma once
// The dialogs a chat window's talk view opens, over the session: adding
// participants, forwarding, room information, title and macro, a member's
// profile, the attached-image viewer and the capture confirmation.
#include "ui/chat/ChatViewTalk.h"
#include "ui/orgchart/OrgChart.h"

class TMacroMgr;

// What those dialogs reach of the session.
struct TChatWindowDialogServices {
    TOrgChartSession OrgChart; // the add-participants dialog's chart tab
    std::function<TMacroMgr*()> MacroMgr; // the room macro dialog's macros; null while there are none
    std::function<QString()> AppSettingPath; // the account folder, where the image viewer keeps its place
};

TTalkViewDialogs ChatWindowDialogs(const TChatWindowDialogServices& aServices);
