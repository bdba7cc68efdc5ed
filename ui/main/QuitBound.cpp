#include "ui/main/QuitBound.h"

#include "foundation/base/Logger.h"

#include <cstdio>
#include <thread>
#include <unistd.h>

void BoundTheProgramEnd(int aExitCode, std::chrono::milliseconds aLimit)
{
    const auto deadline = std::chrono::steady_clock::now() + aLimit;
    // Never joined: it outlives main() to end whatever the program's end waits for.
    std::thread([deadline, aExitCode, aLimit] {
        std::this_thread::sleep_until(deadline);
        const QString text
            = QStringLiteral("The program did not end within %1 s of its quit: ended by its bound")
                  .arg(std::chrono::duration_cast<std::chrono::seconds>(aLimit).count());
        AddLog(lolError, text);
        std::fprintf(stderr, "Quenza: %s\n", qPrintable(text));
        _exit(aExitCode);
    }).detach();
}
