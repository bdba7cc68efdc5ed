// Idle time from the X server's screen-saver extension. Kept apart: the X11
// headers define macros (None, Bool, Status) that clash with Qt's names.
#include <QtGlobal>
#include <optional>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

std::optional<qint64> IdleMillisecondsFromX11()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return std::nullopt;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return std::nullopt;
    std::optional<qint64> idle;
    int eventBase = 0;
    int errorBase = 0;
    if (XScreenSaverQueryExtension(display, &eventBase, &errorBase)) {
        if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
            if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info))
                idle = static_cast<qint64>(info->idle);
            XFree(info);
        }
    }
    XCloseDisplay(display);
    return idle;
}
