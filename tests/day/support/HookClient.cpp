/*
 * Runs a blocking request and reply exchange over one local socket. Each request takes a fresh id,
 * and only a reply carrying that id ends its wait. The polling waits are built on the plain
 * request, so they share its failure replies, and connectTo has to succeed first.
 */
#include "tests/day/support/HookClient.h"

#include <QDeadlineTimer>
#include <QThread>

namespace daytest {

namespace {
constexpr int kReplyTimeoutMs = 60000;
constexpr int kConnectRetryMs = 50;
constexpr int kPollMs = 100;
} // namespace

bool THookClient::connectTo(const QString& aSocketPath, std::chrono::milliseconds aTimeout, QString& aWhy)
{
    const QDeadlineTimer deadline(aTimeout);
    while (true) {
        FSocket.connectToServer(aSocketPath);
        if (FSocket.waitForConnected(kConnectRetryMs))
            return true;
        aWhy = FSocket.errorString();
        // Drops the failed attempt so that the next connectToServer starts from an unconnected
        // socket; the error text is read before this.
        FSocket.abort();
        // Tested after the attempt, so even a zero timeout tries once.
        if (deadline.hasExpired())
            return false;
        QThread::msleep(kConnectRetryMs);
    }
}

Json THookClient::request(const std::string& aOp, Json aArguments)
{
    const int id = FNextId++;
    aArguments["id"] = id;
    aArguments["op"] = aOp;
    const auto failure = [](const std::string& aWhy) { return Json { { "ok", false }, { "error", aWhy } }; };
    if (FSocket.state() != QLocalSocket::ConnectedState)
        return failure("not connected to the hook");
    FSocket.write(QByteArray::fromStdString(aArguments.dump() + '\n'));
    if (!FSocket.waitForBytesWritten(kReplyTimeoutMs))
        return failure("the request was not sent: " + FSocket.errorString().toStdString());
    const QDeadlineTimer deadline(kReplyTimeoutMs);
    while (true) {
        // Empties the buffer before waiting, since waitForReadyRead reports only newly arrived
        // data.
        while (FSocket.canReadLine()) {
            // With exceptions off, a malformed line parses to a discarded value, which is no
            // object and is skipped.
            const Json reply = Json::parse(FSocket.readLine().toStdString(), nullptr, false);
            // Replies of earlier requests that timed out are dropped here.
            if (reply.is_object() && reply.value("id", 0) == id)
                return reply;
        }
        // One deadline spans all the waits: after 20 s of unrelated lines, 40 s remain.
        if (deadline.hasExpired() || !FSocket.waitForReadyRead(int(deadline.remainingTime())))
            return failure("no reply to " + aOp + ": " + FSocket.errorString().toStdString());
    }
}

Json THookClient::request(const std::string& aOp, const Json& aTarget, Json aArguments)
{
    aArguments["target"] = aTarget;
    return request(aOp, std::move(aArguments));
}

Json THookClient::waitFor(const std::string& aOp, const Json& aTarget,
    const std::function<bool(const Json&)>& aDone, std::chrono::milliseconds aTimeout)
{
    const QDeadlineTimer deadline(aTimeout);
    while (true) {
        Json reply = request(aOp, aTarget, Json::object());
        if (ok(reply) && aDone(reply))
            return reply;
        // Checked only between requests, so a slow reply can outlast aTimeout.
        if (deadline.hasExpired()) {
            // The last reply may be ok with aDone still false.
            reply["ok"] = false;
            reply["waited"] = "the condition did not hold in time";
            return reply;
        }
        QThread::msleep(kPollMs);
    }
}

bool THookClient::waitShown(const Json& aTarget, std::chrono::milliseconds aTimeout)
{
    return ok(waitFor(
        "find", aTarget, [](const Json&) { return true; }, aTimeout));
}

} // namespace daytest
