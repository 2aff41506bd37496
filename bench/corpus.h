// The three benchmark documents, loaded once per program.
#ifndef VORMAK_BENCH_CORPUS_H
#define VORMAK_BENCH_CORPUS_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

struct Document {
    std::string name;  // file name without ".json"
    std::string text;  // the file's bytes; std::string keeps a NUL after them
};

inline std::string read_file(const std::string &path)
{
    std::string out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        out.append(chunk, n);
    std::fclose(f);
    return out;
}

// One of the benchmark documents by file name ("canada.json"...).
inline std::string read_document(const std::string &file_name)
{
    return read_file(std::string(VORMAK_BENCH_DATA_DIR) + "/" + file_name);
}

// canada: mostly numbers; citm_catalog: integers and short keys;
// twitter: strings, many of them non-ASCII.
inline const std::vector<Document> &corpus()
{
    static const std::vector<Document> docs = [] {
        std::vector<Document> v;
        for (const char *name : {"canada", "citm_catalog", "twitter"})
            v.push_back({name, read_document(std::string(name) + ".json")});
        return v;
    }();
    return docs;
}

}  // namespace bench

#endif
