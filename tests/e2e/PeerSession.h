#pragma once
// One complete session in a program of its own, driven over its standard
// streams: commands come in as JSON lines on stdin, replies and events go out
// as JSON lines on stdout. Every command is a thin call onto the session's
// own API; the events report what the session's own events and its store show.
//
//   command  {"id": n, "cmd": "<name>", ...arguments}
//   reply    {"re": n, "ok": true, ...results} or {"re": n, "ok": false, "error": text}
//   event    {"event": "<name>", ...}
//
// A closed stdin ends the program, so a controller that dies takes its peers along.
#include "core/session/TalkMgr.h"

#include <QObject>
#include <QTimer>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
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

private:
    void ReadCommands();
    void Execute(const std::string& aLine);
    TJson Dispatch(const std::string& aCmd, const TJson& aArgs);
    void Emit(const TJson& aLine);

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
