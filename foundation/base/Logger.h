#pragma once
// The process-wide logger: callers format a line and hand it to a lock-guarded
// ring; one background thread appends the lines to the day's file
// "<log folder>/yyyy-mm-dd.txt". Callers never wait on the disk.
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>

enum TLoggingLevel : uint8_t { lolDebug = 0, lolInfo, lolWarn, lolError, lolSysInfo, lolMaxCount };

// Minimum level; entries below it are dropped. Any thread may read or change it.
TLoggingLevel GetLoggingLevel();
void SetLoggingLevel(TLoggingLevel level);

// The entry points. `note` is accepted for the callers' habit and changes nothing.
void AddLog(TLoggingLevel level, const QString& text, bool note = true, uint8_t msgType = 0);
void AddLog(const QString& text, bool note = true, uint8_t msgType = 0);

// Starts the logger thread on `logDir` (created with its parents) after setting the level.
void InitLogger(const QString& logDir, int maxLogCount, TLoggingLevel level);
// Gives the ring `size` bytes; only while it has never held a line.
bool ReSizeLoggerBuffer(int size);
// Stops the logger and joins its thread, which first writes every queued line to
// today's file. From then on AddLog drops entries; safe while other threads log.
void DeinitLogger();

// The folder of the running logger's files; empty while none runs.
QString LoggerFolder();
// Appends one line, as AddLog formats it, to the day's file in logDir from
// the calling thread, past the ring and the writer: the last words of a
// process that ends without waiting for the writer, which may be gone by
// then. Lines still queued may come after it, or never. Any thread.
void WriteLogLineNow(const QString& logDir, TLoggingLevel level, const QString& text);

// The clock for the line stamps and the day of the file; empty means the system
// clock. Set it only while no logger runs (tests use it to fix the time).
using TLoggerClock = std::function<std::chrono::system_clock::time_point()>;
void SetLoggerClock(TLoggerClock clock);
