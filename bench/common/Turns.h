#pragma once
// The sides of a comparison sampled in turns within one run (A B A B ...),
// so that each side meets the load the other met: a machine that slows down
// halfway through slows both alike. The samples are taken together, at the
// first report; each side's benchmark then reports its own, one per
// repetition (with benchsamples::Sampled, the count of its repetitions).
#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace benchturns {

// One sample of a side: its time and counters of its own.
struct TSample {
    double Seconds = 0;
    std::map<std::string, double> Counters;
};

// Takes one sample of a side; none when the side failed.
using TTake = std::function<std::optional<TSample>()>;

class TTurns {
public:
    // aRounds rounds, each taking one sample of every side in the order given.
    TTurns(int aRounds, std::vector<TTake> aSides)
        : FRounds(aRounds)
        , FSides(std::move(aSides))
        , FSamples(FSides.size())
        , FNext(FSides.size(), 0)
    {
    }

    // Reports the next sample of side aSide as the time of this repetition,
    // and its counters; the samples are taken first when none were.
    void Report(benchmark::State& aState, size_t aSide)
    {
        if (!FTaken)
            Take();
        if (FFailed) {
            aState.SkipWithError("a side of the comparison failed");
            return;
        }
        const TSample& sample = FSamples[aSide][FNext[aSide]++ % FSamples[aSide].size()];
        for (auto _ : aState)
            aState.SetIterationTime(sample.Seconds);
        for (const auto& [name, value] : sample.Counters)
            aState.counters[name] = value;
    }

private:
    void Take()
    {
        FTaken = true;
        for (int round = 0; round < FRounds && !FFailed; ++round)
            for (size_t side = 0; side < FSides.size() && !FFailed; ++side) {
                std::optional<TSample> sample = FSides[side]();
                if (sample)
                    FSamples[side].push_back(std::move(*sample));
                else
                    FFailed = true;
            }
    }

    int FRounds;
    std::vector<TTake> FSides;
    std::vector<std::vector<TSample>> FSamples;
    std::vector<size_t> FNext;
    bool FTaken = false;
    bool FFailed = false;
};

} // namespace benchturns
