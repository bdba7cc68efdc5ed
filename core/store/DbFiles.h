#pragma once
// Whole-file work of the local store: opening a connection with the store's
// settings, copying a database page by page, checking it, and moving database
// files together with their -wal/-shm/-journal sidecars.
#include <QString>
#include <memory>

struct sqlite3;

namespace dbfiles {

struct TCloseDb {
    void operator()(sqlite3* db) const;
};
using TDbHandle = std::unique_ptr<sqlite3, TCloseDb>;

// Opens `file` (":memory:" for a database held in memory). With `storeSettings`
// it gets the store's settings: UTF-16 and full auto-vacuum for a new file,
// page cache, temporary storage in memory, foreign keys, write-ahead journal
// with synchronous NORMAL. Raises EDbError when the file cannot be opened or is
// not a database; such a file is left as it was.
TDbHandle OpenDatabase(const QString& file, bool readOnly, bool storeSettings);

// Closing `db` will not move its -wal into the file (a damaged file stays as
// it was found, -wal included).
void LeaveFileAsItIs(sqlite3* db);

// Replaces the whole content of `target` with `source` through SQLite's online
// backup. `target` must not be in WAL mode (its page size then follows the source).
void CopyDatabase(sqlite3* target, sqlite3* source);

// "ok" when SQLite's quick check finds nothing, else its first complaint. With
// `table`, only that table and its indexes are read.
QString QuickCheck(sqlite3* db, const char* table = nullptr);

// Removes the file and its sidecars; false when one of them stays.
bool RemoveDatabaseFiles(const QString& file);

// rename(2) and an fsync of the folder, so the new name survives a crash.
// Raises EQuenzaError on failure.
void RenameDurably(const QString& from, const QString& to);

} // namespace dbfiles
