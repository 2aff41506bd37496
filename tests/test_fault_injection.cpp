// Allocation failure at every point of whole operations: the blob writers,
// blob_put_json, blob_init_from_json, blob_field_to_json, the decoder (through
// its allocation callbacks) and the encoder (through its). For each k the
// k-th allocation of the operation fails; each run must give the failure
// result, leak nothing and leave the blob as the operation promises. The
// number of allocation points each operation reaches is printed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fault_injection.h"
#include "test_support.h"
#include "vormak/blob.h"
#include "vormak/blob_json.h"
#include "vormak/json_decode.h"
#include "vormak/json_encode.h"

namespace {

namespace fi = fault_injection;

using test_support::Blob;

void report_points(const char *operation, long points)
{
    std::printf("[ points   ] %s: %ld allocation points\n", operation, points);
    ::testing::Test::RecordProperty(operation, static_cast<int>(points));
}

// What a failed append must leave exactly as it was.
struct Snapshot {
    uint32_t capacity;
    const blob_field *buf;
    std::vector<unsigned char> root;

    explicit Snapshot(const blob &b)
        : capacity(b.capacity), buf(b.buf),
          root(test_support::root_bytes(b))
    {
    }
    bool operator==(const Snapshot &o) const
    {
        return capacity == o.capacity && buf == o.buf && root == o.root;
    }
};

const unsigned char *bytes_of(const blob_field *f) { return reinterpret_cast<const unsigned char *>(f); }

bool is_container(const blob_field *f)
{
    const int t = blob_field_type(f);
    return t == BLOB_FIELD_ARRAY || t == BLOB_FIELD_TABLE;
}

// Empty containers of the tree that do not end where the root ends. In a blob
// built from a document without empty containers, such a container is one
// that was opened and never closed: its children follow it as siblings.
void unclosed(const blob_field *root, const blob_field *f, std::vector<uint32_t> *out)
{
    const unsigned char *root_end = bytes_of(root) + blob_field_raw_len(root);
    for (blob_field *c = blob_field_first_child(f); c; c = blob_field_next_child(f, c)) {
        if (!is_container(c))
            continue;
        if (blob_field_raw_len(c) == 4 && bytes_of(c) + 4 != root_end)
            out->push_back(static_cast<uint32_t>(bytes_of(c) - bytes_of(root)));
        unclosed(root, c, out);
    }
}

// One well-formed root, every container closed, the fields before `from`
// (a byte offset in the root) unchanged.
::testing::AssertionResult closed_and_kept(const blob &b, const Snapshot &before)
{
    const blob_field *root = b.buf;
    if (!blob_field_check(root, blob_field_raw_pad_len(root)) || blob_field_raw_pad_len(root) > b.capacity)
        return ::testing::AssertionFailure() << "the blob is not well-formed";
    std::vector<uint32_t> open;
    unclosed(root, root, &open);
    if (!open.empty())
        return ::testing::AssertionFailure() << "container at offset " << open[0] << " left open";
    const size_t kept = before.root.size();
    if (blob_field_raw_pad_len(root) < kept ||
        std::memcmp(bytes_of(root) + 4, before.root.data() + 4, kept - 4) != 0)
        return ::testing::AssertionFailure() << "the fields already there changed";
    return ::testing::AssertionSuccess();
}

// A document of some size: nested tables and arrays (none empty), strings
// longer than the decoder's stack scratch, integers of every width, reals.
std::string document()
{
    std::string doc = "{\"name\":\"fault injection\",\"items\":[";
    for (int i = 0; i < 300; ++i) {
        if (i)
            doc += ',';
        doc += "{\"id\":" + std::to_string(i * 7919) + ",\"big\":" +
               std::to_string(int64_t{1} << (i % 63)) + ",\"real\":" + std::to_string(i) +
               ".25,\"tags\":[\"" + std::string(static_cast<size_t>(i % 90), 'x') +
               "\",true,null,-" + std::to_string(i) + "]}";
    }
    doc += "],\"last\":[[1,[2,[3]]]]}";
    return doc;
}

// ---- Blob writers ----------------------------------------------------------

// One append of the sequence below; returns whether it succeeded.
using Step = bool (*)(blob *b, int i, const blob_field *attr);

bool put_string(blob *b, int i, const blob_field *)
{
    const std::string s(static_cast<size_t>(i * 37 % 700), static_cast<char>('a' + i % 26));
    return blob_put_string(b, s.c_str()) != nullptr;
}
bool put_int(blob *b, int i, const blob_field *)
{
    return blob_put_int(b, static_cast<int64_t>((uint64_t{1} << (i % 64)) + uint64_t(i))) != nullptr;
}
bool put_real(blob *b, int i, const blob_field *) { return blob_put_real(b, i * 0.1) != nullptr; }
bool put_bool(blob *b, int i, const blob_field *) { return blob_put_bool(b, i & 1) != nullptr; }
bool put_attr(blob *b, int, const blob_field *attr) { return blob_put_attr(b, attr) != nullptr; }

// An empty table opened and closed; a failed open must leave an offset that
// the close ignores.
bool open_close(blob *b, int i, const blob_field *)
{
    const Snapshot before(*b);
    const blob_offset off = (i & 1) ? blob_open_array(b) : blob_open_table(b);
    const bool grew = blob_field_raw_pad_len(b->buf) != before.root.size();
    blob_close_table(b, off);
    return grew;
}

constexpr Step kSteps[] = {put_string, put_int, put_real, put_bool, put_attr, open_close};

TEST(FaultInjection, FailedAppendsLeaveTheBlobExactlyAsItWas)
{
    // A table to copy in with blob_put_attr, from a blob of its own.
    Blob source;
    const blob_offset t = blob_open_table(&source.b);
    blob_put_string(&source.b, "key");
    blob_put_string(&source.b, std::string(300, 'v').c_str());
    blob_close_table(&source.b, t);
    const blob_field *attr = blob_field_first_child(source.b.buf);

    constexpr int kAppends = 1200;
    const long points = fi::for_each_allocation_failure([&](long k) {
        fi::disarm();
        blob b;
        blob_init(&b, nullptr, 0);
        fi::arm(k);
        int failures = 0;
        for (int i = 0; i < kAppends; ++i) {
            const bool fired_before = fi::fired();
            const Snapshot before(b);
            const bool ok = kSteps[i % 6](&b, i, attr);
            if (fi::fired() != fired_before) {
                ++failures;
                EXPECT_FALSE(ok) << "append " << i << " with allocation " << k << " failing";
                EXPECT_TRUE(Snapshot(b) == before) << "append " << i << " changed the blob";
            } else {
                EXPECT_TRUE(ok) << "append " << i;
            }
        }
        fi::disarm();
        EXPECT_EQ(failures, fi::fired() ? 1 : 0);
        EXPECT_TRUE(blob_field_check(b.buf, blob_field_raw_pad_len(b.buf)));
        blob_free(&b);
        EXPECT_EQ(fi::live_blocks(), 0) << "allocation " << k;
    });
    report_points("blob writers", points);
    EXPECT_GT(points, 5);
}

// ---- blob_put_json -----------------------------------------------------------

TEST(FaultInjection, FailedPutJsonReturnsZeroWithEveryContainerClosed)
{
    const std::string doc = document();
    const long points = fi::for_each_allocation_failure([&](long k) {
        fi::disarm();
        blob b;
        blob_init(&b, nullptr, 0);
        blob_put_int(&b, 42);
        const Snapshot before(b);
        fi::arm(k);
        const int r = blob_put_json(&b, doc.c_str());
        const bool failed = fi::fired();
        fi::disarm();
        SCOPED_TRACE(k);
        EXPECT_EQ(r, failed ? 0 : 1);
        EXPECT_TRUE(closed_and_kept(b, before));
        blob_free(&b);
        EXPECT_EQ(fi::live_blocks(), 0);
    });
    report_points("blob_put_json", points);
    EXPECT_GT(points, 5);
}

// ---- blob_init_from_json -----------------------------------------------------

// Allocations of blob_init_from_json: the temporary blob's blob_init, the
// parse, the destination's blob_init, then the copies.
struct InitPoints {
    long temporary_init = 1;
    long destination_init = 0;
    long total = 0;
};

InitPoints init_points(const std::string &doc)
{
    InitPoints p;
    fi::reset();
    Blob probe;
    const long parse_start = fi::allocations();
    EXPECT_EQ(blob_put_json(&probe.b, doc.c_str()), 1);
    p.destination_init = fi::allocations() - parse_start + 2;
    blob out;
    fi::reset();
    EXPECT_EQ(blob_init_from_json(&out, doc.c_str()), 1);
    p.total = fi::allocations();
    blob_free(&out);
    return p;
}

TEST(FaultInjection, FailedInitFromJsonLeavesTheRecordAndLeaksNothing)
{
    const std::string doc = document();
    const InitPoints p = init_points(doc);
    ASSERT_GT(p.total, p.destination_init);  // the copies grow the destination
    for (long k = 1; k <= p.total; ++k) {
        if (k == p.temporary_init || k == p.destination_init)
            continue;  // blob_init stops the process (death test below)
        SCOPED_TRACE(k);
        fi::reset();
        Blob d;
        blob_put_int(&d.b, 42);
        const Snapshot before(d.b);
        fi::arm(k);
        EXPECT_EQ(blob_init_from_json(&d.b, doc.c_str()), 0);
        EXPECT_TRUE(fi::fired());
        fi::disarm();
        EXPECT_TRUE(Snapshot(d.b) == before);
        EXPECT_EQ(fi::live_blocks(), 1);  // d's own buffer
    }
    report_points("blob_init_from_json", p.total);
}

// blob_init cannot report a failed allocation: it stops the process.
TEST(FaultInjectionDeathTest, InitFromJsonStopsWhenABlobInitAllocationFails)
{
    const std::string doc = document();
    const InitPoints p = init_points(doc);
    for (long k : {p.temporary_init, p.destination_init}) {
        SCOPED_TRACE(k);
        EXPECT_DEATH(
            {
                blob d;
                fi::reset();
                fi::arm(k);
                blob_init_from_json(&d, doc.c_str());
            },
            "buf->buf");
    }
}

// ---- blob_field_to_json ------------------------------------------------------

// The text starts at the size of the field's payload and grows when it
// needs more: strings of control characters take six times their length.
// Each form of the text, the exact ones with a BINARY field and ill-formed
// UTF-8 among the strings, fails the same way.
TEST(FaultInjection, FailedToJsonGivesNullAndLeaksNothing)
{
    Blob b;
    ASSERT_EQ(blob_put_json(&b.b, document().c_str()), 1);
    for (int i = 0; i < 40; ++i)
        ASSERT_NE(blob_put_string(&b.b, std::string(100 + i, static_cast<char>(1 + i % 31)).c_str()),
                  nullptr);
    ASSERT_NE(blob_put_string(&b.b, std::string(300, '\xff').c_str()), nullptr);
    unsigned char binary[4 + 500] = {BLOB_FIELD_BINARY, 0, (4 + 500) >> 8, (4 + 500) & 0xff};
    std::memset(binary + 4, 'x', 500);
    ASSERT_NE(blob_put_attr(&b.b, reinterpret_cast<const blob_field *>(binary)), nullptr);

    const struct {
        const char *name;
        char *(*convert)(const blob_field *);
    } forms[] = {
        {"blob_field_to_json", [](const blob_field *f) { return blob_field_to_json(f); }},
        {"blob_field_to_json_opts(PRETTY)",
         [](const blob_field *f) { return blob_field_to_json_opts(f, BLOB_JSON_PRETTY); }},
        {"blob_field_to_json_opts(EXACT)",
         [](const blob_field *f) { return blob_field_to_json_opts(f, BLOB_JSON_EXACT); }},
        {"blob_field_to_json_opts(PRETTY | EXACT)",
         [](const blob_field *f) {
             return blob_field_to_json_opts(f, BLOB_JSON_PRETTY | BLOB_JSON_EXACT);
         }},
    };
    for (const auto &form : forms) {
        SCOPED_TRACE(form.name);
        char *full = form.convert(b.b.buf);
        ASSERT_NE(full, nullptr);
        const std::string expected = full;
        std::free(full);

        const long points = fi::for_each_allocation_failure([&](long k) {
            fi::arm(k);
            char *text = form.convert(b.b.buf);
            const bool failed = fi::fired();
            fi::disarm();
            SCOPED_TRACE(k);
            if (failed) {
                EXPECT_EQ(text, nullptr);
            } else {
                ASSERT_NE(text, nullptr);
                EXPECT_EQ(std::string(text), expected);
            }
            std::free(text);
            EXPECT_EQ(fi::live_blocks(), 0);
        });
        report_points(form.name, points);
        EXPECT_GT(points, 10);
    }
}

// ---- The decoder, through its allocation callbacks ---------------------------

struct DecodeLog {
    long containers = 0;
    long released = 0;
    long values = 0;
};

DecodeLog *log_of(void *ud) { return static_cast<DecodeLog *>(ud); }
JsonHandle next_value(void *ud) { return reinterpret_cast<JsonHandle>(++log_of(ud)->values); }
JsonHandle on_container(void *ud)
{
    ++log_of(ud)->containers;
    return next_value(ud);
}
JsonHandle on_string(void *ud, char *, char *) { return next_value(ud); }
JsonHandle on_int(void *ud, int32_t) { return next_value(ud); }
JsonHandle on_long(void *ud, int64_t) { return next_value(ud); }
JsonHandle on_ulong(void *ud, uint64_t) { return next_value(ud); }
JsonHandle on_double(void *ud, double) { return next_value(ud); }
int on_key(void *, JsonHandle, JsonHandle, JsonHandle) { return 1; }
int on_item(void *, JsonHandle, JsonHandle) { return 1; }
void on_release(void *ud, JsonHandle) { ++log_of(ud)->released; }
// Plain calls of the C library, wrapped by the injector like any other.
void *dec_malloc(size_t n) { return std::malloc(n); }
void *dec_realloc(void *p, size_t n) { return std::realloc(p, n); }
void dec_free(void *p) { std::free(p); }

JsonDecoder counting_decoder(DecodeLog *log)
{
    return JsonDecoder{on_string,    on_key,     on_item,     next_value, next_value,
                       next_value,   on_container, on_container, on_int,  on_long,
                       on_ulong,     on_double,  on_release,  dec_malloc, dec_free,
                       dec_realloc,  nullptr,    nullptr,     1,          log};
}

// A run that fails for memory reports it, releases the containers it opened
// (the document has no empty array, so every one of them) and frees its block.
void expect_failed_for_memory(JsonHandle h, const JsonDecoder &dec, const DecodeLog &log)
{
    EXPECT_EQ(h, nullptr);
    ASSERT_NE(dec.errorMessage, nullptr);
    EXPECT_STREQ(dec.errorMessage, "Could not reserve memory block");
    EXPECT_GE(log.released, log.containers);
}

TEST(FaultInjection, DecoderScratchFailureGivesItsMessageAndLeaksNothing)
{
    const std::string doc = document();
    const long points = fi::for_each_allocation_failure([&](long k) {
        DecodeLog log;
        JsonDecoder dec = counting_decoder(&log);
        fi::arm(k);
        JsonHandle h = JSON_DecodeObject(&dec, doc.c_str(), doc.size());
        const bool failed = fi::fired();
        fi::disarm();
        SCOPED_TRACE(k);
        if (failed)
            expect_failed_for_memory(h, dec, log);
        else
            EXPECT_NE(h, nullptr);
        EXPECT_EQ(fi::live_blocks(), 0);
    });
    report_points("JSON_DecodeObject", points);
    EXPECT_EQ(points, 1);  // one scratch block per run at most
}

// decode_any with a heap scratch block too small for the strings: reallocFunc.
TEST(FaultInjection, DecoderScratchGrowthFailureReleasesTheBlockOnce)
{
    const std::string doc = document();
    const long points = fi::for_each_allocation_failure([&](long k) {
        DecodeLog log;
        JsonDecoder dec = counting_decoder(&log);
        fi::disarm();
        char *block = static_cast<char *>(std::malloc(8));
        JsonDecodeState s{};
        s.cursor = doc.c_str();
        s.end = doc.c_str() + doc.size();
        s.scratchStart = block;
        s.scratchEnd = block + 8;
        s.scratchOnHeap = 1;
        s.userData = &log;
        s.decoder = &dec;
        fi::arm(k);
        JsonHandle h = decode_any(&s);
        const bool failed = fi::fired();
        fi::disarm();
        if (s.scratchOnHeap)
            std::free(s.scratchStart);
        SCOPED_TRACE(k);
        if (failed)
            expect_failed_for_memory(h, dec, log);
        else
            EXPECT_NE(h, nullptr);
        EXPECT_EQ(fi::live_blocks(), 0);
    });
    report_points("decode_any (heap scratch)", points);
    EXPECT_GE(points, 1);
}

// ---- The encoder, through its allocation callbacks ---------------------------

struct Value {
    int kind = JSON_KIND_NULL;
    std::string text;  // string content, or member name of the children below
    int64_t number = 0;
    std::vector<Value> children;
    std::vector<std::string> names;  // for objects
};

Value make_value(int kind, std::string text = "", int64_t number = 0)
{
    Value v;
    v.kind = kind;
    v.text = std::move(text);
    v.number = number;
    return v;
}

Value *value_of(void *obj) { return static_cast<Value *>(obj); }
// The index of the current child, kept in the context's own word.
size_t cursor_of(const JsonTypeContext *ctx) { return reinterpret_cast<uintptr_t>(ctx->callbackState); }
void set_cursor(JsonTypeContext *ctx, size_t i) { ctx->callbackState = reinterpret_cast<void *>(uintptr_t{i}); }

void enc_begin(void *obj, JsonTypeContext *ctx, JsonEncoder *)
{
    ctx->kind = value_of(obj)->kind;
    set_cursor(ctx, 0);
}
void enc_end(void *, JsonTypeContext *) {}
const char *enc_string(void *obj, JsonTypeContext *, size_t *n)
{
    *n = value_of(obj)->text.size();
    return value_of(obj)->text.data();
}
int64_t enc_long(void *obj, JsonTypeContext *) { return value_of(obj)->number; }
uint64_t enc_ulong(void *obj, JsonTypeContext *) { return static_cast<uint64_t>(value_of(obj)->number); }
int32_t enc_int(void *obj, JsonTypeContext *) { return static_cast<int32_t>(value_of(obj)->number); }
double enc_double(void *obj, JsonTypeContext *) { return static_cast<double>(value_of(obj)->number) / 8; }
int enc_next(void *obj, JsonTypeContext *ctx)
{
    const size_t i = cursor_of(ctx);
    set_cursor(ctx, i + 1);
    return i < value_of(obj)->children.size();
}
void enc_end_children(void *, JsonTypeContext *) {}
void *enc_child(void *obj, JsonTypeContext *ctx) { return &value_of(obj)->children[cursor_of(ctx) - 1]; }
const char *enc_name(void *obj, JsonTypeContext *ctx, size_t *n)
{
    const std::string &name = value_of(obj)->names[cursor_of(ctx) - 1];
    *n = name.size();
    return name.data();
}

// About 200 KB of indented text: the heap block grows from 32 KiB several
// times.
Value encoder_tree()
{
    Value top = make_value(JSON_KIND_OBJECT);
    for (int i = 0; i < 400; ++i) {
        Value member = make_value(JSON_KIND_ARRAY);
        member.children.push_back(
            make_value(JSON_KIND_UTF8, std::string(200, static_cast<char>('a' + i % 26))));
        member.children.push_back(make_value(JSON_KIND_LONG, "", int64_t{i} * 1000003));
        member.children.push_back(make_value(JSON_KIND_DOUBLE, "", i));
        member.children.push_back(make_value(JSON_KIND_TRUE));
        top.children.push_back(member);
        top.names.push_back("member " + std::to_string(i));
    }
    return top;
}

JsonEncoder tree_encoder()
{
    JsonEncoder enc{};
    enc.beginValue = enc_begin;
    enc.endValue = enc_end;
    enc.getString = enc_string;
    enc.getLong = enc_long;
    enc.getUnsignedLong = enc_ulong;
    enc.getInteger = enc_int;
    enc.getDouble = enc_double;
    enc.nextChild = enc_next;
    enc.endChildren = enc_end_children;
    enc.getChild = enc_child;
    enc.getChildName = enc_name;
    enc.mallocFunc = dec_malloc;
    enc.reallocFunc = dec_realloc;
    enc.freeFunc = dec_free;
    enc.indentWidth = 2;
    return enc;
}

// Fails each allocation of an encoding into `buffer` (null: the encoder's own
// first block) and returns the number of allocation points.
long encoder_points(Value &tree, char *buffer, size_t size)
{
    JsonEncoder ref = tree_encoder();
    char *full = JSON_EncodeObject(&tree, &ref, buffer, size);
    EXPECT_NE(full, nullptr);
    const std::string expected = full ? full : "";
    if (full != buffer)
        std::free(full);

    return fi::for_each_allocation_failure([&](long k) {
        JsonEncoder enc = tree_encoder();
        fi::arm(k);
        char *text = JSON_EncodeObject(&tree, &enc, buffer, size);
        const bool failed = fi::fired();
        fi::disarm();
        SCOPED_TRACE(k);
        if (failed) {
            EXPECT_EQ(text, nullptr);
            EXPECT_STREQ(enc.errorMessage, "Could not reserve memory block");
            // The first block of an encoder without a buffer names the top
            // value; a failed growth names none.
            EXPECT_EQ(enc.errorObject, (k == 1 && !buffer) ? &tree : nullptr);
        } else {
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(std::string(text), expected);
            if (text != buffer)
                std::free(text);
        }
        EXPECT_EQ(fi::live_blocks(), 0);
    });
}

TEST(FaultInjection, FailedEncoderAllocationGivesItsMessageAndLeaksNothing)
{
    Value tree = encoder_tree();
    const long own = encoder_points(tree, nullptr, 0);
    report_points("JSON_EncodeObject (own block)", own);
    EXPECT_GE(own, 3);  // the first block and two growths

    char buffer[1024];
    const long caller = encoder_points(tree, buffer, sizeof buffer);
    report_points("JSON_EncodeObject (caller buffer)", caller);
    EXPECT_GE(caller, 4);
}

}  // namespace
