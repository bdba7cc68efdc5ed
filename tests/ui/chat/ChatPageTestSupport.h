#pragma once
// Runs the real chat page offscreen: prepares the page's start before the
// application exists (ChatPageStart.h), and reads values back out of the
// page's document.
#include "tests/ui/chat/ChatPageStart.h"
#include "ui/chat/ChatPage.h"

#include "tests/support/TestSupport.h"

#include <QTest>
#include <QVariant>
#include <QWebEnginePage>

#include <gtest/gtest.h>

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

// Clicks the page's element that aSelector names with the mouse, as the user
// does: on its first line, where an element broken over lines is sure to be.
inline void ClickInPage(
    TFrmWebBrowser& aPage, const QString& aSelector, Qt::MouseButton aButton = Qt::LeftButton)
{
    const QVariantList centre = Eval(*aPage.Page(),
        QStringLiteral(
            "(() => { const e = document.querySelector('%1'); e.scrollIntoView({ block: 'center' });"
            " const r = e.getClientRects()[0]; return [r.left + r.width / 2, r.top + r.height / 2]; "
            "})()")
            .arg(aSelector))
                                    .toList();
    ASSERT_EQ(centre.size(), 2) << aSelector.toStdString();
    QTest::mouseClick(aPage.GetWB()->focusProxy(), aButton, {},
        QPoint(qRound(centre[0].toDouble()), qRound(centre[1].toDouble())));
}

} // namespace chattest
