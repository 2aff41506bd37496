// Allocation failure at every point of whole operations: the blob writers,
// the decoder (through its allocation callbacks) and the encoder (through
// its). blob_put_json, blob_init_from_json and blob_field_to_json are failed
// the same way in their own suites (test_json_to_blob, test_blob_json). For each k the
// k-th allocation of the operation fails; each run must give the failure
// result, leak nothing and leave the blob as the operation promises. The
// number of allocation points each operation reaches is printed.
#include <gtest/gtest.h>

#include <cerrno>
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
using test_support::nested_document;
using test_support::report_points;
using test_support::Snapshot;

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
    return blob_put_int(b, static_cast<int64_t>((uint64_t{1} << (i % 64)) + uint64_t(i))) !=
           nullptr;
}
bool put_real(blob *b, int i, const blob_field *)
{
    return blob_put_real(b, i * 0.1) != nullptr;
}
bool put_bool(blob *b, int i, const blob_field *)
{
    return blob_put_bool(b, i & 1) != nullptr;
}
bool put_attr(blob *b, int, const blob_field *attr)
{
    return blob_put_attr(b, attr) != nullptr;
}
bool put_binary(blob *b, int i, const blob_field *)
{
    const std::vector<unsigned char> data(static_cast<size_t>(i * 53 % 900),
                                          static_cast<unsigned char>(i));
    return blob_put_binary(b, data.data(), static_cast<uint32_t>(data.size())) != nullptr;
}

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

constexpr Step kSteps[] = {put_string, put_int,    put_real,  put_bool,
                           put_attr,   open_close, put_binary};
constexpr int kStepCount = sizeof kSteps / sizeof kSteps[0];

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
            const bool ok = kSteps[i % kStepCount](&b, i, attr);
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

// ---- The decoder, through its allocation callbacks ---------------------------

struct DecodeLog {
    long containers = 0;
    long released = 0;
    long values = 0;
};

DecodeLog *log_of(void *ud)
{
    return static_cast<DecodeLog *>(ud);
}
JsonHandle next_value(void *ud)
{
    return reinterpret_cast<JsonHandle>(++log_of(ud)->values);
}
JsonHandle on_container(void *ud)
{
    ++log_of(ud)->containers;
    return next_value(ud);
}
JsonHandle on_string(void *ud, char *, char *)
{
    return next_value(ud);
}
JsonHandle on_int(void *ud, int32_t)
{
    return next_value(ud);
}
JsonHandle on_long(void *ud, int64_t)
{
    return next_value(ud);
}
JsonHandle on_ulong(void *ud, uint64_t)
{
    return next_value(ud);
}
JsonHandle on_double(void *ud, double)
{
    return next_value(ud);
}
int on_key(void *, JsonHandle, JsonHandle, JsonHandle)
{
    return 1;
}
int on_item(void *, JsonHandle, JsonHandle)
{
    return 1;
}
void on_release(void *ud, JsonHandle)
{
    ++log_of(ud)->released;
}
// Plain calls of the C library, wrapped by the injector like any other.
void *dec_malloc(size_t n)
{
    return std::malloc(n);
}
void *dec_realloc(void *p, size_t n)
{
    return std::realloc(p, n);
}
void dec_free(void *p)
{
    std::free(p);
}

JsonDecoder counting_decoder(DecodeLog *log)
{
    return JsonDecoder{on_string,   on_key,       on_item,      next_value, next_value,
                       next_value,  on_container, on_container, on_int,     on_long,
                       on_ulong,    on_double,    on_release,   dec_malloc, dec_free,
                       dec_realloc, nullptr,      nullptr,      1,          log};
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
    const std::string doc = nested_document();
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
    const std::string doc = nested_document();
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

Value *value_of(void *obj)
{
    return static_cast<Value *>(obj);
}
// The index of the current child, kept in the context's own word.
size_t cursor_of(const JsonTypeContext *ctx)
{
    return reinterpret_cast<uintptr_t>(ctx->callbackState);
}
void set_cursor(JsonTypeContext *ctx, size_t i)
{
    ctx->callbackState = reinterpret_cast<void *>(uintptr_t{i});
}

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
int64_t enc_long(void *obj, JsonTypeContext *)
{
    return value_of(obj)->number;
}
uint64_t enc_ulong(void *obj, JsonTypeContext *)
{
    return static_cast<uint64_t>(value_of(obj)->number);
}
int32_t enc_int(void *obj, JsonTypeContext *)
{
    return static_cast<int32_t>(value_of(obj)->number);
}
double enc_double(void *obj, JsonTypeContext *)
{
    return static_cast<double>(value_of(obj)->number) / 8;
}
int enc_next(void *obj, JsonTypeContext *ctx)
{
    const size_t i = cursor_of(ctx);
    set_cursor(ctx, i + 1);
    return i < value_of(obj)->children.size();
}
void enc_end_children(void *, JsonTypeContext *) {}
void *enc_child(void *obj, JsonTypeContext *ctx)
{
    return &value_of(obj)->children[cursor_of(ctx) - 1];
}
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

// ---- Reading a JSON file -------------------------------------------------------

// A read that does not bring the whole file, short or failed, refuses the
// file before its text is decoded: the blob is unchanged, the text's block
// freed, errno as the failed read left it.
TEST(FaultInjection, FileReadThatFallsShortRefusesTheFile)
{
    for (const char *content : {"7", "[1,2]"}) {
        const std::string path = ::testing::TempDir() + "vormak_read_fault.json";
        std::FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(content, f);
        std::fclose(f);
        const long sizes[] = {0, static_cast<long>(std::strlen(content)) - 1, -1};
        for (long most : sizes) {
            SCOPED_TRACE(std::string(content) + ", at most " + std::to_string(most));
            Blob b;
            ASSERT_NE(blob_put_int(&b.b, 5), nullptr);
            const Snapshot before(b.b);
            fi::reset();
            blob_json_error e = test_support::poisoned_error();
            errno = 0;
            fi::arm_read(most);
            const int result = blob_put_json_from_file_ex(&b.b, path.c_str(), &e);
            const int error = errno;
            const bool fired = fi::read_fired();
            fi::reset();
            ASSERT_TRUE(fired);
            EXPECT_EQ(result, 0);
            test_support::expect_record(e, "the file could not be read in full", 0, 0, 0);
            if (most < 0) {
                EXPECT_EQ(error, EIO);
            }
            EXPECT_TRUE(Snapshot(b.b) == before);
            EXPECT_EQ(fi::live_blocks(), 0);
            // The plain call refuses it alike.
            fi::arm_read(most);
            EXPECT_EQ(blob_put_json_from_file(&b.b, path.c_str()), 0);
            EXPECT_TRUE(fi::read_fired());
            fi::reset();
            EXPECT_TRUE(Snapshot(b.b) == before);
        }
        // Unfaulted, the same file is read.
        Blob b;
        EXPECT_EQ(blob_put_json_from_file(&b.b, path.c_str()), 1);
        std::remove(path.c_str());
    }
}

}  // namespace
