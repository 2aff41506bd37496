// Pieces the benchmark programs share: skipping a measurement that cannot
// run, byte throughput, and a main that runs the registered benchmarks.
#ifndef VORMAK_BENCH_SUPPORT_H
#define VORMAK_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

namespace bench {

// Skips a measurement that cannot run; report.py shows the message.
inline void missing(benchmark::State &state, const char *why = "missing: not built yet") {
    state.SkipWithError(why);
    for (auto _ : state) {
    }
}

inline void set_bytes(benchmark::State &state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Runs the benchmarks registered so far with the command line's options.
inline int run_benchmarks(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench

#endif
