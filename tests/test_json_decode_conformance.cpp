// The decoder over the conformance corpus, and the precise number conversion
// against strtod over every number of the corpus plus edge cases.
#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <cfenv>
#include <cfloat>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "number_parse.h"
#include "test_support.h"
#include "vormak/json_decode.h"

namespace fs = std::filesystem;

namespace {

// ---- counting callbacks ----

struct Counts {
    // Doubles as the source of handle values: next_handle turns the running count into the handle
    // it returns.
    long constructed = 0;
    long added = 0;
    long released = 0;
    int mallocs = 0;
    int frees = 0;
    int badFrees = 0;
    // Blocks handed out by count_malloc and not yet given to count_free. It must be empty once a
    // decode has ended.
    std::set<void *> live;
};
// Global because mallocFunc and freeFunc receive no user data through which a counter could be
// passed. The corpus test assigns a fresh Counts before each decode, so its checks cover one
// decode at a time.
Counts g_counts;

JsonHandle next_handle(void *)
{
    return reinterpret_cast<JsonHandle>(static_cast<uintptr_t>(++g_counts.constructed));
}
JsonHandle count_string(void *ud, char *start, char *end)
{
    EXPECT_LE(start, end);
    return next_handle(ud);
}
int count_key(void *, JsonHandle, JsonHandle, JsonHandle)
{
    ++g_counts.added;
    return 1;
}
int count_item(void *, JsonHandle, JsonHandle)
{
    ++g_counts.added;
    return 1;
}
JsonHandle count_int(void *ud, int32_t)
{
    return next_handle(ud);
}
JsonHandle count_long(void *ud, int64_t)
{
    return next_handle(ud);
}
JsonHandle count_ulong(void *ud, uint64_t)
{
    return next_handle(ud);
}
JsonHandle count_double(void *ud, double)
{
    return next_handle(ud);
}
std::vector<double> g_doubles;  // every value record_double received, in order
JsonHandle record_double(void *ud, double v)
{
    g_doubles.push_back(v);
    return next_handle(ud);
}
void count_release(void *, JsonHandle)
{
    ++g_counts.released;
}
void *count_malloc(size_t size)
{
    ++g_counts.mallocs;
    void *p = std::malloc(size ? size : 1);
    g_counts.live.insert(p);
    return p;
}
void count_free(void *p)
{
    ++g_counts.frees;
    if (!g_counts.live.erase(p))
        ++g_counts.badFrees;
    std::free(p);
}
void *no_realloc(void *, size_t)
{
    ADD_FAILURE() << "reallocFunc is not used by JSON_DecodeObject";
    return nullptr;
}

JsonDecoder counting_decoder(int precise)
{
    // Value-initialised, so each field not set below starts as zero or null. Callers make a new
    // decoder for each decode, which keeps an earlier errorMessage from leaking into the next
    // result.
    JsonDecoder d{};
    d.newString = count_string;
    d.objectAddKey = count_key;
    d.arrayAddItem = count_item;
    d.newTrue = next_handle;
    d.newFalse = next_handle;
    d.newNull = next_handle;
    d.newObject = next_handle;
    d.newArray = next_handle;
    d.newInteger = count_int;
    d.newLong = count_long;
    d.newUnsignedLong = count_ulong;
    d.newDouble = count_double;
    d.releaseObject = count_release;
    d.mallocFunc = count_malloc;
    d.freeFunc = count_free;
    d.reallocFunc = no_realloc;
    d.usePreciseFloat = precise;
    return d;
}

std::vector<char> read_file(const fs::path &path)
{
    // Binary mode keeps line endings and stray bytes as they are on disk. The extra parentheses
    // around the first iterator below stop the line from being parsed as a function declaration. A
    // file that cannot be opened yields an empty vector.
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes;
}

const fs::path kConformance = fs::path(VORMAK_TEST_DATA_DIR) / "conformance";

using test_support::json_files_in;

// Files of valid JSON that the decoder's own rules reject, with the rule.
const std::map<std::string, std::string> kRejectedValid = {
    {"roundtrip24.json#precise",
     "5e-324 is subnormal: strtod reports a range error for it, so the precise path fails"},
    {"roundtrip25.json#precise",
     "2.225073858507201e-308 is subnormal: strtod reports a range error for it, so the precise "
     "path fails"},
};

bool must_accept(const std::string &name)
{
    // rfind with position 0 can match only at the start, so this is a prefix test. Names with
    // other prefixes carry no verdict here: either outcome passes, as long as errors are reported
    // properly and memory balances.
    return name.rfind("y_", 0) == 0 || name.rfind("pass", 0) == 0 ||
           name.rfind("roundtrip", 0) == 0;
}

TEST(JsonDecodeConformance, EveryCorpusFileDecodesSafely)
{
    // Guards against a pass that checked nothing, as would happen if the corpus directories
    // yielded no files.
    int files = 0;
    for (const char *dir : {"test_parsing", "jsonchecker", "roundtrip"}) {
        for (const fs::path &path : json_files_in(kConformance / dir)) {
            std::vector<char> text = read_file(path);
            // Taken before the terminator is appended, so the decoder is told the length of the
            // file's own bytes. For an empty file it is 0, while data() still points at a valid
            // NUL.
            const size_t length = text.size();
            text.push_back('\0');
            const std::string name = path.filename().string();
            for (int precise = 0; precise < 2; ++precise) {
                SCOPED_TRACE(name + (precise ? " (precise)" : " (fast)"));
                g_counts = Counts{};
                JsonDecoder d = counting_decoder(precise);
                JsonHandle h = JSON_DecodeObject(&d, text.data(), length);
                // Both conditions count: a handle returned together with an error message is
                // treated as a rejection.
                const bool accepted = h != nullptr && d.errorMessage == nullptr;
                if (!accepted) {
                    ASSERT_NE(d.errorMessage, nullptr) << "no callback fails here";
                    // Compared as integers because the position may lie one byte before the
                    // buffer, where ordering pointers is not defined. The accepted range runs from
                    // data() - 1 up to the terminator at data() + length, inclusive.
                    const auto pos = reinterpret_cast<uintptr_t>(d.errorPosition);
                    EXPECT_GE(pos + 1, reinterpret_cast<uintptr_t>(text.data()));
                    EXPECT_LE(pos, reinterpret_cast<uintptr_t>(text.data() + length));
                }
                // The mode is part of the key, so a file can be refused by the precise path and
                // still be required to decode on the fast one. With the table above,
                // roundtrip24.json must fail as "#precise" and pass as "#fast".
                const std::string key = name + (precise ? "#precise" : "#fast");
                if (must_accept(name)) {
                    const auto rejected = kRejectedValid.find(key);
                    // A listed exception is asserted to fail, not merely excused. If the decoder
                    // starts accepting such a file, its entry has to be removed from the table.
                    if (rejected == kRejectedValid.end())
                        EXPECT_TRUE(accepted) << d.errorMessage;
                    else
                        EXPECT_FALSE(accepted) << rejected->second;
                }
                // Checked for accepted and rejected texts alike: a decode may allocate at most one
                // block through the callbacks, and it must give that block back even when it stops
                // on an error.
                EXPECT_LE(g_counts.mallocs, 1);
                EXPECT_EQ(g_counts.frees, g_counts.mallocs);
                EXPECT_EQ(g_counts.badFrees, 0);
                EXPECT_TRUE(g_counts.live.empty());
            }
            ++files;
        }
    }
    EXPECT_GT(files, 0);
}

// ---- precise conversion against strtod ----

struct Reference {
    double value;
    // Characters read from the start of the text; 0 when strtod finds no number at all.
    long consumed;
    bool inRange;
};

Reference by_strtod(const std::string &s)
{
    // strtod sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would be taken for this one's result.
    errno = 0;
    char *end;
    const double v = std::strtod(s.c_str(), &end);
    return {v, static_cast<long>(end - s.c_str()), errno != ERANGE};
}

// Returns an empty string when the two agree, else a description.
std::string compare_with_strtod(const std::string &s)
{
    const Reference want = by_strtod(s);
    double value;
    const char *stop;
    const bool inRange = vormak::parse_real(s.c_str(), &value, &stop, false);
    const long consumed = static_cast<long>(stop - s.c_str());
    if (inRange == want.inRange && consumed == want.consumed &&
        std::memcmp(&value, &want.value, sizeof value) == 0)
        return "";
    char buf[160];
    std::snprintf(buf, sizeof buf, "got %a/%ld/%d, strtod %a/%ld/%d", value, consumed, inRange,
                  want.value, want.consumed, want.inRange);
    return s + ": " + buf;
}

bool number_char(char c)
{
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Every run of number characters that starts with '-' or a digit.
void collect_numbers(const std::vector<char> &text, std::set<std::string> &out)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!(c == '-' || (c >= '0' && c <= '9')))
            continue;
        size_t j = i;
        while (j < text.size() && number_char(text[j]))
            ++j;
        out.insert(
            std::string(text.begin() + static_cast<long>(i), text.begin() + static_cast<long>(j)));
        i = j;
    }
}

TEST(JsonDecodePrecise, AgreesWithStrtodOnEveryCorpusNumber)
{
    std::set<std::string> numbers;
    for (const fs::path &dir : {kConformance / "test_parsing", kConformance / "jsonchecker",
                                kConformance / "roundtrip", fs::path(VORMAK_BENCH_DATA_DIR)}) {
        for (const fs::path &path : json_files_in(dir))
            collect_numbers(read_file(path), numbers);
    }
    // A floor on the corpus size, so that missing data directories fail the test instead of
    // shrinking it unnoticed.
    EXPECT_GT(numbers.size(), 10000u);
    for (const std::string &n : numbers)
        EXPECT_EQ(compare_with_strtod(n), "");
}

// Texts at the edges of the conversion: the range, subnormals, zeros,
// partly read texts, halfway cases and long mantissas.
const std::vector<std::string> &edge_texts()
{
    static const std::vector<std::string> cases = {
        // Overflow, the largest doubles and the edge of rounding to infinity.
        "1e400",
        "-1e400",
        "1e309",
        "1.7976931348623157e308",
        "1.7976931348623158e308",
        "1.7976931348623159e308",
        "-1.7976931348623159e308",
        "8.98846567431158e307",
        "8.988465674311579e307",
        "8.9884656743115795e307",
        "179769313486231580793728971405303415079934132710037826936173778980444968292764750946"
        "649017977587207096330286416692887910946555547851940402630657488671505820681908902000"
        "708383676273854845817711531764475730270069855571366959622842914819860834936475292719"
        "074168444365510704342711559699508093042880177904174497791.9999",
        // Underflow to zero, subnormals, and the normal/subnormal boundary.
        "1e-400",
        "-1e-400",
        "2e-324",
        "2.4703282292062327e-324",
        "2.4703282292062328e-324",
        "3e-324",
        "4.9e-324",
        "4.9406564584124654e-324",
        "1e-310",
        "2.225073858507201e-308",
        "2.2250738585072011e-308",
        "2.2250738585072012e-308",
        "2.2250738585072013e-308",
        "2.2250738585072014e-308",
        "2.2250738585072019e-308",
        "4.4501477170144023e-308",
        "4.450147717014402e-308",
        "4.4501477170144028e-308",
        "-4.4501477170144023e-308",
        "0.000000000000000000000000000000000000000000000000000000000000000000000000000000000"
        "000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
        "000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000000000000000000001",
        // Zeros, whatever the exponent.
        "0.0",
        "-0.0",
        "0e0",
        "0e-999999",
        "0e99999999999",
        "-0.000e+5",
        // Texts strtod reads only in part, or not at all.
        "1.",
        "1.e5",
        "-.5",
        ".5",
        "-.",
        "-.e5",
        "-",
        "1e",
        "1e+",
        "1e-",
        "1.5e",
        "1.5E+",
        "1.0e-",
        "00.5",
        "-00.5e-0",
        "1.5.5",
        "1e5e5",
        "1.5E+2x",
        "1e+-5",
        "1e--5",
        // Halfway cases and long mantissas.
        "9007199254740993.0",
        "9007199254740993.00000000000000000001",
        "9007199254740992.5",
        "0.1",
        "0.2",
        "0.30000000000000004",
        "2.5e-3",
        "1e22",
        "1e23",
        "3.14159265358979323846",
        "7.2057594037927933e16",
        "123456789012345678901234567890.5e-30",
        "0.0000000000000000000000000000000000000000000000001e40",
        "1.00000000000000011102230246251565404236316680908203125",
        "1.00000000000000011102230246251565404236316680908203124",
        "1.00000000000000011102230246251565404236316680908203126",
        // 19 and 20 significant digits, around the mantissa the digits fill.
        "1844674407370955161.5",
        "18446744073709551615.5",
        "9999999999999999999.9e-5",
        "0.00000000000000000000012345678901234567891",
        "-9223372036854775808.0e-300",
    };
    return cases;
}

TEST(JsonDecodePrecise, AgreesWithStrtodOnEdgeCases)
{
    for (const std::string &c : edge_texts())
        EXPECT_EQ(compare_with_strtod(c), "");

    // Random doubles over the whole range at several printed precisions, and
    // random digit strings with exponents around both ends of the range.
    std::mt19937_64 rng(20240611);
    const char *formats[] = {"%.17g", "%.16g", "%.15g", "%.6g", "%.25e"};
    for (int i = 0; i < 60000; ++i) {
        // Random bit patterns spread the values over all exponents, subnormals included, where a
        // uniform range would give almost nothing but huge numbers. Infinities and NaNs are
        // skipped because they do not print as digits.
        uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (!std::isfinite(v))
            continue;
        char buf[64];
        std::snprintf(buf, sizeof buf, formats[i % 5], v);
        EXPECT_EQ(compare_with_strtod(buf), "");
    }
    for (int i = 0; i < 60000; ++i) {
        std::string s = (rng() & 1) ? "-" : "";
        const int digits = 1 + static_cast<int>(rng() % 40);
        for (int k = 0; k < digits; ++k)
            s += static_cast<char>('0' + rng() % 10);
        // The offset from the end is 0 to digits - 1, so at least one digit stays in front of the
        // point. "-123" with offset 2 becomes "-1.23"; offset 0 gives "-123.", with nothing after
        // the point.
        if (rng() & 1)
            s.insert(s.size() - static_cast<size_t>(rng() % digits), ".");
        // Ranges from -350 to 349, past both ends of what a double can hold.
        const int exponent = static_cast<int>(rng() % 700) - 350;
        s += "e" + std::to_string(exponent);
        EXPECT_EQ(compare_with_strtod(s), "");
    }
}

TEST(JsonDecodePrecise, FollowsTheRoundingModeAsStrtodDoes)
{
    // The rounding mode is state of the thread and outlives this test, so it is put back at the
    // end; otherwise later tests would convert under the last mode set here.
    const int saved = std::fegetround();
    for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        // Both signs of 0.1 are needed because upward and downward rounding swap roles for
        // negative values. 1.7976931348623158e308 lies just above the largest double: rounding
        // upward overflows to infinity, while the other two modes stay at the largest double.
        for (const char *c : {"0.1", "-0.1", "2.5e-3", "1.7976931348623158e308", "1e-310"})
            EXPECT_EQ(compare_with_strtod(c), "") << mode;
    }
    std::fesetround(saved);
}

TEST(JsonDecodePrecise, AgreesWithStrtodOnShortMantissasWithSmallExponents)
{
    // Up to 19 mantissa digits with exponents around the exactly held powers
    // of ten, in every written form, and integers half-way between two
    // doubles, where a conversion rounding twice would go wrong.
    std::mt19937_64 rng(8675309);
    for (int i = 0; i < 200000; ++i) {
        const int digits = 1 + static_cast<int>(rng() % 19);
        std::string m;
        for (int k = 0; k < digits; ++k)
            m += static_cast<char>('0' + rng() % 10);
        std::string s = (rng() & 1) ? "-" : "";
        switch (rng() % 3) {
        case 0: s += m.substr(0, 1) + "." + (digits > 1 ? m.substr(1) : "0"); break;
        case 1: s += m + "e" + std::to_string(static_cast<int>(rng() % 71) - 35); break;
        default: {
            const size_t point = 1 + rng() % static_cast<size_t>(digits);
            s += m.substr(0, point) + "." + (point < m.size() ? m.substr(point) : "5") + "E" +
                 ((rng() & 1) ? "+" : "-") + std::to_string(rng() % 20);
        }
        }
        EXPECT_EQ(compare_with_strtod(s), "");
    }
    for (int shift = 53; shift < 64; ++shift) {
        for (int i = 0; i < 2000; ++i) {
            // (2j + 1) * 2^(shift - 53): the middle between two neighbours.
            const uint64_t step = 1ull << (shift - 53);
            const uint64_t n = (1ull << shift) + (rng() % (1ull << 52)) * 2 * step + step;
            EXPECT_EQ(compare_with_strtod(std::to_string(n) + ".0"), "");
            EXPECT_EQ(compare_with_strtod(std::to_string(n) + "0e-1"), "");
            EXPECT_EQ(compare_with_strtod(std::to_string(n - 1) + ".9"), "");
            EXPECT_EQ(compare_with_strtod(std::to_string(n) + ".1"), "");
        }
    }
}

TEST(JsonDecodePrecise, RunsStartedInAnotherRoundingModeFollowIt)
{
    const char text[] =
        "[0.1,-0.1,2.5e-3,43.420273000000009,-65.613616999999977,3.14159265358979323846]";
    const int saved = std::fegetround();
    for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO, FE_TONEAREST}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        g_doubles.clear();
        JsonDecoder d = counting_decoder(1);
        d.newDouble = record_double;
        ASSERT_NE(JSON_DecodeObject(&d, text, sizeof text - 1), nullptr);
        std::vector<double> want;
        for (const char *p = text + 1; *p;) {
            char *end;
            want.push_back(std::strtod(p, &end));
            p = end + 1;
        }
        ASSERT_EQ(g_doubles.size(), want.size()) << mode;
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_EQ(std::memcmp(&g_doubles[i], &want[i], sizeof(double)), 0) << mode << " " << i;
    }
    std::fesetround(saved);
}

// The decoder's own reading of the digits, inside a document: a number that
// strtod reads whole and in range is the same double; any other text fails.
std::string compare_decoder_with_strtod(const std::string &number)
{
    const Reference want = by_strtod(number);
    const std::string text = "[" + number + "]";
    g_doubles.clear();
    JsonDecoder d = counting_decoder(1);
    d.newDouble = record_double;
    const bool ok = JSON_DecodeObject(&d, text.c_str(), text.size()) != nullptr;
    // Integer parts beyond 64 bits (2^63 for negatives) are refused,
    // fraction or not.
    const bool negative = number[0] == '-';
    const size_t digits = number.find_first_not_of("0123456789", negative);
    std::string integer = number.substr(negative, digits - negative);
    integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size()));
    const std::string limit = negative ? "9223372036854775808" : "18446744073709551615";
    const bool wide =
        integer.size() > limit.size() || (integer.size() == limit.size() && integer > limit);
    const bool whole = want.consumed == static_cast<long>(number.size()) && want.inRange && !wide;
    if (!whole)
        return ok ? number + ": accepted, strtod reads it only in part or out of range" : "";
    if (!ok || g_doubles.size() != 1 ||
        std::memcmp(&g_doubles[0], &want.value, sizeof(double)) != 0)
        return number + ": " + (ok && g_doubles.size() == 1 ? "another value" : "refused");
    return "";
}

TEST(JsonDecodePrecise, DecoderReadsNumbersAsStrtodDoes)
{
    for (const std::string &c : edge_texts())
        if ((c[0] == '-' || (c[0] >= '0' && c[0] <= '9')) &&
            c.find_first_of(".eE") != std::string::npos) {
            EXPECT_EQ(compare_decoder_with_strtod(c), "");
        }
    for (const char *c : {"-e5", "-.e5", "1.e5", "-.5", "00.5e1", "0e-999999", "0.0e99999999999"})
        EXPECT_EQ(compare_decoder_with_strtod(c), "");
    std::mt19937_64 rng(161616);
    const char *formats[] = {"%.17g", "%.16e", "%.15g", "%.6g", "%.25e", "%.3f"};
    for (int i = 0; i < 100000; ++i) {
        uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (!std::isfinite(v))
            continue;
        char buf[400];
        std::snprintf(buf, sizeof buf, formats[i % 6], v);
        if (std::strpbrk(buf, ".eE")) {
            EXPECT_EQ(compare_decoder_with_strtod(buf), "");
        }
        const int digits = 1 + static_cast<int>(rng() % 24);
        std::string s = (rng() & 1) ? "-" : "";
        for (int k = 0; k < digits; ++k)
            s += static_cast<char>('0' + rng() % 10);
        s.insert(s.size() - static_cast<size_t>(rng() % digits), ".");
        if (rng() & 1)
            s += "e" + std::to_string(static_cast<int>(rng() % 700) - 350);
        EXPECT_EQ(compare_decoder_with_strtod(s), "");
    }
}

// The digits s (no sign) times 10^exponent as a real in one of the layouts
// the decoder reads, chosen by r: the point anywhere in the digits, or
// before them with zeros, and the exponent in its forms (left out, where it
// is 0 and a point is written, sometimes).
std::string real_layout(const std::string &s, int exponent, uint64_t r)
{
    const int n = static_cast<int>(s.size());
    const int point = static_cast<int>(r % static_cast<uint64_t>(n + 1));  // digits before it
    r /= static_cast<uint64_t>(n + 1);
    std::string text;
    int e = exponent + (n - point);
    bool bare = false;  // digits alone: the exponent must follow, to make a real
    if (point == 0) {
        const int zeros = static_cast<int>(r % 4);
        r /= 4;
        text = "0." + std::string(static_cast<size_t>(zeros), '0') + s;
        e -= zeros;
    } else if (point == n) {
        bare = r % 2 == 0;
        text = s + (bare ? "" : ".0");
        r /= 2;
    } else {
        text = s.substr(0, static_cast<size_t>(point)) + "." + s.substr(static_cast<size_t>(point));
    }
    if (e != 0 || bare || r % 3 == 0) {
        const char *const marks[] = {"e", "E", "e+", "E+"};
        text += e < 0 ? (r % 2 ? "e-" : "E-") : marks[(r / 3) % 4];
        text += std::to_string(e < 0 ? -e : e);
    }
    return text;
}

// Mantissas of 15 to 19 significant digits, where the 128-bit product
// decides most reals: random digits with exponents around 0 and across the
// whole range; the points halfway between neighbouring doubles and one unit
// beside them (ties to even, and the closest calls); printed doubles around
// the smallest normal, 2^-1021 (below which the C library decides), 2^1023
// and the largest double, and anywhere (printed digits sit just beside a
// double, so the product's low bits come close to a rounding boundary).
TEST(JsonDecodePrecise, DecoderReadsLongMantissasAsStrtodDoes)
{
    std::mt19937_64 rng(20270102);
    std::vector<std::string> numbers;
    for (int i = 0; i < 40000; ++i) {
        const int n = 15 + static_cast<int>(rng() % 5);
        std::string s(1, static_cast<char>('1' + rng() % 9));
        for (int k = 1; k < n; ++k)
            s += static_cast<char>('0' + rng() % 10);
        const int e =
            i % 2 ? static_cast<int>(rng() % 50) - 40 : static_cast<int>(rng() % 680) - 360 - n;
        numbers.push_back(real_layout(s, e, rng()));
    }
    // An odd 54-bit h times 2^k lies halfway between two doubles; it has at
    // most 19 digits as h << k (k up to 9) or as h * 5^j * 10^-j (j up to 3).
    for (int i = 0; i < 20000; ++i) {
        const uint64_t h = (uint64_t{1} << 53) | (rng() & ((uint64_t{1} << 53) - 1)) | 1;
        const int k = static_cast<int>(rng() % 13) - 3;
        uint64_t digits = h;
        for (int j = 0; j < -k; ++j)
            digits *= 5;
        if (k > 0)
            digits <<= k;
        for (const uint64_t near : {digits, digits - 1, digits + 1})
            numbers.push_back(real_layout(std::to_string(near), k < 0 ? k : 0, rng()));
    }
    const double bounds[] = {DBL_MIN, 2 * DBL_MIN, 0x1p1023, DBL_MAX, 1.0};
    for (int i = 0; i < 20000; ++i) {
        double d;
        if (i % 2) {
            d = bounds[rng() % (sizeof bounds / sizeof bounds[0])];
            for (int steps = static_cast<int>(rng() % 8); steps > 0; --steps)
                d = std::nextafter(d, rng() % 2 ? HUGE_VAL : 0.0);
        } else {
            const uint64_t bits = rng() >> 1;
            std::memcpy(&d, &bits, sizeof d);
        }
        if (!std::isfinite(d))
            continue;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*e", 14 + static_cast<int>(rng() % 5), d);
        numbers.push_back(buf);
        // The last digit one up: beside the double on the other side.
        std::string up = buf;
        const size_t last = up.find('e') - 1;
        if (up[last] != '9') {
            ++up[last];
            numbers.push_back(up);
        }
    }
    for (size_t i = 0; i < numbers.size(); ++i)
        ASSERT_EQ(compare_decoder_with_strtod((i % 2 ? "-" : "") + numbers[i]), "");
}

// Reals with an integer part and at most 15 fraction digits, no exponent,
// inside a longer text (the digit words see 16 bytes after the point): the
// shape of coordinates. Random digits, and the decimals nearest to the
// points halfway between two neighbouring doubles, on either side, across
// every binade of the integer parts (whose bounds the conversion takes its
// shift from).
TEST(JsonDecodePrecise, DecoderReadsCoordinatesAsStrtodDoes)
{
    std::mt19937_64 rng(20270103);
    std::vector<std::string> numbers;
    for (int i = 0; i < 60000; ++i) {
        std::string s = std::to_string(1 + rng() % (i % 3 ? 200 : 4000)) + ".";
        for (int k = 1 + static_cast<int>(rng() % 15); k > 0; --k)
            s += static_cast<char>('0' + rng() % 10);
        numbers.push_back(s);
    }
    // N / 10^f with an integer part I of 2^e up to below 2^(e+1) lies r /
    // (5^f * 2^(53-e)) above the middle (2j + 1) / 2^(53-e) when N * 2^(53-e-f)
    // - (2j + 1) * 5^f = r: N = r / 2^(53-e-f) modulo 5^f, for an odd r.
    for (int i = 0; i < 60000; ++i) {
        const uint64_t integer = 1 + rng() % (i % 3 ? 2000 : 4000);
        const int e = 63 - __builtin_clzll(integer);
        const int f = 6 + static_cast<int>(rng() % 10);
        uint64_t modulus = 1, scale = 1;
        for (int k = 0; k < f; ++k) {
            modulus *= 5;
            scale *= 10;
        }
        const int64_t r = static_cast<int64_t>(rng() % 8) - 4;
        uint64_t n = static_cast<uint64_t>(r < 0 ? r + static_cast<int64_t>(modulus) : r) * 2 + 1;
        n %= modulus;  // 2r + 1: odd, -7 to 7
        for (int k = 0; k < 53 - e - f; ++k)
            n = n % 2 ? (n + modulus) / 2 : n / 2;
        const uint64_t first = integer * scale;
        n += (first - n + modulus - 1) / modulus * modulus;  // the first at or above first
        n += rng() % ((first + scale - n - 1) / modulus + 1) * modulus;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%" PRIu64 ".%0*" PRIu64, integer, f, n - first);
        numbers.push_back(buf);
    }
    std::string text = "[";
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (i % 2)
            numbers[i].insert(0, "-");
        text += numbers[i] + (i + 1 < numbers.size() ? "," : "                ]");
    }
    g_doubles.clear();
    JsonDecoder d = counting_decoder(1);
    d.newDouble = record_double;
    ASSERT_NE(JSON_DecodeObject(&d, text.c_str(), text.size()), nullptr);
    ASSERT_EQ(g_doubles.size(), numbers.size());
    for (size_t i = 0; i < numbers.size(); ++i) {
        const Reference want = by_strtod(numbers[i]);
        ASSERT_EQ(std::memcmp(&g_doubles[i], &want.value, sizeof(double)), 0) << numbers[i];
    }
}

// Fraction digits of every count up to and past the two words the precise
// reader takes at once, ended by every byte but an exponent's letter, with
// room after them for both words: the precise reader delivers strtod's value
// and stops where the fast reader stops, so the rest of the run (its
// failure and position, for a byte that cannot follow a number) is the same.
TEST(JsonDecodePrecise, FractionWordsEndAtTheFirstNonDigit)
{
    std::mt19937_64 rng(20270104);
    for (const char *integer : {"0", "7", "-42", "1843", "-1844", "99999999999", "100000000000"}) {
        for (int digits = 1; digits <= 17; ++digits) {
            std::string number = std::string(integer) + ".";
            for (int k = 0; k < digits; ++k)
                number += static_cast<char>('0' + rng() % 10);
            const double want = std::strtod(number.c_str(), nullptr);
            for (int b = 0; b < 256; ++b) {
                if ((b >= '0' && b <= '9') || b == 'e' || b == 'E')
                    continue;
                const std::string text =
                    "[" + number + static_cast<char>(b) + std::string(16, ' ') + "]";
                long positions[2];
                for (int precise : {0, 1}) {
                    g_doubles.clear();
                    JsonDecoder d = counting_decoder(precise);
                    d.newDouble = record_double;
                    JSON_DecodeObject(&d, text.c_str(), text.size());
                    ASSERT_FALSE(g_doubles.empty()) << number << " " << b;
                    positions[precise] = d.errorPosition ? d.errorPosition - text.c_str() : -1;
                    if (precise) {
                        ASSERT_EQ(std::memcmp(&g_doubles[0], &want, sizeof want), 0)
                            << number << " " << b;
                    }
                }
                ASSERT_EQ(positions[1], positions[0]) << number << " " << b;
            }
        }
    }
}

}  // namespace
