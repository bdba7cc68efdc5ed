// Units of work larger than one statement.
#include "core/store/DbMgr.h"

#include <sqlite3.h>

// A savepoint rather than BEGIN, so the unit also nests inside a transaction
// that a caller holds open.
void TDbMgr::Atomically(const std::function<void()>& work)
{
    Query("SAVEPOINT store_unit").Exec();
    try {
        work();
        Query("RELEASE store_unit").Exec();
    } catch (...) {
        // Fails quietly when SQLite has already rolled back the whole transaction.
        sqlite3_exec(FSqlConn, "ROLLBACK TO store_unit; RELEASE store_unit", nullptr, nullptr, nullptr);
        throw;
    }
}

bool TDbMgr::InOneTransaction(const std::function<bool()>& aWork)
{
    TLockGuard lock(FSqlSync);
    try {
        // IMMEDIATE: a writer of another connection makes the batch fail here,
        // before any of its work is done.
        Query("BEGIN IMMEDIATE").Exec();
    } catch (const std::exception& e) {
        AddLog(lolError, QStringLiteral("error : ") + QString::fromUtf8(e.what()));
        NoteWriteOutcome(&e);
        return false;
    }
    bool done = false;
    try {
        if (aWork()) {
            Query("COMMIT").Exec();
            done = true;
            NoteWriteOutcome(nullptr);
        }
    } catch (const std::exception& e) {
        AddLog(lolError, QStringLiteral("error : ") + QString::fromUtf8(e.what()));
        NoteWriteOutcome(&e);
    }
    if (!done) // fails quietly when SQLite has already rolled the transaction back
        sqlite3_exec(FSqlConn, "ROLLBACK", nullptr, nullptr, nullptr);
    return done;
}

void TDbMgr::InOneRead(const std::function<void()>& aWork)
{
    TLockGuard lock(FSqlSync);
    Query("BEGIN").Exec();
    try {
        aWork();
    } catch (...) {
        sqlite3_exec(FSqlConn, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    // Only a write inside can make the commit fail; writes never raise.
    if (sqlite3_exec(FSqlConn, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        AddLog(lolError, QStringLiteral("error : ") + QString::fromUtf8(sqlite3_errmsg(FSqlConn)));
        sqlite3_exec(FSqlConn, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void TDbMgr::NoteWriteOutcome(const std::exception* aFailure)
{
    bool failing = false;
    if (aFailure) {
        const auto* dbError = dynamic_cast<const EDbError*>(aFailure);
        const int primary = dbError ? dbError->code() & 0xFF : SQLITE_OK;
        if (primary != SQLITE_FULL && primary != SQLITE_IOERR && primary != SQLITE_READONLY
            && primary != SQLITE_CANTOPEN)
            return; // not the file's fault
        failing = true;
    }
    if (FWritesFailing.exchange(failing) != failing && FOnWriteStateChanged)
        FOnWriteStateChanged();
}
