// A chat page in a program whose web module does not load: the test copies
// this program beside a broken libquenza-web.so and runs it.
//
//   chat_page_without_module TEMPLATE_FOLDER LOG_FOLDER
//
// Prints what the page's message boxes showed, one line each, then
// "template failed" when the page reported its template as failed.
#include "tests/ui/UiTestSupport.h"
#include "tests/ui/chat/ChatPageStart.h"

#include "foundation/base/Logger.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    InitLogger(QString::fromLocal8Bit(argv[2]), 1, lolDebug);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    chattest::PrepareWebEngine();
    QApplication app(argc, argv);
    uitest::TScriptedPrompt prompt;
    bool failed = false;
    {
        TFrmWebBrowser page(prompt, nullptr, QString::fromLocal8Bit(argv[1]));
        page.OnTemplateFailed = [&failed] { failed = true; };
        page.show();
        page.Init();
        // Whatever the page did not load, the program goes on with it.
        page.ExecuteJavascript(QStringLiteral("ScrollIntoViewBottom()"));
        page.IECopyKeyPressed();
    }
    DeinitLogger();
    for (const QString& text : prompt.Texts)
        std::printf("%s\n", qPrintable(text));
    if (failed)
        std::printf("template failed\n");
    return 0;
}
