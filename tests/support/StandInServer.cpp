#include "StandInServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program; launch() uses it to pass the test's environment on
// to the server.
extern char** environ;

namespace testsupport {

namespace {

// Debian's interpreter: the one that has python3-cryptography.
constexpr const char* kPython = "/usr/bin/python3";
constexpr auto kStartTimeout = std::chrono::seconds(20);
constexpr auto kStopTimeout = std::chrono::seconds(5);
// The base limit of a control call; callAt() adds the time the call itself may wait.
constexpr long kCallTimeoutMs = 30000;

// Reads one line from `fd` within `timeout`; empty when none came.
std::string readLine(int fd, std::chrono::milliseconds timeout)
{
    std::string line;
    // One deadline for the whole line, so a server that prints slowly can't extend the wait with
    // each byte.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (line.empty() || line.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return {};
        pollfd p { fd, POLLIN, 0 };
        const int ready = poll(&p, 1, int(left.count()));
        // A signal only interrupted the wait; the next round works out the time left again.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return {};
        char c;
        const ssize_t n = read(fd, &c, 1);
        // The pipe was closed or failed; an unfinished line is dropped.
        if (n <= 0)
            return {};
        line.push_back(c);
    }
    return line;
}

size_t collect(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// Called from the constructor and from callAt(), which needs no object, so whichever comes first
// does the set-up and the others skip it.
void curlGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

StandInServer::StandInServer(const Json& config)
{
    curlGlobalInit();
    // The server keeps its files in a temporary folder of its own and removes
    // it when it ends.
    launch({ "--config", config.dump() });
}

// Starts the process with pipes on its stdin and stdout and waits for the ready line. On failure
// it cleans up with stop() before throwing, because the destructor doesn't run when the
// constructor throws.
void StandInServer::launch(const std::vector<std::string>& options)
{
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child; only the copies made by dup2
    // stay open there. If the child held the write end of its own stdin, it would never see it
    // close.
    if (pipe2(in, O_CLOEXEC) != 0)
        throw std::runtime_error("StandInServer: pipe failed");
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        throw std::runtime_error("StandInServer: pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> args = { kPython, "-B", QUENZA_STANDIN_SCRIPT };
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must not change until the spawn is done.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, kPython, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // With the parent's copy closed, readLine sees the end of the pipe at once if the server dies
    // before it is ready.
    close(out[1]);
    // Stored before the result is checked, so that stop() closes it in either case.
    stdinFd_ = in[1];
    if (spawned != 0) {
        // The pid isn't defined after a failed spawn; -1 keeps stop() from waiting for it.
        pid_ = -1;
        close(out[0]);
        stop();
        throw std::runtime_error("StandInServer: cannot start " + std::string(kPython));
    }
    const std::string line = readLine(out[0], kStartTimeout);
    close(out[0]);
    try {
        // A timeout gives an empty line, which fails to parse and so ends in the same handler as a
        // line without the ports.
        const Json ready = Json::parse(line);
        httpPort_ = ready.at("http").get<int>();
        wsPort_ = ready.at("ws").get<int>();
        controlPort_ = ready.at("control").get<int>();
    } catch (const std::exception&) {
        stop();
        throw std::runtime_error("StandInServer: no ready line from the server: '" + line + "'");
    }
}

void StandInServer::crashAndRestart()
{
    // Copied first, because launch() overwrites the members with the ports of the new process.
    const int ports[] = { httpPort_, wsPort_, controlPort_ };
    relaunch(ports[0], ports[1], ports[2]);
    if (httpPort_ != ports[0] || wsPort_ != ports[1] || controlPort_ != ports[2]) {
        stop();
        throw std::runtime_error("StandInServer: the restarted server has other ports");
    }
}

// Asks for port 0 three times and takes the ports the new ready line names. A baseUrl() fetched
// earlier may no longer be right.
void StandInServer::restartOnOtherPorts()
{
    relaunch(0, 0, 0);
}

void StandInServer::relaunch(int httpPort, int wsPort, int controlPort)
{
    // The snapshot must be taken while the old process still answers. Its parent folder is the
    // data folder: /tmp/x/state.json gives /tmp/x.
    const std::string state = call("/state/save").at("path").get<std::string>();
    // From here on this object owns the folder, and stop() removes it.
    dataDir_ = std::filesystem::path(state).parent_path();
    kill(pid_, SIGKILL); // no clean-up: the data dir and the snapshot stay
    int status = 0;
    // Collects the dead process, so it has really ended before a new one is launched, perhaps on
    // the same ports.
    waitpid(pid_, &status, 0);
    pid_ = -1;
    close(stdinFd_);
    stdinFd_ = -1;
    launch({ "--data-dir", dataDir_.string(), "--load-state", state, "--http-port", std::to_string(httpPort),
        "--ws-port", std::to_string(wsPort), "--control-port", std::to_string(controlPort) });
}

StandInServer::~StandInServer()
{
    // The checks need a running server, so they come before stop() and are skipped when there is
    // none, as after a failed restart.
    if (pid_ > 0) {
        try {
            expectScriptsTaken();
            // An exception must not leave a destructor, as that would end the test program; it
            // becomes a test failure instead.
            expectIdsInShape();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the stand-in's scripts and ids could not be read: " << e.what();
        }
    }
    stop();
}

StandInServer::Json StandInServer::untakenScripts() const
{
    return call("/script/left").at("scripts");
}

// Adds one non-fatal failure for each script still waiting, since a test whose fault never
// happened has proved nothing about it.
void StandInServer::expectScriptsTaken() const
{
    // Enough of a script to tell it; a canned reply may be megabytes.
    constexpr size_t kShownScriptChars = 300;
    for (const Json& left : untakenScripts()) {
        std::string script = left.at("script").dump();
        if (script.size() > kShownScriptChars)
            script = script.substr(0, kShownScriptChars) + "...";
        ADD_FAILURE() << "no request took the stand-in's script of " << left.at("path").get<std::string>()
                      << " " << script << " (" << left.at("left").get<int>()
                      << " left): the fault it scripts never happened";
    }
}

void StandInServer::expectIdsInShape() const
{
    expectIdsInShapeAt(controlPort_);
}

// Takes a port and needs no object, so it can also check a server that another process started.
void StandInServer::expectIdsInShapeAt(int controlPort)
{
    const Json bad = callAt(controlPort, "/ids/bad").at("ids");
    for (const Json& id : bad)
        ADD_FAILURE() << "a message was published under an id outside the protocol's shape: " << id.dump();
}

// Ends the process, waits for it and removes the folder kept from a restart. Each part resets its
// member, so a second call does nothing.
void StandInServer::stop()
{
    if (stdinFd_ >= 0) {
        close(stdinFd_); // the server ends when its stdin closes
        stdinFd_ = -1;
    }
    if (pid_ > 0) {
        const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
        int status = 0;
        // waitpid gives 0 while the server still runs. It is asked every 10 ms, and after five
        // seconds the server is killed.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
    }
    if (!dataDir_.empty()) {
        std::error_code ignored;
        // The form with an error code doesn't throw on a failed removal, which matters because the
        // destructor calls this.
        std::filesystem::remove_all(dataDir_, ignored);
        dataDir_.clear();
    }
}

std::string StandInServer::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(httpPort_);
}

StandInServer::Json StandInServer::call(const std::string& path, const Json& body) const
{
    return callAt(controlPort_, path, body);
}

// Posts the body to the control port and returns the answer. A transport error, an answer that is
// no JSON object and an object with an "error" field all throw, so callers can read their fields
// straight away.
StandInServer::Json StandInServer::callAt(int controlPort, const std::string& path, const Json& body)
{
    curlGlobalInit();
    CURL* curl = curl_easy_init();
    if (!curl)
        throw std::runtime_error("StandInServer: curl_easy_init failed");
    const std::string url = "http://127.0.0.1:" + std::to_string(controlPort) + path;
    // Kept in a variable because curl doesn't copy the data of CURLOPT_POSTFIELDS; it must last
    // until the transfer is over.
    const std::string payload = body.dump();
    std::string answer;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    long timeoutMs = kCallTimeoutMs;
    // A call that waits on the server gets its own time on top: with a timeoutMs of 2000 curl
    // allows 32000, so the server can answer before curl gives up.
    if (body.contains("timeoutMs") && body["timeoutMs"].is_number())
        timeoutMs += body["timeoutMs"].get<long>();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(payload.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK)
        throw std::runtime_error("StandInServer " + path + ": " + curl_easy_strerror(code));
    // With exceptions turned off, bad text gives a discarded value, and the error below can show
    // the answer itself.
    Json reply = Json::parse(answer, nullptr, false);
    if (reply.is_discarded() || !reply.is_object())
        throw std::runtime_error("StandInServer " + path + ": answer is not a JSON object: " + answer);
    if (reply.contains("error"))
        throw std::runtime_error("StandInServer " + path + ": " + reply["error"].dump());
    return reply;
}

void StandInServer::addDomain(const std::string& domain)
{
    call("/domain/add", { { "domain", domain } });
}

void StandInServer::addUser(const std::string& userId, const std::string& talkId, const Json& extra)
{
    // The extra fields go in first, so the ids given as arguments win over fields of the same
    // name.
    Json body = extra;
    body["userid"] = userId;
    body["talkid"] = talkId;
    call("/user/add", body);
}

StandInSession StandInServer::openSession(const std::string& userId)
{
    const Json s = call("/session/open", { { "userid", userId } });
    return { s.at("userid").get<std::string>(), s.at("talkid").get<std::string>(),
        s.at("stid").get<std::string>(), s.at("sesskey").get<std::string>(),
        s.at("ticket").get<std::string>() };
}

std::string StandInServer::authCode(const std::string& userId) const
{
    return call("/gateway/code", { { "userid", userId } }).at("authcode").get<std::string>();
}

// Queues a fault for requests to the path. What isn't taken by the end is reported by the
// destructor.
void StandInServer::script(const std::string& path, const Json& fault, int count)
{
    Json body = fault;
    body["path"] = path;
    body["count"] = count;
    call("/script/add", body);
}

// Returns how many connections the notification was delivered to; wait with waitWebSocket() first
// if the client may still be connecting.
int StandInServer::push(const std::string& talkId, const Json& notification, const Json& options)
{
    Json body = options;
    body["talkid"] = talkId;
    body["notification"] = notification;
    return call("/ws/push", body).at("delivered").get<int>();
}

bool StandInServer::waitWebSocket(const std::string& talkId, std::chrono::milliseconds timeout)
{
    return call("/ws/wait", { { "talkid", talkId }, { "timeoutMs", timeout.count() } })
        .at("connected")
        .get<bool>();
}

StandInServer::Json StandInServer::log(long since, const std::string& path) const
{
    Json body = { { "since", since } };
    // Without a path the field is left out and not sent empty.
    if (!path.empty())
        body["path"] = path;
    return call("/log/get", body).at("entries");
}

// The timeout travels in the body, where callAt() also finds it and lengthens its own limit.
StandInServer::Json StandInServer::waitRequests(
    const std::string& path, int count, std::chrono::milliseconds timeout, long since) const
{
    return call("/log/wait",
        { { "path", path }, { "count", count }, { "since", since }, { "timeoutMs", timeout.count() } })
        .at("entries");
}

void StandInServer::clearLog()
{
    call("/log/clear");
}

StandInServer::Json StandInServer::seedDemo(const std::string& code, bool groupwareCounts) const
{
    // The code goes unquoted into a shell command, so anything but digits is refused: "12 34"
    // would become two arguments.
    if (code.empty()
        || !std::all_of(code.begin(), code.end(), [](unsigned char c) { return std::isdigit(c); }))
        throw std::invalid_argument("StandInServer: a demo code is digits");
    std::string options = " --code " + code;
    if (groupwareCounts)
        options += " --http-port " + std::to_string(httpPort_);
    return Json::parse(runDemoScript(options));
}

StandInServer::Json StandInServer::seedCompany(const Json& options) const
{
    return call("/company/seed", options);
}

StandInServer::Json StandInServer::changePresence(int count, bool online, const Json& options) const
{
    Json body = options;
    body["count"] = count;
    body["online"] = online;
    return call("/company/presence", body);
}

StandInServer::Json StandInServer::renameColleagues(int count, const Json& options) const
{
    Json body = options;
    body["count"] = count;
    return call("/company/profiles", body);
}

// Hands the demo script the current HTTP and control ports, which differ from the earlier ones
// after restartOnOtherPorts().
void StandInServer::followDemoPorts() const
{
    runDemoScript(" --follow-ports --http-port " + std::to_string(httpPort_));
}

// Runs the script through the shell and returns what it printed on stdout; its stderr goes to the
// test's own.
std::string StandInServer::runDemoScript(const std::string& options) const
{
    const std::string command = std::string(kPython) + " -B '" + QUENZA_DEMO_SEED_SCRIPT + "' --control-port "
        + std::to_string(controlPort_) + options;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("StandInServer: cannot start the demo script");
    std::string output;
    char buffer[4096];
    // Read to the end before pclose, or a script with much output could block on a full pipe.
    for (size_t count; (count = fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
        output.append(buffer, count);
    if (pclose(pipe) != 0)
        throw std::runtime_error("StandInServer: the demo script failed:" + options);
    return output;
}

} // namespace testsupport
