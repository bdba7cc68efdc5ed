#pragma once
// Read marks the server did not take go again. A read mark without an answer
// may have reached a server that was away only once it was back, and been
// refused then for its age; one that met an error of the server's was not
// taken either. Lost, it leaves the room unread for the server, the user's
// other devices and this device's next start.
//
// Per room the latest read mark not taken goes again, as it was (under its
// id: the server keeps a message once), on the sync's pauses (TSyncRetry),
// until one of the room's read marks as late is taken or the room no longer
// owes it. A read mark the server refused by its result is not sent again.
// The store keeps the owed read marks (the room as it sends one), so those a
// run owed when it ended go again at the next start.
//
// Main thread only. The session stops it when it ends.
#include "core/session/SyncRetry.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>

class TReadMarkRetry {
public:
    // Publishes aMsg, the read mark up to aReadDate of room aRoomId, again
    // when the room still owes it; false when it does not.
    using TPublish = std::function<bool(
        const QString& aRoomId, const QDateTime& aReadDate, const nlohmann::ordered_json& aMsg)>;

    explicit TReadMarkRetry(TPublish aPublish);
    TReadMarkRetry(const TReadMarkRetry&) = delete;
    TReadMarkRetry& operator=(const TReadMarkRetry&) = delete;

    // The server took the read mark of room aRoomId up to aReadDate.
    void Taken(const QString& aRoomId, const QDateTime& aReadDate);
    // The read mark aMsg of room aRoomId up to aReadDate did not reach the server.
    void NotTaken(const QString& aRoomId, const QDateTime& aReadDate, nlohmann::ordered_json aMsg);
    // A read mark an earlier run owed: it goes now, and again as one not taken.
    void Owed(const QString& aRoomId, const QDateTime& aReadDate, nlohmann::ordered_json aMsg);
    // Nothing is sent again any more.
    void Stop();
    void setPause(TRetryPause::TPause aValue) { FRetry.setPause(std::move(aValue)); }

private:
    void SendAgain(const QString& aRoomId);

    struct TOwed {
        QDateTime ReadDate;
        nlohmann::ordered_json Msg;
    };
    TPublish FPublish;
    std::map<QString, TOwed> FOwed; // by room id
    TSyncRetry FRetry; // a kind per room
};
