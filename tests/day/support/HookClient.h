#pragma once
// The test's end of the hook inside a running Quenza (tests/day/hook): one
// JSON request per line on a local socket, one reply line each.
//
// A target names one visible widget: {"window": top-level objectName or class,
// "name": objectName, "class": class name (inherits, or the real class),
// "text": part of its visible text, "index": the k-th match}, every key
// optional. Ops: windows, find, click {double?, x?, y?, button?}, type {text},
// key {key, modifiers?}, rows, activateRow {text, double?}, drop {files},
// js {script}, grab {file}, menu, menuTrigger {text}, pid, holdEnd (the
// application's end then never returns: a post routine that waits for ever),
// lookups (the
// lookups of names under ".unanswered.test" waiting: tests/support/NameLookups.h,
// which the hook links), parkPointer (the
// display's pointer to the screen's corner, over no window), row {text} (a row's
// roles as text, its and its view's rectangles in the window), contextMenu
// {text? (a row), x?, y?} (the menu a right click asks for). Where a row is
// named by text, "exact" asks for the whole text and "nth" skips matches
// before it. Input ops answer
// before the input is played (it may open a modal loop); check its outcome
// with waitFor.
#include <QLocalSocket>
#include <QString>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace daytest {

using Json = nlohmann::json;

class THookClient {
public:
    THookClient() = default;
    THookClient(const THookClient&) = delete;
    THookClient& operator=(const THookClient&) = delete;

    // Connects to the hook's socket, retrying while the program starts.
    bool connectTo(const QString& aSocketPath, std::chrono::milliseconds aTimeout, QString& aWhy);

    // Sends {"op": aOp, ...aArguments} and waits for its reply; a transport
    // failure comes back as {"ok": false, "error": ...}.
    Json request(const std::string& aOp, Json aArguments = Json::object());
    // The same, with a target.
    Json request(const std::string& aOp, const Json& aTarget, Json aArguments);

    // Repeats `op` on `target` until aDone holds on an "ok" reply or the time
    // passes; returns the last reply (its "ok" false when aDone never held).
    Json waitFor(const std::string& aOp, const Json& aTarget, const std::function<bool(const Json&)>& aDone,
        std::chrono::milliseconds aTimeout = std::chrono::seconds(30));
    // The same for an op with arguments (a script, a file).
    Json waitFor(const std::string& aOp, const Json& aTarget, const Json& aArguments,
        const std::function<bool(const Json&)>& aDone,
        std::chrono::milliseconds aTimeout = std::chrono::seconds(30));
    // Waits until the script's result in the web view of aTarget holds aDone.
    Json waitForPage(const Json& aTarget, const std::string& aScript,
        const std::function<bool(const Json&)>& aDone,
        std::chrono::milliseconds aTimeout = std::chrono::seconds(30));
    // Waits until the target is shown, or until no widget matches it.
    bool waitShown(const Json& aTarget, std::chrono::milliseconds aTimeout = std::chrono::seconds(30));
    bool waitGone(const Json& aTarget, std::chrono::milliseconds aTimeout = std::chrono::seconds(30));

    // The replies' "ok", with the reply as the failure's text.
    static bool ok(const Json& aReply) { return aReply.value("ok", false); }

private:
    QLocalSocket FSocket;
    int FNextId = 1;
};

} // namespace daytest
