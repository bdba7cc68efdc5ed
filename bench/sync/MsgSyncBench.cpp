// Message sync of 10,000 small messages from the stand-in server on loopback,
// page by page as the server hands them out, each page decrypted and parsed
// and handed to a parse callback that does nothing. Beside it the raw
// libraries doing the same work in the same run: libcurl (a fresh HTTP/1.0
// connection per request, as the client's REST requests go), EVP
// AES-128-CBC and nlohmann::json. The network pair is bound by
// the server (Python); the decrypt-and-parse pair shows the client's own cost.
#include "bench/common/BenchMain.h"
#include "bench/common/RawWire.h"
#include "comm/sync/ClientMsgSyncAgent.h"

#include "foundation/crypto/PelkoCryptoFmx.h"
#include "tests/comm/agent/CommTestSupport.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
using testsupport::StandInServer;

constexpr int kMessages = 10000;
constexpr int kPageSize = 50;
constexpr const char* kSyncPath = "/talkex/requestmsgsync";

// The server with kim's private table filled, and kim signed in on this computer.
struct TSyncEnv {
    TSyncEnv()
    {
        server.call("/msg/fill",
            { { "count", kMessages },
                { "msg",
                    { { "id", "ID2002601011200000001" }, { "scmd", "wr" }, { "type", "TEXT" },
                        { "from", "T200#lee@b.com" }, { "to", "T100#kim@b.com" },
                        { "rmid", "T100#kim@b.com" } } } });
    }
    StandInServer server { { { "pageSize", kPageSize }, { "authWindowSec", 86400 } } };
    commtest::SignedInUser user { server, "kim@b.com", "T100" };
};
TSyncEnv* gEnv = nullptr;

std::unique_ptr<TClientMsgSyncAgent> MakeAgent(int& aParsed, bool& aDone)
{
    auto agent
        = std::make_unique<TClientMsgSyncAgent>(StandInServer::host(), gEnv->server.httpPort(), kSyncPath);
    agent->RestClient().BindToSetting(*gEnv->user.setting);
    agent->setTalkID(gEnv->user.account.talkId);
    agent->setStID(gEnv->user.account.stid);
    agent->setIsPubDev(true); // no marker file: every run starts from the beginning
    agent->setOnSyncIMMsgParse([&aParsed](TMsgSyncAgtStatus&, const Json& aList) {
        aParsed += int(aList.size());
        return true;
    });
    agent->setOnWorkComplete([&aDone](const TAgtReqStatus&, bool) { aDone = true; });
    agent->SetActive(true);
    return agent;
}

// Timed by hand from the request to the completion on the main thread: the
// setup of each run (a new agent, a cleared server log) stays outside.
void AgentSync(benchmark::State& state)
{
    for (auto _ : state) {
        gEnv->server.call("/log/clear");
        int parsed = 0;
        bool done = false;
        auto agent = MakeAgent(parsed, done);
        const auto start = std::chrono::steady_clock::now();
        agent->requestSync("im");
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (parsed != kMessages)
            state.SkipWithError("not every message arrived");
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

// ---- the raw libraries ---------------------------------------------------------

std::string RawKey()
{
    return gEnv->user.account.sessKey.toStdString();
}

void RawCurlSync(benchmark::State& state)
{
    // The headers our client sends (the Authenticator stays valid for the run).
    const std::string key = RawKey();
    {
        int parsed = 0;
        bool done = false;
        auto agent = MakeAgent(parsed, done);
        agent->requestSync("im");
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    curl_slist* headers = nullptr;
    const Json sent = gEnv->server.log(0, kSyncPath).at(0).at("headers");
    for (const auto& [name, value] : sent.items()) {
        if (name != "Host" && name != "Content-Length" && name != "Accept")
            headers = curl_slist_append(headers, (name + ": " + value.get<std::string>()).c_str());
    }
    std::string reply;
    CURL* curl = rawwire::NewRequestHandle(gEnv->server.baseUrl() + kSyncPath, reply);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    for (auto _ : state) {
        gEnv->server.call("/log/clear");
        const auto start = std::chrono::steady_clock::now();
        int parsed = 0;
        int64_t seq = -1;
        for (bool more = true; more;) {
            const std::string body = rawwire::Seal(
                Json { { "talkid", "T100" }, { "tbl", "im" }, { "seq", seq }, { "ver", 2 } }.dump(), key);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
            reply.clear();
            long status = 0;
            if (curl_easy_perform(curl) != CURLE_OK
                || curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
                state.SkipWithError("request failed");
                break;
            }
            const std::string plain = rawwire::Open(reply.data(), reply.size(), key);
            const Json json = Json::parse(plain);
            if (const auto list = json.find("msglist"); list != json.end())
                parsed += int(list->size());
            seq = json.value("seq", seq);
            more = json.value("moremsg", false);
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (parsed != kMessages)
            state.SkipWithError("not every message arrived");
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
}

// ---- decrypt and parse only ----------------------------------------------------

// The pages as the server seals them.
const std::vector<std::string>& SealedPages()
{
    static const std::vector<std::string> pages = [] {
        const Json table = gEnv->server.call("/table/get", { { "talkid", "T100" }, { "tbl", "im" } });
        const Json& messages = table.at("messages");
        std::vector<std::string> sealed;
        for (size_t first = 0; first < messages.size(); first += kPageSize) {
            const size_t end = std::min(messages.size(), first + kPageSize);
            const Json page = { { "result", 0 }, { "seq", messages[end - 1].at("seq") },
                { "moremsg", end < messages.size() },
                { "msglist", Json(messages.begin() + long(first), messages.begin() + long(end)) } };
            sealed.push_back(rawwire::Seal(page.dump(), RawKey()));
        }
        return sealed;
    }();
    return pages;
}

void OursDecryptParse(benchmark::State& state)
{
    std::vector<QByteArray> pages;
    for (const std::string& page : SealedPages())
        pages.push_back(QByteArray::fromStdString(page));
    const TTalkClientSetting& setting = *gEnv->user.setting;
    for (auto _ : state) {
        int parsed = 0;
        for (const QByteArray& page : pages)
            parsed += int(setting.getJsonMsgDecrypt(page).at("msglist").size());
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

void RawDecryptParse(benchmark::State& state)
{
    const std::string key = RawKey();
    for (auto _ : state) {
        int parsed = 0;
        for (const std::string& page : SealedPages())
            parsed += int(Json::parse(rawwire::Open(page.data(), page.size(), key)).at("msglist").size());
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

BENCHMARK(AgentSync)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(RawCurlSync)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(OursDecryptParse)->Unit(benchmark::kMillisecond);
BENCHMARK(RawDecryptParse)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return benchmain::RunBenchmarksOnEnv<QCoreApplication>(argc, argv, gEnv);
}
