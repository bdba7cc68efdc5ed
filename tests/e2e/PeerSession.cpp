/*
 * Runs one messenger session under the control of JSON lines on standard input and reports on
 * standard output. Run starts the session and ties standard input to the Qt event loop;
 * ReadCommands cuts the bytes into lines, Execute turns the result or exception of Dispatch into a
 * reply, and Emit writes it. Session callbacks are set in the constructor, those of the room
 * manager when the session turns active, and those of a room by Watch. Messages are found by
 * polling: a timer compares the store with what was last reported. Replies carry "re" and events
 * "event", which tells them apart in the shared stream.
 */
#include "tests/e2e/PeerSession.h"

#include "comm/presence/UserStateChecker.h"
#include "core/buddy/Buddy.h"
#include "core/buddy/BuddyMgr.h"
#include "core/buddy/TalkUser.h"
#include "core/orgchart/OrgChartMgr.h"
#include "core/room/ChatRoom.h"
#include "core/room/ChatRoomMgr.h"
#include "core/store/DbMgr.h"
#include "foundation/client/ClientLib.h"
#include "foundation/platform/QtImgLib.h"
#include "foundation/settings/TalkClientSetting.h"
#include "tests/core/orgchart/GeneratedOrg.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QSocketNotifier>

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

namespace {

// How often the store is looked at for new or changed messages.
constexpr int kWatchIntervalMs = 50;
// The newest messages of a room that a look reports.
constexpr int kWatchedMessages = 200;

// Gives a null string when the key is absent or its value is not a string, so a number in its
// place raises no exception. Callers that must tell "absent" from "empty" have to ask contains
// themselves, as UpdateProfile does.
QString Text(const nlohmann::ordered_json& aArgs, const char* aKey)
{
    const auto it = aArgs.find(aKey);
    return it != aArgs.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// The result is UTF-8, which the JSON library requires: its dump throws on bytes that are not.
std::string Utf8(const QString& aText)
{
    return aText.toStdString();
}

// What a command cannot do: its reply says so.
struct TCommandError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace

// The callbacks are in place before Run starts the session, so what happens during the start is
// reported too. They capture this, and the session they are set on is owned by this object.
TPeerSession::TPeerSession(TSessionEndpoints aEndpoints, QString aEmail)
    : FEmail(std::move(aEmail))
    , FSession(std::make_unique<TTalkMgr>(std::move(aEndpoints)))
{
    FSession->setOnTalkMgrActiveEvent([this](bool aActive) { OnActive(aActive); });
    FSession->setOnBuddyProfileEvent([this](TBuddy* aBuddy, bool aIsSelfDevice) {
        if (aBuddy)
            Emit({ { "event", "profile" }, { "talkId", Utf8(aBuddy->TalkId()) },
                { "name", Utf8(aBuddy->getUserName()) }, { "nick", Utf8(aBuddy->UserNicName()) },
                { "picVer", aBuddy->ProfilePicVer() }, { "self", aIsSelfDevice } });
    });
    FSession->setOnBuddyStateEvent([this](TBuddy* aBuddy) {
        if (aBuddy)
            Emit({ { "event", "presence" }, { "talkId", Utf8(aBuddy->TalkId()) },
                { "state", int(aBuddy->UserState()) } });
    });
    // The event passes on the room and the sender's ids and name because answerInvite needs them
    // back; the controller copies them from here into its command.
    FSession->setOnConfirmSecretRoomInviteEvent(
        [this](const QString& aMsg, const QString& aRoomId, const QString& aFromTalkId,
            const QString& aFromName, const QString& aFromUserId) {
            Emit({ { "event", "secretInvite" }, { "text", Utf8(aMsg) }, { "room", Utf8(aRoomId) },
                { "fromTalkId", Utf8(aFromTalkId) }, { "fromName", Utf8(aFromName) },
                { "fromUserId", Utf8(aFromUserId) } });
        });
    FSession->setOnConfirmSecretRoomInviteCancelEvent([this](const QString& aRoomId) {
        Emit({ { "event", "secretInviteCancel" }, { "room", Utf8(aRoomId) } });
    });
    FSession->setOnNotiAppActiveEvent([this] { Emit({ { "event", "companionReady" } }); });
    FSession->setOnUnauthorized([this] { Emit({ { "event", "unauthorized" } }); });
    FSession->setOnProtocolDismatchEvent([this] { Emit({ { "event", "protocolMismatch" } }); });
    FWatch.setInterval(kWatchIntervalMs);
    connect(&FWatch, &QTimer::timeout, this, [this] {
        // The flag is never reset here, so "synced" is reported once per process even if the
        // session loses and regains its sync. In the tick that finds it, it goes out ahead of the
        // messages found in the same tick.
        if (!FSyncedReported && FSession->IsMsgSynced()) {
            FSyncedReported = true;
            Emit({ { "event", "synced" } });
        }
        ReportMessages();
    });
}

TPeerSession::~TPeerSession() = default;

// Must be called before the event loop runs, as main does. "started" is written before standard
// input is watched, so it precedes the reply to any command. With "stored" false no stored session
// was taken up, and the controller has to sign in by command.
void TPeerSession::Run()
{
    const bool stored = FSession->StartWithDevAuthInfo(FEmail);
    Emit({ { "event", "started" }, { "stored", stored } });
    FStdin = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(FStdin, &QSocketNotifier::activated, this, [this] { ReadCommands(); });
    FWatch.start();
}

void TPeerSession::ReadCommands()
{
    char buffer[4096];
    // One read for each activation, which returns what is there and does not wait for a full
    // buffer. The piece may end inside a line or hold several.
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // Zero means the other end closed the pipe and a negative value that the read failed; both end
    // the program. The notifier is switched off first because a closed pipe stays readable and
    // would activate it again and again.
    if (got <= 0) {
        // The controller is gone.
        FStdin->setEnabled(false);
        QCoreApplication::quit();
        return;
    }
    FPending.append(buffer, size_t(got));
    // An unfinished line stays in FPending for the next read. If one read brings {"cmd":"st and
    // the next ate"} with a line break, nothing runs after the first and one command after the
    // second. The line is taken out of the buffer before it runs, so a nested call would not find
    // it again.
    for (size_t end; (end = FPending.find('\n')) != std::string::npos;) {
        const std::string line = FPending.substr(0, end);
        FPending.erase(0, end + 1);
        if (!line.empty())
            Execute(line);
    }
}

// Turns a line into one reply, whether the command works or throws. {"id":7,"cmd":"quit"} gives
// {"re":7,"ok":true}; a line that cannot be parsed gives "re" null, since the id was never read,
// with "ok" false and the exception's text.
void TPeerSession::Execute(const std::string& aLine)
{
    TJson reply;
    TJson id;
    try {
        const TJson command = TJson::parse(aLine);
        id = command.value("id", TJson());
        reply = Dispatch(command.value("cmd", ""), command);
        reply["ok"] = true;
    } catch (const std::exception& e) {
        reply = { { "ok", false }, { "error", e.what() } };
    }
    TJson line = { { "re", id } };
    line.update(reply);
    Emit(line);
}

// Commands before the activity check work in a session that is not signed in; those after it do
// not. A command that cannot be carried out throws, and Execute makes the error reply of it.
TPeerSession::TJson TPeerSession::Dispatch(const std::string& aCmd, const TJson& aArgs)
{
    if (aCmd == "requestCode")
        return { { "result", FSession->doLoginProcessInit(FEmail) } };
    if (aCmd == "signIn")
        return SignIn(aArgs);
    if (aCmd == "state")
        return State();
    if (aCmd == "quit") {
        // Queued, so the quit runs from the event loop after Execute has written the reply to this
        // command.
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        return TJson::object();
    }
    // The handlers below use the room manager without a null check of their own and rely on this
    // one. A new command that needs rooms or contacts belongs after it.
    if (!FSession->Active() || !FSession->ChatRoomMgr())
        throw TCommandError("the session is not active");
    if (aCmd == "openRoom")
        return OpenRoom(aArgs, false);
    if (aCmd == "createSecretRoom")
        return OpenRoom(aArgs, true);
    if (aCmd == "answerInvite")
        return AnswerInvite(aArgs);
    if (aCmd == "inviteAgain") {
        // What the secret room's button does once its invitation can no longer be answered.
        RoomOf(aArgs).InviteAgain();
        return TJson::object();
    }
    if (aCmd == "send")
        return Send(aArgs);
    if (aCmd == "sendFile")
        return SendFile(aArgs);
    if (aCmd == "retry")
        return Retry(aArgs);
    if (aCmd == "download")
        return Download(aArgs);
    if (aCmd == "markRead")
        return MarkRead(aArgs);
    if (aCmd == "room")
        return RoomState(aArgs);
    if (aCmd == "fetchPictures") {
        // What a chat window asks once it shows the room.
        RoomOf(aArgs).UpdateProfThumbmailImg();
        return TJson::object();
    }
    if (aCmd == "setTitle")
        return SetTitle(aArgs);
    if (aCmd == "setPresence") {
        FSession->SetSendMyState(TUserStateType(aArgs.value("state", 0)));
        return TJson::object();
    }
    if (aCmd == "updateProfile")
        return UpdateProfile(aArgs);
    if (aCmd == "broadcast")
        return { { "sent", FSession->doSendBroadCastMsg(Text(aArgs, "text")) } };
    if (aCmd == "buddy")
        return BuddyState(aArgs);
    if (aCmd == "viewBuddy")
        return ViewBuddy(aArgs);
    if (aCmd == "downloadPicture")
        return DownloadPicture(aArgs);
    if (aCmd == "invite")
        return Invite(aArgs);
    if (aCmd == "leave")
        return Leave(aArgs);
    if (aCmd == "orgChart")
        return OrgChart();
    if (aCmd == "idle")
        return GoIdle();
    // The hook is asked last, so it can add commands but not replace a built-in one, and it is
    // reached in an active session alone. An empty optional means that it does not know the
    // command either, which leads to the error below.
    if (ExtraCommands)
        if (std::optional<TJson> reply = ExtraCommands(aCmd, aArgs))
            return *reply;
    throw TCommandError("unknown command: " + aCmd);
}

// Without an indent, dump writes no line breaks and escapes those inside strings, so one object is
// exactly one line. The flush is needed because standard output to a pipe is buffered in blocks,
// and the controller would otherwise wait for a line that still sits in the buffer.
void TPeerSession::Emit(const TJson& aLine)
{
    const std::string text = aLine.dump() + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// ---- commands ---------------------------------------------------------------------------------

TPeerSession::TJson TPeerSession::SignIn(const TJson& aArgs)
{
    // The sign-in's own outcome is in "result". "ok" is true whatever that value is, as it tells
    // merely that the command ran without an exception.
    return { { "result",
        FSession->doLoginProcess(Text(aArgs, "code"), Text(aArgs, "password"), Text(aArgs, "uuid"),
            aArgs.value("closeOthers", 0), 0) } };
}

// Can be asked at any stage of the session. Fields of a manager that does not exist yet are left
// out rather than filled with defaults, so a reader has to allow for their absence.
TPeerSession::TJson TPeerSession::State() const
{
    TJson state = { { "active", FSession->Active() }, { "synced", FSession->IsMsgSynced() },
        { "appSettingPath", Utf8(FSession->AppSettingPath()) },
        { "deviceUuid", Utf8(FSession->ClientSetting()->getUUID()) } };
    if (const TBuddy* me = FSession->BuddyMgr() ? FSession->BuddyMgr()->Buddy() : nullptr) {
        state["talkId"] = Utf8(me->TalkId());
        state["talkUserId"] = Utf8(me->getTalkUserId());
    }
    if (TChatRoomMgr* rooms = FSession->ChatRoomMgr()) {
        // Secret rooms need the session's key pair, which is made in the background.
        state["keyPairReady"] = rooms->RSAObj() != nullptr;
        TJson ids = TJson::array();
        for (const TChatRoom* room : rooms->getChatRoomList())
            ids.push_back(Utf8(room->RoomId()));
        state["rooms"] = ids;
    }
    return state;
}

TPeerSession::TJson TPeerSession::OpenRoom(const TJson& aArgs, bool aSecret)
{
    // Members by talk id, as the contact list names them.
    TSimpleUserList users;
    // All members are resolved before the room is opened, so one unknown talk id fails the command
    // without leaving a room behind.
    for (const auto& talkId : aArgs.value("members", TJson::array())) {
        const TBuddy* buddy
            = FSession->BuddyMgr()->getBuddy(QString::fromStdString(talkId.get<std::string>()));
        if (!buddy)
            throw TCommandError("no contact " + talkId.get<std::string>());
        users.emplace_back(buddy->getTalkUserId(), buddy->getUserName());
    }
    if (users.empty())
        throw TCommandError("a room needs members");
    TChatRoom* room = FSession->ChatRoomMgr()->showChatRoomForm(QString(), users, aSecret);
    if (!room)
        throw TCommandError("no room was made");
    Watch(*room);
    return { { "room", Utf8(room->RoomId()) } };
}

TPeerSession::TJson TPeerSession::AnswerInvite(const TJson& aArgs)
{
    FSession->confirmInviteSecretRoom(Text(aArgs, "room"), Text(aArgs, "fromTalkId"), Text(aArgs, "fromName"),
        Text(aArgs, "fromUserId"), aArgs.value("accept", false));
    // Looked up after the answer, so a room that the answer brings about is watched and its
    // "secretKey" event reported. No room at this point, as may follow a refusal, is not an error.
    if (TChatRoom* room = FSession->ChatRoomMgr()->getChatRoom(Text(aArgs, "room")))
        Watch(*room);
    return TJson::object();
}

TPeerSession::TJson TPeerSession::Send(const TJson& aArgs)
{
    TChatRoom::TOptJson sent;
    // The call hands back the message it sent through its second argument; if that stays empty,
    // nothing went out and there is no id to report. The false marks the text as a message, where
    // SendFile passes true with a path.
    RoomOf(aArgs).trySendMsg(Text(aArgs, "text"), sent, false, QString());
    if (!sent)
        throw TCommandError("nothing was sent");
    return { { "id", sent->value("id", "") } };
}

TPeerSession::TJson TPeerSession::SendFile(const TJson& aArgs)
{
    TChatRoom::TOptJson sent;
    // The same call as in Send, with true to say that the text is a file's path. The end of the
    // upload is reported apart, by the "uploaded" event that Watch sets up.
    RoomOf(aArgs).trySendMsg(Text(aArgs, "path"), sent, true, QString());
    if (!sent)
        throw TCommandError("nothing was sent");
    return { { "id", sent->value("id", "") }, { "type", sent->value("type", "") } };
}

TPeerSession::TJson TPeerSession::Retry(const TJson& aArgs)
{
    const TChatRoom::TOptJson sent = RoomOf(aArgs).tryMsgRetry(Text(aArgs, "msgId"));
    // The id in the reply is read from what was sent this time, not copied from the msgId of the
    // command.
    if (!sent)
        throw TCommandError("nothing was sent");
    return { { "id", sent->value("id", "") } };
}

TPeerSession::TJson TPeerSession::Download(const TJson& aArgs)
{
    TChatRoom& room = RoomOf(aArgs);
    const QString msgId = Text(aArgs, "msgId");
    // The message is looked up in the named room, so an id from another room is refused. The
    // stored copy also supplies the writer, which the controller need not know. The end of the
    // download comes as a "downloaded" event.
    const auto stored = FSession->DBMgr()->getMsgInTheRoom(room.RoomId(), msgId);
    if (!stored)
        throw TCommandError("no such message in the room");
    const QString writer = getTalkIdByTalkNUserID(QString::fromStdString(stored->value("from", "")));
    if (!room.doFileDownload(writer, msgId, QString(), QString(), pfwNone))
        throw TCommandError("the message has no file");
    return TJson::object();
}

TPeerSession::TJson TPeerSession::MarkRead(const TJson& aArgs)
{
    // What a window does when the user opens the room and looks at it, then closes it.
    TChatRoom& room = RoomOf(aArgs);
    // The flags are taken back in reverse order before the reply, so a message that arrives later
    // meets a room that is neither shown nor active. The unread count is read after all of it.
    room.setShow(true);
    room.init();
    room.setFormActivate(true);
    room.setFormActivate(false);
    room.setShow(false);
    return { { "unread", room.MsgUnreadCnt() } };
}

TPeerSession::TJson TPeerSession::RoomState(const TJson& aArgs)
{
    TChatRoom& room = RoomOf(aArgs);
    QString caption;
    const QString title = room.getChatRoomTitle(caption);
    TJson members = TJson::array();
    // Empty parts are skipped, so a closing separator adds no nameless member: "a;b;" gives two
    // entries, not three.
    for (const QString& id : room.TalkUserIdList().split(u';', Qt::SkipEmptyParts))
        members.push_back(Utf8(id));
    TJson readDates = TJson::object();
    for (const auto& [talkId, user] : room.TalkUserList())
        readDates[Utf8(talkId)] = Utf8(TPelkoDateUtil::FullDatetimeToStr(user->MsgReadDateTo()));
    TKeyedMsgList list;
    bool more = false;
    // The store returns the newest messages first, at most kWatchedMessages of them, so a longer
    // history is cut at its old end. Whether there are more is not passed on.
    FSession->DBMgr()->getMsgListLimit(room.RoomId(), kWatchedMessages, list, more);
    TJson messages = TJson::array();
    // Oldest first.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        messages.push_back(MessageJson(room, it->Msg));
    QImage picture;
    room.getChatRoomImage(picture);
    return { { "room", Utf8(room.RoomId()) }, { "type", int(room.GetChatRoomType()) },
        { "title", Utf8(title) }, { "caption", Utf8(caption) }, { "ownTitle", Utf8(room.GetRoomTitle()) },
        { "members", members }, { "memberNames", Utf8(room.TalkUserIdNameList()) },
        { "unread", room.MsgUnreadCnt() }, { "readDates", readDates },
        { "hasKey", !room.SecretKey().isEmpty() }, { "invitation", int(room.InvitationState()) },
        { "messages", messages }, { "picture", Utf8(TQtImgLib::BitmapToPngBase64(picture)) } };
}

TPeerSession::TJson TPeerSession::SetTitle(const TJson& aArgs)
{
    RoomOf(aArgs).SetRoomTitle(Text(aArgs, "title"));
    return TJson::object();
}

TPeerSession::TJson TPeerSession::UpdateProfile(const TJson& aArgs)
{
    const TBuddy& me = *FSession->BuddyMgr()->Buddy();
    // The session's update takes the whole profile, so fields that the command leaves out are
    // filled with their current values. A key that is present counts even when its text is empty:
    // {"nick":""} clears the nickname and keeps the name.
    const auto given = [&](const char* aKey, const QString& aCurrent) {
        return aArgs.contains(aKey) ? Text(aArgs, aKey) : aCurrent;
    };
    QString pictureBase64 = me.PicBase64Img();
    const QString picturePath = Text(aArgs, "picture");
    // Unlike the name and nickname, an empty path counts as no picture given, and the current
    // picture is sent again. A new file is loaded and encoded as PNG whatever its own format, and
    // one that cannot be read fails the command before anything is updated.
    if (!picturePath.isEmpty()) {
        QImage picture(picturePath);
        if (picture.isNull())
            throw TCommandError("the picture cannot be read");
        pictureBase64 = TQtImgLib::BitmapToPngBase64(picture);
    }
    const bool done
        = FSession->updateMyProfile(given("name", me.getUserName()), given("nick", me.UserNicName()),
            me.UserTel(), pictureBase64, picturePath, me.OfficeTel(), me.OfficeExt());
    return { { "updated", done } };
}

TPeerSession::TJson TPeerSession::BuddyState(const TJson& aArgs) const
{
    const TBuddy* buddy = FSession->BuddyMgr()->getBuddy(Text(aArgs, "talkId"));
    // An unknown contact is a regular answer here, whereas ViewBuddy and DownloadPicture report it
    // as an error.
    if (!buddy)
        return { { "known", false } };
    return { { "known", true }, { "name", Utf8(buddy->getUserName()) },
        { "nick", Utf8(buddy->UserNicName()) }, { "state", int(buddy->UserState()) },
        { "picVer", buddy->ProfilePicVer() }, { "hasPicture", !buddy->PicBase64Img().isEmpty() },
        { "picture", Utf8(buddy->PicBase64Img()) }, { "picUrl", Utf8(buddy->ProfilePicUrl()) } };
}

TPeerSession::TJson TPeerSession::ViewBuddy(const TJson& aArgs)
{
    // What a contact list does when the contact's row comes into view.
    TBuddy* buddy = FSession->BuddyMgr()->getBuddy(Text(aArgs, "talkId"));
    if (!buddy)
        throw TCommandError("no contact " + aArgs.value("talkId", std::string()));
    FSession->BuddyMgr()->downloadThumbnailImg(buddy, pdlntMainOrg);
    return TJson::object();
}

TPeerSession::TJson TPeerSession::DownloadPicture(const TJson& aArgs)
{
    // What the profile window does to show a contact's picture in full.
    const TBuddy* buddy = FSession->BuddyMgr()->getBuddy(Text(aArgs, "talkId"));
    if (!buddy)
        throw TCommandError("no contact " + aArgs.value("talkId", std::string()));
    QString saved;
    // The result and the saved path are known when the call returns, so this reply already tells
    // the outcome. The download of a message's file differs: its end is an event.
    if (!FSession->downloadUserProfile(
            buddy->TalkId(), buddy->ProfilePicUrl(), buddy->ProfilePicVer(), saved))
        throw TCommandError("the picture did not download");
    return { { "path", Utf8(saved) } };
}

// ---- members coming and going, the organisation chart ----------------------------------------

TPeerSession::TJson TPeerSession::Invite(const TJson& aArgs)
{
    QStringList talkIds;
    for (const auto& talkId : aArgs.value("members", TJson::array()))
        talkIds << QString::fromStdString(talkId.get<std::string>());
    TChatRoom::TOptJson sent;
    // The ids go to the room as one text, so ["T200","T300"] becomes "T200;T300". They are not
    // checked against the contact list first, as OpenRoom does. An empty result means that no
    // invitation was sent.
    RoomOf(aArgs).AddUserFromUI(talkIds.join(u';'), sent);
    if (!sent)
        throw TCommandError("nobody was invited");
    return { { "id", sent->value("id", "") } };
}

TPeerSession::TJson TPeerSession::Leave(const TJson& aArgs)
{
    // What the room's exit menu does; the room goes from the list a moment later.
    RoomOf(aArgs).tryExit();
    return TJson::object();
}

TPeerSession::TJson TPeerSession::OrgChart() const
{
    const TOrgChartMgr* charts = FSession->OrgChartMgr();
    // Version -1 stands for a chart that is not there yet, and also for one without a version
    // number; the latter still comes with "counts".
    if (!charts || charts->OrgChartJson().is_null())
        return { { "version", -1 } };
    TJson counts = TJson::object();
    // Each code gets its pair of numbers as a two-element array, so 3 and 12 are written as
    // [3,12].
    for (const auto& [code, count] :
        orgcharttest::OnlineCounts(charts->OrgChartJson(), *FSession->BuddyMgr()))
        counts[code] = { count.first, count.second };
    return { { "version", charts->OrgChartJson().value("ocver", -1) }, { "counts", counts } };
}

// ---- the device's idle time -------------------------------------------------------------------

TPeerSession::TJson TPeerSession::GoIdle()
{
    // What the presence checker sees when nobody has touched the desktop for a while.
    TUserStateChecker* checker = FSession->UserStateChecker();
    if (!checker)
        throw TCommandError("no presence checker");
    // Both changes happen within one command, so the checker sees the idle moment but is left
    // busy. The sequence number in the reply is read afterwards and includes what the changes did
    // to the store before they returned.
    checker->SetDeviceIdle(disIdle);
    checker->SetDeviceIdle(disBusy);
    return { { "backupPrivSeq", FSession->DBMgr()->LastBackupPrivSeq() } };
}

// ---- events -----------------------------------------------------------------------------------

void TPeerSession::OnActive(bool aActive)
{
    Emit({ { "event", "active" }, { "active", aActive } });
    // The change is reported in either case, but without an active session and its room manager
    // there is nothing to attach the callbacks to. They are set again at each activation.
    if (!aActive || !FSession->ChatRoomMgr())
        return;
    TChatRoomMgr& rooms = *FSession->ChatRoomMgr();
    rooms.OnChatRoomAddEvent = [this](TChatRoom& aRoom) {
        // Watched before it is announced, so a controller that reacts to "roomAdded" finds the
        // room's own events already being reported.
        Watch(aRoom);
        Emit({ { "event", "roomAdded" }, { "room", Utf8(aRoom.RoomId()) } });
    };
    rooms.OnChatRoomModEvent = [this](TChatRoom& aRoom) {
        Emit({ { "event", "roomChanged" }, { "room", Utf8(aRoom.RoomId()) },
            { "recent", Utf8(aRoom.RecentMsg()) }, { "members", Utf8(aRoom.TalkUserIdList()) } });
    };
    rooms.OnChatRoomDelEvent = [this](const QString& aRoomId) {
        Emit({ { "event", "roomRemoved" }, { "room", Utf8(aRoomId) } });
    };
    rooms.OnMsgUnreadCntEvent = [this](const QString& aRoomId, int aCount) {
        Emit({ { "event", "unread" }, { "room", Utf8(aRoomId) }, { "count", aCount } });
    };
    rooms.OnChatRoomTitleUpdateEvent = [this](TChatRoom& aRoom) {
        Emit({ { "event", "titleChanged" }, { "room", Utf8(aRoom.RoomId()) },
            { "title", Utf8(aRoom.GetRoomTitle()) } });
    };
    // Rooms already in the list do not pass through the add callback set above, so they are
    // watched here.
    for (TChatRoom* room : rooms.getChatRoomList())
        Watch(*room);
}

// The callbacks are assigned, not added, so watching a room twice replaces them and doubles no
// event; OpenRoom and the add callback can both do it. They capture a copy of the room's id
// instead of the room, and so hold no reference to it.
void TPeerSession::Watch(TChatRoom& aRoom)
{
    const std::string roomId = Utf8(aRoom.RoomId());
    aRoom.OnMsgPubCompleteEvent
        = [this, roomId](const QString& aMsgId, const QDateTime&, EMsgStatus aStatus) {
              Emit({ { "event", "published" }, { "room", roomId }, { "id", Utf8(aMsgId) },
                  { "state", int(aStatus) } });
          };
    aRoom.OnMsgReadEvent
        = [this, roomId](const QString& aReadTalkId, const QDateTime&, const QDateTime& aToDate) {
              Emit({ { "event", "read" }, { "room", roomId }, { "reader", Utf8(aReadTalkId) },
                  { "to", Utf8(TPelkoDateUtil::FullDatetimeToStr(aToDate)) } });
          };
    const auto transfer = [this, roomId](
                              const char* aKind, const THttpFileStatusMsgObj& aReport, const QString& aPath) {
        // Reports of a transfer in progress are dropped. The one event at its end covers success
        // and failure alike, told apart by "success" and "error".
        if (aReport.WorkStatus != hwtEnd)
            return;
        Emit({ { "event", aKind }, { "room", roomId }, { "id", Utf8(aReport.MsgID) },
            { "success", aReport.Success }, { "path", Utf8(aPath) }, { "error", Utf8(aReport.ErrMsg) } });
    };
    aRoom.OnFileUploadStatusEvent = [transfer](const THttpFileStatusMsgObj& aReport) {
        // The local file name is a member of the upload's and the download's own report types,
        // which use different names for it. A report of another type gives an empty path.
        const auto* upload = dynamic_cast<const THttpUploadStatusMsg*>(&aReport);
        transfer("uploaded", aReport, upload ? upload->FileName : QString());
    };
    aRoom.OnFileDownloadStatusEvent = [transfer](const THttpFileStatusMsgObj& aReport) {
        const auto* download = dynamic_cast<const THttpDownloadStatusMsg*>(&aReport);
        transfer("downloaded", aReport, download ? download->SaveFileName : QString());
    };
    aRoom.OnChatRoomSecretKeyAssign = [this, roomId](bool aValue) {
        Emit({ { "event", "secretKey" }, { "room", roomId }, { "assigned", aValue } });
    };
}

void TPeerSession::ReportMessages()
{
    // The timer runs from the start of the program, so an inactive session or a missing store is
    // normal here and the tick passes without a report.
    TChatRoomMgr* rooms = FSession->Active() ? FSession->ChatRoomMgr() : nullptr;
    if (!rooms || !FSession->DBMgr())
        return;
    for (const TChatRoom* room : rooms->getChatRoomList()) {
        TKeyedMsgList list;
        bool more = false;
        FSession->DBMgr()->getMsgListLimit(room->RoomId(), kWatchedMessages, list, more);
        // Walked backwards because the list starts with the newest message; new messages are thus
        // reported in the order they were written within a room.
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            TJson message = MessageJson(*room, it->Msg);
            const std::string id = message.value("id", "");
            const std::string seen = std::to_string(message.value("state", -1)) + "/"
                + std::to_string(message.value("readcnt", -1));
            // The map holds the last reported state and read count by message id. A new id starts
            // with an empty text, which never equals the compared one, so the message is reported.
            // Going from "1/0" to "1/1" reports it again, while an unchanged pair is skipped. A
            // change in other fields alone is not noticed.
            std::string& reported = FReported[id];
            if (reported == seen)
                continue;
            reported = seen;
            message["event"] = "message";
            Emit(message);
        }
    }
}

// Used for the "message" event and for the room command, so both describe a message with the same
// fields. The body is decrypted with the key the room has now, so the text depends on when this is
// called.
TPeerSession::TJson TPeerSession::MessageJson(const TChatRoom& aRoom, const TJson& aStored) const
{
    // Accepts a number stored as a number or as text: 2 and "2" both give 2. An absent field or
    // another type gives -1, while text that is no number gives 0.
    const auto integer = [&](const char* aKey) {
        const auto it = aStored.find(aKey);
        if (it == aStored.end())
            return -1;
        if (it->is_number())
            return it->get<int>();
        return it->is_string() ? QString::fromStdString(it->get<std::string>()).toInt() : -1;
    };
    return { { "room", Utf8(aRoom.RoomId()) }, { "id", aStored.value("id", "") },
        { "scmd", aStored.value("scmd", "") }, { "from", aStored.value("from", "") },
        { "type", aStored.value("type", "") },
        { "body", Utf8(DecryptJsonBodyField(aStored, aRoom.SecretKey())) },
        { "attach", aStored.value("attach", "") }, { "date", aStored.value("date", "") },
        { "state", integer("msgstate") }, { "readcnt", integer("readcnt") } };
}

// Needs a room manager, which Dispatch has checked. An unknown room throws, so handlers can use
// the result at once and the controller gets the error reply. The room stays the manager's, and
// callers use the reference within their command.
TChatRoom& TPeerSession::RoomOf(const TJson& aArgs) const
{
    TChatRoom* room = FSession->ChatRoomMgr()->getChatRoom(Text(aArgs, "room"));
    if (!room)
        throw TCommandError("no room " + aArgs.value("room", std::string()));
    return *room;
}
