#pragma once
// The main of a benchmark program whose benchmarks share one costly
// environment: the run inside a Qt application of type TApp, the environment
// freed before the application ends.
#include <benchmark/benchmark.h>

namespace benchmain {

// Benchmarks that need nothing shared but the Qt application of type TApp.
template <class TApp> int RunBenchmarks(int argc, char** argv)
{
    TApp app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The environment is made by the first benchmark that needs it, if any.
template <class TApp, class TEnv> int RunBenchmarksWithEnv(int argc, char** argv, TEnv*& aEnv)
{
    TApp app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete aEnv;
    aEnv = nullptr;
    return 0;
}

// The environment is made before the first benchmark and handed out in aEnv.
template <class TApp, class TEnv> int RunBenchmarksOnEnv(int argc, char** argv, TEnv*& aEnv)
{
    TApp app(argc, argv);
    benchmark::Initialize(&argc, argv);
    {
        TEnv env;
        aEnv = &env;
        benchmark::RunSpecifiedBenchmarks();
        aEnv = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}

} // namespace benchmain
