#pragma once
// Reaches into a chat window as its user does: the talk view, its page, and
// the input box that sends what is typed on Enter.
#include "tests/ui/chat/ChatPageTestSupport.h"
#include "ui/chat/Chat.h"
#include "ui/chat/ChatViewTalk.h"
#include "ui/chat/MsgInput.h"

#include <QTest>

namespace chattest {

inline TFrameChatViewTalk& ViewOf(TfrmChat& aForm)
{
    return *static_cast<TFrameChatViewTalk*>(aForm.FrameChatView());
}

inline QWebEnginePage& PageOf(TfrmChat& aForm)
{
    return *ViewOf(aForm).Browser()->Page();
}

// aText typed into the window's input box and sent with Enter.
inline void TypeAndSend(TfrmChat& aForm, const QString& aText)
{
    TFrmMsgInput& input = *ViewOf(aForm).MsgInput();
    input.Memo()->setPlainText(aText);
    QTest::keyClick(input.Memo(), Qt::Key_Return);
}

} // namespace chattest
