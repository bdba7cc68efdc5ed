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
