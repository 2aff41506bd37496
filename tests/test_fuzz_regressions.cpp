// Inputs found by the fuzz harnesses (fuzz/), kept as tests: each one the
// smallest input that showed the behaviour, with the result it must give.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "test_support.h"
#include "vormak/blob.h"
#include "vormak/blob_json.h"

namespace {

using test_support::Blob;
using test_support::to_json;

// fuzz_blob_image: for a FLOAT32 root of a tiny value (0x2b000004, about
// 4.5e-13) the integer writer under the real formatter once wrote before its
// buffer, in a version of the formatter since reworked. Such reals, and
// their neighbours, write what "%f" writes.
TEST(FuzzRegressions, TinyFloat32WritesWhatPrintfWrites)
{
    const uint32_t patterns[] = {0x2b000004, 0x00000001, 0x80000001, 0x2b000000,
                                 0x358637bd, 0x3f000000, 0xb5000000};
    for (uint32_t bits : patterns) {
        const unsigned char image[8] = {0x07,
                                        0x00,
                                        0x00,
                                        0x08,
                                        static_cast<unsigned char>(bits >> 24),
                                        static_cast<unsigned char>(bits >> 16),
                                        static_cast<unsigned char>(bits >> 8),
                                        static_cast<unsigned char>(bits)};
        float value;
        std::memcpy(&value, &bits, sizeof value);
        char expected[64];
        std::snprintf(expected, sizeof expected, "%f", static_cast<double>(value));
        alignas(4) unsigned char field[8];
        std::memcpy(field, image, sizeof field);
        const auto *f = reinterpret_cast<const blob_field *>(field);
        ASSERT_TRUE(blob_field_check(f, sizeof field));
        EXPECT_EQ(to_json(f), expected) << std::hex << bits;
    }
}

// fuzz_json_blob: "0000000000018446744073709551615." is a number the decoder
// reads (leading zeros and an empty fraction are accepted) as 2^64, stored
// as a FLOAT32. "%f" writes it with all its integer digits, and the decoder
// refuses an integer part above 2^64 - 1 even before a fraction, so the
// text written for such a blob does not read back. The same holds below
// -2^63. Both rules are the library's; this records where they meet.
TEST(FuzzRegressions, Float32BeyondTheIntegerRangeWritesTextTheDecoderRefuses)
{
    Blob first;
    ASSERT_EQ(blob_put_json(&first.b, "0000000000018446744073709551615."), 1);
    const blob_field *real = blob_field_first_child(first.b.buf);
    ASSERT_EQ(blob_field_type(real), BLOB_FIELD_FLOAT32);
    EXPECT_EQ(blob_field_get_real(real), 0x1p64);
    const std::string text = to_json(first.b.buf);
    EXPECT_EQ(text, "[18446744073709551616.000000]");

    Blob second;
    EXPECT_EQ(blob_put_json(&second.b, text.c_str()), 0);
    // The refused text leaves the array it opened, closed and empty.
    EXPECT_EQ(to_json(second.b.buf), "[[]]");

    Blob negative;
    ASSERT_EQ(blob_put_json(&negative.b, "[-1.8446744073709552e19]"), 1);
    const std::string negative_text = to_json(negative.b.buf);
    EXPECT_EQ(negative_text, "[[-18446744073709551616.000000]]");
    Blob again;
    EXPECT_EQ(blob_put_json(&again.b, negative_text.c_str()), 0);
}

}  // namespace
