#pragma once
// Shared pieces of the store tests: a store that opens its statement helpers
// to the test, a plain SQLite connection to look at files independently of the
// store's own code, and a capture of what the logger writes.
#include "core/store/DbMgr.h"
#include "foundation/base/Logger.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace storetest {

inline const QString kTalkId = QStringLiteral("0123");
inline const QString kUserId = QStringLiteral("kim@example.com");

class TTestDbMgr : public TDbMgr {
public:
    TTestDbMgr(const QString& folder, bool pubDev = false)
        : TDbMgr(folder, kTalkId, QStringLiteral("UUID"), pubDev, kUserId)
    {
    }
    using TDbMgr::GuardedWrite;
    using TDbMgr::Query;

    // Stores one message through the view, as the message operations do.
    void InsertMessage(const QString& msgId, const QString& roomId, const QDateTime& date)
    {
        TLockGuard lock(SqlLock());
        Query("INSERT OR IGNORE INTO talkmsgview (msgid, roomid, jsonmsg, msgstate, msgdate, msgtype, msgto, "
              "readcnt) VALUES (:msgid, :roomid, :json, 1, :date, 'wr', :to, 2)")
            .BindText(":msgid", msgId)
            .BindText(":roomid", roomId)
            .BindText(
                ":json", QStringLiteral("{\"id\":\"%1\",\"body\":\"%2\"}").arg(msgId, QString(200, 'x')))
            .BindDate(":date", date)
            .BindText(":to", QStringLiteral("0456#lee@example.com;0123#kim@example.com"))
            .Exec();
    }

    QStringList MessageIds()
    {
        TLockGuard lock(SqlLock());
        TDbQuery query = Query("SELECT msgid FROM talkmsgview ORDER BY msgid");
        QStringList ids;
        while (query.Next())
            ids << query.Text(0);
        return ids;
    }
};

// A connection of its own on a file, for setting up and inspecting.
class RawDb {
public:
    explicit RawDb(const QString& file, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
    {
        if (sqlite3_open_v2(file.toUtf8().constData(), &db_, flags, nullptr) != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << file.toStdString() << ": " << sqlite3_errmsg(db_);
    }
    ~RawDb() { sqlite3_close(db_); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;
    sqlite3* get() const { return db_; }

    void exec(const std::string& sql)
    {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
            ADD_FAILURE() << sql << ": " << (error ? error : "?");
        sqlite3_free(error);
    }

    // Every row of the result, columns joined by "|".
    std::vector<std::string> rows(const std::string& sql)
    {
        std::vector<std::string> result;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            return result;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                row += (i ? "|" : "") + std::string(text ? text : "");
            }
            result.push_back(row);
        }
        sqlite3_finalize(stmt);
        return result;
    }

    std::string value(const std::string& sql)
    {
        const auto all = rows(sql);
        return all.empty() ? std::string("<none>") : all.front();
    }

private:
    sqlite3* db_ = nullptr;
};

// Collects the lines the logger writes at `level` and above while it lives.
class LogCapture {
public:
    explicit LogCapture(TLoggingLevel level = lolWarn) { InitLogger(dir_.path(), 10, level); }
    ~LogCapture() { DeinitLogger(); }

    // Stops the logger and returns everything it wrote.
    std::string text()
    {
        DeinitLogger();
        std::string all;
        for (const QString& name : QDir(dir_.path()).entryList(QDir::Files)) {
            QFile file(dir_.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                all += file.readAll().toStdString();
        }
        return all;
    }

private:
    QTemporaryDir dir_;
};

// Holds the store's reads apart of one table inside their first row until
// released, as a long read on a worker would be; the holder sets the probe
// before the read starts. A read is let go by itself after kLetGo, so that a
// store whose other callers wait behind the read fails rather than hangs.
class THeldRead {
public:
    static constexpr auto kLetGo = std::chrono::seconds(30);

    THeldRead(TDbMgr& aStore, const char* aTable)
        : FStore(aStore)
    {
        FStore.setOnReadApart([this, aTable](const char* aRead) {
            if (std::strcmp(aRead, aTable) != 0)
                return;
            std::unique_lock lock(FLock);
            FInside = true;
            FChanged.notify_all();
            if (!FChanged.wait_for(lock, kLetGo, [this] { return FReleased; }))
                FLetGoByItself = true;
        });
    }
    ~THeldRead()
    {
        Release();
        FStore.setOnReadApart({});
    }
    THeldRead(const THeldRead&) = delete;
    THeldRead& operator=(const THeldRead&) = delete;

    // True once a read holds its first row (false after aTimeout).
    bool WaitInside(std::chrono::milliseconds aTimeout = std::chrono::seconds(20))
    {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, aTimeout, [this] { return FInside; });
    }
    void Release()
    {
        const std::lock_guard lock(FLock);
        FReleased = true;
        FChanged.notify_all();
    }
    // The read was let go by the time-out, not by Release: whatever the test
    // did meanwhile waited for it.
    bool LetGoByItself()
    {
        const std::lock_guard lock(FLock);
        return FLetGoByItself;
    }

private:
    TDbMgr& FStore;
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FInside = false;
    bool FReleased = false;
    bool FLetGoByItself = false;
};

inline QString AccountFolder(const QTemporaryDir& dir)
{
    return dir.path() + '/';
}

} // namespace storetest
