#pragma once
// Runs the real chat page offscreen: registers the page's scheme before the
// application exists, and reads values back out of the page's document.
#include "ui/chat/ChatPage.h"

#include "tests/support/TestSupport.h"

#include <QVariant>
#include <QWebEnginePage>

namespace chattest {

// Headless runs as root need Chromium without its sandbox and GPU.
inline bool PrepareWebEngine()
{
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    RegisterChatPageScheme();
    return true;
}

// The folder the build put the encrypted template in.
inline QString TemplateFolder()
{
    return qEnvironmentVariable("QUENZA_BINARY_DIR") + QStringLiteral("/bin");
}

// The value of a script expression in the page, once every earlier call ran.
inline QVariant Eval(QWebEnginePage& aPage, const QString& aScript)
{
    QVariant result;
    bool done = false;
    aPage.runJavaScript(aScript, [&](const QVariant& aValue) {
        result = aValue;
        done = true;
    });
    testsupport::waitUntil([&] { return done; }, std::chrono::seconds(20));
    return result;
}

} // namespace chattest
