#pragma once
// The dialogs a chat window's talk view opens, over the session: adding
// participants, forwarding, room information, title and macro, a member's
// profile, the attached-image viewer and the capture confirmation.
#include "ui/chat/ChatViewTalk.h"

class TTalkMgr;

TTalkViewDialogs ChatWindowDialogs(TTalkMgr& aTalkMgr);
