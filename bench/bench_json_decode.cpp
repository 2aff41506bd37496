// JSON_DecodeObject with no-op callbacks on the benchmark documents, in MB/s
// of JSON text, on the fast and the precise number paths.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "corpus.h"
#include "vormak/json_decode.h"

namespace {

int g_token;  // every constructor returns its address: a non-null handle

JsonHandle make(void *)
{
    return &g_token;
}
JsonHandle make_string(void *, char *, char *)
{
    return &g_token;
}
JsonHandle make_integer(void *, int32_t)
{
    return &g_token;
}
JsonHandle make_long(void *, int64_t)
{
    return &g_token;
}
JsonHandle make_ulong(void *, uint64_t)
{
    return &g_token;
}
JsonHandle make_double(void *, double)
{
    return &g_token;
}
// Returning 1 reports success to the decoder, as add_item does for arrays.
int add_key(void *, JsonHandle, JsonHandle, JsonHandle)
{
    return 1;
}
int add_item(void *, JsonHandle, JsonHandle)
{
    return 1;
}
// Nothing to release: the handles all point at g_token, which is not on the heap.
void release(void *, JsonHandle) {}

// The braces zero the fields not set below, so errorMessage starts out null and BM_Decode can test
// it.
JsonDecoder noop_decoder(int precise)
{
    JsonDecoder d{};
    d.newString = make_string;
    d.objectAddKey = add_key;
    d.arrayAddItem = add_item;
    d.newTrue = make;
    d.newFalse = make;
    d.newNull = make;
    d.newObject = make;
    d.newArray = make;
    d.newInteger = make_integer;
    d.newLong = make_long;
    d.newUnsignedLong = make_ulong;
    d.newDouble = make_double;
    d.releaseObject = release;
    d.mallocFunc = std::malloc;
    d.freeFunc = std::free;
    d.reallocFunc = std::realloc;
    d.usePreciseFloat = precise;
    return d;
}

// One decoder serves all the iterations, and a failed decode ends the loop, so no run starts with
// a message left by an earlier one.
void BM_Decode(benchmark::State &state, const bench::Document *doc, int precise)
{
    JsonDecoder d = noop_decoder(precise);
    for (auto _ : state) {
        JsonHandle h = JSON_DecodeObject(&d, doc->text.c_str(), doc->text.size());
        // A null handle without a message is reported as a failed callback; a message counts as
        // failure even beside a handle.
        if (!h || d.errorMessage) {
            state.SkipWithError(d.errorMessage ? d.errorMessage : "a callback failed");
            break;
        }
        benchmark::DoNotOptimize(h);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc->text.size()));
}

// Initialising this constant registers the benchmarks before main starts. The address of each
// document is kept until the benchmarks run, so corpus() has to return storage that outlives this
// lambda.
const bool g_registered = [] {
    for (const bench::Document &doc : bench::corpus()) {
        benchmark::RegisterBenchmark(("decode_fast/" + doc.name).c_str(), BM_Decode, &doc, 0);
        benchmark::RegisterBenchmark(("decode_precise/" + doc.name).c_str(), BM_Decode, &doc, 1);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
