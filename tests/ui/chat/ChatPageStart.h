#pragma once
// What the chat page needs before the application exists, in tests that run
// the real page offscreen; and where the build put its template. Needs no web
// library: the program loads those with the first page.
#include "ui/chat/ChatPage.h"

#include <QString>
#include <QtGlobal>

namespace chattest {

// Headless runs as root need Chromium without its sandbox and GPU.
inline bool PrepareWebEngine()
{
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    PrepareChatPageStart();
    return true;
}

// The folder the build put the encrypted template in.
inline QString TemplateFolder()
{
    return qEnvironmentVariable("QUENZA_BINARY_DIR") + QStringLiteral("/bin");
}

} // namespace chattest
