// The chat room list with the demo rooms and their unread badges, and the
// notice of a title change without an answer over it; the export dialogs,
// each tab of the settings dialog (the profile editor, the macro page, the
// options). The room list with a room whose exit the server refused.
#include "core/indv/IndvSettings.h"
#include "core/macro/MacroMgr.h"
#include "core/room/ChatRoom.h"
#include "core/room/ChatRoomMgr.h"
#include "core/session/TalkMgr.h"
#include "core/store/DbMgr.h"
#include "tests/screens/ScreenSet.h"
#include "tests/support/StandInServer.h"
#include "ui/main/SessionServices.h"
#include "ui/roomlist/ChatRoomList.h"
#include "ui/roomlist/ExportDialogs.h"
#include "ui/settings/Setting.h"

#include <QTabWidget>

bool WithRoomList(TScreenContext& c, const std::function<bool(QWidget& aList)>& aSave)
{
    TfmChatRoomList list(nullptr, ChatRoomListServicesOf(c.TalkMgr));
    list.resize(360, 520);
    list.init();
    list.show();
    c.Settle(100);
    return aSave(list);
}

namespace {

const QString kGroupRoom = QStringLiteral("RM$T100520261201093000000");

static const TScreenSet kRoomListScreens("roomlist", [](TScreenContext& c) {
    bool ok = WithRoomList(c, [&c](QWidget& aList) {
        const bool saved = c.Save(aList, QStringLiteral("roomlist"));
        return SaveWithNotice(c, aList, TIndvSettings::ChangeNotice(TIndvSettings::EChangeOutcome::NoAnswer),
                   QStringLiteral("roomlist-notice-title-unanswered"))
            && saved;
    });
    {
        TFrmExportAllRoomMsg all;
        all.setServices(ExportServicesOf(c.TalkMgr));
        all.show();
        c.Settle(50);
        ok = c.Save(all, QStringLiteral("roomlist-export-all")) && ok;
    }
    {
        TfrmExportRoomMsg one;
        one.setServices(ExportServicesOf(c.TalkMgr));
        if (const auto info = c.TalkMgr.DBMgr()->getChatRoomInfoWithRoomID(kGroupRoom))
            one.setChatRoomInfo(*info);
        one.show();
        c.Settle(50);
        ok = c.Save(one, QStringLiteral("roomlist-export-room")) && ok;
    }
    return ok;
});

static const TScreenSet kSettingsScreens("settings", [](TScreenContext& c) {
    // Two macros, so the macro page has rows.
    TMacroMgr& macros = *c.TalkMgr.MacroMgr();
    const TChatRoom* group = c.TalkMgr.ChatRoomMgr()->getChatRoom(kGroupRoom);
    if (macros.MacroList().empty() && group) {
        macros.addMacro(
            kGroupRoom, group->TalkUserIdList(), QStringLiteral("주간 회의"), QStringLiteral("Ctrl+2"));
        macros.addMacro(QStringLiteral("T1002#lee.younghee@hanul.example"),
            QStringLiteral("T1002#lee.younghee@hanul.example"), {}, QStringLiteral("Ctrl+1"));
    }
    TfrmSetting dialog;
    dialog.setPrompt(&c.Prompt);
    dialog.init(SettingSessionOf(c.TalkMgr));
    dialog.show();
    bool ok = true;
    const char* names[] = { "settings-profile", "settings-macro", "settings-options" };
    for (int i = 0; i < dialog.tabs->count(); ++i) {
        dialog.tabs->setCurrentIndex(i);
        c.Settle(50);
        ok = c.Save(dialog, QString::fromLatin1(names[i])) && ok;
    }
    return ok;
});

// Leaving the one-to-one room with 한지민, the server refusing the exit: the
// room list marks the room. The set runs after the others that show the room
// list (in name order), which show the room without the mark.
static const TScreenSet kUnsentExitScreens("unsent-room-exit", [](TScreenContext& c) {
    TChatRoom* room = c.TalkMgr.ChatRoomMgr()->getChatRoom(QStringLiteral("T1011#han.jimin@hanul.example"));
    if (!room)
        return false;
    c.Server.script(
        "/talkex/publishmsg", testsupport::StandInServer::onlyFor({ { "scmd", "ex" } }, { { "result", 5 } }));
    room->tryExit();
    for (int i = 0; i < 600 && !room->ExitFailed(); ++i)
        c.Settle(50);
    return room->ExitFailed() && WithRoomList(c, [&c](QWidget& aList) {
        return c.Save(aList, QStringLiteral("roomlist-exit-failed"));
    });
});

} // namespace
