/*
 * Checks the blob writers byte by byte: a test builds a blob through the put, open, close and
 * resize calls and compares its buffer, or the text of its dump, with literal values. A field is a
 * 4-byte header, with the type in the first byte and the raw length, header included, big-endian
 * in the other three, then the payload and zero padding to a multiple of 4. The blob is itself an
 * array field, type 0x09, whose length grows with each append. Failure tests arm fault_injection,
 * whose state is process-wide, so they disarm it once the failing calls are done.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "blob_append.h"
#include "fault_injection.h"
#include "ieee754_internal.h"
#include "test_support.h"
#include "vormak/blob.h"

namespace {

using test_support::Blob;
using test_support::Bytes;
using test_support::bytes_at;
using test_support::captured_stdout;
using test_support::root_bytes;

// Bytes of the one field a writer appends to an empty blob.
template <typename Write>
Bytes appended(Write write)
{
    Blob t;
    const blob_field *f = write(&t.b);
    EXPECT_NE(f, nullptr);
    // The padded length is read rather than the raw one, so that wrong padding bytes fail the
    // comparison too. A null field gives an empty result after the failed expectation instead of a
    // crash.
    return f ? bytes_at(f, blob_field_raw_pad_len(f)) : Bytes{};
}

std::string dump_of(const blob *b)
{
    return captured_stdout([&] { blob_dump(b); });
}

// ---- Life cycle -----------------------------------------------------------

TEST(BlobInit, DefaultSizeGivesAnEmptyRootInZeroedBuffer)
{
    Blob t;
    EXPECT_EQ(t.b.capacity, 256u);
    // All 256 bytes are compared, not just the root, so a stray byte in the free space fails the
    // test. The root header is type 0x09 with length 4, the header alone.
    Bytes want(256, 0);
    want[0] = 0x09;
    want[3] = 0x04;
    EXPECT_EQ(bytes_at(t.b.buf, 256), want);
}

TEST(BlobInit, GivenSizeIsTheCapacity)
{
    Blob t(100);
    EXPECT_EQ(t.b.capacity, 100u);
    EXPECT_EQ(root_bytes(t.b), (Bytes{0x09, 0, 0, 0x04}));
}

TEST(BlobInit, SizesTooSmallForAHeaderGiveAnEmptyEightByteBlob)
{
    // Bytes of 0xff would be seen in the buffer if any of a too short image were copied.
    const unsigned char junk[4] = {0xff, 0xff, 0xff, 0xff};
    for (uint32_t size = 1; size < 4; ++size) {
        for (const void *data :
             {static_cast<const void *>(nullptr), static_cast<const void *>(junk)}) {
            Blob t(size, data);
            EXPECT_EQ(t.b.capacity, 8u) << size;
            EXPECT_EQ(bytes_at(t.b.buf, 8), (Bytes{0x09, 0, 0, 0x04, 0, 0, 0, 0})) << size;
            // The root needs 4 + 8 = 12 bytes here, more than the 8 there are, so this also shows
            // that so small a blob can grow.
            EXPECT_NE(blob_put_int(&t.b, 1), nullptr);
        }
    }
}

TEST(BlobInit, ImageOfSizeZeroGivesAnEmptyDefaultBlob)
{
    const unsigned char junk[4] = {0xff, 0xff, 0xff, 0xff};
    Blob t(0, junk);
    EXPECT_EQ(t.b.capacity, 256u);
    EXPECT_EQ(root_bytes(t.b), (Bytes{0x09, 0, 0, 0x04}));
}

TEST(BlobInit, ImageIsCopiedAndAppendable)
{
    // The string's raw length 7 is the 4-byte header, two letters and the terminator; padded to 8,
    // it makes the root 12 bytes long.
    const unsigned char image[12] = {0x09, 0, 0, 0x0c, 0x02, 0, 0, 0x07, 'a', 'b', 0, 0};
    Blob t(sizeof image, image);
    EXPECT_EQ(t.b.capacity, 12u);
    EXPECT_EQ(root_bytes(t.b), bytes_at(image, sizeof image));
    // The root goes from 12 to 20 (0x14) bytes, past the exact-size buffer, and the capacity moves
    // to the 256-byte step.
    blob_put_int(&t.b, 5);
    EXPECT_EQ(t.b.capacity, 256u);
    EXPECT_EQ(root_bytes(t.b), (Bytes{0x09, 0, 0,    0x14, 0x02, 0,    0,    0x07, 'a', 'b',
                                      0,    0, 0x03, 0,    0,    0x05, 0x05, 0,    0,   0}));
}

TEST(BlobReset, EmptiesAndZeroesKeepingCapacity)
{
    Blob t;
    // The field takes 4 + 300 + 1 = 305 bytes, padded 308; with the root header that is 312, which
    // needs the 512 step.
    blob_put_string(&t.b, std::string(300, 'x').c_str());
    ASSERT_EQ(t.b.capacity, 512u);
    blob_reset(&t.b);
    EXPECT_EQ(t.b.capacity, 512u);
    // The whole enlarged buffer has to be zero again, not only the first 256 bytes.
    Bytes want(512, 0);
    want[0] = 0x09;
    want[3] = 0x04;
    EXPECT_EQ(bytes_at(t.b.buf, 512), want);
}

TEST(BlobFree, ClearsTheRecordAndAllowsInitAgain)
{
    blob b{};
    blob_init(&b, nullptr, 0);
    blob_free(&b);
    EXPECT_EQ(b.buf, nullptr);
    EXPECT_EQ(b.capacity, 0u);
    // The cleared record is reused as it stands; no step is needed between blob_free and the next
    // blob_init.
    blob_init(&b, nullptr, 0);
    EXPECT_NE(blob_put_int(&b, 1), nullptr);
    blob_free(&b);
}

// ---- Growth ---------------------------------------------------------------

TEST(BlobResize, GrowsInStepsOf256StrictlyAboveTheLength)
{
    Blob t;
    // Root 4 + string of raw length 4 + 243 = 247, padded 248: still fits.
    blob_put_string(&t.b, std::string(242, 'a').c_str());
    EXPECT_EQ(blob_field_raw_len(t.b.buf), 252u);
    EXPECT_EQ(t.b.capacity, 256u);
    blob_put_bool(&t.b, true);  // 260: past 255
    EXPECT_EQ(blob_field_raw_len(t.b.buf), 260u);
    EXPECT_EQ(t.b.capacity, 512u);
}

TEST(BlobResize, LengthOf256GrowsTo512AndLargestLengthTo10000128)
{
    Blob t;
    // The capacity is (length / 256 + 1) * 256, so a length that is itself a multiple of 256 takes
    // the next step: 255 gives 256, but 256 gives 512. For 9999999 the division gives 39062, and
    // 39063 * 256 = 10000128.
    ASSERT_TRUE(blob_resize(&t.b, 255));
    EXPECT_EQ(t.b.capacity, 256u);
    ASSERT_TRUE(blob_resize(&t.b, 256));
    EXPECT_EQ(t.b.capacity, 512u);
    ASSERT_TRUE(blob_resize(&t.b, 9999999));
    EXPECT_EQ(t.b.capacity, 10000128u);
    EXPECT_EQ(blob_field_raw_len(t.b.buf), 9999999u);
}

TEST(BlobResize, ShorteningKeepsCapacityAndBytes)
{
    Blob t;
    // The raw length is 4 + 600 + 1 = 605, or 0x025d, the length bytes that are still in the
    // string's header after the root is cut short.
    blob_put_string(&t.b, std::string(600, 'z').c_str());
    const uint32_t cap = t.b.capacity;
    // The new end 9 pads to 12, so bytes 9 to 11 are cleared and byte 12 onward keeps its old 'z'.
    ASSERT_TRUE(blob_resize(&t.b, 9));
    EXPECT_EQ(t.b.capacity, cap);
    EXPECT_EQ(blob_field_raw_len(t.b.buf), 9u);
    // Padding of the shortened root is zeroed, the rest is left.
    EXPECT_EQ(bytes_at(t.b.buf, 16),
              (Bytes{0x09, 0, 0, 0x09, 0x02, 0, 0x02, 0x5d, 'z', 0, 0, 0, 'z', 'z', 'z', 'z'}));
}

TEST(BlobResize, GrowthZeroesFromTheOldEnd)
{
    Blob t;
    blob_put_string(&t.b, "abc");
    ASSERT_TRUE(blob_resize(&t.b, 1000));
    EXPECT_EQ(t.b.capacity, 1024u);
    // The root was 4 + 8 = 12 bytes long before the growth, so everything from byte 12 to the new
    // capacity must be zero, including the part the root now claims.
    const Bytes tail = bytes_at(reinterpret_cast<unsigned char *>(t.b.buf) + 12, 1024 - 12);
    EXPECT_EQ(tail, Bytes(1024 - 12, 0));
}

TEST(BlobWriters, AppendReachingMaxSizeFailsAndChangesNothing)
{
    Blob t;
    ASSERT_TRUE(blob_resize(&t.b, 9999996));
    // The copy covers the whole capacity, so a header written into the free space by a refused
    // append would be found as well.
    const Bytes before = bytes_at(t.b.buf, t.b.capacity);
    EXPECT_EQ(blob_put_int(&t.b, 1), nullptr);  // 9999996 + 8 passes the limit
    EXPECT_EQ(blob_put_string(&t.b, "x"), nullptr);
    EXPECT_EQ(blob_open_array(&t.b), -1);  // 9999996 + 4 reaches it
    EXPECT_EQ(t.b.capacity, 10000128u);
    EXPECT_EQ(bytes_at(t.b.buf, t.b.capacity), before);
    ASSERT_TRUE(blob_resize(&t.b, 9999988));
    EXPECT_NE(blob_put_int(&t.b, 1), nullptr);  // 9999996 stays below it
}

TEST(BlobWriters, FailedGrowthLeavesTheBlobAsItWas)
{
    Blob t;
    blob_put_string(&t.b, std::string(242, 'k').c_str());  // root 252 of 256
    const Bytes before = bytes_at(t.b.buf, 256);
    // The long string is built before the fault is armed, so that the next counted allocation is
    // the buffer's growth.
    const std::string big(400, 'b');
    fault_injection::arm(1);
    EXPECT_EQ(blob_put_string(&t.b, big.c_str()), nullptr);
    EXPECT_TRUE(fault_injection::fired());
    fault_injection::arm(1);
    EXPECT_FALSE(blob_resize(&t.b, 300));
    EXPECT_TRUE(fault_injection::fired());
    fault_injection::arm(1);
    // Even a bare container header needs growth here: 252 + 4 = 256, and a length of 256 takes the
    // 512 step. That is why the armed fault fires on an open.
    const blob_offset off = blob_open_table(&t.b);
    EXPECT_TRUE(fault_injection::fired());
    fault_injection::disarm();
    EXPECT_EQ(t.b.capacity, 256u);
    EXPECT_EQ(bytes_at(t.b.buf, 256), before);
    blob_close_table(&t.b, off);  // the failed open's offset is ignored
    EXPECT_EQ(bytes_at(t.b.buf, 256), before);
    // The root becomes 252 + 8 = 260, so this append grows the buffer, which succeeds now that no
    // fault is armed.
    EXPECT_NE(blob_put_int(&t.b, 7), nullptr);  // smaller appends still work
}

TEST(BlobWriters, AppendsWithinCapacityDoNotReallocate)
{
    Blob t;
    // The count restarts after the blob has its first buffer, so only allocations made by the
    // appends are seen.
    fault_injection::reset();
    for (int i = 0; i < 31; ++i)
        blob_put_int(&t.b, i);  // 4 + 31 * 8 = 252
    EXPECT_EQ(fault_injection::allocations(), 0);
    EXPECT_EQ(t.b.capacity, 256u);
}

// ---- Writers --------------------------------------------------------------

struct IntCase {
    int64_t v;
    // The complete field expected: header, big-endian payload and zero padding.
    Bytes field;
};

TEST(BlobWriters, IntegersTakeTheNarrowestWidth)
{
    // The values sit on both sides of each width's limits. For example 127 fits one byte and gives
    // type 0x03 with raw length 4 + 1 = 5, while 128 needs two and gives type 0x04, raw length 6
    // and payload 00 80. Negative values are stored in two's complement, so -129 becomes ff 7f.
    const IntCase cases[] = {
        {0, {0x03, 0, 0, 0x05, 0x00, 0, 0, 0}},
        {-1, {0x03, 0, 0, 0x05, 0xff, 0, 0, 0}},
        {127, {0x03, 0, 0, 0x05, 0x7f, 0, 0, 0}},
        {-128, {0x03, 0, 0, 0x05, 0x80, 0, 0, 0}},
        {128, {0x04, 0, 0, 0x06, 0x00, 0x80, 0, 0}},
        {-129, {0x04, 0, 0, 0x06, 0xff, 0x7f, 0, 0}},
        {32767, {0x04, 0, 0, 0x06, 0x7f, 0xff, 0, 0}},
        {-32768, {0x04, 0, 0, 0x06, 0x80, 0x00, 0, 0}},
        {32768, {0x05, 0, 0, 0x08, 0x00, 0x00, 0x80, 0x00}},
        {-2147483648LL, {0x05, 0, 0, 0x08, 0x80, 0, 0, 0}},
        {2147483647LL, {0x05, 0, 0, 0x08, 0x7f, 0xff, 0xff, 0xff}},
        {2147483648LL, {0x06, 0, 0, 0x0c, 0, 0, 0, 0, 0x80, 0, 0, 0}},
        {-2147483649LL, {0x06, 0, 0, 0x0c, 0xff, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff}},
        {INT64_MIN, {0x06, 0, 0, 0x0c, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {INT64_MAX, {0x06, 0, 0, 0x0c, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(appended([&](blob *b) { return blob_put_int(b, c.v); }), c.field) << c.v;
}

struct RealCase {
    double v;
    Bytes field;
};

TEST(BlobWriters, RealsTakeSinglePrecisionWhenExact)
{
    // Type 0x07 has a 4-byte payload and type 0x08 an 8-byte one. 16777217 is 2^24 + 1 and needs
    // 25 significant bits, one more than single precision has, so it takes the wide form; 1e39
    // takes it for its size and 0.1 for its fraction. Negative zero loses its sign and is stored
    // as all zero bytes.
    const RealCase cases[] = {
        {1.5, {0x07, 0, 0, 0x08, 0x3f, 0xc0, 0, 0}},
        {0.25, {0x07, 0, 0, 0x08, 0x3e, 0x80, 0, 0}},
        {100.0, {0x07, 0, 0, 0x08, 0x42, 0xc8, 0, 0}},
        {-2.0, {0x07, 0, 0, 0x08, 0xc0, 0, 0, 0}},
        {0.0, {0x07, 0, 0, 0x08, 0, 0, 0, 0}},
        {-0.0, {0x07, 0, 0, 0x08, 0, 0, 0, 0}},
        {0.1, {0x08, 0, 0, 0x0c, 0x3f, 0xb9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9a}},
        {16777217.0, {0x08, 0, 0, 0x0c, 0x41, 0x70, 0, 0, 0x10, 0, 0, 0}},
        {1e39, {0x08, 0, 0, 0x0c, 0x48, 0x07, 0x82, 0x87, 0xf4, 0x9c, 0x4a, 0x1d}},
        // Infinities: the all-ones exponent, which reads back as an infinity.
        {HUGE_VAL, {0x07, 0, 0, 0x08, 0x7f, 0x80, 0, 0}},
        {-HUGE_VAL, {0x07, 0, 0, 0x08, 0xff, 0x80, 0, 0}},
        // A NaN: the quiet NaN pattern of the 64-bit path.
        {std::nan(""), {0x08, 0, 0, 0x0c, 0x7f, 0xf8, 0, 0, 0, 0, 0, 0}},
        // Single precision below 2^-126 but above 2^-127 still reads back.
        {0x1.8p-127, {0x07, 0, 0, 0x08, 0x00, 0x40, 0, 0}},
        // At or below 2^-127 the 32-bit pattern cannot hold it: 64-bit path.
        {0x1p-127, {0x08, 0, 0, 0x0c, 0x38, 0x00, 0, 0, 0, 0, 0, 0}},
        {-0x1p-149, {0x08, 0, 0, 0x0c, 0xb6, 0xa0, 0, 0, 0, 0, 0, 0}},
        // Below 2^-1023 no 64-bit pattern holds it: stored as zero.
        {0x1p-1074, {0x08, 0, 0, 0x0c, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(appended([&](blob *b) { return blob_put_real(b, c.v); }), c.field) << c.v;
}

TEST(BlobWriters, StringsAndBooleans)
{
    // The terminator counts in the raw length: an empty string is 4 + 1 = 5 bytes, and "abcd" is
    // 9, which pads to 12.
    EXPECT_EQ(appended([](blob *b) { return blob_put_string(b, ""); }),
              (Bytes{0x02, 0, 0, 0x05, 0, 0, 0, 0}));
    EXPECT_EQ(appended([](blob *b) { return blob_put_string(b, "abcd"); }),
              (Bytes{0x02, 0, 0, 0x09, 'a', 'b', 'c', 'd', 0, 0, 0, 0}));
    // A boolean has no type of its own; it is written as a one-byte integer, type 0x03, holding 1
    // or 0.
    EXPECT_EQ(appended([](blob *b) { return blob_put_bool(b, true); }),
              (Bytes{0x03, 0, 0, 0x05, 0x01, 0, 0, 0}));
    EXPECT_EQ(appended([](blob *b) { return blob_put_bool(b, false); }),
              (Bytes{0x03, 0, 0, 0x05, 0x00, 0, 0, 0}));
}

TEST(BlobWriters, StringThenIntMatchTheFieldLayout)
{
    Blob t;
    EXPECT_EQ(root_bytes(t.b), (Bytes{0x09, 0, 0, 0x04}));
    blob_put_string(&t.b, "ab");
    EXPECT_EQ(root_bytes(t.b), (Bytes{0x09, 0, 0, 0x0c, 0x02, 0, 0, 0x07, 'a', 'b', 0, 0}));
    blob_put_int(&t.b, 5);
    EXPECT_EQ(root_bytes(t.b), (Bytes{0x09, 0, 0,    0x14, 0x02, 0,    0,    0x07, 'a', 'b',
                                      0,    0, 0x03, 0,    0,    0x05, 0x05, 0,    0,   0}));
}

// The blob that build_table makes: the key is 8 padded bytes and the 16-bit integer 300 (0x012c)
// another 8, so the table is 4 + 16 = 20 (0x14) and the root 24 (0x18).
const Bytes kTableImage = {0x09, 0, 0, 0x18, 0x0a, 0, 0, 0x14, 0x02, 0,    0, 0x06,
                           'k',  0, 0, 0,    0x04, 0, 0, 0x06, 0x01, 0x2c, 0, 0};

void build_table(blob *b)
{
    // The offset counts from the start of the buffer, so it still designates the table after an
    // append has moved the buffer. The table's header comes right after the 4-byte root header,
    // hence 4.
    const blob_offset off = blob_open_table(b);
    EXPECT_EQ(off, 4);
    // A key is an ordinary string field placed just before its value.
    blob_put_string(b, "k");
    blob_put_int(b, 300);
    // Closing writes the table's final length, which now covers both fields.
    blob_close_table(b, off);
}

TEST(BlobWriters, TableWithKeyAndInt16)
{
    Blob t;
    build_table(&t.b);
    EXPECT_EQ(root_bytes(t.b), kTableImage);
}

TEST(BlobWriters, ArrayOfRealsAndIntegers)
{
    Blob t;
    const blob_offset off = blob_open_array(&t.b);
    blob_put_real(&t.b, 1.5);
    blob_put_real(&t.b, 0.1);
    blob_put_int(&t.b, -2);
    blob_put_int(&t.b, 70000);
    blob_put_int(&t.b, int64_t{1} << 40);
    // The fields take 8 + 12 + 8 + 8 + 12 = 48 bytes, so closing sets the array to 52 (0x34)
    // within a root of 56 (0x38).
    blob_close_array(&t.b, off);
    EXPECT_EQ(
        root_bytes(t.b),
        (Bytes{0x09, 0,    0,    0x38, 0x09, 0,    0,    0x34, 0x07, 0,    0,    0x08, 0x3f, 0xc0,
               0,    0,    0x08, 0,    0,    0x0c, 0x3f, 0xb9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9a,
               0x03, 0,    0,    0x05, 0xfe, 0,    0,    0,    0x05, 0,    0,    0x08, 0x00, 0x01,
               0x11, 0x70, 0x06, 0,    0,    0x0c, 0,    0,    0x01, 0,    0,    0,    0,    0}));
}

TEST(BlobContainers, NestedContainersCloseOverTheirContent)
{
    Blob t;
    const blob_offset outer = blob_open_array(&t.b);
    const blob_offset inner = blob_open_table(&t.b);
    // The inner header follows the root header and the outer array's header, 4 bytes each.
    EXPECT_EQ(inner, 8);
    blob_close_table(&t.b, inner);  // empty: stays at raw length 4
    blob_put_bool(&t.b, false);
    // The outer array runs to the end of the root: its header, the empty table and the 8-byte
    // boolean make 4 + 4 + 8 = 16 (0x10).
    blob_close_array(&t.b, outer);
    EXPECT_EQ(root_bytes(t.b), (Bytes{0x09, 0,    0,    0x14, 0x09, 0,    0, 0x10, 0x0a, 0,
                                      0,    0x04, 0x03, 0,    0,    0x05, 0, 0,    0,    0}));
}

TEST(BlobContainers, CloseIgnoresOffsetsThatDesignateNoContainer)
{
    Blob t;
    build_table(&t.b);
    // The root ends at 24, so 25, 28 and 1000 lie past its end. The negative offsets lie before
    // the buffer; -1 is also what a refused open returns.
    for (const blob_offset off : {25, 28, 1000, -1, -4}) {
        blob_close_table(&t.b, off);
        EXPECT_EQ(root_bytes(t.b), kTableImage) << off;
    }
    blob_close_array(&t.b, 0);  // the root itself: same length again
    EXPECT_EQ(root_bytes(t.b), kTableImage);
}

TEST(BlobContainers, CloseNeverWritesPastTheBuffer)
{
    Blob t;
    ASSERT_TRUE(blob_resize(&t.b, 253));  // padded 256, the whole capacity
    ASSERT_EQ(t.b.capacity, 256u);
    const Bytes before = bytes_at(t.b.buf, 256);
    // A 4-byte header at 256 would lie wholly outside the buffer, and one at 254 would straddle
    // its end, so both closes have to be ignored.
    blob_close_table(&t.b, 256);
    blob_close_table(&t.b, 254);
    EXPECT_EQ(bytes_at(t.b.buf, 256), before);
}

TEST(BlobContainers, ClosingAgainAfterAppendsExtendsTheContainer)
{
    Blob t;
    const blob_offset off = blob_open_array(&t.b);
    blob_close_array(&t.b, off);
    // A close sets the length to the end of the root less the offset, 8 - 4 = 4, so repeating it
    // with nothing appended changes nothing.
    blob_close_array(&t.b, off);
    EXPECT_EQ(root_bytes(t.b), (Bytes{0x09, 0, 0, 0x08, 0x09, 0, 0, 0x04}));
    blob_put_int(&t.b, 1);
    // The integer moved the root's end to 16, so the same offset now gives 16 - 4 = 12 (0x0c), and
    // the array takes in a field appended after it was first closed.
    blob_close_array(&t.b, off);
    EXPECT_EQ(root_bytes(t.b),
              (Bytes{0x09, 0, 0, 0x10, 0x09, 0, 0, 0x0c, 0x03, 0, 0, 0x05, 0x01, 0, 0, 0}));
}

// ---- Writers over old bytes and odd roots ------------------------------------

// Each writer over a buffer whose free space is not zero (a root shortened by
// blob_resize keeps the bytes after it): the field's padding comes out zero,
// whatever was there.
TEST(BlobWriters, PaddingIsZeroedOverOldBytes)
{
    struct Case {
        const char *name;
        // A plain function pointer is enough because none of the lambdas captures anything.
        blob_field *(*write)(blob *);
        Bytes field;
    };
    const Case cases[] = {
        {"int8", [](blob *b) { return blob_put_int(b, -2); }, {0x03, 0, 0, 0x05, 0xfe, 0, 0, 0}},
        {"int16",
         [](blob *b) { return blob_put_int(b, 300); },
         {0x04, 0, 0, 0x06, 0x01, 0x2c, 0, 0}},
        {"bool", [](blob *b) { return blob_put_bool(b, true); }, {0x03, 0, 0, 0x05, 1, 0, 0, 0}},
        {"string of 2",
         [](blob *b) { return blob_put_string(b, "ab"); },
         {0x02, 0, 0, 0x07, 'a', 'b', 0, 0}},
        {"string of 3",
         [](blob *b) { return blob_put_string(b, "abc"); },
         {0x02, 0, 0, 0x08, 'a', 'b', 'c', 0}},
        {"string of 4",
         [](blob *b) { return blob_put_string(b, "abcd"); },
         {0x02, 0, 0, 0x09, 'a', 'b', 'c', 'd', 0, 0, 0, 0}},
        {"empty string",
         [](blob *b) { return blob_put_string(b, ""); },
         {0x02, 0, 0, 0x05, 0, 0, 0, 0}},
        {"float32",
         [](blob *b) { return blob_put_real(b, 1.5); },
         {0x07, 0, 0, 0x08, 0x3f, 0xc0, 0, 0}},
        {"container",
         [](blob *b) { return vormak::blob_new_attr(b, BLOB_FIELD_TABLE, 0); },
         {0x0a, 0, 0, 0x04}},
    };
    for (const auto &c : cases) {
        Blob t;
        // The 40 bytes of 0xff fill offsets 8 to 47. Cutting the root back to its bare header
        // leaves them in the free space, where a writer that skipped its padding would expose
        // them.
        blob_put_string(&t.b, std::string(40, '\xff').c_str());
        ASSERT_TRUE(blob_resize(&t.b, 4));
        const blob_field *f = c.write(&t.b);
        ASSERT_EQ(vormak::field_bytes(f) - vormak::field_bytes(t.b.buf), 4) << c.name;
        // One length byte is enough: the longest field here is 12 bytes, which makes a root of 16.
        Bytes want = {0x09, 0, 0, static_cast<unsigned char>(4 + c.field.size())};
        for (unsigned char byte : c.field)
            want.push_back(byte);
        EXPECT_EQ(root_bytes(t.b), want) << c.name;
        // Nothing beyond the new field is touched.
        EXPECT_EQ(bytes_at(vormak::field_bytes(t.b.buf) + want.size(), 4), Bytes(4, 0xff))
            << c.name;
    }
}

// The reserving writer zeroes the padding and leaves the payload bytes as
// they were.
TEST(BlobWriters, ReservedPayloadKeepsOldBytesAndPaddingIsZero)
{
    Blob t;
    blob_put_string(&t.b, std::string(40, 'q').c_str());
    ASSERT_TRUE(blob_resize(&t.b, 4));
    // Whoever calls blob_new_attr has to fill the payload, or old bytes end up in the field. Here
    // 5 reserved bytes give raw length 9, padded 12, with the last 3 bytes cleared.
    const blob_field *f = vormak::blob_new_attr(&t.b, BLOB_FIELD_BINARY, 5);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(root_bytes(t.b),
              (Bytes{0x09, 0, 0, 0x10, 0x01, 0, 0, 0x09, 'q', 'q', 'q', 'q', 'q', 0, 0, 0}));
}

// A root whose length is not a multiple of 4 (left by blob_resize) gets the
// new field at its padded end; the root keeps its header byte.
TEST(BlobWriters, AppendAfterAnOddRootLengthStartsAtThePaddedEnd)
{
    Blob t;
    // The length 6 pads to 8, so the integer's header lands at offset 8 and the root becomes 8 + 8
    // = 16 (0x10). Starting at 6 would break the 4-byte alignment of fields.
    ASSERT_TRUE(blob_resize(&t.b, 6));
    blob_put_int(&t.b, 1);
    EXPECT_EQ(root_bytes(t.b), (Bytes{0x09, 0, 0, 0x10, 0, 0, 0, 0, 0x03, 0, 0, 0x05, 1, 0, 0, 0}));
}

// A blob image whose root claims less than a header: the field lands at
// offset 0 and the root length is then set in the field's own header, as
// reserving the field and setting the root length one after the other does.
TEST(BlobWriters, RootImageShorterThanAHeaderIsOverwrittenByTheField)
{
    const unsigned char image[8] = {0x09, 0, 0, 0x00, 0xee, 0xee, 0xee, 0xee};
    Blob t(8, image);
    ASSERT_NE(blob_put_int(&t.b, 1), nullptr);
    EXPECT_EQ(t.b.capacity, 256u);
    // The integer's header 03 00 00 05 replaces the root's, and then its length bytes are
    // overwritten with the root length 0 + 8, which gives 03 00 00 08.
    EXPECT_EQ(bytes_at(t.b.buf, 8), (Bytes{0x03, 0, 0, 0x08, 1, 0, 0, 0}));
}

// A capacity that is not a step of 256 (blob_init with a size) grows at the
// first append whose step lies above it, even when the field would fit.
TEST(BlobWriters, CapacityBelowTheStepAboveTheRootGrowsToThatStep)
{
    Blob t(100);
    // The first buffer is already allocated, so the count below holds only what the append does.
    fault_injection::reset();
    ASSERT_NE(blob_put_int(&t.b, 1), nullptr);
    EXPECT_EQ(t.b.capacity, 256u);
    EXPECT_EQ(fault_injection::allocations(), 1);
    EXPECT_EQ(root_bytes(t.b), (Bytes{0x09, 0, 0, 0x0c, 0x03, 0, 0, 0x05, 1, 0, 0, 0}));
}

// blob_put_real against its definition, for doubles of every exponent with
// fractions at the edges of single precision and random ones: FLOAT32 when
// the round trip through single precision gives the value back and the
// magnitude is above 2^-127 (infinities included), with the scaling packing;
// FLOAT64 otherwise.
TEST(BlobWriters, RealsMatchTheirDefinitionForEveryKindOfDouble)
{
    // Copying the bytes is the defined way to see a double's bit pattern; reading it through a
    // cast pointer would break the aliasing rules.
    auto bits = [](double d) {
        uint64_t u;
        std::memcpy(&u, &d, sizeof u);
        return u;
    };
    auto of_bits = [](uint64_t u) {
        double d;
        std::memcpy(&d, &u, sizeof d);
        return d;
    };
    // The order of the tests matters. Infinities are accepted first because the range test would
    // reject them, and the range test comes before the cast because converting a double beyond
    // float's range is undefined. Zero is exempt from the lower bound.
    auto single = [](double v) {
        if (std::isinf(v))
            return true;
        if (std::isnan(v) || std::fabs(v) > 0x1.fffffep127)
            return false;
        if (v != 0.0 && std::fabs(v) <= 0x1p-127)
            return false;
        return static_cast<double>(static_cast<float>(v)) == v;
    };
    std::vector<double> values;
    // The seed is fixed, so each run tests the same values, and it is not zero because this
    // generator would then give nothing but zeros.
    uint64_t x = 0x9e3779b97f4a7c15u;
    auto next = [&x] {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        return x;
    };
    // Goes through all 2048 values of the 11-bit exponent, 0x7ff for infinities and NaNs included.
    // A double has 52 fraction bits and a float 23, so bit 29 is the lowest that survives in
    // single precision: a fraction of 1 << 29 can be exact, while (1 << 29) - 1 cannot. With 11
    // fractions and two signs this makes 45056 values.
    for (uint64_t e = 0; e < 0x800; ++e) {
        for (const uint64_t f :
             {uint64_t{0}, uint64_t{1}, uint64_t{1} << 29, uint64_t{1} << 30,
              (uint64_t{1} << 29) - 1, (uint64_t{1} << 30) - 1,
              (uint64_t{1} << 52) - (uint64_t{1} << 29), (uint64_t{1} << 52) - (uint64_t{1} << 30),
              (uint64_t{1} << 52) - 1, next() >> 12, (next() >> 12) & ~((uint64_t{1} << 29) - 1)})
            for (const uint64_t sign : {uint64_t{0}, uint64_t{1} << 63})
                values.push_back(of_bits(sign | (e << 52) | f));
    }
    // These patterns are random in all 64 bits, so sign, exponent and fraction vary together.
    for (int n = 0; n < 20000; ++n)
        values.push_back(of_bits(next()));
    // Adds a NaN that has been through single precision; it must still take the 64-bit form.
    values.push_back(static_cast<double>(std::nanf("")));
    Blob t;
    for (const double v : values) {
        Bytes want;
        if (single(v)) {
            want = {0x07, 0, 0, 0x08, 0, 0, 0, 0};
            // The payload begins at byte 4, after the header. The expected bytes come from the
            // packing helper, called with the total width and the exponent width, 32 and 8 here.
            vormak::store_be32(want.data() + 4,
                               static_cast<uint32_t>(vormak::pack754_scaled(v, 32, 8)));
        } else {
            want = {0x08, 0, 0, 0x0c, 0, 0, 0, 0, 0, 0, 0, 0};
            vormak::store_be64(want.data() + 4, vormak::pack754_scaled(v, 64, 11));
        }
        // Cutting the root back to its header puts each field at offset 4, over the bytes of the
        // value before it. The root never exceeds 16 bytes, so the loop does not grow the buffer.
        ASSERT_TRUE(blob_resize(&t.b, 4));
        const blob_field *f = blob_put_real(&t.b, v);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(bytes_at(f, blob_field_raw_pad_len(f)), want) << std::hex << bits(v);
    }
}

// ---- Copies ---------------------------------------------------------------

TEST(BlobPutAttr, CopiesATableFromAnotherBlob)
{
    Blob src;
    build_table(&src.b);
    Blob dst;
    blob_put_int(&dst.b, 9);
    const blob_field *copy = blob_put_attr(&dst.b, blob_field_first_child(src.b.buf));
    ASSERT_NE(copy, nullptr);
    Bytes want = {0x09, 0, 0, 0x20, 0x03, 0, 0, 0x05, 0x09, 0, 0, 0};
    // The table is the source image without its 4-byte root header. The destination's root is 4 +
    // 8 + 20 = 32 (0x20).
    want.insert(want.end(), kTableImage.begin() + 4, kTableImage.end());
    EXPECT_EQ(root_bytes(dst.b), want);
}

TEST(BlobPutAttr, NullAppendsNothing)
{
    Blob t;
    EXPECT_EQ(blob_put_attr(&t.b, nullptr), nullptr);
    EXPECT_EQ(root_bytes(t.b), (Bytes{0x09, 0, 0, 0x04}));
}

TEST(BlobPutAttr, CopiesTheReservedBitAndUnknownTypes)
{
    const unsigned char field[8] = {0xff, 0, 0, 0x06, 'x', 'y', 0, 0};
    Blob t;
    // The header byte 0xff, top bit set over type 127, has to arrive unchanged. Raw length 6 pads
    // to 8, so the root becomes 12.
    blob_put_attr(&t.b, reinterpret_cast<const blob_field *>(field));
    EXPECT_EQ(root_bytes(t.b), (Bytes{0x09, 0, 0, 0x0c, 0xff, 0, 0, 0x06, 'x', 'y', 0, 0}));
}

// A field of the destination's own buffer stays a valid source even when the
// append moves the buffer.
TEST(BlobPutAttr, SourceInsideTheDestinationSurvivesGrowth)
{
    Blob t;
    const std::string text(240, 's');
    // This pointer leads into the buffer that the next append moves, so the append must not read
    // the source through it once the old buffer is gone.
    const blob_field *own = blob_put_string(&t.b, text.c_str());  // root 4 + 248
    ASSERT_EQ(t.b.capacity, 256u);
    const blob_field *copy = blob_put_attr(&t.b, own);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(t.b.capacity, 512u);
    // The first field is looked up again because the earlier pointer is stale after the growth.
    // The two fields take 4 + 248 + 248 = 500 bytes, hence the 512 step.
    const blob_field *first = blob_field_first_child(t.b.buf);
    EXPECT_TRUE(blob_field_equal(first, copy));
    EXPECT_STREQ(blob_field_get_string(copy), text.c_str());
}

TEST(BlobPutAttr, RootCopiedIntoItselfKeepsItsOldLength)
{
    Blob t;
    blob_put_int(&t.b, 5);
    const Bytes before = root_bytes(t.b);
    // The source is the root that the append itself lengthens. The copy must carry the length from
    // before, 12 (0x0c), while the outer root ends at 12 + 12 = 24 (0x18).
    ASSERT_NE(blob_put_attr(&t.b, t.b.buf), nullptr);
    Bytes want = {0x09, 0, 0, 0x18};
    want.insert(want.end(), before.begin() + 4, before.end());
    want.insert(want.end(), before.begin(), before.end());
    EXPECT_EQ(root_bytes(t.b), want);
}

// ---- blob_put_binary --------------------------------------------------------

// Lengths 0 to 5 cover every padding (3, 0, 3, 2, 1 bytes after the payload,
// none for 0). The free space holds old bytes (a root shortened by
// blob_resize), so zero padding is written, not found.
TEST(BlobPutBinary, PayloadIsCopiedAndPaddedWithZeros)
{
    // The zero in the middle shows that the payload is copied by its length and does not end at a
    // zero byte as a string would.
    const unsigned char data[] = {0xde, 0xad, 0x00, 0xbe, 0xef};
    struct Case {
        uint32_t len;
        Bytes field;
    };
    const Case cases[] = {
        {0, {0x01, 0, 0, 0x04}},
        {1, {0x01, 0, 0, 0x05, 0xde, 0, 0, 0}},
        {2, {0x01, 0, 0, 0x06, 0xde, 0xad, 0, 0}},
        {3, {0x01, 0, 0, 0x07, 0xde, 0xad, 0x00, 0}},
        {4, {0x01, 0, 0, 0x08, 0xde, 0xad, 0x00, 0xbe}},
        {5, {0x01, 0, 0, 0x09, 0xde, 0xad, 0x00, 0xbe, 0xef, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.len);
        Blob t;
        blob_put_string(&t.b, std::string(40, '\xff').c_str());
        // The earlier string's bytes stay behind the shortened root, from offset 8 on, so the
        // padding is tested over 0xff.
        ASSERT_TRUE(blob_resize(&t.b, 4));
        const blob_field *f = blob_put_binary(&t.b, data, c.len);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(blob_field_type(f), BLOB_FIELD_BINARY);
        // The data length leaves out both header and padding, so it equals the length passed in.
        EXPECT_EQ(blob_field_data_len(f), static_cast<int>(c.len));
        // The root header, then the field (sized first: GCC 12 at -O3 warns
        // falsely about an insert at the end of a 4-byte vector).
        Bytes want(4 + c.field.size());
        want[0] = 0x09;
        want[3] = static_cast<unsigned char>(want.size());
        std::copy(c.field.begin(), c.field.end(), want.begin() + 4);
        EXPECT_EQ(root_bytes(t.b), want);
        // The 4 bytes after the padded field must still be 0xff; a writer that cleared more than
        // its own padding would fail here.
        EXPECT_EQ(bytes_at(vormak::field_bytes(t.b.buf) + want.size(), 4), Bytes(4, 0xff));
        EXPECT_TRUE(blob_field_check(t.b.buf, blob_field_raw_pad_len(t.b.buf)));
    }
}

TEST(BlobPutBinary, NullDataWithLengthZeroIsAnEmptyPayload)
{
    EXPECT_EQ(appended([](blob *b) { return blob_put_binary(b, nullptr, 0); }),
              (Bytes{0x01, 0, 0, 0x04}));
}

// A payload of 100001 bytes grows the buffer once, to the 256-byte step above
// the new root length, and arrives whole.
TEST(BlobPutBinary, LargePayloadGrowsTheBufferToTheStepAboveIt)
{
    Bytes data(100001);
    // Because 131 is odd, the pattern runs through all 256 byte values before it repeats, so a
    // copy shifted by less than that is noticed.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 131 + 7);
    Blob t;
    blob_put_int(&t.b, 1);
    const blob_field *f = blob_put_binary(&t.b, data.data(), static_cast<uint32_t>(data.size()));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(blob_field_raw_len(f), 100005u);
    // The payload with its header is 100005 bytes, which pads to 100008; the root header and the
    // 8-byte integer come before it.
    EXPECT_EQ(blob_field_raw_pad_len(t.b.buf), 4u + 8u + 100008u);
    // 100020 / 256 is 390, so the capacity is 391 * 256 = 100096.
    EXPECT_EQ(t.b.capacity, (100020u / 256 + 1) * 256);
    EXPECT_EQ(bytes_at(blob_field_data(f), data.size()), data);
    EXPECT_EQ(bytes_at(vormak::field_bytes(f) + 100005, 3), Bytes(3, 0));
}

TEST(BlobPutBinary, PayloadOfAnOwnFieldSurvivesGrowth)
{
    Blob t;
    const std::string text(200, 'p');
    blob_put_string(&t.b, text.c_str());  // root 212 of 256
    const blob_field *own = blob_field_first_child(t.b.buf);
    // The source lies in the buffer being grown: the root would be 212 + 204 = 416, past the 256
    // there are, so the payload must be taken before the old bytes are lost.
    const blob_field *copy = blob_put_binary(&t.b, blob_field_data(own), 200);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(t.b.capacity, 512u);
    // The copy is compared with literal bytes, as the source pointer may no longer be used after
    // the growth.
    EXPECT_EQ(bytes_at(blob_field_data(copy), 200), Bytes(200, 'p'));
}

TEST(BlobPutBinary, FailureLeavesTheBlobAsItWas)
{
    Blob t;
    blob_put_string(&t.b, std::string(242, 'k').c_str());  // root 252 of 256
    const Bytes before = bytes_at(t.b.buf, 256);
    const Bytes big(400, 0x5a);
    // The root would need 252 + 404 bytes, so the next allocation is the growth, and that is the
    // one to fail.
    fault_injection::arm(1);
    EXPECT_EQ(blob_put_binary(&t.b, big.data(), 400), nullptr);
    EXPECT_TRUE(fault_injection::fired());
    fault_injection::disarm();
    EXPECT_EQ(t.b.capacity, 256u);
    EXPECT_EQ(bytes_at(t.b.buf, 256), before);
    // A payload that would bring the root to BLOB_MAX_SIZE, and one whose
    // length alone passes it, are refused without growing.
    EXPECT_EQ(blob_put_binary(&t.b, big.data(), BLOB_MAX_SIZE - 256), nullptr);
    // UINT32_MAX plus the 4-byte header wraps to 3 in 32 bits, and such a sum would slip under the
    // limit. The call before this one brings the root to 252 + 4 + (BLOB_MAX_SIZE - 256), exactly
    // the limit. Neither may read the payload, which holds only 400 bytes.
    EXPECT_EQ(blob_put_binary(&t.b, big.data(), UINT32_MAX), nullptr);
    EXPECT_EQ(t.b.capacity, 256u);
    EXPECT_EQ(bytes_at(t.b.buf, 256), before);
    EXPECT_NE(blob_put_binary(&t.b, big.data(), 4), nullptr);  // what fits still goes in
}

// ---- Dumps ----------------------------------------------------------------

TEST(BlobDump, StringAndInt)
{
    Blob t;
    blob_put_string(&t.b, "ab");
    blob_put_int(&t.b, 5);
    // The size is the root's raw length, 4 + 8 + 8 = 20, and memory is the capacity. The next line
    // shows the first 8 bytes of the buffer. The string's data length of 3 includes the
    // terminator, and its byte row includes header and padding.
    EXPECT_EQ(dump_of(&t.b),
              "=========== blob ===========\n"
              "size: 20, memory: 256\n"
              "09 00 00 14 02 00 00 07 \n"
              "[ field (02000007) type=BLOB_FIELD_STRING offset=4 full padded len: 8, "
              "header+data: 7, data len: 3 ]\n"
              "\t 02(.) 00(.) 00(.) 07(.) 61(a) 62(b) 00(.) 00(.)\n"
              "[ field (03000005) type=BLOB_FIELD_INT8 offset=12 full padded len: 8, "
              "header+data: 5, data len: 1 ]\n"
              "\t 03(.) 00(.) 00(.) 05(.) 05(.) 00(.) 00(.) 00(.)\n"
              "============================\n");
}

TEST(BlobDump, Table)
{
    Blob t;
    build_table(&t.b);
    // A field's offset counts from the container that holds it, so the key is at 4 both in the
    // table and in this text although it lies at 8 in the buffer. A container prints its header
    // line and then its fields, with no byte row of its own.
    EXPECT_EQ(dump_of(&t.b),
              "=========== blob ===========\n"
              "size: 24, memory: 256\n"
              "09 00 00 18 0a 00 00 14 \n"
              "[ field (0a000014) type=BLOB_FIELD_TABLE offset=4 full padded len: 20, "
              "header+data: 20, data len: 16 ]\n"
              "\t[ field (02000006) type=BLOB_FIELD_STRING offset=4 full padded len: 8, "
              "header+data: 6, data len: 2 ]\n"
              "\t 02(.) 00(.) 00(.) 06(.) 6b(k) 00(.) 00(.) 00(.)\n"
              "\t[ field (04000006) type=BLOB_FIELD_INT16 offset=12 full padded len: 8, "
              "header+data: 6, data len: 2 ]\n"
              "\t 04(.) 00(.) 00(.) 06(.) 01(.) 2c(,) 00(.) 00(.)\n"
              "============================\n");
}

TEST(BlobDump, EmptyBlob)
{
    Blob t;
    // The 8 bytes shown go past the 4-byte root into the zeroed free space.
    EXPECT_EQ(dump_of(&t.b), "=========== blob ===========\n"
                             "size: 4, memory: 256\n"
                             "09 00 00 04 00 00 00 00 \n"
                             "============================\n");
}

TEST(BlobDump, NullPrintsNothing)
{
    EXPECT_EQ(dump_of(nullptr), "");
}

TEST(BlobDump, LongStringRowsOfTenWithControlCharacters)
{
    Blob t;
    blob_put_string(&t.b, "hello world!");
    // The padded length 20 fills two rows of ten. The length byte 0x11 is printed as the control
    // character itself, while 0x02 and 0x00 appear as a dot.
    EXPECT_EQ(dump_of(&t.b),
              "=========== blob ===========\n"
              "size: 24, memory: 256\n"
              "09 00 00 18 02 00 00 11 \n"
              "[ field (02000011) type=BLOB_FIELD_STRING offset=4 full padded len: 20, "
              "header+data: 17, data len: 13 ]\n"
              "\t 02(.) 00(.) 00(.) 11(\x11) 68(h) 65(e) 6c(l) 6c(l) 6f(o) 20( )\n"
              "\t 77(w) 6f(o) 72(r) 6c(l) 64(d) 21(!) 00(.) 00(.) 00(.) 00(.)\n"
              "============================\n");
}

TEST(BlobDump, NestingIndentsHeadersAndUnknownTypesShowBytes)
{
    // The array holds 4 + 8 + 4 bytes of fields after its header, 20 (0x14) in all, and the root
    // is 4 + 20 + 8 = 32 (0x20). The integer after the array shows that the indentation goes back
    // to the outer level.
    const unsigned char image[] = {
        0x09, 0, 0, 0x20,                 // root
        0x09, 0, 0, 0x14,                 // array
        0x0a, 0, 0, 0x04,                 //   empty table
        0x0b, 0, 0, 0x05, 0x7f, 0, 0, 0,  //   type 11
        0x7f, 0, 0, 0x04,                 //   type 127
        0x03, 0, 0, 0x05, 0x10, 0, 0, 0,  // INT8 16
    };
    Blob t(sizeof image, image);
    // Types without a name are labelled BLOB_FIELD_INVALID and still get a byte row, even with no
    // data, whereas the empty table prints only its header line. The payload 0x10 appears as a dot
    // and 0x7f as the character itself.
    EXPECT_EQ(dump_of(&t.b),
              "=========== blob ===========\n"
              "size: 32, memory: 32\n"
              "09 00 00 20 09 00 00 14 \n"
              "[ field (09000014) type=BLOB_FIELD_ARRAY offset=4 full padded len: 20, "
              "header+data: 20, data len: 16 ]\n"
              "\t[ field (0a000004) type=BLOB_FIELD_TABLE offset=4 full padded len: 4, "
              "header+data: 4, data len: 0 ]\n"
              "\t[ field (0b000005) type=BLOB_FIELD_INVALID offset=8 full padded len: 8, "
              "header+data: 5, data len: 1 ]\n"
              "\t 0b(.) 00(.) 00(.) 05(.) 7f(\x7f) 00(.) 00(.) 00(.)\n"
              "\t[ field (7f000004) type=BLOB_FIELD_INVALID offset=16 full padded len: 4, "
              "header+data: 4, data len: 0 ]\n"
              "\t 7f(\x7f) 00(.) 00(.) 04(.)\n"
              "[ field (03000005) type=BLOB_FIELD_INT8 offset=24 full padded len: 8, "
              "header+data: 5, data len: 1 ]\n"
              "\t 03(.) 00(.) 00(.) 05(.) 10(.) 00(.) 00(.) 00(.)\n"
              "============================\n");
}

TEST(BlobDump, ShortBufferShowsOnlyItsBytes)
{
    const unsigned char image[4] = {0x09, 0, 0, 0x04};
    // The capacity is exactly 4, so a dump that took 8 leading bytes regardless would read past
    // the end of the buffer.
    Blob t(sizeof image, image);
    EXPECT_EQ(dump_of(&t.b), "=========== blob ===========\n"
                             "size: 4, memory: 4\n"
                             "09 00 00 04 \n"
                             "============================\n");
}

TEST(BlobDump, FieldDumpOfNullPrintsNothing)
{
    EXPECT_EQ(captured_stdout([] { blob_field_dump(nullptr); }), "");
}

// ---- Precondition stops ---------------------------------------------------

TEST(BlobDeathTest, ResetOfNullRecordStops)
{
    // The statement runs in a child process, and the pattern is matched against what that process
    // prints. It quotes the asserted expression, so renaming the parameter, or building the
    // library with NDEBUG, makes this test fail.
    EXPECT_DEATH(blob_reset(nullptr), "Assertion `buf' failed");
}

TEST(BlobDeathTest, ResetOfFreedBlobStops)
{
    blob b{};
    blob_init(&b, nullptr, 0);
    blob_free(&b);
    // Here the record exists but its buffer pointer is null after blob_free, so a different
    // assertion stops the call than for a null record.
    EXPECT_DEATH(blob_reset(&b), "Assertion `buf->buf' failed");
}

TEST(BlobDeathTest, InitWithoutMemoryStops)
{
    blob b{};
    // The fault is armed inside the statement, so only the child process has it and the injector
    // here stays as it was.
    EXPECT_DEATH(
        {
            fault_injection::arm(1);
            blob_init(&b, nullptr, 0);
        },
        "Assertion `buf->buf' failed");
}

TEST(BlobDeathTest, NullStringStops)
{
    Blob t;
    EXPECT_DEATH(blob_put_string(&t.b, nullptr), "Assertion `str' failed");
}

TEST(BlobDeathTest, NullBinaryDataWithALengthStops)
{
    Blob t;
    // The pattern is a regular expression, so the bars of the logical or are escaped. Null data is
    // accepted only together with length 0.
    EXPECT_DEATH(blob_put_binary(&t.b, nullptr, 1), "Assertion `data \\|\\| len == 0' failed");
}

TEST(BlobDeathTest, ResizeOutsideTheLengthRangeStops)
{
    Blob t;
    // The two calls try the nearest lengths outside the range, 0 and BLOB_MAX_SIZE itself; the
    // limit is exclusive.
    EXPECT_DEATH(blob_resize(&t.b, 0), "Assertion `minlen > 0 && minlen < BLOB_MAX_SIZE' failed");
    EXPECT_DEATH(blob_resize(&t.b, BLOB_MAX_SIZE),
                 "Assertion `minlen > 0 && minlen < BLOB_MAX_SIZE' failed");
}

}  // namespace
