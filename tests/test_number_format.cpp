// The number conversions against the C library in the "C" locale: printf's
// "%.6e", "%.15e" and "%f" texts byte for byte, the shortest text against the
// C++ library's shortest conversion, and the STRING readers against strtod
// and strtoll.
//
// The random sets hold VORMAK_NUMBER_PROOF_COUNT values each when that is
// set in the environment (tens of millions for a full proof), 200000 by
// default.
#include <gtest/gtest.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ieee754_internal.h"
#include "number_format.h"
#include "number_parse.h"
#include "text_toolkit.h"

namespace {

// Formats or parses the same input with the library and with a standard reference, then compares
// the results. edge_values supplies hand-picked doubles to the exponent and shortest-form tests,
// and generators with fixed seeds add random ones, so a failing value turns up again on the next
// run. Exponent and fixed texts are compared directly with snprintf's. The shortest text is laid
// out differently from std::to_chars output, so as_scientific first rewrites it into that form.
// The parsing tests use strtod and strtoll as their reference.
long proof_count()
{
    const char *n = std::getenv("VORMAK_NUMBER_PROOF_COUNT");
    // atol gives 0 for a text that does not start with a number, and the random loops then make no
    // pass.
    return n ? std::atol(n) : 200000;
}

std::string exponent_text(double d, int precision)
{
    char buf[vormak::kRealTextRoom];
    // The string is built from the returned length, so the formatter need not terminate its text.
    // A precision of 6 means six digits after the point, seven significant ones.
    return std::string(buf, static_cast<size_t>(vormak::format_exponent(buf, d, precision)));
}

std::string printf_text(const char *format, double d)
{
    // Large enough for "%f" of the largest double, which takes 309 digits before the point and 7
    // characters after them, plus a sign.
    char buf[512];
    std::snprintf(buf, sizeof buf, format, d);
    return buf;
}

std::string shortest_text(double d)
{
    char buf[vormak::kRealTextRoom];
    return std::string(buf, static_cast<size_t>(vormak::format_shortest(buf, d)));
}

// Values where rounding to 7 or 16 digits is hardest: powers of ten and
// their neighbours, decimal midpoints of both precisions and their
// neighbours, the ends of the range, subnormals, zeros, and the values with
// no digits.
std::vector<double> edge_values()
{
    std::vector<double> v = {0.0,
                             -0.0,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::denorm_min(),
                             0x1p-1073,
                             0x1.fffffffffffffp-1023,
                             0x1p-1023};
    for (int e = -323; e <= 308; ++e) {
        // From 1e-323, which is subnormal, to 1e308, the last power of ten a double can hold. The
        // neighbours one step away show whether rounding or a digit count flips too early or too
        // late.
        const double p = std::pow(10.0, e);
        v.insert(v.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, 1e308)});
    }
    // "1.2345675" sits at a midpoint for seven digits, so the exact binary value decides the
    // rounding. Around "9.9999995" rounding up also carries into the exponent, from 9.999999e+00
    // to 1.000000e+01.
    for (const char *text :
         {"1.2345675", "9.9999995", "9.99999950000001", "9.9999994999", "1.0000005e-300",
          "2.5000005e+300", "99999995", "0.1", "1e22", "1.0000000000000005", "9.9999999999999995",
          "5.0000000000000005e-310", "1.23456789012345675e200", "4.35e-320", "9.9999995e-315"}) {
        const double d = std::strtod(text, nullptr);
        v.insert(v.end(), {d, std::nextafter(d, 0.0), std::nextafter(d, 1e308)});
    }
    for (int e = -1074; e <= 1023; e += 7)
        for (double m : {1.0, 3.0, 5.0, 125.0, 625.0, 0x1.fffffffffffffp0})
            v.push_back(std::ldexp(m, e));
    return v;
}

TEST(NumberFormat, ExponentFormsMatchPrintfOnEdgeValues)
{
    for (const double d : edge_values()) {
        // Negating also flips the sign of zero, infinity and NaN, so the signed spellings of those
        // are compared as well.
        for (double s : {d, -d}) {
            EXPECT_EQ(exponent_text(s, 6), printf_text("%.6e", s)) << s;
            EXPECT_EQ(exponent_text(s, 15), printf_text("%.15e", s)) << s;
        }
    }
}

TEST(NumberFormat, ExponentFormsMatchPrintfOnRandomDoubles)
{
    std::mt19937_64 rng(1515);
    const long n = proof_count();
    for (long i = 0; i < n; ++i) {
        const uint64_t r = rng();
        // Any bit pattern, which spreads the values evenly over the exponents. It can be infinite
        // or NaN, hence the isfinite check below.
        const double any = vormak::double_of_bits(r);
        // Short decimals, whose shortest digits end at or just past the
        // rounded precision.
        const double decimal = static_cast<double>(r % 100000000000000000ULL) /
                               std::pow(10.0, static_cast<double>((r >> 58) % 40) - 10);
        for (const double d : {any, decimal}) {
            if (!std::isfinite(d))
                continue;
            // ASSERT stops at the first mismatch, which keeps a run of millions from flooding the
            // log. The hexfloat form names the failing double exactly.
            ASSERT_EQ(exponent_text(d, 6), printf_text("%.6e", d)) << std::hexfloat << d;
            ASSERT_EQ(exponent_text(d, 15), printf_text("%.15e", d)) << std::hexfloat << d;
        }
    }
}

TEST(NumberFormat, Float32FixedMatchesPrintfOnEveryExponent)
{
    std::mt19937_64 rng(3232);
    const long n = proof_count();
    char buf[vormak::kRealTextRoom];
    for (long i = 0; i < n; ++i) {
        const uint64_t r = rng();
        // Every single-precision exponent, -127 to 128 as the FLOAT32
        // pattern reads them, with random fractions and signs.
        const int e = static_cast<int>(r % 256) - 127;
        // Exponent, fraction and sign come from separate bits of r: 0 to 7, 8 to 30 and 40. A low
        // byte of 255 gives e = 128, beyond the finite floats but well inside double.
        const double d = std::ldexp(1.0 + static_cast<double>((r >> 8) & 0x7fffff) / 0x1p23, e) *
                         ((r >> 40) & 1 ? -1.0 : 1.0);
        const int len = vormak::format_float32_fixed(buf, d);
        ASSERT_EQ(std::string(buf, static_cast<size_t>(len)), printf_text("%f", d)) << d;
    }
    // These include the largest magnitude of the pattern, values around 2^33, and 0.0000005 and
    // 0.0000015, which lie at midpoints of the sixth decimal.
    for (double d : {0.0, -0.0, 0x1.fffffep128, -0x1.fffffep128, 0x1p33, 0x1p24, 0x1.000002p33,
                     8589934591.5, 0.0000005, 0.0000015, 0x1p-127}) {
        const int len = vormak::format_float32_fixed(buf, d);
        EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), printf_text("%f", d)) << d;
    }
}

// The C++ library's shortest form in exponent notation: the same digits and
// exponent are expected, whatever the layout.
std::string shortest_reference(double d)
{
    char buf[64];
    // Without a precision argument, to_chars gives the fewest digits that read back as d, and the
    // closest such text if there are several. It writes no terminator, so r.ptr marks the end.
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    return std::string(buf, r.ptr);
}

// The digits and the decimal exponent of an exact text, in the form of
// shortest_reference.
std::string as_scientific(const std::string &text)
{
    // Used only for the sign, which signbit reports for -0.0 too.
    const double d = std::strtod(text.c_str(), nullptr);
    // Digits of the text without sign, point, exponent or leading zeros.
    std::string digits;
    const size_t e = text.find('e');
    const std::string mantissa = text.substr(0, e);
    int exponent = e == std::string::npos ? 0 : std::atoi(text.c_str() + e + 1);
    int point = -1;
    int count = 0;
    for (char c : mantissa) {
        if (c == '.') {
            point = count;
        } else if (c >= '0' && c <= '9') {
            ++count;
            digits += c;
        }
    }
    if (point < 0)
        point = count;
    const size_t lead = digits.find_first_not_of('0');
    // Moves the point behind the first nonzero digit. For "0.0000012345" the digits are
    // 00000012345, point is 1 and lead is 6, so the exponent is 1 - 1 - 6 = -6. Zero has no such
    // digit, so callers must not pass it.
    exponent += point - 1 - static_cast<int>(lead);
    digits = digits.substr(lead);
    // "100.0" yields 1000, cut down to 1 with exponent 2. One digit stays in any case.
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    std::string out = std::signbit(d) ? "-" : "";
    out += digits.substr(0, 1);
    if (digits.size() > 1)
        out += "." + digits.substr(1);
    char exp[16];
    std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out + exp;
}

TEST(NumberFormat, ShortestTextReadsBackAsTheSameDoubleWithTheShortestDigits)
{
    std::mt19937_64 rng(4242);
    const long n = proof_count();
    std::vector<double> values = edge_values();
    for (long i = 0; i < n; ++i) {
        const uint64_t r = rng();
        values.push_back(vormak::double_of_bits(r));
        // A float widened to double often needs many digits: 0.1f is 0.10000000149011612.
        values.push_back(static_cast<double>(static_cast<float>(vormak::double_of_bits(r))));
        values.push_back(static_cast<double>(r % 1000000) / 1000.0);
    }
    for (const double d : values) {
        const std::string text = shortest_text(d);
        if (!std::isfinite(d)) {
            ASSERT_EQ(text, "null");
            continue;
        }
        const double back = std::strtod(text.c_str(), nullptr);
        // Compares bits, because == would take -0.0 and 0.0 for equal.
        ASSERT_EQ(std::memcmp(&back, &d, sizeof d), 0) << text;
        if (d != 0) {
            ASSERT_EQ(as_scientific(text), shortest_reference(d)) << text;
        }
    }
}

TEST(NumberFormat, ShortestTextLayout)
{
    // The cases bracket the switches of layout: 1e17 is written out but 1e18 is not, and 0.000001
    // is but 1.5e-7 is not. Whole numbers written out end in ".0". 123456789012345678 needs only
    // 17 digits to read back, and a zero fills the last place.
    const struct {
        double value;
        const char *text;
    } cases[] = {
        {1.5, "1.5"},
        {100.0, "100.0"},
        {1e17, "100000000000000000.0"},
        {123456789012345678.0, "123456789012345680.0"},
        {1e18, "1e+18"},
        {1.2345678901234568e+20, "1.2345678901234568e+20"},
        {0.1, "0.1"},
        {0.000001, "0.000001"},
        {0.0000012345, "0.0000012345"},
        {1.5e-7, "1.5e-7"},
        {1e-7, "1e-7"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {3.141592653589793, "3.141592653589793"},
        {9.313225746154785e-10, "9.313225746154785e-10"},
        {static_cast<double>(0.1f), "0.10000000149011612"},
        {-2.5, "-2.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {42.0, "42.0"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(shortest_text(c.value), c.text) << c.text;
}

// The loop-free writer of 32-bit integers: every length, both sides of each
// power of ten, the largest value and random ones, against printf; nothing
// stored past the 10 bytes of room it asks for.
TEST(NumberFormat, WideDigitWriterMatchesPrintf)
{
    std::vector<uint32_t> values = {0,          1,           9,          42,
                                    99999999,   100000000,   100000001,  999999999,
                                    1000000000, 4294967294u, 4294967295u};
    for (uint64_t p = 10; p <= 1000000000; p *= 10) {
        values.push_back(static_cast<uint32_t>(p - 1));
        values.push_back(static_cast<uint32_t>(p));
        values.push_back(static_cast<uint32_t>(p + 1));
    }
    std::mt19937 rng(7);
    for (long i = 0; i < proof_count(); ++i) {
        values.push_back(static_cast<uint32_t>(rng()) >> (rng() % 32));
    }
    for (const uint32_t v : values) {
        char buf[16];
        std::memset(buf, '#', sizeof buf);
        char *end = vormak::put_digits32_wide(buf, v);
        char ref[16];
        const int n = std::snprintf(ref, sizeof ref, "%u", static_cast<unsigned>(v));
        ASSERT_EQ(std::string(buf, static_cast<size_t>(end - buf)),
                  std::string(ref, static_cast<size_t>(n)))
            << v;
        ASSERT_EQ(std::string(buf + 10, 6), "######") << v;
    }
}

TEST(NumberParse, StringReadersMatchTheCLibrary)
{
    for (const char *text :
         {"1.5", " \t\n-2.25e3xyz", "0x1p-3", "0X1.8P+1", "inf", "-Infinity", "nan", "nan(123)",
          "+7", ".5", "1e400", "1e-400", "4.9e-324", "", "abc", "  12abc", "0x1fz", "0777", "-0",
          "9223372036854775808", "-9223372036854775809", "1,5", "3.14159265358979323846264338",
          // Around the decimal integer reader's saturation, and what it leaves to
          // the C library.
          "9223372036854775807", "-9223372036854775808", "18446744073709551615",
          "18446744073709551616", "-18446744073709551616", "123456789012345678901234", "+0", "-1",
          "00012", "-0x10", "0x", "0xg", "-0x1p3", "1e", "1e+", "7e2x", "12.5e-1",
          "123456789012345678901234e-5"}) {
        const double want = std::strtod(text, nullptr);
        const double got = vormak::text_to_real(text);
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << text;
        EXPECT_EQ(vormak::text_to_int(text), std::strtoll(text, nullptr, 0)) << text;
    }
}

TEST(NumberParse, StringReadersLeaveErrnoAlone)
{
    // An arbitrary marker. Both inputs below are out of range, where strtod and strtoll themselves
    // would set errno to ERANGE.
    errno = 1234;
    vormak::text_to_real("1e999");
    vormak::text_to_int("99999999999999999999");
    EXPECT_EQ(errno, 1234);
}

}  // namespace
