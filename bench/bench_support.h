// Pieces the benchmark programs share: skipping a measurement that cannot
// run, byte throughput, generated documents made once per size and their
// benchmarks registered per size, and a main that runs the registered
// benchmarks.
#ifndef VORMAK_BENCH_SUPPORT_H
#define VORMAK_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

namespace bench {

// Skips a measurement that cannot run; report.py shows the message.
inline void missing(benchmark::State &state, const char *why = "missing: not built yet")
{
    state.SkipWithError(why);
    for (auto _ : state) {
    }
}

inline void set_bytes(benchmark::State &state, size_t bytes)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The document make(target) gives, made on the first call for each target
// and kept for the run, so that every benchmark of a size shares one. A
// deque keeps the documents already handed out in place.
template <class Document>
const Document &made_once(uint32_t target, Document (*make)(uint32_t))
{
    static std::deque<std::pair<uint32_t, Document>> made;
    for (const auto &m : made)
        if (m.first == target)
            return m.second;
    made.emplace_back(target, make(target));
    return made.back().second;
}

// Calls add(column, target) for each size of generated document, about 1, 4
// and 9 MB of blob; column ("/1MB", ...) ends the benchmarks' names.
template <class Add>
void for_each_size(Add add)
{
    static const std::pair<const char *, uint32_t> sizes[] = {
        {"1MB", 1000000}, {"4MB", 4000000}, {"9MB", 9000000}};
    for (const auto &[label, target] : sizes)
        add(std::string("/") + label, target);
}

// Registers fn as the benchmark name, timed in milliseconds.
template <class Fn>
void register_ms(const std::string &name, Fn fn)
{
    benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMillisecond);
}

// Runs the benchmarks registered so far with the command line's options.
inline int run_benchmarks(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench

#endif
