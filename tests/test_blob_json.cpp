#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "blob_json_internal.h"
#include "fault_injection.h"
#include "test_support.h"
#include "vormak/blob.h"
#include "vormak/blob_json.h"
#include "vormak/ieee754.h"

namespace {

// ---- Hand-built field images -------------------------------------------

using test_support::Bytes;

// A header with the given type and raw length, then the payload bytes as
// given (a malformed image may claim more or less than it holds), then zero
// padding of the given payload to a multiple of four.
Bytes raw_field(int type, uint32_t raw_len, const Bytes &payload)
{
    // A header is four bytes: the type, then the raw length as 24 bits with the high byte first. A
    // length of 300 is 0x00012C and gives 00 01 2C. Bits above the 24th are dropped by the casts,
    // so a raw length has to stay below 2^24.
    Bytes f = {static_cast<unsigned char>(type), static_cast<unsigned char>(raw_len >> 16),
               static_cast<unsigned char>(raw_len >> 8), static_cast<unsigned char>(raw_len)};
    for (unsigned char byte : payload)
        f.push_back(byte);
    // The header is itself four bytes, so padding the whole image also pads the payload. Three
    // payload bytes make 7 in all and get one zero. The count goes by the bytes really present,
    // never by raw_len.
    while (f.size() % 4)
        f.push_back(0);
    return f;
}

// A well-formed field: the raw length counts the header and the payload but not the padding. An
// INT8 has raw length 5 in an image of 8 bytes. Tests that need a false length call raw_field
// directly.
Bytes field(int type, const Bytes &payload)
{
    return raw_field(type, static_cast<uint32_t>(4 + payload.size()), payload);
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The stored string includes its NUL, which counts in the raw length: "ab" has raw length 7 and
// fills 8 bytes. The copy goes by the string's size, so a NUL inside s is kept too, and a later
// test relies on that.
Bytes str(const std::string &s)
{
    Bytes payload(s.begin(), s.end());
    payload.push_back(0);
    return field(BLOB_FIELD_STRING, payload);
}

Bytes i8(int v)
{
    return field(BLOB_FIELD_INT8, {static_cast<unsigned char>(v)});
}

// Writes the low width bytes of v, highest byte first: be(0x1234, 2) gives 12 34. The width must
// not exceed 8, or the shift would reach the size of v.
Bytes be(uint64_t v, int width)
{
    Bytes b;
    for (int i = width - 1; i >= 0; --i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    return b;
}

// The cast takes the two's complement pattern of a negative value, so -300 becomes 0xFED4 and is
// stored as FE D4.
Bytes i16(int v)
{
    return field(BLOB_FIELD_INT16, be(static_cast<uint16_t>(v), 2));
}

Bytes i32(int32_t v)
{
    return field(BLOB_FIELD_INT32, be(static_cast<uint32_t>(v), 4));
}

Bytes i64(int64_t v)
{
    return field(BLOB_FIELD_INT64, be(static_cast<uint64_t>(v), 8));
}

// Packs v into 32 bits, 8 of them exponent. A double that single precision can't hold is rounded
// here, so an expected text has to come from the rounded value.
Bytes f32(double v)
{
    return field(BLOB_FIELD_FLOAT32, be(pack754(v, 32, 8), 4));
}

Bytes f64(double v)
{
    return field(BLOB_FIELD_FLOAT64, be(pack754(v, 64, 11), 8));
}

// The children arrive already padded, so each next header starts at a multiple of four, and their
// padding counts in the container's raw length.
Bytes array(std::initializer_list<Bytes> children)
{
    return field(BLOB_FIELD_ARRAY, cat(children));
}

// Children are read in turn as key, value, key, value. Nothing here checks that, so tests can pass
// an odd count or a key that is no STRING.
Bytes table(std::initializer_list<Bytes> children)
{
    return field(BLOB_FIELD_TABLE, cat(children));
}

// Only a view: the bytes belong to image, which must outlive the pointer. A temporary image passed
// within one call expression lasts until that call returns.
const blob_field *as_field(const Bytes &image)
{
    return reinterpret_cast<const blob_field *>(image.data());
}

// A conversion's heap text, freed here, or nullopt for a null result.
std::optional<std::string> taken(char *text)
{
    // A std::string must not be built from a null pointer, so null is sorted out first. It becomes
    // nullopt, which keeps "no text" apart from an empty text.
    if (!text)
        return std::nullopt;
    std::string s(text);
    std::free(text);
    return s;
}

// The compact text, or nullopt for a null result.
std::optional<std::string> to_json(const blob_field *f)
{
    return taken(blob_field_to_json(f));
}

std::optional<std::string> to_json(const Bytes &image)
{
    return to_json(as_field(image));
}

std::optional<std::string> to_pretty(const Bytes &image, int indent)
{
    return taken(vormak::field_json_text(as_field(image), indent));
}

using test_support::captured_stdout;

// The blob of the worked example, built with the library's writers:
// [{"a":"x","b":-5,"c":[1,2.5,0.1]}].
class WorkedExample : public testing::Test {
protected:
    // Each open call gives an offset that the matching close call takes back, and the inner array
    // is closed before the table around it. The outer brackets of the JSON text come from the
    // blob's own root array, which is not opened here. The writers store -5 and 1 as INT8, 2.5 as
    // FLOAT32 and 0.1 as FLOAT64, as HandBuiltImageMatchesTheWritersBlob confirms.
    void SetUp() override
    {
        blob_init(&b, nullptr, 0);
        const blob_offset t = blob_open_table(&b);
        blob_put_string(&b, "a");
        blob_put_string(&b, "x");
        blob_put_string(&b, "b");
        blob_put_int(&b, -5);
        blob_put_string(&b, "c");
        const blob_offset a = blob_open_array(&b);
        blob_put_int(&b, 1);
        blob_put_real(&b, 2.5);
        blob_put_real(&b, 0.1);
        blob_close_array(&b, a);
        blob_close_table(&b, t);
    }
    void TearDown() override { blob_free(&b); }
    // The root's image.
    Bytes root_image() const { return test_support::root_bytes(b); }
    blob b{};
};

// ---- Accumulator, separator, escaper -----------------------------------

struct Accumulator {
    vormak::json_conversion conv{};
    vormak::text_buf &out = conv.buf;
    ~Accumulator() { std::free(out.text); }
    std::string text() const { return std::string(out.text, static_cast<size_t>(out.used)); }
};

TEST(TextPuts, NothingToAppendLeavesTheBufferAlone)
{
    Accumulator a;
    EXPECT_EQ(vormak::text_puts(&a.out, nullptr, 0), 1);
    EXPECT_EQ(vormak::text_puts(&a.out, nullptr, -3), 1);
    EXPECT_EQ(a.out.alloc, 0);
    EXPECT_EQ(a.out.used, 0);
    EXPECT_EQ(a.out.text, nullptr);
}

TEST(TextPuts, GrowsByHalfItsSizeAndAtLeastByTheAppendedLengthPlusSixteen)
{
    const struct {
        int len;
        int32_t alloc;  // after the append
    } steps[] = {
        {1, 0 + 1 + 16},     // half of nothing is less than the piece needs
        {1, 17},             // 2 < 17: no growth
        {15, 17 + 15 + 16},  // used + len == alloc grows too: 48 above 17 + 8
        {30, 48},            // 47 < 48
        {1, 48 + 24},        // half of 48 above 1 + 16
        {100, 72 + 100 + 16},
        {20, 188},
        {20, 188 + 94},
    };
    Accumulator a;
    std::string expected;
    for (const auto &step : steps) {
        const std::string piece(static_cast<size_t>(step.len),
                                static_cast<char>('a' + expected.size() % 26));
        EXPECT_EQ(vormak::text_puts(&a.out, piece.data(), step.len), 1);
        expected += piece;
        EXPECT_EQ(a.out.alloc, step.alloc) << "after " << expected.size() << " bytes";
    }
    EXPECT_EQ(a.text(), expected);
}

TEST(TextPuts, FailedGrowthReleasesTheTextAndStaysFailed)
{
    Accumulator a;
    vormak::text_puts(&a.out, "abc", 3);
    fault_injection::reset();
    fault_injection::arm(1);
    const int failed = vormak::text_puts(&a.out, "0123456789abcdef", 16);
    fault_injection::disarm();
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(a.out.failed);
    EXPECT_EQ(a.out.text, nullptr);
    EXPECT_EQ(fault_injection::live_blocks(), -1);  // the old text was freed
    EXPECT_EQ(vormak::text_puts(&a.out, "x", 1), 0);
    vormak::add_separator(&a.conv);
    vormak::append_json_string(&a.out, "y", 2);
    EXPECT_EQ(a.out.used, 0);
    EXPECT_EQ(a.out.text, nullptr);
}

TEST(AddSeparator, WritesNewlineAndTabsCappedAtSixteenInPrettyModeOnly)
{
    const struct {
        bool pretty;
        int indent;
        std::string text;
    } cases[] = {
        {false, 3, ""},
        {true, 0, "\n"},
        {true, 2, "\n\t\t"},
        {true, 16, "\n" + std::string(16, '\t')},
        {true, 17, "\n" + std::string(16, '\t')},
        {true, 1000, "\n" + std::string(16, '\t')},
    };
    for (const auto &c : cases) {
        Accumulator a;
        a.conv.pretty = c.pretty;
        a.conv.indent = c.indent;
        vormak::add_separator(&a.conv);
        EXPECT_EQ(a.text(), c.text) << c.indent;
    }
}

TEST(AppendJsonString, EscapesAndPassesBytesAsDescribed)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"a\"/\t\x0c\xc3\xa9\x01", R"("a\"\/\t\u000c)"
                                   "\xc3\xa9"
                                   R"(\u0001")"},
        {"\b\t\n\r\"/\\", R"("\b\t\n\r\"\/\\")"},
        {"\x07\x0b\x0e\x1f", R"("\u0007\u000b\u000e\u001f")"},
        {"\x7f\x80\xff", "\"\x7f\x80\xff\""},
        {std::string("ab\0cd", 5), R"("ab")"},
    };
    for (const auto &c : cases) {
        Accumulator a;
        const std::string in = c.in + '\0';
        vormak::append_json_string(&a.out, in.data(), in.size());
        EXPECT_EQ(a.text(), c.out);
    }
}

// One byte at a time, straight from the escape table.
std::string reference_escape(const std::string &in)
{
    std::string out = "\"";
    for (const char ch : in) {
        const auto c = static_cast<unsigned char>(ch);
        // This has to come before strchr, which also finds the NUL that ends shorts and would
        // report a hit for a zero byte.
        if (c == 0)
            break;
        // The two strings run in parallel: the byte at a position of shorts is written as a
        // backslash and the letter at the same position of letters. Newline is at index 2 in the
        // first, 'n' at index 2 in the second.
        const char *shorts = "\b\t\n\r\"/\\";
        const char *letters = "btnr\"/\\";
        const char *hit = std::strchr(shorts, ch);
        if (hit) {
            out += '\\';
            out += letters[hit - shorts];
        } else if (c < 0x20) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u00%02x", c);
            out += u;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

TEST(AppendJsonString, EveryByteValueAtEveryOffsetMatchesTheTable)
{
    for (int c = 0; c < 256; ++c) {
        for (size_t at = 0; at < 20; ++at) {
            std::string in(24, 'a');
            in[at] = static_cast<char>(c);
            in[at + 2] = '\xc3';
            for (const bool with_nul : {true, false}) {
                Accumulator a;
                vormak::append_json_string(&a.out, in.c_str(), in.size() + (with_nul ? 1 : 0));
                ASSERT_EQ(a.text(), reference_escape(in)) << c << " at " << at;
            }
        }
    }
}

TEST(AppendJsonString, RandomBytesMatchTheTable)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) {
        std::string in(rng() % 48, '\0');
        for (char &ch : in)
            ch = static_cast<char>(rng() % 4 ? 0x20 + rng() % 0xe0 : rng() % 0x60);
        Accumulator a;
        vormak::append_json_string(&a.out, in.data(), in.size());
        ASSERT_EQ(a.text(), reference_escape(in)) << i;
    }
}

TEST(AppendJsonString, AppendsPlainRunsWholeAndEachEscapeOnItsOwn)
{
    // The growths show the pieces: '"' grows to 17; "a" and \" fit (used 4);
    // the 40-byte run grows once, to 17 + 40 + 16; \u0001 and '"' fit.
    Accumulator a;
    const std::string in = "a\"" + std::string(40, 'b') + "\x01";
    fault_injection::reset();
    vormak::append_json_string(&a.out, in.c_str(), in.size() + 1);
    EXPECT_EQ(a.text(), "\"a\\\"" + std::string(40, 'b') + "\\u0001\"");
    EXPECT_EQ(fault_injection::allocations(), 2);
    EXPECT_EQ(a.out.alloc, 73);
}

TEST(AppendJsonString, StopsAtTheSizeWhenThereIsNoNul)
{
    Accumulator a;
    const char in[] = {'a', 'b', '\n', 'c'};
    vormak::append_json_string(&a.out, in, sizeof in);
    EXPECT_EQ(a.text(), R"("ab\nc")");
}

// ---- Conversions -------------------------------------------------------

TEST_F(WorkedExample, CompactTextIsOneLine)
{
    EXPECT_EQ(to_json(b.buf), test_support::kWorkedExampleCompact);
}

TEST_F(WorkedExample, PrettyDumpIndentsWithTabsFromDepthOne)
{
    EXPECT_EQ(captured_stdout([&] { blob_field_dump_json_pretty(b.buf); }),
              test_support::kWorkedExamplePretty);
}

TEST_F(WorkedExample, CompactDumpPrintsTheTextAndANewline)
{
    EXPECT_EQ(captured_stdout([&] { blob_field_dump_json(b.buf); }),
              std::string(test_support::kWorkedExampleCompact) + "\n");
}

TEST_F(WorkedExample, HandBuiltImageMatchesTheWritersBlob)
{
    const Bytes image = array({table(
        {str("a"), str("x"), str("b"), i8(-5), str("c"), array({i8(1), f32(2.5), f64(0.1)})})});
    ASSERT_EQ(blob_field_raw_pad_len(b.buf), image.size());
    EXPECT_EQ(std::memcmp(b.buf, image.data(), image.size()), 0);
}

TEST(BlobFieldDumpJson, NullFieldPrintsNothing)
{
    EXPECT_EQ(captured_stdout([] {
                  blob_field_dump_json(nullptr);
                  blob_field_dump_json_pretty(nullptr);
              }),
              "");
}

TEST(BlobFieldDumpJson, NullResultPrintsNothing)
{
    // An empty BINARY has no text in the default form and converts to null. The dump then leaves
    // out the newline as well as the text.
    const Bytes empty_binary = field(BLOB_FIELD_BINARY, {});
    EXPECT_EQ(captured_stdout([&] { blob_field_dump_json(as_field(empty_binary)); }), "");
}

TEST(BlobFieldToJsonDeathTest, NullFieldStopsOnTheLengthPrecondition)
{
    // The pattern is the message of a failed assert, so the test needs a build in which assertions
    // are enabled. blob_field_to_json_opts differs here and returns null for a null field.
    EXPECT_DEATH(blob_field_to_json(nullptr), "Assertion `attr' failed");
}

TEST(BlobFieldToJson, WritesEachScalarType)
{
    // Several negative integers are given as raw bytes, so that sign extension is tested apart
    // from the builders' casts: a single 0xff must read as -1. A FLOAT32 is written like printf's
    // %f and a FLOAT64 like %Le, so 2^-30 shows as 0.000000 in single precision, while 0.1 in
    // double precision is 1.000000e-01. The last pattern, a NaN in IEEE 754, reads as -inf.
    const struct {
        Bytes image;
        const char *text;
    } cases[] = {
        {field(BLOB_FIELD_INVALID, {}), "null"},
        {str("x"), R"("x")"},
        {i8(0), "0"},
        {field(BLOB_FIELD_INT8, {0xff}), "-1"},
        {i8(127), "127"},
        {i8(-128), "-128"},
        {field(BLOB_FIELD_INT16, {0x80, 0x00}), "-32768"},
        {i16(32767), "32767"},
        {i16(-300), "-300"},
        {field(BLOB_FIELD_INT32, {0xff, 0xff, 0xff, 0xff}), "-1"},
        {i32(INT32_MIN), "-2147483648"},
        {i32(1000000007), "1000000007"},
        {i64(INT64_MIN), "-9223372036854775808"},
        {i64(INT64_MAX), "9223372036854775807"},
        {i64(-10), "-10"},
        {f32(2.5), "2.500000"},
        {f32(static_cast<float>(0.1)), "0.100000"},
        {f32(-0.25), "-0.250000"},
        {f32(std::ldexp(1.0, 100)), "1267650600228229401496703205376.000000"},
        {f32(-std::ldexp(1.0, -20)), "-0.000001"},
        {f32(std::ldexp(1.0, -30)), "0.000000"},
        {field(BLOB_FIELD_FLOAT32, {0x80, 0, 0, 0}), "-0.000000"},
        {f64(0.1), "1.000000e-01"},
        {f64(-1.7976931348623157e308), "-1.797693e+308"},
        {f64(1e100), "1.000000e+100"},
        {f64(123456789.0), "1.234568e+08"},
        {field(BLOB_FIELD_FLOAT64, be(0x7ff0000000000000, 8)), "inf"},
        {field(BLOB_FIELD_FLOAT64, be(0xfff8000000000000, 8)), "-inf"},
    };
    // A null result arrives as nullopt, which is unequal to any text, so it fails the comparison
    // without a check of its own.
    for (const auto &c : cases)
        EXPECT_EQ(to_json(c.image), c.text);
}

TEST(BlobFieldToJson, IntegerTextsMatchPrintfAroundEveryPowerOfTen)
{
    char expected[32];
    // The bound keeps p *= 10 from overflowing: p runs from 1 to 10^17, and the 10^18 that ends
    // the loop still fits. Two values on each side of p cover the change in the number of digits,
    // as from 99 to 100.
    for (int64_t p = 1; p <= INT64_MAX / 10; p *= 10) {
        for (const int64_t base : {p, -p}) {
            for (int64_t d = -2; d <= 2; ++d) {
                const int64_t v = base + d;
                std::snprintf(expected, sizeof expected, "%lld", static_cast<long long>(v));
                EXPECT_EQ(to_json(i64(v)), expected);
                // A value that fits is converted again from an INT32 field, since the two widths
                // are read differently but must give the same digits.
                if (v >= INT32_MIN && v <= INT32_MAX) {
                    std::snprintf(expected, sizeof expected, "%d", static_cast<int>(v));
                    EXPECT_EQ(to_json(i32(static_cast<int32_t>(v))), expected);
                }
            }
        }
    }
    std::mt19937_64 rng(3);
    for (int i = 0; i < 20000; ++i) {
        // The random shift spreads the values over all lengths. Without it, nearly every value
        // would have 18 or 19 digits. Only a shift of 0 can leave the top bit set and give a
        // negative value.
        const auto v = static_cast<int64_t>(rng() >> (rng() % 64));
        std::snprintf(expected, sizeof expected, "%lld", static_cast<long long>(v));
        ASSERT_EQ(to_json(i64(v)), expected);
    }
}

TEST(BlobFieldToJson, LongestFloat32TextIsWrittenWhole)
{
    // The most negative finite single-precision value: 47 characters.
    const Bytes image = field(BLOB_FIELD_FLOAT32, {0xff, 0x7f, 0xff, 0xff});
    const auto text = to_json(image);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "-340282346638528859811704183484516925440.000000");
    // One sign, 39 digits, the point and six decimals.
    EXPECT_EQ(text->size(), 47u);
}

TEST(BlobFieldToJson, RealTextsMatchPrintfForRandomPatterns)
{
    std::mt19937_64 rng(12345);
    char expected[512];
    for (int i = 0; i < 20000; ++i) {
        const uint64_t bits = rng();
        const uint32_t bits32 = static_cast<uint32_t>(bits);
        const Bytes single = field(BLOB_FIELD_FLOAT32, be(bits32, 4));
        // The expected value goes through unpack754 and not through a plain float, because the two
        // differ on some patterns. For example, unpack754 does not read an exponent field of 0 as
        // a subnormal.
        std::snprintf(expected, sizeof expected, "%f", unpack754(bits32, 32, 8));
        ASSERT_EQ(to_json(single), expected) << std::hex << bits32;
        const Bytes dbl = field(BLOB_FIELD_FLOAT64, be(bits, 8));
        std::snprintf(expected, sizeof expected, "%Le",
                      static_cast<long double>(unpack754(bits, 64, 11)));
        ASSERT_EQ(to_json(dbl), expected) << std::hex << bits;
    }
}

TEST(BlobFieldToJson, RealTextsMatchPrintfForCommonMagnitudes)
{
    // Exponents around 1, where most real data lies.
    std::mt19937_64 rng(4321);
    char expected[512];
    for (int i = 0; i < 50000; ++i) {
        const uint64_t r = rng();
        // The mask keeps the sign and the 23 fraction bits, and the exponent field is set to 87 to
        // 166, which is 2^-40 to 2^39 with the bias of 127. It is drawn from bits 40 and up, apart
        // from the bits used for the fraction.
        const uint32_t bits32 = static_cast<uint32_t>(r & 0x807fffff) |
                                static_cast<uint32_t>(127 - 40 + (r >> 40) % 80) << 23;
        std::snprintf(expected, sizeof expected, "%f", unpack754(bits32, 32, 8));
        ASSERT_EQ(to_json(field(BLOB_FIELD_FLOAT32, be(bits32, 4))), expected) << bits32;
        // The same for double precision: sign and 52 fraction bits are kept, and the exponent
        // field is 953 to 1122, which is 2^-70 to 2^99 with the bias of 1023.
        const uint64_t bits = (rng() & 0x800fffffffffffff) | uint64_t{1023 - 70 + r % 170} << 52;
        std::snprintf(expected, sizeof expected, "%Le",
                      static_cast<long double>(unpack754(bits, 64, 11)));
        ASSERT_EQ(to_json(field(BLOB_FIELD_FLOAT64, be(bits, 8))), expected) << bits;
    }
}

TEST(BlobFieldToJson, Float64TextsMatchPrintfForDecimalValues)
{
    // Short decimals, whose shortest digits often end right at the seventh
    // or eighth digit, and values on or beside seven-digit midpoints.
    std::mt19937_64 rng(99);
    char expected[512];
    std::vector<double> values;
    for (int i = 0; i < 20000; ++i) {
        const double v = static_cast<double>(rng() % 1000000000) /
                         std::pow(10.0, static_cast<double>(rng() % 14));
        values.push_back(rng() % 2 ? v : -v);
    }
    for (const char *text : {"1.2345675", "9.9999995", "9.99999950000001", "9.9999994999",
                             "1.0000005e-300", "2.5000005e+300", "99999995", "0.1", "1e22"}) {
        const double v = std::strtod(text, nullptr);
        // %Le writes seven significant digits, so 1.2345675 lies at a midpoint in decimal, while
        // its binary value falls slightly to one side. The next double below and above are added,
        // because one unit in the last place can change the rounded digit.
        values.insert(values.end(), {v, std::nextafter(v, 0.0), std::nextafter(v, 1e308)});
    }
    for (const double v : values) {
        // The random values may include zero with either sign. printf writes the sign of -0.0, but
        // packing loses it: the exact text of f32(-0.0) further down is 0.0.
        if (v == 0.0)
            continue;
        std::snprintf(expected, sizeof expected, "%Le", static_cast<long double>(v));
        ASSERT_EQ(to_json(f64(v)), expected) << v;
    }
}

TEST(BlobFieldToJson, RealTextsMatchPrintfOnDecimalTies)
{
    // Odd multiples of powers of two end in ...5 and round half to even.
    char expected[512];
    // With m = 1 and e = -7 the value is 0.0078125, exactly halfway between two texts of six
    // decimals. The even digit wins and gives 0.007812. With m = 3 it is 0.0234375, which goes up
    // to 0.023438.
    for (int e = -60; e <= 60; ++e) {
        for (double m : {1.0, 3.0, 5.0, 7.0, 9.0, 11.0, 13.0, 15.0, 125.0, 625.0}) {
            const double v = std::ldexp(m, e);
            if (static_cast<float>(v) == v) {
                std::snprintf(expected, sizeof expected, "%f", v);
                EXPECT_EQ(to_json(f32(v)), expected) << v;
            }
            std::snprintf(expected, sizeof expected, "%Le", static_cast<long double>(v));
            EXPECT_EQ(to_json(f64(v)), expected) << v;
        }
    }
}

TEST(BlobFieldToJson, RealTextsFollowTheRoundingModeLikePrintf)
{
    // Both images are built before the rounding mode changes, so that only the conversion to text
    // runs under it and not the packing.
    const Bytes tiny = f32(std::ldexp(1.0, -30));
    const Bytes tenth = f64(0.1);
    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
    const auto single = to_json(tiny);
    const auto dbl = to_json(tenth);
    // The mode is restored before the results are checked, as it belongs to the whole thread and
    // would otherwise carry over into the tests that follow. Upward, 2^-30 becomes the smallest
    // step of six decimals, and 0.1, whose double lies just above a tenth, becomes 1.000001e-01.
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(single, "0.000001");
    EXPECT_EQ(dbl, "1.000001e-01");
}

TEST(BlobFieldToJson, ContainersAndTheirForms)
{
    // A last key without a value gets null, and repeated keys are all written in their order. A
    // field the default text can't express, such as a BINARY or an unknown type, leaves an empty
    // place while its comma or colon stays. INVALID is different and writes null.
    const struct {
        Bytes image;
        const char *text;
    } cases[] = {
        {array({}), "[]"},
        {table({}), "{}"},
        {array({array({}), table({})}), "[[],{}]"},
        {table({str("a"), i8(1), str("b")}), R"({"a":1,"b":null})"},
        {table({i8(1), str("x")}), R"([1,"x"])"},
        {table({str("a"), i8(1), i8(2), i8(3)}), "[\"a\",1,2,3]"},
        {table({str("a"), i8(1), str("a"), i8(2)}), R"({"a":1,"a":2})"},
        {table({str("k"), table({str("n"), array({i8(1)})})}), R"({"k":{"n":[1]}})"},
        {array({i8(1), field(BLOB_FIELD_BINARY, {0xde, 0xad}), i8(2)}), "[1,,2]"},
        {array({field(11, {1}), field(127, {}), field(BLOB_FIELD_INVALID, {})}), "[,,null]"},
        {table({str("b"), field(BLOB_FIELD_BINARY, {1})}), R"({"b":})"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(to_json(c.image), c.text);
}

// A TABLE with a key that is no STRING reads as the ARRAY of its children,
// wherever that key stands and however its neighbours nest.
TEST(BlobFieldToJson, TableWithANonStringKeyAnywhereIsWrittenAsAnArray)
{
    // These strings contain colons, braces and an escaped quote, so a conversion that searched its
    // own finished text for such characters to change a table's form would be misled by them.
    const Bytes inner_object = table({str("y:{"), str("z/\"\x01:")});
    // Keys stand at the even positions counted from 0, and each row has one that is no STRING: an
    // INT8, an INT32, a FLOAT32, a field of type 11, and a table. The last two or more children
    // make that key appear only after STRING keys have been read. The last row also has an odd
    // count, so its key has no value.
    const std::vector<Bytes> cases[] = {
        {str("a"), i8(1), str("b"), i8(2), i8(3), i8(4)},
        {str("a"), table({str("b"), i8(1), i16(2), i8(3)}), str("c"), i8(5), i32(6), i8(7)},
        {str("x"), inner_object, str("w"), array({inner_object}), f32(1.5), str("v")},
        {str("k:"), table({str("n"), table({str("m"), i8(1), i64(9), i8(2)})}), field(11, {1}),
         str("t")},
        {str("only"), str("keys"), table({str("p"), i8(1)})},
    };
    for (const auto &children : cases) {
        Bytes payload;
        for (const Bytes &c : children)
            payload.insert(payload.end(), c.begin(), c.end());
        const Bytes as_table = field(BLOB_FIELD_TABLE, payload);
        const Bytes as_array = field(BLOB_FIELD_ARRAY, payload);
        fault_injection::reset();
        const auto table_text = to_json(as_table);
        const long table_allocations = fault_injection::allocations();
        fault_injection::reset();
        const auto array_text = to_json(as_array);
        // Both images have the same payload and differ only in their header type, so the first
        // buffer has the same size. Equal counts show that a table written as an array needs no
        // extra allocation.
        EXPECT_EQ(fault_injection::allocations(), table_allocations);
        ASSERT_TRUE(array_text.has_value());
        EXPECT_EQ(table_text, array_text);
        EXPECT_EQ(table_text->front(), '[');
    }
    // Each table decides its form alone. Here the outer one becomes an array while the inner one
    // stays an object, and in the next check it is the other way round.
    EXPECT_EQ(to_json(table({str("x"), table({str("y:{"), str("z:")}), i8(1), i8(2)})),
              R"(["x",{"y:{":"z:"},1,2])");
    EXPECT_EQ(to_json(table({str("a"), table({str("b"), i8(1), i8(2), i8(3)}), str("c")})),
              R"({"a":["b",1,2,3],"c":null})");
}

// Tables of many keys, nested, with the one key that is no STRING early,
// late or missing: the text is the same as the pretty form's with the
// whitespace taken out, whose form is decided from the keys alone.
TEST(BlobFieldToJson, ManyKeysDecideTheFormLikeTheIndentedText)
{
    // Builds a table of the given number of pairs, all with the same value. The pair numbered
    // odd_key gets an INT16 key in place of a STRING, and -1 gives no such pair.
    const auto wide = [](int pairs, int odd_key, const Bytes &value) {
        Bytes payload;
        for (int i = 0; i < pairs; ++i) {
            const Bytes key = i == odd_key ? i16(i) : str("k" + std::to_string(i));
            payload.insert(payload.end(), key.begin(), key.end());
            payload.insert(payload.end(), value.begin(), value.end());
        }
        return field(BLOB_FIELD_TABLE, payload);
    };
    // Dropping newlines and tabs everywhere is enough, since the strings in these tables contain
    // neither and the layout adds nothing else.
    const auto strip = [](std::string text) {
        std::string out;
        for (char c : text)
            if (c != '\n' && c != '\t')
                out += c;
        return out;
    };
    for (const int pairs : {1, 300, 511, 512, 513, 700}) {
        for (const int odd_key : {-1, 0, pairs / 2, pairs - 1}) {
            // The leaf takes an INT16 key whenever the middle table has one, so both change form
            // together. The middle table is then tested alone, twice inside an object, and three
            // times inside a table that is itself written as an array.
            const Bytes leaf = wide(3, odd_key < 0 ? -1 : 1, i8(1));
            const Bytes middle = wide(pairs, odd_key, leaf);
            const Bytes outer = wide(2, -1, middle);
            const Bytes outer_array = wide(3, 2, middle);
            for (const Bytes *image : {&middle, &outer, &outer_array}) {
                const auto text = to_json(*image);
                ASSERT_TRUE(text.has_value());
                EXPECT_EQ(*text, strip(*to_pretty(*image, 0)))
                    << pairs << " pairs, key " << odd_key;
            }
        }
    }
}

TEST(BlobFieldToJson, FieldWithoutTextGivesNullOnlyWhenItsPayloadIsEmpty)
{
    // The first buffer has the size of the payload. With an empty payload and nothing written
    // there is no text to return, while a payload of two bytes leaves a buffer that holds the
    // empty string.
    EXPECT_EQ(to_json(field(BLOB_FIELD_BINARY, {})), std::nullopt);
    EXPECT_EQ(to_json(field(BLOB_FIELD_BINARY, {1, 2})), "");
    EXPECT_EQ(to_json(field(20, {})), std::nullopt);
    EXPECT_EQ(to_json(field(BLOB_FIELD_INVALID, {})), "null");
}

TEST(BlobFieldToJson, ReservedHeaderBitIsIgnored)
{
    Bytes image = i8(7);
    // Sets the top bit of the type byte. The type is read from the lower seven bits, so the field
    // stays an INT8.
    image[0] |= 0x80;
    EXPECT_EQ(to_json(image), "7");
}

TEST(BlobFieldToJson, PrettyEmptyRootAtDepthOne)
{
    // An empty container still gets both line breaks in pretty form: one at the depth its children
    // would have, here two tabs, and one before the closing bracket at its own depth.
    EXPECT_EQ(to_pretty(array({}), 1), "[\n\t\t\n\t]");
    EXPECT_EQ(to_pretty(table({}), 0), "{\n\t\n}");
}

TEST(BlobFieldToJson, PrettyOddTableAndArrayFormAtDepthZero)
{
    EXPECT_EQ(to_pretty(table({str("a"), i8(1), str("b")}), 0), "{\n\t\"a\":1,\n\t\"b\":null\n}");
    EXPECT_EQ(to_pretty(table({i8(1), str("x")}), 0), "[\n\t1,\n\t\"x\"\n]");
}

// n arrays nested in one another, the innermost holding the INT8 7.
Bytes nested_arrays(uint32_t n)
{
    // Writes the headers in place from the outermost inwards, without copying the inner image once
    // per level. Header i stands at byte 4 * i, and its length covers the headers from there on
    // and the last 8 bytes. For n = 2 the lengths are 16 and 12 in an image of 16 bytes. Even
    // 100000 levels give 400008, which fits the 24-bit length.
    Bytes image(4 * n + 8, 0);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t len = 4 * (n - i) + 8;
        image[4 * i] = BLOB_FIELD_ARRAY;
        image[4 * i + 1] = static_cast<unsigned char>(len >> 16);
        image[4 * i + 2] = static_cast<unsigned char>(len >> 8);
        image[4 * i + 3] = static_cast<unsigned char>(len);
    }
    const Bytes seven = i8(7);
    std::copy(seven.begin(), seven.end(), image.begin() + 4 * n);
    return image;
}

std::string nested_text(uint32_t n)
{
    return std::string(n, '[') + "7" + std::string(n, ']');
}

TEST(BlobFieldToJson, PrettyDepthsBeyondSixteenUseSixteenTabs)
{
    // The element in array d stands at d + 1 tabs and the closing bracket at d, both limited to
    // 16, so the innermost levels all line up at the same column.
    std::string expected;
    for (int d = 0; d < 20; ++d)
        expected += "[\n" + std::string(std::min(d + 1, 16), '\t');
    expected += "7";
    for (int d = 19; d >= 0; --d)
        expected += "\n" + std::string(std::min(d, 16), '\t') + "]";
    EXPECT_EQ(to_pretty(nested_arrays(20), 0), expected);
}

TEST(BlobFieldToJson, NestingUpTo2048ContainersIsWritten)
{
    EXPECT_EQ(to_json(nested_arrays(1025)), nested_text(1025));
    EXPECT_EQ(to_json(nested_arrays(2048)), nested_text(2048));
}

TEST(BlobFieldToJson, DeeperNestingGivesNullWithoutCrashing)
{
    // 2049 is the first depth over the limit. The far deeper image shows that the conversion gives
    // up in good time and does not use stack for each of the 100000 levels.
    EXPECT_EQ(to_json(nested_arrays(2049)), std::nullopt);
    EXPECT_EQ(to_json(nested_arrays(100000)), std::nullopt);
    EXPECT_EQ(captured_stdout([] { blob_field_dump_json_pretty(as_field(nested_arrays(100000))); }),
              "");
}

TEST(BlobFieldToJson, StringsInPlaceAndThroughTheAccumulatorAgree)
{
    // A string alone has no room in its first buffer and goes through the
    // accumulator; before a long string it is written in place, a word at a
    // time, reading on past its end into its padding (plain bytes here, so
    // that only the end stops the copy) and the next header. Every byte value
    // at each offset, in payloads of 1 to 17 bytes with and without their
    // NUL, gives the same text both ways.
    const Bytes roomy_tail = str(std::string(400, 'x'));
    // The text that follows the first element. Its 400 plain characters also enlarge the payload,
    // and with it the first buffer, which gives the short string its room.
    const std::string tail_text = ",\"" + std::string(400, 'x') + "\"]";
    for (size_t len = 1; len <= 17; ++len) {
        for (size_t at = 0; at < len; ++at) {
            for (int c = 0; c < 256; ++c) {
                for (const bool with_nul : {true, false}) {
                    Bytes payload(len, 'a');
                    payload[at] = static_cast<unsigned char>(c);
                    if (with_nul)
                        payload.push_back(0);
                    Bytes value = field(BLOB_FIELD_STRING, payload);
                    std::fill(value.begin() + 4 + payload.size(), value.end(), 'b');
                    const auto alone = to_json(value);
                    const auto roomy = to_json(array({value, roomy_tail}));
                    ASSERT_TRUE(alone && roomy);
                    ASSERT_EQ("[" + *alone + tail_text, *roomy) << len << " " << at << " " << c;
                }
            }
        }
    }
}

// ---- Malformed images --------------------------------------------------

// Copies image into a heap block of exactly its size, so that any read past
// the end is caught by the address sanitizer.
std::optional<std::string> to_json_exact(const Bytes &image)
{
    auto *copy = static_cast<unsigned char *>(std::malloc(image.size()));
    std::memcpy(copy, image.data(), image.size());
    auto text = to_json(reinterpret_cast<const blob_field *>(copy));
    std::free(copy);
    return text;
}

// Cuts off the padding that raw_field added, so the image ends with its payload. The three bytes
// "abc" make an image of 8, cut to 7, and a read of the eighth byte leaves the block.
Bytes trimmed(Bytes image, size_t size)
{
    image.resize(size);
    return image;
}

TEST(BlobFieldToJsonMalformed, StringWithoutNulEndsAtItsPayload)
{
    EXPECT_EQ(to_json_exact(trimmed(raw_field(BLOB_FIELD_STRING, 7, {'a', 'b', 'c'}), 7)),
              R"("abc")");
    EXPECT_EQ(to_json_exact(trimmed(raw_field(BLOB_FIELD_STRING, 4, {}), 4)), R"("")");
    EXPECT_EQ(to_json_exact(array({raw_field(BLOB_FIELD_STRING, 6, {'x', '/'}), i8(1)})),
              R"(["x\/",1])");
}

TEST(BlobFieldToJsonMalformed, ShortNumericPayloadsAreNull)
{
    const struct {
        int type;
        Bytes payload;
    } cases[] = {
        {BLOB_FIELD_INT8, {}},         {BLOB_FIELD_INT16, {1}},
        {BLOB_FIELD_INT32, {1, 2, 3}}, {BLOB_FIELD_INT64, {1, 2, 3, 4, 5, 6, 7}},
        {BLOB_FIELD_FLOAT32, {0x40}},  {BLOB_FIELD_FLOAT64, {0x40, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        const uint32_t raw = static_cast<uint32_t>(4 + c.payload.size());
        EXPECT_EQ(to_json_exact(trimmed(raw_field(c.type, raw, c.payload), raw)), "null") << c.type;
    }
}

// A child ends at its own claimed end or at its container's, whichever comes first. The containers
// are put together with cat, because array would compute a correct length. In the second case the
// inner array claims 400 bytes but has 12 left in its parent, enough for its header and the INT8.
TEST(BlobFieldToJsonMalformed, ChildRunningPastItsContainerIsCutAtTheContainersEnd)
{
    // An array of 12 bytes whose one child claims 100 bytes: the string child
    // is read only up to the array's end.
    EXPECT_EQ(to_json_exact(cat({raw_field(BLOB_FIELD_ARRAY, 12, {}),
                                 raw_field(BLOB_FIELD_STRING, 100, {'a', 'b', 'c', 'd'})})),
              R"(["abcd"])");
    // A nested array claiming more than its parent holds.
    EXPECT_EQ(to_json_exact(cat({raw_field(BLOB_FIELD_ARRAY, 16, {}),
                                 raw_field(BLOB_FIELD_ARRAY, 400, {}), i8(3)})),
              "[[3]]");
    // A numeric child cut below its width.
    EXPECT_EQ(to_json_exact(cat({raw_field(BLOB_FIELD_ARRAY, 12, {}),
                                 raw_field(BLOB_FIELD_INT64, 12, {0, 0, 0, 9})})),
              "[null]");
}

TEST(BlobFieldToJsonMalformed, ContainerTooShortForAChildHeaderEndsThere)
{
    // Raw length 6: two payload bytes, not enough for a child header.
    EXPECT_EQ(to_json_exact(trimmed(raw_field(BLOB_FIELD_ARRAY, 6, {9, 0}), 6)), "[]");
    EXPECT_EQ(to_json_exact(trimmed(raw_field(BLOB_FIELD_TABLE, 7, {2, 0, 0}), 7)), "{}");
}

TEST(BlobFieldToJsonMalformed, RawLengthsBelowFourCountAsEmptyFields)
{
    EXPECT_EQ(to_json_exact(trimmed(raw_field(BLOB_FIELD_ARRAY, 0, {}), 4)), "[]");
    EXPECT_EQ(to_json_exact(trimmed(raw_field(BLOB_FIELD_INT8, 2, {}), 4)), "null");
    // Children with raw length 0 still advance by one header.
    EXPECT_EQ(
        to_json_exact(cat({raw_field(BLOB_FIELD_ARRAY, 20, {}), raw_field(BLOB_FIELD_ARRAY, 0, {}),
                           raw_field(BLOB_FIELD_STRING, 1, {}), i8(4)})),
        R"([[],"",4])");
}

TEST(BlobFieldToJsonMalformed, TableWithTruncatedKeyAndValue)
{
    // The table's 16 bytes are its header, the key's 8 and the value's header, so no payload of
    // the INT32 is left inside it. The number 5 follows in the block but lies past the table's end
    // and must not be read.
    EXPECT_EQ(to_json_exact(cat({raw_field(BLOB_FIELD_TABLE, 16, {}), str("ab"),
                                 raw_field(BLOB_FIELD_INT32, 8, {0, 0, 0, 5})})),
              R"({"ab":null})");
}

// ---- Allocation failures -----------------------------------------------

// ---- blob_field_to_json_opts ---------------------------------------------

std::optional<std::string> to_json_opts(const Bytes &image, unsigned flags)
{
    return taken(blob_field_to_json_opts(as_field(image), flags));
}

// The exact text differs from the default in several ways: reals have the digits needed to read
// back the same double, a BINARY is written in base64, ill-formed UTF-8 is replaced, and values
// without a JSON text become null instead of nothing or inf.
std::optional<std::string> to_exact(const Bytes &image)
{
    return to_json_opts(image, BLOB_JSON_EXACT);
}

Bytes binary(const std::string &payload)
{
    return field(BLOB_FIELD_BINARY, Bytes(payload.begin(), payload.end()));
}

// The flagged texts of images in heap blocks of exactly their size: as for
// the default text above, the address sanitizer catches any read past the
// end, and the text is the one the same image gives in a larger block.
TEST(BlobFieldToJsonOpts, FlaggedTextsReadNothingPastTheImage)
{
    // Strings of every length to 40 without their NUL (the payload ends the
    // image), of ASCII, three-byte sequences, ill-formed bytes and escapes,
    // then the malformed shapes of the default text's tests.
    const std::string pieces[] = {"a", "\xE2\x82\xAC", "\xC3", "\xFF", "\"", "\x01"};
    std::vector<Bytes> images;
    for (const std::string &piece : pieces) {
        std::string text;
        for (size_t n = 0; n <= 40; ++n) {
            const uint32_t raw = static_cast<uint32_t>(4 + text.size());
            images.push_back(
                trimmed(raw_field(BLOB_FIELD_STRING, raw, Bytes(text.begin(), text.end())), raw));
            text += piece;
            text.resize(n + 1 < text.size() ? n + 1 : text.size());
        }
    }
    images.push_back(cat({raw_field(BLOB_FIELD_ARRAY, 12, {}),
                          raw_field(BLOB_FIELD_STRING, 100, {0xE2, 0x82, 0xAC, 'd'})}));
    images.push_back(trimmed(raw_field(BLOB_FIELD_TABLE, 7, {2, 0, 0}), 7));
    images.push_back(cat({raw_field(BLOB_FIELD_TABLE, 16, {}), str("ab"),
                          raw_field(BLOB_FIELD_FLOAT64, 8, {0x40, 0, 0, 5})}));
    images.push_back(trimmed(raw_field(BLOB_FIELD_BINARY, 7, {1, 2, 3}), 7));
    for (const Bytes &image : images) {
        for (unsigned flags : {unsigned{BLOB_JSON_EXACT}, unsigned{BLOB_JSON_PRETTY},
                               unsigned{BLOB_JSON_EXACT | BLOB_JSON_PRETTY}}) {
            auto *copy = static_cast<unsigned char *>(std::malloc(image.size()));
            std::memcpy(copy, image.data(), image.size());
            const auto text =
                taken(blob_field_to_json_opts(reinterpret_cast<const blob_field *>(copy), flags));
            std::free(copy);
            EXPECT_EQ(text, to_json_opts(image, flags)) << image.size() << " " << flags;
        }
    }
}

TEST(BlobFieldToJsonOpts, NullFieldAndReservedFlagsGiveNull)
{
    EXPECT_EQ(blob_field_to_json_opts(nullptr, 0), nullptr);
    EXPECT_EQ(blob_field_to_json_opts(nullptr, BLOB_JSON_EXACT), nullptr);
    const Bytes image = array({i8(1)});
    // One reserved bit is enough to refuse the call, also together with other bits as in 0x7, so a
    // caller learns of an unknown flag instead of getting a text that ignores it.
    for (unsigned flags : {0x4u, 0x8u, 0x80000000u, 0x7u, ~0u})
        EXPECT_EQ(to_json_opts(image, flags), std::nullopt) << flags;
}

TEST_F(WorkedExample, OptsWithoutFlagsIsTheDefaultText)
{
    EXPECT_EQ(to_json_opts(root_image(), 0), to_json(root_image()));
}

TEST_F(WorkedExample, PrettyStartsAtDepthZero)
{
    EXPECT_EQ(to_json_opts(root_image(), BLOB_JSON_PRETTY), to_pretty(root_image(), 0));
    EXPECT_EQ(to_json_opts(root_image(), BLOB_JSON_PRETTY),
              "[\n\t{\n\t\t\"a\":\"x\",\n\t\t\"b\":-5,\n\t\t\"c\":[\n\t\t\t1,\n\t\t\t2.500000,\n"
              "\t\t\t1.000000e-01\n\t\t]\n\t}\n]");
}

TEST_F(WorkedExample, ExactTextKeepsTheLayout)
{
    EXPECT_EQ(to_exact(root_image()), R"([{"a":"x","b":-5,"c":[1,2.5,0.1]}])");
    EXPECT_EQ(to_json_opts(root_image(), BLOB_JSON_EXACT | BLOB_JSON_PRETTY),
              "[\n\t{\n\t\t\"a\":\"x\",\n\t\t\"b\":-5,\n\t\t\"c\":[\n\t\t\t1,\n\t\t\t2.5,\n"
              "\t\t\t0.1\n\t\t]\n\t}\n]");
}

TEST(BlobFieldToJsonOpts, ExactTextOfEachFieldType)
{
    // A FLOAT32 is written with the digits of its value as a double, so 0.1f gives
    // 0.10000000149011612. A whole number keeps a point or an exponent: 1e17 is spelled out with
    // .0, while 1e18 takes an exponent. Infinite values have no JSON form and become null. In
    // base64 the bytes 00 ff fe give the 6-bit values 0, 15, 63 and 62, hence AP/+, and that slash
    // is not escaped as one in a string would be.
    const struct {
        Bytes image;
        const char *text;
    } cases[] = {
        {field(BLOB_FIELD_INVALID, {}), "null"},
        {array({field(BLOB_FIELD_INVALID, {1, 2})}), "[null]"},
        {array({i8(-5), i16(-32768), i32(2147483647), i64(INT64_MIN)}),
         "[-5,-32768,2147483647,-9223372036854775808]"},
        {array({f32(2.5), f32(static_cast<double>(0.1f)), f32(9.313225746154785e-10), f32(-0.0),
                f32(0x1p100)}),
         "[2.5,0.10000000149011612,9.313225746154785e-10,0.0,1.2676506002282294e+30]"},
        {array({f64(0.1), f64(3.141592653589793), f64(1e18), f64(1e17), f64(1.5e-7), f64(0.000001),
                f64(2.2250738585072014e-308), f64(100.0)}),
         "[0.1,3.141592653589793,1e+18,100000000000000000.0,1.5e-7,0.000001,"
         "2.2250738585072014e-308,100.0]"},
        // Exponent field 0 reads as (2^52 + F) * 2^-1075: no zero, no subnormal.
        {field(BLOB_FIELD_FLOAT64, be(0x8000000000000000, 8)), "-1.1125369292536007e-308"},
        {array({field(BLOB_FIELD_FLOAT64, be(0x7ff0000000000000, 8)),
                field(BLOB_FIELD_FLOAT64, be(0xfff8000000000000, 8))}),
         "[null,null]"},
        {array({field(BLOB_FIELD_FLOAT32, {0x40, 0x20}), field(BLOB_FIELD_FLOAT64, {1, 2, 3}),
                field(BLOB_FIELD_INT32, {1})}),
         "[null,null,null]"},
        {array({binary(""), binary("f"), binary("fo"), binary("foo"), binary("foobar"),
                binary(std::string("\x00\xff\xfe", 3))}),
         R"(["","Zg==","Zm8=","Zm9v","Zm9vYmFy","AP/+"])"},
        {array({i8(1), binary("\x01"), i8(2)}), R"([1,"AQ==",2])"},
        {array({field(11, {1}), field(127, {}), field(64, {1, 2, 3, 4})}), "[null,null,null]"},
        {table({str("k"), binary("hi"), str("n"), field(11, {})}), R"({"k":"aGk=","n":null})"},
        {binary(""), R"("")"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(to_exact(c.image), c.text) << c.text;
}

TEST(BlobFieldToJsonOpts, ExactFloat32IsTheSingleItsReaderGives)
{
    const struct {
        uint32_t pattern;
        const char *text;
    } cases[] = {
        {0x7f800000, "null"},  // what blob_put_real stores for an infinity
        {0xff800000, "null"},
        {0x7fc00000, "null"},  // every all-ones exponent field reads as an infinity
        {0x7f800001, "null"},
        {0x7f7fffff, "3.4028234663852886e+38"},  // the largest single
        // Exponent field 0: (1 + F/2^23) * 2^-127 rounded to the nearest
        // single, ties to even.
        {0x00000001, "5.877471754111438e-39"},
        {0x80000000, "-5.877471754111438e-39"},
        {0x00000003, "5.877474556708366e-39"},
        {0x00400000, "8.816207631167156e-39"},
        {0x007fffff, "1.1754943508222875e-38"},
        {0x00800000, "1.1754943508222875e-38"},
        {0x00000000, "0.0"},
    };
    for (const auto &c : cases) {
        const Bytes image = field(BLOB_FIELD_FLOAT32, be(c.pattern, 4));
        EXPECT_EQ(to_exact(image), c.text) << std::hex << c.pattern;
    }
}

TEST(BlobFieldToJsonOpts, ExactRealsReadBackAsTheTypedReadersValue)
{
    std::mt19937_64 rng(20270102);
    std::vector<uint64_t> patterns = {0,          1,          0x7fffff,   0x800000,
                                      0x7f7fffff, 0x7f800000, 0x80000001, 0xffffffff};
    for (int i = 0; i < 4000; ++i)
        patterns.push_back(rng());
    for (uint64_t p : patterns) {
        for (int width : {4, 8}) {
            const Bytes image =
                field(width == 4 ? BLOB_FIELD_FLOAT32 : BLOB_FIELD_FLOAT64, be(p, width));
            const double v = blob_field_get_real(as_field(image));
            const std::string text = to_exact(image).value();
            if (std::isfinite(v))
                EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << std::hex << p << " " << text;
            else
                EXPECT_EQ(text, "null") << std::hex << p;
        }
    }
}

TEST(BlobFieldToJsonOpts, ExactStringsReplaceEachIllFormedSubsequence)
{
    const std::string fffd = "\xEF\xBF\xBD";
    const auto a3 = [](int n) {  // n times U+3042, three bytes each
        std::string s;
        for (int i = 0; i < n; ++i)
            s += "\xE3\x81\x82";
        return s;
    };
    const struct {
        std::string value;
        std::string text;
    } cases[] = {
        {"plain \"/\\\n\x01", "plain \\\"\\/\\\\\\n\\u0001"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + fffd + "b"},
        {"\xC0\x80", fffd + fffd},             // overlong lead, lone follower
        {"\xC2", fffd},                        // truncated at the end
        {"\xE0\x80\x80", fffd + fffd + fffd},  // overlong three-byte form
        {"\xE0\xA0", fffd},                    // a maximal subpart of two bytes
        {"\xED\xA0\x80", fffd + fffd + fffd},  // a surrogate
        {"\xED\x9F\xBF", "\xED\x9F\xBF"},      // just below the surrogates
        {"\xF0\x9F\x98", fffd},                // a four-byte form cut short
        {"\xF0\x9F\x98"
         "x",
         fffd + "x"},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},         // U+10FFFF
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\xF5\xF8\xFE", fffd + fffd + fffd},
        {"\xE2\x82"
         "\x01",
         fffd + "\\u0001"},
        {"\xEF\xBC\x81\xEE\x80\x80", "\xEF\xBC\x81\xEE\x80\x80"},  // leads 0xEF, 0xEE
        {"\xEF\xBC"
         "a",
         fffd + "a"},
        // Runs of three-byte sequences longer than a block, broken inside one:
        // a cut sequence, a surrogate, and a well-formed sequence led by 0xE0.
        {a3(6) +
             "\xE3\x81"
             "x" +
             a3(5) + "\xE3",
         a3(6) + fffd + "x" + a3(5) + fffd},
        {a3(3) + "\xED\xA0\x80" + a3(4), a3(3) + fffd + fffd + fffd + a3(4)},
        {a3(2) + "\xE0\xA0\x80" + a3(5), a3(2) + "\xE0\xA0\x80" + a3(5)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(to_exact(array({str(c.value)})), "[\"" + c.text + "\"]") << c.text;
        EXPECT_EQ(to_exact(table({str(c.value), i8(1)})), "{\"" + c.text + "\":1}") << c.text;
        // A lone string's text outgrows its first buffer: the accumulator's path.
        EXPECT_EQ(to_exact(str(c.value)), "\"" + c.text + "\"") << c.text;
    }
}

// The exact text of a string body read one sequence at a time, as the
// table of well-formed UTF-8 sequences has it: each maximal ill-formed
// subpart becomes one U+FFFD, the string ends at its first NUL.
std::string exact_body_by_bytes(const std::string &value)
{
    static const char *const named[] = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, "\\b",   "\\t",
                                        "\\n",   nullptr, nullptr, "\\r"};
    std::string text;
    for (size_t i = 0; i < value.size();) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c == 0)
            break;
        if (c < 0x80) {
            char buf[8];
            if (c < 0x20 && c < sizeof named / sizeof named[0] && named[c])
                text += named[c];
            else if (c < 0x20)
                std::snprintf(buf, sizeof buf, "\\u%04x", c), text += buf;
            else if (c == '"' || c == '/' || c == '\\')
                text += '\\', text += static_cast<char>(c);
            else
                text += static_cast<char>(c);
            ++i;
            continue;
        }
        size_t n = 0;
        unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            n = 2;
        else if (c >= 0xE0 && c <= 0xEF)
            n = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        else if (c >= 0xF0 && c <= 0xF4)
            n = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        size_t k = 1;
        while (k < n && i + k < value.size() && static_cast<unsigned char>(value[i + k]) >= lo &&
               static_cast<unsigned char>(value[i + k]) <= hi) {
            ++k;
            lo = 0x80;
            hi = 0xBF;
        }
        text += k == n ? value.substr(i, n) : std::string("\xEF\xBF\xBD");
        i += k;
    }
    return text;
}

TEST(BlobFieldToJsonOpts, ExactStringsMatchASequenceBySequenceReading)
{
    // Random strings of well-formed sequences (the ends of each range among
    // them), ill-formed ones, cut ones, escapes and runs of ASCII of every
    // length, so that each kind falls on every offset of the writers' blocks
    // and of the text's end.
    const std::string tokens[] = {
        "a", "bcdefgh", "ijklmnopqrstuvwxyz0123456789ABCD", " ", "\n", "/", "\"", "\\", "\x01",
        "\x1F", std::string(1, '\0'), "\xC2\x80", "\xDF\xBF", "\xC3\xA9", "\xE0\xA0\x80",
        "\xE0\xBF\xBF", "\xE1\x80\x80", "\xE3\x81\x82", "\xEC\xBF\xBF", "\xED\x80\x80",
        "\xED\x9F\xBF", "\xEE\x80\x80", "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF0\x9F\x98\x80",
        "\xF3\xBF\xBF\xBF", "\xF4\x80\x80\x80", "\xF4\x8F\xBF\xBF",
        // Ill-formed: overlong, surrogate, too large, stray and cut.
        "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xED\xBF\xBF",
        "\xF0\x80\x80\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8",
        "\xFF", "\x80", "\xBF", "\xC2", "\xE3\x81", "\xE3", "\xF0\x9F\x98", "\xF0\x9F"};
    constexpr size_t kTokens = sizeof tokens / sizeof tokens[0];
    std::mt19937_64 rng(20270102);
    for (int i = 0; i < 6000; ++i) {
        // Mostly one kind of text, sometimes mixed: long runs of three-byte
        // sequences with a rare odd one, as most text has them, and mixes.
        const size_t common = 11 + rng() % 7;  // one of the well-formed tokens
        const bool mixed = rng() % 2 == 0;
        std::string value;
        const size_t target = rng() % (i % 10 == 0 ? 400 : 90);
        while (value.size() < target) {
            const size_t pick = rng() % 8;
            value += tokens[mixed || pick == 0 ? rng() % kTokens : pick < 4 ? common : pick];
        }
        const std::string text = exact_body_by_bytes(value);
        ASSERT_EQ(to_exact(array({str(value), i8(1)})), "[\"" + text + "\",1]") << i;
        // The string alone, its payload ending a heap block of the image's
        // size: the address sanitizer sees any read past it.
        const auto raw = static_cast<uint32_t>(4 + value.size());
        const Bytes image =
            trimmed(raw_field(BLOB_FIELD_STRING, raw, Bytes(value.begin(), value.end())), raw);
        auto *copy = static_cast<unsigned char *>(std::malloc(image.size()));
        std::memcpy(copy, image.data(), image.size());
        const auto alone = taken(
            blob_field_to_json_opts(reinterpret_cast<const blob_field *>(copy), BLOB_JSON_EXACT));
        std::free(copy);
        ASSERT_EQ(alone, "\"" + text + "\"") << i;
    }
}

TEST(BlobFieldToJsonOpts, ExactStringsEndWellAtEveryOffsetOfTheBlocks)
{
    // A sequence, whole, cut or ill-formed, as the last bytes of a string
    // whose body before it (sequences, ASCII, or escapes that take up the
    // room of the text) ends at each offset of the writers' blocks, so that
    // the string's end falls in every place of the last block.
    const std::string heads[] = {"\xE3\x81\x82", "a", "\x01", "/", "\xC3\xA9"};
    const std::string tails[] = {"\xE3\x81\x82", "\xC3\xA9",      "\xF0\x9F\x98\x80",
                                 "\xE3\x81",     "\xF0\x9F\x98",  "\xED\xA0\x80",
                                 "\x80",         "\xE3\x81\x82\n"};
    for (const auto &head : heads) {
        for (size_t n = 0; n < 70; ++n) {
            std::string body;
            for (size_t i = 0; i < n; ++i)
                body += i % 5 == 4 ? std::string("\xE3\x81\x82") : head;
            for (const auto &tail : tails) {
                const std::string value = body + tail;
                const std::string text = exact_body_by_bytes(value);
                ASSERT_EQ(to_exact(array({str(value), str(value)})),
                          "[\"" + text + "\",\"" + text + "\"]")
                    << n;
            }
        }
    }
}

TEST(BlobFieldToJsonOpts, ExactEscapesAmongSequencesInOneBlock)
{
    // Escapes between sequences, several in one block of the writers, each
    // moving the rest of the block in the text, then an ill-formed sequence
    // or none and more sequences, with the escapes at every offset of the
    // block.
    const std::string escapes[] = {"/", "\"", "\n", "\x01"};
    const std::string between[] = {"", "\xE3\x81\x82", "\xC3\xA9z", "\xF0\x9F\x98\x80"};
    const std::string faults[] = {"", "\x80", "\xE3\x81", "\xED\xA0\x80", "\xC0\xAF"};
    std::string rest;
    for (int i = 0; i < 12; ++i)
        rest += "\xE3\x81\x82";
    for (const auto &escape : escapes) {
        for (size_t lead = 0; lead < 34; ++lead) {
            for (const auto &gap : between) {
                for (size_t count = 1; count <= 4; ++count) {
                    for (const auto &fault : faults) {
                        std::string value;
                        for (size_t i = 0; i < lead; ++i)
                            value += i % 3 == 2 ? "\xC3\xA9" : "a";
                        for (size_t i = 0; i < count; ++i)
                            value += escape + gap;
                        value += fault + rest;
                        ASSERT_EQ(to_exact(array({str(value)})),
                                  "[\"" + exact_body_by_bytes(value) + "\"]")
                            << lead << ' ' << count;
                    }
                }
            }
        }
    }
}

TEST(BlobFieldToJsonOpts, LongExactStringsAreWrittenWholeAcrossTheirPieces)
{
    // Strings of tens of thousands of bytes from pieces whose exact text is
    // known, so that sequences, ill-formed ones and escapes fall on every
    // offset of the writer's pieces.
    const std::string fffd = "\xEF\xBF\xBD";
    // A token with a sequence cut short has a z behind it. Without the z, a following token that
    // begins with 0x80 could complete the sequence, and the expected text, joined token by token,
    // would be wrong. No token here depends on its neighbours.
    const std::pair<std::string, std::string> tokens[] = {
        {"a", "a"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xFF", fffd},
        {"\x80\x80\x80\x80\x80", fffd + fffd + fffd + fffd + fffd},
        {"\xE2\x82z", fffd + "z"},
        {"\xF0\x9F\x98z", fffd + "z"},
        {"\n", "\\n"},
        {"\x01", "\\u0001"},
        {"/", "\\/"},
    };
    std::mt19937_64 rng(4096);
    for (int i = 0; i < 40; ++i) {
        std::string value, text;
        const size_t target = 4000 + rng() % 30000;
        while (value.size() < target) {
            const auto &t = tokens[rng() % (sizeof tokens / sizeof tokens[0])];
            value += t.first;
            text += t.second;
        }
        ASSERT_EQ(to_exact(array({str(value), i8(1)})), "[\"" + text + "\",1]") << i;
        // Bytes after a NUL are not part of the string.
        ASSERT_EQ(to_exact(str(value + std::string(1, '\0') + value)), "\"" + text + "\"") << i;
    }
}

// A foreign STRING without a NUL ends at its payload, however long: the
// bytes after it (padding here, which an image from outside may fill with
// anything) are never taken as continuation bytes of its last sequence.
TEST(BlobFieldToJsonOpts, ExactTextOfALongStringWithoutNulEndsAtItsPayload)
{
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        std::string tail;  // the payload's last bytes
        std::string text;  // their text
    } cases[] = {
        {"a", "a"},         {"\xE2", fffd},  // a lead byte whose followers would be padding
        {"\xE2\x82", fffd}, {"\xF0\x9F\x98", fffd}, {"\xC3\xA9", "\xC3\xA9"},
    };
    for (size_t n : {4097u, 4098u, 5001u, 8193u}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::to_string(n) + " " + c.text);
            const std::string payload = std::string(n - c.tail.size(), 'x') + c.tail;
            Bytes image = field(BLOB_FIELD_STRING, Bytes(payload.begin(), payload.end()));
            for (size_t i = 4 + payload.size(); i < image.size(); ++i)
                image[i] = 0x80 + static_cast<unsigned char>(i % 0x40);
            const std::string want = std::string(n - c.tail.size(), 'x') + c.text;
            EXPECT_EQ(to_exact(image), "\"" + want + "\"");
            EXPECT_EQ(to_exact(array({image, i8(1)})), "[\"" + want + "\",1]");
        }
    }
}

TEST(BlobFieldToJsonOpts, ExactStringsOnBothPathsAgree)
{
    // Long strings of random bytes, in place (in a roomy buffer) and through
    // the accumulator (alone), give the same text, and it is valid UTF-8.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 300; ++i) {
        std::string value(static_cast<size_t>(rng() % 200), ' ');
        for (char &c : value) {
            const uint64_t r = rng();
            c = static_cast<char>(r % 3 == 0   ? 0x80 + r % 0x80
                                  : r % 4 == 1 ? 0xC2 + (r >> 8) % 0x33
                                               : 1 + (r >> 8) % 0x7f);
        }
        const auto alone = to_exact(str(value));
        const auto roomy = to_exact(array({str(value), str(std::string(2000, 'x'))}));
        ASSERT_TRUE(alone && roomy);
        EXPECT_EQ("[" + *alone + ",\"" + std::string(2000, 'x') + "\"]", *roomy);
        blob b;
        blob_init(&b, nullptr, 0);
        EXPECT_EQ(blob_put_json(&b, alone->c_str()), 1) << *alone;
        blob_free(&b);
    }
}

TEST(BlobFieldToJsonAllocation, StartsAtThePayloadLengthAndShrinksToTheText)
{
    // 16 payload bytes hold a text of 5 ("[1,2]"): one malloc, one realloc.
    const Bytes image = array({i8(1), i8(2)});
    fault_injection::reset();
    EXPECT_EQ(to_json(image), "[1,2]");
    EXPECT_EQ(fault_injection::allocations(), 2);
    EXPECT_EQ(fault_injection::live_blocks(), 0);
}

TEST_F(WorkedExample, AnyAllocationFailureGivesNullAndLeaksNothing)
{
    for (const int indent : {-1, 1}) {
        const long points = fault_injection::for_each_allocation_failure([&](long k) {
            char *text = vormak::field_json_text(b.buf, indent);
            const bool failed = fault_injection::fired();
            fault_injection::disarm();
            EXPECT_EQ(text == nullptr, failed) << "allocation " << k;
            std::free(text);
            EXPECT_EQ(fault_injection::live_blocks(), 0) << "allocation " << k;
        });
        // The first buffer, the final resize, and the growths of the pretty text.
        EXPECT_GE(points, indent < 0 ? 2 : 3);
    }
}

// One way of turning a field into text.
using ToJson = char *(*)(const blob_field *);

// Fails each allocation of convert(f) in turn: the failed run gives null,
// every other the whole expected text, and none leaks. Gives the number of
// allocation points.
long failures_give_null_or_the_text(const blob_field *f, const std::string &expected,
                                    ToJson convert = blob_field_to_json)
{
    return fault_injection::for_each_allocation_failure([&](long k) {
        char *text = convert(f);
        const bool failed = fault_injection::fired();
        fault_injection::disarm();
        SCOPED_TRACE(k);
        if (failed) {
            EXPECT_EQ(text, nullptr);
        } else {
            // Ends only this run of the lambda and not the whole test. It has to come before the
            // comparison, as a std::string can't be built from null, and nothing is left to free
            // in that case.
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(std::string(text), expected);
        }
        std::free(text);
        EXPECT_EQ(fault_injection::live_blocks(), 0);
    });
}

TEST(BlobFieldToJsonAllocation, FailureInALongGrowingConversionGivesNull)
{
    // A payload of 3008 bytes whose text of 18004 needs five growths by half
    // (to 4512, 6768, 10152, 15228, 22842): with the first buffer and the
    // final resize, seven allocations, each of which may fail.
    const Bytes image = array({str(std::string(3000, '\x01'))});
    std::string expected;
    for (int i = 0; i < 3000; ++i)
        expected += "\\u0001";
    EXPECT_EQ(failures_give_null_or_the_text(as_field(image), "[\"" + expected + "\"]"), 7);
}

// The text starts at the size of the field's payload and grows by half when
// it needs more: strings of control characters take six times their length,
// enough here for several growths, in a blob of every kind of field. Each
// form of the text, the exact ones with a BINARY field and ill-formed UTF-8
// among the strings, fails the same way.
TEST(BlobFieldToJsonAllocation, FailureAnywhereInALargeBlobGivesNull)
{
    test_support::Blob b;
    ASSERT_EQ(blob_put_json(&b.b, test_support::nested_document().c_str()), 1);
    for (int i = 0; i < 400; ++i)
        ASSERT_NE(
            blob_put_string(&b.b, std::string(100 + i, static_cast<char>(1 + i % 31)).c_str()),
            nullptr);
    ASSERT_NE(blob_put_string(&b.b, std::string(300, '\xff').c_str()), nullptr);
    const std::string payload(500, 'x');
    ASSERT_NE(blob_put_binary(&b.b, payload.data(), static_cast<uint32_t>(payload.size())),
              nullptr);

    const struct {
        const char *name;
        ToJson convert;
    } forms[] = {
        {"blob_field_to_json", blob_field_to_json},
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
        const long points = failures_give_null_or_the_text(b.b.buf, expected, form.convert);
        test_support::report_points(form.name, points);
        EXPECT_GE(points, 5);  // the first buffer, three growths or more, the final resize
    }
}

TEST(BlobFieldToJsonAllocation, EmptyFirstBufferMayBeNull)
{
    // An empty payload asks for 0 bytes; a null answer is no failure.
    const Bytes image = array({});
    fault_injection::reset();
    fault_injection::arm(1);
    auto text = to_json(image);
    // Confirms that the armed allocation really failed, so the text below was produced in spite of
    // it. The conversion starts without a block and gets one when the first bracket is appended.
    EXPECT_TRUE(fault_injection::fired());
    fault_injection::disarm();
    EXPECT_EQ(text, "[]");
    EXPECT_EQ(fault_injection::live_blocks(), 0);
}

}  // namespace
