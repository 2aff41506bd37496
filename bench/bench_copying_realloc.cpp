// The library's growth under a realloc that always moves the block
// (copying_realloc.c), on generated documents of about 1, 4 and 9 MB of blob:
// rings of coordinate pairs, as in a map's outlines,
//   [[[-65.613616999999991,43.420273000000002],...],...]
// whose text is longer than their blob, so that blob_field_to_json's text
// outgrows its first estimate (the blob's size) and grows inside the library;
// blob_put_json and a loop of blob_put_* appends grow the blob's buffer.
// Growth by a fixed step copies the whole text or buffer at every step, a
// cost that grows with the square of the size; growth by a factor copies a
// bounded multiple of the final size, so the time per MB stays the same for
// every size.
//
// The C library keeps freed memory mapped for the run (copying_realloc.h), so
// that the figures show the copies, not the kernel's page zeroing.
//
// Throughput is MB/s of blob; names read copying/<way>/<size>. Counters:
// moves (reallocs per run) and copied_per_byte (bytes copied per byte of
// blob). In sanitizer builds realloc is the sanitizer's and nothing is
// counted.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "copying_realloc.h"
#include "library.h"

namespace {

using bench::have;
using bench::missing;

constexpr size_t kPairsPerRing = 200;
// Blob bytes of a ring: its header, and per pair an array header and two
// DOUBLE fields.
constexpr uint32_t kRingBytes = 4 + kPairsPerRing * (4 + 2 * 12);

struct Rings {
    std::vector<double> values;  // x, y of each pair, ring after ring
    std::string text;
    uint32_t blob_bytes = 0;
};

void append_number(std::string &text, double v)
{
    char buf[32];
    text.append(buf, static_cast<size_t>(std::snprintf(buf, sizeof buf, "%.17g", v)));
}

// Rings whose blob comes to just below target bytes; coordinates of 17
// significant digits, none of them exact in single precision.
Rings generate(uint32_t target)
{
    Rings r;
    uint64_t x = 88172645463325252ull;
    const size_t rings = (target - 8) / kRingBytes;
    r.text = "[";
    for (size_t k = 0; k < rings; ++k) {
        r.text += k ? ",[" : "[";
        for (size_t p = 0; p < kPairsPerRing; ++p) {
            r.text += p ? ",[" : "[";
            for (int c = 0; c < 2; ++c) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                const double unit = static_cast<double>(x >> 11) / 9007199254740992.0;
                const double v = c ? 40.0 + 20.0 * unit : -80.0 + 30.0 * unit;
                r.values.push_back(v);
                if (c)
                    r.text += ',';
                append_number(r.text, v);
            }
            r.text += ']';
        }
        r.text += ']';
    }
    r.text += ']';
    return r;
}

const Rings &rings(uint32_t target)
{
    return bench::made_once(target, generate);
}

bool have_library()
{
    return have(blob_init, blob_free, blob_put_real, blob_open_array, blob_close_array,
                blob_field_raw_len, blob_field_first_child, blob_put_json, blob_field_to_json);
}

// The blob of r through the appends.
void append_rings(struct blob *b, const Rings &r)
{
    blob_offset top = blob_open_array(b);
    for (size_t k = 0; k < r.values.size(); k += 2 * kPairsPerRing) {
        blob_offset ring = blob_open_array(b);
        for (size_t p = k; p < k + 2 * kPairsPerRing; p += 2) {
            blob_offset pair = blob_open_array(b);
            blob_put_real(b, r.values[p]);
            blob_put_real(b, r.values[p + 1]);
            blob_close_array(b, pair);
        }
        blob_close_array(b, ring);
    }
    blob_close_array(b, top);
}

// The realloc moves and copied bytes since it was made, per run, as counters.
struct Moves {
    size_t moves = copying_realloc_moves();
    size_t copied = copying_realloc_copied();
    void report(benchmark::State &state, uint32_t blob_bytes) const
    {
        const auto runs = static_cast<double>(state.iterations());
        state.counters["moves"] = static_cast<double>(copying_realloc_moves() - moves) / runs;
        state.counters["copied_per_byte"] =
            static_cast<double>(copying_realloc_copied() - copied) / runs / blob_bytes;
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blob_bytes));
    }
};

void to_json(benchmark::State &state, uint32_t target)
{
    if (!have_library())
        return missing(state);
    const Rings &r = rings(target);
    struct blob b;
    blob_init(&b, nullptr, 0);
    append_rings(&b, r);
    const blob_field *root = blob_field_first_child(b.buf);
    const uint32_t bytes = blob_field_raw_len(root);
    const Moves before;
    bench::time_to_json(state, root);
    before.report(state, bytes);
    blob_free(&b);
}

// A fresh blob per run, built by build(b, r), which tells whether it
// succeeded; failure names the call that failed.
template <class Build>
void builds(benchmark::State &state, uint32_t target, Build build, const char *failure)
{
    if (!have_library())
        return missing(state);
    const Rings &r = rings(target);
    uint32_t bytes = 0;
    const Moves before;
    for (auto _ : state) {
        struct blob b;
        blob_init(&b, nullptr, 0);
        const bool ok = build(&b, r);
        bytes = blob_field_raw_len(b.buf);
        benchmark::DoNotOptimize(b.buf);
        blob_free(&b);
        if (!ok) {
            state.SkipWithError(failure);
            break;
        }
    }
    before.report(state, bytes);
}

void put_json(benchmark::State &state, uint32_t target)
{
    builds(
        state, target,
        [](struct blob *b, const Rings &r) { return blob_put_json(b, r.text.c_str()) == 1; },
        "blob_put_json failed");
}

void appends(benchmark::State &state, uint32_t target)
{
    builds(
        state, target,
        [](struct blob *b, const Rings &r) {
            append_rings(b, r);
            return true;
        },
        "the appends failed");
}

void register_all()
{
    bench::for_each_size([](const std::string &col, uint32_t t) {
        using bench::register_ms;
        register_ms("copying/to_json" + col, [t](benchmark::State &s) { to_json(s, t); });
        register_ms("copying/put_json" + col, [t](benchmark::State &s) { put_json(s, t); });
        register_ms("copying/appends" + col, [t](benchmark::State &s) { appends(s, t); });
    });
}

}  // namespace

int main(int argc, char **argv)
{
    copying_realloc_keep_memory();
    if (!copying_realloc_active())
        std::fprintf(stderr, "realloc is the sanitizer's here: nothing is copied on purpose\n");
    register_all();
    return bench::run_benchmarks(argc, argv);
}
