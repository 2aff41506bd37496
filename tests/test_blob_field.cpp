/*
 * Exercises the blob field API: header lengths, child walks, typed readers, signatures, policy
 * extraction, pointer lookup and the check for images from outside. Its fields come from the
 * writers driven by a small text notation, from JSON text, or from handwritten byte arrays viewed
 * as fields through a cast. Results are compared as values, as raw bytes or as addresses, because
 * navigation and lookups hand out pointers into the image itself. Walks over children with broken
 * lengths run first in a forked process under an alarm and are repeated in the test only once they
 * are known to end.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "blob_layout.h"
#include "test_support.h"
#include "vormak/blob.h"
#include "vormak/blob_field.h"

namespace {

using test_support::Blob;
using test_support::Bytes;
using test_support::bytes_at;

// The cast checks nothing, so the bytes must already form a field: a type byte whose top bit is
// reserved, then a 24-bit big-endian raw length that counts the 4 header bytes. For example, 03 00
// 00 05 heads an INT8 with one payload byte.
const blob_field *as_field(const unsigned char *p)
{
    return reinterpret_cast<const blob_field *>(p);
}

// The writable overload serves the functions that change a field in place, and the places that
// need a non-const pointer, such as policy values and the buffer of a blob record.
blob_field *as_field(unsigned char *p)
{
    return reinterpret_cast<blob_field *>(p);
}

// Builds fields from a compact notation: [ ] an array, { } a table, a number
// an integer (or a real when it has a point), a run of letters a string,
// 'text' a string with any characters; commas, colons and blanks separate.
void build(blob *b, const char *&p)
{
    // The cursor is a reference shared by all levels of the recursion. When a nested call returns,
    // the level above therefore goes on right behind the bracket that the nested call consumed.
    while (*p) {
        const char c = *p;
        // Either closing bracket ends the current level, without a look at which kind opened it. A
        // stray one at the top level ends the whole build, and the text behind it is not read.
        if (c == ']' || c == '}') {
            ++p;
            return;
        }
        if (c == '[' || c == '{') {
            ++p;
            // Only the opening call differs between arrays and tables. The offset it returns is
            // kept across the recursion, since the container can be closed only after its contents
            // are written.
            const blob_offset off = c == '[' ? blob_open_array(b) : blob_open_table(b);
            build(b, p);
            // One closing call serves both kinds, as the type was settled when the container was
            // opened.
            blob_close_array(b, off);
        } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '-') {
            // strtod finds where the number ends, and the cursor later moves there. A minus must
            // therefore begin a number, because the text strtod consumes is the only progress this
            // branch makes.
            char *end = nullptr;
            const double d = std::strtod(p, &end);
            // The point is searched only within the span strtod consumed, so in "1 4.5" the point
            // does not turn the 1 into a real. Exponents do not count as a sign of a real: "1e3"
            // would be stored as the integer 1, with the cursor moved past the whole text.
            const bool real = std::memchr(p, '.', static_cast<size_t>(end - p)) != nullptr;
            // The casts drop the returned fields and give both arms of the conditional the same
            // type.
            real ? (void)blob_put_real(b, d) : (void)blob_put_int(b, std::strtoll(p, nullptr, 10));
            p = end;
        } else if (c == '\'') {
            // The notation has no escape for the quote, so a quoted string runs to the very next
            // one, which has to be there.
            const char *close = std::strchr(p + 1, '\'');
            blob_put_string(b, std::string(p + 1, close).c_str());
            p = close + 1;
        } else if (std::isalpha(static_cast<unsigned char>(c))) {
            // Letters only: "k1" would become the string k followed by the integer 1. Strings with
            // digits, blanks or punctuation need the quoted form.
            const char *start = p;
            while (std::isalpha(static_cast<unsigned char>(*p)))
                ++p;
            blob_put_string(b, std::string(start, p).c_str());
        } else {
            // Separators carry no meaning, so "{a:1}" and "{a 1}" build the same bytes. A table is
            // just a container whose children alternate between key and value.
            ++p;
        }
    }
}

// The text may hold several fields side by side; they all become children of the root. In "{a:1,
// b:2}" the table itself is first_child(), while in "ab {}" the string is.
struct Built : Blob {
    explicit Built(const char *text)
    {
        const char *p = text;
        build(&b, p);
    }
};

// ---- Header and lengths ---------------------------------------------------

TEST(BlobFieldHeader, TypeIgnoresTheReservedBitAndNullIsInvalid)
{
    // 0x85 is the reserved top bit 0x80 plus type 5, so the getter has to mask the bit off.
    const unsigned char field[4] = {0x85, 0, 0, 0x04};
    EXPECT_EQ(blob_field_type(as_field(field)), 5);
    EXPECT_EQ(blob_field_type(nullptr), BLOB_FIELD_INVALID);
}

TEST(BlobFieldHeader, LengthsDeriveFromTheRawLength)
{
    // The raw length includes the header, the data length is 4 less, and the padded length is the
    // raw length rounded up to a multiple of 4. Raw 5 gives data 1 and padded 8; raw 8 is already
    // aligned and stays 8. The last row shows that a padded length can need more than 24 bits:
    // 0xfffffd rounds up to 0x1000000.
    struct Case {
        unsigned char header[4];
        uint32_t raw;
        int data;
        uint32_t padded;
    } const cases[] = {
        {{0x03, 0, 0, 5}, 5, 1, 8},
        {{0x03, 0, 0, 8}, 8, 4, 8},
        {{0x09, 0, 0, 4}, 4, 0, 4},
        {{0x01, 0x12, 0x34, 0x57}, 0x123457, 0x123453, 0x123458},
        {{0xff, 0xff, 0xff, 0xfd}, 0xfffffd, 0xfffff9, 0x1000000},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(blob_field_raw_len(as_field(c.header)), c.raw);
        EXPECT_EQ(blob_field_data_len(as_field(c.header)), c.data);
        EXPECT_EQ(blob_field_raw_pad_len(as_field(c.header)), c.padded);
    }
}

TEST(BlobFieldHeader, SetRawLenKeepsTheTypeByteAndStoresAtLeastFour)
{
    // Lengths under 4 are raised to 4, since a field is never shorter than its header. Larger ones
    // keep only their low 24 bits, so (1 << 24) + 4 is stored as 4. The type byte 0x82 must keep
    // its reserved bit as well.
    struct Case {
        uint32_t len;
        Bytes header;
    } const cases[] = {
        {0, {0x82, 0, 0, 4}},
        {1, {0x82, 0, 0, 4}},
        {3, {0x82, 0, 0, 4}},
        {9, {0x82, 0, 0, 9}},
        {(1u << 24) + 4, {0x82, 0, 0, 4}},
        {0xabcdef, {0x82, 0xab, 0xcd, 0xef}},
    };
    for (const auto &c : cases) {
        // The nonzero length bytes make it visible if the setter leaves one of them unwritten.
        unsigned char field[4] = {0x82, 0x11, 0x22, 0x33};
        blob_field_set_raw_len(as_field(field), c.len);
        EXPECT_EQ(bytes_at(field, 4), c.header) << c.len;
    }
    blob_field_set_raw_len(nullptr, 8);  // nothing happens
}

TEST(BlobFieldHeader, FillPadZeroesOnlyThePadding)
{
    // Raw length 7 ends behind the NUL at index 6, which leaves index 7 as the one padding byte.
    // The 0xee bytes from index 8 on stand for a neighbouring field and must survive.
    unsigned char field[12] = {0x02, 0, 0, 0x07, 'a', 'b', 0, 0xee, 0xee, 0xee, 0xee, 0xee};
    blob_field_fill_pad(as_field(field));
    EXPECT_EQ(bytes_at(field, 12),
              (Bytes{0x02, 0, 0, 0x07, 'a', 'b', 0, 0, 0xee, 0xee, 0xee, 0xee}));
    // Raw length 8 is already a multiple of 4, so there is no padding and nothing may change.
    unsigned char whole[8] = {0x05, 0, 0, 0x08, 1, 2, 3, 4};
    blob_field_fill_pad(as_field(whole));
    EXPECT_EQ(bytes_at(whole, 8), (Bytes{0x05, 0, 0, 0x08, 1, 2, 3, 4}));
    blob_field_fill_pad(nullptr);
}

TEST(BlobFieldHeader, DataAndStringPointAtThePayload)
{
    Blob t;
    // The payload starts right behind the 4-byte header. The string getter returns that same
    // address rather than a copy, so its result lives only as long as the buffer does.
    const blob_field *s = blob_put_string(&t.b, "stored text");
    EXPECT_EQ(blob_field_data(s), reinterpret_cast<const unsigned char *>(s) + 4);
    EXPECT_STREQ(blob_field_get_string(s), "stored text");
    EXPECT_EQ(blob_field_data(nullptr), nullptr);
    EXPECT_EQ(blob_field_get_string(nullptr), nullptr);
}

TEST(BlobFieldEqual, ComparesWholePaddedExtents)
{
    Blob t;
    const blob_field *one = blob_put_int(&t.b, 1);
    const blob_field *one_again = blob_put_int(&t.b, 1);
    // This is the number 1 again, but stored as an INT16. Equality is about the stored
    // representation and not the value, so it must differ from the INT8 that the writer chose for
    // 1.
    const unsigned char int16_one[8] = {0x04, 0, 0, 0x06, 0, 1, 0, 0};
    const blob_field *a = blob_put_string(&t.b, "a");
    const blob_field *b = blob_put_string(&t.b, "b");
    EXPECT_TRUE(blob_field_equal(nullptr, nullptr));
    EXPECT_FALSE(blob_field_equal(one, nullptr));
    EXPECT_FALSE(blob_field_equal(nullptr, one));
    EXPECT_TRUE(blob_field_equal(one, one_again));
    EXPECT_FALSE(blob_field_equal(one, as_field(int16_one)));
    EXPECT_FALSE(blob_field_equal(a, b));
    EXPECT_FALSE(blob_field_equal(a, one));  // same padded length, other header
}

TEST(BlobFieldEqual, TablesWithPairsInAnotherOrderDiffer)
{
    // Both tables hold the same pairs, but the comparison runs over the stored bytes, in which the
    // order of the pairs shows. Code that needs equality regardless of order cannot use this
    // function.
    Built x("{a:1, b:2}"), y("{b:2, a:1}"), z("{a:1, b:2}");
    EXPECT_FALSE(blob_field_equal(x.first_child(), y.first_child()));
    EXPECT_TRUE(blob_field_equal(x.first_child(), z.first_child()));
}

// ---- Navigation -----------------------------------------------------------

TEST(BlobFieldNavigation, FirstChildIsThePayloadOfANonEmptyField)
{
    // Raw length 4 means a header and nothing else, so there is no payload that could hold a
    // child.
    const unsigned char empty[4] = {0x09, 0, 0, 0x04};
    EXPECT_EQ(blob_field_first_child(as_field(empty)), nullptr);
    EXPECT_EQ(blob_field_first_child(nullptr), nullptr);
    // The type is not consulted: a string has a "first child" too, namely its text seen as a
    // field. Callers have to test for an array or a table before they descend.
    Built t("[1] ab");
    const blob_field *array = t.first_child();
    EXPECT_EQ(reinterpret_cast<const unsigned char *>(blob_field_first_child(array)),
              reinterpret_cast<const unsigned char *>(array) + 4);
    const blob_field *text = blob_field_next_child(t.root(), array);
    EXPECT_EQ(reinterpret_cast<const unsigned char *>(blob_field_first_child(text)),
              reinterpret_cast<const unsigned char *>(text) + 4);
}

TEST(BlobFieldNavigation, WalkVisitsEveryChildInOrderThenStops)
{
    // The container is passed to every step because a child does not know where its parent ends.
    // The expected types also show the writers' choices: small integers go into an INT8, and 4.5,
    // which a float holds exactly, into a FLOAT32.
    Built t("1 ab [2, 3] 4.5 {k:v}");
    std::vector<int> types;
    for (blob_field *c = blob_field_first_child(t.root()); c;
         c = blob_field_next_child(t.root(), c))
        types.push_back(blob_field_type(c));
    EXPECT_EQ(types, (std::vector<int>{BLOB_FIELD_INT8, BLOB_FIELD_STRING, BLOB_FIELD_ARRAY,
                                       BLOB_FIELD_FLOAT32, BLOB_FIELD_TABLE}));
    EXPECT_EQ(blob_field_next_child(t.root(), nullptr), nullptr);
}

TEST(BlobFieldNavigation, ContainerHoldingOneEmptyContainerEndsAfterIt)
{
    // The inner array takes up bytes 4 to 7 and the outer one ends at 8. The step past the child
    // thus lands exactly on the end, which must count as the end and not as another child.
    const unsigned char image[8] = {0x09, 0, 0, 0x08, 0x09, 0, 0, 0x04};
    const blob_field *child = blob_field_first_child(as_field(image));
    ASSERT_EQ(reinterpret_cast<const unsigned char *>(child), image + 4);
    EXPECT_EQ(blob_field_next_child(as_field(image), child), nullptr);
}

// ---- Children shorter than a header ---------------------------------------
//
// A child whose raw length is below 4 would step by 0 and come back as its
// own next child: it ends every walk. Each walk first runs in a forked child
// that an alarm ends, its output discarded, so a walk that never ends fails
// its test instead of hanging the suite; only then are the results checked
// in the test itself.

template <typename Walk>
void assert_walk_ends(Walk walk)
{
    // A process killed by SIGALRM has not exited with code 0, so the predicate rejects it, just as
    // it rejects the code 2 used when stdout cannot be redirected. The empty pattern accepts
    // whatever arrives on stderr.
    ASSERT_EXIT(
        {
            alarm(10);
            if (!std::freopen("/dev/null", "w", stdout))
                std::exit(2);
            walk();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// ASSERT_EXIT leaves only the helper function when it fails. The wrapper makes the test itself
// stop as well, before it repeats the same walk without an alarm. The macro is variadic because a
// capture list such as [root, &out] contains commas that the preprocessor would take as
// separators.
#define ASSERT_WALK_ENDS(...) ASSERT_NO_FATAL_FAILURE(assert_walk_ends(__VA_ARGS__))

// [ [ 7, INT8 of raw length 0 ], INT8 of raw length 2, 8 ]: the 8 lies past
// the short child and is never reached.
const unsigned char kShortChildren[] = {0x09, 0, 0, 0x20,  // root, raw 32
                                        0x09, 0, 0, 0x10, 0x03, 0, 0, 0x05, 7, 0, 0, 0,  // [7, ...
                                        0x03, 0, 0, 0x00,                                //  raw 0 ]
                                        0x03, 0, 0, 0x02,                                // raw 2
                                        0x03, 0, 0, 0x05, 8,    0, 0, 0};                // 8

// An INT32 scalar whose payload, read as a child header, is INT8 of raw 0.
const unsigned char kScalar[] = {0x05, 0, 0, 0x08, 0x03, 0, 0, 0};

// { "k": zero word }: the key's value has raw length 0.
const unsigned char kShortValue[] = {0x0a, 0, 0, 0x10, 0x02, 0, 0, 0x06, 'k', 0, 0, 0, 0, 0, 0, 0};

std::vector<const blob_field *> children_of(const blob_field *f)
{
    // The vector would grow without bound on a walk that never ends, so the short-child tests call
    // this only after the forked run of the same walk has succeeded.
    std::vector<const blob_field *> out;
    for (blob_field *c = blob_field_first_child(f); c; c = blob_field_next_child(f, c))
        out.push_back(c);
    return out;
}

TEST(BlobFieldShortChildDeathTest, NextChildEndsTheWalkAtAChildShorterThanAHeader)
{
    // Offsets in the image: the inner array at 4, its 7 at 8, its raw-0 child at 16, the raw-2
    // child at 20 and the unreachable 8 at 24. The expected addresses in these tests are built
    // from them.
    const blob_field *root = as_field(kShortChildren);
    const blob_field *inner = as_field(kShortChildren + 4);
    for (const blob_field *f : {root, inner, as_field(kScalar)}) {
        ASSERT_WALK_ENDS([f] {
            for (blob_field *c = blob_field_first_child(f); c; c = blob_field_next_child(f, c)) {
            }
        });
    }
    // The raw-2 child itself is part of the result; the field at offset 24 behind it is not.
    EXPECT_EQ(children_of(root),
              (std::vector<const blob_field *>{inner, as_field(kShortChildren + 20)}));
    EXPECT_EQ(children_of(inner).size(), 2u);
    // Navigation ignores the type of the parent, so the INT32's payload at offset 4 comes out as a
    // child. Its raw length 0 then ends the walk.
    EXPECT_EQ(children_of(as_field(kScalar)),
              (std::vector<const blob_field *>{as_field(kScalar + 4)}));
    // A short first child is still handed out; only the step past it ends.
    const unsigned char zero_first[] = {0x09, 0, 0, 0x0c, 0, 0, 0, 0, 0x09, 0, 0, 0x04};
    // The empty array at offset 8 is well formed, but it lies behind the zero word and so goes
    // uncounted.
    EXPECT_EQ(children_of(as_field(zero_first)).size(), 1u);
}

TEST(BlobFieldShortChildDeathTest, SignatureWalksEnd)
{
    const blob_field *root = as_field(kShortChildren);
    blob_field *out[4];
    // The three walks reach the short child at different places: inside a nested level, at the
    // outer level, and in the payload of a scalar.
    ASSERT_WALK_ENDS([root] { blob_field_validate(root, "[i]"); });
    ASSERT_WALK_ENDS([root, &out] { blob_field_parse(root, "[i]i", out, 4); });
    ASSERT_WALK_ENDS([] { blob_field_validate(as_field(kScalar), "i"); });
    // The inner array matches "i" repeated over 7 and the raw-0 INT8, for a short child still has
    // a type that is compared. "[i]s" fails because the raw-2 child is an INT8 and not a string.
    EXPECT_TRUE(blob_field_validate(root, "[i]"));
    EXPECT_TRUE(blob_field_validate(root, "[i]i"));
    EXPECT_FALSE(blob_field_validate(root, "[i]s"));
    EXPECT_TRUE(blob_field_validate(as_field(kScalar), "i"));
    ASSERT_TRUE(blob_field_parse(root, "[i]i", out, 4));
    EXPECT_EQ(out[0], as_field(kShortChildren + 4));
    EXPECT_EQ(out[1], as_field(kShortChildren + 20));
    // The raw-2 child is the last one handed out, and the remaining slots are set to null instead
    // of receiving the 8.
    EXPECT_EQ(out[2], nullptr);
}

TEST(BlobFieldShortChildDeathTest, ExtractionWalksEnd)
{
    const blob_field *table = as_field(kShortValue);
    const blob_field *inner = as_field(kShortChildren + 4);
    // "x" is not a key of the table. The search therefore cannot stop at the first pair and has to
    // try the step past the value of raw length 0.
    blob_field_policy by_key[] = {{"x", BLOB_FIELD_ANY, nullptr}};
    blob_field_policy by_position[] = {{nullptr, BLOB_FIELD_INT8, nullptr},
                                       {nullptr, BLOB_FIELD_INT8, nullptr},
                                       {nullptr, BLOB_FIELD_INT8, nullptr}};
    ASSERT_WALK_ENDS([table, &by_key] { blob_field_parse_values(table, by_key, 1); });
    ASSERT_WALK_ENDS([inner, &by_position] { blob_field_parse_values(inner, by_position, 3); });
    EXPECT_TRUE(blob_field_parse_values(table, by_key, 1));
    EXPECT_EQ(by_key[0].value, nullptr);
    blob_field_policy k[] = {{"k", BLOB_FIELD_ANY, nullptr}};
    EXPECT_TRUE(blob_field_parse_values(table, k, 1));
    // The value is handed out although its length is below 4, since BLOB_FIELD_ANY asks nothing of
    // it. It sits at 12, behind the 4-byte table header and the key padded to 8 bytes.
    EXPECT_EQ(k[0].value, as_field(kShortValue + 12));
    EXPECT_TRUE(blob_field_parse_values(inner, by_position, 3));
    EXPECT_EQ(by_position[0].value, as_field(kShortChildren + 8));
    EXPECT_EQ(by_position[1].value, as_field(kShortChildren + 16));
    // Three entries meet two reachable children. The surplus entry keeps the null it started with,
    // and the call still succeeds.
    EXPECT_EQ(by_position[2].value, nullptr);
}

TEST(BlobFieldShortChildDeathTest, DumpsEnd)
{
    // The record's buffer pointer is not const, so it gets a writable copy of the constant image.
    // The record only borrows this local array.
    unsigned char image[sizeof kShortChildren];
    std::memcpy(image, kShortChildren, sizeof image);
    blob b{sizeof image, as_field(image)};
    ASSERT_WALK_ENDS([&b] { blob_dump(&b); });
    ASSERT_WALK_ENDS([&b] { blob_field_dump(b.buf); });
    ASSERT_WALK_ENDS([] { blob_field_dump(as_field(kScalar)); });
    // The capture starts after the forked runs, so the text counted below comes from this one
    // dump.
    testing::internal::CaptureStdout();
    blob_field_dump(b.buf);
    const std::string text = testing::internal::GetCapturedStdout();
    // The inner array, its 7 and its short child, then the raw-2 child.
    size_t lines = 0;
    // The dump writes one "[ field" for each field it reaches, so counting the marker counts the
    // fields without tying the test to the rest of the format.
    for (size_t at = text.find("[ field"); at != std::string::npos;
         at = text.find("[ field", at + 1))
        ++lines;
    EXPECT_EQ(lines, 4u) << text;
}

// ---- Typed readers --------------------------------------------------------

struct ReadCase {
    // One stored field and what the integer, real and boolean readers make of it. The name appears
    // only in failure messages.
    const char *name;
    Bytes field;
    int64_t i;
    double r;
    bool b;
};

TEST(BlobFieldReaders, ConvertEveryStoredType)
{
    // Payloads are big-endian. 2^53+1 is exact as an integer, but as a double it rounds to 2^53.
    // Reals are cut towards zero, so -2.75 gives -2, and values beyond the 64-bit range saturate.
    // The boolean follows the integer and not the real: 0.5 reads as 0 and hence as false.
    // Containers, binaries and unknown types read as 0, 0.0 and false.
    const ReadCase cases[] = {
        {"INT8 ff", {0x03, 0, 0, 5, 0xff, 0, 0, 0}, -1, -1.0, true},
        {"INT16 8000", {0x04, 0, 0, 6, 0x80, 0x00, 0, 0}, -32768, -32768.0, true},
        {"INT32 fffffffe", {0x05, 0, 0, 8, 0xff, 0xff, 0xff, 0xfe}, -2, -2.0, true},
        {"INT64 2^53+1",
         {0x06, 0, 0, 12, 0, 0x20, 0, 0, 0, 0, 0, 1},
         9007199254740993LL,
         9007199254740992.0,
         true},
        {"FLOAT32 2.75", {0x07, 0, 0, 8, 0x40, 0x30, 0, 0}, 2, 2.75, true},
        {"FLOAT64 -2.75", {0x08, 0, 0, 12, 0xc0, 0x06, 0, 0, 0, 0, 0, 0}, -2, -2.75, true},
        {"FLOAT64 0.5", {0x08, 0, 0, 12, 0x3f, 0xe0, 0, 0, 0, 0, 0, 0}, 0, 0.5, false},
        {"FLOAT32 all-ones exponent", {0x07, 0, 0, 8, 0x7f, 0x80, 0, 0}, INT64_MAX, HUGE_VAL, true},
        {"FLOAT32 negative all-ones exponent",
         {0x07, 0, 0, 8, 0xff, 0x80, 0, 0},
         INT64_MIN,
         -HUGE_VAL,
         true},
        {"FLOAT64 1e300",
         {0x08, 0, 0, 12, 0x7e, 0x37, 0xe4, 0x3c, 0x88, 0x00, 0x75, 0x9c},
         INT64_MAX,
         1e300,
         true},
        {"FLOAT64 -2^63", {0x08, 0, 0, 12, 0xc3, 0xe0, 0, 0, 0, 0, 0, 0}, INT64_MIN, -0x1p63, true},
        {"FLOAT64 infinity",
         {0x08, 0, 0, 12, 0x7f, 0xf0, 0, 0, 0, 0, 0, 0},
         INT64_MAX,
         HUGE_VAL,
         true},
        {"ARRAY", {0x09, 0, 0, 8, 0x03, 0, 0, 4}, 0, 0.0, false},
        {"TABLE", {0x0a, 0, 0, 4}, 0, 0.0, false},
        {"INVALID", {0x00, 0, 0, 5, 7, 0, 0, 0}, 0, 0.0, false},
        {"BINARY", {0x01, 0, 0, 5, 7, 0, 0, 0}, 0, 0.0, false},
        {"type 11", {0x0b, 0, 0, 5, 7, 0, 0, 0}, 0, 0.0, false},
    };
    for (const auto &c : cases) {
        const blob_field *f = as_field(c.field.data());
        EXPECT_EQ(blob_field_get_int(f), c.i) << c.name;
        EXPECT_EQ(blob_field_get_real(f), c.r) << c.name;
        EXPECT_EQ(blob_field_get_bool(f), c.b) << c.name;
    }
}

struct TextCase {
    // The text of a string field with the integer and real expected from it. The boolean has no
    // column, as it is derived from the integer.
    const char *text;
    int64_t i;
    double r;
};

TEST(BlobFieldReaders, StringsReadTheirLeadingNumber)
{
    // The two readers parse the same text by different rules. The integer reader honours base
    // prefixes and stops at the first character that does not fit: "010" is octal 8 and "1e3" is
    // 1. The real reader takes them as 10 and 1000. Both skip leading blanks and ignore trailing
    // text, as in "  -17xyz".
    const TextCase cases[] = {
        {"42", 42, 42.0},
        {"  -17xyz", -17, -17.0},
        {"0x10", 16, 16.0},
        {"010", 8, 10.0},
        {"1e3", 1, 1000.0},
        {"2.75", 2, 2.75},
        {"+5", 5, 5.0},
        // Without a leading number: 0 and 0.0.
        {"", 0, 0.0},
        {"abc", 0, 0.0},
        {"true", 0, 0.0},
        // Beyond the 64-bit range the integer saturates.
        {"99999999999999999999", INT64_MAX, 1e20},
        {"-99999999999999999999", INT64_MIN, -1e20},
        {"0x8000000000000000", INT64_MAX, 0x1p63},
    };
    for (const auto &c : cases) {
        Blob t;
        const blob_field *f = blob_put_string(&t.b, c.text);
        EXPECT_EQ(blob_field_get_int(f), c.i) << c.text;
        EXPECT_EQ(blob_field_get_real(f), c.r) << c.text;
        // The boolean reader goes through the number, so even the text "true" reads as false.
        EXPECT_EQ(blob_field_get_bool(f), c.i != 0) << c.text;
    }
}

TEST(BlobFieldReaders, StringNanAndInfinityReadAsReals)
{
    Blob t;
    const blob_field *inf = blob_put_string(&t.b, "-inf");
    // The text "nan" gives a real NaN, unlike a NaN stored as a real field, which reads back as an
    // infinity.
    const blob_field *nan = blob_put_string(&t.b, "nan");
    EXPECT_EQ(blob_field_get_real(inf), -HUGE_VAL);
    EXPECT_TRUE(std::isnan(blob_field_get_real(nan)));
    EXPECT_EQ(blob_field_get_int(nan), 0);
}

TEST(BlobFieldReaders, WrittenRealsReadBack)
{
    // The values are chosen around the limits of a float: 1.5 fits one exactly, 0.1 does not, 1e39
    // is beyond its largest finite value, and 2^-149 is its smallest positive one. A value that
    // loses digits in a float has to be stored in the wider type to compare equal here.
    Blob t;
    for (const double v : {1.5, 0.1, -2.0, 1e39, 0x1.8p-127, 0x1p-127, -0x1p-149, HUGE_VAL,
                           -HUGE_VAL, 0x1.fffffffffffffp1023, 0x1.8p-1023, -0x1p-1023}) {
        const blob_field *f = blob_put_real(&t.b, v);
        EXPECT_EQ(blob_field_get_real(f), v) << v;
    }
    // A NaN packs to the all-ones exponent, which the readers see as an
    // infinity; at 2^-1023 and below the 64-bit pattern holds only zero.
    EXPECT_EQ(blob_field_get_real(blob_put_real(&t.b, std::nan(""))), HUGE_VAL);
    // The integer follows from the infinity that the reader sees, which saturates like any other
    // real that is too large.
    EXPECT_EQ(blob_field_get_int(blob_put_real(&t.b, std::nan(""))), INT64_MAX);
    EXPECT_EQ(blob_field_get_real(blob_put_real(&t.b, 0x1p-1023)), 0.0);
    EXPECT_EQ(blob_field_get_real(blob_put_real(&t.b, -0x1p-1074)), 0.0);
}

TEST(BlobFieldReaders, PayloadReadersIgnoreTheType)
{
    // Type 0 is no number at all, yet each reader takes as many payload bytes as its width needs:
    // ff is -1, fffe is -2 and fffefdfc is -66052. The caller has to check the type and the length
    // beforehand.
    const unsigned char field[12] = {0x00, 0, 0, 12, 0xff, 0xfe, 0xfd, 0xfc, 1, 2, 3, 4};
    const blob_field *f = as_field(field);
    EXPECT_EQ(vormak::blob_field_get_i8(f), -1);
    EXPECT_EQ(vormak::blob_field_get_i16(f), -2);
    EXPECT_EQ(vormak::blob_field_get_i32(f), -66052);
    EXPECT_EQ(vormak::blob_field_get_i64(f), static_cast<int64_t>(0xfffefdfc01020304ULL));
    // The same leading bytes give different numbers at each width: 3fc00000 is 1.5 as a float,
    // while 3fc0000000000000 is 0.125 as a double.
    const unsigned char real[12] = {0x00, 0, 0, 12, 0x3f, 0xc0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(vormak::blob_field_get_f32(as_field(real)), 1.5f);
    EXPECT_EQ(vormak::blob_field_get_f64(as_field(real)), 0.125);
}

// ---- Signatures -----------------------------------------------------------

struct SignatureCase {
    const char *children;  // the container under test, in the builder's notation
    const char *signature;
    bool result;
};

TEST(BlobFieldValidate, MatchesChildrenAgainstTheSignature)
{
    // An open-ended signature checks only as far as both sides reach, so "i" and "isi" both accept
    // [1, a]. A closing bracket makes the level repeat until the children run out, and they must
    // run out at the end of a round: "is]" takes 1, a, 2, b but not 1, a, b. A container without
    // children matches nothing, not even "". The letters a and t take an array or a table whatever
    // it holds, and f takes both widths of real.
    const SignatureCase cases[] = {
        {"[]", "", false},
        {"[]", "i", false},
        {"[a]", "", true},
        {"[a]", "s", true},
        {"[a]", "x", true},
        {"[a]", "i", false},
        {"[1, a]", "is", true},
        {"[1, a]", "i", true},
        {"[1, a]", "isi", true},
        {"[1, a]", "si", false},
        {"[1, 2, 3]", "i]", true},
        {"[1, a]", "i]", false},
        {"[a, 1]", "s]", false},
        {"[1, a]", "is]", true},
        {"[1, a, 2, b]", "is]", true},
        {"[1, a, b]", "is]", false},
        {"[[1, 2], x]", "[ii]s", true},
        {"[[1, 2, 3], x]", "[ii]s", false},
        {"[[1], x]", "[ii]s", false},
        {"[[1], x]", "[i]s", true},
        {"[[], x]", "[i]s", false},
        {"[[1]]", "[i", true},
        {"[[1]]", "[", true},
        {"[{k:1}]", "{si}", true},
        {"[{k:1}]", "[si]", false},
        {"[[1]]", "{i}", false},
        {"[[1], {k:v}]", "at", true},
        {"[[1], {k:v}]", "ta", false},
        {"[1.5, 0.1, 7]", "ffi", true},
        {"[1.5]", "i", false},
        {"[1, 2]", "9!", true},
        {"{a:1}", "si", true},
        {"{a:1}", "s]", false},
        // A level whose text begins with a closing bracket matches nothing
        // while children remain.
        {"[1]", "]", false},
        {"[1]", "}i", false},
        {"[[1]]", "[]", false},
        {"[[1]]", "[}", false},
        {"[{k:1}]", "{]", false},
        {"[[1], 2]", "[i]]", false},
        {"[1, 1]", "i]]", true},
    };
    for (const auto &c : cases) {
        // The signature describes the children of the container and not the container itself, so
        // it is applied to first_child() and not to the root.
        Built t(c.children);
        EXPECT_EQ(blob_field_validate(t.first_child(), c.signature), c.result)
            << c.children << " with '" << c.signature << "'";
    }
    EXPECT_FALSE(blob_field_validate(nullptr, ""));
}

TEST(BlobFieldValidate, DeepNestingIsBounded)
{
    // The last depth that is allowed and the first that is not, so a limit that is off by one in
    // either direction fails the test.
    for (const int depth : {vormak::kMaxNesting, vormak::kMaxNesting + 1}) {
        Blob t;
        std::vector<blob_offset> open;
        for (int i = 0; i < depth; ++i)
            open.push_back(blob_open_array(&t.b));
        blob_put_int(&t.b, 1);
        // Containers are closed from the innermost outwards, which is why the offsets are taken
        // from the back.
        while (!open.empty()) {
            blob_close_array(&t.b, open.back());
            open.pop_back();
        }
        // The root's child is level 1; the signature opens depth - 1 more.
        const std::string signature = std::string(static_cast<size_t>(depth - 1), '[') + "i";
        EXPECT_EQ(blob_field_validate(t.first_child(), signature.c_str()),
                  depth <= vormak::kMaxNesting)
            << depth;
    }
}

TEST(BlobFieldParse, HandsOutTheFirstChildrenAfterValidation)
{
    Built t("[1, a, 2.5]");
    blob_field *out[5];
    // No slot holds null beforehand, so a null found later was really written by the call.
    std::memset(out, 0xff, sizeof out);
    EXPECT_TRUE(blob_field_parse(t.first_child(), "is", out, 5));
    const blob_field *c1 = blob_field_first_child(t.first_child());
    const blob_field *c2 = blob_field_next_child(t.first_child(), c1);
    const blob_field *c3 = blob_field_next_child(t.first_child(), c2);
    EXPECT_EQ(out[0], c1);
    EXPECT_EQ(out[1], c2);
    // The signature names only two children, but the third is handed out too. The signature
    // decides whether the call succeeds, and the count decides how many slots are filled.
    EXPECT_EQ(out[2], c3);
    EXPECT_EQ(blob_field_type(out[2]), BLOB_FIELD_FLOAT32);
    EXPECT_EQ(out[3], nullptr);
    EXPECT_EQ(out[4], nullptr);

    std::memset(out, 0xff, sizeof out);
    // A mismatch clears the whole array, so no pointer from the earlier success can remain in it.
    EXPECT_FALSE(blob_field_parse(t.first_child(), "si", out, 5));
    for (const blob_field *p : out)
        EXPECT_EQ(p, nullptr);

    // This address is only compared and never read through. With a null container the output stays
    // untouched, in contrast to the mismatch above, which clears it.
    blob_field *untouched = as_field(static_cast<unsigned char *>(nullptr) + 4);
    EXPECT_FALSE(blob_field_parse(nullptr, "", &untouched, 1));
    EXPECT_EQ(untouched, as_field(static_cast<unsigned char *>(nullptr) + 4));
}

TEST(BlobFieldParse, CountSmallerThanTheChildren)
{
    Built t("[1, 2, 3]");
    blob_field *out[2];
    // All three children are validated although only two fit the array. The count limits what is
    // written and not what is checked.
    EXPECT_TRUE(blob_field_parse(t.first_child(), "i]", out, 2));
    EXPECT_EQ(out[0], blob_field_first_child(t.first_child()));
    EXPECT_EQ(out[1], blob_field_next_child(t.first_child(), out[0]));
}

// ---- Extraction policies --------------------------------------------------

blob_field *nth_child(const blob_field *f, int n)
{
    // Counts from 0 and gives null when there are too few children. In a table, keys and values
    // are counted alike: in {a:1, b:x} index 1 is the value 1 and index 3 is x.
    blob_field *c = blob_field_first_child(f);
    while (c && n-- > 0)
        c = blob_field_next_child(f, c);
    return c;
}

TEST(BlobFieldParseValues, TableByKey)
{
    Built t("{a:1, b:x}");
    const blob_field *table = t.first_child();
    blob_field *const v1 = nth_child(table, 1);
    blob_field *const vx = nth_child(table, 3);
    // A marker that is compared but never read through. It tells an entry the call left alone from
    // one that it set to null.
    blob_field *const poison = as_field(static_cast<unsigned char *>(nullptr) + 8);

    blob_field_policy both[] = {{"a", BLOB_FIELD_INT8, nullptr}, {"b", BLOB_FIELD_STRING, nullptr}};
    EXPECT_TRUE(blob_field_parse_values(table, both, 2));
    EXPECT_EQ(both[0].value, v1);
    EXPECT_EQ(both[1].value, vx);

    // The stored 1 is an INT8, and the wanted type must match exactly, with no widening to INT32.
    // The failed entry is set to null, which overwrites the marker.
    blob_field_policy wrong[] = {{"a", BLOB_FIELD_INT32, poison}};
    EXPECT_FALSE(blob_field_parse_values(table, wrong, 1));
    EXPECT_EQ(wrong[0].value, nullptr);

    // The order of the pairs matters when there are fewer entries than pairs. b is the last pair,
    // so nothing is left over once its entry is filled, and the call succeeds.
    blob_field_policy b_only[] = {{"b", BLOB_FIELD_ANY, nullptr}};
    EXPECT_TRUE(blob_field_parse_values(table, b_only, 1));
    EXPECT_EQ(b_only[0].value, vx);

    // Here the single entry is used up by the first pair while another pair still follows, so the
    // call reports failure. The value has been stored all the same.
    blob_field_policy a_only[] = {{"a", BLOB_FIELD_ANY, nullptr}};
    EXPECT_FALSE(blob_field_parse_values(table, a_only, 1));
    EXPECT_EQ(a_only[0].value, v1);

    blob_field_policy unnamed[] = {{"c", BLOB_FIELD_ANY, poison}, {"d", BLOB_FIELD_ANY, poison}};
    EXPECT_TRUE(blob_field_parse_values(table, unnamed, 2));
    EXPECT_EQ(unnamed[0].value, poison);  // entries nothing matched keep their value
}

TEST(BlobFieldParseValues, MismatchGoesOnFillingLaterEntries)
{
    Built t("{a:1, b:x}");
    blob_field_policy policy[] = {{"a", BLOB_FIELD_STRING, nullptr},
                                  {"b", BLOB_FIELD_STRING, nullptr}};
    // A false result does not mean that nothing was stored: the entry with the wrong type is null,
    // while the later one is valid. Callers have to look at the result before they rely on the
    // values as a set.
    EXPECT_FALSE(blob_field_parse_values(t.first_child(), policy, 2));
    EXPECT_EQ(policy[0].value, nullptr);
    EXPECT_EQ(policy[1].value, nth_child(t.first_child(), 3));
}

TEST(BlobFieldParseValues, RepeatedKeyMatchesTwiceAndTrailingKeyIsIgnored)
{
    // The children are a, 1, a, 2, z. The second a overwrites the value of the first, so the entry
    // ends at index 3, and the lone z has no value to form a pair with.
    Built t("{a:1, a:2, z}");
    blob_field_policy policy[] = {{"a", BLOB_FIELD_INT8, nullptr}, {"b", BLOB_FIELD_INT8, nullptr}};
    EXPECT_TRUE(blob_field_parse_values(t.first_child(), policy, 2));
    EXPECT_EQ(policy[0].value, nth_child(t.first_child(), 3));
    EXPECT_EQ(policy[1].value, nullptr);
}

TEST(BlobFieldParseValues, ArrayByPosition)
{
    // Arrays have no keys, so the names in the policy stay null and entry n is held against child
    // n.
    Built t("[1, a]");
    blob_field_policy two[] = {{nullptr, BLOB_FIELD_INT8, nullptr},
                               {nullptr, BLOB_FIELD_STRING, nullptr}};
    EXPECT_TRUE(blob_field_parse_values(t.first_child(), two, 2));
    EXPECT_EQ(two[0].value, nth_child(t.first_child(), 0));
    EXPECT_EQ(two[1].value, nth_child(t.first_child(), 1));
    blob_field_policy one[] = {{nullptr, BLOB_FIELD_INT8, nullptr}};
    // One child is left over after the only entry, which is a failure just as it is for tables,
    // though the entry has been filled.
    EXPECT_FALSE(blob_field_parse_values(t.first_child(), one, 1));
    EXPECT_EQ(one[0].value, nth_child(t.first_child(), 0));
}

TEST(BlobFieldParseValues, OtherFieldsAndCountZero)
{
    // The three top-level fields are a plain string, an empty table and a table with one pair. The
    // string has no entries to extract, so it succeeds and leaves the policy alone.
    Built t("ab {} {k:1}");
    blob_field *const poison = as_field(static_cast<unsigned char *>(nullptr) + 8);
    blob_field_policy policy[] = {{"k", BLOB_FIELD_ANY, poison}};
    EXPECT_TRUE(blob_field_parse_values(nth_child(t.root(), 0), policy, 1));
    EXPECT_EQ(policy[0].value, poison);
    // With a count of 0, the result only tells whether the container is empty: {} succeeds and
    // {k:1} fails.
    EXPECT_TRUE(blob_field_parse_values(nth_child(t.root(), 1), policy, 0));
    EXPECT_FALSE(blob_field_parse_values(nth_child(t.root(), 2), policy, 0));
    EXPECT_FALSE(blob_field_parse_values(nullptr, policy, 1));
}

// ---- JSON Pointer lookup ---------------------------------------------------

// The document of the lookup table: the root's one child.
constexpr char kFindDocument[] =
    R"({"net":{"ifs":[{"ssid":"lab"},{"ssid":"home"}],"dns":"1.1.1.1"},)"
    R"("a/b":1,"m~n":2,"~1":3,"":4," ":5,"dup":6,"dup":7,"a":"k",)"
    R"("n":[0,1,2,3,4,5,6,7,8,9,10,11],"e":[],"t":{}})";

struct FindRow {
    // A null expectation means that nothing is found. The row with the empty pointer is the
    // exception, and the test recognises it by its pointer.
    const char *name;
    const char *pointer;
    const char *expected;  // compact JSON text of the field found, or null
};

// Some rows guard against subtle slips. 18446744073709551617 is 2^64 + 1, which would wrap around
// to the existing index 1 in 64-bit arithmetic. "~01" must become "~1": decoding "~0" first and
// then reading the result again would turn it into a slash. An index must be written in its one
// plain form, so "01", "00" and "+1" find nothing.
constexpr FindRow kFindRows[] = {
    {"empty pointer names the document", "", nullptr /* the document itself */},
    {"member", "/a", R"("k")"},
    {"nested members and index", "/net/ifs/1/ssid", R"("home")"},
    {"index 0", "/net/ifs/0", R"({"ssid":"lab"})"},
    {"index holding the digit 9", "/n/9", "9"},
    {"two-digit index", "/n/10", "10"},
    {"last index", "/n/11", "11"},
    {"index one past the end", "/n/12", nullptr},
    {"index in an empty array", "/e/0", nullptr},
    {"member of an empty table", "/t/x", nullptr},
    {"leading zero", "/n/01", nullptr},
    {"zero twice", "/n/00", nullptr},
    {"minus: past the end", "/n/-", nullptr},
    {"sign", "/n/+1", nullptr},
    {"negative", "/n/-1", nullptr},
    {"not a digit", "/n/1x", nullptr},
    {"empty index", "/n/", nullptr},
    {"escape in an index", "/n/~01", nullptr},
    {"long digit string", "/n/18446744073709551617", nullptr},
    {"many digits", "/n/999999999999999999999999999999999999", nullptr},
    {"~1 is a slash", "/a~1b", "1"},
    {"~0 is a tilde", "/m~0n", "2"},
    {"~01 is ~1, not /", "/~01", "3"},
    {"the slash itself splits", "/a/b", nullptr},
    {"~ followed by another byte", "/m~2n", nullptr},
    {"~ at the end", "/a~", nullptr},
    {"malformed token after a match is still malformed", "/a/~", nullptr},
    {"malformed token at a table", "/~x", nullptr},
    {"empty key", "/", "4"},
    {"percent escapes are not decoded", "/%20", nullptr},
    {"space key", "/ ", "5"},
    {"first of duplicate keys", "/dup", "6"},
    {"missing member", "/nope", nullptr},
    {"key is a prefix of the token", "/aa", nullptr},
    {"token is a prefix of the key", "/ne", nullptr},
    {"tokens left at a string", "/a/0", nullptr},
    {"tokens left at an integer", "/n/3/0", nullptr},
    {"no leading slash", "a", nullptr},
    {"trailing slash is an empty key", "/net/", nullptr},
};

TEST(BlobFieldFind, FollowsJsonPointers)
{
    Blob b;
    ASSERT_TRUE(blob_put_json(&b.b, kFindDocument));
    const blob_field *doc = b.first_child();
    for (const FindRow &row : kFindRows) {
        SCOPED_TRACE(row.name);
        const blob_field *found = blob_field_find(doc, row.pointer);
        // The row with the empty pointer holds a null expectation as well, so it has to be told
        // apart before the null test. It is compared by address, because the very same field must
        // come back.
        if (row.pointer[0] == '\0')
            EXPECT_EQ(found, doc);
        else if (!row.expected)
            EXPECT_EQ(found, nullptr) << test_support::to_json(found);
        else
            EXPECT_EQ(found ? test_support::to_json(found) : "(null)", row.expected);
    }
}

TEST(BlobFieldFind, RootIsTheArrayOfTopLevelFields)
{
    Blob b;
    // Each call appends one more field to the root, so the tokens "0" and "1" select the documents
    // in the order in which they were written.
    ASSERT_TRUE(blob_put_json(&b.b, R"({"name":"x"})"));
    ASSERT_TRUE(blob_put_json(&b.b, "7"));
    EXPECT_EQ(test_support::to_json(blob_field_find(b.root(), "/0/name")), R"("x")");
    EXPECT_EQ(test_support::to_json(blob_field_find(b.root(), "/1")), "7");
    EXPECT_EQ(blob_field_find(b.root(), "/2"), nullptr);
}

TEST(BlobFieldFind, TablesMatchOnlyStringKeysOfCompletePairs)
{
    // 1:a has an integer key; z is a key without a value.
    Built t("{1:a, 'x':b, z}");
    // The children are 1, a, x, b, z, so the value of x is at index 3. A token of digits never
    // selects a table's child by position, nor does it match an integer key.
    const blob_field *table = t.first_child();
    EXPECT_EQ(blob_field_find(table, "/1"), nullptr);
    EXPECT_EQ(blob_field_find(table, "/0"), nullptr);
    EXPECT_EQ(blob_field_find(table, "/x"), nth_child(table, 3));
    EXPECT_EQ(blob_field_find(table, "/z"), nullptr);
}

TEST(BlobFieldFind, NullArgumentsFindNothing)
{
    Built t("[1]");
    EXPECT_EQ(blob_field_find(nullptr, ""), nullptr);
    EXPECT_EQ(blob_field_find(nullptr, "/0"), nullptr);
    EXPECT_EQ(blob_field_find(t.root(), nullptr), nullptr);
    // The first two tokens lead through the array to the integer 1. The third then has no
    // container left to look into.
    EXPECT_EQ(blob_field_find(t.root(), "/0/0/0"), nullptr);
}

// ---- Typed lookups and the document ------------------------------------------

// A configuration as a program reads it: every kind of value the typed
// lookups tell apart.
constexpr char kConfigDocument[] =
    R"({"port":8080,"name":"gw-3","on":true,"off":false,"none":null,"offset":-40,)"
    R"("big":9007199254740993,"min":-9223372036854775808,"wide":18446744073709551615,)"
    R"("gain":1.5,"ratio":0.1,"pin":"0042","neg":"-7","empty":"",)"
    R"("net":{"ifs":[{"mtu":1500},{"mtu":9000}]},"list":[],"t":{}})";

struct LookupRow {
    // An empty optional or a null string means that the lookup must refuse and leave the caller's
    // variable as it was.
    const char *pointer;
    std::optional<int64_t> as_int;  // what blob_field_find_int gives
    std::optional<double> as_real;  // what blob_field_find_real gives
    const char *as_string;          // what blob_field_find_string gives
};

// The real lookup accepts integers too, but the integer lookup refuses every real, and neither one
// parses strings. That is the difference from the plain readers: blob_field_get_int would read
// "0042" as octal and give 34, while the lookup reports no integer at all.
const LookupRow kLookupRows[] = {
    {"/port", 8080, 8080.0, nullptr},
    {"/name", std::nullopt, std::nullopt, "gw-3"},
    // true, false and null are INT8 1, 0, 0.
    {"/on", 1, 1.0, nullptr},
    {"/off", 0, 0.0, nullptr},
    {"/none", 0, 0.0, nullptr},
    {"/offset", -40, -40.0, nullptr},
    {"/big", 9007199254740993, 9007199254740992.0, nullptr},
    {"/min", INT64_MIN, -0x1p63, nullptr},
    {"/wide", -1, -1.0, nullptr},            // 2^64 - 1 keeps its 64 bits, read as signed
    {"/gain", std::nullopt, 1.5, nullptr},   // FLOAT32
    {"/ratio", std::nullopt, 0.1, nullptr},  // FLOAT64
    // Strings of digits stay strings.
    {"/pin", std::nullopt, std::nullopt, "0042"},
    {"/neg", std::nullopt, std::nullopt, "-7"},
    {"/empty", std::nullopt, std::nullopt, ""},
    {"/net/ifs/1/mtu", 9000, 9000.0, nullptr},
    // Containers and missing or malformed paths.
    {"", std::nullopt, std::nullopt, nullptr},
    {"/net", std::nullopt, std::nullopt, nullptr},
    {"/list", std::nullopt, std::nullopt, nullptr},
    {"/list/0", std::nullopt, std::nullopt, nullptr},
    {"/t/x", std::nullopt, std::nullopt, nullptr},
    {"/net/ifs/2/mtu", std::nullopt, std::nullopt, nullptr},
    {"/Port", std::nullopt, std::nullopt, nullptr},
    {"/port/0", std::nullopt, std::nullopt, nullptr},
    {"port", std::nullopt, std::nullopt, nullptr},
    {"/0/port", std::nullopt, std::nullopt, nullptr},
};

TEST(BlobFieldTypedLookup, GivesOnlyValuesOfTheAskedKind)
{
    Blob b;
    ASSERT_TRUE(blob_put_json(&b.b, kConfigDocument));
    const blob_field *doc = blob_document(&b.b);
    ASSERT_EQ(doc, b.first_child());
    // No row expects either of these values, so a failed lookup that writes to its output is
    // noticed.
    constexpr int64_t kIntSentinel = 0x5eed;
    constexpr double kRealSentinel = -12.25;
    for (const LookupRow &row : kLookupRows) {
        SCOPED_TRACE(row.pointer);
        int64_t i = kIntSentinel;
        double r = kRealSentinel;
        EXPECT_EQ(blob_field_find_int(doc, row.pointer, &i), row.as_int ? 1 : 0);
        EXPECT_EQ(i, row.as_int.value_or(kIntSentinel));
        // A null output is allowed and leaves the result as it is, so the call can serve as a mere
        // test for presence and type.
        EXPECT_EQ(blob_field_find_int(doc, row.pointer, nullptr), row.as_int ? 1 : 0);
        EXPECT_EQ(blob_field_find_real(doc, row.pointer, &r), row.as_real ? 1 : 0);
        EXPECT_EQ(r, row.as_real.value_or(kRealSentinel));
        EXPECT_EQ(blob_field_find_real(doc, row.pointer, nullptr), row.as_real ? 1 : 0);
        const char *s = blob_field_find_string(doc, row.pointer);
        if (row.as_string) {
            // This assertion has to stop the test, because the comparison in the next step reads
            // through the pointer.
            ASSERT_NE(s, nullptr);
            EXPECT_STREQ(s, row.as_string);
            // The text is the field's own payload, not a copy.
            EXPECT_EQ(s, blob_field_get_string(blob_field_find(doc, row.pointer)));
        } else {
            EXPECT_EQ(s, nullptr);
        }
    }
}

TEST(BlobFieldTypedLookup, NullArgumentsFindNothingAndLeaveOutAlone)
{
    Blob b;
    ASSERT_TRUE(blob_put_json(&b.b, kConfigDocument));
    const blob_field *doc = blob_document(&b.b);
    // These values must still be there at the end. All the calls in between share the two
    // variables, so a single stray write is enough to fail the test.
    int64_t i = 7;
    double r = 7.5;
    EXPECT_EQ(blob_field_find_int(nullptr, "/port", &i), 0);
    EXPECT_EQ(blob_field_find_int(doc, nullptr, &i), 0);
    EXPECT_EQ(blob_field_find_real(nullptr, "/port", &r), 0);
    EXPECT_EQ(blob_field_find_real(doc, nullptr, &r), 0);
    EXPECT_EQ(blob_field_find_string(nullptr, "/name"), nullptr);
    EXPECT_EQ(blob_field_find_string(doc, nullptr), nullptr);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(r, 7.5);
}

TEST(BlobFieldTypedLookup, ReadsFieldsBuiltByTheWritersAsTheReadersDo)
{
    // Reals stored as FLOAT32 read back through the single-precision reader;
    // the lookups give exactly what blob_field_get_real gives.
    Built t("[1.25, 3, 'x']");
    const blob_field *arr = t.first_child();
    double r = 0;
    ASSERT_EQ(blob_field_find_real(arr, "/0", &r), 1);
    EXPECT_EQ(r, blob_field_get_real(nth_child(arr, 0)));
    EXPECT_EQ(blob_field_type(nth_child(arr, 0)), BLOB_FIELD_FLOAT32);
    // The value is there, but it is a real, so the integer lookup refuses it instead of cutting it
    // down to 1.
    EXPECT_EQ(blob_field_find_int(arr, "/0", nullptr), 0);
    EXPECT_EQ(blob_field_find_int(arr, "/1", nullptr), 1);
    EXPECT_STREQ(blob_field_find_string(arr, "/2"), "x");
}

TEST(BlobDocument, IsTheRootsOneFieldOnly)
{
    EXPECT_EQ(blob_document(nullptr), nullptr);
    Blob b;
    // The steps take one record through its states: empty, one field, two fields, reset, one field
    // again, freed. Only the states with exactly one field have a document.
    EXPECT_EQ(blob_document(&b.b), nullptr);  // an empty root
    ASSERT_TRUE(blob_put_json(&b.b, "[]"));
    EXPECT_EQ(blob_document(&b.b), b.first_child());
    EXPECT_EQ(blob_field_type(blob_document(&b.b)), BLOB_FIELD_ARRAY);
    ASSERT_TRUE(blob_put_json(&b.b, "7"));
    EXPECT_EQ(blob_document(&b.b), nullptr);  // two fields
    // The reset has to empty the root. Otherwise the string would join the two earlier fields, and
    // there would again be no single document.
    blob_reset(&b.b);
    ASSERT_TRUE(blob_put_json(&b.b, R"("only")"));
    EXPECT_STREQ(blob_field_get_string(blob_document(&b.b)), "only");
    blob_free(&b.b);
    EXPECT_EQ(blob_document(&b.b), nullptr);  // a freed record
}

// ---- Precondition stops ---------------------------------------------------

TEST(BlobFieldDeathTest, LengthGettersAndPayloadReadersStopOnNull)
{
    // The pattern contains the name of the checked parameter, so renaming it in the library
    // changes the text expected here. blob_field_type differs from these functions: it answers
    // null with BLOB_FIELD_INVALID.
    EXPECT_DEATH(blob_field_raw_len(nullptr), "Assertion `attr' failed");
    EXPECT_DEATH(blob_field_data_len(nullptr), "Assertion `attr' failed");
    EXPECT_DEATH(blob_field_raw_pad_len(nullptr), "Assertion `attr' failed");
    EXPECT_DEATH(vormak::blob_field_get_i8(nullptr), "Assertion `attr' failed");
    EXPECT_DEATH(vormak::blob_field_get_f64(nullptr), "Assertion `attr' failed");
    EXPECT_DEATH(vormak::blob_field_init(nullptr, BLOB_FIELD_ARRAY, 0), "Assertion `attr' failed");
}

TEST(BlobFieldDeathTest, NextChildOfNullContainerStops)
{
    // The child is valid, so it is the missing container that stops the call. A null child in a
    // valid container merely gives null.
    const unsigned char child[4] = {0x09, 0, 0, 0x04};
    EXPECT_DEATH(blob_field_next_child(nullptr, as_field(child)), "Assertion `attr' failed");
}

TEST(BlobFieldDeathTest, ValueReadersStopOnNull)
{
    // The converting readers name their parameter self, and their message differs from that of the
    // length getters accordingly.
    EXPECT_DEATH(blob_field_get_int(nullptr), "Assertion `self' failed");
    EXPECT_DEATH(blob_field_get_real(nullptr), "Assertion `self' failed");
    EXPECT_DEATH(blob_field_get_bool(nullptr), "Assertion `self' failed");
}

}  // namespace

// ---- Images from outside --------------------------------------------------

namespace check {

Bytes image_of(const Blob &t)
{
    // The bytes are returned by value, so the image outlives the blob it was taken from; nested()
    // below relies on this.
    return test_support::root_bytes(t.b);
}

bool passes(const Bytes &image)
{
    // An exactly sized copy, so that the sanitizer build sees any read past it.
    std::vector<unsigned char> copy(image);
    return blob_field_check(as_field(copy.data()), static_cast<uint32_t>(copy.size()));
}

// Container nesting of the given depth around one INT8.
Bytes nested(int depth)
{
    // The depth counts the root as the first level: 1 puts the integer straight into the root, and
    // 1025 opens 1024 arrays.
    Blob t;
    std::vector<blob_offset> open;
    for (int i = 1; i < depth; ++i)  // the root is the first level
        open.push_back(blob_open_array(&t.b));
    blob_put_int(&t.b, 1);
    while (!open.empty()) {
        blob_close_array(&t.b, open.back());
        open.pop_back();
    }
    return image_of(t);
}

}  // namespace check

TEST(BlobFieldCheck, ImagesFromTheWritersPass)
{
    for (const char *text :
         {"", "1 ab [2, 3] 4.5 0.1 {k:v, n:[]} -70000 ''", "{a:{b:{c:[1, 2, {d:e}]}}}", "[[[[]]]]",
          "'hello world!' 9999999999"}) {
        Built t(text);
        EXPECT_TRUE(check::passes(check::image_of(t))) << text;
    }
    Blob t;
    // Raw length 7 is the header and three payload bytes; one padding byte makes it 8. The array
    // is longer than that, so a copy of the padded field stays inside it.
    const unsigned char binary[11] = {0x01, 0, 0, 0x07, 1, 2, 3, 0, 0, 0, 0};
    blob_put_attr(&t.b, as_field(binary));
    EXPECT_TRUE(check::passes(check::image_of(t)));
}

TEST(BlobFieldCheck, SizeMayExceedTheFieldButNotFallShortOfIt)
{
    // The root is 20 bytes long: its header, then the string and the integer, each padded to 8.
    Built t("ab 5");
    Bytes image = check::image_of(t);
    const uint32_t len = static_cast<uint32_t>(image.size());
    image.resize(len + 8, 0xee);
    // The field's own length decides where it ends, so the 0xee bytes behind it are not examined.
    // The size given is only an upper bound.
    EXPECT_TRUE(blob_field_check(as_field(image.data()), len + 8));
    EXPECT_TRUE(blob_field_check(as_field(image.data()), len));
    EXPECT_FALSE(blob_field_check(as_field(image.data()), len - 4));
    EXPECT_FALSE(blob_field_check(as_field(image.data()), 3));
    EXPECT_FALSE(blob_field_check(as_field(image.data()), 0));
    EXPECT_FALSE(blob_field_check(nullptr, 64));
}

// The root and 1024 containers below it (as deep as JSON may nest) pass; one
// level more fails.
TEST(BlobFieldCheck, RootWith1024NestedLevelsPassesAndOneMoreFails)
{
    EXPECT_TRUE(check::passes(check::nested(1025)));
    EXPECT_FALSE(check::passes(check::nested(1026)));
}

struct Malformed {
    const char *name;
    Bytes image;
};

TEST(BlobFieldCheck, MalformedImagesFail)
{
    // Each row is one complete image. In "STRING without NUL" the raw length 6 ends behind the b,
    // so the zeros after it are padding and terminate nothing. In the first overrun the inner
    // array ends at offset 12, while its string runs to 14. The zero word after the last child is
    // rejected here, although the walks merely stop at such a child.
    const Malformed cases[] = {
        {"shorter than a header", {0x09, 0, 0}},
        {"raw length below 4", {0x09, 0, 0, 0x03}},
        {"raw length zero", {0x03, 0, 0, 0x00, 0, 0, 0, 0}},
        {"truncated root", {0x09, 0, 0, 0x0c, 0x03, 0, 0, 0x05, 0x01, 0, 0}},
        {"padded length beyond the size", {0x02, 0, 0, 0x07, 'a', 'b', 0}},
        {"type code 0", {0x00, 0, 0, 0x04}},
        {"type code 11", {0x0b, 0, 0, 0x04}},
        {"type code 127", {0x7f, 0, 0, 0x04}},
        {"type code 0 inside", {0x09, 0, 0, 0x08, 0x00, 0, 0, 0x04}},
        {"INT8 of two bytes", {0x03, 0, 0, 0x06, 1, 2, 0, 0}},
        {"INT16 of one byte", {0x04, 0, 0, 0x05, 1, 0, 0, 0}},
        {"INT32 of two bytes", {0x05, 0, 0, 0x06, 1, 2, 0, 0}},
        {"INT64 of four bytes", {0x06, 0, 0, 0x08, 1, 2, 3, 4}},
        {"FLOAT32 of eight bytes", {0x07, 0, 0, 0x0c, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"FLOAT64 of four bytes", {0x08, 0, 0, 0x08, 0x3f, 0xc0, 0, 0}},
        {"empty STRING payload", {0x02, 0, 0, 0x04}},
        {"STRING without NUL", {0x02, 0, 0, 0x06, 'a', 'b', 0, 0}},
        {"STRING with NUL only in the padding", {0x02, 0, 0, 0x07, 'a', 'b', 'c', 0}},
        {"child overrunning its container",
         {0x09, 0, 0, 0x10, 0x09, 0, 0, 0x08, 0x02, 0, 0, 0x06, 'a', 0, 0, 0}},
        {"child overrunning the root", {0x09, 0, 0, 0x08, 0x03, 0, 0, 0x05}},
        {"zero word after the last child",
         {0x09, 0, 0, 0x14, 0x09, 0, 0, 0x10, 0x03, 0, 0, 0x05, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"last child ending past its container inside the parent",
         {0x09, 0, 0, 0x14, 0x09, 0, 0, 0x08, 0x03, 0, 0, 0x05, 1, 0, 0, 0, 0x09, 0, 0, 0x04}},
        {"container length not a whole number of words",
         {0x09, 0, 0, 0x0a, 0x03, 0, 0, 0x05, 1, 0, 0, 0}},
        {"gap of a partial header", {0x09, 0, 0, 0x0a, 0x03, 0, 0, 0x05, 1, 0}},
        {"bad field deep inside",
         {0x09, 0, 0, 0x14, 0x0a, 0, 0, 0x10, 0x02, 0, 0, 0x06, 'k', 0, 0, 0, 0x05, 0, 0, 0x05}},
    };
    for (const auto &c : cases)
        EXPECT_FALSE(check::passes(c.image)) << c.name;
}

TEST(BlobFieldCheck, TablesNeedNeitherStringKeysNorPairs)
{
    // {5: x} and a table with a lone key: the format tolerates both and every
    // reader copes with them.
    const Bytes int_key = {0x09, 0, 0, 0x18, 0x0a, 0, 0, 0x14, 0x03, 0, 0, 0x05,
                           0x05, 0, 0, 0,    0x02, 0, 0, 0x06, 'x',  0, 0, 0};
    const Bytes lone_key = {0x09, 0, 0, 0x10, 0x0a, 0, 0, 0x0c, 0x02, 0, 0, 0x06, 'k', 0, 0, 0};
    // Passing the check does not make these entries reachable: blob_field_find matches neither an
    // integer key nor a key without a value. It only promises that the layout holds together.
    EXPECT_TRUE(check::passes(int_key));
    EXPECT_TRUE(check::passes(lone_key));
}

TEST(BlobFieldParseValues, KeyWithoutNulIsReadWithinItsOwnField)
{
    // Table {INT32 "abcd": BINARY "efgh"}: neither field holds a NUL.
    std::vector<unsigned char> image = {0x0a, 0,   0,    0x14, 0x05, 0,    0,   0x08, 'a', 'b',
                                        'c',  'd', 0x01, 0,    0,    0x08, 'e', 'f',  'g', 'h'};
    const blob_field *table = as_field(image.data());
    ASSERT_TRUE(blob_field_check(table, static_cast<uint32_t>(image.size())));
    // Policy extraction compares the bytes of the key's payload whatever its type, so even an
    // INT32 can match a name. The value starts at 12, behind the table header and the 8-byte key.
    blob_field_policy policy[] = {{"abcd", BLOB_FIELD_BINARY, nullptr}};
    EXPECT_TRUE(blob_field_parse_values(table, policy, 1));
    EXPECT_EQ(policy[0].value, as_field(image.data() + 12));
    // The byte 0x01 is the type byte of the value that directly follows the key. A comparison that
    // ran on past the key's own four bytes would find a match here.
    blob_field_policy longer[] = {{"abcd\x01", BLOB_FIELD_ANY, nullptr}};
    EXPECT_TRUE(blob_field_parse_values(table, longer, 1));
    EXPECT_EQ(longer[0].value, nullptr);
}

// Every field of an image that passes the check can be walked, read,
// validated, extracted and dumped without reading outside the image; the
// sanitizer build proves it on mutated writer output.
void exercise(const blob_field *f, int depth)
{
    (void)blob_field_get_int(f);
    (void)blob_field_get_real(f);
    (void)blob_field_get_bool(f);
    (void)blob_field_equal(f, f);
    // Only containers are taken further, since the payload of any other type would be misread as
    // child headers.
    const int type = blob_field_type(f);
    if (type != BLOB_FIELD_ARRAY && type != BLOB_FIELD_TABLE)
        return;
    // The set mixes usable signatures with unfinished and misplaced brackets, because the
    // validator has to stay within the image whatever the signature looks like.
    for (const char *sig : {"", "i", "s]", "[i]", "{si}]", "ifsat", "[[[", "]"})
        (void)blob_field_validate(f, sig);
    blob_field *out[4];
    (void)blob_field_parse(f, "a", out, 4);
    blob_field_policy policy[] = {{"k", BLOB_FIELD_ANY, nullptr}, {"", BLOB_FIELD_INT8, nullptr}};
    (void)blob_field_parse_values(f, policy, 2);
    // The recursion depth is limited because the check has already refused images that are nested
    // too deeply.
    for (blob_field *c = blob_field_first_child(f); c; c = blob_field_next_child(f, c))
        exercise(c, depth + 1);
}

TEST(BlobFieldCheck, PassingImagesAreSafeForEveryReader)
{
    Built t("{k:1, s:'12', r:2.5, d:0.1, a:[1, -300, {x:''}], t:{}} 'tail' 70000 [[]]");
    const Bytes good = check::image_of(t);
    // The fixed seed makes every run produce the same mutations, so a failure can be repeated. The
    // unsigned arithmetic wraps around by definition.
    uint32_t seed = 12345;
    int passed = 0;
    for (int n = 0; n < 4000; ++n) {
        Bytes image = good;
        // One, two or three bytes are overwritten in turn as n advances. The position comes from
        // the seed shifted by 8 bits, and the new value from its top byte.
        for (int k = 0; k < 1 + n % 3; ++k) {
            seed = seed * 1103515245u + 12345u;
            image[(seed >> 8) % image.size()] = static_cast<unsigned char>(seed >> 24);
        }
        seed = seed * 1103515245u + 12345u;
        // Cuts off 0, 4 or 8 bytes. If the root still states its old length, a shortened image
        // falls short of it and is refused by the check.
        image.resize(image.size() - (seed >> 16) % 3 * 4);
        if (!check::passes(image))
            continue;
        ++passed;
        // Shrinking a vector keeps its old allocation, so a read past the cut could go unnoticed
        // in image. The fresh copy is allocated for the present size.
        std::vector<unsigned char> exact(image);
        const blob_field *root = as_field(exact.data());
        exercise(root, 0);
        (void)test_support::captured_stdout([&] { blob_field_dump(root); });
    }
    // If the check refused every mutated image, the loop would exercise nothing and the test would
    // pass without meaning.
    EXPECT_GT(passed, 0);
}
