#pragma once
// Runs the real chat page offscreen: registers the page's scheme before the
// application exists, and reads values back out of the page's document.
#include "ui/chat/ChatPage.h"

#include "tests/support/TestSupport.h"

#include <QVariant>
#include <QWebEnginePage>

#include <memory>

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

// The value of a script expression in the page, once every earlier call ran;
// an invalid value when the page does not answer in time. The answer may come
// after that, so it is kept where the late call can still write it.
inline QVariant Eval(QWebEnginePage& aPage, const QString& aScript)
{
    struct TAnswer {
        QVariant Value;
        bool Done = false;
    };
    const auto answer = std::make_shared<TAnswer>();
    aPage.runJavaScript(aScript, [answer](const QVariant& aValue) {
        answer->Value = aValue;
        answer->Done = true;
    });
    testsupport::waitUntil([&] { return answer->Done; }, std::chrono::seconds(20));
    return answer->Value;
}

} // namespace chattest
