// Cost per MB of blob as documents grow towards BLOB_MAX_SIZE.
//
// Generated documents of about 1, 4 and 9 MB of blob: an array of records
// such as
//   {"id":70001,"name":"item-70001","score":12.25,"ratio":0.142857142857143,
//    "flags":[true,false,null],"tags":["t17","beta"],"pos":{"x":-3.5,"y":7.1}}
// The same records are built three ways: blob_put_json on the whole text, a
// loop of blob_put_* appends, and blob_field_to_json of the result. The
// "_interleaved" variants make one small allocation per record that stays
// alive while the blob grows, as a real program has them: the blob's buffer
// then cannot simply grow in place at the end of the heap. For blob_put_json
// that means one call per record, appending to the same blob.
//
// Throughput is MB/s of blob; names read scale/<way>/<size>. A constant
// cost per MB gives the same figure for each size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "library.h"

namespace {

using bench::have;
using bench::missing;

struct Record {
    int64_t id;
    std::string name, tag;
    double score, ratio, x, y;
};

Record record(int64_t k)
{
    return {70001 + k * 37,
            "item-" + std::to_string(k),
            "t" + std::to_string(k % 101),
            static_cast<double>(k % 400) * 0.25,
            static_cast<double>(k % 1000) / 7.0,
            static_cast<double>(k % 80) * 0.5 - 20.0,
            static_cast<double>(k % 9973) / 3.0};
}

std::string json_number(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    std::string s(buf);
    if (s.find_first_of(".e") == std::string::npos)
        s += ".0";  // keep it a real, as the appends write it
    return s;
}

std::string record_json(const Record &r)
{
    return "{\"id\":" + std::to_string(r.id) + ",\"name\":\"" + r.name +
           "\",\"score\":" + json_number(r.score) + ",\"ratio\":" + json_number(r.ratio) +
           ",\"flags\":[true,false,null],\"tags\":[\"" + r.tag +
           "\",\"beta\"],\"pos\":{\"x\":" + json_number(r.x) + ",\"y\":" + json_number(r.y) + "}}";
}

void append_record(struct blob *b, const Record &r)
{
    blob_offset t = blob_open_table(b);
    blob_put_string(b, "id");
    blob_put_int(b, r.id);
    blob_put_string(b, "name");
    blob_put_string(b, r.name.c_str());
    blob_put_string(b, "score");
    blob_put_real(b, r.score);
    blob_put_string(b, "ratio");
    blob_put_real(b, r.ratio);
    blob_put_string(b, "flags");
    blob_offset f = blob_open_array(b);
    blob_put_int(b, 1);
    blob_put_int(b, 0);
    blob_put_int(b, 0);
    blob_close_array(b, f);
    blob_put_string(b, "tags");
    blob_offset g = blob_open_array(b);
    blob_put_string(b, r.tag.c_str());
    blob_put_string(b, "beta");
    blob_close_array(b, g);
    blob_put_string(b, "pos");
    blob_offset p = blob_open_table(b);
    blob_put_string(b, "x");
    blob_put_real(b, r.x);
    blob_put_string(b, "y");
    blob_put_real(b, r.y);
    blob_close_table(b, p);
    blob_close_table(b, t);
}

struct Generated {
    std::vector<Record> records;
    std::vector<std::string> texts;  // one per record
    std::string text;                // the whole array
    uint32_t blob_bytes = 0;         // root length of the appended blob
};

// An array of records whose blob comes to just below target bytes.
Generated generate(uint32_t target)
{
    Generated g;
    struct blob b;
    blob_init(&b, nullptr, 0);
    blob_offset top = blob_open_array(&b);
    for (int64_t k = 0; blob_field_raw_len(b.buf) + 256 < target; ++k) {
        g.records.push_back(record(k));
        append_record(&b, g.records.back());
    }
    blob_close_array(&b, top);
    g.blob_bytes = blob_field_raw_len(b.buf);
    blob_free(&b);
    g.text = "[";
    for (const Record &r : g.records) {
        g.texts.push_back(record_json(r));
        if (g.text.size() > 1)
            g.text += ',';
        g.text += g.texts.back();
    }
    g.text += ']';
    return g;
}

const Generated &generated(uint32_t target)
{
    return bench::made_once(target, generate);
}

bool have_appends()
{
    return have(blob_init, blob_free, blob_put_string, blob_put_int, blob_put_real, blob_open_array,
                blob_open_table, blob_close_array, blob_close_table, blob_field_raw_len,
                blob_field_first_child);
}

// Small blocks of a few sizes, one per record, released after the run.
struct Interleaved {
    std::vector<void *> blocks;
    void add(size_t k) { blocks.push_back(std::malloc(24 + (k % 5) * 24)); }
    void release()
    {
        for (void *p : blocks)
            std::free(p);
        blocks.clear();
    }
};

void put_json(benchmark::State &state, uint32_t target, bool interleaved)
{
    if (!have_appends() || !have(blob_put_json))
        return missing(state);
    const Generated &g = generated(target);
    Interleaved other;
    for (auto _ : state) {
        struct blob b;
        blob_init(&b, nullptr, 0);
        bool ok = true;
        if (interleaved) {
            blob_offset top = blob_open_array(&b);
            for (size_t k = 0; k < g.texts.size() && ok; ++k) {
                ok = blob_put_json(&b, g.texts[k].c_str()) == 1;
                other.add(k);
            }
            blob_close_array(&b, top);
        } else {
            ok = blob_put_json(&b, g.text.c_str()) == 1;
        }
        bool same = blob_field_raw_len(b.buf) == g.blob_bytes;
        benchmark::DoNotOptimize(b.buf);
        state.PauseTiming();
        blob_free(&b);
        other.release();
        state.ResumeTiming();
        if (!ok || !same) {
            state.SkipWithError(ok ? "blob differs from the appended one" : "blob_put_json failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g.blob_bytes));
}

void appends(benchmark::State &state, uint32_t target, bool interleaved)
{
    if (!have_appends())
        return missing(state);
    const Generated &g = generated(target);
    Interleaved other;
    for (auto _ : state) {
        struct blob b;
        blob_init(&b, nullptr, 0);
        blob_offset top = blob_open_array(&b);
        for (size_t k = 0; k < g.records.size(); ++k) {
            append_record(&b, g.records[k]);
            if (interleaved)
                other.add(k);
        }
        blob_close_array(&b, top);
        benchmark::DoNotOptimize(b.buf);
        state.PauseTiming();
        blob_free(&b);
        other.release();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g.blob_bytes));
}

void to_json(benchmark::State &state, uint32_t target)
{
    if (!have_appends() || !have(blob_field_to_json))
        return missing(state);
    const Generated &g = generated(target);
    struct blob b;
    blob_init(&b, nullptr, 0);
    blob_offset top = blob_open_array(&b);
    for (const Record &r : g.records)
        append_record(&b, r);
    blob_close_array(&b, top);
    const blob_field *root = blob_field_first_child(b.buf);
    bench::time_to_json(state, root);
    blob_free(&b);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g.blob_bytes));
}

void register_all()
{
    bench::for_each_size([](const std::string &col, uint32_t t) {
        using bench::register_ms;
        register_ms("scale/put_json" + col, [t](benchmark::State &s) { put_json(s, t, false); });
        register_ms("scale/put_json_interleaved" + col,
                    [t](benchmark::State &s) { put_json(s, t, true); });
        register_ms("scale/appends" + col, [t](benchmark::State &s) { appends(s, t, false); });
        register_ms("scale/appends_interleaved" + col,
                    [t](benchmark::State &s) { appends(s, t, true); });
        register_ms("scale/to_json" + col, [t](benchmark::State &s) { to_json(s, t); });
    });
}

}  // namespace

int main(int argc, char **argv)
{
    register_all();
    return bench::run_benchmarks(argc, argv);
}
