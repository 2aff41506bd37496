// Helpers the GoogleTest suites share: a blob that frees itself, byte views
// of memory and roots, whole files and corpus listings, captured standard
// output, the compact JSON text of a field, the error record of a refused
// text, and the well-formedness of a blob.
#ifndef VORMAK_TESTS_TEST_SUPPORT_H
#define VORMAK_TESTS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "field_tree.h"
#include "vormak/blob.h"
#include "vormak/blob_json.h"

namespace test_support {

namespace fs = std::filesystem;

using Bytes = std::vector<unsigned char>;

// The worked example: a document, the compact text of the root blob_put_json
// builds from it, and that root's indented text as the pretty dump prints it.
inline constexpr char kWorkedExampleJson[] = R"({"a":"x","b":-5,"c":[1,2.5,0.1]})";
inline constexpr char kWorkedExampleCompact[] =
    R"([{"a":"x","b":-5,"c":[1,2.500000,1.000000e-01]}])";
inline constexpr char kWorkedExamplePretty[] = "[\n"
                                               "\t\t{\n"
                                               "\t\t\t\"a\":\"x\",\n"
                                               "\t\t\t\"b\":-5,\n"
                                               "\t\t\t\"c\":[\n"
                                               "\t\t\t\t1,\n"
                                               "\t\t\t\t2.500000,\n"
                                               "\t\t\t\t1.000000e-01\n"
                                               "\t\t\t]\n"
                                               "\t\t}\n"
                                               "\t]\n";

// A 32-bit big-endian word of the blob format, its length and type bits, and
// a length padded to a multiple of 4: read here byte by byte, apart from the
// library's own readers.
inline uint32_t word_at(const unsigned char *p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
inline uint32_t raw_len_at(const unsigned char *p)
{
    return word_at(p) & 0xFFFFFF;
}
inline int type_at(const unsigned char *p)
{
    return static_cast<int>(word_at(p) >> 24 & 0x7F);
}
inline uint32_t padded(uint32_t n)
{
    return (n + 3) & ~3u;
}

// The fields in [p, p + len) tile the range exactly, and so do the children
// of every container among them; at is the range's offset in the root.
inline ::testing::AssertionResult fields_tile(const unsigned char *p, uint32_t len, uint32_t at)
{
    uint32_t pos = 0;
    while (pos < len) {
        const unsigned char *f = p + pos;
        if (len - pos < 4)
            return ::testing::AssertionFailure() << "truncated header at " << at + pos;
        const uint32_t raw = raw_len_at(f);
        const int type = type_at(f);
        if (raw < 4 || padded(raw) > len - pos)
            return ::testing::AssertionFailure() << "bad length " << raw << " at " << at + pos;
        if (type == BLOB_FIELD_ARRAY || type == BLOB_FIELD_TABLE) {
            if (raw % 4)
                return ::testing::AssertionFailure() << "container length " << raw;
            auto inner = fields_tile(f + 4, raw - 4, at + pos + 4);
            if (!inner)
                return inner;
        } else if (type < BLOB_FIELD_BINARY || type > BLOB_FIELD_FLOAT64) {
            return ::testing::AssertionFailure() << "type " << type << " at " << at + pos;
        }
        pos += padded(raw);
    }
    return ::testing::AssertionSuccess();
}

// A blob as the appends leave it: an ARRAY root whose length is a multiple
// of 4 below the capacity, its fields tiling it exactly (every container
// closed), and each of the root's children accepted by blob_field_check. The
// checker enters at most 1024 container levels and the deepest accepted
// text has 1024 below the root, so the root's children are checked one by
// one.
inline ::testing::AssertionResult well_formed(const blob &b)
{
    const auto *p = reinterpret_cast<const unsigned char *>(b.buf);
    const uint32_t raw = raw_len_at(p);
    if (type_at(p) != BLOB_FIELD_ARRAY || raw % 4 || raw >= b.capacity)
        return ::testing::AssertionFailure() << "bad root header " << word_at(p);
    auto tiled = fields_tile(p + 4, raw - 4, 4);
    if (!tiled)
        return tiled;
    const blob_field *root = b.buf;
    for (blob_field *c = blob_field_first_child(root); c; c = blob_field_next_child(root, c)) {
        const auto *at = reinterpret_cast<const unsigned char *>(c);
        if (!blob_field_check(c, static_cast<uint32_t>(p + raw - at)))
            return ::testing::AssertionFailure() << "child at " << at - p << " fails the check";
    }
    return ::testing::AssertionSuccess();
}

// A blob record initialised as blob_init(&b, data, size) and freed on scope exit.
struct Blob {
    blob b{};
    explicit Blob(uint32_t size = 0, const void *data = nullptr) { blob_init(&b, data, size); }
    ~Blob() { blob_free(&b); }
    Blob(const Blob &) = delete;
    Blob &operator=(const Blob &) = delete;
    blob_field *root() const { return b.buf; }
    blob_field *first_child() const { return blob_field_first_child(b.buf); }
};

inline Bytes bytes_at(const void *p, size_t n)
{
    const auto *b = static_cast<const unsigned char *>(p);
    return Bytes(b, b + n);
}

// The used part of a blob: its root's padded extent.
inline Bytes root_bytes(const blob &b)
{
    return bytes_at(b.buf, blob_field_raw_pad_len(b.buf));
}

inline std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The .json files directly in dir whose names start with prefix, sorted.
inline std::vector<fs::path> json_files_in(const fs::path &dir, const char *prefix = "")
{
    std::vector<fs::path> out;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() == ".json" &&
            e.path().filename().string().rfind(prefix, 0) == 0)
            out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// The .json files anywhere below dir, sorted.
inline std::vector<fs::path> json_files_below(const fs::path &dir)
{
    std::vector<fs::path> out;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() == ".json")
            out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// What fn writes on standard output.
template <class Fn>
std::string captured_stdout(Fn fn)
{
    testing::internal::CaptureStdout();
    fn();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// What a failed append must leave exactly as it was.
struct Snapshot {
    uint32_t capacity;
    const blob_field *buf;
    Bytes root;

    explicit Snapshot(const blob &b) : capacity(b.capacity), buf(b.buf), root(root_bytes(b)) {}
    bool operator==(const Snapshot &o) const
    {
        return capacity == o.capacity && buf == o.buf && root == o.root;
    }
};

// An error record full of junk, so that a member the call leaves unset shows.
inline blob_json_error poisoned_error()
{
    blob_json_error e;
    std::memset(&e, 0xA5, sizeof e);
    return e;
}

// The whole record as expected: message null when the text was accepted.
inline void expect_record(const blob_json_error &e, const char *message, uint32_t offset,
                          uint32_t line, uint32_t column)
{
    if (message)
        EXPECT_STREQ(e.message, message);
    else
        EXPECT_EQ(e.message, nullptr);
    EXPECT_EQ(e.offset, offset);
    EXPECT_EQ(e.line, line);
    EXPECT_EQ(e.column, column);
}

// Prints how many allocation points an operation run under fault injection
// reached (fault_injection.h), and records it with the test's results.
inline void report_points(const char *operation, long points)
{
    std::printf("[ points   ] %s: %ld allocation points\n", operation, points);
    ::testing::Test::RecordProperty(operation, static_cast<int>(points));
}

// A document of some size: nested tables and arrays (none empty), strings
// longer than the decoder's stack scratch, integers of every width, reals.
inline std::string nested_document()
{
    std::string doc = "{\"name\":\"fault injection\",\"items\":[";
    for (int i = 0; i < 300; ++i) {
        if (i)
            doc += ',';
        doc += "{\"id\":" + std::to_string(i * 7919) +
               ",\"big\":" + std::to_string(int64_t{1} << (i % 63)) +
               ",\"real\":" + std::to_string(i) + ".25,\"tags\":[\"" +
               std::string(static_cast<size_t>(i % 90), 'x') + "\",true,null,-" +
               std::to_string(i) + "]}";
    }
    doc += "],\"last\":[[1,[2,[3]]]]}";
    return doc;
}

// blob_field_to_json's text, or "(null)" for a null result.
inline std::string to_json(const blob_field *f)
{
    char *text = blob_field_to_json(f);
    std::string s = text ? text : "(null)";
    std::free(text);
    return s;
}

}  // namespace test_support

#endif
