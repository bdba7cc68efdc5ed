#pragma once
// The stand-in messaging server (tests/server/standin_server.py) for
// integration tests: REST paths and the login gateway on one HTTP port, the
// push WebSocket on a second port, and a control port through which the test
// sets the server up, scripts faults and reads the request log. It is written
// independently of the client's code, so a fault shared by our encoder and
// decoder cannot hide.
//
// Every port is chosen by the system (loopback, port 0) and reported here;
// nothing is fixed (a restarted server binds the ports of the one before).
// The server process ends with the fixture (also when a test fails or the test
// binary dies: it watches its stdin pipe). Before it ends, the fixture fails
// the running test for every script no request took (naming its path, what
// it matches and how many are left): a script that answers nothing tests
// nothing. A script the test may leave on purpose (a fault for "the next N
// requests" that need not all come) says so with "optional" (optionalScript);
// /script/clear drops the scripts left.
//
// Wire summary (what the server checks and answers):
//  - /talkex/* : POST, raw body = random-IV AES-128-CBC container under the
//    session key; headers Encryption, TalkID, STID, Authenticator, DevType,
//    ProgVer, ProtocolVer. A bad or stale Authenticator (time window
//    "authWindowSec", default 300 s) or an unknown session gives HTTP 401; a
//    missing or repeated header or a body that does not decrypt gives HTTP
//    400; "ver" other than 2 gives result 99. Replies are encrypted the same
//    way.
//  - /talkgw/preregi, /talkgw/errupload : plain JSON. The redirect URL of
//    preregi is http://127.0.0.1:<httpPort>/talkex/devauth (authstep 0 and 1).
//  - File authorisation (/talkex/requpauth, /talkex/reqdnauth,
//    /talkex/requpproftnail) hands out one-time values and upload URLs on the
//    HTTP port; uploads are streamed to disk as they come (the server never
//    decrypts them); downloads stream the stored bytes with "Filename".
//  - WebSocket: GET /noti/<talkid>/<talkid>_<stid>/<Authenticator> on wsPort;
//    101 is written alone, notifications go out as unmasked binary frames
//    whose payload is the container of the notification JSON.
//
// What the server keeps and answers:
//  - publishmsg stores the message (plus "date" and "seq") in the private
//    table of the sender and of every member of "to" (the room's members when
//    "to" is empty; "*@domain" reaches the domain), a "bmsg" in the sender's
//    domain's common table; a known "id" is not stored again and is answered
//    with its first date. Answer {"result":0,"date":"yyyy-mm-dd hh:nn:ss.zzz 00000"}.
//  - publicmsg takes a domain notice ("scmd" "bwr", "to" "*@<the sender's
//    domain>") and stores it as publishmsg would a "wr" to "*@domain": in the
//    private table of every user of the domain.
//  - requestmsgsync: messages with seq above the request's, pageSize per
//    batch, "moremsg", "seq" = the last one sent (no "msglist" when nothing
//    is new); a seq above the table's gives result 2 with the table's seq.
//  - requestprofsync: changes after "date" (synctype 0/1: profile objects
//    with "ftalkid"; 2: "talkid=n;..."), "date" = the last change sent.
//  - Login: preregi names the account's legacy mode (an address that no
//    account has gives 18, at devauth too); authstep 0 checks
//    authtype/param and opens a temporary session (the code is the user's
//    authcode); authstep 1 opens "body" with the key of the code (mode 0) or
//    of the proof (1: md5(sessid+salt+randkey), 2: md5(sessid+md5(pwd))) and
//    checks userid, sessid and pwd: wrong gives 8, the third wrong try 13, a code
//    older than codeTtlSec 12. "close":1 ends the user's other sessions
//    (their sockets get {"notitype":"cm","msgtype":"cls"} and are closed).
//  - logout ends the session; legacysign wants the header "legacysign: 1"
//    (wrong password: result 5); publishprofile stores "sta" as the state
//    sync hands it out (presence << 1 | 1, the publisher being online) and
//    "pru" as a contact entry {"ftype":0,"fprofile":body}; any other
//    /talkex/ path answers {"result":0}.
//  - indvsetting "sel": result 2 when the user has no settings or "update"
//    equals the stored value, else {result 0, update, body{categories[...]}}.
//    "upd" stores "body" (its "catid" must equal "category") as the category,
//    answers {result 0, update} with a new overall value (a server date) and
//    pushes {"notitype":"cm","msgtype":"ind","title":update} to the user's
//    other sessions.
//  - getgwitemurl answers {result 0, url}: the request's "url" followed by
//    "?" (or "&" when it has a query) and its "paramstr".
//  - getoptions: "userman" (body.work check/add/remove/addop/removeop/listop
//    on body.userid; only the domain's administrators may change or list it,
//    else result 5; a user of another domain result 3, a known one on add 4)
//    and "usersel" (body.offset/limit over the domain's users in order of
//    registration: {"items": [[userid, date], ...]}).
//  - /gw/* (plain HTTP) plays the organisation's groupware: GET mailcount
//    (the count as text), GET menucount ({"status":"SUCCESS","menu":[...]}),
//    POST checkin ("true" or "false"), GET leave ("OK"), GET
//    showAttend4Messenger (the attendance page, text/html); see /gw/set.
//  - An uploaded file keeps the name it came with (the decrypted, still
//    percent-encoded "Filename") and is served back under that name.
//
// Control calls (JSON over HTTP on controlPort; `call` reaches any of them,
// the typed helpers below cover the common ones). Errors come back as
// {"error": text} and make `call` throw std::runtime_error.
//   /domain/add    {domain, broadcast?}
//   /domain/admins {domain, admins[]}  the domain's administrators
//   /domain/fill   {domain, count, prefix? ("user")}  registers "<prefix>00001@domain"...
//                  with the domain (no accounts of their own)
//   /domain/members {domain} -> {members[], admins[]}
//   /files/put     {path, dataB64, zipMember?} -> {dataB64}  a file GET serves at
//                  path (the vendor's file server); with zipMember a zip archive
//                  holding the bytes under that name
//   /user/add      {userid, talkid, password?, legacy? (0,1,2), authcode?,
//                   name?, profile?{...}, state?, preregi? (result 0 or 1)}
//   /session/open  {userid, stid?, sesskey?, ticket?}
//                  -> {userid, talkid, stid, sesskey, ticket}
//   /session/close {talkid, stid}
//   /room/add      {rmid, members ("T#u;T#u")}
//   /msg/inject    {msg{...}, notify?} -> {date, seq{talkid: n}}  (as if published)
//   /msg/fill      {msg{...}, count} -> {seq{talkid: n}}  (count copies, ids
//                  "<id>.<n>", bodies "<body><n>", no notifications)
//   /common/inject {domain, msg{...}, notify?} -> {seq}
//   /table/get     {talkid | domain, tbl ("im"|"al")} -> {seq, messages[...]}
//   /table/reset   {talkid | domain, tbl ("im"|"al")} -> {seq}  the table starts again
//                  empty at 0, as a server whose store was reset
//   /profile/set   {talkid, profile{...}} -> {date}
//   /state/set     {talkid, state (presence << 1 | device online bit)} -> {date}
//   /script/add    {path, query?, match?{}, count?, after?, delayMs?, dropIfGone?, trickleMs?, action?,
//                   status?, result?, reply?, rawB64?, plainB64?, headers?{}, storedResult?, optional?}
//                  The next `count` requests of `path` (any path, also one the
//                  server does not serve; "optional": the test may leave it
//                  untaken; with "query", only those with that
//                  query text; with "match", only those whose JSON body - the
//                  decrypted one on /talkex/ paths - holds every key of "match"
//                  with its value, objects compared the same way inside, so
//                  that of two requests on one path only the intended one takes
//                  it whichever arrives first; with "after", once that many more requests of
//                  `path` have been handled as usual) are answered by the script instead
//                  of the server: "delayMs" waits first (alone it only delays
//                  the normal handling); with "dropIfGone" the request reaches
//                  the server only if its client still waits after the delay
//                  (a slow way in: one the client gives up on is dropped
//                  unhandled as it goes, logged with status 0 and "dropped"); action
//                  "reset" (TCP RST) or "close" (FIN, no answer); action "cut" on a download (a file,
//                  thumbnail, emoticon or list) sends the headers and the
//                  first "bytes" bytes, then resets; else HTTP "status" (default 200) with the
//                  body of action "garbage" (bytes that never decrypt),
//                  "nonjson" (decrypts to text that is not JSON), "empty",
//                  "flood" ("floodBytes" bytes, default 1 GiB, ended only by
//                  closing the connection, or with a Content-Length when
//                  "announce"; stops when the client goes away), or
//                  "rawB64" bytes, or the JSON "reply", or {"result": n} -
//                  JSON sealed under the session key on /talkex/ paths -, or
//                  "plainB64" bytes sealed the same way (a reply text that
//                  is not clean JSON).
//                  "storedResult" alone: a /talkex/ request is handled as
//                  usual and its reply carries that result instead.
//                  "trickleMs": the body of a reply sent whole (the usual
//                  one when the script has no answer of its own) goes out
//                  a byte at a time, that many milliseconds apart, after
//                  the headers.
//   /script/clear  {}
//   /script/left   {} -> {scripts[{path, script, left}]}  the scripts no request
//                  took, but the optional ones; equal scripts of a path added
//                  together are one entry; handshake scripts have the path "/noti"
//   /ws/script     {count?, status?, action? ("hang"|"close"|"trailing"), answer?, optional?}
//                  next handshakes: refuse with status, never answer, close at
//                  once, send the 101 and a frame in one write, or send the
//                  text `answer` and then only listen.
//   /ws/push       {talkid, stid?, notification{...} | payloadB64,
//                   encrypt? (default true), opcode?, mask?, large?,
//                   splitMs?, together? (send all frames in one write),
//                   repeat?}
//                  -> {delivered}
//   /ws/wait       {talkid, stid?, timeoutMs} -> {connected}
//   /ws/drop       {talkid, stid?, mode? ("close"|"reset")} -> {dropped}
//   /log/get       {since?, path?} -> {entries[...], next}
//   /log/wait      {path, count, since?, timeoutMs} -> {entries[...], next}
//   /log/clear     {}
//   /ids/bad       {} -> {ids[{id, from, scmd}]}  published messages whose id
//                  is not "ID", the sender's talk id, 17 digits of a valid
//                  local time and one digit 0 to 8 (a chart's "ocp" aside)
//   /file/seed     {msgid, writertalkid, secret?, name, dataB64} -> {fileurl}
//   /file/get      {fileurl, talkpart?, msgid?, secret?}
//                  -> {name, size, sha256, plainSha256?, plainB64?}
//   /indv/get      {talkid} -> {update, categories[...]}
//   /thumb/seed    {dataB64} -> {url}  (a plain GET of url serves the bytes)
//   /emoticon/set  {list[{dir, name, desc, dataB64?}, ...]}: GET
//                  /res/icon?cmd=list serves the list as given (without
//                  "dataB64"), /res/icon?cmd=item&dir=&name= the entry's
//                  picture, 404 for an entry without one
//   /company/seed  {domain? ("hanbit.example"), people? (50000), fanOut? (4), levels? (4),
//                   userid? ("kim.minsu@<domain>"), authcode? ("24680"), password? (""),
//                   ocver? (1)}
//                  -> {userid, talkid, authcode, password, domain, company (the top
//                      department's name), people, accounts, online, onlineOthers,
//                      departments, chartNodes, ocver, fileurl}
//                  A large company in one call (tests/server/company.py), the same
//                  on every run: a custom chart ("custom" "true") of `people` persons
//                  with Korean names in departments nested `levels` deep, `fanOut`
//                  under each; about two in three persons have an account (profile
//                  and presence, handed out by the syncs) and about two in five of
//                  those are online. Person 0 is `userid`, the user who signs in: the
//                  administrator's chart announcement is in its private table (and
//                  answers a new device's chart request). Every account signs in
//                  with `authcode` and `password`. "online" counts the accounts
//                  online, "onlineOthers" those other than the user.
//   /company/presence {domain?, count, online (true|false), state? (1 or 0),
//                   pushes? ("each"|"one"|"none")} -> {changed[], online, onlineOthers}
//                  `count` colleagues of the seeded company change presence at once:
//                  the next ones round the company (never the user who signs in)
//                  whose device is not `online` take `state`. The server pushes the
//                  domain a "pa" notice of the state sync after each change (as each
//                  colleague's own publish would), once after all, or not at all.
//   /company/profiles {domain?, count, suffix? (default " *")} -> {changed[]}
//                  `count` colleagues of the seeded company rename themselves at
//                  once: the next ones round the company (never the user who signs
//                  in) take their name followed by `suffix` and the next profile
//                  version; then one "pa" notice of the profile sync to the domain.
//   /gateway/code  {userid} -> {authcode, sessid}
//   /gw/set        {mailCount?, menus? (the "menu" entries), checkedIn?, attendPage?}
//   /chart/get     {domain} -> {msg?}  the domain's last organisation chart
//                  announcement ("oc" from the administrator)
//   /state/save    {} -> {path}  the server's state to a file in its data dir,
//                  which a server started with --load-state takes over
//                  (crashAndRestart below; tests/server/README.md)
//   /crypto/open   {text, key | keyText} -> {plain}  opens a Base64url random-IV
//                  container under `key` or under the key derived from `keyText`
//   /config/set    {authWindowSec? (300), pageSize? (50), autoNotify? (true:
//                   publishing pushes "im"/"al"/"pa" notifications),
//                   msgDateShiftSec? (0: added to published messages' dates),
//                   clockShiftSec? (0: the server's clock against this machine's,
//                   for every date it stamps; set before anything is stamped),
//                   fileXorByte? (0x5A, must equal the client's setting),
//                   wsPushHoldMs? (100), talkhost? ("127.0.0.1"), codeTtlSec? (180),
//                   newDeviceHistory? (false: a new device's private sync starts
//                   at the end of its table; true: at 0, so it receives the history)}
//
// Log entries: {n, time (s since epoch), kind ("http"|"ws"), method, path,
// query, headers{}, bodySize, body (the JSON: decrypted on /talkex/ paths),
// bodyError?, bodyB64? (small bodies that are not JSON), auth{ok, talkid,
// stid, time, error?}, headerErrors[] (missing or repeated REST headers),
// status (0 when the connection was dropped), reply (the JSON sent back,
// before encryption), script? (the script used), replySize? (the bytes a
// flood sent), trickleDone? (true as the last byte of a trickled reply goes
// out)}. WebSocket entries carry the path without its
// Authenticator ("/noti/T/T_S"), fullPath, status (101 or the refusal) and
// clientFrames (opcodes the client sent). Login steps add innerBody and
// innerReply (the decrypted login body and reply).
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// A session as the server issued it (what a login would store on the client).
struct StandInSession {
    std::string userId;
    std::string talkId;
    std::string stid;
    std::string sessKey;
    std::string ticket;
};

class StandInServer {
public:
    using Json = nlohmann::ordered_json;

    // Starts the server and waits until it reports its ports; `config` takes
    // the keys of /config/set. Throws std::runtime_error when it does not start.
    explicit StandInServer(const Json& config = Json::object());
    // Fails the running test for each script left untaken
    // (expectScriptsTaken) and each id published out of shape
    // (expectIdsInShape), then stops the server.
    ~StandInServer();
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;

    static constexpr const char* host() { return "127.0.0.1"; }
    int httpPort() const { return httpPort_; }
    int wsPort() const { return wsPort_; }
    int controlPort() const { return controlPort_; }
    // "http://127.0.0.1:<httpPort>"
    std::string baseUrl() const;

    // One control call; throws std::runtime_error on transport errors and on
    // an {"error": ...} answer.
    Json call(const std::string& path, const Json& body = Json::object()) const;

    // Seeds the demonstration's organisation (scripts/demo/seed_demo.py) with
    // the demo user's code (digits); returns its login {userid, password, authcode}.
    // With `groupwareCounts` the chart names this server's count page, as a
    // run of scripts/run-quenza seeds it.
    Json seedDemo(const std::string& code, bool groupwareCounts = false) const;
    // What scripts/run-quenza does on a later run: the demonstration's chart
    // follows this server's ports (seed_demo.py --follow-ports).
    void followDemoPorts() const;

    // A large company with its chart, accounts and presence (/company/seed);
    // the sign-in of its user and its counts.
    Json seedCompany(const Json& options = Json::object()) const;
    // `count` colleagues of the seeded company go online or offline at once,
    // each change pushed (/company/presence); the talk ids changed and the counts.
    Json changePresence(int count, bool online, const Json& options = Json::object()) const;
    // `count` colleagues of the seeded company rename themselves at once, the
    // change pushed once (/company/profiles); the talk ids changed.
    Json renameColleagues(int count, const Json& options = Json::object()) const;

    // Typed helpers over `call`.
    void addDomain(const std::string& domain);
    void addUser(const std::string& userId, const std::string& talkId, const Json& extra = Json::object());
    StandInSession openSession(const std::string& userId);
    // The e-mailed code and temporary session id of the last authstep 0 of the user.
    std::string authCode(const std::string& userId) const;
    // Scripts the next `count` requests of `path` (see /script/add).
    void script(const std::string& path, const Json& fault, int count = 1);
    // `fault` taken only by requests whose body holds `body` (the script's
    // "match"): another request on the path meanwhile - a refresh, a resend,
    // a poll - is answered as usual, whichever reaches the server first.
    static Json onlyFor(const Json& body, Json fault)
    {
        fault["match"] = body;
        return fault;
    }
    // `fault` that the test may leave untaken: a fault for the next N
    // requests of which fewer may come.
    static Json optionalScript(Json fault)
    {
        fault["optional"] = true;
        return fault;
    }
    // The scripts no request took, but the optional ones (/script/left).
    Json untakenScripts() const;
    // Fails the running test once for each script no request took, naming
    // its path, the script and how many of it are left. A server shared by
    // the tests of a suite is checked after each test this way.
    void expectScriptsTaken() const;
    // Fails the running test once for each message published under an id
    // outside the protocol's shape (/ids/bad), naming the id and its kind.
    void expectIdsInShape() const;
    // The same of a stand-in that another program started and stops (the
    // run command's demonstration server), by its control port.
    static void expectIdsInShapeAt(int controlPort);
    // Pushes one notification to the talk id's connected sockets; returns how
    // many sockets it reached.
    int push(const std::string& talkId, const Json& notification, const Json& options = Json::object());
    bool waitWebSocket(
        const std::string& talkId, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Log entries with n >= since (optionally of one path).
    Json log(long since = 0, const std::string& path = {}) const;
    // Waits until `count` requests of `path` have been answered (from `since`);
    // returns them, or fewer when the time-out passed.
    Json waitRequests(const std::string& path, int count = 1,
        std::chrono::milliseconds timeout = std::chrono::seconds(5), long since = 0) const;
    void clearLog();

    // A server crash and its comeback: saves the state (/state/save), kills
    // the process (SIGKILL) and starts a new one on the same ports with that
    // state. Sessions, users, tables and settings carry over; live sockets,
    // the request log and scripted faults do not. Throws std::runtime_error
    // when the new server does not come up on the same ports.
    void crashAndRestart();
    // A later run of the same server: saves the state, ends the process and
    // starts a new one with that state on ports of its own, as
    // `scripts/run-quenza --demo-ports auto` does.
    void restartOnOtherPorts();

    // Stops the server (also done by the destructor).
    void stop();

private:
    static Json callAt(int controlPort, const std::string& path, const Json& body = Json::object());
    // Starts the script with `options` and reads the ports it reports.
    void launch(const std::vector<std::string>& options);
    // Saves the state, kills the process and starts it again on those ports (0: free ones).
    void relaunch(int httpPort, int wsPort, int controlPort);
    // Runs scripts/demo/seed_demo.py with `options`; what it printed.
    std::string runDemoScript(const std::string& options) const;

    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int httpPort_ = 0;
    int wsPort_ = 0;
    int controlPort_ = 0;
    // The data dir of a restarted server: no process removes it, the fixture does.
    std::filesystem::path dataDir_;
};

} // namespace testsupport
