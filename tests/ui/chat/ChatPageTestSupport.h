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

// The widget that takes the page's input as the user's (the view's render
// widget), once the page takes input; null if it does not in time. The
// engine drops a click or a key that reaches a page its renderer does not
// show yet (a view shown just now, after its page loaded hidden), while the
// page's document may already answer scripts. A page learns of its first
// paint once a frame of it was presented: from then on it takes input.
inline QWidget* InputWidget(QWebEnginePage& aPage, QWidget& aView)
{
    const bool painted = testsupport::waitUntil(
        [&] {
            return Eval(aPage, QStringLiteral("performance.getEntriesByType('paint').length")).toInt() > 0;
        },
        std::chrono::seconds(30));
    return painted ? aView.focusProxy() : nullptr;
}

// Clicks the element of the page in aView that aSelector names with the
// mouse, as the user does: on its first line, where an element broken over
// lines is sure to be.
inline void ClickInView(
    QWebEnginePage& aPage, QWidget& aView, const QString& aSelector, Qt::MouseButton aButton = Qt::LeftButton)
{
    QWidget* input = InputWidget(aPage, aView);
    ASSERT_NE(input, nullptr) << "the page never painted";
    const QVariantList centre = Eval(aPage,
        QStringLiteral(
            "(() => { const e = document.querySelector('%1'); e.scrollIntoView({ block: 'center' });"
            " const r = e.getClientRects()[0]; return [r.left + r.width / 2, r.top + r.height / 2]; "
            "})()")
            .arg(aSelector))
                                    .toList();
    ASSERT_EQ(centre.size(), 2) << aSelector.toStdString();
    QTest::mouseClick(input, aButton, {}, QPoint(qRound(centre[0].toDouble()), qRound(centre[1].toDouble())));
}

inline void ClickInPage(
    TFrmWebBrowser& aPage, const QString& aSelector, Qt::MouseButton aButton = Qt::LeftButton)
{
    ClickInView(*aPage.Page(), *aPage.GetWB(), aSelector, aButton);
}

} // namespace chattest
