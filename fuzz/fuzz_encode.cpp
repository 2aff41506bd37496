// The encoder over value trees and settings built from arbitrary bytes.
//
// Input: six bytes of settings, then the tree in preorder. Each value starts
// with one byte: its low four bits pick the kind (below), its high four bits
// the number of children of a container. Scalars take their content from
// the bytes that follow; missing bytes read as zero.
//
// The callbacks check the order the encoder calls them in; the allocation
// callbacks count blocks and can fail the k-th allocation. A successful run
// must give a NUL-terminated text that, for trees of plain values with ASCII
// strings and names, the decoder reads back value for value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vormak/json_decode.h"
#include "vormak/json_encode.h"

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "encoder misuse: %s\n", what);
    std::abort();
}

struct Node {
    int kind = JSON_KIND_NULL;
    int64_t integer = 0;
    double real = 0;
    std::string text;          // string content
    bool null_string = false;  // getString returns null
    std::string name;          // member name when the parent is an object
    bool null_name = false;    // getChildName returns null
    std::vector<std::unique_ptr<Node>> children;
    // Call log.
    JsonTypeContext *ctx = nullptr;
    int begun = 0, ended = 0, children_ended = 0;
    size_t next = 0;  // children handed out by nextChild
    bool exhausted = false;
};

class Reader {
public:
    Reader(const uint8_t *p, size_t n) : p_(p), end_(p + n) {}
    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    uint64_t bytes(int n)
    {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | byte();
        return v;
    }
    bool empty() const { return p_ >= end_; }

private:
    const uint8_t *p_, *end_;
};

constexpr int kMaxNodes = 5000;
constexpr int kMaxLevels = 1100;

// Escaped in either mode, ASCII text always reads back; bytes above it may
// not (the escapers pass some through, and may write lone surrogates).
bool ascii(const std::string &s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

struct Builder {
    Reader in;
    int nodes = 0;
    bool plain = true;  // only kinds that write a value, named members, ASCII text
    int deepest = 0;    // container levels

    std::unique_ptr<Node> value(int level, bool member)
    {
        auto n = std::make_unique<Node>();
        ++nodes;
        if (member) {
            n->null_name = in.byte() == 0xff;
            plain = plain && !n->null_name;
            const int len = in.byte() % 16;
            for (int i = 0; i < len; ++i)
                n->name.push_back(static_cast<char>(in.byte()));
            plain = plain && ascii(n->name);
        }
        const uint8_t b = in.byte();
        switch (b & 0x0f) {
        case 3:
            n->kind = JSON_KIND_INT;
            n->integer = static_cast<int32_t>(in.bytes(4));
            break;
        case 4:
            n->kind = JSON_KIND_LONG;
            n->integer = static_cast<int64_t>(in.bytes(8));
            break;
        case 5:
            n->kind = JSON_KIND_ULONG;
            n->integer = static_cast<int64_t>(in.bytes(8));
            break;
        case 6: {
            n->kind = JSON_KIND_DOUBLE;
            const uint64_t bits = in.bytes(8);
            std::memcpy(&n->real, &bits, sizeof bits);
            // Written with "%.15e", the largest doubles round up beyond the
            // double range, which the decoder refuses.
            plain = plain && (n->real < 1e308 && n->real > -1e308);
            break;
        }
        case 7: {
            n->kind = JSON_KIND_UTF8;
            const int len = in.byte();
            for (int i = 0; i < len; ++i)
                n->text.push_back(static_cast<char>(in.byte()));
            plain = plain && ascii(n->text);
            break;
        }
        case 8:
        case 9: {
            n->kind = (b & 0x0f) == 8 ? JSON_KIND_ARRAY : JSON_KIND_OBJECT;
            if (level + 1 > deepest)
                deepest = level + 1;
            const int count = b >> 4;
            for (int i = 0; i < count && nodes < kMaxNodes && level < kMaxLevels && !in.empty();
                 ++i)
                n->children.push_back(value(level + 1, n->kind == JSON_KIND_OBJECT));
            break;
        }
        case 10:
            n->kind = JSON_KIND_INVALID;
            plain = false;
            break;
        case 11:
            n->kind = 11;
            plain = false;
            break;
        case 12:
            n->kind = -1;
            plain = false;
            break;
        case 13:
            n->kind = JSON_KIND_UTF8;
            n->null_string = true;
            plain = false;
            break;
        case 14: {
            // A long string: a run of one byte, up to 64 KiB.
            n->kind = JSON_KIND_UTF8;
            const size_t len = in.bytes(2);
            n->text.assign(len, static_cast<char>(in.byte()));
            plain = plain && ascii(n->text);
            break;
        }
        case 15: {
            // A chain of single-item arrays, up to 2040 deep, around a number.
            const int chain = in.byte() * 8;
            n->kind = JSON_KIND_INT;
            for (int i = 0; i < chain && nodes < kMaxNodes; ++i) {
                auto outer = std::make_unique<Node>();
                ++nodes;
                outer->kind = JSON_KIND_ARRAY;
                outer->children.push_back(std::move(n));
                n = std::move(outer);
            }
            if (chain && level + chain > deepest)
                deepest = level + chain;
            if (member) {
                // The name belongs to the outermost value.
                Node *inner = n.get();
                while (!inner->children.empty())
                    inner = inner->children[0].get();
                std::swap(n->name, inner->name);
                std::swap(n->null_name, inner->null_name);
            }
            break;
        }
        default: n->kind = b & 0x0f; break;  // null, true, false
        }
        return n;
    }
};

Node *node(void *obj)
{
    return static_cast<Node *>(obj);
}

struct Run {
    long fail_at = 0;  // allocation that returns null; 0: none
    long allocations = 0;
    long live = 0;
    void *user_data = nullptr;
};
Run *g_run = nullptr;  // the allocation callbacks take no user data

void *on_malloc(size_t size)
{
    if (++g_run->allocations == g_run->fail_at)
        return nullptr;
    void *p = std::malloc(size ? size : 1);
    if (p)
        ++g_run->live;
    return p;
}

void *on_realloc(void *p, size_t size)
{
    if (!p)
        fail("realloc of no block");
    if (++g_run->allocations == g_run->fail_at)
        return nullptr;
    return std::realloc(p, size ? size : 1);
}

void on_free(void *p)
{
    if (p)
        --g_run->live;
    std::free(p);
}

void check_ctx(Node *n, JsonTypeContext *ctx)
{
    if (n->begun != 1 || n->ctx != ctx)
        fail("callback for a value not begun, or with another context");
    if (n->ended)
        fail("callback after endValue");
}

void begin_value(void *obj, JsonTypeContext *ctx, JsonEncoder *enc)
{
    Node *n = node(obj);
    if (n->begun++)
        fail("value begun twice");
    if (ctx->userData != g_run->user_data || enc->userData != g_run->user_data)
        fail("context without the encoder's userData");
    n->ctx = ctx;
    ctx->kind = n->kind;
}

void end_value(void *obj, JsonTypeContext *ctx)
{
    Node *n = node(obj);
    check_ctx(n, ctx);
    if ((n->kind == JSON_KIND_ARRAY || n->kind == JSON_KIND_OBJECT) && !n->children_ended)
        fail("container ended before endChildren");
    ++n->ended;
}

const char *get_string(void *obj, JsonTypeContext *ctx, size_t *length)
{
    Node *n = node(obj);
    check_ctx(n, ctx);
    if (n->kind != JSON_KIND_UTF8)
        fail("getString of another kind");
    *length = n->text.size();
    return n->null_string ? nullptr : n->text.data();
}

int64_t get_long(void *obj, JsonTypeContext *ctx)
{
    check_ctx(node(obj), ctx);
    return node(obj)->integer;
}

uint64_t get_ulong(void *obj, JsonTypeContext *ctx)
{
    check_ctx(node(obj), ctx);
    return static_cast<uint64_t>(node(obj)->integer);
}

int32_t get_integer(void *obj, JsonTypeContext *ctx)
{
    check_ctx(node(obj), ctx);
    return static_cast<int32_t>(node(obj)->integer);
}

double get_double(void *obj, JsonTypeContext *ctx)
{
    check_ctx(node(obj), ctx);
    return node(obj)->real;
}

int next_child(void *obj, JsonTypeContext *ctx)
{
    Node *n = node(obj);
    check_ctx(n, ctx);
    if (n->exhausted)
        fail("nextChild after the last child");
    if (n->next == n->children.size()) {
        n->exhausted = true;
        return 0;
    }
    ++n->next;
    return 1;
}

void end_children(void *obj, JsonTypeContext *ctx)
{
    Node *n = node(obj);
    check_ctx(n, ctx);
    if (!n->exhausted || n->children_ended++)
        fail("endChildren out of turn");
}

Node *current(void *obj, JsonTypeContext *ctx)
{
    Node *n = node(obj);
    check_ctx(n, ctx);
    if (n->next == 0 || n->exhausted)
        fail("child asked for with none current");
    return n->children[n->next - 1].get();
}

void *get_child(void *obj, JsonTypeContext *ctx)
{
    return current(obj, ctx);
}

const char *get_child_name(void *obj, JsonTypeContext *ctx, size_t *length)
{
    if (node(obj)->kind != JSON_KIND_OBJECT)
        fail("getChildName of a non-object");
    Node *c = current(obj, ctx);
    *length = c->name.size();
    return c->null_name ? nullptr : c->name.data();
}

// After a run: no value begun twice, every begun value of a successful run
// ended (except JSON_KIND_INVALID ones), every container's children walked.
void check_tree(const Node *n, bool success)
{
    if (n->ended > 1)
        fail("value ended twice");
    if (success && n->begun != 1)
        fail("value of a successful run never begun");
    if (success && n->kind != JSON_KIND_INVALID && n->ended != 1)
        fail("value of a successful run never ended");
    if ((n->kind == JSON_KIND_ARRAY || n->kind == JSON_KIND_OBJECT) && n->begun && n->ended &&
        n->next != n->children.size())
        fail("container ended with children never handed out");
    for (const auto &c : n->children)
        check_tree(c.get(), success);
}

// Values (keys included) the decoder reports for a text.
long g_decoded = 0;
JsonHandle count0(void *)
{
    return reinterpret_cast<JsonHandle>(++g_decoded);
}
JsonHandle count_s(void *ud, char *, char *)
{
    return count0(ud);
}
JsonHandle count_i(void *ud, int32_t)
{
    return count0(ud);
}
JsonHandle count_l(void *ud, int64_t)
{
    return count0(ud);
}
JsonHandle count_u(void *ud, uint64_t)
{
    return count0(ud);
}
JsonHandle count_d(void *ud, double)
{
    return count0(ud);
}
int add_key(void *, JsonHandle, JsonHandle, JsonHandle)
{
    return 1;
}
int add_item(void *, JsonHandle, JsonHandle)
{
    return 1;
}
void release(void *, JsonHandle) {}

long count_values(const Node *n, bool member)
{
    long total = member ? 2 : 1;
    for (const auto &c : n->children)
        total += count_values(c.get(), n->kind == JSON_KIND_OBJECT);
    return total;
}

void check_reads_back(const char *text, size_t length, const Node *top)
{
    JsonDecoder dec = {count_s,   add_key,      add_item, count0,  count0,  count0,  count0,
                       count0,    count_i,      count_l,  count_u, count_d, release, std::malloc,
                       std::free, std::realloc, nullptr,  nullptr, 1,       nullptr};
    g_decoded = 0;
    if (!JSON_DecodeObject(&dec, text, length)) {
        std::fprintf(stderr, "text: %.200s\ndecoder: %s\n", text,
                     dec.errorMessage ? dec.errorMessage : "(callback)");
        fail("encoded text does not decode");
    }
    if (g_decoded != count_values(top, false))
        fail("encoded text holds another number of values");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reader in(data, size);
    const auto max_depth = static_cast<int8_t>(in.byte());
    const auto places = static_cast<int8_t>(in.byte());
    const uint8_t flags = in.byte();
    const int indent = in.byte() % 9 - 2;
    const size_t buffer_size = size_t{in.byte()} * 8;
    const uint8_t fail_at = in.byte();

    Builder b{in};
    std::unique_ptr<Node> top = b.value(0, false);

    Run run;
    run.fail_at = fail_at;
    run.user_data = &run;
    g_run = &run;
    const bool own_alloc = !(flags & 0x20);
    JsonEncoder enc{};
    enc.beginValue = begin_value;
    enc.endValue = end_value;
    enc.getString = get_string;
    enc.getLong = get_long;
    enc.getUnsignedLong = get_ulong;
    enc.getInteger = get_integer;
    enc.getDouble = get_double;
    enc.nextChild = next_child;
    enc.endChildren = end_children;
    enc.getChild = get_child;
    enc.getChildName = get_child_name;
    if (own_alloc) {
        enc.mallocFunc = on_malloc;
        enc.reallocFunc = on_realloc;
        enc.freeFunc = on_free;
    }
    enc.maxDepth = max_depth;
    enc.decimalPlaces = static_cast<unsigned>(static_cast<int>(places));
    enc.asciiOnly = flags & 1;
    enc.escapeHtml = flags & 2;
    enc.escapeSlash = flags & 4;
    enc.indentWidth = indent;
    enc.userData = &run;

    // A caller buffer of exactly its size, so that a write past it is caught.
    const bool with_buffer = flags & 0x08;
    char *buffer = with_buffer ? static_cast<char *>(std::malloc(buffer_size + 1)) : nullptr;
    char *text = JSON_EncodeObject(top.get(), &enc, buffer, with_buffer ? buffer_size : 0);

    if (text) {
        if (enc.errorMessage)
            fail("a text together with a message");
        const size_t length = static_cast<size_t>(enc.outCursor - enc.outStart) - 1;
        if (text != enc.outStart || text[length] != '\0' || std::strlen(text) != length)
            fail("text not NUL-terminated where the cursor says");
        if ((text == buffer) == (enc.outOnHeap != 0))
            fail("outOnHeap does not say where the text is");
        if (b.plain && b.deepest <= JSON_DECODE_MAX_DEPTH)
            check_reads_back(text, length, top.get());
        if (text != buffer)
            enc.freeFunc(text);
    } else if (!enc.errorMessage) {
        fail("null result without a message");
    }
    check_tree(top.get(), text != nullptr);
    if (own_alloc && run.live != 0)
        fail("blocks left allocated");
    std::free(buffer);
    g_run = nullptr;
    return 0;
}
