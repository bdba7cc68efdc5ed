#pragma once
// One timed sample per repetition of a benchmark, so that its aggregates are
// the samples' median, 95th and 99th percentiles and maximum. A percentile is
// the nearest rank: with fewer than 100 samples the 99th is the maximum, so
// benchmarks that report it take 1,000 samples or more.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace benchsamples {

inline double Percentile(const std::vector<double>& aSamples, double aShare)
{
    if (aSamples.empty())
        return 0;
    std::vector<double> sorted = aSamples;
    std::sort(sorted.begin(), sorted.end());
    const auto rank = size_t(std::ceil(aShare * double(sorted.size())));
    return sorted[std::clamp(rank, size_t(1), sorted.size()) - 1];
}

inline void Sampled(benchmark::internal::Benchmark* aBench, int aSamples)
{
    aBench->UseManualTime()
        ->Iterations(1)
        ->Repetitions(aSamples)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("p95", [](const std::vector<double>& aAll) { return Percentile(aAll, 0.95); })
        ->ComputeStatistics("p99", [](const std::vector<double>& aAll) { return Percentile(aAll, 0.99); })
        ->ComputeStatistics("max", [](const std::vector<double>& aAll) { return Percentile(aAll, 1.0); })
        ->Unit(benchmark::kMillisecond);
}

} // namespace benchsamples
