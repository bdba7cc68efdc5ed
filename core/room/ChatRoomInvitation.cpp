// The invitation of a secret room the user made: kept until the server is
// known to hold it, so that one that did not get there is shown failed and
// can be sent again, also after the program ended meanwhile.
#include "core/room/ChatRoom.h"

#include "comm/publish/ClientMsgPubAgent.h"
#include "core/store/DbJson.h"
#include "core/store/DbMgr.h"
#include "foundation/base/Logger.h"

void TChatRoom::SendInvitation(TJson aMsg)
{
    FInvitation = std::move(aMsg);
    FOwner.DBMgr().keepSecretRoomInvite(FRoomId, *FInvitation);
    PublishInvitation();
}

void TChatRoom::KeepUnsureInvitation(TJson aMsg)
{
    if (!FSecretKey.isEmpty()) {
        // The member answered it.
        FOwner.DBMgr().forgetSecretRoomInvite(FRoomId);
        return;
    }
    FInvitation = std::move(aMsg);
    setInvitationState(EInvitationState::Checking);
    FOwner.PublishUnanswered(FRoomId, dbjson::Text(*FInvitation, "id"));
}

void TChatRoom::ResendInvitation()
{
    if (FInvitation && FInvitationState == EInvitationState::Failed)
        PublishInvitation();
}

void TChatRoom::PublishInvitation()
{
    setInvitationState(EInvitationState::Sending);
    Publish(*FInvitation);
}

void TChatRoom::InvitationPubComplete(const TMsgPubAgtStatus& aStatus)
{
    // One the sync found on the server already is done with.
    if (!FInvitation || aStatus.MsgID != dbjson::Text(*FInvitation, "id"))
        return;
    if (aStatus.getWorkResult()) {
        InvitationDone();
    } else if (aStatus.NoAnswer) {
        // The server may have taken it: the user's messages bring it back then.
        AddLog(lolInfo,
            QStringLiteral("TChatRoom.InvitationPubComplete / no answer, checked. RoomId : ") + FRoomId);
        setInvitationState(EInvitationState::Checking);
        FOwner.PublishUnanswered(FRoomId, aStatus.MsgID);
    } else {
        setInvitationState(EInvitationState::Failed);
    }
}

void TChatRoom::InvitationTaken(const QString& aMsgId)
{
    if (FInvitation && aMsgId == dbjson::Text(*FInvitation, "id"))
        InvitationDone();
}

void TChatRoom::InvitationNotTaken(const QString& aMsgId)
{
    if (FInvitation && aMsgId == dbjson::Text(*FInvitation, "id")
        && FInvitationState == EInvitationState::Checking)
        setInvitationState(EInvitationState::Failed);
}

void TChatRoom::InvitationDone()
{
    FInvitation.reset();
    FOwner.DBMgr().forgetSecretRoomInvite(FRoomId);
    setInvitationState(EInvitationState::None);
}

void TChatRoom::setInvitationState(EInvitationState aState)
{
    if (aState == FInvitationState)
        return;
    const bool failedBefore = FInvitationState == EInvitationState::Failed;
    FInvitationState = aState;
    if (OnInvitationStateEvent)
        OnInvitationStateEvent(aState);
    // The room list marks the room while it has failed.
    if (failedBefore != (aState == EInvitationState::Failed))
        FOwner.ChatRoomModified(*this);
}
