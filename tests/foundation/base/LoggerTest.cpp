/*
 * Checks a process-wide logger: AddLog stamps an entry on the calling thread and queues it in a
 * ring, and a writer thread appends it to a file named after the day. DeinitLogger returns once
 * the queued lines are written, so most tests read the file after it. An injected clock fixes the
 * stamps and file names, and WriterGate uses the same clock to stop the writer at a known point.
 * Logger, clock and level are shared by the whole process, so TearDown resets them after each
 * test.
 */
#include "foundation/base/Logger.h"

#include "tests/support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::system_clock;

// The fields are local time. The logger has to print the time point as local time again for
// 13:05:09 to appear in the line, whatever zone the machine is in.
Clock::time_point At(int y, int mo, int d, int h, int mi, int s, int ms)
{
    return Clock::time_point(
        std::chrono::milliseconds(QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms)).toMSecsSinceEpoch()));
}

// Only text closed by a newline counts, so "a\nb" gives just "a". A line still being written is
// thus left out when a test polls the file.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    return lines;
}

// Holds the writer thread inside its clock call (it asks for the day of the
// file after taking the queued lines), so tests can fill the ring.
class WriterGate {
public:
    // The constructing thread is taken as the caller and passes the clock freely. Build the gate
    // on the thread that calls AddLog, or that thread would be held as well.
    explicit WriterGate(Clock::time_point now)
        : now_(now)
        , caller_(std::this_thread::get_id())
    {
    }

    // The returned clock refers to this gate, so the gate must outlive any running logger that
    // uses it.
    TLoggerClock clock()
    {
        return [this] {
            if (std::this_thread::get_id() != caller_) {
                std::unique_lock lock(mutex_);
                // Set under the mutex before waiting, so waitHeld() cannot miss it. The wait
                // releases the mutex, which lets open() in, and once open_ is true later clock
                // calls pass without stopping.
                held_ = true;
                changed_.notify_all();
                changed_.wait(lock, [this] { return open_; });
            }
            return now_;
        };
    }
    void waitHeld()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
    }
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        // Both directions share one condition variable, so everyone is woken and each waiter
        // checks its own flag.
        changed_.notify_all();
    }

private:
    const Clock::time_point now_;
    const std::thread::id caller_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Neither flag goes back to false, so a gate holds the writer once and each new round needs a
    // new gate.
    bool held_ = false;
    bool open_ = false;
};

class LoggerTest : public ::testing::Test {
protected:
    // Time points are made outside the clock: it runs on the logging threads.
    void SetUp() override
    {
        SetLoggerClock([now = At(2024, 3, 5, 13, 5, 9, 42)] { return now; });
    }
    void TearDown() override
    {
        // The logger stops first, because its writer thread may still be calling the clock that
        // the next line replaces. For tests that stopped it themselves this call does nothing.
        DeinitLogger();
        SetLoggerClock({});
        SetLoggingLevel(lolInfo);
    }

    // Neither folder exists at first, so the logger has to make both levels.
    QString logDir() const { return dir_.filePath("logs/deep"); }
    std::string dayFile(const char* day = "2024-03-05") const
    {
        return testsupport::readFile(logDir() + "/" + day + ".txt");
    }

    // Destroyed with the fixture, after TearDown has stopped the writer, so the folder is not
    // removed while lines are still being written.
    QTemporaryDir dir_;
};

TEST_F(LoggerTest, WritesEachEntryAsOneLineOfTheDayFile)
{
    struct Case {
        TLoggingLevel level;
        QString text;
        uint8_t msgType;
        std::string line;
    };
    // The message type stands in decimal before the bracketed time, up to 255. An empty text still
    // makes a line, and the Korean text and the emoji are expected as UTF-8 bytes.
    const Case cases[] = {
        { lolInfo, "TalkMgr Do Active Start", 0, " 0[13:05:09 042],INFO,TalkMgr Do Active Start" },
        { lolDebug, "d", 0, " 0[13:05:09 042],DEBUG,d" },
        { lolWarn, "w", 0, " 0[13:05:09 042],WARN,w" },
        { lolError, "e", 0, " 0[13:05:09 042],ERROR,e" },
        { lolSysInfo, "s", 0, " 0[13:05:09 042],SYSINFO,s" },
        { lolInfo, "", 7, " 7[13:05:09 042],INFO," },
        { lolInfo, "x", 255, " 255[13:05:09 042],INFO,x" },
        { lolInfo, QString::fromUtf8("대화방 입장 😀"), 0,
            " 0[13:05:09 042],INFO,\xEB\x8C\x80\xED\x99\x94\xEB\xB0\xA9 \xEC\x9E\x85\xEC\x9E\xA5 "
            "\xF0\x9F\x98\x80" },
    };
    InitLogger(logDir(), 1000, lolDebug);
    std::string expected;
    for (const Case& c : cases) {
        AddLog(c.level, c.text, true, c.msgType);
        expected += c.line + "\n";
    }
    // Given the text alone, the entry gets level INFO and message type 0.
    AddLog("plain form");
    expected += " 0[13:05:09 042],INFO,plain form\n";
    DeinitLogger();
    EXPECT_EQ(dayFile(), expected);
}

// The log tells what the user did: whatever the umask, the folders it makes
// are the user's alone (0700), the day file too (0600), also one left
// readable by an older version.
TEST_F(LoggerTest, TheLogIsReadableByTheUserAlone)
{
    // Gives the permission bits, or -1 when the file cannot be examined, which equals none of the
    // expected modes.
    const auto mode = [](const QString& aPath) {
        struct stat info { };
        return ::stat(QFile::encodeName(aPath).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    };
    // With 022 an ordinary folder would come out as 0755 and a file as 0644, so the stricter modes
    // below must come from the logger. The umask belongs to the whole process and is put back
    // after the last stop.
    const mode_t umaskBefore = ::umask(022);
    InitLogger(logDir(), 1000, lolInfo);
    AddLog("first");
    DeinitLogger();
    // Widens the existing file to 0644, so the second run must narrow a file it did not create.
    ASSERT_TRUE(QFile::setPermissions(logDir() + "/2024-03-05.txt",
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    ASSERT_EQ(mode(logDir() + "/2024-03-05.txt"), 0644);
    InitLogger(logDir(), 1000, lolInfo);
    AddLog("second");
    DeinitLogger();
    ::umask(umaskBefore);

    // Both runs are in the file: the second start appended instead of replacing it.
    EXPECT_EQ(Lines(dayFile()).size(), 2u);
    EXPECT_EQ(mode(dir_.filePath("logs")), 0700);
    EXPECT_EQ(mode(logDir()), 0700);
    EXPECT_EQ(mode(logDir() + "/2024-03-05.txt"), 0600);
}

TEST_F(LoggerTest, CutsTaggedTextAt1998UnitsOnACodePointBoundary)
{
    // The tag is 6 units long and counts towards the limit, which leaves 1998 - 6 = 1992 units for
    // the text.
    const QString tag = ",INFO,";
    const QString smile = QString::fromUtf8("😀"); // two UTF-16 units
    struct Case {
        QString text;
        QString body; // what follows the bracketed time
    };
    const QString a1991(1991, 'a'), a1992(1992, 'a'), a1993(1993, 'a'), a1991b(1991, 'b');
    // The mark appears from 1998 units on, even if nothing was cut. With 1991 letters and the
    // emoji the total is 6 + 1991 + 2 = 1999; a cut at 1998 would leave half of the pair, so the
    // whole emoji goes.
    const Case cases[] = {
        { a1991, tag + a1991 }, // 1997 units: whole, no mark
        { a1992, tag + a1992 + "..." }, // exactly 1998: whole, marked
        { a1993, tag + a1992 + "..." }, // 1999: cut
        { a1991 + smile, tag + a1991 + "..." }, // pair would be split at 1998: cut before it
        { a1991b + "c" + smile, tag + a1991b + "c..." }, // pair starts at 1998: cut before it
        { QString(1990, 'a') + smile + "z", tag + QString(1990, 'a') + smile + "..." }, // pair ends at 1998
    };
    InitLogger(logDir(), 1000, lolDebug);
    ASSERT_TRUE(ReSizeLoggerBuffer(1024 * 1024)); // the default ring holds two such lines
    std::string expected;
    for (const Case& c : cases) {
        AddLog(lolInfo, c.text);
        expected += (" 0[13:05:09 042]" + c.body + "\n").toStdString();
    }
    DeinitLogger();
    EXPECT_EQ(dayFile(), expected);
}

TEST_F(LoggerTest, DropsEntriesBelowTheMinimumLevel)
{
    // Tries each minimum against each level. The loops and the comparison below rely on the enum
    // values rising without gaps from lolDebug to lolSysInfo.
    for (int minimum = lolDebug; minimum <= lolSysInfo; ++minimum) {
        SCOPED_TRACE(minimum);
        // Each round writes the same day file and the logger appends, so the lines of the round
        // before have to go.
        QDir(logDir()).removeRecursively();
        InitLogger(logDir(), 1000, TLoggingLevel(minimum));
        std::string expected;
        for (int level = lolDebug; level <= lolSysInfo; ++level) {
            AddLog(TLoggingLevel(level), QString::number(level));
            if (level >= minimum)
                expected += " 0[13:05:09 042]"
                    + std::string(level == lolDebug ? ",DEBUG,"
                            : level == lolInfo      ? ",INFO,"
                            : level == lolWarn      ? ",WARN,"
                            : level == lolError     ? ",ERROR,"
                                                    : ",SYSINFO,")
                    + std::to_string(level) + "\n";
        }
        DeinitLogger();
        EXPECT_EQ(dayFile(), expected);
    }
}

TEST_F(LoggerTest, LevelChangeAppliesToTheNextEntry)
{
    InitLogger(logDir(), 1000, lolDebug);
    ASSERT_TRUE(ReSizeLoggerBuffer(10 * 1024 * 1024));
    // Overrides the minimum given to InitLogger, under which the debug entry would have been kept.
    SetLoggingLevel(lolWarn);
    AddLog(lolWarn, "kept");
    AddLog(lolDebug, "dropped");
    DeinitLogger();
    EXPECT_EQ(dayFile(), " 0[13:05:09 042],WARN,kept\n");
}

TEST_F(LoggerTest, LineQueuedBeforeMidnightGoesToTheDayItIsWritten)
{
    // The caller stamps its line on the first clock call; the writer asks later.
    auto calls = std::make_shared<std::atomic<int>>(0);
    // The counter is shared through a pointer, so copies of the clock count together, and it is
    // atomic because two threads ask. AddLog must make the very first call; an earlier one, for
    // example while the logger starts, would use up the time before midnight.
    SetLoggerClock([calls, before = At(2024, 3, 5, 23, 59, 59, 999), after = At(2024, 3, 6, 0, 0, 0, 3)] {
        return calls->fetch_add(1) == 0 ? before : after;
    });
    InitLogger(logDir(), 1000, lolDebug);
    AddLog(lolInfo, "late");
    DeinitLogger();
    // The stamp keeps the time of the call, 23:59:59 999, while the file is that of the following
    // day.
    EXPECT_EQ(dayFile("2024-03-06"), " 0[23:59:59 999],INFO,late\n");
    EXPECT_FALSE(QFile::exists(logDir() + "/2024-03-05.txt"));
}

TEST_F(LoggerTest, ResizesTheRingOnlyBeforeItHeldALine)
{
    EXPECT_FALSE(ReSizeLoggerBuffer(4096)); // no logger
    InitLogger(logDir(), 1000, lolDebug);
    EXPECT_TRUE(ReSizeLoggerBuffer(10 * 1024 * 1024));
    AddLog(lolInfo, "one");
    // Refused whether or not the writer has taken the line by now: having held one is enough.
    EXPECT_FALSE(ReSizeLoggerBuffer(4096));
}

TEST_F(LoggerTest, DropsLinesBeyondTheRingAndKeepsQueueingAfterwards)
{
    struct Case {
        const char* name;
        int ringSize; // 0: the default ring
        int textLength;
        int accepted; // lines of textLength taken while the writer is held
    };
    // A line is " 0[hh:nn:ss zzz],INFO," (22 units) + text + a zero unit, two bytes each.
    const Case cases[] = {
        { "line count", 1024 * 1024, 4, 1024 },
        { "bytes of the default ring", 0, 80, 8192 / ((22 + 80 + 1) * 2) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(logDir()).removeRecursively();
        // Made anew for each case, since an opened gate no longer holds the writer.
        WriterGate gate(At(2024, 3, 5, 13, 5, 9, 42));
        SetLoggerClock(gate.clock());
        InitLogger(logDir(), 1000, lolDebug);
        if (c.ringSize) {
            ASSERT_TRUE(ReSizeLoggerBuffer(c.ringSize));
        }
        AddLog(lolInfo, "first");
        gate.waitHeld(); // the writer holds "first" and the ring is empty

        // Queues one line more than the ring takes, so the last number is the one dropped. Padding
        // with zeros gives all lines the same length, on which the byte count rests.
        for (int i = 0; i <= c.accepted; ++i)
            AddLog(lolInfo, QString::number(i).rightJustified(c.textLength, '0'));
        gate.open();
        // Waits until "first" and the accepted lines are in the file. Without that, "after" could
        // meet a ring that is still full and be dropped too.
        ASSERT_TRUE(
            testsupport::waitUntil([&] { return Lines(dayFile()).size() == size_t(c.accepted) + 1; }));
        AddLog(lolInfo, "after");
        DeinitLogger();

        const auto lines = Lines(dayFile());
        ASSERT_EQ(lines.size(), size_t(c.accepted) + 2);
        EXPECT_EQ(lines.front(), " 0[13:05:09 042],INFO,first");
        EXPECT_EQ(lines[size_t(c.accepted)],
            " 0[13:05:09 042],INFO,"
                + QString::number(c.accepted - 1).rightJustified(c.textLength, '0').toStdString());
        EXPECT_EQ(lines.back(), " 0[13:05:09 042],INFO,after");
    }
}

TEST_F(LoggerTest, StopWritesEveryQueuedLineInOrder)
{
    WriterGate gate(At(2024, 3, 5, 13, 5, 9, 42));
    SetLoggerClock(gate.clock());
    InitLogger(logDir(), 1000, lolDebug);
    ASSERT_TRUE(ReSizeLoggerBuffer(1024 * 1024));
    AddLog(lolInfo, "0");
    gate.waitHeld();
    // These 499 lines stay below both the 1024 lines and the megabyte, so none may be missing
    // later.
    for (int i = 1; i < 500; ++i)
        AddLog(lolInfo, QString::number(i));
    // Runs on its own thread because stopping waits for the writer, and the writer waits for the
    // gate. Called here directly, it would never reach open().
    std::thread stopper(DeinitLogger);
    gate.open();
    stopper.join();

    std::string expected;
    for (int i = 0; i < 500; ++i)
        expected += " 0[13:05:09 042],INFO," + std::to_string(i) + "\n";
    EXPECT_EQ(dayFile(), expected);
}

TEST_F(LoggerTest, EntriesBeforeStartAndAfterStopAreDropped)
{
    // An error passes the level check, so the missing logger is what drops this entry and the one
    // after the stop.
    AddLog(lolError, "before");
    InitLogger(logDir(), 1000, lolDebug);
    AddLog(lolInfo, "while");
    DeinitLogger();
    AddLog(lolError, "after");
    DeinitLogger(); // a second stop does nothing
    EXPECT_EQ(dayFile(), " 0[13:05:09 042],INFO,while\n");
}

TEST_F(LoggerTest, ThreadsLogWhileTheLoggerStartsAndStops)
{
    std::atomic<bool> running { true };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // The number goes up even when no logger is there to take the entry, so gaps in the
            // file are expected.
            for (int i = 0; running.load(); ++i)
                AddLog(lolInfo, QString("t%1 %2").arg(t).arg(i));
        });
    for (int round = 0; round < 20; ++round) {
        InitLogger(logDir(), 1000, lolDebug);
        // Gives the logging threads a chance to run. The checks below do not require that any line
        // got through.
        std::this_thread::yield();
        DeinitLogger();
    }
    running = false;
    for (auto& th : threads)
        th.join();

    // Whatever got through is whole lines, each thread's in the order logged.
    std::vector<int> last(4, -1);
    // All threads are joined and the last round stopped the logger, so the file no longer changes.
    // It holds the lines of all 20 rounds.
    for (const std::string& line : Lines(dayFile())) {
        int t = -1, i = -1;
        // Both numbers must be found behind the full prefix, so a line mixed from two entries or
        // cut short before them fails.
        ASSERT_EQ(std::sscanf(line.c_str(), " 0[13:05:09 042],INFO,t%d %d", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < 4);
        // Strictly greater, so a repeated line fails like one out of order. Starting at -1 lets
        // number 0 pass.
        EXPECT_GT(i, last[size_t(t)]);
        last[size_t(t)] = i;
    }
}

} // namespace
