// A program whose end never comes, bounded as Quenza's end is, with a bound
// of one second; its log goes to the given folder. With "stopped" the logger
// has ended before the bound, as the main window's end ends it.
//
//   QuitBoundProbe <log folder> running|stopped
#include "foundation/base/Logger.h"
#include "ui/main/QuitBound.h"

#include <cstring>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    InitLogger(QString::fromLocal8Bit(argv[1]), 0, lolDebug);
    BoundTheProgramEnd(7, std::chrono::seconds(1));
    if (std::strcmp(argv[2], "stopped") == 0)
        DeinitLogger();
    for (;;)
        pause();
}
