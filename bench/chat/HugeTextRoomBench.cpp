// Opening the one-to-one room whose history ends with a colleague's 20 MB
// text: through the session's room manager into a real chat window, from the
// call until the text's row is in the page. Beside it, in the same run, a
// bare web page given the same text in one script, until the page has it.
// Each sample also reports the main thread's longest stall while it ran,
// read by a probe timer that ticks every millisecond on the main thread and
// keeps the longest gap between two ticks. The two sides alternate, sample
// by sample, so that both meet the same load.
#include "bench/chat/ChatBenchMain.h"
#include "bench/chat/ChatBenchSession.h"
#include "bench/common/BenchMain.h"
#include "bench/common/Samples.h"
#include "bench/common/Turns.h"
#include "core/buddy/BuddyMgr.h"
#include "core/room/ChatRoomMgr.h"
#include "core/session/TalkMgr.h"
#include "foundation/client/ClientLib.h"
#include "tests/core/session/SessionTestSupport.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/chat/Chat.h"
#include "ui/chat/ChatPage.h"
#include "ui/chat/ChatViewTalk.h"
#include "ui/forms/WebModuleLoad.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using namespace sessiontest;

constexpr int kSamples = 5;
constexpr qsizetype kHugeTextBytes = 20 * 1024 * 1024;
constexpr auto kOpenTimeout = std::chrono::seconds(120);
const char kHugeTextId[] = "BENCH-HUGE-TEXT";

double Millis(Clock::duration aSpan)
{
    return std::chrono::duration<double, std::milli>(aSpan).count();
}

// The colleague's text: a pasted build log, 20 MB in UTF-8 (mostly ASCII, so
// that its encrypted form stays within what a sync takes of a message).
std::string HugeText()
{
    const std::string line
        = "[빌드] 2026-12-16 09:30:15 step done, artefacts uploaded to the shared folder\n";
    std::string text;
    text.reserve(size_t(kHugeTextBytes) + line.size());
    while (text.size() < size_t(kHugeTextBytes))
        text += line;
    return text;
}

// The longest gap between two ticks of a 1 ms timer on the main thread, from
// its start: how long the main thread answered no event.
class TStallProbe {
public:
    TStallProbe()
        : FLastTick(Clock::now())
    {
        FTimer.setTimerType(Qt::PreciseTimer);
        FTimer.setInterval(1);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Tick(); });
        FTimer.start();
    }
    double LongestMs()
    {
        Tick();
        return Millis(FLongest);
    }

private:
    void Tick()
    {
        const auto now = Clock::now();
        FLongest = std::max(FLongest, now - FLastTick);
        FLastTick = now;
    }

    QTimer FTimer;
    Clock::time_point FLastTick;
    Clock::duration FLongest {};
};

QVariant Eval(QWebEnginePage& aPage, const QString& aScript)
{
    return EvalInPage(aPage, aScript, kOpenTimeout);
}

// The session with the text stored, and the bare page, loaded once.
struct THugeTextEnv {
    THugeTextEnv()
    {
        session = SignInWithColleague(server);
        if (!session)
            return;
        text = HugeText();
        nlohmann::ordered_json msg = PeerMessage(kHugeTextId, text);
        msg["type"] = "TEXT";
        msg["rmid"] = MyTalkUserId();
        // As the colleague's client sends it: the body under its per-message key.
        EncryptJsonBodyField(msg, QString());
        server.call("/msg/inject", { { "msg", msg } });
        const long long seq = ServerPrivateSeq(server);
        if (!testsupport::waitUntil([&] { return session->LastSyncPrivSeq() >= seq; }, kOpenTimeout))
            return;
        MakeChatWindowsAsTheProgram(*session->ChatRoomMgr(), prompt, desktop);

        // The module registers the chat page's scheme, which must come before the engine's first profile.
        if (!LoadedWebModule())
            return;
        bareView = std::make_unique<QWebEngineView>();
        bareView->resize(420, 640);
        bareView->show();
        bool loaded = false;
        const QMetaObject::Connection load
            = QObject::connect(bareView->page(), &QWebEnginePage::loadFinished, [&](bool) { loaded = true; });
        bareView->setHtml(QStringLiteral("<html><body><div id=\"text\" style=\"white-space: pre-wrap\">"
                                         "</div></body></html>"));
        ready = testsupport::waitUntil([&] { return loaded; }, std::chrono::seconds(60));
        QObject::disconnect(load);
    }

    // Opens the room's window until the text's row is in its page, then closes it.
    std::optional<benchturns::TSample> OpenRoom()
    {
        TStallProbe probe;
        const auto start = Clock::now();
        QPointer<TfrmChat> window = dynamic_cast<TfrmChat*>(
            session->ChatRoomMgr()->showChatRoomForm(QStringList { QString::fromLatin1(kPeerTalkId) }));
        const QString rowShown
            = QStringLiteral("!!document.querySelector('#msgs .row[data-msgid=\"%1\"]')").arg(kHugeTextId);
        const bool shown = window
            && testsupport::waitUntil(
                [&] {
                    return window && window->Inited()
                        && Eval(*static_cast<TFrameChatViewTalk*>(window->FrameChatView())->Browser()->Page(),
                            rowShown)
                               .toBool();
                },
                kOpenTimeout);
        const benchturns::TSample sample { Millis(Clock::now() - start) / 1000.0,
            { { "stall_ms", probe.LongestMs() } } };
        if (window)
            window->close();
        if (!shown || !testsupport::waitUntil([&] { return !window; }, std::chrono::seconds(30))) {
            fprintf(stderr, "the room's window did not show the text's row\n");
            return std::nullopt;
        }
        return sample;
    }

    // Gives the bare page the text in one script, until the page has laid it out.
    std::optional<benchturns::TSample> GiveBarePage()
    {
        TStallProbe probe;
        const auto start = Clock::now();
        const QString literal = QString::fromUtf8(
            QJsonDocument(QJsonArray { QString::fromStdString(text) }).toJson(QJsonDocument::Compact));
        const int length = Eval(*bareView->page(),
            QStringLiteral("(function () { var text = document.getElementById('text'); text.textContent = "
                           "%1[0]; text.getBoundingClientRect(); return text.textContent.length; })()")
                .arg(literal))
                               .toInt();
        const benchturns::TSample sample { Millis(Clock::now() - start) / 1000.0,
            { { "stall_ms", probe.LongestMs() } } };
        Eval(*bareView->page(), QStringLiteral("document.getElementById('text').textContent = ''"));
        if (length <= 0) {
            fprintf(stderr, "the bare page did not take the text\n");
            return std::nullopt;
        }
        return sample;
    }

    testsupport::TempHome home;
    testsupport::StandInServer server;
    uitest::TScriptedPrompt prompt;
    uitest::TFakeDesktop desktop;
    std::unique_ptr<TTalkMgr> session;
    std::string text;
    std::unique_ptr<QWebEngineView> bareView;
    bool ready = false;
    benchturns::TTurns turns { kSamples,
        { [this] { return OpenRoom(); }, [this] { return GiveBarePage(); } } };
};
THugeTextEnv* gEnv = nullptr;

enum TSide { sdProgram, sdBare };

void Report(benchmark::State& aState, TSide aSide)
{
    if (!gEnv)
        gEnv = new THugeTextEnv;
    if (!gEnv->ready) {
        aState.SkipWithError("the session or the bare page did not start");
        return;
    }
    gEnv->turns.Report(aState, aSide);
    aState.counters["text_MiB"] = double(kHugeTextBytes) / (1024 * 1024);
}

void OpenRoomWithHugeText(benchmark::State& aState)
{
    Report(aState, sdProgram);
}

void BarePageGivenHugeText(benchmark::State& aState)
{
    Report(aState, sdBare);
}

BENCHMARK(OpenRoomWithHugeText)->Apply([](auto* b) { benchsamples::Sampled(b, kSamples); });
BENCHMARK(BarePageGivenHugeText)->Apply([](auto* b) { benchsamples::Sampled(b, kSamples); });

} // namespace

int main(int argc, char** argv)
{
    PrepareOffscreenChatPage();
    return benchmain::RunBenchmarksWithEnv<QApplication>(argc, argv, gEnv);
}
