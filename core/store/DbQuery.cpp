/*
 * Runs SQLite statements for the store and converts its dates. A query either owns the statement
 * it prepared or borrows one from the cache, and its destructor finalises or hands back
 * accordingly. Callers bind by name, step with Next, read columns of the current row, and call
 * Reset before binding again. Failed binds and steps go through one routine that throws the
 * connection's own error. A borrowed query has to end before the cache is cleared or its
 * connection closes.
 */
#include "core/store/DbQuery.h"

#include "foundation/base/PelkoDateUtil.h"

#include <cmath>
#include <cstring>
#include <sqlite3.h>

namespace {

constexpr qint64 kMsecsPerDay = 86'400'000;
const QDate kDbEpoch(1899, 12, 30);

} // namespace

// Days before the epoch count down while their time of day still counts up
// (-1.25 is 1899-12-29 06:00), the form the stored files have always used.
double DateTimeToDbReal(const QDateTime& value)
{
    return value.isValid() ? WallClockToDbReal(value.date(), value.time()) : 0;
}

double WallClockToDbReal(const QDate& date, const QTime& time)
{
    const qint64 days = kDbEpoch.daysTo(date);
    const double fraction = double(time.msecsSinceStartOfDay()) / double(kMsecsPerDay);
    // The fraction moves away from zero on both sides: 1899-12-31 06:00 gives 1 + 0.25 = 1.25, and
    // 1899-12-28 06:00 gives -2 - 0.25 = -2.25.
    return days >= 0 ? double(days) + fraction : double(days) - fraction;
}

QDateTime DbRealToDateTime(double value)
{
    // Casting NaN or an infinity to an integer is undefined, so such a value becomes the zero date
    // first.
    if (!std::isfinite(value))
        value = 0;
    qint64 days = qint64(std::trunc(value));
    // For -1.25, days is -1 and the remainder 0.25 gives 21'600'000 ms, 06:00. Rounding rather
    // than truncating absorbs the floating-point error of the stored fraction.
    qint64 msecs = std::llround(std::fabs(value - double(days)) * double(kMsecsPerDay));
    if (msecs >= kMsecsPerDay) { // rounded up to the next midnight
        msecs -= kMsecsPerDay;
        days += value < 0 ? -1 : 1;
    }
    return TPelkoDateUtil::LocalDateTime(
        { kDbEpoch.addDays(days), QTime::fromMSecsSinceStartOfDay(int(msecs)) });
}

TDbQuery::TDbQuery(sqlite3* db, const char* sql)
    : db_(db)
{
    if (!db_)
        throw EDbError(QStringLiteral("SQLConnection not connected!"), SQLITE_MISUSE);
    const int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) {
        // The destructor does not run when a constructor throws, so the statement is released
        // here.
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        raise(rc);
    }
}

TDbQuery::TDbQuery(sqlite3* db, sqlite3_stmt* kept, bool* keptInUse)
    : db_(db)
    , stmt_(kept)
    , keptInUse_(keptInUse)
{
    *keptInUse_ = true;
}

TDbQuery::~TDbQuery()
{
    // Without a flag the statement is this query's own, or null after a move, when finalising does
    // nothing.
    if (!keptInUse_) {
        sqlite3_finalize(stmt_);
        return;
    }
    if (stmt_) {
        // Reset ends the read the statement may still hold open; clearing keeps this caller's
        // values from reaching the next borrower.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    *keptInUse_ = false;
}

TDbQuery::TDbQuery(TDbQuery&& other) noexcept
    : db_(other.db_)
    , stmt_(other.stmt_)
    , keptInUse_(other.keptInUse_)
{
    // Otherwise the emptied object's destructor would finalise or reset the statement its new
    // holder is using.
    other.stmt_ = nullptr;
    other.keptInUse_ = nullptr;
}

void TDbQuery::raise(int rc) const
{
    const int code = db_ ? sqlite3_extended_errcode(db_) : rc;
    const char* text = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    throw EDbError(QString::fromUtf8(text), code);
}

int TDbQuery::parameterIndex(const char* name) const
{
    const int index = sqlite3_bind_parameter_index(stmt_, name);
    if (index == 0)
        throw EDbError(QStringLiteral("Unknown SQL parameter ") + QString::fromUtf8(name), SQLITE_RANGE);
    return index;
}

TDbQuery& TDbQuery::BindText(const char* name, const QString& value)
{
    // An empty QString may have no buffer; SQLite would store NULL for a null pointer.
    static const char16_t empty = 0;
    const void* data = value.isEmpty() ? static_cast<const void*>(&empty) : value.utf16();
    // The length is in bytes, two per UTF-16 unit, so "abc" passes 6. SQLITE_TRANSIENT makes
    // SQLite copy the text, as the caller's string may be gone before the first step.
    const int rc
        = sqlite3_bind_text16(stmt_, parameterIndex(name), data, int(value.size() * 2), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        raise(rc);
    return *this;
}

TDbQuery& TDbQuery::BindInt(const char* name, qint64 value)
{
    const int rc = sqlite3_bind_int64(stmt_, parameterIndex(name), value);
    if (rc != SQLITE_OK)
        raise(rc);
    return *this;
}

TDbQuery& TDbQuery::BindReal(const char* name, double value)
{
    const int rc = sqlite3_bind_double(stmt_, parameterIndex(name), value);
    if (rc != SQLITE_OK)
        raise(rc);
    return *this;
}

TDbQuery& TDbQuery::BindDate(const char* name, const QDateTime& value)
{
    return BindReal(name, DateTimeToDbReal(value));
}

TDbQuery& TDbQuery::BindNull(const char* name)
{
    const int rc = sqlite3_bind_null(stmt_, parameterIndex(name));
    if (rc != SQLITE_OK)
        raise(rc);
    return *this;
}

bool TDbQuery::Next()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // The reset frees the failed statement but leaves its error on the connection, where raise
    // reads it.
    sqlite3_reset(stmt_);
    raise(rc);
}

void TDbQuery::Exec()
{
    while (Next()) { }
}

void TDbQuery::Reset()
{
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int TDbQuery::Changes() const
{
    return sqlite3_changes(db_);
}

int TDbQuery::ColumnCount() const
{
    return sqlite3_column_count(stmt_);
}

bool TDbQuery::IsNull(int column) const
{
    // Ask this before reading the column as another type: after a conversion SQLite no longer
    // defines the column's type.
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

QString TDbQuery::Text(int column) const
{
    const void* text = sqlite3_column_text16(stmt_, column);
    if (!text)
        return {};
    // Asked after the text16 call, so it counts UTF-16 bytes. The QString copies them because
    // SQLite's buffer lasts only until the next step or conversion.
    const int bytes = sqlite3_column_bytes16(stmt_, column);
    return QString(reinterpret_cast<const QChar*>(text), bytes / 2);
}

qint64 TDbQuery::Int(int column) const
{
    return sqlite3_column_int64(stmt_, column);
}

double TDbQuery::Real(int column) const
{
    return sqlite3_column_double(stmt_, column);
}

QDateTime TDbQuery::Date(int column) const
{
    return DbRealToDateTime(Real(column));
}

int TDbQuery::ColumnIndex(const char* name) const
{
    const int count = sqlite3_column_count(stmt_);
    for (int i = 0; i < count; ++i) {
        if (sqlite3_stricmp(sqlite3_column_name(stmt_, i), name) == 0)
            return i;
    }
    throw EDbError(QStringLiteral("Unknown result column ") + QString::fromUtf8(name), SQLITE_RANGE);
}

TDbQuery TStmtCache::Query(sqlite3* db, const char* sql)
{
    // Checked before the lookup below, which would add an entry for the text.
    if (!db)
        throw EDbError(QStringLiteral("SQLConnection not connected!"), SQLITE_MISUSE);
    TKept& kept = kept_[sql];
    if (kept.inUse)
        return TDbQuery(db, sql);
    if (!kept.stmt) {
        const int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &kept.stmt, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(kept.stmt);
            kept.stmt = nullptr;
            kept_.erase(sql);
            throw EDbError(QString::fromUtf8(sqlite3_errmsg(db)), sqlite3_extended_errcode(db));
        }
    }
    return TDbQuery(db, kept.stmt, &kept.inUse);
}

// No query may still hold a kept statement: its destructor would reset a finalised statement and
// write to a flag that is gone.
void TStmtCache::Clear()
{
    for (auto& [sql, kept] : kept_)
        sqlite3_finalize(kept.stmt);
    kept_.clear();
}

void ExecSql(sqlite3* db, const char* sql)
{
    if (!db)
        throw EDbError(QStringLiteral("SQLConnection not connected!"), SQLITE_MISUSE);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const QString text = QString::fromUtf8(error ? error : sqlite3_errstr(rc));
        sqlite3_free(error);
        throw EDbError(text, sqlite3_extended_errcode(db));
    }
}

void RollBackQuietly(sqlite3* db)
{
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// rtrim with every character but ";" strips the last entry, so its length
// tells where the entry begins.
QString LastEntrySql(const char* text)
{
    // For 'a;bc' the characters to strip are 'abc', so rtrim leaves 'a;' of length 2 and substr
    // starts at 3, giving 'bc'. Text ending in ";" gives an empty entry.
    return QStringLiteral("substr(%1, length(rtrim(%1, replace(%1, ';', ''))) + 1)")
        .arg(QString::fromLatin1(text));
}
