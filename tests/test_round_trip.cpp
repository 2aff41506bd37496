// JSON -> blob -> JSON -> blob over the conformance and benchmark documents:
// both blobs hold the same tree. Strings and integers match exactly; a real
// matches the first blob's value as far as its printed form keeps it ("%f"
// for FLOAT32, six decimals; "%Le" for FLOAT64, seven significant digits).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "test_support.h"
#include "vormak/blob.h"
#include "vormak/blob_json.h"

namespace {

namespace fs = std::filesystem;

using test_support::Blob;
using test_support::is_real;
using test_support::json_files_below;
using test_support::json_files_in;
using test_support::printed_real;
using test_support::read_file;
using test_support::root_bytes;

::testing::AssertionResult same_tree(const blob_field *a, const blob_field *b,
                                     const std::string &at)
{
    // A real may come back in the other width, since only the value is compared, against
    // printed_real(a). Every other type must match exactly, so an integer that changes width
    // fails.
    int ta = blob_field_type(a), tb = blob_field_type(b);
    if (is_real(ta)) {
        if (!is_real(tb) || blob_field_get_real(b) != printed_real(a))
            return ::testing::AssertionFailure()
                   << at << ": real " << blob_field_get_real(a) << " came back as type " << tb
                   << " value " << blob_field_get_real(b);
        return ::testing::AssertionSuccess();
    }
    if (ta != tb)
        return ::testing::AssertionFailure() << at << ": type " << ta << " came back as " << tb;
    switch (ta) {
    case BLOB_FIELD_STRING:
        if (std::strcmp(blob_field_get_string(a), blob_field_get_string(b)) != 0)
            return ::testing::AssertionFailure()
                   << at << ": string \"" << blob_field_get_string(a) << "\" came back as \""
                   << blob_field_get_string(b) << "\"";
        break;
    case BLOB_FIELD_INT8:
    case BLOB_FIELD_INT16:
    case BLOB_FIELD_INT32:
    case BLOB_FIELD_INT64:
        if (blob_field_get_int(a) != blob_field_get_int(b))
            return ::testing::AssertionFailure() << at << ": integer " << blob_field_get_int(a)
                                                 << " came back as " << blob_field_get_int(b);
        break;
    case BLOB_FIELD_ARRAY:
    case BLOB_FIELD_TABLE: {
        const blob_field *ca = blob_field_first_child(a);
        const blob_field *cb = blob_field_first_child(b);
        // Runs until both sides are exhausted, so a surplus child on either side is reported, and
        // two empty containers compare equal.
        for (int i = 0; ca || cb; ++i) {
            if (!ca || !cb)
                return ::testing::AssertionFailure() << at << ": child count differs at " << i;
            // The path grows by child index. For the text [1,[2,3]] the compared root holds the
            // document as /0, so the 3 is reported as /0/1/1.
            auto r = same_tree(ca, cb, at + "/" + std::to_string(i));
            if (!r)
                return r;
            ca = blob_field_next_child(a, ca);
            cb = blob_field_next_child(b, cb);
        }
        break;
    }
    default: return ::testing::AssertionFailure() << at << ": unexpected type " << ta;
    }
    return ::testing::AssertionSuccess();
}

// The text goes into a first blob, whose root is written as JSON and parsed
// into a second blob; the second root holds that JSON array as its one child.
void round_trip(const std::string &text)
{
    Blob first;
    // An ASSERT here leaves only this helper, so a caller's loop still goes on to its next
    // document.
    ASSERT_EQ(blob_put_json(&first.b, text.c_str()), 1);
    char *json = blob_field_to_json(first.b.buf);
    ASSERT_NE(json, nullptr);
    Blob second;
    // EXPECT rather than ASSERT, so that a refusal still reaches the free below. The text must
    // outlive this line because the failure message prints it.
    EXPECT_EQ(blob_put_json(&second.b, json), 1) << json;
    std::free(json);
    const blob_field *copy = blob_field_first_child(second.b.buf);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(blob_field_next_child(second.b.buf, copy), nullptr);
    EXPECT_TRUE(same_tree(first.b.buf, copy, ""));
}

TEST(RoundTripTest, EveryAcceptedConformanceFileComesBackAsTheSameTree)
{
    // The directory macro has to expand to a string literal, because it is joined to the rest of
    // the path by literal concatenation.
    const char *dir = VORMAK_TEST_DATA_DIR "/conformance/test_parsing";
    for (const fs::path &p : json_files_in(dir, "y_")) {
        SCOPED_TRACE(p.filename().string());
        round_trip(read_file(p));
    }
}

TEST(RoundTripTest, RoundTripFilesTheDecoderAcceptsComeBackAsTheSameTree)
{
    for (const fs::path &p : json_files_in(VORMAK_TEST_DATA_DIR "/conformance/roundtrip")) {
        SCOPED_TRACE(p.filename().string());
        std::string text = read_file(p);
        // A scratch blob that only finds out whether the decoder takes the text. A refused file is
        // skipped without failing, and an accepted one is parsed again from scratch by round_trip.
        Blob probe;
        if (blob_put_json(&probe.b, text.c_str()))
            round_trip(text);
    }
}

TEST(RoundTripTest, BenchmarkDocumentsComeBackAsTheSameTree)
{
    for (const char *name : {"canada.json", "citm_catalog.json", "twitter.json"}) {
        SCOPED_TRACE(name);
        round_trip(read_file(fs::path(VORMAK_BENCH_DATA_DIR) / name));
    }
}

// ---- The exact text's promise ----------------------------------------------
//
// For a JSON text that blob_put_json accepts, whose strings are valid UTF-8
// without \u0000 and whose reals are finite, blob_put_json of the exact text
// of the root's child gives the same root bytes, compact and indented.

bool valid_utf8(const char *s)
{
    // Unsigned bytes are needed for the range tests below, as a plain char may be negative from
    // 0x80 up. The scan ends at the first NUL, so an empty string is valid.
    const auto *p = reinterpret_cast<const unsigned char *>(s);
    while (*p) {
        const unsigned c = *p;
        // n is the number of continuation bytes the lead byte calls for. Stray continuations (80
        // to BF), the overlong leads C0 and C1, and F5 upwards give -1.
        int n = c < 0x80                 ? 0
                : c >= 0xC2 && c <= 0xDF ? 1
                : c >= 0xE0 && c <= 0xEF ? 2
                : c >= 0xF0 && c <= 0xF4 ? 3
                                         : -1;
        if (n < 0)
            return false;
        // Some leads narrow the range of the second byte: E0 and F0 to shut out overlong forms, ED
        // to shut out surrogates, F4 to stop at U+10FFFF. So ED A0 80, which would be U+D800,
        // fails because A0 is above 9F.
        unsigned lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
        unsigned hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
        ++p;
        for (; n > 0; --n, ++p) {
            // A sequence cut short by the end of the string fails here too: the terminating NUL is
            // below lo, so nothing past it is read.
            if (*p < lo || *p > hi)
                return false;
            // Only the second byte has a special range; later ones take the full 80 to BF.
            lo = 0x80;
            hi = 0xBF;
        }
    }
    return true;
}

// Whether every string of the tree is valid UTF-8 and every real finite.
bool promised(const blob_field *f)
{
    const int t = blob_field_type(f);
    if (t == BLOB_FIELD_STRING)
        return valid_utf8(blob_field_get_string(f));
    if (is_real(t))
        return std::isfinite(blob_field_get_real(f));
    if (t == BLOB_FIELD_ARRAY || t == BLOB_FIELD_TABLE)
        for (const blob_field *c = blob_field_first_child(f); c; c = blob_field_next_child(f, c))
            if (!promised(c))
                return false;
    return true;
}

// Checks the promise for text; false when the text is outside it.
bool exact_round_trip(const std::string &text)
{
    Blob first;
    // The escape is looked for in the source text because valid_utf8 stops at a NUL and could not
    // see one inside a decoded string. promised comes last since it needs the tree that the parse
    // builds.
    if (!blob_put_json(&first.b, text.c_str()) || text.find("\\u0000") != std::string::npos ||
        !promised(first.root()))
        return false;
    for (unsigned flags : {BLOB_JSON_EXACT, BLOB_JSON_EXACT | BLOB_JSON_PRETTY}) {
        // Printing starts at the root's child, not the root, so that parsing adds back the one
        // array level and both roots nest equally deep. Printing the root, as round_trip does,
        // would leave the second tree a level deeper.
        char *exact = blob_field_to_json_opts(first.first_child(), flags);
        EXPECT_NE(exact, nullptr);
        // The EXPECT above has already recorded the failure; returning keeps the null pointer out
        // of the parse and the message. True means the text was within the promise, not that the
        // checks passed.
        if (!exact)
            return true;
        Blob second;
        EXPECT_EQ(blob_put_json(&second.b, exact), 1) << exact;
        // Comparing bytes is stricter than same_tree: field types, lengths and padding must agree
        // as well as values.
        EXPECT_EQ(root_bytes(second.b), root_bytes(first.b)) << text.substr(0, 200) << "\n"
                                                             << std::string(exact).substr(0, 200);
        std::free(exact);
    }
    return true;
}

TEST(ExactRoundTripTest, EveryConformanceAndBenchmarkFileInThePromise)
{
    int checked = 0;
    int files = 0;
    for (const char *dir : {VORMAK_TEST_DATA_DIR "/conformance", VORMAK_BENCH_DATA_DIR}) {
        for (const fs::path &p : json_files_below(dir)) {
            SCOPED_TRACE(p.string());
            ++files;
            checked += exact_round_trip(read_file(p));
        }
    }
    // Texts outside the promise add 0 to the count, so this floor keeps the test from passing by
    // skipping nearly everything.
    EXPECT_GT(checked, 140) << "of " << files;
}

// A random document: nested containers, keys and strings of every escape and
// UTF-8 length, integers around every width's bounds, and reals of every
// kind the decoder reads (short decimals, exponents, the shortest and longer
// digits of random doubles, values exact in single precision).
class RandomDocument {
public:
    explicit RandomDocument(uint64_t seed) : rng_(seed) {}

    std::string next()
    {
        std::string out;
        value(out, 0);
        return out;
    }

private:
    // Gives 0 to n - 1; n must not be zero.
    uint64_t pick(uint64_t n) { return rng_() % n; }

    void string(std::string &out)
    {
        // Doubled backslashes put a JSON escape in the text, while the \x pieces are raw bytes.
        // The surrogate pair is a single piece so that its halves are never separated.
        static const char *const pieces[] = {"a",
                                             "key",
                                             " ",
                                             "\\\"",
                                             "\\\\",
                                             "\\/",
                                             "\\b",
                                             "\\f",
                                             "\\n",
                                             "\\r",
                                             "\\t",
                                             "\\u0001",
                                             "\\u001f",
                                             "\\u00e9",
                                             "\\u20ac",
                                             "\\ud83d\\ude00",
                                             "\xC3\xA9",
                                             "\xE2\x82\xAC",
                                             "\xF0\x9F\x98\x80",
                                             "\xED\x9F\xBF",
                                             "\xF4\x8F\xBF\xBF",
                                             "/",
                                             "0",
                                             "\x7f"};
        out += '"';
        for (uint64_t n = pick(8); n > 0; --n)
            out += pieces[pick(sizeof pieces / sizeof pieces[0])];
        out += '"';
    }

    void number(std::string &out)
    {
        char buf[64];
        // The same 64 random bits serve as an integer in case 1 and as the bit pattern of a double
        // in cases 4 and 5.
        const uint64_t r = rng_();
        double d;
        std::memcpy(&d, &r, sizeof d);
        switch (pick(9)) {
        case 0: {
            // Around each width's bounds (a negative text beyond -2^63 is
            // refused, and so outside the promise).
            static const uint64_t bounds[] = {1,     128,        129,        32768,
                                              32769, 2147483648, 2147483649, 9223372036854775808u};
            // Shifts the bound by -1, 0 or +1: 128 gives 127, 128 or 129, and the sign drawn below
            // can make them negative. Unsigned arithmetic is needed to go past 2^63.
            const uint64_t b = bounds[pick(8)] + pick(3) - 1;
            std::snprintf(buf, sizeof buf, "%s%llu", pick(2) ? "-" : "",
                          static_cast<unsigned long long>(b));
            break;
        }
        case 1: std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(r)); break;
        case 2:
            std::snprintf(buf, sizeof buf, "%lld.%llu", static_cast<long long>(pick(2000)) - 1000,
                          static_cast<unsigned long long>(pick(1000000)));
            break;
        case 3:
            std::snprintf(buf, sizeof buf, "%llue%d", static_cast<unsigned long long>(pick(100000)),
                          static_cast<int>(pick(80)) - 40);
            break;
        case 4:
        case 5:
            // Infinities and NaNs have no JSON form; they, zeros and subnormals are replaced by
            // one third.
            if (!std::isfinite(d) || std::fabs(d) < 0x1p-1022)
                d = 1.0 / 3.0;
            std::snprintf(buf, sizeof buf, pick(2) ? "%.17g" : "%.15e", d);
            break;
        case 6:
            std::snprintf(buf, sizeof buf, "%.9g",
                          static_cast<double>(
                              static_cast<float>(static_cast<double>(pick(1u << 30)) / 1024.0)));
            // A whole value such as 2048 / 1024 prints as "2", which would read as an integer, so
            // it becomes "2.0".
            if (!std::strpbrk(buf, ".e"))
                std::strcat(buf, ".0");
            break;
        case 7:
            // The width is a minimum number of digits: width 6 with 42 gives 0.000042, width 1
            // with 345 gives 0.345.
            std::snprintf(buf, sizeof buf, "%s0.%0*llu", pick(2) ? "-" : "",
                          static_cast<int>(pick(20)) + 1,
                          static_cast<unsigned long long>(pick(1000)));
            break;
        default:
            // The largest product is just under 1e305, so the value stays finite.
            std::snprintf(buf, sizeof buf, "%.3e",
                          static_cast<double>(pick(1000000)) *
                              std::pow(10.0, static_cast<double>(pick(600)) - 300));
            break;
        }
        out += buf;
    }

    void value(std::string &out, int depth)
    {
        // From depth 6 on, kinds 0 and 1 cannot be drawn, which ends the recursion: at most six
        // containers nest.
        const uint64_t kind = depth >= 6 ? 2 + pick(5) : pick(7);
        switch (kind) {
        case 0:
        case 1: {
            const bool object = kind == 0;
            out += object ? '{' : '[';
            for (uint64_t n = pick(6), i = 0; i < n; ++i) {
                if (i)
                    out += pick(4) ? "," : " ,\n\t";
                if (object) {
                    string(out);
                    out += ':';
                }
                value(out, depth + 1);
            }
            out += object ? '}' : ']';
            break;
        }
        case 2: string(out); break;
        case 3: out += pick(3) == 0 ? "true" : pick(2) ? "false" : "null"; break;
        default: number(out); break;
        }
    }

    // Its state carries over between calls of next(), so one seed yields a whole series of
    // documents.
    std::mt19937_64 rng_;
};

TEST(ExactRoundTripTest, ThousandsOfRandomDocuments)
{
    RandomDocument docs(20250101);
    int checked = 0;
    for (int i = 0; i < 5000; ++i) {
        const std::string text = docs.next();
        SCOPED_TRACE(text.substr(0, 300));
        checked += exact_round_trip(text);
    }
    EXPECT_GT(checked, 4500);
}

}  // namespace
