// The chat page as the program starts it: this test program links none of the
// web stack, so the engine is loaded with the first page, after the
// application exists, as in Quenza itself.
#include "ChatPageStart.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/UiTestSupport.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const bool kPrepared = chattest::PrepareWebEngine();

// What Qt said during the test, kept from any thread.
QMutex gMessagesLock;
QStringList gMessages;
QtMessageHandler gPreviousHandler = nullptr;

void KeepMessage(QtMsgType aType, const QMessageLogContext& aContext, const QString& aText)
{
    {
        QMutexLocker lock(&gMessagesLock);
        gMessages.append(aText);
    }
    gPreviousHandler(aType, aContext, aText);
}

bool Mapped(const char* aLibrary)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(aLibrary);
}

TEST(ChatPageModuleTest, TheFirstPageLoadsTheEngineWhichShowsThePageQuietlyInSoftware)
{
    ASSERT_TRUE(kPrepared);
    gPreviousHandler = qInstallMessageHandler(KeepMessage);
    ASSERT_FALSE(Mapped("libQt6WebEngineCore")) << "the engine is loaded before the first page";

    uitest::TScriptedPrompt prompt;
    TFrmWebBrowser page(prompt, nullptr, chattest::TemplateFolder());
    page.resize(420, 600);
    int found = -1;
    page.OnWebSearch = [&](int aCount, int) { found = aCount; };
    page.show();
    page.Init();
    ASSERT_TRUE(testsupport::waitUntil([&] { return page.IsReady(); }, std::chrono::seconds(60)))
        << prompt.Last().toStdString();
    // A row the program adds, found by the page, answered through the page's bridge.
    chatpage::TTalkMessage message;
    message.MsgID = QStringLiteral("m1");
    message.MsgType = QStringLiteral("TEXT");
    message.BodyText = QStringLiteral("모듈에서 보낸 줄");
    page.AddTalkMessage(message);
    page.SearchText(QStringLiteral("모듈"), true);
    EXPECT_TRUE(testsupport::waitUntil([&] { return found == 1; }, std::chrono::seconds(20))) << found;

    EXPECT_TRUE(Mapped("libQt6WebEngineCore"));
    EXPECT_EQ(QQuickWindow::sceneGraphBackend(), QStringLiteral("software"));
    EXPECT_TRUE(prompt.Texts.isEmpty()) << prompt.Last().toStdString();
    qInstallMessageHandler(gPreviousHandler);
    QMutexLocker lock(&gMessagesLock);
    for (const char* warning :
        { "initialized from a plugin", "Too late to register scheme", "No suitable graphics backend found" })
        for (const QString& text : gMessages)
            EXPECT_FALSE(text.contains(QLatin1String(warning))) << text.toStdString();
}

// A module that is there but does not load: its loader's reason goes to the
// log, and the page behaves as without its template.
TEST(ChatPageModuleTest, AModuleThatDoesNotLoadIsLoggedAndThePageFailsAsWithoutItsTemplate)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString program = folder.filePath(QStringLiteral("chat_page_without_module"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUENZA_PAGE_WITHOUT_MODULE), program));
    // Found first, beside the program.
    testsupport::writeFile(folder.filePath(QStringLiteral("libquenza-web.so")), "not a library");
    const QString logs = folder.filePath(QStringLiteral("log"));
    std::string output;
    std::string errors;
    ASSERT_EQ(testsupport::runProgram(program, { chattest::TemplateFolder(), logs }, {}, &output, &errors), 0)
        << errors;
    EXPECT_EQ(output, "템플릿파일 로드 실패!!!\ntemplate failed\n") << errors;

    QString logged;
    for (const QString& name : QDir(logs).entryList(QDir::Files)) {
        QFile file(QDir(logs).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        logged += QString::fromUtf8(file.readAll());
    }
    EXPECT_TRUE(logged.contains(
        QStringLiteral("Web module load failed : ") + folder.filePath(QStringLiteral("libquenza-web.so"))))
        << logged.toStdString();
}

} // namespace
