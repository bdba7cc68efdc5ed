#pragma once
// The test's handle on one client program (quenza_peer) signed in against the
// stand-in server: the program runs a whole session in a home folder of its
// own, takes commands and reports events as JSON lines (tests/e2e/PeerSession.h).
//
// Waiting pumps the test's event loop, so every peer's output keeps being read
// while the test waits for one of them. The peer's stderr is kept and printed
// when the test fails. The home outlives the process: kill() and start() again
// resume from the peer's own store, which the test can also read with SQL.
#include "tests/support/StandInServer.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct PeerAccount {
    std::string email;
    std::string password;
    // The device the peer signs in from; a second device of a user has another.
    std::string deviceUuid;
};

class PeerClient {
public:
    using Json = nlohmann::ordered_json;
    using EventMatch = std::function<bool(const Json& aEvent)>;

    static constexpr std::chrono::seconds kDefaultTimeout { 30 };

    // aName tells the peers apart in failure output; aProgram runs instead of quenza_peer
    // when given (a program built on it, such as quenza_peer_window).
    PeerClient(const testsupport::StandInServer& aServer, PeerAccount aAccount, std::string aName,
        QString aProgram = QString());
    // Asks the program to quit, and kills it when it does not; a program that
    // does not end cleanly (a crash, a sanitizer report) fails the test.
    ~PeerClient();
    PeerClient(const PeerClient&) = delete;
    PeerClient& operator=(const PeerClient&) = delete;

    // Sets a variable of the program's environment for its next start (a
    // runtime folder that several programs share, say).
    void setEnvironmentValue(const QString& aName, const QString& aValue);

    // The program's path (also for tests that run it in its other mode).
    static QString program();

    // Starts the program and waits until its session has finished its first
    // message sync: signed in by e-mail and code the first time, from its
    // store after that. False (with a test failure) when it did not get there.
    bool start(std::chrono::milliseconds aTimeout = kDefaultTimeout);
    // The same, up to the signed-in session with its store: its syncs go on.
    bool launch(std::chrono::milliseconds aTimeout = kDefaultTimeout);
    // SIGKILL, as a crash would end it.
    void kill();
    // Asks the program to quit and waits until it has ended; one that does not
    // end cleanly (a crash, a sanitizer report) fails the test and is killed.
    void stop();
    // The running program's process id (0 when none runs).
    qint64 pid() const { return process_.processId(); }
    bool running() const { return process_.state() != QProcess::NotRunning; }

    // One command and its reply; a failed or missing reply also fails the test.
    Json command(const std::string& aCmd, Json aArgs = Json::object(),
        std::chrono::milliseconds aTimeout = kDefaultTimeout);
    // The first event since aSince (an eventMark) that matches; none after the time-out.
    std::optional<Json> waitEvent(
        const EventMatch& aMatch, std::chrono::milliseconds aTimeout = kDefaultTimeout, size_t aSince = 0);
    // Waits until a command's reply satisfies aDone, asking again as events come.
    std::optional<Json> waitState(const std::string& aCmd, const Json& aArgs, const EventMatch& aDone,
        std::chrono::milliseconds aTimeout = kDefaultTimeout);
    // Events of this run (since the last start) so far.
    size_t eventMark() const { return events_.size(); }
    const std::vector<Json>& events() const { return events_; }

    const std::string& name() const { return name_; }
    const PeerAccount& account() const { return account_; }
    const std::string& talkId() const { return talkId_; }
    const std::string& talkUserId() const { return talkUserId_; }
    QString home() const { return home_.path(); }
    // The session's local store file (known once the peer has started).
    QString storeFile() const;
    using Rows = std::vector<std::vector<std::string>>;
    // One query with "?" parameters on the store file, read beside the running
    // session; each row its columns as text. A query that fails fails the test.
    Rows query(const std::string& aSql, const std::vector<std::string>& aParams = {}) const;
    const std::string& errors() const { return errors_; }

private:
    void ReadOutput();
    // What the test output shows of the peer when it fails.
    std::string Context() const;

    const testsupport::StandInServer& server_;
    const PeerAccount account_;
    const std::string name_;
    const QString program_;
    QTemporaryDir home_;
    QProcess process_;
    QByteArray pending_;
    std::vector<Json> events_;
    std::vector<Json> replies_;
    long nextId_ = 1;
    std::string errors_;
    std::string talkId_;
    std::string talkUserId_;
    QString appSettingPath_;
};

} // namespace e2e
