#pragma once
// The chat benchmarks run the page offscreen, without Chromium's sandbox and
// GPU, as the tests run it.
#include "ui/chat/ChatPage.h"

#include <QtGlobal>

inline void PrepareOffscreenChatPage()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    PrepareChatPageStart();
}
