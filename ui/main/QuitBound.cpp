#include "ui/main/QuitBound.h"

#include "foundation/base/Logger.h"

#include <cstdio>
#include <future>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

// The bound's line goes to the log and stderr from a thread of its own: a
// disk or a terminal that hangs holds the end this long at most.
constexpr auto kLastWordsWait = std::chrono::seconds(2);

} // namespace

void BoundTheProgramEnd(int aExitCode, std::chrono::milliseconds aLimit)
{
    const auto deadline = std::chrono::steady_clock::now() + aLimit;
    // Read while the logger runs: by the deadline it may be gone.
    const QString logDir = LoggerFolder();
    // Never joined: it outlives main() to end whatever the program's end waits for.
    std::thread([deadline, aExitCode, aLimit, logDir] {
        std::this_thread::sleep_until(deadline);
        const QString text
            = QStringLiteral("The program did not end within %1 s of its quit: ended by its bound")
                  .arg(std::chrono::duration_cast<std::chrono::seconds>(aLimit).count());
        // Written into the day's file here: _exit waits for no thread, and
        // the logger's writer may have ended already.
        auto written = std::make_shared<std::promise<void>>();
        std::future<void> done = written->get_future();
        std::thread([logDir, text, written] {
            WriteLogLineNow(logDir, lolError, text);
            std::fprintf(stderr, "Quenza: %s\n", qPrintable(text));
            written->set_value();
        }).detach();
        done.wait_for(kLastWordsWait);
        _exit(aExitCode);
    }).detach();
}
