// Our serialiser against the library's own dump of the same DOM: a synced
// batch of chat messages (Korean text, ids, URLs, nested members).
#include "foundation/client/ClientLib.h"

#include <benchmark/benchmark.h>

namespace {

using Json = nlohmann::ordered_json;

// Builds the document every benchmark here serialises. The values depend on the index alone, so
// each run works on the same text.
Json messageBatch(int count)
{
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        Json msg;
        msg["mcmd"] = "imsg";
        msg["scmd"] = "wr";
        // The suffix repeats after 100 messages, so in a batch of 200 each id occurs twice.
        msg["id"] = "ID1001202403101230450" + std::to_string(i % 100);
        msg["from"] = "1001#kim.minsu@example.co.kr";
        msg["fromn"] = "김민수";
        msg["stid"] = "ST-7f3a9c";
        msg["to"] = "1002#lee.jiyoung@example.co.kr;1003#park.sora@example.co.kr";
        msg["ton"] = "이지영;박소라";
        msg["ver"] = 2;
        msg["type"] = i % 5 == 0 ? "BIN" : "TEXT";
        msg["body"] = "안녕하세요, 오늘 회의는 오후 3시에 3층 회의실에서 진행합니다. 자료는 공유 폴더를 "
                      "확인해 주세요 :)";
        msg["rcnt"] = 2;
        msg["rmid"] = "RM$1001$20240310123045123";
        msg["date"] = "2024-03-10 12:30:45.123 00000";
        // Same test as for the type, so the attachment members go with "BIN". Index 0 passes it:
        // the single message has them, and so do 40 of the 200.
        if (i % 5 == 0) {
            msg["attach"] = "분기 보고서 (최종).pdf";
            msg["attachsz"] = 1048576 + i;
            msg["fileurl"] = "https://files.example.co.kr/talkex/download/2024/03/10/abc" + std::to_string(i);
        }
        msg["bcrp"] = 1;
        list.push_back(std::move(msg));
    }
    return Json { { "result", 0 }, { "msglist", std::move(list) } };
}

// state.range(0) messages: 1 is one publish body, 200 a sync batch.
const Json& batch(const benchmark::State& state)
{
    // Both documents are built on the first call, which each benchmark makes before its timed
    // loop. An argument other than 1 selects the 200 messages.
    static const Json one = messageBatch(1);
    static const Json many = messageBatch(200);
    return state.range(0) == 1 ? one : many;
}

void BM_OurJsonToBytes(benchmark::State& state)
{
    const Json& doc = batch(state);
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QByteArray text = jsonToBytes(doc);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    // The document never changes, so the last text's size times the iterations is the total
    // output.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_OurJsonToRawByteString(benchmark::State& state)
{
    const Json& doc = batch(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(JsonToRawByteString(doc));
}

void BM_LibraryDump(benchmark::State& state)
{
    const Json& doc = batch(state);
    std::size_t bytes = 0;
    for (auto _ : state) {
        // With its defaults dump writes compact text and leaves Korean as UTF-8. It throws on
        // invalid UTF-8, so the literals above must stay valid.
        std::string text = doc.dump();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Indent -1 keeps the text compact, while true escapes non-ASCII characters: the three syllables
// of "fromn" grow from 9 bytes to 18.
void BM_LibraryDumpEnsureAscii(benchmark::State& state)
{
    const Json& doc = batch(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(doc.dump(-1, ' ', true));
}

BENCHMARK(BM_OurJsonToBytes)->Arg(1)->Arg(200);
BENCHMARK(BM_OurJsonToRawByteString)->Arg(1)->Arg(200);
BENCHMARK(BM_LibraryDump)->Arg(1)->Arg(200);
BENCHMARK(BM_LibraryDumpEnsureAscii)->Arg(1)->Arg(200);

} // namespace

BENCHMARK_MAIN();
