// The invitation of a secret room the user made: kept until the server is
// known to hold it, so that one that did not get there is shown failed and
// can be sent again, also after the program ended meanwhile; then kept with
// the server's date until the member answers, so that one whose time to be
// answered is over says so, also after a restart, and the user may invite
// again.
#include "core/room/ChatRoom.h"

#include "comm/publish/ClientMsgPubAgent.h"
#include "core/room/ServerClock.h"
#include "core/store/DbJson.h"
#include "core/store/DbMgr.h"
#include "foundation/base/Logger.h"
#include "foundation/jsonspec/TalkJsonSpec.h"
#include "foundation/settings/TalkClientSetting.h"

void TChatRoom::SendNewInvitation()
{
    const TBuddy& me = MyBuddy();
    if (auto msg = TTalkJsonSpec::MakeSecretRoomCreateHandShakeMsg(me.TalkId(), me.getUserName(), me.UserId(),
            FOwner.ClientSetting().getLastSTID(), TalkUserIdList(), TalkUserIdNameList(), FRoomId))
        SendInvitation(std::move(*msg));
}

void TChatRoom::SendInvitation(TJson aMsg)
{
    if (FInvitationAnswerTime)
        FInvitationAnswerTime->stop();
    FInvitation = std::move(aMsg);
    FOwner.DBMgr().keepSecretRoomInvite(FRoomId, *FInvitation);
    PublishInvitation();
}

void TChatRoom::KeepStoredInvitation(TJson aMsg)
{
    if (!FSecretKey.isEmpty()) {
        // The member answered it.
        FOwner.DBMgr().forgetSecretRoomInvite(FRoomId);
        return;
    }
    FInvitation = std::move(aMsg);
    const QString heldSince = dbjson::Text(*FInvitation, "date");
    if (!heldSince.isEmpty()) {
        InvitationHeld(TPelkoDateUtil::FullStrToDateTime(heldSince));
        return;
    }
    setInvitationState(EInvitationState::Checking);
    FOwner.PublishUnanswered(FRoomId, dbjson::Text(*FInvitation, "id"));
}

void TChatRoom::ResendInvitation()
{
    if (FInvitation && FInvitationState == EInvitationState::Failed)
        PublishInvitation();
}

void TChatRoom::InviteAgain()
{
    // A new id and date: the server keeps the first copy of an id, and the
    // member's device asks only about an invitation of its time.
    if (FInvitationState == EInvitationState::Unanswered)
        SendNewInvitation();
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
        InvitationHeld(aStatus.PubDate);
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

void TChatRoom::InvitationTaken(const QString& aMsgId, const QDateTime& aDate)
{
    if (FInvitation && aMsgId == dbjson::Text(*FInvitation, "id"))
        InvitationHeld(aDate);
}

void TChatRoom::InvitationNotTaken(const QString& aMsgId)
{
    if (FInvitation && aMsgId == dbjson::Text(*FInvitation, "id")
        && FInvitationState == EInvitationState::Checking)
        setInvitationState(EInvitationState::Failed);
}

void TChatRoom::InvitationHeld(const QDateTime& aDate)
{
    if (!FSecretKey.isEmpty()) {
        InvitationDone();
        return;
    }
    // The server's first date of the id stands: a copy sent again is not stored.
    if (dbjson::Text(*FInvitation, "date").isEmpty()) {
        (*FInvitation)["date"] = TPelkoDateUtil::FullDatetimeToStr(aDate).toStdString();
        FOwner.DBMgr().keepSecretRoomInvite(FRoomId, *FInvitation);
    }
    FOwner.ServerClock().Learn(dbjson::Text(*FInvitation, "date"));
    WaitForInvitationAnswer();
}

void TChatRoom::MeasureInvitation()
{
    if (FInvitation && FSecretKey.isEmpty() && FInvitationState == EInvitationState::None)
        WaitForInvitationAnswer();
}

void TChatRoom::WaitForInvitationAnswer()
{
    // Its age on the server's clock: this device's clock may be far off it.
    const QDateTime heldSince = TPelkoDateUtil::FullStrToDateTime(dbjson::Text(*FInvitation, "date"));
    const qint64 leftMs = kInvitationAnswerSeconds * 1000 - FOwner.ServerClock().MsecsSince(heldSince);
    if (leftMs <= 0) {
        if (FInvitationAnswerTime)
            FInvitationAnswerTime->stop();
        setInvitationState(EInvitationState::Unanswered);
        return;
    }
    setInvitationState(EInvitationState::None);
    if (!FInvitationAnswerTime) {
        FInvitationAnswerTime = std::make_unique<QTimer>();
        FInvitationAnswerTime->setSingleShot(true);
        // A coarse timer may fire early, and would only measure again.
        FInvitationAnswerTime->setTimerType(Qt::PreciseTimer);
        // It does not run while the computer sleeps: a wake measures again too.
        QObject::connect(FInvitationAnswerTime.get(), &QTimer::timeout, [this] { MeasureInvitation(); });
    }
    FInvitationAnswerTime->start(std::chrono::milliseconds(leftMs));
}

void TChatRoom::InvitationDone()
{
    if (FInvitationAnswerTime)
        FInvitationAnswerTime->stop();
    FInvitation.reset();
    FOwner.DBMgr().forgetSecretRoomInvite(FRoomId);
    setInvitationState(EInvitationState::None);
}

void TChatRoom::setInvitationState(EInvitationState aState)
{
    if (aState == FInvitationState)
        return;
    const EInvitationState before = FInvitationState;
    FInvitationState = aState;
    if (OnInvitationStateEvent)
        OnInvitationStateEvent(aState);
    // The room list marks the room while its invitation failed or ran out unanswered.
    const auto marked = [](EInvitationState aValue) {
        return aValue == EInvitationState::Failed || aValue == EInvitationState::Unanswered;
    };
    if (marked(before) || marked(aState))
        FOwner.ChatRoomModified(*this);
}
