// The library beside its peers, on each benchmark document, in one run.
//
// Benchmark names read group/library/document; bench/report.py turns the
// JSON output into the comparison table. Throughput is MB/s of the JSON
// input, except for the "to_json" group (MB/s of the JSON written) and the
// "build" group (ns per item).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "corpus.h"
#include "library.h"
#include "peers.h"

#ifdef VORMAK_HAVE_JSONC
#include <json.h>
#endif
#ifdef VORMAK_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace {

using bench::Document;
using bench::have;
using bench::missing;
using bench::set_bytes;

// ---- JSON text to binary tree ----------------------------------------------

void to_tree_vormak(benchmark::State &state, const Document *doc)
{
    // The functions named here should match the library calls made below, so that the row is
    // reported as missing before one of them is needed.
    if (!have(blob_init, blob_free, blob_put_json))
        return missing(state);
    // Initialising and freeing the blob are inside the loop, so the growth of its buffer is timed
    // with the conversion.
    for (auto _ : state) {
        struct blob b;
        blob_init(&b, nullptr, 0);
        int ok = blob_put_json(&b, doc->text.c_str());
        benchmark::DoNotOptimize(b.buf);
        blob_free(&b);
        // Checked after blob_free, so that the failing run releases its blob too.
        if (ok != 1) {
            state.SkipWithError("blob_put_json returned 0");
            break;
        }
    }
    set_bytes(state, doc->text.size());
}

// The same conversion into a blob that keeps its buffer between runs: the
// difference to the fresh blob is the cost of growing the buffer.
void to_tree_vormak_reused(benchmark::State &state, const Document *doc)
{
    if (!have(blob_init, blob_free, blob_put_json, blob_field_set_raw_len))
        return missing(state);
    struct blob b;
    blob_init(&b, nullptr, 0);
    for (auto _ : state) {
        // Has to come before each conversion, so that the document goes into an empty root and not
        // behind the previous one. The first run grows the buffer; later runs find it large
        // enough.
        blob_field_set_raw_len(b.buf, 4);  // empty root, capacity kept
        if (blob_put_json(&b, doc->text.c_str()) != 1) {
            state.SkipWithError("blob_put_json returned 0");
            break;
        }
        benchmark::DoNotOptimize(b.buf);
    }
    // The break above lands here too, so the one blob is freed on success and failure alike.
    blob_free(&b);
    set_bytes(state, doc->text.size());
}

#ifdef VORMAK_HAVE_RAPIDJSON
// RapidJSON's reader driving the library's writers: separates the writers'
// share of blob_put_json from the decoder's.
void to_tree_rapidjson_blob(benchmark::State &state, const Document *doc)
{
    if (!bench::have_writers())
        return missing(state);
    for (auto _ : state) {
        struct blob b;
        blob_init(&b, nullptr, 0);
        // Parsing and writing happen together in this call, and the result is kept until the blob
        // has been freed.
        bool ok = bench::blob_from_writers(&b, doc->text);
        benchmark::DoNotOptimize(b.buf);
        blob_free(&b);
        if (!ok) {
            state.SkipWithError("document does not fit in a blob");
            break;
        }
    }
    set_bytes(state, doc->text.size());
}

// Default flags, as in the other JSON-to-tree rows of RapidJSON.
void to_tree_rapidjson_dom(benchmark::State &state, const Document *doc)
{
    for (auto _ : state) {
        // A new Document per run, so allocating and destroying the tree is part of the time, as
        // the fresh blob is in the library's row.
        rapidjson::Document d;
        d.Parse(doc->text.c_str());
        benchmark::DoNotOptimize(d.IsObject());
    }
    set_bytes(state, doc->text.size());
}
#endif

#if defined(VORMAK_HAVE_RAPIDJSON) && defined(VORMAK_HAVE_MSGPACK)
// The counterpart of to_tree_rapidjson_blob with MessagePack as the output: the buffer is set up
// and destroyed in each run, so its growth is timed, and the error is looked at once it is gone.
void to_tree_rapidjson_msgpack(benchmark::State &state, const Document *doc)
{
    for (auto _ : state) {
        msgpack_sbuffer sbuf;
        msgpack_sbuffer_init(&sbuf);
        bool ok = bench::msgpack_from_json(&sbuf, doc->text);
        benchmark::DoNotOptimize(sbuf.data);
        msgpack_sbuffer_destroy(&sbuf);
        if (!ok) {
            state.SkipWithError("parse error");
            break;
        }
    }
    set_bytes(state, doc->text.size());
}
#endif

#ifdef VORMAK_HAVE_JSONC
void to_tree_jsonc(benchmark::State &state, const Document *doc)
{
    for (auto _ : state) {
        json_object *o = json_tokener_parse(doc->text.c_str());
        benchmark::DoNotOptimize(o);
        // Drops the only reference, which frees the whole tree within the timed part.
        json_object_put(o);
    }
    set_bytes(state, doc->text.size());
}
#endif

#ifdef VORMAK_HAVE_SIMDJSON
// The parser is reused between runs, as simdjson is meant to be used.
void to_tree_simdjson(benchmark::State &state, const Document *doc)
{
    // simdjson reads in blocks that may reach past the end of the text, so it needs this padded
    // copy; it is made once, before timing.
    simdjson::padded_string text(doc->text);
    // Owns the memory that a parsed element refers to, so an element is valid only until the next
    // parse.
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element e;
        if (parser.parse(text).get(e) != simdjson::SUCCESS) {
            state.SkipWithError("parse error");
            break;
        }
        benchmark::DoNotOptimize(e);
    }
    set_bytes(state, doc->text.size());
}
#endif

// ---- The bare decoder ------------------------------------------------------

void decode_vormak(benchmark::State &state, const Document *doc, int precise)
{
    if (!have(JSON_DecodeObject))
        return missing(state);
    // Left uninitialised because only its address is passed on, to serve as a handle that is not
    // null.
    int token;
    JsonDecoder d = bench::noop_decoder(&token, precise);
    for (auto _ : state) {
        JsonHandle h = JSON_DecodeObject(&d, doc->text.c_str(), doc->text.size());
        if (!h) {
            // The message may be null when a callback caused the failure, hence the fallback text.
            state.SkipWithError(d.errorMessage ? d.errorMessage : "callback failed");
            break;
        }
        benchmark::DoNotOptimize(h);
    }
    set_bytes(state, doc->text.size());
}

#ifdef VORMAK_HAVE_RAPIDJSON
// RapidJSON takes its parse flags at compile time, so the fast and the precise path are separate
// instances of this function. The handler accepts each event and does nothing, which matches the
// library's no-op callbacks.
template <unsigned Flags>
void decode_rapidjson(benchmark::State &state, const Document *doc)
{
    for (auto _ : state) {
        rapidjson::BaseReaderHandler<> h;
        rapidjson::Reader reader;
        rapidjson::StringStream ss(doc->text.c_str());
        if (reader.Parse<Flags>(ss, h).IsError()) {
            state.SkipWithError("parse error");
            break;
        }
    }
    set_bytes(state, doc->text.size());
}
#endif

// ---- Binary tree to JSON text (MB/s of the text written) -------------------

// flags 0 is blob_field_to_json's text; BLOB_JSON_EXACT the exact text.
void to_json_vormak(benchmark::State &state, const Document *doc, unsigned flags)
{
    if (!have(blob_field_to_json, blob_field_to_json_opts, blob_field_first_child))
        return missing(state);
    struct blob b;
    // The blob is built before the loop, so only writing the text is timed. Without a blob there
    // is nothing to write, and the row is reported as missing with this reason.
    if (!bench::build_blob(&b, doc->text))
        return missing(state, "no blob: conversion failed or missing");
    // Points into b's buffer, so b must not change or be freed before the loop ends.
    const blob_field *top = blob_field_first_child(b.buf);
    size_t out = 0;
    for (auto _ : state) {
        // Flags of 0 go through the plain function, so that the default row measures the entry
        // point callers use, not the one with options.
        char *s = flags ? blob_field_to_json_opts(top, flags) : blob_field_to_json(top);
        if (!s) {
            state.SkipWithError("blob_field_to_json returned null");
            break;
        }
        // The length is taken in the first run only, which keeps strlen out of the later ones.
        if (out == 0)
            out = std::strlen(s);
        benchmark::DoNotOptimize(s);
        std::free(s);
    }
    blob_free(&b);
    set_bytes(state, out);
}

#ifdef VORMAK_HAVE_RAPIDJSON
// The Document is parsed once, untimed, with full precision: it holds the
// same values as the blob the library writes from.
void to_json_rapidjson(benchmark::State &state, const Document *doc)
{
    rapidjson::Document d;
    d.Parse<rapidjson::kParseFullPrecisionFlag>(doc->text.c_str());
    size_t out = 0;
    for (auto _ : state) {
        // Made anew in each run, so growing the output is timed here as it is for the library,
        // which returns a new block each time.
        rapidjson::StringBuffer sb;
        rapidjson::Writer<rapidjson::StringBuffer> w(sb);
        d.Accept(w);
        // The writer's buffer knows its size, so reading it in each run costs no scan.
        out = sb.GetSize();
        benchmark::DoNotOptimize(sb.GetString());
    }
    set_bytes(state, out);
}
#endif

#ifdef VORMAK_HAVE_JSONC
void to_json_jsonc(benchmark::State &state, const Document *doc)
{
    json_object *o = json_tokener_parse(doc->text.c_str());
    size_t out = 0;
    for (auto _ : state) {
        // The returned string belongs to o, which keeps its print buffer for the next call. It
        // must not be freed here, and the later runs write into memory that is already there.
        const char *s = json_object_to_json_string_length(o, JSON_C_TO_STRING_PLAIN, &out);
        benchmark::DoNotOptimize(s);
    }
    // Frees the object together with the string it owns, so it has to follow the loop.
    json_object_put(o);
    set_bytes(state, out);
}
#endif

// ---- The encoder over one in-memory tree (MB/s of the JSON input) ----------

#ifdef VORMAK_HAVE_RAPIDJSON
std::shared_ptr<bench::Tree> tree_of(const Document *doc)
{
    // Both encoder rows get their tree from here, so they walk the same nodes and differ only in
    // the code that writes the text.
    auto tree = std::make_shared<bench::Tree>();
    bench::tree_from_json(doc->text, *tree);
    return tree;
}

void encode_vormak(benchmark::State &state, const Document *doc)
{
    if (!have(JSON_EncodeObject))
        return missing(state);
    auto tree = tree_of(doc);
    for (auto _ : state) {
        // A new encoder per run, so no cursor or error message carries over from the run before.
        JsonEncoder e = bench::tree_encoder();
        // With no caller buffer the encoder has to find memory for its output itself, which puts
        // that cost into the time.
        char *s = JSON_EncodeObject(&tree->root(), &e, nullptr, 0);
        if (!s) {
            state.SkipWithError(e.errorMessage ? e.errorMessage : "encoder failed");
            break;
        }
        benchmark::DoNotOptimize(s);
        // Only output that lies on the heap is the caller's to free.
        if (e.outOnHeap)
            std::free(s);
    }
    // Counts the input text, as encode_rapidjson does, so the ratio of the two rates is the ratio
    // of their times even if the written texts differ in length.
    set_bytes(state, doc->text.size());
}

void encode_rapidjson(benchmark::State &state, const Document *doc)
{
    auto tree = tree_of(doc);
    for (auto _ : state) {
        rapidjson::StringBuffer sb;
        rapidjson::Writer<rapidjson::StringBuffer> w(sb);
        // write_tree plays the tree into the writer, event by event; the new StringBuffer makes
        // the growth of the output part of the time.
        bench::write_tree(tree->root(), w);
        benchmark::DoNotOptimize(sb.GetString());
    }
    set_bytes(state, doc->text.size());
}
#endif

// ---- Building, ns per item -------------------------------------------------

constexpr size_t kItems = 4096;

// Three lists of kItems entries, filled in step by items() and shared by the library's and
// MessagePack's rows.
struct Items {
    std::vector<int64_t> ints;
    std::vector<std::string> strings;
    std::vector<double> reals;
};

// Integers of every width, short strings like the documents' keys, and reals
// of which a quarter are exact in single precision.
const Items &items()
{
    static const Items it = [] {
        Items v;
        // A fixed seed, so the same items come out in each execution. It must not be zero, since
        // the shifts and xors below would then yield zero for ever.
        uint64_t x = 88172645463325252ull;
        static const char *const words[] = {
            "id",          "name", "screen_name", "created_at",   "text",
            "coordinates", "type", "areaNames",   "performances", "profile_image_url_https"};
        for (size_t k = 0; k < kItems; ++k) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            // The shifts leave 7, 15, 31 and 63 bits, so with a sign the values fit 8, 16, 32 and
            // 64 bits in turn.
            static const int shifts[] = {57, 49, 33, 1};
            int64_t n = static_cast<int64_t>(x >> shifts[k % 4]);
            // Every third value is negated, starting with the first. The shift by at least 1 keeps
            // n from being negative, so the negation cannot overflow.
            v.ints.push_back(k % 3 ? n : -n);
            // For k = 12 this is words[2] followed by 12, "screen_name12".
            v.strings.push_back(std::string(words[k % 10]) + std::to_string(k % 97));
            // Every fourth entry is a small multiple of a quarter, exact in single precision: k =
            // 8 gives 2.0. The others come from a division by 7, which seldom ends in a short
            // binary fraction.
            v.reals.push_back(k % 4 ? static_cast<double>(n) / 7.0 - 1e3
                                    : static_cast<double>(k) * 0.25);
        }
        return v;
    }();
    return it;
}

enum class Kind { ints, strings, reals };

// Appends the kItems values of one kind straight to b, with no array opened around them.
// pack_items does the same for MessagePack, and the two must stay alike for the rows to be
// comparable.
void put_items(struct blob *b, Kind kind)
{
    const Items &it = items();
    switch (kind) {
    case Kind::ints:
        for (int64_t v : it.ints)
            blob_put_int(b, v);
        break;
    case Kind::strings:
        for (const std::string &s : it.strings)
            blob_put_string(b, s.c_str());
        break;
    case Kind::reals:
        for (double v : it.reals)
            blob_put_real(b, v);
        break;
    }
}

// fresh: a new blob each run, so its growth is part of the cost; reused: the
// buffer is kept and only emptied.
void build_vormak(benchmark::State &state, Kind kind, bool fresh)
{
    if (!have(blob_init, blob_free, blob_put_int, blob_put_string, blob_put_real,
              blob_field_set_raw_len))
        return missing(state);
    struct blob b;
    // Gives the first fresh run a valid blob to free and the reused runs the buffer they keep.
    blob_init(&b, nullptr, 0);
    for (auto _ : state) {
        if (fresh) {
            // The blob of the previous run is freed at the start of the next, so the last one is
            // left for the blob_free after the loop.
            blob_free(&b);
            blob_init(&b, nullptr, 0);
        } else {
            blob_field_set_raw_len(b.buf, 4);
        }
        put_items(&b, kind);
        benchmark::DoNotOptimize(b.buf);
    }
    blob_free(&b);
    // Each run puts 4096 items, so 1000 runs count as 4096000.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kItems));
}

#ifdef VORMAK_HAVE_MSGPACK
void pack_items(msgpack_packer *pk, Kind kind)
{
    const Items &it = items();
    switch (kind) {
    case Kind::ints:
        for (int64_t v : it.ints)
            msgpack_pack_int64(pk, v);
        break;
    case Kind::strings:
        for (const std::string &s : it.strings) {
            size_t n = std::strlen(s.c_str());  // blob_put_string measures it too
            // MessagePack writes the length and the bytes in two calls; both must be given the
            // same n, or the following items would be misread.
            msgpack_pack_str(pk, n);
            msgpack_pack_str_body(pk, s.c_str(), n);
        }
        break;
    case Kind::reals:
        for (double v : it.reals)
            msgpack_pack_double(pk, v);
        break;
    }
}

// Follows build_vormak step by step: fresh destroys and sets up the buffer in each run, while
// reused clears it, which resets the size and keeps the allocation.
void build_msgpack(benchmark::State &state, Kind kind, bool fresh)
{
    msgpack_sbuffer sbuf;
    msgpack_sbuffer_init(&sbuf);
    for (auto _ : state) {
        if (fresh) {
            msgpack_sbuffer_destroy(&sbuf);
            msgpack_sbuffer_init(&sbuf);
        } else {
            msgpack_sbuffer_clear(&sbuf);
        }
        msgpack_packer pk;
        // The packer holds only a pointer to the buffer and its write function, so making a new
        // one per run adds next to nothing.
        msgpack_packer_init(&pk, &sbuf, msgpack_sbuffer_write);
        pack_items(&pk, kind);
        benchmark::DoNotOptimize(sbuf.data);
    }
    msgpack_sbuffer_destroy(&sbuf);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kItems));
}
#endif

// ---- Registration ------------------------------------------------------------

void add(const std::string &name, std::function<void(benchmark::State &)> fn)
{
    // fn is captured by value because the benchmark runs long after add has returned.
    benchmark::RegisterBenchmark(name.c_str(), [fn](benchmark::State &s) {
        fn(s);
    })->Unit(benchmark::kMicrosecond);
}

void register_all()
{
    for (const Document &doc : bench::corpus()) {
        // The lambdas copy this pointer and use it when the benchmarks run, so the corpus must
        // stay in place until then.
        const Document *d = &doc;
        const std::string f = "/" + doc.name;
        add("to_tree/vormak" + f, [d](auto &s) { to_tree_vormak(s, d); });
        add("to_tree/vormak_reused_blob" + f, [d](auto &s) { to_tree_vormak_reused(s, d); });
#ifdef VORMAK_HAVE_RAPIDJSON
        add("to_tree/rapidjson_sax_blob_writers" + f,
            [d](auto &s) { to_tree_rapidjson_blob(s, d); });
#endif
#if defined(VORMAK_HAVE_RAPIDJSON) && defined(VORMAK_HAVE_MSGPACK)
        add("to_tree/rapidjson_sax_msgpack" + f, [d](auto &s) { to_tree_rapidjson_msgpack(s, d); });
#endif
#ifdef VORMAK_HAVE_RAPIDJSON
        add("to_tree/rapidjson_dom" + f, [d](auto &s) { to_tree_rapidjson_dom(s, d); });
#endif
#ifdef VORMAK_HAVE_JSONC
        add("to_tree/jsonc" + f, [d](auto &s) { to_tree_jsonc(s, d); });
#endif
#ifdef VORMAK_HAVE_SIMDJSON
        add("to_tree/simdjson_dom" + f, [d](auto &s) { to_tree_simdjson(s, d); });
#endif

        // The last argument selects the number path, 0 for fast and 1 for precise. The RapidJSON
        // rows below make the same choice through their parse flags.
        add("decode_fast/vormak" + f, [d](auto &s) { decode_vormak(s, d, 0); });
        add("decode_precise/vormak" + f, [d](auto &s) { decode_vormak(s, d, 1); });
#ifdef VORMAK_HAVE_RAPIDJSON
        add("decode_fast/rapidjson_sax" + f,
            [d](auto &s) { decode_rapidjson<rapidjson::kParseDefaultFlags>(s, d); });
        add("decode_precise/rapidjson_sax_full_precision" + f,
            [d](auto &s) { decode_rapidjson<rapidjson::kParseFullPrecisionFlag>(s, d); });
#endif

        add("to_json/vormak" + f, [d](auto &s) { to_json_vormak(s, d, 0); });
        add("to_json/vormak_exact" + f, [d](auto &s) { to_json_vormak(s, d, BLOB_JSON_EXACT); });
#ifdef VORMAK_HAVE_RAPIDJSON
        add("to_json/rapidjson_writer" + f, [d](auto &s) { to_json_rapidjson(s, d); });
#endif
#ifdef VORMAK_HAVE_JSONC
        add("to_json/jsonc" + f, [d](auto &s) { to_json_jsonc(s, d); });
#endif

#ifdef VORMAK_HAVE_RAPIDJSON
        add("encode/vormak" + f, [d](auto &s) { encode_vormak(s, d); });
        add("encode/rapidjson_writer" + f, [d](auto &s) { encode_rapidjson(s, d); });
#endif
    }
    // The names go into the benchmark names, giving for example build/vormak/int_fresh.
    static const std::pair<const char *, Kind> kinds[] = {
        {"int", Kind::ints}, {"string", Kind::strings}, {"real", Kind::reals}};
    for (bool fresh : {false, true}) {
        for (const auto &[kname, kind] : kinds) {
            const std::string col = std::string("/") + kname + (fresh ? "_fresh" : "_reused");
            add("build/vormak" + col,
                [kind = kind, fresh](auto &s) { build_vormak(s, kind, fresh); });
#ifdef VORMAK_HAVE_MSGPACK
            add("build/msgpack" + col,
                [kind = kind, fresh](auto &s) { build_msgpack(s, kind, fresh); });
#endif
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    // Registration has to come first, as run_benchmarks can only run what is registered by then.
    register_all();
    return bench::run_benchmarks(argc, argv);
}
