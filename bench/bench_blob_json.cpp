// blob_field_to_json on blobs built once from the benchmark documents, in MB/s
// of the JSON text written. "Pretty" is the indented form the pretty dump
// prints, starting at depth 1; "exact" the exact text.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "blob_json_internal.h"
#include "corpus.h"
#include "vormak/blob.h"
#include "vormak/blob_json.h"

namespace {

// Converts the document to a blob once, outside the timed loop, then times field_json_text
// together with the free of its result. A null text ends the loop with an error, and the blob is
// still freed on the way out.
void BM_ToJson(benchmark::State &state, const char *name, int indent, bool exact = false)
{
    const std::string text = bench::read_document(name);
    blob b;
    blob_init(&b, nullptr, 0);
    if (!blob_put_json(&b, text.c_str())) {
        // SkipWithError only marks the run as failed and does not leave the function, so the blob
        // has to be freed and the return made by hand.
        state.SkipWithError("blob_put_json failed");
        blob_free(&b);
        return;
    }
    // doc points into b's buffer, so b must stay unchanged and unfreed until the loop is over.
    const blob_field *doc = blob_field_first_child(b.buf);
    size_t written = 0;
    for (auto _ : state) {
        char *json = vormak::field_json_text(doc, indent, exact);
        if (!json) {
            state.SkipWithError("conversion returned null");
            break;
        }
        // Runs convert the same field, so the length is taken once and the scan stays out of the
        // later runs.
        if (written == 0)
            written = std::strlen(json);
        benchmark::DoNotOptimize(json);
        std::free(json);
    }
    blob_free(&b);
    // Bytes per run times runs: a text of 2000000 bytes over 50 runs counts as 100000000.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * written));
}

}  // namespace

BENCHMARK_CAPTURE(BM_ToJson, canada, "canada.json", -1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToJson, citm_catalog, "citm_catalog.json", -1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToJson, twitter, "twitter.json", -1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToJson, canada_pretty, "canada.json", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToJson, citm_catalog_pretty, "citm_catalog.json", 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToJson, twitter_pretty, "twitter.json", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToJson, canada_exact, "canada.json", -1, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToJson, citm_catalog_exact, "citm_catalog.json", -1, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToJson, twitter_exact, "twitter.json", -1, true)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
