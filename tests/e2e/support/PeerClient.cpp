/*
 * Runs a client program as a child process and speaks JSON lines with it: commands go to its
 * input, and its output is sorted into replies, which carry "re", and events, which do not.
 * ReadOutput fills both lists when the process signals new output, while command and waitEvent
 * wait and search them. launch must come first, as it starts the process and learns where the
 * store lies. Each launch empties the lists, so an event mark is valid within one run.
 */
#include "tests/e2e/support/PeerClient.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <iostream>

namespace e2e {

namespace {

// Also how long query waits for a locked store.
constexpr std::chrono::seconds kQuitTimeout { 10 };
// The events a failure report shows of each peer.
constexpr size_t kReportedEvents = 30;

} // namespace

PeerClient::PeerClient(
    const testsupport::StandInServer& aServer, PeerAccount aAccount, std::string aName, QString aProgram)
    : server_(aServer)
    , account_(std::move(aAccount))
    , name_(std::move(aName))
    , program_(aProgram.isEmpty() ? program() : std::move(aProgram))
{
    // The environment points at home_, which lives as long as this object, so a restarted program
    // finds the same files.
    process_.setProcessEnvironment(testsupport::xdgHomeEnvironment(home_.path()));
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { ReadOutput(); });
    QObject::connect(&process_, &QProcess::readyReadStandardError,
        [this] { errors_ += process_.readAllStandardError().toStdString(); });
}

PeerClient::~PeerClient()
{
    // Stopping first lets a failed quit and the last of stderr appear in the report below. The
    // check covers the whole test, so a peer that did nothing wrong prints its context too.
    stop();
    if (::testing::Test::HasFailure())
        std::cerr << Context();
}

void PeerClient::setEnvironmentValue(const QString& aName, const QString& aValue)
{
    // Works on a copy of the current environment, which keeps the home folder settings made in the
    // constructor.
    QProcessEnvironment environment = process_.processEnvironment();
    environment.insert(aName, aValue);
    process_.setProcessEnvironment(environment);
}

QString PeerClient::program()
{
    return QStringLiteral(QUENZA_PEER_PROGRAM);
}

bool PeerClient::start(std::chrono::milliseconds aTimeout)
{
    if (!launch(aTimeout))
        return false;
    // The search begins at the run's first event, so a sync that finished while launch was still
    // at work is found as well.
    if (!waitEvent([](const Json& aEvent) { return aEvent.value("event", "") == "synced"; }, aTimeout))
        return false;
    const Json state = command("state");
    talkId_ = state.value("talkId", "");
    talkUserId_ = state.value("talkUserId", "");
    return !talkId_.empty();
}

bool PeerClient::launch(std::chrono::milliseconds aTimeout)
{
    // Leftovers of an earlier run must go: an old "synced" would satisfy start at once, and half a
    // line from a killed program would spoil the first line of the new one.
    events_.clear();
    replies_.clear();
    pending_.clear();
    testsupport::endWithTest(process_);
    process_.start(program_,
        { QString::fromStdString(account_.email), QString::fromLatin1(testsupport::StandInServer::host()),
            QString::number(server_.httpPort()), QString::number(server_.wsPort()) });
    if (!process_.waitForStarted()) {
        ADD_FAILURE() << name_ << ": the program did not start";
        return false;
    }
    const auto started
        = waitEvent([](const Json& aEvent) { return aEvent.value("event", "") == "started"; }, aTimeout);
    if (!started)
        return false;
    // A session already in the store needs no sign-in, which is how a restart resumes.
    if (!(*started)["stored"].get<bool>()) {
        // The code is requested before it is read from the server below. A reply without "result"
        // reads as -1 and counts as a failure.
        if (command("requestCode").value("result", -1) != 0)
            return false;
        const Json signedIn = command("signIn",
            { { "code", server_.authCode(account_.email) }, { "password", account_.password },
                { "uuid", account_.deviceUuid } });
        if (signedIn.value("result", -1) != 0) {
            ADD_FAILURE() << name_ << ": sign-in answered " << signedIn.dump();
            return false;
        }
    }
    // Without this path storeFile and query have nothing to work on, so an empty one fails the
    // launch.
    appSettingPath_ = QString::fromStdString(command("state").value("appSettingPath", ""));
    return !appSettingPath_.isEmpty();
}

void PeerClient::stop()
{
    // A program that has already ended is not asked to quit, so the destructor can call this after
    // a test's own stop or kill.
    if (running()) {
        process_.write("{\"cmd\":\"quit\"}\n");
        if (!process_.waitForFinished(int(std::chrono::milliseconds(kQuitTimeout).count()))) {
            ADD_FAILURE() << name_ << ": the program did not quit";
            kill();
        } else if (process_.exitStatus() != QProcess::NormalExit || process_.exitCode() != 0) {
            // A crash or a sanitizer's report at the end of the session.
            ADD_FAILURE() << name_ << ": the program ended with " << process_.exitCode();
        }
    }
    // Reads what the signal handler has not yet taken; text already taken is not returned twice.
    errors_ += process_.readAllStandardError().toStdString();
}

void PeerClient::kill()
{
    if (!running())
        return;
    process_.kill();
    // Waits for the end, so that running() is false and the program can be started again.
    process_.waitForFinished();
    errors_ += process_.readAllStandardError().toStdString();
}

PeerClient::Json PeerClient::command(const std::string& aCmd, Json aArgs, std::chrono::milliseconds aTimeout)
{
    // Numbers go on across restarts, so a reply belongs to one command over the peer's whole life.
    const long id = nextId_++;
    Json line = std::move(aArgs);
    // Set after the arguments, so "id" and "cmd" are reserved: an argument of either name would be
    // overwritten. That is why a message's id travels as "msgId".
    line["id"] = id;
    line["cmd"] = aCmd;
    process_.write(QByteArray::fromStdString(line.dump() + "\n"));
    Json reply;
    const auto answered = [&] {
        for (const Json& candidate : replies_)
            if (candidate["re"] == id) {
                reply = candidate;
                return true;
            }
        // An ended program stops the wait early; reply is then still null, which the check below
        // turns into a failure.
        return !running();
    };
    if (!testsupport::waitUntil(answered, aTimeout) || reply.is_null()) {
        ADD_FAILURE() << name_ << ": no reply to " << line.dump()
                      << (running() ? "" : " (the program ended)");
        // An object rather than null, so callers can go on using value() on it.
        return { { "ok", false } };
    }
    if (!reply.value("ok", false))
        ADD_FAILURE() << name_ << ": " << line.dump() << " failed: " << reply.dump();
    return reply;
}

std::optional<PeerClient::Json> PeerClient::waitEvent(
    const EventMatch& aMatch, std::chrono::milliseconds aTimeout, size_t aSince)
{
    // Kept between polls, so each event is tested once however often the wait wakes up.
    size_t next = aSince;
    std::optional<Json> found;
    const auto matched = [&] {
        // Events are scanned before the program's state is looked at, so one sent just before it
        // ended is still found.
        for (; next < events_.size() && !found; ++next)
            if (aMatch(events_[next]))
                found = events_[next];
        return found.has_value() || !running();
    };
    testsupport::waitUntil(matched, aTimeout);
    if (!found)
        ADD_FAILURE() << name_ << ": the awaited event did not come"
                      << (running() ? "" : " (the program ended)");
    return found;
}

std::optional<PeerClient::Json> PeerClient::waitState(
    const std::string& aCmd, const Json& aArgs, const EventMatch& aDone, std::chrono::milliseconds aTimeout)
{
    // Checked after a reply, so the command is sent at least once, and the total wait can exceed
    // aTimeout by the time one command takes.
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    for (;;) {
        // Taken before asking: an event that comes in during the command ends the pause below at
        // once, since the reply may be out of date. With no event, the question is repeated after
        // 200 ms.
        const size_t mark = eventMark();
        Json reply = command(aCmd, aArgs);
        if (aDone(reply))
            return reply;
        if (!running() || std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << name_ << ": " << aCmd
                          << " never reached the awaited state; last: " << reply.dump();
            return std::nullopt;
        }
        // Something happened in the session before it is asked again.
        testsupport::waitUntil(
            [&] { return eventMark() > mark || !running(); }, std::chrono::milliseconds(200));
    }
}

QString PeerClient::storeFile() const
{
    // The two parts are joined as they are, so the reported path has to end with a separator.
    return appSettingPath_ + QStringLiteral("QuenzaV2.db3");
}

PeerClient::Rows PeerClient::query(const std::string& aSql, const std::vector<std::string>& aParams) const
{
    Rows rows;
    sqlite3* db = nullptr;
    // Read-only access neither changes the session's data nor creates a missing file.
    if (sqlite3_open_v2(storeFile().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << name_ << ": cannot open " << storeFile().toStdString();
        // SQLite can hand out a handle even when opening fails, and it has to be closed as well.
        sqlite3_close(db);
        return rows;
    }
    // The running session may hold a lock on the file, so wait for it instead of failing at once.
    sqlite3_busy_timeout(db, int(std::chrono::milliseconds(kQuitTimeout).count()));
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, aSql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << name_ << ": " << sqlite3_errmsg(db) << " in " << aSql;
    } else {
        // SQLite counts parameters from 1, so aParams[0] fills the first "?".
        for (size_t i = 0; i < aParams.size(); ++i)
            sqlite3_bind_text(stmt, int(i + 1), aParams[i].c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                const auto* text = sqlite3_column_text(stmt, c);
                // NULL becomes an empty string, so a caller cannot tell the two apart.
                row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
            }
            rows.push_back(std::move(row));
        }
    }
    // The statement goes before its connection, which could not close with it open. After a failed
    // prepare it is null, and finalizing that does nothing.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

void PeerClient::ReadOutput()
{
    // Output arrives in arbitrary pieces, so a line may be split. After "{"re":1" nothing is
    // parsed; once ","ok":true}" and a newline follow, the whole line becomes one reply, and
    // anything after it stays in pending_.
    pending_ += process_.readAllStandardOutput();
    for (qsizetype end; (end = pending_.indexOf('\n')) >= 0;) {
        const QByteArray line = pending_.left(end);
        pending_.remove(0, end + 1);
        // Parsing without exceptions gives a discarded value for bad input, which is not an object
        // and is skipped below.
        Json parsed = Json::parse(line.toStdString(), nullptr, false);
        if (!parsed.is_object())
            continue; // not a line of the protocol
        if (parsed.contains("re"))
            replies_.push_back(std::move(parsed));
        else
            events_.push_back(std::move(parsed));
    }
}

std::string PeerClient::Context() const
{
    std::string text = "---- peer " + name_ + " (" + account_.email + "), home " + home_.path().toStdString()
        + " ----\nlast events:\n";
    // Starts at the last 30 events: with 45 it begins at index 15, with 12 at 0. The comparison
    // keeps the unsigned subtraction from wrapping. Each event is cut to 300 bytes.
    for (size_t i = events_.size() > kReportedEvents ? events_.size() - kReportedEvents : 0;
         i < events_.size(); ++i)
        text += "  " + events_[i].dump().substr(0, 300) + "\n";
    text += "stderr:\n" + errors_ + "---- end of peer " + name_ + " ----\n";
    return text;
}

} // namespace e2e
