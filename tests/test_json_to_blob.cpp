// JSON text to blob fields: the value-to-field table, container handles, the
// closing of open containers on failure, the file rules, UTF-8 strings and
// allocation failure.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fault_injection.h"
#include "test_support.h"
#include "vormak/blob.h"
#include "vormak/blob_json.h"

namespace {

namespace fs = std::filesystem;

using test_support::Blob;
using test_support::captured_stdout;
using test_support::expect_record;
using test_support::json_files_below;
using test_support::poisoned_error;
using test_support::read_file;
using test_support::report_points;
using test_support::Snapshot;
using test_support::to_json;

const unsigned char *bytes(const blob &b)
{
    return reinterpret_cast<const unsigned char *>(b.buf);
}

using test_support::padded;
using test_support::raw_len_at;
using test_support::type_at;
using test_support::well_formed;
using test_support::word_at;

// The root's bytes from offset `from` on, as 32-bit words in hexadecimal
// separated by spaces.
std::string root_hex(const blob &b, uint32_t from = 0)
{
    const unsigned char *p = bytes(b);
    std::string out;
    char w[9];
    for (uint32_t i = from; i < padded(raw_len_at(p)); i += 4) {
        std::snprintf(w, sizeof w, "%08x", static_cast<unsigned>(word_at(p + i)));
        if (i != from)
            out += ' ';
        out += w;
    }
    return out;
}

// ---- blob_put_json ----------------------------------------------------------

struct PutCase {
    const char *json;
    int result;
    const char *root;     // the whole root afterwards
    const char *stdout_;  // what the call wrote on standard output
};

// Test output names a case by its text.
void PrintTo(const PutCase &c, std::ostream *os)
{
    *os << '"' << c.json << '"';
}

const PutCase kPutCases[] = {
    // The worked example: a table holding the key k and the INT8 1.
    {R"({"k":1})", 1, "09000018 0a000014 02000006 6b000000 03000005 01000000", ""},
    {"true", 1, "0900000c 03000005 01000000", ""},
    {"false", 1, "0900000c 03000005 00000000", ""},
    {"null", 1, "0900000c 03000005 00000000", ""},
    {"300", 1, "0900000c 04000006 012c0000", ""},
    {"-2147483648", 1, "0900000c 05000008 80000000", ""},
    {"18446744073709551615", 1, "0900000c 03000005 ff000000", ""},
    {"9223372036854775808", 1, "09000010 0600000c 80000000 00000000", ""},
    {"0.5", 1, "0900000c 07000008 3f000000", ""},
    {"0.1", 1, "09000010 0800000c 3fb99999 9999999a", ""},
    {"0.30000000000000004", 1, "09000010 0800000c 3fd33333 33333334", ""},
    {"1.7976931348623157e308", 1, "09000010 0800000c 7fefffff ffffffff", ""},
    {R"("")", 1, "0900000c 02000005 00000000", ""},
    // The string ends at the decoded NUL.
    {R"("a\u0000b")", 1, "0900000c 02000006 61000000", ""},
    {R"("0123456789abcdefghij\u0000xyz")", 1,
     "09000020 02000019 30313233 34353637 38396162 63646566 6768696a 00000000", ""},
    {R"("ab\u0000c\u0000")", 1, "0900000c 02000007 61620000", ""},
    {R"("\u00e9\u0000\u00e9")", 1, "0900000c 02000007 c3a90000", ""},
    {R"("\n\u0000")", 1, "0900000c 02000006 0a000000", ""},
    {"[]", 1, "09000008 09000004", ""},
    {"{}", 1, "09000008 0a000004", ""},
    {"[[]]", 1, "0900000c 09000008 09000004", ""},
    {R"({"a":[1,2],"b":{}})", 1,
     "09000030 0a00002c 02000006 61000000 09000014 03000005 01000000 03000005 02000000 "
     "02000006 62000000 0a000004",
     ""},
    {R"({"a":1,})", 1, "09000018 0a000014 02000006 61000000 03000005 01000000", ""},
    // Failures keep what was appended and close every container opened.
    {"[1,2", 0, "09000018 09000014 03000005 01000000 03000005 02000000", ""},
    {"[1,]", 0, "09000010 0900000c 03000005 01000000", "release object\n"},
    {"[[[\"x", 0, "09000010 0900000c 09000008 09000004", ""},
    {R"({"a" 1})", 0, "09000010 0a00000c 02000006 61000000", ""},
    {R"({1:2})", 0, "09000010 0a00000c 03000005 01000000", ""},
    {R"({["a"]:1})", 0, "09000014 0a000010 0900000c 02000006 61000000", ""},
    {R"({"a":1 "b":2})", 0, "09000018 0a000014 02000006 61000000 03000005 01000000", ""},
    // Trailing data: the scalar's handle changes nothing, the closed array
    // stays as it is.
    {"1 x", 0, "0900000c 03000005 01000000", ""},
    {"[1] x", 0, "09000010 0900000c 03000005 01000000", ""},
    {"", 0, "09000004", ""},
    {"  ", 0, "09000004", ""},
};

class PutJson : public ::testing::TestWithParam<PutCase> {};

TEST_P(PutJson, AppendsFieldsAndClosesContainers)
{
    const PutCase &c = GetParam();
    Blob b;
    int r = 0;
    const std::string out = captured_stdout([&] { r = blob_put_json(&b.b, c.json); });
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(root_hex(b.b), c.root);
    EXPECT_EQ(out, c.stdout_);
    EXPECT_TRUE(well_formed(b.b));
    // The _ex call: the same blob, nothing on standard output.
    Blob quiet;
    blob_json_error e = poisoned_error();
    const std::string ex_out = captured_stdout([&] { r = blob_put_json_ex(&quiet.b, c.json, &e); });
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(root_hex(quiet.b), c.root);
    EXPECT_EQ(ex_out, "");
}

INSTANTIATE_TEST_SUITE_P(Texts, PutJson, ::testing::ValuesIn(kPutCases));

TEST(PutJsonTest, AppendsAfterFieldsAlreadyThere)
{
    Blob b;
    EXPECT_EQ(blob_put_json(&b.b, "1"), 1);
    EXPECT_EQ(blob_put_json(&b.b, "2"), 1);
    EXPECT_EQ(root_hex(b.b), "09000014 03000005 01000000 03000005 02000000");
}

TEST(PutJsonTest, WritesBackThroughBlobToJson)
{
    Blob b;
    EXPECT_EQ(blob_put_json(&b.b, R"({"a":1,"b":[true,null,"x"],"c":2.5})"), 1);
    EXPECT_EQ(to_json(b.b.buf), R"([{"a":1,"b":[1,0,"x"],"c":2.500000}])");
}

TEST(PutJsonTest, NullTextStops)
{
    Blob b;
    const char *json = nullptr;
    EXPECT_DEATH(blob_put_json(&b.b, json), "Assertion `json' failed");
}

// A blob whose root holds `len` bytes: one STRING field after the root header.
void fill_to(blob *b, uint32_t len)
{
    std::string s(len - 4 - 5, 'x');  // 4 for the root header, 5 for the field's header and NUL
    ASSERT_NE(blob_put_string(b, s.c_str()), nullptr);
    ASSERT_EQ(raw_len_at(bytes(*b)), len);
}

struct LimitCase {
    uint32_t room;  // bytes left below BLOB_MAX_SIZE
    const char *json;
    const char *tail;  // the root's words after the filler string
};

// Near the size limit the appends that do not fit fail; a container that
// could not be opened has the null handle and closes nothing.
// JSON nested as deep as the decoder allows gives a blob that the image
// check accepts, so such a blob can be stored and read back.
TEST(PutJsonTest, DeepestJsonGivesABlobThatPassesTheCheck)
{
    const std::string deepest = std::string(1024, '[') + std::string(1024, ']');
    Blob b;
    ASSERT_EQ(blob_put_json(&b.b, deepest.c_str()), 1);
    EXPECT_TRUE(blob_field_check(b.b.buf, blob_field_raw_pad_len(b.b.buf)));
}

TEST(PutJsonTest, AppendsThatReachTheSizeLimitFailAndCloseWhatWasOpened)
{
    const LimitCase cases[] = {
        {4, "[]", ""},
        {4, "1", ""},
        {4, R"({"k":1})", ""},
        {8, "[[]]", "09000004"},
        {8, "[1]", "09000004"},
        {12, "[1]", "09000004"},
        {16, "[1,2]", "0900000c 03000005 01000000"},
    };
    for (const LimitCase &c : cases) {
        SCOPED_TRACE(c.json);
        Blob b;
        uint32_t start = BLOB_MAX_SIZE - c.room;
        fill_to(&b.b, start);
        EXPECT_EQ(blob_put_json(&b.b, c.json), 0);
        EXPECT_EQ(root_hex(b.b, start), c.tail);
        EXPECT_TRUE(well_formed(b.b));
    }
}

bool is_scalar_root(const blob &b)
{
    int t = type_at(bytes(b) + 4);
    return t != BLOB_FIELD_ARRAY && t != BLOB_FIELD_TABLE;
}

// Every conformance file, accepted or not, leaves a well-formed blob, and
// blob_init_from_json accepts exactly the accepted containers.
TEST(PutJsonTest, EveryConformanceFileLeavesAWellFormedBlob)
{
    for (const fs::path &path : json_files_below(VORMAK_TEST_DATA_DIR "/conformance")) {
        SCOPED_TRACE(path.string());
        const std::string text = read_file(path);
        Blob b;
        int r = 0, init_r = 0;
        blob init;
        (void)captured_stdout([&] {
            r = blob_put_json(&b.b, text.c_str());
            init_r = blob_init_from_json(&init, text.c_str());
        });
        EXPECT_EQ(init_r, r && !is_scalar_root(b.b));
        EXPECT_TRUE(well_formed(b.b));
        if (r && !is_scalar_root(b.b)) {
            EXPECT_TRUE(well_formed(init));
            blob_free(&init);
        }
    }
}

// ---- Allocation failure ----------------------------------------------------

// A few kilobytes of nested objects and arrays with every kind of value and
// strings longer than the decoder's stack scratch, so that both the blob's
// growth and the decoder's heap scratch are allocation points.
std::string medium_document()
{
    std::string doc =
        R"({"title":"A catalogue whose title is long enough to leave the decoder's stack buffer","items":[)";
    for (int i = 0; i < 40; ++i) {
        if (i)
            doc += ',';
        doc += R"({"id":)" + std::to_string(i * 977) + R"(,"name":"item )" + std::to_string(i) +
               R"(","price":)" + std::to_string(i) + R"(.25,"weight":0.1,"big":)" +
               std::to_string(5000000000LL * i) +
               R"(,"tags":["a","b",[]],"ok":true,"none":null,"no":false})";
    }
    doc += R"(],"empty":{},"last":-1})";
    return doc;
}

// Sixty strings of up to 5000 bytes between integers, with escapes, decoded
// NULs and multi-byte sequences among them: strings that outgrow the room
// ahead of the blob's end and the free space looked at so far.
std::string long_strings_document()
{
    std::string doc = "[";
    for (int i = 0; i < 60; ++i) {
        if (i)
            doc += ',';
        std::string s(static_cast<size_t>(i * 211 % 5000), static_cast<char>('a' + i % 26));
        if (i % 7 == 0)
            s.insert(s.size() / 2, "\\u0000");
        if (i % 3 == 0)
            s += "\\u00e9\\n\\\"";
        if (i % 5 == 0)
            s += "\xe2\x82\xac\xf0\x9f\x98\x80\xc3\xa9";
        doc += "\"" + s + "\"," + std::to_string(i);
    }
    return doc + "]";
}

// Strings of 0 to 40 bytes as keys and values, each with one byte that is
// not plain ASCII (an escape, a multi-byte sequence, a byte of 0x80 and
// above on its own) at every place or none: the quote that closes them and
// that byte land at every place of the blocks of 16 bytes after the opening
// one.
std::string short_strings_document()
{
    const char *const breaks[] = {
        "", "\\n", "\\u0000", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\x80", "\xbf"};
    std::string doc = "{";
    for (size_t n = 0; n <= 40; ++n) {
        for (size_t at = 0; at <= n; ++at) {
            for (const char *b : breaks) {
                std::string s(n, static_cast<char>('a' + n));
                s.insert(at, b);
                doc += "\"" + s + "\":\"" + s + "\",";
            }
        }
    }
    return doc + "\"\":0}";
}

// Strings of three-byte sequences, 0 to 60 of them and one of 2000, some
// with an ASCII byte or a two-byte sequence among them, and runs of 40 after
// 0 to 47 ASCII bytes: runs that the room ahead of the blob's end stops at
// every place.
std::string three_byte_strings_document()
{
    std::string doc = "[";
    for (size_t n = 0; n <= 60; ++n) {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += i == n / 2 && n % 3 == 1 ? "\xC3\xA9" : i % 7 == 6 ? "z" : "\xE4\xBD\xA0";
        doc += "\"" + s + "\",";
    }
    for (size_t n = 0; n < 48; ++n) {
        std::string s(n, 'q');
        for (size_t i = 0; i < 40; ++i)
            s += "\xE3\x81\x82";
        doc += "\"" + s + "\",";
    }
    std::string one;
    for (size_t i = 0; i < 2000; ++i)
        one += "\xEF\xBF\xBD";
    return doc + "\"" + one + "\"]";
}

// Texts the general decode takes on from after plain bytes, and what they
// store: escapes, sequences copied as they are or encoded again, a NUL
// written by an escape (the string stops there), runs of three-byte
// sequences broken by the leads those runs leave out, by a short sequence
// encoded again and by a four-byte one.
struct StringTail {
    const char *text;
    const char *stored;
};
constexpr StringTail kStringTails[] = {
    {"\\n", "\n"},
    {"\\\"", "\""},
    {"\\u00e9", "\xC3\xA9"},
    {"\\u0000", ""},
    {"\xC3\xA9", "\xC3\xA9"},
    {"\xE4\xBD\xA0", "\xE4\xBD\xA0"},
    {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    {"\xC3\xE9x", "\xC3\xA9x"},
    {"\xED\xA0\x80", "\xED\xA0\x80"},
    {"\xE4\xBD\xA0\xE4\xBD\xA0\xE0\xA4\x80\xE4\xBD\xA0\xE4\xBD\xA0\xE4\xBD\xA0\xE4\xBD\xA0\xE4\xBD"
     "\xA0"
     "\xE4\xBD\xA0\xED\x9F\xBF\xE4\xBD\xA0",
     "\xE4\xBD\xA0\xE4\xBD\xA0\xE0\xA4\x80\xE4\xBD\xA0\xE4\xBD\xA0\xE4\xBD\xA0\xE4\xBD\xA0\xE4\xBD"
     "\xA0"
     "\xE4\xBD\xA0\xED\x9F\xBF\xE4\xBD\xA0"},
    {"\xE4\xBD\xA0\xE4\xBD\xE4\xBD\xA0\xE4\xBD\xA0\xE4\xBD\xA0\xE4\xBD\xA0\xE4\xBD\xA0z",
     "\xE4\xBD\xA0\xE4\xBD\xA4\xBD\xA0\xE4\xBD\xA0\xE4\xBD\xA0\xE4\xBD\xA0\xE4\xBD\xA0z"},
    {"\xE4\xBD\xA0\xE4\xBD\xA0\xE4\xBD\xA0\xE4\xBD\xA0\xF0\x9F\x98\x80\xE4\xBD\xA0",
     "\xE4\xBD\xA0\xE4\xBD\xA0\xE4\xBD\xA0\xE4\xBD\xA0\xF0\x9F\x98\x80\xE4\xBD\xA0"},
};

// Each tail after plain bytes of every count up to 48, in one array.
std::string stops_after_plain_bytes_document()
{
    std::string doc = "[";
    for (size_t n = 0; n <= 48; ++n) {
        for (const StringTail &tail : kStringTails)
            doc += "\"" + std::string(n, 'p') + tail.text + "p\",";
    }
    return doc + "0]";
}

// Containers that a failed blob_put_json must have closed (see
// closed_and_kept), and the fields before it that it must have kept.
const unsigned char *bytes_of(const blob_field *f)
{
    return reinterpret_cast<const unsigned char *>(f);
}

// Empty containers of the tree that do not end where the root ends. In a blob
// built from a document without empty containers, such a container is one
// that was opened and never closed: its children follow it as siblings.
void unclosed(const blob_field *root, const blob_field *f, std::vector<uint32_t> *out)
{
    const unsigned char *root_end = bytes_of(root) + blob_field_raw_len(root);
    for (blob_field *c = blob_field_first_child(f); c; c = blob_field_next_child(f, c)) {
        if (!test_support::is_container(blob_field_type(c)))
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
    if (!blob_field_check(root, blob_field_raw_pad_len(root)) ||
        blob_field_raw_pad_len(root) > b.capacity)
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

// A failed blob_put_json gives 0 with the blob well-formed, the fields
// already there kept and nothing leaked, at every allocation point: of a
// document with empty containers (into an empty blob), and of one without,
// where every container is also seen to be closed (after a field).
TEST(PutJsonTest, AllocationFailureAtEveryPointReturnsZeroAndKeepsTheBlobWellFormed)
{
    const struct {
        const char *name;
        std::string doc;
        bool after_a_field;  // no empty container: every one is checked closed
    } cases[] = {
        {"with empty containers", medium_document(), false},
        {"nested", test_support::nested_document(), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const long points = fault_injection::for_each_allocation_failure([&](long k) {
            fault_injection::disarm();
            blob b;
            blob_init(&b, nullptr, 0);
            if (c.after_a_field)
                blob_put_int(&b, 42);
            const Snapshot before(b);
            fault_injection::arm(k);
            const int r = blob_put_json(&b, c.doc.c_str());
            const bool failed = fault_injection::fired();
            fault_injection::disarm();
            SCOPED_TRACE(k);
            EXPECT_EQ(r, failed ? 0 : 1);
            EXPECT_TRUE(well_formed(b));
            if (c.after_a_field) {
                EXPECT_TRUE(closed_and_kept(b, before));
            }
            blob_free(&b);
            EXPECT_EQ(fault_injection::live_blocks(), 0);
        });
        if (c.name == cases[1].name)
            report_points("blob_put_json", points);
        EXPECT_GT(points, 5);  // the document does reach several allocation points
    }
}

// A blob run allocates nothing beside the blob: its strings are decoded into
// the blob itself, so every allocation call is a resize of the blob's buffer
// (its growth), and blob_init_from_json asks for one block, its blob's first.
TEST(PutJsonTest, ABlobRunAllocatesNothingButTheBlobsGrowth)
{
    const std::string docs[] = {medium_document(), test_support::nested_document(),
                                long_strings_document()};
    for (const std::string &doc : docs) {
        SCOPED_TRACE(doc.substr(0, 40));
        for (int ex = 0; ex < 2; ++ex) {
            Blob b;
            fault_injection::reset();
            blob_json_error err;
            EXPECT_EQ(ex ? blob_put_json_ex(&b.b, doc.c_str(), &err)
                         : blob_put_json(&b.b, doc.c_str()),
                      1);
            EXPECT_EQ(fault_injection::new_block_requests(), 0);
            EXPECT_GT(fault_injection::allocations(), 0);  // the blob grew
            EXPECT_EQ(fault_injection::live_blocks(), 0);
        }
        blob init;
        fault_injection::reset();
        ASSERT_EQ(blob_init_from_json(&init, doc.c_str()), 1);
        EXPECT_EQ(fault_injection::new_block_requests(), 1);
        EXPECT_EQ(fault_injection::live_blocks(), 1);
        blob_free(&init);
    }
}

// blob_init_from_json gives, byte for byte and capacity included, the blob
// that appending a copy of each member of the parsed container to a new
// blob gives.
TEST(InitFromJsonTest, GivesTheBlobOfItsMembersCopied)
{
    // 31 items fill a root of 256 bytes with their array's header, so the
    // members alone take one growth step less.
    auto ones = [](int n) {
        std::string t = "[1";
        for (int i = 1; i < n; ++i)
            t += ",1";
        return t + "]";
    };
    const std::string texts[] = {"[]",
                                 "{}",
                                 "[1]",
                                 R"({"a":"b","c":[1,2,{}]})",
                                 medium_document(),
                                 test_support::nested_document(),
                                 long_strings_document(),
                                 ones(30),
                                 ones(31)};
    for (const std::string &json : texts) {
        SCOPED_TRACE(json.substr(0, 40));
        Blob parsed, copied;
        ASSERT_EQ(blob_put_json(&parsed.b, json.c_str()), 1);
        const blob_field *top = blob_field_first_child(parsed.b.buf);
        for (blob_field *c = blob_field_first_child(top); c; c = blob_field_next_child(top, c))
            ASSERT_NE(blob_put_attr(&copied.b, c), nullptr);
        blob init;
        ASSERT_EQ(blob_init_from_json(&init, json.c_str()), 1);
        EXPECT_EQ(init.capacity, copied.b.capacity);
        EXPECT_EQ(test_support::bytes_at(init.buf, init.capacity),
                  test_support::bytes_at(copied.b.buf, copied.b.capacity));
        blob_free(&init);
    }
}

// Allocations of blob_init_from_json: the new blob's blob_init, then the
// parse, whose only allocations are that blob's growth: its members take the
// place of the container in the same buffer, nothing is copied.
struct InitPoints {
    long blob_init = 1;
    long total = 0;
};

InitPoints init_points(const std::string &doc)
{
    InitPoints p;
    fault_injection::reset();
    Blob probe;
    const long parse_start = fault_injection::allocations();
    EXPECT_EQ(blob_put_json(&probe.b, doc.c_str()), 1);
    const long parse = fault_injection::allocations() - parse_start;
    blob out;
    fault_injection::reset();
    EXPECT_EQ(blob_init_from_json(&out, doc.c_str()), 1);
    p.total = fault_injection::allocations();
    EXPECT_EQ(p.total, p.blob_init + parse);
    blob_free(&out);
    return p;
}

// blob_init's own allocation stops the process when it fails (the death test
// below); every other allocation of blob_init_from_json gives 0 with the
// record untouched and nothing leaked.
TEST(InitFromJsonTest, AllocationFailureLeavesTheRecordUntouched)
{
    const struct {
        const char *name;
        std::string doc;
    } cases[] = {
        {"with empty containers", medium_document()},
        {"nested", test_support::nested_document()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string &doc = c.doc;
        const InitPoints p = init_points(doc);
        ASSERT_GT(p.total, p.blob_init);  // the parse grows the blob
        for (long k = p.blob_init + 1; k <= p.total; ++k) {
            SCOPED_TRACE(k);
            fault_injection::reset();
            Blob d;
            ASSERT_NE(blob_put_int(&d.b, 42), nullptr);
            const Snapshot before(d.b);
            fault_injection::arm(k);
            EXPECT_EQ(blob_init_from_json(&d.b, doc.c_str()), 0);
            EXPECT_TRUE(fault_injection::fired());
            fault_injection::disarm();
            EXPECT_TRUE(Snapshot(d.b) == before);
            EXPECT_EQ(root_hex(d.b), "0900000c 03000005 2a000000");
            EXPECT_EQ(fault_injection::live_blocks(), 1);  // d's own buffer
        }
        if (c.name == cases[1].name)
            report_points("blob_init_from_json", p.total);
    }
}

// blob_init cannot report a failed allocation: it stops the process.
TEST(InitFromJsonDeathTest, StopsWhenABlobInitAllocationFails)
{
    const std::string doc = test_support::nested_document();
    const InitPoints p = init_points(doc);
    EXPECT_DEATH(
        {
            blob d;
            fault_injection::reset();
            fault_injection::arm(p.blob_init);
            blob_init_from_json(&d, doc.c_str());
        },
        "buf->buf");
}

// ---- UTF-8 ---------------------------------------------------------------

struct Utf8Case {
    const char *json;
    const char *stored;
};

TEST(PutJsonTest, StringsAreStoredAsUtf8AndWrittenBackUnchanged)
{
    const Utf8Case cases[] = {
        {"\"\xC3\xA9\"", "\xC3\xA9"},
        {R"("\u00e9")", "\xC3\xA9"},
        {"\"\xE2\x82\xAC\"", "\xE2\x82\xAC"},
        {R"("\u20AC")", "\xE2\x82\xAC"},
        {"\"\xF0\x9F\x98\x80\"", "\xF0\x9F\x98\x80"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("caf\u00e9 \u20ac\ud83d\ude00!")", "caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80!"},
    };
    for (const Utf8Case &c : cases) {
        SCOPED_TRACE(c.json);
        Blob b;
        ASSERT_EQ(blob_put_json(&b.b, c.json), 1);
        const blob_field *s = blob_field_first_child(b.b.buf);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(blob_field_type(s), BLOB_FIELD_STRING);
        EXPECT_STREQ(blob_field_get_string(s), c.stored);
        EXPECT_EQ(to_json(s), std::string("\"") + c.stored + "\"");
    }
}

// Each tail after plain bytes of every count up to 48, the string alone in
// the text (so that it ends at the text's end) and followed by more: the
// field holds the tail's decoded bytes after the plain ones.
TEST(PutJsonTest, StringsStoreWhatFollowsPlainBytesDecoded)
{
    for (size_t n = 0; n <= 48; ++n) {
        for (const StringTail &tail : kStringTails) {
            const std::string plain(n, 'p');
            const bool nul = *tail.stored == 0 && *tail.text != 0;
            const std::string want = nul ? plain : plain + tail.stored + "p";
            for (const char *after : {"", ", 1]"}) {
                const std::string json =
                    (*after ? "[\"" : "\"") + plain + tail.text + "p\"" + after;
                SCOPED_TRACE(json);
                Blob b;
                ASSERT_EQ(blob_put_json(&b.b, json.c_str()), 1);
                const blob_field *f = blob_field_first_child(b.b.buf);
                if (*after)
                    f = blob_field_first_child(f);
                ASSERT_NE(f, nullptr);
                EXPECT_EQ(blob_field_type(f), BLOB_FIELD_STRING);
                EXPECT_EQ(std::string(blob_field_get_string(f)), want);
            }
        }
    }
}

// Every string length up to 40, with a decoded NUL at each position or none,
// appended over free space that still holds old bytes: the field is exactly
// what blob_put_string of the text before the NUL gives, and nothing past it
// is touched.
TEST(PutJsonTest, StringsOfEveryShortLengthStopAtTheirFirstNul)
{
    auto stale = [](blob *b) {
        blob_put_string(b, std::string(100, '\xff').c_str());
        ASSERT_TRUE(blob_resize(b, 4));
    };
    for (size_t n = 0; n <= 40; ++n) {
        for (size_t nul = 0; nul <= n; ++nul) {
            std::string text;
            for (size_t i = 0; i < n; ++i)
                text += static_cast<char>('a' + i % 26);
            std::string json = "\"" + text + "\"";
            if (nul < n)
                json.replace(1 + nul, 1, "\\u0000");
            SCOPED_TRACE(json);
            Blob got, want;
            stale(&got.b);
            stale(&want.b);
            ASSERT_EQ(blob_put_json(&got.b, json.c_str()), 1);
            blob_put_string(&want.b, text.substr(0, nul).c_str());
            EXPECT_EQ(std::memcmp(bytes(got.b), bytes(want.b), 108), 0) << root_hex(got.b);
        }
    }
}

// A run started in another rounding mode goes through the adapter's
// callbacks, which read the root header and the record at every append; the
// run in the default mode keeps the root's end to itself between appends.
// Both give the same result, capacity and buffer bytes, from any starting
// blob: capacities that are not a multiple of the growth step, a root whose
// length is not a multiple of 4, a root image of length 0 (whose first field
// takes the root header's place), a root about to grow. The texts hold no
// fraction or exponent, which read the same in both modes.
TEST(PutJsonTest, TheBlobRunAppendsAsTheCallbacksDo)
{
    std::string many = "[";
    for (int i = 0; i < 300; ++i)
        many += std::to_string(i * 7919 - 1000000) + ",\"k" + std::to_string(i) + "\",";
    many += std::string(700, '9').insert(0, "\"") + "\"]";
    const std::string texts[] = {
        R"([1,-2,300,70000,-2147483648,9223372036854775808,18446744073709551615,true,false,null])",
        R"(["a\u0000b","",{"k\u0000":"0123456789abcdefghij\u0000xyz"},[[],{}]])",
        R"(["\u00e9\u0000\u0000","x\u0000","0123456789abcdef","0123456789abcdefg"])",
        R"(["0123456789abcdef0123456789abcdef","0123456789abcdef0123456789abcdef!"])",
        many,
        R"([1,2,{"a":[3,)",
        "[1,]",
        "[1] x",
        R"({"a":{"b":[1,{"c":"d"}]} "e")",
        long_strings_document(),
        short_strings_document(),
        three_byte_strings_document(),
        stops_after_plain_bytes_document(),
        // Failures after plain bytes of every count around a block's.
        "[\"" + std::string(15, 'p') + "\xC0\x80\"]",
        "[\"" + std::string(16, 'p') + "\\x\"]",
        "[\"" + std::string(17, 'p') + "\xFF\"]",
        "[\"" + std::string(33, 'p') + "\x01\xF8\"]",
        "[\"" + std::string(40, 'p'),
        // Strings closed at the text's end or near it.
        R"("0123456789abcd")",
        R"(["0123456789abcd"])",
        R"(["0123456789abcd"] )",
        R"(["0123456789abc"]  )",
        // Failures inside long strings, after decoded bytes were written.
        "[\"" + std::string(3000, 'x') + "\\q\"]",
        "[1,\"" + std::string(5000, 'y') + "\\u00",
        "{\"k\":\"" + std::string(700, 'z') + "\\u0000" + std::string(900, 'z') + "\xff\"}",
    };
    // Free space holding old bytes, which every run must leave as they are.
    auto old_bytes = [](blob *b, uint32_t size, size_t n) {
        blob_init(b, nullptr, size);
        ASSERT_NE(blob_put_string(b, std::string(n, '\xee').c_str()), nullptr);
        ASSERT_TRUE(blob_resize(b, 8));
    };
    const std::function<void(blob *)> starts[] = {
        [&](blob *b) { old_bytes(b, 0, 100); },
        [&](blob *b) { old_bytes(b, 20000, 9000); },
        [](blob *b) { blob_init(b, nullptr, 1 << 16); },
        [](blob *b) { blob_init(b, nullptr, 0); },
        [](blob *b) { blob_init(b, nullptr, 2); },
        [](blob *b) { blob_init(b, nullptr, 100); },
        [](blob *b) { blob_init(b, nullptr, 300); },
        [](blob *b) {
            const unsigned char image[8] = {0x09, 0, 0, 0};
            blob_init(b, image, sizeof image);
        },
        [](blob *b) {
            const unsigned char image[300] = {0x09, 0, 0, 0};
            blob_init(b, image, sizeof image);
        },
        [](blob *b) {
            blob_init(b, nullptr, 0);
            ASSERT_TRUE(blob_resize(b, 6));
        },
        [](blob *b) {
            blob_init(b, nullptr, 0);
            fill_to(b, 248);
        },
    };
    const int saved = std::fegetround();
    for (const std::string &json : texts) {
        for (size_t k = 0; k < sizeof starts / sizeof starts[0]; ++k) {
            SCOPED_TRACE(json.substr(0, 60) + ", start " + std::to_string(k));
            blob nearest, upward;
            starts[k](&nearest);
            starts[k](&upward);
            int r_nearest = 0, r_upward = 0;
            const std::string out_nearest =
                captured_stdout([&] { r_nearest = blob_put_json(&nearest, json.c_str()); });
            ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
            const std::string out_upward =
                captured_stdout([&] { r_upward = blob_put_json(&upward, json.c_str()); });
            std::fesetround(saved);
            EXPECT_EQ(r_upward, r_nearest);
            EXPECT_EQ(out_upward, out_nearest);
            ASSERT_EQ(upward.capacity, nearest.capacity);
            EXPECT_EQ(test_support::bytes_at(upward.buf, upward.capacity),
                      test_support::bytes_at(nearest.buf, nearest.capacity));
            blob_free(&nearest);
            blob_free(&upward);
        }
    }
}

// ---- blob_init_from_json ---------------------------------------------------

TEST(InitFromJsonTest, CopiesTheMembersOfAnObjectIntoTheRoot)
{
    blob b;
    ASSERT_EQ(blob_init_from_json(&b, R"({"k":1})"), 1);
    EXPECT_EQ(root_hex(b), "09000014 02000006 6b000000 03000005 01000000");
    EXPECT_EQ(b.capacity, 256u);
    blob_free(&b);
}

TEST(InitFromJsonTest, WritesBackAsAnArrayOfKeysAndValues)
{
    blob b;
    ASSERT_EQ(blob_init_from_json(&b, R"({"a":1,"b":[true,null,"x"],"c":2.5})"), 1);
    EXPECT_EQ(to_json(b.buf), R"(["a",1,"b",[1,0,"x"],"c",2.500000])");
    blob_free(&b);
    ASSERT_EQ(blob_init_from_json(&b, R"([1,[2,{"x":[]}],"y"])"), 1);
    EXPECT_EQ(to_json(b.buf), R"([1,[2,{"x":[]}],"y"])");
    blob_free(&b);
}

TEST(InitFromJsonTest, EmptyContainersGiveAnEmptyBlob)
{
    for (const char *json : {"{}", "[]", " [ ] "}) {
        SCOPED_TRACE(json);
        blob b;
        ASSERT_EQ(blob_init_from_json(&b, json), 1);
        EXPECT_EQ(root_hex(b), "09000004");
        EXPECT_EQ(b.capacity, 256u);
        blob_free(&b);
    }
}

// A failed parse and a top-level scalar (which has no members) both give 0
// and leave the record, and the buffer it holds, as they were.
TEST(InitFromJsonTest, FailuresAndScalarsLeaveTheRecordUntouched)
{
    for (const char *json : {"", "[1,2", "{\"a\" 1}", "[1] x", "1", "-7", "2.5", "\"text\"", "true",
                             "false", "null"}) {
        SCOPED_TRACE(json);
        Blob d;
        ASSERT_NE(blob_put_int(&d.b, 42), nullptr);
        blob before = d.b;
        std::string hex = root_hex(d.b);
        EXPECT_EQ(blob_init_from_json(&d.b, json), 0);
        EXPECT_EQ(d.b.capacity, before.capacity);
        EXPECT_EQ(d.b.buf, before.buf);
        EXPECT_EQ(root_hex(d.b), hex);
    }
}

// ---- Why a text was refused: blob_put_json_ex ----------------------------------

constexpr char kAppendFailed[] = "out of memory";

struct ErrorCase {
    const char *name;
    std::string text;
    const char *message;  // null: accepted
    uint32_t offset, line, column;
};

// Each text through blob_put_json_ex and through blob_put_json, into blobs
// that already hold a field: the same result, bytes and output, and the
// whole record as expected. Places are those of the decoder's errorPosition.
TEST(PutJsonExTest, RecordsTheDecodersMessageAndPlace)
{
    const ErrorCase cases[] = {
        {"accepted", R"({"a":[1,2]})", nullptr, 0, 0, 0},
        {"empty text", "", "Expected object or value", 0, 1, 1},
        //                     ^ one byte before the text counts as its first byte
        {"fault on the first byte", "x", "Expected object or value", 0, 1, 1},
        {"whitespace only: the last blank", " \n ", "Expected object or value", 2, 2, 1},
        {"trailing data: the byte before it", "true x", "Trailing data", 4, 1, 5},
        //                                        ^
        {"second line", "[1,\n 2 3]", "Unexpected character found when decoding array value (2)", 7,
         2, 4},
        {"unterminated array: the NUL", "[1",
         "Unexpected character found when decoding array value (2)", 2, 1, 3},
        {"trailing comma", "[1,]", "Unexpected character found when decoding array value (1)", 2, 1,
         3},
        {"string faults: the opening quote", R"([ "a\x"])",
         "Unrecognized escape sequence when decoding 'string'", 2, 1, 3},
        {"carriage return is a column", "{\r\n\"a\" 1}", "No ':' found when decoding object value",
         7, 2, 5},
        {"range", "[ 1e999]", "Range error when decoding numeric as double", 1, 1, 2},
        {"depth limit", std::string(1025, '['), "Reached object decoding depth limit", 1023, 1,
         1024},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.name);
        Blob with_ex;
        Blob plain;
        ASSERT_NE(blob_put_int(&with_ex.b, 7), nullptr);
        ASSERT_NE(blob_put_int(&plain.b, 7), nullptr);
        blob_json_error e = poisoned_error();
        int ex_result = -1;
        int plain_result = -1;
        const std::string ex_out =
            captured_stdout([&] { ex_result = blob_put_json_ex(&with_ex.b, c.text.c_str(), &e); });
        const std::string plain_out =
            captured_stdout([&] { plain_result = blob_put_json(&plain.b, c.text.c_str()); });
        EXPECT_EQ(ex_result, c.message ? 0 : 1);
        EXPECT_EQ(ex_result, plain_result);
        EXPECT_EQ(ex_out, "");
        EXPECT_EQ(root_hex(with_ex.b), root_hex(plain.b));
        expect_record(e, c.message, c.offset, c.line, c.column);
        // Without a record: the same call.
        Blob no_record;
        ASSERT_NE(blob_put_int(&no_record.b, 7), nullptr);
        EXPECT_EQ(captured_stdout([&] {
                      EXPECT_EQ(blob_put_json_ex(&no_record.b, c.text.c_str(), nullptr), ex_result);
                  }),
                  "");
        EXPECT_EQ(root_hex(no_record.b), root_hex(plain.b));
    }
}

TEST(PutJsonExTest, AFailedAllocationHasAMessageOfItsOwnAndNoPlace)
{
    // The blob's first growth fails.
    std::string items = "[1";
    for (int i = 0; i < 100; ++i)
        items += ",1";
    items += "]";
    Blob b;
    blob_json_error e = poisoned_error();
    fault_injection::reset();
    fault_injection::arm(1);
    const int result = blob_put_json_ex(&b.b, items.c_str(), &e);
    const bool fired = fault_injection::fired();
    fault_injection::disarm();
    ASSERT_TRUE(fired);
    EXPECT_EQ(result, 0);
    expect_record(e, kAppendFailed, 0, 0, 0);
}

constexpr char kSizeLimit[] = "the blob would reach its size limit of 10000000 bytes";

// A value that would make the root reach BLOB_MAX_SIZE is named as such, at
// its first byte, in both runs of the adapter (the rounding mode picks the
// callback run); the fields before it stay, the containers closed.
TEST(PutJsonExTest, AValuePastTheSizeLimitIsPlacedAtItsFirstByte)
{
    const struct {
        uint32_t room;  // bytes left below BLOB_MAX_SIZE
        const char *json;
        uint32_t offset, line, column;
    } cases[] = {
        {4, "[]", 0, 1, 1},  // the container itself
        {4, " \n {\"k\":1}", 3, 2, 2},
        {8, "[1]", 1, 1, 2},  // the item after the array
        {8, "[[]]", 1, 1, 2},
        {8, "[\n  true]", 4, 2, 3},
        {8, "[ -1.5e+300]", 2, 1, 3},
        {16, "[1, 2.5e-300]", 4, 1, 5},        // FLOAT64: 12 bytes
        {16, R"({"k":"abcdefgh"})", 5, 1, 6},  // a value
        {12, R"({"key":1})", 1, 1, 2},         // a key
        {8, R"(["a\"b\\"])", 1, 1, 2},         // escapes end the quote scan
        {16, R"(["\"", "x\\\"y\\"])", 7, 1, 8},
    };
    const int saved = std::fegetround();
    for (int mode : {FE_TONEAREST, FE_UPWARD}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.json) + (mode == FE_UPWARD ? ", upward" : ""));
            Blob b;
            fill_to(&b.b, BLOB_MAX_SIZE - c.room);
            blob_json_error e = poisoned_error();
            int r = -1;
            ASSERT_EQ(std::fesetround(mode), 0);
            const std::string out =
                captured_stdout([&] { r = blob_put_json_ex(&b.b, c.json, &e); });
            std::fesetround(saved);
            EXPECT_EQ(r, 0);
            EXPECT_EQ(out, "");
            expect_record(e, kSizeLimit, c.offset, c.line, c.column);
            EXPECT_TRUE(well_formed(b.b));
        }
    }
}

TEST(PutJsonExTest, ATextLongerThanAnyBlobIsPlacedAtItsQuote)
{
    const std::string json = "[1,\n\"" + std::string(BLOB_MAX_SIZE, 'x') + "\"]";
    Blob b;
    blob_json_error e = poisoned_error();
    EXPECT_EQ(blob_put_json_ex(&b.b, json.c_str(), &e), 0);
    expect_record(e, kSizeLimit, 4, 2, 1);
    EXPECT_EQ(root_hex(b.b), "09000010 0900000c 03000005 01000000");
}

TEST(PutJsonExTest, NullTextStops)
{
    Blob b;
    blob_json_error e;
    const char *json = nullptr;
    EXPECT_DEATH(blob_put_json_ex(&b.b, json, &e), "Assertion `json' failed");
}

// ---- blob_put_json_from_file -------------------------------------------------

class PutJsonFromFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vormak_j2b_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const char *name, const std::string &content)
    {
        std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    fs::path dir_;
    Blob b_;
};

// The release line of an array's trailing comma is the plain calls' alone,
// in both runs of the adapter and for files too.
TEST_F(PutJsonFromFile, ExCallsWriteNothingOnStandardOutput)
{
    const std::string path = write("comma.json", "[[1,2,]]");
    const int saved = std::fegetround();
    for (int mode : {FE_TONEAREST, FE_UPWARD}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(std::fesetround(mode), 0);
        Blob plain, ex, plain_file, ex_file;
        blob_json_error e = poisoned_error();
        const std::string plain_out = captured_stdout([&] { blob_put_json(&plain.b, "[[1,2,]]"); });
        const std::string ex_out =
            captured_stdout([&] { blob_put_json_ex(&ex.b, "[[1,2,]]", &e); });
        const std::string plain_file_out =
            captured_stdout([&] { blob_put_json_from_file(&plain_file.b, path.c_str()); });
        const std::string ex_file_out =
            captured_stdout([&] { blob_put_json_from_file_ex(&ex_file.b, path.c_str(), nullptr); });
        std::fesetround(saved);
        EXPECT_EQ(plain_out, "release object\n");
        EXPECT_EQ(plain_file_out, "release object\n");
        EXPECT_EQ(ex_out, "");
        EXPECT_EQ(ex_file_out, "");
        EXPECT_STREQ(e.message, "Unexpected character found when decoding array value (1)");
        EXPECT_EQ(root_hex(ex.b), root_hex(plain.b));
        EXPECT_EQ(root_hex(ex_file.b), root_hex(plain.b));
    }
}

TEST_F(PutJsonFromFile, AValuePastTheSizeLimitIsPlacedInTheFile)
{
    fill_to(&b_.b, BLOB_MAX_SIZE - 8);
    blob_json_error e = poisoned_error();
    EXPECT_EQ(blob_put_json_from_file_ex(&b_.b, write("big.json", "{\n\"k\": 1}").c_str(), &e), 0);
    expect_record(e, kSizeLimit, 2, 2, 1);
}

TEST_F(PutJsonFromFile, ReadsAFileOfExactlyOneMillionBytes)
{
    std::string text = "[1]" + std::string(1000000 - 3, ' ');
    EXPECT_EQ(blob_put_json_from_file(&b_.b, write("limit.json", text).c_str()), 1);
    EXPECT_EQ(root_hex(b_.b), "09000010 0900000c 03000005 01000000");
}

TEST_F(PutJsonFromFile, RefusesAFileOfOneMillionAndOneBytes)
{
    std::string text = "[1]" + std::string(1000001 - 3, ' ');
    EXPECT_EQ(blob_put_json_from_file(&b_.b, write("over.json", text).c_str()), 0);
    EXPECT_EQ(root_hex(b_.b), "09000004");
}

TEST_F(PutJsonFromFile, ParsesUpToANulByte)
{
    std::string text("[1]\0[2,", 7);
    EXPECT_EQ(blob_put_json_from_file(&b_.b, write("nul.json", text).c_str()), 1);
    EXPECT_EQ(root_hex(b_.b), "09000010 0900000c 03000005 01000000");
}

TEST_F(PutJsonFromFile, AppendsAfterFieldsAlreadyThere)
{
    ASSERT_NE(blob_put_int(&b_.b, 7), nullptr);
    EXPECT_EQ(blob_put_json_from_file(&b_.b, write("obj.json", R"({"k":1})").c_str()), 1);
    EXPECT_EQ(root_hex(b_.b),
              "09000020 03000005 07000000 0a000014 02000006 6b000000 03000005 01000000");
}

TEST_F(PutJsonFromFile, MissingEmptyAndUnreadableFilesLeaveTheBlobUnchanged)
{
    const std::string paths[] = {
        (dir_ / "missing.json").string(), write("empty.json", ""), write("blank.json", " \n"),
        dir_.string(),  // a directory: opened, but not read
    };
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(blob_put_json_from_file(&b_.b, path.c_str()), 0);
        EXPECT_EQ(root_hex(b_.b), "09000004");
    }
}

// Each file through blob_put_json_from_file_ex and blob_put_json_from_file:
// the same result and bytes, and the whole record as expected.
TEST_F(PutJsonFromFile, RecordsWhyAFileWasRefused)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "[1]", 3), 3);
    const std::string pipe_path = "/proc/self/fd/" + std::to_string(fds[0]);
    struct FileCase {
        const char *name;
        std::string path;
        const char *message;
        uint32_t offset, line, column;
    };
    const FileCase cases[] = {
        {"accepted", write("ok.json", "[1]"), nullptr, 0, 0, 0},
        {"exactly the limit", write("limit.json", "[1]" + std::string(1000000 - 3, ' ')), nullptr,
         0, 0, 0},
        {"missing", (dir_ / "missing.json").string(), "cannot open the file", 0, 0, 0},
        {"a directory", dir_.string(), "the path names a directory", 0, 0, 0},
        {"a pipe", pipe_path, "the file's length cannot be found (not a regular file)", 0, 0, 0},
        {"one byte over the limit", write("over.json", "[1]" + std::string(1000001 - 3, ' ')),
         "the file is larger than 1000000 bytes", 0, 0, 0},
        {"empty", write("empty.json", ""), "Expected object or value", 0, 1, 1},
        {"syntax", write("bad.json", "{\"a\":\n [1 2]}"),
         "Unexpected character found when decoding array value (2)", 10, 2, 5},
        {"ends at a NUL: the failure is on it", write("nul.json", std::string("[1\0]", 4)),
         "Unexpected character found when decoding array value (2)", 2, 1, 3},
    };
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.name);
        Blob with_ex;
        Blob plain;
        blob_json_error e = poisoned_error();
        const int result = blob_put_json_from_file_ex(&with_ex.b, c.path.c_str(), &e);
        EXPECT_EQ(result, c.message ? 0 : 1);
        EXPECT_EQ(blob_put_json_from_file(&plain.b, c.path.c_str()), result);
        EXPECT_EQ(root_hex(with_ex.b), root_hex(plain.b));
        expect_record(e, c.message, c.offset, c.line, c.column);
    }
    close(fds[0]);
    close(fds[1]);
}

TEST_F(PutJsonFromFile, NoMemoryForTheTextIsRecorded)
{
    const std::string path = write("ok.json", "[1]");
    blob_json_error e = poisoned_error();
    fault_injection::reset();
    fault_injection::arm(1);
    const int result = blob_put_json_from_file_ex(&b_.b, path.c_str(), &e);
    fault_injection::disarm();
    EXPECT_EQ(result, 0);
    expect_record(e, "out of memory for the file's text", 0, 0, 0);
    EXPECT_EQ(root_hex(b_.b), "09000004");
}

}  // namespace
