// The C++ layer (vormak/vormak.hpp): ownership, appends, scopes, views,
// iteration, lookup, JSON both ways, and agreement with the C calls it wraps.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "test_support.h"
#include "vormak/vormak.hpp"

namespace {

using vormak::Blob;
using vormak::Field;
using vormak::JsonText;
using vormak::Scope;

using test_support::bytes_at;
using test_support::captured_stdout;
using test_support::expect_record;
using test_support::poisoned_error;

// The root image of a blob, byte for byte.
std::vector<unsigned char> bytes_of(const Blob &b)
{
    // The bytes are copied into a vector, so an image taken before an operation stays valid for
    // comparison even if the buffer is later changed, moved or freed.
    return bytes_at(b.data(), b.size());
}

// A C blob is measured by the raw length in its root field's header, since the root starts at buf
// and encloses everything appended so far.
std::vector<unsigned char> bytes_of(const blob &b)
{
    return bytes_at(b.buf, blob_field_raw_len(b.buf));
}

// The C call hands back heap text that the caller must free, so it is copied into a string first.
// A null result becomes the empty string, which is also what the C++ to_json gives for a field
// without text.
std::string c_json(const blob_field *f)
{
    char *text = blob_field_to_json(f);
    std::string s = text ? text : "";
    std::free(text);
    return s;
}

// The C pretty printer writes to standard output instead of returning text, so its output has to
// be captured. It ends with a newline that to_json(true) does not have, which is why the
// comparisons below append one.
std::string c_pretty(const blob_field *f)
{
    return captured_stdout([&] { blob_field_dump_json_pretty(f); });
}

// Needs a root with at least one field, because begin() is dereferenced without a check. The
// result points into the blob's buffer, so take it again after an append that may move the buffer.
Field first_child(const Blob &b)
{
    return *b.root().begin();
}

// ---- The overload set -------------------------------------------------------

template <typename T, typename = void>
struct can_put : std::false_type {
};
// Chosen only when a put() call with a T compiles. A missing, deleted or ambiguous overload makes
// the decltype ill-formed, this specialization drops out, and the primary template answers false.
template <typename T>
struct can_put<T, std::void_t<decltype(std::declval<Blob &>().put(std::declval<T>()))>>
    : std::true_type {
};

// A Blob owns its buffer, so a member-wise copy would leave two owners releasing the same memory.
// Moving is the one way to pass it on.
static_assert(!std::is_copy_constructible_v<Blob> && !std::is_copy_assignable_v<Blob>);
// Moves that cannot throw let standard containers such as std::vector move blobs when they grow,
// which matters for a type that has no copy to fall back on.
static_assert(std::is_nothrow_move_constructible_v<Blob> &&
              std::is_nothrow_move_assignable_v<Blob>);
// Two copies of one Scope would both try to close the same container, so ownership of the pending
// close can only be moved.
static_assert(!std::is_copy_constructible_v<Scope> && !std::is_copy_assignable_v<Scope>);
static_assert(std::is_nothrow_move_constructible_v<Scope>);
// A Field is a plain view that owns nothing. It is passed by value throughout these tests, and
// copying one does not copy the field's bytes.
static_assert(std::is_trivially_copyable_v<Field>);

// The array reference is the type of a string literal such as "abc", which has to reach the text
// overload by decay and not end up as a boolean.
static_assert(can_put<const char *>::value && can_put<char *>::value &&
              can_put<std::string_view>::value && can_put<std::string>::value &&
              can_put<const char (&)[4]>::value);
// bool needs a check of its own because it also converts implicitly to the integer types. The
// value tests below show that it keeps its own encoding.
static_assert(can_put<bool>::value && can_put<double>::value && can_put<float>::value &&
              can_put<Field>::value);
// The built-in types are listed instead of the fixed-width aliases because int64_t names just one
// of long and long long. An overload set written only for the aliases could leave the other type
// ambiguous.
static_assert(can_put<signed char>::value && can_put<unsigned char>::value &&
              can_put<short>::value && can_put<unsigned short>::value && can_put<int>::value &&
              can_put<unsigned>::value && can_put<long>::value && can_put<unsigned long>::value &&
              can_put<long long>::value && can_put<unsigned long long>::value);
// A character is neither a number nor a string here; other pointers would
// become booleans; long double would be narrowed.
static_assert(!can_put<char>::value && !can_put<wchar_t>::value && !can_put<char16_t>::value &&
              !can_put<char32_t>::value);
static_assert(!can_put<const int *>::value && !can_put<void *>::value &&
              !can_put<long double>::value);

// ---- Ownership --------------------------------------------------------------

TEST(CppBlob, NewBlobHoldsTheEmptyRoot)
{
    Blob b;
    // The first byte is the type and the other three are the length, most significant byte first.
    // The length counts the header itself, so an empty root says 4 and not 0.
    EXPECT_EQ(bytes_of(b), (std::vector<unsigned char>{0x09, 0x00, 0x00, 0x04}));
    EXPECT_EQ(b.get()->capacity, 256u);
    EXPECT_EQ(b.root().type(), BLOB_FIELD_ARRAY);
    EXPECT_EQ(b.root().begin(), b.root().end());
    EXPECT_EQ(b.to_json(), "[]");
}

TEST(CppBlob, MoveConstructionTakesTheBufferAndLeavesNone)
{
    // Comparing the buffer address as well as the bytes tells a real transfer from a copy. The
    // source must end with a null buffer and zero capacity, or both destructors would release the
    // same memory.
    Blob a;
    a.put("kept");
    const void *buffer = a.data();
    const auto image = bytes_of(a);

    Blob b(std::move(a));
    EXPECT_EQ(b.data(), buffer);
    EXPECT_EQ(bytes_of(b), image);
    EXPECT_EQ(a.get()->buf, nullptr);
    EXPECT_EQ(a.get()->capacity, 0u);
}

TEST(CppBlob, MoveAssignmentReleasesTheOldBufferAndTakesTheNew)
{
    Blob a;
    a.put(7);
    const auto image = bytes_of(a);
    Blob b;
    b.put("replaced");  // released by the assignment (the leak checker sees it)
    b = std::move(a);
    EXPECT_EQ(bytes_of(b), image);
    EXPECT_EQ(a.get()->buf, nullptr);

    // Neither target owns a buffer the second time round: b was emptied by the move into c just
    // before. Assignment therefore has to cope with a null old buffer and still deliver the image
    // intact.
    Blob c;
    c = std::move(b);  // into a moved-from blob
    b = std::move(c);  // and back into the moved-from one
    EXPECT_EQ(bytes_of(b), image);
}

TEST(CppBlob, ResetEmptiesAndKeepsTheBuffer)
{
    // The unchanged address shows that reset() rewinds the root in place, so a blob can be
    // refilled without a new allocation.
    Blob b;
    b.put("x");
    const void *buffer = b.data();
    b.reset();
    EXPECT_EQ(b.data(), buffer);
    EXPECT_EQ(b.to_json(), "[]");
}

// ---- Appending --------------------------------------------------------------

TEST(CppBlob, AppendsTheSameBytesAsTheCWriters)
{
    const char long_text[] =
        "a text longer than the small on-stack copy, so that it goes through the heap "
        "copy instead: 0123456789 0123456789 0123456789 0123456789 0123456789 0123456789 "
        "0123456789 0123456789 0123456789 0123456789 0123456789 0123456789 0123456789 "
        "and some more words at the end";
    // Keeps the text from being shortened to a length at which the heap path would no longer be
    // exercised.
    static_assert(sizeof long_text > 256);
    const std::string owned = "owned";

    Blob b;
    b.put("ab");
    b.put(std::string_view("abcdef").substr(1, 3));  // "bcd", not NUL-terminated
    b.put(owned);
    b.put(std::string_view(long_text));
    b.put(true);
    b.put(false);
    b.put(300);
    b.put(1.5);
    b.put(0.1);
    // 2.75 is exact in single precision, so widening the float gives the same value as the double
    // literal passed to the C writer below, and the bytes can be equal.
    b.put(2.75f);
    // The explicit length selects the binary overload and carries the zero byte in the middle,
    // where a text overload would stop.
    b.put("\x01\x00\x02", 3);
    // A null pointer is allowed only together with length zero; a null pointer with a length trips
    // the assertion tested at the end.
    b.put(nullptr, 0);

    blob c;
    blob_init(&c, nullptr, 0);
    blob_put_string(&c, "ab");
    blob_put_string(&c, "bcd");
    blob_put_string(&c, "owned");
    blob_put_string(&c, long_text);
    blob_put_bool(&c, true);
    blob_put_bool(&c, false);
    blob_put_int(&c, 300);
    blob_put_real(&c, 1.5);
    blob_put_real(&c, 0.1);
    blob_put_real(&c, 2.75);
    blob_put_binary(&c, "\x01\x00\x02", 3);
    blob_put_binary(&c, nullptr, 0);
    // Whole images are compared, so differences in type, length, padding or order show up, and not
    // just differences in the values read back.
    EXPECT_EQ(bytes_of(b), bytes_of(c));
    blob_free(&c);
}

TEST(CppBlob, PutReturnsTheNewField)
{
    // -129 is the first value below the INT8 range, so the result also shows the step up to INT16.
    // The returned view must point at the field inside the buffer, not at a temporary.
    Blob b;
    auto f = b.put(-129);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->type(), BLOB_FIELD_INT16);
    EXPECT_EQ(f->as_int(), -129);
    EXPECT_EQ(f->get(), first_child(b).get());
}

TEST(CppBlob, StringViewTextEndsAtItsFirstNulByte)
{
    // The view is five bytes long, but the stored text is the two before the NUL, because a STRING
    // field is NUL-terminated and read back up to its first NUL.
    Blob b;
    b.put(std::string_view("ab\0cd", 5));
    EXPECT_EQ(b.to_json(), "[\"ab\"]");
    EXPECT_EQ(first_child(b).as_string(), "ab");
}

// Each integer type, at its limits, lands in the narrowest field that holds
// the value; unsigned values beyond int64_t are refused without appending.
template <typename T>
void expect_integer_limits(const char *name)
{
    SCOPED_TRACE(name);
    // For unsigned types min() and 0 are the same value. The repeat does no harm, since each round
    // starts with a fresh blob.
    for (const T v : {std::numeric_limits<T>::min(), T{0}, T{1}, std::numeric_limits<T>::max()}) {
        Blob b;
        auto f = b.put(v);
        // Only an unsigned T can exceed int64_t. The first operand settles signed types, so a
        // negative value wrapped by the cast to uint64_t does not affect the result.
        const bool fits =
            !std::is_unsigned_v<T> ||
            static_cast<uint64_t>(v) <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
        if (!fits) {
            EXPECT_FALSE(f);
            EXPECT_EQ(b.to_json(), "[]");
            continue;
        }
        ASSERT_TRUE(f);
        const auto wide = static_cast<int64_t>(v);
        // The width follows the value and not the C++ type. A uint8_t of 255 is above 127 and
        // becomes INT16, a uint16_t of 65535 becomes INT32, and a uint32_t of 4294967295 becomes
        // INT64.
        const int want = wide >= -128 && wide <= 127              ? BLOB_FIELD_INT8
                         : wide >= -32768 && wide <= 32767        ? BLOB_FIELD_INT16
                         : wide >= INT32_MIN && wide <= INT32_MAX ? BLOB_FIELD_INT32
                                                                  : BLOB_FIELD_INT64;
        EXPECT_EQ(f->type(), want) << wide;
        EXPECT_EQ(f->as_int(), wide);
        EXPECT_EQ(b.to_json(), "[" + std::to_string(wide) + "]");
    }
}

TEST(CppBlob, EveryIntegerTypeIsStoredInTheNarrowestWidth)
{
    expect_integer_limits<int8_t>("int8_t");
    expect_integer_limits<uint8_t>("uint8_t");
    expect_integer_limits<int16_t>("int16_t");
    expect_integer_limits<uint16_t>("uint16_t");
    expect_integer_limits<int32_t>("int32_t");
    expect_integer_limits<uint32_t>("uint32_t");
    expect_integer_limits<int64_t>("int64_t");
    expect_integer_limits<uint64_t>("uint64_t");
    // long and long long are run in addition to the aliases, since on a given platform one of them
    // is a distinct type that no fixed-width alias names.
    expect_integer_limits<long>("long");
    expect_integer_limits<unsigned long>("unsigned long");
    expect_integer_limits<long long>("long long");
    expect_integer_limits<unsigned long long>("unsigned long long");
}

TEST(CppBlob, LargestStorableUnsignedValueIsInt64Max)
{
    Blob b;
    EXPECT_TRUE(b.put(uint64_t{INT64_MAX}));
    // One past the limit would turn negative if it were cast to int64_t. It is refused instead,
    // and the text below still holds just the first number.
    EXPECT_FALSE(b.put(uint64_t{INT64_MAX} + 1));
    EXPECT_EQ(b.to_json(), "[9223372036854775807]");
}

TEST(CppBlob, BytesBecomeABinaryField)
{
    Blob b;
    const unsigned char data[] = {0, 0xff, 'a', 0, 7};
    auto f = b.put(data, sizeof data);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->type(), BLOB_FIELD_BINARY);
    EXPECT_EQ(bytes_at(blob_field_data(f->get()), sizeof data),
              std::vector<unsigned char>(data, data + sizeof data));
    // A length no field can hold appends nothing (and reads nothing); only a
    // size_t wider than 32 bits can say such a length.
    if constexpr (sizeof(size_t) > sizeof(uint32_t)) {
        EXPECT_FALSE(b.put(data, static_cast<size_t>(uint64_t{UINT32_MAX} + 1)));
    }
    // The root header takes 4 bytes. The field takes 4 for its header plus 5 of payload, 9 in all,
    // padded to 12. The equality also shows that the refused length above added nothing.
    EXPECT_EQ(b.size(), 4u + 12u);
}

TEST(CppBlob, CopiesAFieldFromAnotherBlob)
{
    Blob src;
    ASSERT_TRUE(src.from_json(R"({"k":[1,"two",3.5],"n":{"m":null}})"));
    Blob dst;
    dst.put(1);
    auto copy = dst.put(first_child(src));
    ASSERT_TRUE(copy);
    EXPECT_TRUE(blob_field_equal(copy->get(), first_child(src).get()));
    // The JSON null reads back as 0 and 3.5 as 3.500000, because that is how the default text
    // writes the stored fields. The copy itself is checked by the field comparison above.
    EXPECT_EQ(dst.to_json(), R"([1,{"k":[1,"two",3.500000],"n":{"m":0}}])");
}

TEST(CppBlob, CopiesAFieldOfItsOwnBufferAcrossGrowth)
{
    Blob b;
    // The string takes 4 + 201 bytes, padded to 208, and each small number takes 8. With the array
    // header that makes 236, and 240 with the root, so it just fits in 256. Appending another 236
    // needs 476 and forces growth while the source lies in the same buffer.
    ASSERT_TRUE(b.from_json("[\"" + std::string(200, 'x') + "\",1,2,3]"));
    ASSERT_EQ(b.get()->capacity, 256u);
    auto copy = b.put(first_child(b));  // the buffer grows (to 512), and may move
    ASSERT_TRUE(copy);
    EXPECT_EQ(b.get()->capacity, 512u);
    // The iterator is taken after the append, since a view from before it could point into the old
    // buffer. The original is the first field of the root and its copy the second.
    auto it = b.root().begin();
    const Field original = *it++;
    EXPECT_TRUE(blob_field_equal(original.get(), (*it).get()));
}

TEST(CppBlob, CopiesItsOwnRoot)
{
    Blob b;
    b.put(1);
    b.put("a");
    // The source is the very field being extended. The nested array must hold the root as it stood
    // before the call, two fields, and not include itself.
    ASSERT_TRUE(b.put(b.root()));
    EXPECT_EQ(b.to_json(), R"([1,"a",[1,"a"]])");
}

TEST(CppBlob, NullFieldIsNotCopied)
{
    Blob b;
    EXPECT_FALSE(b.put(Field(nullptr)));
    EXPECT_EQ(b.size(), 4u);
}

// A blob whose root is 4 bytes short of the size limit: every further field
// and container is refused, and nothing changes.
class CppFullBlob : public testing::Test {
protected:
    void SetUp() override
    {
        // The string takes 4 + 9999987 + 1 bytes, which is 9999992 and already a multiple of 4,
        // and the root header brings it to 9999996. Even a bare 4-byte container header would then
        // reach the limit of 10000000.
        ASSERT_TRUE(b.put(std::string(9999987, 'f')));
        ASSERT_EQ(b.size(), 9999996u);
        image = bytes_of(b);
    }

    Blob b;
    std::vector<unsigned char> image;
};

TEST_F(CppFullBlob, RefusesEveryAppendAndStaysUnchanged)
{
    EXPECT_FALSE(b.put(1));
    EXPECT_FALSE(b.put(true));
    EXPECT_FALSE(b.put(2.5));
    EXPECT_FALSE(b.put(""));
    EXPECT_FALSE(b.put("\x01", 1));
    EXPECT_FALSE(b.from_json("[1]"));
    {
        // A refused container gives a Scope that is not open. Closing it by hand and letting it be
        // destroyed must both do nothing, and the block ends before the image is compared so that
        // the destructors have run by then.
        Scope t = b.table();
        EXPECT_FALSE(t.is_open());
        t.close();
        Scope a = b.array();
        EXPECT_FALSE(a.is_open());
    }
    EXPECT_EQ(bytes_of(b), image);
}

// ---- Scopes -------------------------------------------------------------------

TEST(CppScope, ClosesNestedContainersWhenTheyEnd)
{
    Blob b;
    {
        Scope t = b.table();
        EXPECT_TRUE(t.is_open());
        // The offset counts from the start of the buffer, so the first container sits right behind
        // the 4-byte root header. An offset stays meaningful when growth moves the buffer, which a
        // pointer would not.
        EXPECT_EQ(t.offset(), 4);
        b.put("k");
        {
            Scope a = b.array();
            b.put(1);
            b.put(2);
            {
                // It is destroyed at the end of its own block with nothing put inside, which
                // leaves an empty table as the array's third element.
                Scope empty = b.table();
            }
        }
        b.put("z");
        b.put(true);
    }
    // By now the table's scope has ended, so this text lands in the root beside the table. Had the
    // table still been open, it would have become another of its children.
    b.put("after");
    EXPECT_EQ(b.to_json(), R"([{"k":[1,2,{}],"z":1},"after"])");
}

TEST(CppScope, ClosesEarlyAndOnlyOnce)
{
    Blob b;
    {
        Scope a = b.array();
        b.put(1);
        a.close();
        EXPECT_FALSE(a.is_open());
        b.put(2);  // a sibling now; the scope's end must not take it in
        a.close();
    }
    EXPECT_EQ(b.to_json(), "[[1],2]");
}

TEST(CppScope, MovedScopeClosesOnceFromItsNewOwner)
{
    Blob b;
    {
        Scope outer = b.array();
        // The pending close passes to the new owner. Both objects are destroyed at the end of the
        // block, after 2 has been appended, and neither may then pull that 2 into the array.
        Scope moved(std::move(outer));
        EXPECT_FALSE(outer.is_open());
        EXPECT_TRUE(moved.is_open());
        b.put(1);
        moved.close();
        b.put(2);
    }
    EXPECT_EQ(b.to_json(), "[[1],2]");
}

TEST(CppScope, MoveAssignmentTakesOverTheOtherContainer)
{
    Blob b;
    Scope s = b.array();
    s.close();
    b.put(9);
    // The temporary returned by table() is destroyed at the end of this statement. It must have
    // given up its claim by then, or the table would be closed before its key and value are put.
    s = b.table();
    EXPECT_TRUE(s.is_open());
    b.put("k");
    b.put(1);
    s.close();
    EXPECT_EQ(b.to_json(), R"([[],9,{"k":1}])");
}

// ---- Field views ------------------------------------------------------------

TEST(CppField, ReadsValuesWithTheConversionsOfTheCReaders)
{
    Blob b;
    ASSERT_TRUE(b.from_json(R"(["42","  -17xyz",-5,2.75,-2.75,0.5,true,"010",[1],{}])"));
    struct Expect {
        int type;
        int64_t i;
        double r;
        bool t;
    };
    // The rows cover the odd conversions: text is read up to the first character that is no digit,
    // "010" is octal 8 as an integer but 10.0 as a real, reals are cut towards zero, and 0.5 is
    // false because its integer part is 0.
    const Expect want[] = {
        {BLOB_FIELD_STRING, 42, 42.0, true},   {BLOB_FIELD_STRING, -17, -17.0, true},
        {BLOB_FIELD_INT8, -5, -5.0, true},     {BLOB_FIELD_FLOAT32, 2, 2.75, true},
        {BLOB_FIELD_FLOAT32, -2, -2.75, true}, {BLOB_FIELD_FLOAT32, 0, 0.5, false},
        {BLOB_FIELD_INT8, 1, 1.0, true},       {BLOB_FIELD_STRING, 8, 10.0, true},
        {BLOB_FIELD_ARRAY, 0, 0.0, false},     {BLOB_FIELD_TABLE, 0, 0.0, false},
    };
    size_t n = 0;
    for (Field f : first_child(b)) {
        ASSERT_LT(n, std::size(want));
        SCOPED_TRACE(n);
        EXPECT_EQ(f.type(), want[n].type);
        EXPECT_EQ(f.as_int(), want[n].i);
        EXPECT_EQ(f.as_real(), want[n].r);
        EXPECT_EQ(f.as_bool(), want[n].t);
        EXPECT_EQ(f.as_int(), blob_field_get_int(f.get()));
        ++n;
    }
    // The assertion in the loop catches too many fields; this one catches too few.
    EXPECT_EQ(n, std::size(want));
}

TEST(CppField, StringViewStopsAtTheNulOrAtTheEndOfThePayload)
{
    Blob b;
    b.put("");
    b.put("text");
    b.put(0x01020304);  // INT32: four payload bytes, none of them NUL
    auto it = b.root().begin();
    EXPECT_EQ((*it++).as_string(), "");
    EXPECT_EQ((*it++).as_string(), "text");
    // The number is stored most significant byte first. With no NUL among its four bytes, the view
    // has to stop at the payload's length and not run on into whatever follows.
    EXPECT_EQ((*it++).as_string(), std::string_view("\x01\x02\x03\x04", 4));
}

// A textual picture of a tree walked with range-for at every depth.
std::string describe(Field f)
{
    // Containers recurse, so the result records nesting and order as well as values. Table keys
    // appear as ordinary string children: {"c":2} gives T(s:c,i:2).
    switch (f.type()) {
    case BLOB_FIELD_STRING: return "s:" + std::string(f.as_string());
    case BLOB_FIELD_ARRAY:
    case BLOB_FIELD_TABLE: {
        std::string out = f.type() == BLOB_FIELD_ARRAY ? "A(" : "T(";
        const char *sep = "";
        for (auto child : f) {
            out += sep + describe(child);
            sep = ",";
        }
        return out + ")";
    }
    default: return "i:" + std::to_string(f.as_int());
    }
}

TEST(CppField, IteratesNestedTablesAndArraysInOrder)
{
    Blob b;
    ASSERT_TRUE(b.from_json(R"({"a":{"b":[1,{"c":2}],"d":{}},"e":[[],"x"],"f":3})"));
    // Appended after the parse, this goes to the root beside the parsed table, so the walk must
    // also step over a large nested field to reach its sibling.
    b.put(4);
    EXPECT_EQ(describe(b.root()),
              "A(T(s:a,T(s:b,A(i:1,T(s:c,i:2)),s:d,T()),s:e,A(A(),s:x),s:f,i:3),i:4)");
}

TEST(CppField, ScalarsAndNullHaveNoChildren)
{
    Blob b;
    b.put("ab");  // the C walk would read this payload as fields
    b.put(5);
    for (Field f : b.root())
        EXPECT_EQ(f.begin(), f.end());
    // A view of null can still be walked and asked for its type, whereas reading a value from one
    // stops on an assertion, as the last test shows.
    const Field none(nullptr);
    EXPECT_EQ(none.begin(), none.end());
    EXPECT_EQ(none.type(), BLOB_FIELD_INVALID);
}

TEST(CppField, IteratorAdvancesLikeTheCWalk)
{
    Blob b;
    ASSERT_TRUE(b.from_json("[1,2,3]"));
    const Field a = first_child(b);
    auto it = a.begin();
    const blob_field *c = blob_field_first_child(a.get());
    while (c) {
        ASSERT_NE(it, a.end());
        EXPECT_EQ((*it).get(), c);
        // Postfix increment has to return the old position. It is checked against the C pointer
        // before that pointer advances, and both walks must run out at the same step.
        auto before = it++;
        EXPECT_EQ((*before).get(), c);
        c = blob_field_next_child(a.get(), c);
    }
    EXPECT_EQ(it, a.end());
}

TEST(CppField, FindsTheValueOfTheFirstMatchingKey)
{
    Blob b;
    ASSERT_TRUE(b.from_json(R"({"x":"y","y":3,"dup":1,"dup":2,"t":{"in":true}})"));
    const Field t = first_child(b);
    auto y = t.find("y");
    ASSERT_TRUE(y);
    EXPECT_EQ(y->as_int(), 3);  // the value "y" at an odd position is no key
    EXPECT_EQ(t.find("dup")->as_int(), 1);
    auto nested = t.find("t");
    ASSERT_TRUE(nested);
    EXPECT_TRUE(nested->find("in")->as_bool());
    EXPECT_FALSE(t.find("in"));
    EXPECT_FALSE(t.find("3"));
    // The table does have a key "x". Matching it would mean that the search text was cut at its
    // NUL byte and its length ignored.
    EXPECT_FALSE(t.find(std::string_view("x\0z", 3)));
    EXPECT_FALSE(t.find(""));
}

TEST(CppField, AtPointerFollowsJsonPointers)
{
    Blob b;
    ASSERT_TRUE(b.from_json(R"({"net":{"ifs":[{"ssid":"lab"},{"ssid":"home"}]},"a/b":1,"m~n":2})"));
    const Field doc = *b.root().begin();
    EXPECT_EQ(doc.at_pointer("/net/ifs/1/ssid")->as_string(), "home");
    EXPECT_EQ(doc.at_pointer("/a~1b")->as_int(), 1);
    EXPECT_EQ(doc.at_pointer("/m~0n")->as_int(), 2);
    EXPECT_EQ(doc.at_pointer("")->get(), doc.get());
    EXPECT_EQ(b.root().at_pointer("/0/net/ifs/0/ssid")->as_string(), "lab");
    // The view's length counts, not a terminator after it.
    const char text[] = "/net/ifsXYZ";
    EXPECT_EQ(doc.at_pointer(std::string_view(text, 8))->type(), BLOB_FIELD_ARRAY);
    EXPECT_FALSE(doc.at_pointer("/net/ifs/2"));
    // Array indexes follow JSON Pointer, which allows no leading zeros, so "01" does not select
    // element 1 although that element exists.
    EXPECT_FALSE(doc.at_pointer("/net/ifs/01"));
    // Only ~0 and ~1 are escapes in a JSON Pointer, standing for ~ and /. Another character after
    // the tilde makes the whole pointer invalid.
    EXPECT_FALSE(doc.at_pointer("/m~2n"));
    EXPECT_FALSE(doc.at_pointer("net"));
    EXPECT_FALSE(doc.at_pointer(std::string_view("/a\0", 3)));
    EXPECT_FALSE(Field(nullptr).at_pointer(""));
    // find() stays: one key, no pointer syntax.
    EXPECT_EQ(doc.find("a/b")->as_int(), 1);
}

TEST(CppField, TypedLookupsAgreeWithTheCCalls)
{
    Blob b;
    ASSERT_TRUE(b.from_json(R"({"port":8080,"on":true,"min":-9223372036854775808,)"
                            R"("gain":1.5,"pin":"0042","name":"gw","n":null,"list":[1]})"));
    const auto doc = b.document();
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->get(), blob_document(b.get()));
    // Besides plain hits, the list holds the empty pointer for the document itself, an index one
    // past the end, a missing key, and "port" without its leading slash. Wrong types come up too,
    // as every pointer goes through all three lookups.
    const char *const pointers[] = {"/port", "/on",      "/min",  "/gain",   "/pin",
                                    "/name", "/n",       "/list", "/list/0", "/list/1",
                                    "",      "/missing", "port"};
    for (const char *p : pointers) {
        SCOPED_TRACE(p);
        int64_t i = 0;
        double r = 0;
        const bool has_int = blob_field_find_int(doc->get(), p, &i);
        const bool has_real = blob_field_find_real(doc->get(), p, &r);
        const char *s = blob_field_find_string(doc->get(), p);
        // The C calls report a miss through their return value and the C++ ones through an empty
        // optional, so the C result is turned into an optional before comparing.
        EXPECT_EQ(doc->int_at(p), has_int ? std::optional<int64_t>(i) : std::nullopt);
        EXPECT_EQ(doc->real_at(p), has_real ? std::optional<double>(r) : std::nullopt);
        EXPECT_EQ(doc->string_at(p), s ? std::optional<std::string_view>(s) : std::nullopt);
    }
    EXPECT_EQ(doc->int_at("/port").value_or(80), 8080);
    EXPECT_EQ(doc->int_at("/pin").value_or(80), 80);  // digits in a string stay a string
    EXPECT_EQ(doc->real_at("/gain"), 1.5);
    EXPECT_EQ(doc->string_at("/name"), "gw");
    EXPECT_FALSE(doc->string_at(std::string_view("/name\0", 6)));
    EXPECT_FALSE(Field(nullptr).int_at(""));
    EXPECT_FALSE(Field(nullptr).string_at("/name"));
}

TEST(CppBlob, DocumentIsTheRootsOneField)
{
    Blob b;
    EXPECT_FALSE(b.document());
    ASSERT_TRUE(b.from_json("[1,2]"));
    ASSERT_TRUE(b.document());
    EXPECT_EQ(b.document()->get(), (*b.root().begin()).get());
    // The scalar is appended behind the array, so the root now has two fields. document() wants
    // exactly one, so it yields nothing here just as it did for the empty root.
    ASSERT_TRUE(b.from_json("3"));
    EXPECT_FALSE(b.document());
}

TEST(CppField, FindSkipsKeysWithoutValueOrNotStringsAndNonTables)
{
    Blob b;
    {
        Scope t = b.table();
        b.put(5);  // a key that is no string
        b.put("v");
        b.put("k");
        b.put(1);
        b.put("last");  // a key without a value
    }
    {
        Scope a = b.array();
        b.put("k");
        b.put(1);
    }
    auto it = b.root().begin();
    const Field t = *it++;
    EXPECT_EQ(t.find("k")->as_int(), 1);
    // The INT8 key 5 has the single payload byte 0x05, the same as this text. A search that
    // compared bytes without looking at the key's type could take it for a match.
    EXPECT_FALSE(t.find("\x05"));
    EXPECT_FALSE(t.find("last"));
    EXPECT_FALSE((*it).find("k"));
    EXPECT_FALSE(Field(nullptr).find("k"));
}

TEST(CppField, ValidatesSignaturesAsTheCCall)
{
    Blob b;
    ASSERT_TRUE(b.from_json(R"([[1,"a"],{"k":2.5}])"));
    const Field top = first_child(b);
    // The signature describes the field's children, not the field itself: an array of integer and
    // string, then a table with a string key and a float value. On the root the same rule gives
    // "a", one array.
    EXPECT_TRUE(top.validate("[is]{sf}"));
    EXPECT_FALSE(top.validate("[si]"));
    EXPECT_TRUE(b.root().validate("a"));
    EXPECT_FALSE(Field(nullptr).validate(""));
}

TEST(CppField, CheckAcceptsAWellFormedImageAndViewsIt)
{
    Blob b;
    ASSERT_TRUE(b.from_json(R"({"k":[1,"two"]})"));
    const auto image = bytes_of(b);
    auto f = Field::check(image.data(), static_cast<uint32_t>(image.size()));
    ASSERT_TRUE(f);
    // The view points straight into the caller's bytes, so the image must outlive it.
    EXPECT_EQ(f->get(), reinterpret_cast<const blob_field *>(image.data()));
    EXPECT_EQ(f->to_json(), b.to_json());
    EXPECT_EQ(describe(*f), "A(T(s:k,A(i:1,s:two)))");
}

TEST(CppField, CheckRefusesMalformedImages)
{
    Blob b;
    ASSERT_TRUE(b.from_json(R"(["abc",[1]])"));
    auto image = bytes_of(b);
    const auto size = static_cast<uint32_t>(image.size());
    EXPECT_FALSE(Field::check(image.data(), size - 4));  // truncated
    EXPECT_FALSE(Field::check(nullptr, size));
    // The index skips the root, array and string headers, 4 bytes each, and the three letters. It
    // lands on byte 15, the terminator of "abc", while the lengths all stay correct.
    image[4 + 4 + 4 + 3] = 'd';  // the string loses its NUL byte
    EXPECT_FALSE(Field::check(image.data(), size));
}

// ---- JSON ---------------------------------------------------------------------

// Documents whose values survive text and back unchanged.
constexpr const char *kRoundTrip[] = {
    R"({"a":"x","b":-5,"c":[1,2.5,0.1]})",
    R"([{"name":"sensor \"7\"","path":"a/b\\c","tab":"\t"},[],{},-2147483648])",
    R"({"deep":[[[[{"k":[1e300,-0.25,"\u0041"]}]]]],"big":9223372036854775807})",
};

TEST(CppJson, RoundTripReproducesTheFields)
{
    for (const char *doc : kRoundTrip) {
        SCOPED_TRACE(doc);
        Blob first;
        ASSERT_TRUE(first.from_json(doc));
        Blob second;
        ASSERT_TRUE(second.from_json(first.to_json()));
        // second holds one ARRAY with first's top-level fields; so does a
        // copy of first's root.
        Blob expected;
        expected.put(first.root());
        EXPECT_EQ(bytes_of(second), bytes_of(expected));
        // The text of the root is already an array, so parsing it nests everything one level
        // deeper. The first child of second therefore corresponds to the root of first.
        EXPECT_EQ(first_child(second).to_json(), first.to_json());
    }
}

TEST(CppJson, CompactTextIsTheCTextOfTheRoot)
{
    const std::filesystem::path dir = VORMAK_TEST_DATA_DIR "/conformance/roundtrip";
    ASSERT_TRUE(std::filesystem::is_directory(dir));
    for (const std::filesystem::path &path : test_support::json_files_in(dir)) {
        const std::string text = test_support::read_file(path);
        SCOPED_TRACE(path.filename().string());

        blob c;
        blob_init(&c, nullptr, 0);
        const bool parsed = blob_put_json(&c, text.c_str()) == 1;
        Blob b;
        // Refusals have to agree as well, so files that the C call rejects are compared too,
        // though they have no bytes or text to check further.
        EXPECT_EQ(b.from_json(text), parsed);
        if (parsed) {
            EXPECT_EQ(bytes_of(b), bytes_of(c));
            EXPECT_EQ(b.to_json(), c_json(c.buf));
        }
        blob_free(&c);
    }
}

TEST(CppJson, PrettyTextIsWhatTheCDumpPrints)
{
    std::vector<std::string> docs(std::begin(kRoundTrip), std::end(kRoundTrip));
    // Brackets, commas, colons, quotes and backslashes inside strings must not be taken for
    // structure, or the layout would break lines in the middle of a text.
    docs.push_back(R"(["[,]{:}","\\\"[",{"\\":[",",{}]}])");
    docs.push_back(std::string(20, '[') + "1" + std::string(20, ']'));  // deeper than 16 tabs
    for (const auto &doc : docs) {
        SCOPED_TRACE(doc);
        Blob b;
        ASSERT_TRUE(b.from_json(doc));
        EXPECT_EQ(b.to_json(true) + "\n", c_pretty(b.root().get()));
        const Field top = first_child(b);
        EXPECT_EQ(top.to_json(true) + "\n", c_pretty(top.get()));
    }
    Blob empty;
    EXPECT_EQ(empty.to_json(true) + "\n", c_pretty(empty.root().get()));
}

TEST(CppJson, PrettyTextOfANestedTable)
{
    Blob b;
    ASSERT_TRUE(b.from_json(test_support::kWorkedExampleJson));
    // The text is the pretty dump's without its closing newline.
    EXPECT_EQ(b.to_json(true) + "\n", test_support::kWorkedExamplePretty);
    // An empty container is still spread over lines in pretty text, unlike the compact "[]".
    EXPECT_EQ(Blob().to_json(true), "[\n\t\t\n\t]");
}

TEST(CppJson, FieldWithoutTextGivesEmptyText)
{
    // A BINARY field, which has no JSON text, from an image.
    alignas(4) const unsigned char image[] = {0x09, 0x00, 0x00, 0x0c, 0x01, 0x00,
                                              0x00, 0x06, 0xab, 0xcd, 0,    0};
    auto root = Field::check(image, sizeof image);
    ASSERT_TRUE(root);
    // Inside a container the BINARY field is left out and the array still has text. Asked for on
    // its own, the same field gives the empty string.
    EXPECT_EQ(root->to_json(), "[]");
    EXPECT_EQ((*root->begin()).to_json(), "");
    EXPECT_EQ((*root->begin()).to_json(true), "");
}

TEST(CppJson, ChosenTextIsWhatTheOptsCallWrites)
{
    Blob b;
    ASSERT_TRUE(b.from_json(test_support::kWorkedExampleJson));
    EXPECT_EQ(b.to_json(JsonText()), b.to_json());
    // Exact text writes 2.5 and 0.1 where the default writes 2.500000 and 1.000000e-01. The
    // pretty() variants below show that layout and number format are chosen independently.
    EXPECT_EQ(b.to_json(JsonText::exact()), R"([{"a":"x","b":-5,"c":[1,2.5,0.1]}])");
    EXPECT_EQ(b.to_json(JsonText::exact().pretty()),
              "[\n\t{\n\t\t\"a\":\"x\",\n\t\t\"b\":-5,\n\t\t\"c\":[\n\t\t\t1,\n\t\t\t2.5,\n"
              "\t\t\t0.1\n\t\t]\n\t}\n]");
    EXPECT_EQ(b.to_json(JsonText().pretty()),
              "[\n\t{\n\t\t\"a\":\"x\",\n\t\t\"b\":-5,\n\t\t\"c\":[\n"
              "\t\t\t1,\n\t\t\t2.500000,\n\t\t\t1.000000e-01\n\t\t]\n\t}\n]");
    EXPECT_EQ(b.to_json(JsonText(0x4)), "");  // a reserved flag

    // The exact text of the document reads back as the same field.
    const Field top = first_child(b);
    Blob again;
    ASSERT_TRUE(again.from_json(top.to_json(JsonText::exact())));
    EXPECT_EQ(again.to_json(), b.to_json());

    // A BINARY field has an exact text.
    alignas(4) const unsigned char image[] = {0x09, 0x00, 0x00, 0x0c, 0x01, 0x00,
                                              0x00, 0x06, 0xab, 0xcd, 0,    0};
    auto root = Field::check(image, sizeof image);
    ASSERT_TRUE(root);
    // The two payload bytes ab cd are written in Base64: their 16 bits split into q, 8 and 0, and
    // one = pads the group to four characters.
    EXPECT_EQ((*root->begin()).to_json(JsonText::exact()), "\"q80=\"");
}

TEST(CppJson, FailedParseLeavesTheBlobUnchanged)
{
    for (std::string_view bad :
         {std::string_view("[1,2"), std::string_view("{\"a\":[1,{"), std::string_view(""),
          std::string_view("[1]\0[2]", 7), std::string_view("[1] x")}) {
        SCOPED_TRACE(std::string(bad));
        Blob b;
        b.put("before");
        // The parse runs inside a container that is still open, so undoing a failure must restore
        // that container too. The later [3] landing in it shows that the open array is still
        // usable.
        Scope open = b.array();
        const auto image = bytes_of(b);
        // Starts as true so that the expectation below fails if the call inside the lambda does
        // not deliver its result.
        bool parsed = true;
        (void)captured_stdout(
            [&] { parsed = b.from_json(bad); });  // the decoder may report a release
        EXPECT_FALSE(parsed);
        EXPECT_EQ(bytes_of(b), image);
        EXPECT_TRUE(b.from_json("[3]"));
        open.close();
        EXPECT_EQ(b.to_json(), R"(["before",[[3]]])");
    }
}

TEST(CppJson, ErrorRecordSaysWhyATextWasRefused)
{
    struct Row {
        const char *name;
        std::string_view text;
        const char *message;
        uint32_t offset, line, column;
    };
    const Row rows[] = {
        {"accepted", "[1]", nullptr, 0, 0, 0},
        {"second line", "{\"a\":\n [1 2]}",
         "Unexpected character found when decoding array value (2)", 10, 2, 5},
        {"empty", "", "Expected object or value", 0, 1, 1},
        {"NUL byte", std::string_view("[1]\0[2]", 7), "NUL byte in JSON text", 3, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Blob b;
        blob_json_error e = poisoned_error();
        // The accepted row runs through the same check: a success has to leave a null message and
        // zero positions in the record, not whatever it held before.
        EXPECT_EQ(b.from_json(row.text, e), row.message == nullptr);
        expect_record(e, row.message, row.offset, row.line, row.column);
    }
}

TEST(CppJson, ErrorRecordOfAFullBlobNamesTheSizeLimit)
{
    Blob b;
    // The string takes 4 + 9999984 + 1 bytes, padded to 9999992, and 9999996 with the root. The
    // JSON text is valid, so the failure can only come from the size, and it is reported at the
    // start of the text.
    ASSERT_TRUE(b.put(std::string(BLOB_MAX_SIZE - 16, 'x')));
    const auto image = bytes_of(b);
    blob_json_error e{};
    EXPECT_FALSE(b.from_json("[1,2,3]", e));
    expect_record(e, "the blob would reach its size limit of 10000000 bytes", 0, 1, 1);
    EXPECT_EQ(bytes_of(b), image);
}

TEST(CppJson, TextIsTakenByItsLengthNotItsTerminator)
{
    const char text[] = "[1,2][3]";
    Blob b;
    // The view covers just "[1,2]". Reading on to the terminator would meet "[3]" behind it, and
    // trailing text makes a parse fail.
    ASSERT_TRUE(b.from_json(std::string_view(text, 5)));
    EXPECT_EQ(b.to_json(), "[[1,2]]");
}

// ---- Preconditions of the C calls stay ------------------------------------------

TEST(CppPreconditionDeathTest, NullTextStopsAsInC)
{
    Blob b;
    EXPECT_DEATH(b.put(static_cast<const char *>(nullptr)), "Assertion `str' failed");
}

TEST(CppPreconditionDeathTest, NullBytesWithALengthStopAsInC)
{
    Blob b;
    // The expected text is a regular expression, so the bars are escaped; unescaped they would
    // mean alternatives and match far more than this assertion.
    EXPECT_DEATH(b.put(nullptr, 1), "Assertion `data \\|\\| len == 0' failed");
}

TEST(CppPreconditionDeathTest, ReadingANullFieldStopsAsInC)
{
    EXPECT_DEATH(Field(nullptr).as_int(), "Assertion `self' failed");
    // The printed names differ, self and attr, because each message quotes the condition as the C
    // function it comes from spells it.
    EXPECT_DEATH(Field(nullptr).as_string(), "Assertion `attr' failed");
}

}  // namespace
