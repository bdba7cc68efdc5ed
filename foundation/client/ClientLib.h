#pragma once
// The client's common toolbox: identifier rules, the one JSON serialiser,
// message body encryption, shell helpers and small texts. Nothing here keeps
// state but the openers' failure event; everything may be called from any
// thread unless noted.
#include "foundation/base/PelkoDateUtil.h"
#include "foundation/base/TalkTypes.h"
#include "foundation/client/ServerResult.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

// Mode of a user-list or organisation-chart frame.
enum EUserUIMode : std::uint8_t { tvuView, tvuEdit, tvuMake, tvuManage };

// Pseudo room ids of groupware plug-in notifications start with this.
inline constexpr char kGWPluginRoomIdPrefix[] = "-GWPlugInItem-";

// ---- Identifiers -----------------------------------------------------------
// Talk-user id "talkid#userid"; user id "name@domain"; member lists joined by ";".

QString getUserIdByTalkNUserID(const QString& talkUserId); // after the first "#", else all
QString getTalkIdByTalkNUserID(const QString& talkUserId); // before the first "#", else all
QString getDomainByUserID(const QString& userId); // after the first "@", else all
QString getUserIdExcludeDomain(const QString& userId); // before the first "@", else all

ERoomType getRoomType(const QString& roomId);
// The talk id of the user who made a group or secret room: what stands between
// its kind ("RM$", "SM$") and the 17 digits of its time. Read by place, since
// one talk id may begin another (T1002, T10022); empty for another shape.
QString getRoomMakerTalkId(const QString& roomId);
// The room a message belongs to: "rmid" for group, secret and meeting rooms,
// otherwise the peer ("to" unless that is me, then "from").
QString getRoomIdByJsonMsg(const nlohmann::ordered_json& msg, const QString& myTalkUserId);
// The members named by "from" and "to" ("to" alone for "ex"), without `excludeTalkUserId`.
QString getUserListByJsonMsg(const nlohmann::ordered_json& msg, const QString& excludeTalkUserId);
// The member list without the first member equal (case-insensitive) to
// `talkUserId`; the list unchanged when it has no such member.
QString getUserListRemoveUser(const QString& userList, const QString& talkUserId);

// Clears `list` and fills it with the parts of `text` between delimiters.
// Empty parts are kept; a part enclosed in double quotes loses them.
void strToList(const QString& text, QStringList& list, QChar delimiter);
// The items joined by `separator`.
QString ListText(const QStringList& list, QChar separator);

// "-GWPlugInItem-,<index>,<caption>" and back. Parse returns false (outputs
// untouched) unless the id has the prefix and exactly three comma parts.
QString MakeGWPluginRoomID(const QString& caption, int index);
bool ParseGWPluginRoomID(const QString& id, QString& caption, int& index);

// ---- JSON ------------------------------------------------------------------
// Serialised JSON: compact, members in insertion order, pure ASCII. Inside
// strings '"', '\\' and '/' are backslash-escaped, BS TAB LF FF CR as \b \t \n
// \f \r, every other UTF-16 unit below 32 or above 127 as \uXXXX (upper-case;
// a surrogate pair outside the BMP). Every encrypted body, the settings file
// and the JSON kept in the database use this form.
QByteArray jsonToBytes(const nlohmann::ordered_json& json);
// The same text as a QString; empty for a null value (no value given).
QString JsonToRawByteString(const nlohmann::ordered_json& json);

// Every JSON text that came from outside (a server, a peer, a file) is read
// through ParseOutsideJson, never the JSON library's own parse: the library
// builds a tree of any depth, and copying or comparing a deep one recurses
// until the stack runs out.
//  - Nesting deeper than kMaxJsonDepth is refused before any tree is built,
//    as a logged error. When a list holds the too-deep part, only the
//    outermost list's item holding it is refused: it becomes an object whose
//    kRefusedJsonItem member is the item's raw text, so the other items of a
//    message list still arrive and the refused one can be kept aside.
//  - Text is read leniently: an unpaired surrogate escape, a byte that is not
//    UTF-8 and a raw control character in a string become U+FFFD (the control
//    character its escape), where the library would refuse the whole text.
// A text that is still no JSON gives a discarded value; `what` names the
// source in the log.
inline constexpr int kMaxJsonDepth = 512;
inline constexpr char kRefusedJsonItem[] = "refusedjsonitem";
nlohmann::ordered_json ParseOutsideJson(const char* begin, const char* end, const char* what);
nlohmann::ordered_json ParseOutsideJson(const QByteArray& text, const char* what);

// True when `reply` is an object with a numeric "result"; `code` is that
// number, else -1. A "result" that is not a number counts as missing.
bool JsonResultExists(const nlohmann::ordered_json& reply, int& code);
// As above; with a result, `message` is "errmsg" when it is text, else
// "오류코드 : <code>". Without one `message` is not touched.
bool JsonResultExists(const nlohmann::ordered_json& reply, int& code, QString& message);

// The "result" of a reply; srNoReply when it has none.
TServerResult JsonResultCode(const nlohmann::ordered_json& reply);
// The text of the string member `key` of `json`; empty when it is missing or
// not a string.
QString JsonStringMember(const nlohmann::ordered_json& json, const char* key);

// True when every name of the comma text `fieldList` is a key of `json`
// (commas and blanks separate, double quotes group, empty items skipped).
bool fieldExistCheck(const nlohmann::ordered_json& json, const QString& fieldList);
// Removes the member `name` when there is one.
void FreePair(nlohmann::ordered_json& json, const QString& name);

// ---- Message body encryption -----------------------------------------------
// Encrypts "body" (under the room key first when it is not blank, then under
// the per-message key derived from "id") and marks the message with "bcrp": 1.
// Crypto errors (a room key that is not 16 bytes) propagate.
void EncryptJsonBodyField(nlohmann::ordered_json& msg, const QString& roomKey);
// The readable body of a message in any of its stored forms; never throws for
// undecryptable bodies (falls back to the text it has).
QString DecryptJsonBodyField(const nlohmann::ordered_json& msg, const QString& roomKey);
// The start of the readable body of a message whose "body" holds only the
// start of its stored form (the rest cut off): of each layer the whole blocks
// that start holds, without a character cut in two. Never throws.
QString DecryptJsonBodyStart(const nlohmann::ordered_json& msg, const QString& roomKey);
// The clear body of a message, or nothing when one of its layers cannot be
// taken off: the per-message one ("bcrp": 1) and, when roomLayer, the secret
// room's under roomKey (nothing, too, when that key is blank).
std::optional<QString> DecryptJsonBodyFieldStrictly(
    const nlohmann::ordered_json& msg, const QString& roomKey, bool roomLayer);

// ---- Secret-room key at rest -----------------------------------------------
// A room key is stored encrypted under a key made of the room id and this
// device's UUID, so a copied store reveals no room key.
QString EncryptStoredRoomKey(const QString& roomKey, const QString& roomId, const QString& uuid);
// The room key of its stored form: up to 16 characters as they are (kept in
// clear by an earlier version); otherwise decrypted, and nothing when that
// gives no well-formed key (a wrong storage key passes the padding check now
// and then).
std::optional<QString> DecryptStoredRoomKey(
    const QString& stored, const QString& roomId, const QString& uuid);

// ---- Room row --------------------------------------------------------------
// One row of the rooms table as the local store hands it out.
struct TChatRoomInfo {
    QString RoomId;
    QString RoomUsers;
    QString RoomUserNames;
    QString RecentMsg;
    QString RecentSenderTalkUserId;
    // Dates not given are the zero date ("no date"), as stored.
    QDateTime RecentMsgDate = TPelkoDateUtil::ZeroDateTime();
    QDateTime LastReadDate = TPelkoDateUtil::ZeroDateTime();
    QString SecretKey; // as stored (encrypted)
    int VAState = 0;
    QDateTime VAStartDate = TPelkoDateUtil::ZeroDateTime();
    nlohmann::ordered_json VAInfo; // object, or null for none
    nlohmann::ordered_json VAJoinList; // array, or null for none
    QString RecentMsgDateStr;
    // The user's exit from the room is on its way: the server may hold it.
    bool ExitPending = false;

    // Export file name: group and secret ids with "$" made "-", else the peer's
    // user id; one file name component (SanitizeFileName).
    QString GetFileNameForSave() const;
};

// ---- Platform services -----------------------------------------------------
// Programs run from an argument list, never through a shell. The openers use
// xdg-open; URLs other than http, https and mailto are refused (logged). They
// start the opener and return at once, on a thread with an event loop (the
// main thread): an opener that cannot start, or that ends with a failure (no
// application for the item), is logged and reported to the event of
// SetShellOpenFailedEvent with the path or URL it was given.

// The watch of a running opener is a child of the application by this name
// until the opener has ended and been heard.
inline constexpr char kShellOpenerWatchName[] = "ShellOpenerWatch";
// The window that tells the user; empty for none. Runs on the opener's thread.
void SetShellOpenFailedEvent(std::function<void(const QString& aTarget)> aEvent);
// Opens a file or folder with its default application; -1 when no opener could
// be started, else 0. A non-empty `option` is passed as a further argument.
int ShellFileOpen(const QString& path, const QString& option = QString());
void ShellURLOpen(const QString& url, const QString& option = QString());
// Shows `folder` + `fileName` selected in the file manager; without one on the
// session bus, opens the folder.
void ShellOpenStore(const QString& folder, const QString& fileName);
// Runs `program` with `args` and waits; returns its exit status, -1 when it
// could not start or crashed.
int ShellExec(const QString& program, const QStringList& args);

// One running instance of a program that we track (see IsRunningApp).
struct TRunningAppInfo {
    QString AppPath; // executable path
    QString AppName; // file name of the executable
    QString AppIdentifier; // the identifier it was registered under
    qint64 AppProcIdentifier = 0;
};
// Records that `pid` runs the program known as `identifier` (a pid file in
// $XDG_RUNTIME_DIR, in a folder of this program's home, InstanceHomeKey()),
// so later runs of this client in the same home can find and stop it; the
// programs of other homes neither see nor stop it.
void RegisterRunningApp(const QString& identifier, qint64 pid);
// The registered programs that still run (pid alive and its executable unchanged).
std::vector<TRunningAppInfo> GetRunningApps();
// True when a registered program with the identifier (in lower case) runs.
bool IsRunningApp(const QString& identifier);
// Sends SIGTERM to the first running program registered under the identifier
// (in lower case); at most one process is signalled.
void KillNotiCenterApp(const QString& identifier);

// Full size in bytes; -1 and the system's message when it cannot be opened.
qint64 getFileSize(const QString& path, QString& error);
// Seconds since the last keyboard or mouse input; 0 when the desktop cannot tell.
int GetIdleSeconds();
QString GetVersion();
QString GetVersionForDisp();
QString GetOSUserName();
// The machine identity: the MAC address text of GetFirstMacAddress.
QString GetUUID();

// ---- Texts -----------------------------------------------------------------
// Room-list time label: "생성됨", "hh:mm" today, "하루전" yesterday, else "yyyy-MM-dd".
QString getTimeToStr(const QDateTime& dateTime);
// The same against a given current time.
QString getTimeToStr(const QDateTime& dateTime, const QDateTime& now);
QString HtmlEncode(const QString& text);
QString HtmlDecode(const QString& text);
// 2n upper-case hex digits: n random characters of [A-Za-z0-9] as their codes.
QString RandomHexaString(int n);
