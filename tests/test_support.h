// Helpers the GoogleTest suites share: a blob that frees itself, byte views
// of memory and roots, whole files and corpus listings, captured standard
// output and the compact JSON text of a field.
#ifndef VORMAK_TESTS_TEST_SUPPORT_H
#define VORMAK_TESTS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
inline constexpr char kWorkedExampleCompact[] = R"([{"a":"x","b":-5,"c":[1,2.500000,1.000000e-01]}])";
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
inline Bytes root_bytes(const blob &b) { return bytes_at(b.buf, blob_field_raw_pad_len(b.buf)); }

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
