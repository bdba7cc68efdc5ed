#include "foundation/base/Logger.h"

#include "foundation/base/Buffer.h"
#include "foundation/base/PrivateFiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringView>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr int kDefaultRingSize = 8192;
// Level tag and text together are cut to this many UTF-16 units, then "..." follows.
constexpr int kMaxTaggedLength = 1998;
// One queued line: head, stamp, the cut text, "..." and the terminating zero fit.
constexpr int kLineUnits = 2048;
// An idle writer wakes this often to look at its stop flag.
constexpr auto kIdleWake = std::chrono::milliseconds(10000);
// The writer takes this many UTF-16 units of queued lines per lock hold and
// opens the day's file once for them.
constexpr size_t kBatchUnits = 32 * 1024;

constexpr std::u16string_view kLevelTags[lolMaxCount]
    = { u",DEBUG,", u",INFO,", u",WARN,", u",ERROR,", u",SYSINFO," };

std::atomic<TLoggingLevel> gLoggingLevel { lolInfo };
TLoggerClock gClock;

std::chrono::system_clock::time_point Now()
{
    return gClock ? gClock() : std::chrono::system_clock::now();
}

std::tm LocalTime(std::chrono::system_clock::time_point t, int* millis = nullptr)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    std::time_t secs = std::time_t(ms / 1000);
    int rest = int(ms % 1000);
    if (rest < 0) {
        rest += 1000;
        --secs;
    }
    if (millis)
        *millis = rest;
    // localtime_r takes a process-wide lock; lines come in bursts within one second.
    thread_local std::time_t cachedSecs = -1;
    thread_local std::tm cachedTm {};
    if (secs != cachedSecs) {
        localtime_r(&secs, &cachedTm);
        cachedSecs = secs;
    }
    return cachedTm;
}

// Appends the decimal digits of a non-negative number, at least `width` of them.
char16_t* PutNumber(char16_t* out, int value, int width)
{
    char16_t digits[10];
    int n = 0;
    do {
        digits[n++] = char16_t(u'0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (n < width)
        digits[n++] = u'0';
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

char16_t* PutText(char16_t* out, const char16_t* text, qsizetype length)
{
    return std::copy(text, text + length, out);
}

// " <type>[hh:nn:ss zzz]<tag><text>", the tagged text cut at kMaxTaggedLength
// units (never inside a surrogate pair) and then marked with "...".
// Returns the number of units written to `line`, which holds kLineUnits.
int FormatLine(char16_t* line, TLoggingLevel level, const QString& text, uint8_t msgType)
{
    int millis = 0;
    const std::tm tm = LocalTime(Now(), &millis);

    char16_t* out = line;
    *out++ = u' ';
    out = PutNumber(out, msgType, 1);
    *out++ = u'[';
    out = PutNumber(out, tm.tm_hour, 2);
    *out++ = u':';
    out = PutNumber(out, tm.tm_min, 2);
    *out++ = u':';
    out = PutNumber(out, tm.tm_sec, 2);
    *out++ = u' ';
    out = PutNumber(out, millis, 3);
    *out++ = u']';

    const std::u16string_view tag = kLevelTags[level];
    const qsizetype taggedLength = qsizetype(tag.size()) + text.size();
    if (taggedLength < kMaxTaggedLength) {
        out = PutText(out, tag.data(), qsizetype(tag.size()));
        out = PutText(out, reinterpret_cast<const char16_t*>(text.utf16()), text.size());
    } else {
        qsizetype keep = kMaxTaggedLength - qsizetype(tag.size());
        if (QChar::isHighSurrogate(text.at(keep - 1).unicode()))
            --keep;
        out = PutText(out, tag.data(), qsizetype(tag.size()));
        out = PutText(out, reinterpret_cast<const char16_t*>(text.utf16()), keep);
        out = PutText(out, u"...", 3);
    }
    return int(out - line);
}

QString DayFilePath(const QString& logDir)
{
    const std::tm tm = LocalTime(Now());
    return logDir + QString::asprintf("/%04d-%02d-%02d.txt", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// Guards the logger pointer and the ring of the running logger. Callers hold it
// only to queue one line; the writer only to copy out a bounded batch.
std::mutex gLoggerSync;

class TLogger {
public:
    explicit TLogger(const QString& ALogDir)
        : FLogDir(ALogDir)
    {
        MakePrivateFolder(FLogDir);
        FThread = std::thread([this] { Execute(); });
    }

    ~TLogger()
    {
        {
            std::lock_guard lock(gLoggerSync);
            FFreeFlag = true;
            FEvent.notify_one();
        }
        FThread.join();
    }

    // Under gLoggerSync. A line that does not fit (ring bytes or line count)
    // is dropped: logging never blocks the caller.
    void Queue(const char16_t* line, int units)
    {
        if (FFreeFlag || !FLogInBuf.Put(line, (units + 1) * int(sizeof(char16_t))))
            return;
        if (FWaiting)
            FEvent.notify_one();
    }

    // Under gLoggerSync.
    bool ReSizeBuffer(int aSize) { return FLogInBuf.ReSizeBuffer(aSize); }

    const QString& LogDir() const { return FLogDir; }

private:
    void Execute()
    {
        for (;;) {
            {
                std::unique_lock lock(gLoggerSync);
                while (!FFreeFlag && FLogInBuf.Count() == 0) {
                    FWaiting = true;
                    FEvent.wait_for(lock, kIdleWake);
                    FWaiting = false;
                }
                if (FFreeFlag)
                    break;
            }
            // A file that cannot be written ends the writer; what is queued
            // still gets one more try below.
            if (!WriteQueued())
                break;
        }
        WriteQueued();
        std::lock_guard lock(gLoggerSync);
        FFreeFlag = true; // an ended writer takes no more lines
    }

    // Writes the queued lines in order until the ring is empty.
    bool WriteQueued()
    {
        std::u16string batch;
        while (TakeLines(batch)) {
            if (!AppendPrivateFile(DayFilePath(FLogDir), QStringView(batch).toUtf8()))
                return false;
            batch.clear();
        }
        return true;
    }

    // Moves queued lines, each ended by a line feed, to `batch`: up to
    // kBatchUnits per lock hold so callers are not kept waiting.
    bool TakeLines(std::u16string& batch)
    {
        std::lock_guard lock(gLoggerSync);
        int bytes = 0;
        while (batch.size() < kBatchUnits && FLogInBuf.Get(FTempBuf, bytes)) {
            // A line ends at its first zero unit.
            const char16_t* end = std::find(FTempBuf, FTempBuf + bytes / int(sizeof(char16_t)), u'\0');
            batch.append(FTempBuf, size_t(end - FTempBuf));
            batch += u'\n';
        }
        return !batch.empty();
    }

    const QString FLogDir;
    bool FFreeFlag = false;
    bool FWaiting = false;
    std::condition_variable FEvent;
    TPacketBuffer FLogInBuf { kDefaultRingSize };
    char16_t FTempBuf[kLineUnits];
    std::thread FThread; // last: starts once everything above exists
};

std::atomic<TLogger*> gLogger { nullptr };

} // namespace

TLoggingLevel GetLoggingLevel()
{
    return gLoggingLevel.load(std::memory_order_relaxed);
}

void SetLoggingLevel(TLoggingLevel level)
{
    gLoggingLevel.store(level, std::memory_order_relaxed);
}

void AddLog(TLoggingLevel level, const QString& text, bool, uint8_t msgType)
{
    if (level < GetLoggingLevel() || level >= lolMaxCount || !gLogger.load(std::memory_order_acquire))
        return;
    char16_t line[kLineUnits];
    const int units = FormatLine(line, level, text, msgType);
    line[units] = u'\0';

    std::lock_guard lock(gLoggerSync);
    // Read again under the lock: DeinitLogger clears it under the same lock
    // before the logger is freed.
    if (TLogger* logger = gLogger.load(std::memory_order_relaxed))
        logger->Queue(line, units);
}

void AddLog(const QString& text, bool note, uint8_t msgType)
{
    AddLog(lolInfo, text, note, msgType);
}

void InitLogger(const QString& logDir, int, TLoggingLevel level)
{
    SetLoggingLevel(level);
    DeinitLogger(); // a second start must not leave a running writer behind
    auto* logger = new TLogger(logDir);
    std::lock_guard lock(gLoggerSync);
    gLogger.store(logger, std::memory_order_release);
}

bool ReSizeLoggerBuffer(int size)
{
    std::lock_guard lock(gLoggerSync);
    TLogger* logger = gLogger.load(std::memory_order_relaxed);
    return logger && logger->ReSizeBuffer(size);
}

void DeinitLogger()
{
    std::unique_ptr<TLogger> logger;
    {
        std::lock_guard lock(gLoggerSync);
        logger.reset(gLogger.exchange(nullptr, std::memory_order_acq_rel));
    }
    // Outside the lock: the writer needs it to drain the ring.
    logger.reset();
}

QString LoggerFolder()
{
    std::lock_guard lock(gLoggerSync);
    const TLogger* logger = gLogger.load(std::memory_order_relaxed);
    return logger ? logger->LogDir() : QString();
}

void WriteLogLineNow(const QString& logDir, TLoggingLevel level, const QString& text)
{
    if (logDir.isEmpty() || level < GetLoggingLevel() || level >= lolMaxCount)
        return;
    char16_t line[kLineUnits];
    const int units = FormatLine(line, level, text, 0);
    line[units] = u'\n';
    AppendPrivateFile(DayFilePath(logDir), QStringView(line, units + 1).toUtf8());
}

void SetLoggerClock(TLoggerClock clock)
{
    gClock = std::move(clock);
}
