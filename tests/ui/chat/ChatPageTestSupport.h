#pragma once
// Runs the real chat page offscreen: prepares the page's start before the
// application exists (ChatPageStart.h), and reads values back out of the
// page's document.
#include "tests/ui/chat/ChatPageStart.h"
#include "ui/chat/ChatPage.h"

#include "tests/support/TestSupport.h"

#include <QVariant>
#include <QWebEnginePage>

#include <memory>

namespace chattest {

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
