// The session's rooms: the room manager and the macro manager made at
// activation, and the transfer reports handed to the rooms.
#include "core/session/TalkMgrRoomHost.h"

#include "core/macro/MacroMgr.h"
#include "core/room/ChatRoom.h"
#include "core/room/ChatRoomMgr.h"
#include "foundation/base/Exception.h"
#include "foundation/base/Logger.h"

// Builds the room manager over a host that wraps this session, then a macro manager wired to it,
// and passes each transfer report to the room it names. CreateChatRoomMgr has to come first, since
// CreateMacroMgr copies the room manager's pointer as it stands at that moment.
void TTalkMgr::CreateChatRoomMgr()
{
    if (!FDBMgr || !FBuddyMgr || !FMsgPubAgent || !FDownloadAgent)
        throw EQuenzaError(QStringLiteral("the store, the buddy directory or an agent is missing"));
    FRoomHost = std::make_unique<TRoomHost>(*this);
    FChatRoomMgr = std::make_unique<TChatRoomMgr>(*FRoomHost);
}

void TTalkMgr::CreateMacroMgr()
{
    auto macros = std::make_unique<TMacroMgr>();
    macros->setDBMgr(FDBMgr.get());
    macros->setChatRoomMgr(FChatRoomMgr.get());
    macros->setBuddyMgr(FBuddyMgr.get());
    macros->init();
    FMacroMgr = std::move(macros);
}

void TTalkMgr::HandFileStatusToRoom(std::unique_ptr<THttpFileStatusMsgObj> aMsg, bool aIsUpload)
{
    // A null report, a room manager not yet made and an unknown room all end as null here, and the
    // report is dropped.
    TChatRoom* room = aMsg && FChatRoomMgr ? FChatRoomMgr->getChatRoom(aMsg->RoomID) : nullptr;
    if (!room)
        return;
    if (aIsUpload)
        room->fileUploadStatusChange(std::move(aMsg));
    else
        room->fileDownloadStatusChange(std::move(aMsg));
}
