// What the link's server costs a notice: the same sender posts a notice to
// the link's own server (a thread per connection, a deadline for the whole
// request, the owner of the connecting socket looked up) and to the raw
// library's server with its thread pool, each answering at once. The link's
// server is measured also while local programs feed it connections a byte at
// a time, which leave the raw library's two-thread pool no thread to answer.
#include "bench/common/BenchMain.h"
#include "comm/notilink/NotiMgrRestSvr.h"
#include "tests/comm/notilink/NotiLinkTestSupport.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

const QByteArray kToken = QByteArrayLiteral("bench-token-0123456789abcdef");

TMsgNotiInfo Notice()
{
    TMsgNotiInfo notice;
    notice.UniqueId = QStringLiteral("room-1");
    notice.MsgTitle = QStringLiteral("이영희");
    notice.MsgBody = QStringLiteral("민수 씨, 회의 자료 보냈어요");
    return notice;
}

// A connection fed one byte now and then, never finished.
class TDrip {
public:
    explicit TDrip(int aPort)
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(aPort));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::send(FSocket, "P", 1, MSG_NOSIGNAL);
    }
    ~TDrip() { ::close(FSocket); }
    TDrip(const TDrip&) = delete;
    TDrip& operator=(const TDrip&) = delete;

private:
    int FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
};

void PostNotices(benchmark::State& state, TNotiMgrRestSvr& aSender)
{
    const TMsgNotiInfo notice = Notice();
    for (auto _ : state)
        if (!aSender.requestShowNoti(notice))
            state.SkipWithError("a notice was not answered");
    QCoreApplication::processEvents(); // the receiver's queued events
}

void BM_LinkServer(benchmark::State& state)
{
    TNotiMgrRestSvr receiver(notilinktest::FreeHighPort(), kToken);
    TNotiMgrRestSvr sender(notilinktest::FreeHighPort(), kToken);
    sender.setHttpClientPort(receiver.HttpServerPort());
    std::vector<std::unique_ptr<TDrip>> drips;
    for (int i = 0; i < state.range(0); ++i)
        drips.push_back(std::make_unique<TDrip>(receiver.HttpServerPort()));
    PostNotices(state, sender);
}

void BM_RawLibraryServer(benchmark::State& state)
{
    httplib::Server raw;
    raw.new_task_queue = [] { return new httplib::ThreadPool(2); };
    raw.set_keep_alive_max_count(1);
    raw.Post("/notinotify", [](const httplib::Request&, httplib::Response&) {});
    const int port = raw.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { raw.listen_after_bind(); });
    while (!raw.is_running())
        std::this_thread::yield();
    TNotiMgrRestSvr sender(notilinktest::FreeHighPort(), kToken);
    sender.setHttpClientPort(port);
    PostNotices(state, sender);
    raw.stop();
    serving.join();
}

BENCHMARK(BM_LinkServer)->Arg(0)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RawLibraryServer)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return benchmain::RunBenchmarks<QCoreApplication>(argc, argv);
}
