// 1,000 messages appended to an open chat page: through the bridge (one
// AddTalkMessage call per message, built from JSON literals) until the rows are
// in the page, beside the same rows put in by one bare runJavaScript call.
#include "bench/chat/ChatBenchMain.h"
#include "bench/common/BenchMain.h"
#include "ui/chat/ChatPage.h"
#include "ui/forms/UiServices.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QVariant>
#include <QWebEnginePage>
#include <benchmark/benchmark.h>

namespace {

constexpr int kMessages = 1000;

// Answers at once, so a message from the page cannot hold up an offscreen run waiting for a click.
class TSilentPrompt : public IUserPrompt {
public:
    TModalResult ShowMessage(QWidget*, TMsgDlgType, const QString&, TMsgDlgButtons) override { return mrOk; }
    void ShowNotice(QWidget*, TMsgDlgType, const QString&) override { }
};

// Pumps events until aDone holds.
void PumpUntil(const std::function<bool()>& aDone)
{
    QElapsedTimer timer;
    timer.start();
    // Gives up after 120 seconds without reporting it, so the callers have to check their result
    // themselves.
    while (!aDone() && timer.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// runJavaScript answers through the event loop, hence the pumping. If no answer comes in time the
// result stays invalid, which toInt turns into 0, and the row check then fails.
QVariant Eval(QWebEnginePage& aPage, const QString& aScript)
{
    QVariant result;
    bool done = false;
    aPage.runJavaScript(aScript, [&](const QVariant& aValue) {
        result = aValue;
        done = true;
    });
    PumpUntil([&] { return done; });
    return result;
}

// Both benchmarks share one page, created on the first call. They call this before their timed
// loops, so starting the web engine is not measured.
TFrmWebBrowser* OpenPage()
{
    static TSilentPrompt prompt;
    static TFrmWebBrowser* page = nullptr;
    if (!page) {
        page = new TFrmWebBrowser(prompt, nullptr, QStringLiteral(QUENZA_TEMPLATE_FOLDER));
        page->resize(400, 600);
        page->show();
        page->Init();
        PumpUntil([] { return page->IsReady(); });
    }
    return page;
}

// Only the id and the end of the body change with the index, so both sides append the same 1,000
// distinct messages.
chatpage::TTalkMessage Message(int aIndex)
{
    chatpage::TTalkMessage m;
    m.TalkID = QStringLiteral("u100");
    m.TalkUserName = QStringLiteral("김하늘");
    m.MsgID = QStringLiteral("m%1").arg(aIndex);
    m.MsgType = QStringLiteral("TEXT");
    m.DLFlag = QStringLiteral("Y");
    m.BodyText = QStringLiteral("오늘 회의는 3시에 시작합니다. 자료는 미리 확인해 주세요 #%1").arg(aIndex);
    m.Date = QStringLiteral("2026-12-14 09:30:00.000");
    m.SubCMD = QStringLiteral("wr");
    return m;
}

void BM_BridgeCalls(benchmark::State& aState)
{
    TFrmWebBrowser* page = OpenPage();
    for (auto _ : aState) {
        page->clearAllMessage();
        for (int i = 0; i < kMessages; ++i)
            page->AddTalkMessage(Message(i));
        // The count ends the measurement and checks it: the answer has to come back from the page,
        // and rows left over from an earlier iteration would push the total past 1,000.
        const int rows
            = Eval(*page->Page(), QStringLiteral("document.querySelectorAll('#msgs .row').length")).toInt();
        if (rows != kMessages)
            aState.SkipWithError("rows missing");
    }
    aState.SetItemsProcessed(aState.iterations() * kMessages);
}

void BM_OneBareRunJavaScript(benchmark::State& aState)
{
    TFrmWebBrowser* page = OpenPage();
    // The same calls, joined into one script text handed over at once.
    QString script;
    // Joined before the loop, so building the messages and their literals is not timed here,
    // whereas the bridge benchmark builds each message inside its loop.
    for (int i = 0; i < kMessages; ++i)
        script += chatpage::AddTalkMessageCall(Message(i)) + u';';
    for (auto _ : aState) {
        page->clearAllMessage();
        page->Page()->runJavaScript(script);
        const int rows
            = Eval(*page->Page(), QStringLiteral("document.querySelectorAll('#msgs .row').length")).toInt();
        if (rows != kMessages)
            aState.SkipWithError("rows missing");
    }
    aState.SetItemsProcessed(aState.iterations() * kMessages);
}

// Real time, because the page runs in a process of its own and this thread's CPU time would miss
// that work.
BENCHMARK(BM_BridgeCalls)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OneBareRunJavaScript)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    // Has to run before the application object exists, since Qt reads the platform setting when
    // that is constructed.
    PrepareOffscreenChatPage();
    return benchmain::RunBenchmarks<QApplication>(argc, argv);
}
