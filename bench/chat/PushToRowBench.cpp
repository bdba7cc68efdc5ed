// From a message posted on the stand-in server to its row visible in the open
// chat window of B, a signed-in session in this process: the server stores
// the message and pushes the notice, B's session syncs it, the room hands it
// to the window and the page shows it at the end of the talk. The clock
// starts when the post leaves (a control call from a worker thread, so the
// main thread keeps running B) and stops when the row is in the page and
// inside its viewport.
//
// Two probes read the page, both measured: a MutationObserver (with a scroll
// listener) that reports the last row once it is in view by setting the
// document's title, heard through QWebEnginePage::titleChanged; and polling
// with back-to-back runJavaScript calls. Their own costs are measured beside:
// the title report's round trip and one runJavaScript round trip on the same
// page. The bare counterpart is a loopback HTTP round trip to the same server
// with a kept-alive libcurl handle. Each figure is one sample per repetition;
// the aggregates give its median, 95th and 99th percentiles and maximum.
#include "bench/chat/ChatBenchMain.h"
#include "bench/chat/ChatBenchSession.h"
#include "bench/common/BenchMain.h"
#include "bench/common/Samples.h"
#include "core/buddy/BuddyMgr.h"
#include "core/room/ChatRoomMgr.h"
#include "core/session/TalkMgr.h"
#include "tests/core/session/SessionTestSupport.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/chat/Chat.h"
#include "ui/chat/ChatPage.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace sessiontest;

// Enough for a 99th percentile with ten samples above it.
constexpr int kSamples = 1000;
constexpr auto kRowTimeout = std::chrono::seconds(10);

// Reports the last row of the talk once it is inside the viewport: the title
// becomes "seen:<message id>".
const char kObserverProbe[] = R"((function () {
  if (window.benchSeen) return true;
  var seen = new Set();
  window.benchSeen = seen;
  function check() {
    var rows = document.querySelectorAll('#msgs .row');
    var row = rows[rows.length - 1];
    if (!row || seen.has(row.dataset.msgid)) return;
    var box = row.getBoundingClientRect();
    if (box.height > 0 && box.top >= 0 && box.bottom <= window.innerHeight + 1) {
      seen.add(row.dataset.msgid);
      document.title = 'seen:' + row.dataset.msgid;
    }
  }
  new MutationObserver(check).observe(document.getElementById('msgs'), { childList: true, subtree: true });
  window.addEventListener('scroll', check);
  return true;
})())";

// A text of the peer in the one-to-one room with B.
nlohmann::ordered_json Message(const std::string& aId)
{
    nlohmann::ordered_json msg = PeerMessage(aId, "지연 측정 " + aId);
    msg["type"] = "TEXT";
    msg["rmid"] = MyTalkUserId();
    return msg;
}

// The last rows' tops against the viewport, the scroll place and the hold notice.
const QString kPageState = QStringLiteral(
    "Array.from(document.querySelectorAll('#msgs .row')).slice(-5).map(r => r.dataset.msgid + '@' +"
    " Math.round(r.getBoundingClientRect().top)).join(' ') + ' viewport=' + window.innerHeight + ' scrollY=' "
    "+"
    " Math.round(window.scrollY) + ' height=' + document.body.scrollHeight + ' hold=' +"
    " document.getElementById('hold').style.display");

// True when the row of the message is in the page and inside its viewport.
QString PollScript(const QString& aMsgId)
{
    return QStringLiteral(
        "(function () { var row = document.querySelector('#msgs .row[data-msgid=\"%1\"]');"
        " if (!row) return false; var box = row.getBoundingClientRect();"
        " return box.height > 0 && box.top >= 0 && box.bottom <= window.innerHeight + 1; })()")
        .arg(aMsgId);
}

struct TChatEnv {
    TChatEnv()
    {
        session = SignInWithColleague(server);
        if (!session)
            return;
        TChatRoomMgr& rooms = *session->ChatRoomMgr();
        MakeChatWindowsAsTheProgram(rooms, prompt, desktop);
        form = dynamic_cast<TfrmChat*>(
            rooms.showChatRoomForm(QStringList { QString::fromLatin1(kPeerTalkId) }));
        if (!form || !testsupport::waitUntil([&] { return form->Inited(); }, std::chrono::seconds(30)))
            return;
        page = static_cast<TFrameChatViewTalk*>(form->FrameChatView())->Browser()->Page();
        ready = Eval(QString::fromLatin1(kObserverProbe)).toBool();
    }

    // Waits until the page has answered every earlier script.
    void Drain() { Eval(QStringLiteral("0")); }

    QVariant Eval(const QString& aScript) { return EvalInPage(*page, aScript, std::chrono::seconds(20)); }

    testsupport::TempHome home;
    testsupport::StandInServer server;
    uitest::TScriptedPrompt prompt;
    uitest::TFakeDesktop desktop;
    std::unique_ptr<TTalkMgr> session;
    TfrmChat* form = nullptr;
    QWebEnginePage* page = nullptr;
    bool ready = false;
    int sent = 0;
};
TChatEnv* gEnv = nullptr;

TChatEnv* Env(benchmark::State& aState)
{
    if (!gEnv)
        gEnv = new TChatEnv;
    if (!gEnv->ready) {
        aState.SkipWithError("B's chat window did not open");
        return nullptr;
    }
    return gEnv;
}

double Millis(Clock::duration aSpan)
{
    return std::chrono::duration<double, std::milli>(aSpan).count();
}

// Runs aLoop until aDone is called or the time-out passes; false on the time-out.
bool RunUntilDone(QEventLoop& aLoop)
{
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &aLoop, [&] { aLoop.exit(1); });
    timeout.start(std::chrono::duration_cast<std::chrono::milliseconds>(kRowTimeout));
    return aLoop.exec() == 0;
}

enum TProbe { prObserver, prPolling };

// arg 0: the page's observer reports the row; arg 1: polling runJavaScript.
void PushToVisibleRow(benchmark::State& aState)
{
    TChatEnv* env = Env(aState);
    if (!env)
        return;
    const auto probe = static_cast<TProbe>(aState.range(0));
    for (auto _ : aState) {
        const std::string id = "BENCHPUSH" + std::to_string(probe) + "." + std::to_string(++env->sent);
        const QString msgId = QString::fromStdString(id);
        QEventLoop loop;
        Clock::time_point seenAt;
        QMetaObject::Connection heard;
        std::function<void(const QVariant&)> poll;
        if (probe == prObserver) {
            heard = QObject::connect(
                env->page, &QWebEnginePage::titleChanged, &loop, [&](const QString& aTitle) {
                    if (aTitle == QStringLiteral("seen:") + msgId) {
                        seenAt = Clock::now();
                        loop.exit(0);
                    }
                });
        } else {
            poll = [&](const QVariant& aVisible) {
                if (aVisible.toBool()) {
                    seenAt = Clock::now();
                    loop.exit(0);
                } else if (loop.isRunning()) {
                    env->page->runJavaScript(PollScript(msgId), poll);
                }
            };
        }
        std::atomic<Clock::rep> postedAt { 0 };
        std::thread poster([&] {
            postedAt = Clock::now().time_since_epoch().count();
            env->server.call("/msg/inject", { { "msg", Message(id) } });
        });
        if (probe == prPolling)
            QTimer::singleShot(0, &loop, [&] { env->page->runJavaScript(PollScript(msgId), poll); });
        const bool seen = RunUntilDone(loop);
        poster.join();
        QObject::disconnect(heard);
        if (!seen) {
            // What the page shows instead (this also waits out the poll still on its way).
            fprintf(stderr, "the row did not show: %s\n", qPrintable(env->Eval(kPageState).toString()));
            aState.SkipWithError("the row did not show");
            break;
        }
        aState.SetIterationTime(
            Millis(seenAt - Clock::time_point(Clock::duration(postedAt.load()))) / 1000.0);
    }
    aState.SetLabel(probe == prObserver ? "observer" : "polling");
}

// The observer's report alone: a title set by a script until Qt hears it.
void TitleReportRoundTrip(benchmark::State& aState)
{
    TChatEnv* env = Env(aState);
    if (!env)
        return;
    for (auto _ : aState) {
        const QString title = QStringLiteral("probe:%1").arg(++env->sent);
        QEventLoop loop;
        const auto heard
            = QObject::connect(env->page, &QWebEnginePage::titleChanged, &loop, [&](const QString& aTitle) {
                  if (aTitle == title)
                      loop.exit(0);
              });
        const auto start = Clock::now();
        env->page->runJavaScript(QStringLiteral("document.title = '%1'").arg(title));
        const bool heardIt = RunUntilDone(loop);
        const auto end = Clock::now();
        QObject::disconnect(heard);
        if (!heardIt) {
            aState.SkipWithError("the title did not come back");
            break;
        }
        aState.SetIterationTime(Millis(end - start) / 1000.0);
    }
}

// One poll: a runJavaScript call and its answer.
void RunJavaScriptRoundTrip(benchmark::State& aState)
{
    TChatEnv* env = Env(aState);
    if (!env)
        return;
    for (auto _ : aState) {
        QEventLoop loop;
        const auto start = Clock::now();
        env->page->runJavaScript(PollScript(QStringLiteral("none")), [&](const QVariant&) { loop.exit(0); });
        if (!RunUntilDone(loop)) {
            env->Drain();
            aState.SkipWithError("the page did not answer");
            break;
        }
        aState.SetIterationTime(Millis(Clock::now() - start) / 1000.0);
    }
}

size_t Discard(char*, size_t aSize, size_t aCount, void*)
{
    return aSize * aCount;
}

// The bare counterpart: one HTTP request and its answer on loopback.
void BareHttpRoundTrip(benchmark::State& aState)
{
    TChatEnv* env = Env(aState);
    if (!env)
        return;
    // Kept across the samples, so the connection stays alive.
    static const std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    static const std::string url = env->server.baseUrl() + "/res/icon";
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Discard);
    for (auto _ : aState) {
        const auto start = Clock::now();
        if (curl_easy_perform(curl.get()) != CURLE_OK) {
            aState.SkipWithError("the request failed");
            break;
        }
        aState.SetIterationTime(Millis(Clock::now() - start) / 1000.0);
    }
}

void Sampled(benchmark::internal::Benchmark* aBench)
{
    benchsamples::Sampled(aBench, kSamples);
}

BENCHMARK(PushToVisibleRow)->Arg(prObserver)->Arg(prPolling)->Apply(Sampled);
BENCHMARK(TitleReportRoundTrip)->Apply(Sampled);
BENCHMARK(RunJavaScriptRoundTrip)->Apply(Sampled);
BENCHMARK(BareHttpRoundTrip)->Apply(Sampled);

} // namespace

int main(int argc, char** argv)
{
    PrepareOffscreenChatPage();
    return benchmain::RunBenchmarksWithEnv<QApplication>(argc, argv, gEnv);
}
