#pragma once
// One SQL statement on the store's connection: parameters are bound by name
// (":roomid"), never pasted into the text; rows are walked with Next() and
// columns read by index or by name. Every SQLite failure raises EDbError.
//
// Date-times are stored as REAL: days since 1899-12-30 00:00, the time of day
// as the fraction, in local wall-clock time, to the millisecond. BindDate and
// Date are the only conversions, so a date written and read back compares
// equal in SQL and in C++.
#include "foundation/base/QuenzaError.h"

#include <QDateTime>
#include <QString>
#include <string>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

class EDbError : public EQuenzaError {
public:
    EDbError(const QString& message, int code)
        : EQuenzaError(message)
        , code_(code)
    {
    }
    // SQLite's extended result code.
    int code() const { return code_; }

private:
    int code_;
};

// The store's date form; an invalid QDateTime is written as 0.
double DateTimeToDbReal(const QDateTime& value);
// The same of a wall-clock date and time, without a QDateTime (which asks the zone).
double WallClockToDbReal(const QDate& date, const QTime& time);
// 0 (and NULL) read as TPelkoDateUtil::ZeroDateTime(), 1899-12-30 00:00:00.000.
QDateTime DbRealToDateTime(double value);

// Ends the open transaction without applying it; never raises.
void RollBackQuietly(sqlite3* db);

// Runs SQL text without parameters (pragmas, schema, BEGIN/COMMIT); raises EDbError.
void ExecSql(sqlite3* db, const char* sql);

// SQL of the last ";"-separated entry of the text that the SQL expression
// `text` gives (all of it when it holds no ";").
QString LastEntrySql(const char* text);

// Runs `work` as one transaction: all of it or, when it raises, none of it.
template <class Work> void InTransaction(sqlite3* db, Work&& work)
{
    ExecSql(db, "BEGIN IMMEDIATE");
    try {
        work();
        ExecSql(db, "COMMIT");
    } catch (...) {
        RollBackQuietly(db);
        throw;
    }
}

class TDbQuery {
public:
    // Prepares one statement; raises EDbError when the text does not compile.
    TDbQuery(sqlite3* db, const char* sql);
    // Runs a statement that TStmtCache keeps: it is reset and handed back when
    // this query ends.
    TDbQuery(sqlite3* db, sqlite3_stmt* kept, bool* keptInUse);
    ~TDbQuery();
    TDbQuery(TDbQuery&& other) noexcept;
    TDbQuery(const TDbQuery&) = delete;
    TDbQuery& operator=(const TDbQuery&) = delete;
    TDbQuery& operator=(TDbQuery&&) = delete;

    // Binding an unknown name raises: a misspelt parameter must not silently stay NULL.
    TDbQuery& BindText(const char* name, const QString& value);
    TDbQuery& BindInt(const char* name, qint64 value);
    TDbQuery& BindReal(const char* name, double value);
    TDbQuery& BindDate(const char* name, const QDateTime& value);
    TDbQuery& BindNull(const char* name);

    // Steps to the next row: true when one is ready.
    bool Next();
    // Runs the statement to its end (for statements that return no rows).
    void Exec();
    // Makes the statement ready to run again with new parameters (batch writes).
    void Reset();
    // Rows changed by the last Exec of this connection.
    int Changes() const;

    int ColumnCount() const;
    bool IsNull(int column) const;
    QString Text(int column) const; // NULL reads as empty
    qint64 Int(int column) const; // NULL reads as 0
    double Real(int column) const;
    QDateTime Date(int column) const;

    // The same by the result column's name (as the SELECT names it).
    int ColumnIndex(const char* name) const; // raises when there is none
    bool IsNull(const char* name) const { return IsNull(ColumnIndex(name)); }
    QString Text(const char* name) const { return Text(ColumnIndex(name)); }
    qint64 Int(const char* name) const { return Int(ColumnIndex(name)); }
    double Real(const char* name) const { return Real(ColumnIndex(name)); }
    QDateTime Date(const char* name) const { return Date(ColumnIndex(name)); }

private:
    int parameterIndex(const char* name) const;
    [[noreturn]] void raise(int rc) const;

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    bool* keptInUse_ = nullptr; // set while a kept statement is lent to this query
};

// Statements prepared once per SQL text and kept for the life of a connection,
// so an operation run many times (a sync batch) does not compile its SQL again.
class TStmtCache {
public:
    TStmtCache() = default;
    ~TStmtCache() { Clear(); }
    TStmtCache(const TStmtCache&) = delete;
    TStmtCache& operator=(const TStmtCache&) = delete;

    // The kept statement of `sql`, prepared on first use. While it is lent
    // out (a nested use of the same text), a statement of its own is made.
    TDbQuery Query(sqlite3* db, const char* sql);
    // Finalises every kept statement; call before their connection closes.
    void Clear();

private:
    struct TKept {
        sqlite3_stmt* stmt = nullptr;
        bool inUse = false;
    };
    std::unordered_map<std::string, TKept> kept_; // nodes never move: the flags' addresses hold
};
