// Every file of the conformance corpus through blob_put_json: no crash, no
// sanitizer report, no leak, a well-formed blob afterwards, and the outcome
// (accepted, or rejected with the decoder's message and position) equal to
// the one recorded in conformance_results.tsv, so that any change of
// behaviour shows up as a changed row.
//
// To rewrite the table from the current behaviour, run the suite with
// VORMAK_UPDATE_CONFORMANCE=1 in the environment; lines starting with '#'
// are kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "vormak/blob.h"
#include "vormak/blob_json.h"
#include "vormak/json_decode.h"

namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = fs::path(VORMAK_TEST_DATA_DIR) / "conformance";
const fs::path kTable = fs::path(VORMAK_SOURCE_DIR) / "tests" / "conformance_results.tsv";

using test_support::read_file;
using test_support::well_formed;

// The corpus files as paths relative to it, in the table's order.
std::vector<std::string> corpus_files()
{
    std::vector<std::string> out;
    for (const fs::path &p : test_support::json_files_below(kCorpus))
        out.push_back(fs::relative(p, kCorpus).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}

// Callbacks that build nothing: the decoder's own verdict on the text.
JsonHandle any(void *)
{
    return reinterpret_cast<JsonHandle>(1);
}
JsonHandle any_string(void *ud, char *, char *)
{
    return any(ud);
}
JsonHandle any_int(void *ud, int32_t)
{
    return any(ud);
}
JsonHandle any_long(void *ud, int64_t)
{
    return any(ud);
}
JsonHandle any_ulong(void *ud, uint64_t)
{
    return any(ud);
}
JsonHandle any_double(void *ud, double)
{
    return any(ud);
}
int no_key(void *, JsonHandle, JsonHandle, JsonHandle)
{
    return 1;
}
int no_item(void *, JsonHandle, JsonHandle)
{
    return 1;
}
void no_release(void *, JsonHandle) {}

// "message<TAB>offset" of the decoder's failure for the text, where offset
// is that of errorPosition from the text's start (-1: one byte before it).
std::string decoder_failure(const char *text)
{
    JsonDecoder dec = {any_string,   no_key,     no_item,    any,         any,
                       any,          any,        any,        any_int,     any_long,
                       any_ulong,    any_double, no_release, std::malloc, std::free,
                       std::realloc, nullptr,    nullptr,    1,           nullptr};
    const JsonHandle h = JSON_DecodeObject(&dec, text, std::strlen(text));
    if (h && !dec.errorMessage)
        return "-\t-";
    if (!dec.errorMessage)
        return "(no message)\t-";
    return std::string(dec.errorMessage) + "\t" + std::to_string(dec.errorPosition - text);
}

// One row: file, accepted/rejected, message, offset.
std::string row_for(const std::string &name)
{
    const std::string text = read_file(kCorpus / name);
    blob b;
    blob_init(&b, nullptr, 0);
    const int r = blob_put_json(&b, text.c_str());
    EXPECT_TRUE(well_formed(b)) << name;
    blob_free(&b);
    return name + "\t" + (r ? "accepted" : "rejected") + "\t" + decoder_failure(text.c_str());
}

std::string comments_of(const std::string &table)
{
    std::istringstream in(table);
    std::string line, out;
    while (std::getline(in, line))
        if (!line.empty() && line[0] == '#')
            out += line + "\n";
    return out;
}

std::string rows_of(const std::string &table)
{
    std::istringstream in(table);
    std::string line, out;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            out += line + "\n";
    return out;
}

TEST(Conformance, EveryCorpusFileGivesTheRecordedOutcome)
{
    const std::vector<std::string> files = corpus_files();
    ASSERT_GT(files.size(), 300u);
    std::string actual = "file\tresult\tmessage\toffset\n";
    for (const std::string &f : files)
        actual += row_for(f) + "\n";

    const std::string table = read_file(kTable);
    if (std::getenv("VORMAK_UPDATE_CONFORMANCE")) {
        std::ofstream(kTable, std::ios::binary) << comments_of(table) << actual;
        GTEST_SKIP() << "table rewritten: " << kTable;
    }
    EXPECT_EQ(rows_of(table), actual);
}

// Accepted files decode without a message, rejected ones with one: the table
// never records a blob failure the decoder does not see.
TEST(Conformance, TableAgreesWithItself)
{
    std::istringstream in(rows_of(read_file(kTable)));
    std::string line;
    std::getline(in, line);  // header
    int rows = 0;
    while (std::getline(in, line)) {
        std::istringstream cols(line);
        std::string file, result, message;
        std::getline(cols, file, '\t');
        std::getline(cols, result, '\t');
        std::getline(cols, message, '\t');
        EXPECT_EQ(result == "accepted", message == "-") << line;
        ++rows;
    }
    EXPECT_GT(rows, 300);
}

}  // namespace
