#pragma once
// One complete session in a program of its own, driven over its standard
// streams: commands come in as JSON lines on stdin, replies and events go out
// as JSON lines on stdout. Every command is a thin call onto the session's
// own API; the events report what the session's own events and its store show.
//
//   command  {"id": n, "cmd": "<name>", ...arguments} (a message is named by "msgId")
//   reply    {"re": n, "ok": true, ...results} or {"re": n, "ok": false, "error": text}
//   event    {"event": "<name>", ...}
//
// A closed stdin ends the program, so a controller that dies takes its peers along.
//
// Commands (rooms by "room" id, contacts by talk id):
//   requestCode, signIn {code, password, uuid, closeOthers?}  the first sign-in
//   state            -> active, synced, talkId, talkUserId, appSettingPath, deviceUuid, keyPairReady, rooms
//   openRoom {members[]} / createSecretRoom {members[]} -> room
//   answerInvite {room, fromTalkId, fromName, fromUserId, accept}
//   inviteAgain {room}  a new invitation once the room's can no longer be answered
//   send {room, text} / sendFile {room, path} -> id;  retry {room, msgId} -> id
//   download {room, msgId} (then "downloaded");  markRead {room} -> unread
//   room {room} -> title, caption, ownTitle, members, unread, readDates, hasKey, invitation (its
//                   TChatRoom::EInvitationState), messages[], picture (PNG, Base64)
//   fetchPictures {room};  setTitle {room, title};  setPresence {state}
//   updateProfile {name?, nick?, picture? (a file)};  broadcast {text};  quit
//   buddy {talkId} -> known, name, nick, state, picVer, hasPicture, picture (Base64), picUrl
//   viewBuddy {talkId} (its thumbnail, as a list row in view);  downloadPicture {talkId} -> path
//   invite {room, members[]} -> id (the invitation);  leave {room}
//   orgChart -> version, counts {department code: [online, total]} as the chart tab counts them
//   idle             the device turns idle (the daily store backup) -> backupPrivSeq
// Events: started {stored}, active, synced, message (new or changed in the store:
// id, room, from, type, body, attach, state, readcnt), published, read, uploaded,
// downloaded, roomAdded, roomChanged, roomRemoved, unread, titleChanged, secretKey,
// secretInvite, secretInviteCancel, profile, presence, unauthorized, protocolMismatch,
// companionReady (the notification companion has reported in: desktop notices can show).
#include "core/session/TalkMgr.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

class QSocketNotifier;
class TChatRoom;

class TPeerSession : public QObject {
public:
    using TJson = nlohmann::ordered_json;

    TPeerSession(TSessionEndpoints aEndpoints, QString aEmail);
    ~TPeerSession() override;

    // Starts from the stored session of the account when there is one, then
    // listens for commands; reports "started" with whether the store was used.
    void Run();

    TTalkMgr& Session() const { return *FSession; }
    void Emit(const TJson& aLine);
    // The commands of a program built on this one (aCmd, its arguments) -> the reply's
    // results; nullopt for a command it does not know.
    std::function<std::optional<TJson>(const std::string& aCmd, const TJson& aArgs)> ExtraCommands;

private:
    void ReadCommands();
    void Execute(const std::string& aLine);
    TJson Dispatch(const std::string& aCmd, const TJson& aArgs);

    // ---- commands ----
    TJson SignIn(const TJson& aArgs);
    TJson State() const;
    TJson OpenRoom(const TJson& aArgs, bool aSecret);
    TJson Send(const TJson& aArgs);
    TJson SendFile(const TJson& aArgs);
    TJson Retry(const TJson& aArgs);
    TJson Download(const TJson& aArgs);
    TJson MarkRead(const TJson& aArgs);
    TJson RoomState(const TJson& aArgs);
    TJson SetTitle(const TJson& aArgs);
    TJson UpdateProfile(const TJson& aArgs);
    TJson BuddyState(const TJson& aArgs) const;
    TJson ViewBuddy(const TJson& aArgs);
    TJson DownloadPicture(const TJson& aArgs);
    TJson AnswerInvite(const TJson& aArgs);
    TJson Invite(const TJson& aArgs);
    TJson Leave(const TJson& aArgs);
    TJson OrgChart() const;
    TJson GoIdle();

    // ---- events ----
    void OnActive(bool aActive);
    void Watch(TChatRoom& aRoom);
    // Reports the messages of every room that are new or changed since the last look.
    void ReportMessages();
    TJson MessageJson(const TChatRoom& aRoom, const TJson& aStored) const;

    TChatRoom& RoomOf(const TJson& aArgs) const;

    const QString FEmail;
    std::unique_ptr<TTalkMgr> FSession;
    QSocketNotifier* FStdin = nullptr;
    std::string FPending;
    // What the last look at the store reported of each message: its state and read count.
    std::map<std::string, std::string> FReported;
    bool FSyncedReported = false;
    QTimer FWatch;
};
