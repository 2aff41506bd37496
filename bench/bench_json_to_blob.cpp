// blob_put_json on the benchmark documents, in MB/s of JSON text.
//
// "Fresh" starts every iteration from a newly initialised blob, so the
// buffer's growth is part of the cost; "Reused" resets one blob between
// iterations, so its buffer already has room for the whole document.
#include <benchmark/benchmark.h>

#include <string>

#include "corpus.h"
#include "vormak/blob.h"
#include "vormak/blob_json.h"

namespace {

void BM_PutJsonFresh(benchmark::State &state, const char *name)
{
    const std::string text = bench::read_document(name);
    for (auto _ : state) {
        blob b;
        blob_init(&b, nullptr, 0);
        if (!blob_put_json(&b, text.c_str()))
            state.SkipWithError("blob_put_json failed");
        benchmark::DoNotOptimize(b.buf);
        blob_free(&b);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_PutJsonReused(benchmark::State &state, const char *name)
{
    const std::string text = bench::read_document(name);
    blob b;
    blob_init(&b, nullptr, 0);
    for (auto _ : state) {
        blob_reset(&b);
        if (!blob_put_json(&b, text.c_str()))
            state.SkipWithError("blob_put_json failed");
        benchmark::DoNotOptimize(b.buf);
    }
    blob_free(&b);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK_CAPTURE(BM_PutJsonFresh, canada, "canada.json")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PutJsonFresh, citm_catalog, "citm_catalog.json")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PutJsonFresh, twitter, "twitter.json")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PutJsonReused, canada, "canada.json")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PutJsonReused, citm_catalog, "citm_catalog.json")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PutJsonReused, twitter, "twitter.json")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
