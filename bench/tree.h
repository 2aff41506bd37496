// The value tree the encoder benchmarks walk, and the encoder's callbacks
// over it.
//
// A value is 16 bytes, as in RapidJSON's DOM: its kind, a count, and one
// word that holds the number, points at the string's bytes or at the
// container's children. The children of a container lie in one array; an
// object's are name/value pairs, the name a JSON_KIND_UTF8 value. Values and
// string bytes come from the tree's own blocks, in the order they are built,
// so a walk reads memory front to back. The tree is built once, untimed.
#ifndef VORMAK_BENCH_TREE_H
#define VORMAK_BENCH_TREE_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "vormak/json_encode.h"

namespace bench {

struct Node {
    union {
        int64_t i;          // JSON_KIND_INT, JSON_KIND_LONG; JSON_KIND_ULONG as its bits
        double d;           // JSON_KIND_DOUBLE
        const char *s;      // JSON_KIND_UTF8
        const Node *items;  // JSON_KIND_ARRAY: n values; JSON_KIND_OBJECT: n pairs
    };
    uint32_t n;  // bytes of a string, values of an array, members of an object
    int32_t kind;
};
static_assert(sizeof(Node) == 16, "a value is 16 bytes");

// Owns the values and string bytes of one tree; the root is its first value.
// Moving a Tree keeps every pointer into it valid.
class Tree {
public:
    Tree() : root_(nodes(1)) {}

    Node &root() { return *root_; }
    const Node &root() const { return *root_; }

    // count zeroed values, contiguous.
    Node *nodes(size_t count)
    {
        Node *p = static_cast<Node *>(take(count * sizeof(Node), alignof(Node)));
        for (size_t k = 0; k < count; ++k) {
            p[k].i = 0;
            p[k].n = 0;
            p[k].kind = JSON_KIND_NULL;
        }
        return p;
    }

    // Makes n a string value holding a copy of len bytes at s.
    void set_string(Node &n, const char *s, size_t len)
    {
        char *copy = static_cast<char *>(take(len, 1));
        std::memcpy(copy, s, len);
        n.kind = JSON_KIND_UTF8;
        n.s = copy;
        n.n = static_cast<uint32_t>(len);
    }

    // Makes n a container of count children (pairs for an object) and
    // returns its children's array, 2 * count values for an object.
    Node *set_container(Node &n, int kind, size_t count)
    {
        Node *items = nodes(kind == JSON_KIND_OBJECT ? 2 * count : count);
        n.kind = kind;
        n.items = items;
        n.n = static_cast<uint32_t>(count);
        return items;
    }

private:
    static constexpr size_t kBlock = size_t{1} << 20;

    void *take(size_t bytes, size_t align)
    {
        size_t at = (used_ + align - 1) & ~(align - 1);
        if (blocks_.empty() || at + bytes > size_) {
            size_ = bytes > kBlock ? bytes : kBlock;
            blocks_.emplace_back(new unsigned char[size_]);
            at = 0;
        }
        used_ = at + bytes;
        return blocks_.back().get() + at;
    }

    std::vector<std::unique_ptr<unsigned char[]>> blocks_;
    size_t size_ = 0;
    size_t used_ = 0;
    Node *root_;
};

// The library's encoder over a tree. A container keeps the index of its
// current child in the context's callbackState, starting one before 0.
namespace tree_cb {
inline const Node &node(void *obj)
{
    return *static_cast<const Node *>(obj);
}
inline uintptr_t index(JsonTypeContext *ctx)
{
    return reinterpret_cast<uintptr_t>(ctx->callbackState);
}
inline void beginValue(void *obj, JsonTypeContext *ctx, JsonEncoder *)
{
    ctx->kind = node(obj).kind;
    ctx->callbackState = reinterpret_cast<void *>(UINTPTR_MAX);
}
inline void endValue(void *, JsonTypeContext *) {}
inline const char *getString(void *obj, JsonTypeContext *, size_t *len)
{
    *len = node(obj).n;
    return node(obj).s;
}
inline int64_t getLong(void *obj, JsonTypeContext *)
{
    return node(obj).i;
}
inline uint64_t getUnsignedLong(void *obj, JsonTypeContext *)
{
    return static_cast<uint64_t>(node(obj).i);
}
inline int32_t getInteger(void *obj, JsonTypeContext *)
{
    return static_cast<int32_t>(node(obj).i);
}
inline double getDouble(void *obj, JsonTypeContext *)
{
    return node(obj).d;
}
inline int nextChild(void *obj, JsonTypeContext *ctx)
{
    uintptr_t next = index(ctx) + 1;
    ctx->callbackState = reinterpret_cast<void *>(next);
    return next < node(obj).n;
}
inline void endChildren(void *, JsonTypeContext *) {}
inline void *getChild(void *obj, JsonTypeContext *ctx)
{
    const Node &n = node(obj);
    const uintptr_t k = index(ctx);
    return const_cast<Node *>(n.kind == JSON_KIND_OBJECT ? &n.items[2 * k + 1] : &n.items[k]);
}
inline const char *getChildName(void *obj, JsonTypeContext *ctx, size_t *len)
{
    const Node &name = node(obj).items[2 * index(ctx)];
    *len = name.n;
    return name.s;
}
}  // namespace tree_cb

// An encoder record with the tree's callbacks; everything else zero.
inline JsonEncoder tree_callbacks()
{
    JsonEncoder e;
    std::memset(&e, 0, sizeof e);
    e.beginValue = tree_cb::beginValue;
    e.endValue = tree_cb::endValue;
    e.getString = tree_cb::getString;
    e.getLong = tree_cb::getLong;
    e.getUnsignedLong = tree_cb::getUnsignedLong;
    e.getInteger = tree_cb::getInteger;
    e.getDouble = tree_cb::getDouble;
    e.nextChild = tree_cb::nextChild;
    e.endChildren = tree_cb::endChildren;
    e.getChild = tree_cb::getChild;
    e.getChildName = tree_cb::getChildName;
    return e;
}

}  // namespace bench

#endif
