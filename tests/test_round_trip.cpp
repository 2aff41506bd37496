// JSON -> blob -> JSON -> blob over the conformance and benchmark documents:
// both blobs hold the same tree. Strings and integers match exactly; a real
// matches the first blob's value as far as its printed form keeps it ("%f"
// for FLOAT32, six decimals; "%Le" for FLOAT64, seven significant digits).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "test_support.h"
#include "vormak/blob.h"
#include "vormak/blob_json.h"

namespace {

namespace fs = std::filesystem;

using test_support::Blob;
using test_support::is_real;
using test_support::json_files_in;
using test_support::printed_real;
using test_support::read_file;

::testing::AssertionResult same_tree(const blob_field *a, const blob_field *b, const std::string &at)
{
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
            return ::testing::AssertionFailure() << at << ": string \"" << blob_field_get_string(a)
                                                 << "\" came back as \"" << blob_field_get_string(b)
                                                 << "\"";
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
        for (int i = 0; ca || cb; ++i) {
            if (!ca || !cb)
                return ::testing::AssertionFailure() << at << ": child count differs at " << i;
            auto r = same_tree(ca, cb, at + "/" + std::to_string(i));
            if (!r)
                return r;
            ca = blob_field_next_child(a, ca);
            cb = blob_field_next_child(b, cb);
        }
        break;
    }
    default:
        return ::testing::AssertionFailure() << at << ": unexpected type " << ta;
    }
    return ::testing::AssertionSuccess();
}

// The text goes into a first blob, whose root is written as JSON and parsed
// into a second blob; the second root holds that JSON array as its one child.
void round_trip(const std::string &text)
{
    Blob first;
    ASSERT_EQ(blob_put_json(&first.b, text.c_str()), 1);
    char *json = blob_field_to_json(first.b.buf);
    ASSERT_NE(json, nullptr);
    Blob second;
    EXPECT_EQ(blob_put_json(&second.b, json), 1) << json;
    std::free(json);
    const blob_field *copy = blob_field_first_child(second.b.buf);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(blob_field_next_child(second.b.buf, copy), nullptr);
    EXPECT_TRUE(same_tree(first.b.buf, copy, ""));
}

TEST(RoundTripTest, EveryAcceptedConformanceFileComesBackAsTheSameTree)
{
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

}  // namespace
