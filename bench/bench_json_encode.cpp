// Encoding speed of JSON_EncodeObject over in-memory value trees built from
// the benchmark documents (the compact tree of tree.h, which the comparison
// with RapidJSON's Writer walks too). Throughput is bytes of output text per
// second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "corpus.h"
#include "tree.h"
#include "utf8.h"
#include "vormak/json_encode.h"

namespace {

// ---- A small reader and the values it reads (not timed) ----

// A member's name is kept in the member itself.
struct Value {
    int kind = JSON_KIND_NULL;
    // Kept beside the union rather than in it, and meaningful for JSON_KIND_INT only; for wider
    // integers it holds a truncated copy.
    int32_t i32 = 0;
    // The three share storage, and kind tells which one was written. The initialiser on d makes a
    // new Value zero.
    union {
        int64_t i64;
        uint64_t u64;
        double d = 0;
    };
    std::string text;
    std::string name;
    std::vector<Value> children;
};

class Reader {
public:
    // Keeps pointers into text without copying it, so the string must outlive the reader.
    explicit Reader(const std::string &text) : p_(text.c_str()), end_(p_ + text.size()) {}

    // Reads one value at p_ and leaves p_ just past it, choosing the form by the first character
    // that is not white space. Arrays and objects call back into it for their children, so the
    // call depth follows the nesting. On false, v may be partly filled. Text after the value is
    // not looked at.
    bool read(Value &v)
    {
        skip();
        if (p_ >= end_) {
            return false;
        }
        switch (*p_) {
        case '{': return readObject(v);
        case '[': return readArray(v);
        case '"': v.kind = JSON_KIND_UTF8; return readString(v.text);
        case 't': v.kind = JSON_KIND_TRUE; return literal("true");
        case 'f': v.kind = JSON_KIND_FALSE; return literal("false");
        case 'n': v.kind = JSON_KIND_NULL; return literal("null");
        default: return readNumber(v);
        }
    }

private:
    void skip()
    {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) {
            ++p_;
        }
    }

    bool literal(const char *word)
    {
        const size_t n = std::strlen(word);
        // The length is compared first so that memcmp stays inside the text: "tru" at the end has
        // 3 characters where 4 are needed, and fails.
        if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) {
            return false;
        }
        p_ += n;
        return true;
    }

    // Takes the longest run of characters that can occur in a number and leaves the conversion to
    // the C library; the grammar is not checked. An empty run is the failure case, which is also
    // how read rejects an unexpected character.
    bool readNumber(Value &v)
    {
        const char *start = p_;
        bool integral = true;
        while (p_ < end_ && std::strchr("+-0123456789.eE", *p_) != nullptr) {
            // One point or exponent makes the number a double, so 1e3 is a double although its
            // value is whole.
            integral = integral && *p_ != '.' && *p_ != 'e' && *p_ != 'E';
            ++p_;
        }
        if (p_ == start) {
            return false;
        }
        const std::string token(start, p_);
        if (!integral) {
            v.kind = JSON_KIND_DOUBLE;
            v.d = std::strtod(token.c_str(), nullptr);
        } else if (token[0] == '-') {
            v.i64 = std::strtoll(token.c_str(), nullptr, 10);
            // A negative number is an INT down to -2147483648 and a LONG below that.
            v.kind = v.i64 >= INT32_MIN ? JSON_KIND_INT : JSON_KIND_LONG;
            v.i32 = static_cast<int32_t>(v.i64);
        } else {
            v.u64 = std::strtoull(token.c_str(), nullptr, 10);
            // The narrowest kind that holds the value wins: 2147483647 is an INT, 2147483648 a
            // LONG, and 10000000000000000000, above INT64_MAX, a ULONG.
            v.kind = v.u64 <= INT32_MAX   ? JSON_KIND_INT
                     : v.u64 <= INT64_MAX ? JSON_KIND_LONG
                                          : JSON_KIND_ULONG;
            v.i32 = static_cast<int32_t>(v.u64);
        }
        return true;
    }

    static void putUtf8(std::string &out, unsigned cp)
    {
        char buf[4];
        // utf8_encode fills buf and returns the byte count; both arguments are evaluated before
        // append copies the bytes.
        out.append(buf, vormak::utf8_encode(cp, buf));
    }

    bool hex4(unsigned &unit)
    {
        if (end_ - p_ < 4) {
            return false;
        }
        // The fifth character is the NUL that stops strtoul after four digits.
        char digits[5] = {p_[0], p_[1], p_[2], p_[3], 0};
        unit = static_cast<unsigned>(std::strtoul(digits, nullptr, 16));
        p_ += 4;
        return true;
    }

    // Expects p_ on the opening quote and leaves it past the closing one. Text is appended to out,
    // so out must come in empty. Bytes other than escapes are copied unchanged, UTF-8 included.
    bool readString(std::string &out)
    {
        ++p_;  // opening quote
        while (p_ < end_ && *p_ != '"') {
            if (*p_ != '\\') {
                out += *p_++;
                continue;
            }
            if (++p_ >= end_) {
                return false;
            }
            const char c = *p_++;
            unsigned unit = 0;
            switch (c) {
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u':
                if (!hex4(unit)) {
                    return false;
                }
                // A high surrogate is joined with the escape that follows. The six characters
                // tested for are a backslash, a u and four digits, so the second hex4 cannot run
                // out of text.
                if (unit >= 0xD800 && unit < 0xDC00 && end_ - p_ >= 6 && p_[0] == '\\' &&
                    p_[1] == 'u') {
                    p_ += 2;
                    unsigned low = 0;
                    if (!hex4(low)) {
                        return false;
                    }
                    // For D83D and DE00: 0x3D shifted left by 10 is 0xF400, the low half adds
                    // 0x200, and with 0x10000 the result is 0x1F600.
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                }
                putUtf8(out, unit);
                break;
            // Quote, backslash and slash stand for themselves after a backslash.
            default: out += c; break;
            }
        }
        // The loop also ends when the text does; without a closing quote the string is a failure.
        if (p_ >= end_) {
            return false;
        }
        ++p_;  // closing quote
        return true;
    }

    bool readArray(Value &v)
    {
        v.kind = JSON_KIND_ARRAY;
        ++p_;
        skip();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            // The child is created first and read in place, which avoids copying whole subtrees.
            // After a comma another value is required, so "[1,]" fails when readNumber meets the
            // bracket.
            v.children.emplace_back();
            if (!read(v.children.back())) {
                return false;
            }
            skip();
            if (p_ < end_ && *p_ == ',') {
                ++p_;
                continue;
            }
            if (p_ < end_ && *p_ == ']') {
                ++p_;
                return true;
            }
            return false;
        }
    }

    bool readObject(Value &v)
    {
        v.kind = JSON_KIND_OBJECT;
        ++p_;
        skip();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            skip();
            v.children.emplace_back();
            // The reference holds until the next emplace_back on this vector; reading the member
            // adds only to the member's own children.
            Value &member = v.children.back();
            if (p_ >= end_ || *p_ != '"' || !readString(member.name)) {
                return false;
            }
            skip();
            if (p_ >= end_ || *p_++ != ':') {
                return false;
            }
            // Fills the kind and value of the same Value whose name was just read; name is left
            // alone.
            if (!read(member)) {
                return false;
            }
            skip();
            if (p_ < end_ && *p_ == ',') {
                ++p_;
                continue;
            }
            if (p_ < end_ && *p_ == '}') {
                ++p_;
                return true;
            }
            return false;
        }
    }

    const char *p_;
    const char *end_;
};

// ---- The tree the encoder walks (tree.h), built from the reader's values ----

void compact(const Value &v, bench::Node &n, bench::Tree &tree)
{
    // Strings and containers are handed to the tree's setters and return; the scalars break out to
    // the shared assignment of kind at the end. True, false and null have nothing but their kind
    // to store.
    switch (v.kind) {
    case JSON_KIND_UTF8: tree.set_string(n, v.text.data(), v.text.size()); return;
    case JSON_KIND_ARRAY: {
        bench::Node *items = tree.set_container(n, v.kind, v.children.size());
        for (size_t k = 0; k < v.children.size(); ++k) {
            compact(v.children[k], items[k], tree);
        }
        return;
    }
    case JSON_KIND_OBJECT: {
        // The count passed is that of members, but two nodes are used for each, name then value: 3
        // members fill items[0] to items[5].
        bench::Node *items = tree.set_container(n, v.kind, v.children.size());
        for (size_t k = 0; k < v.children.size(); ++k) {
            const Value &member = v.children[k];
            tree.set_string(items[2 * k], member.name.data(), member.name.size());
            compact(member, items[2 * k + 1], tree);
        }
        return;
    }
    case JSON_KIND_INT: n.i = v.i32; break;
    case JSON_KIND_LONG: n.i = v.i64; break;
    // The bits are kept and the kind marks them as unsigned: 10000000000000000000 is held as
    // -8446744073709551616.
    case JSON_KIND_ULONG: n.i = static_cast<int64_t>(v.u64); break;
    case JSON_KIND_DOUBLE: n.d = v.d; break;
    default: break;
    }
    n.kind = v.kind;
}

JsonEncoder makeEncoder(int indentWidth, int asciiOnly)
{
    JsonEncoder enc = bench::tree_callbacks();
    enc.decimalPlaces = JSON_ENCODE_MAX_DECIMAL_PLACES;
    enc.indentWidth = indentWidth;
    enc.asciiOnly = asciiOnly;
    return enc;
}

// Builds the tree of a document on first use and returns the same one afterwards. An unreadable
// document aborts the program, since there would be nothing to measure.
bench::Tree &document(const char *name)
{
    // The trees sit behind unique_ptr so that references already returned stay valid when the
    // vector grows and moves its entries.
    static std::vector<std::pair<std::string, std::unique_ptr<bench::Tree>>> cache;
    for (const auto &entry : cache) {
        if (entry.first == name) {
            return *entry.second;
        }
    }
    Value root;
    // The temporary string lives until the end of this full expression, long enough for the Reader
    // that points into it.
    if (!Reader(bench::read_document(name)).read(root)) {
        std::fprintf(stderr, "cannot read %s\n", name);
        std::abort();
    }
    auto tree = std::make_unique<bench::Tree>();
    compact(root, tree->root(), *tree);
    cache.emplace_back(name, std::move(tree));
    return *cache.back().second;
}

// The first argument in the Args lists below indexes this array, so its order must not change
// without them.
const char *const kFiles[] = {"canada.json", "citm_catalog.json", "twitter.json"};

// Arguments: file index, indent width, asciiOnly, caller buffer (1) or heap (0).
void BM_Encode(benchmark::State &state)
{
    const char *file = kFiles[state.range(0)];
    bench::Node &root = document(file).root();
    JsonEncoder enc =
        makeEncoder(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
    const bool callerBuffer = state.range(3) != 0;

    // An untimed encoding to the heap shows whether the tree can be encoded and gives the output
    // length, which sizes the buffer and the throughput.
    char *first = JSON_EncodeObject(&root, &enc, nullptr, 0);
    if (first == nullptr) {
        state.SkipWithError(enc.errorMessage);
        return;
    }
    const size_t length = static_cast<size_t>(enc.outCursor - enc.outStart - 1);
    enc.freeFunc(first);
    // Twice the text plus 4096 bytes, so 1000 bytes of text get 6096. In heap mode the vector
    // stays empty, and the encoder receives a null pointer and size 0.
    std::vector<char> buffer(callerBuffer ? 2 * length + 4096 : 0);

    for (auto _ : state) {
        char *out =
            JSON_EncodeObject(&root, &enc, callerBuffer ? buffer.data() : nullptr, buffer.size());
        benchmark::DoNotOptimize(out);
        // Only a block the encoder allocated may be freed; out can also point into buffer, which
        // belongs to the vector.
        if (enc.outOnHeap) {
            enc.freeFunc(out);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(length));
    state.SetLabel(std::string(file) + (state.range(1) ? " indented" : "") +
                   (state.range(2) ? " ascii-only" : "") + (callerBuffer ? "" : " heap"));
}

BENCHMARK(BM_Encode)
    ->ArgNames({"file", "indent", "ascii", "buffer"})
    ->Args({0, 0, 0, 1})
    ->Args({1, 0, 0, 1})
    ->Args({2, 0, 0, 1})
    ->Args({0, 0, 0, 0})
    ->Args({1, 0, 0, 0})
    ->Args({2, 0, 0, 0})
    ->Args({2, 0, 1, 1})
    ->Args({1, 2, 0, 1})
    ->Args({2, 2, 0, 1});

}  // namespace

BENCHMARK_MAIN();
