// Peer-side helpers shared by the comparison programs: the conversions each
// peer needs to stand beside the library, and the value tree (tree.h) that
// both encoders walk, built from RapidJSON's DOM.
#ifndef VORMAK_BENCH_PEERS_H
#define VORMAK_BENCH_PEERS_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "library.h"
#include "tree.h"

#ifdef VORMAK_HAVE_RAPIDJSON
#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#endif
#ifdef VORMAK_HAVE_MSGPACK
#include <msgpack.h>
#endif

namespace bench {

// ---- Blob built from a document -------------------------------------------

// Builds the blob the library's JSON reader would build (true -> INT8 1,
// false and null -> INT8 0, numbers through the narrowest writer), using
// blob_put_json when present and RapidJSON driving the writers otherwise.
// Returns false when no blob can be built (missing functions, or a document
// that does not fit below BLOB_MAX_SIZE).
//
// RapidJSON runs with its default flags wherever a row measures it, as its
// users run it; kParseFullPrecisionFlag only where a row says so, and where
// a source is built to hold the document's exact values (untimed).
#ifdef VORMAK_HAVE_RAPIDJSON
struct BlobHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, BlobHandler> {
    struct blob *b;
    std::vector<blob_offset> open;
    explicit BlobHandler(struct blob *target) : b(target) {}
    bool Null() { return blob_put_int(b, 0) != nullptr; }
    bool Bool(bool v) { return blob_put_int(b, v ? 1 : 0) != nullptr; }
    bool Int(int v) { return blob_put_int(b, v) != nullptr; }
    bool Uint(unsigned v) { return blob_put_int(b, v) != nullptr; }
    bool Int64(int64_t v) { return blob_put_int(b, v) != nullptr; }
    bool Uint64(uint64_t v) { return blob_put_int(b, static_cast<int64_t>(v)) != nullptr; }
    bool Double(double v) { return blob_put_real(b, v) != nullptr; }
    // RapidJSON's strings are NUL-terminated; blob_put_string stops at the
    // first NUL, as the library's own reader does.
    bool String(const char *s, rapidjson::SizeType, bool)
    {
        return blob_put_string(b, s) != nullptr;
    }
    bool Key(const char *s, rapidjson::SizeType n, bool copy) { return String(s, n, copy); }
    bool StartObject() { return opened(blob_open_table(b)); }
    bool EndObject(rapidjson::SizeType)
    {
        blob_close_table(b, innermost());
        return true;
    }
    bool StartArray() { return opened(blob_open_array(b)); }
    bool EndArray(rapidjson::SizeType)
    {
        blob_close_array(b, innermost());
        return true;
    }
    bool opened(blob_offset off)
    {
        open.push_back(off);
        return true;
    }
    // The innermost open container, taken off the stack.
    blob_offset innermost()
    {
        const blob_offset off = open.back();
        open.pop_back();
        return off;
    }
};

template <unsigned Flags = rapidjson::kParseDefaultFlags>
bool blob_from_writers(struct blob *b, const std::string &text)
{
    BlobHandler h(b);
    rapidjson::Reader reader;
    rapidjson::StringStream ss(text.c_str());
    bool ok = !reader.Parse<Flags>(ss, h).IsError();
    while (!h.open.empty())  // keep the blob well-formed after a failure
        blob_close_array(b, h.innermost());
    return ok;
}
#endif

inline bool build_blob(struct blob *b, const std::string &text)
{
    if (!have(blob_init, blob_free))
        return false;
    blob_init(b, nullptr, 0);
    bool ok = false;
    if (have(blob_put_json))
        ok = blob_put_json(b, text.c_str()) == 1;
#ifdef VORMAK_HAVE_RAPIDJSON
    else if (have_writers())  // correctly rounded, as blob_put_json reads reals
        ok = blob_from_writers<rapidjson::kParseFullPrecisionFlag>(b, text);
#endif
    if (!ok)
        blob_free(b);
    return ok;
}

// ---- RapidJSON SAX into a msgpack packer ----------------------------------

#if defined(VORMAK_HAVE_RAPIDJSON) && defined(VORMAK_HAVE_MSGPACK)
// msgpack needs a container's length in its header, which SAX only gives at
// the end: each container is written with a 32-bit length header, patched
// when the container closes (a valid, non-minimal encoding).
struct MsgpackHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, MsgpackHandler> {
    msgpack_sbuffer *sbuf;
    msgpack_packer pk;
    std::vector<size_t> open;
    explicit MsgpackHandler(msgpack_sbuffer *out) : sbuf(out)
    {
        msgpack_packer_init(&pk, sbuf, msgpack_sbuffer_write);
    }
    bool Null() { return msgpack_pack_nil(&pk) == 0; }
    bool Bool(bool v) { return (v ? msgpack_pack_true(&pk) : msgpack_pack_false(&pk)) == 0; }
    bool Int(int v) { return msgpack_pack_int(&pk, v) == 0; }
    bool Uint(unsigned v) { return msgpack_pack_unsigned_int(&pk, v) == 0; }
    bool Int64(int64_t v) { return msgpack_pack_int64(&pk, v) == 0; }
    bool Uint64(uint64_t v) { return msgpack_pack_uint64(&pk, v) == 0; }
    bool Double(double v) { return msgpack_pack_double(&pk, v) == 0; }
    bool String(const char *s, rapidjson::SizeType n, bool)
    {
        return msgpack_pack_str(&pk, n) == 0 && msgpack_pack_str_body(&pk, s, n) == 0;
    }
    bool Key(const char *s, rapidjson::SizeType n, bool copy) { return String(s, n, copy); }
    bool StartObject()
    {
        open.push_back(sbuf->size);
        return msgpack_pack_map(&pk, 0x10000) == 0;
    }
    bool StartArray()
    {
        open.push_back(sbuf->size);
        return msgpack_pack_array(&pk, 0x10000) == 0;
    }
    bool EndObject(rapidjson::SizeType n) { return close(n); }
    bool EndArray(rapidjson::SizeType n) { return close(n); }
    bool close(uint32_t n)
    {
        unsigned char *p = reinterpret_cast<unsigned char *>(sbuf->data) + open.back() + 1;
        open.pop_back();
        p[0] = static_cast<unsigned char>(n >> 24);
        p[1] = static_cast<unsigned char>(n >> 16);
        p[2] = static_cast<unsigned char>(n >> 8);
        p[3] = static_cast<unsigned char>(n);
        return true;
    }
};

// Packs the document into sbuf (already initialised); false on a parse error.
// Default flags.
inline bool msgpack_from_json(msgpack_sbuffer *sbuf, const std::string &text)
{
    MsgpackHandler h(sbuf);
    rapidjson::Reader reader;
    rapidjson::StringStream ss(text.c_str());
    return !reader.Parse(ss, h).IsError();
}
#endif

// ---- The value tree (tree.h), walked by both encoders ----------------------

#ifdef VORMAK_HAVE_RAPIDJSON
inline void tree_from_dom(const rapidjson::Value &v, Node &n, Tree &t)
{
    if (v.IsNull()) {
        n.kind = JSON_KIND_NULL;
    } else if (v.IsBool()) {
        n.kind = v.GetBool() ? JSON_KIND_TRUE : JSON_KIND_FALSE;
    } else if (v.IsInt()) {
        n.kind = JSON_KIND_INT;
        n.i = v.GetInt();
    } else if (v.IsInt64()) {
        n.kind = JSON_KIND_LONG;
        n.i = v.GetInt64();
    } else if (v.IsUint64()) {
        n.kind = JSON_KIND_ULONG;
        n.i = static_cast<int64_t>(v.GetUint64());
    } else if (v.IsNumber()) {
        n.kind = JSON_KIND_DOUBLE;
        n.d = v.GetDouble();
    } else if (v.IsString()) {
        t.set_string(n, v.GetString(), v.GetStringLength());
    } else if (v.IsArray()) {
        Node *items = t.set_container(n, JSON_KIND_ARRAY, v.Size());
        for (rapidjson::SizeType k = 0; k < v.Size(); ++k)
            tree_from_dom(v[k], items[k], t);
    } else {
        Node *items = t.set_container(n, JSON_KIND_OBJECT, v.MemberCount());
        for (auto m = v.MemberBegin(); m != v.MemberEnd(); ++m, items += 2) {
            t.set_string(items[0], m->name.GetString(), m->name.GetStringLength());
            tree_from_dom(m->value, items[1], t);
        }
    }
}

// The tree of the document, parsed with full precision (untimed: the tree
// holds the document's exact values).
inline bool tree_from_json(const std::string &text, Tree &tree)
{
    rapidjson::Document doc;
    if (doc.Parse<rapidjson::kParseFullPrecisionFlag>(text.c_str()).HasParseError())
        return false;
    tree_from_dom(doc, tree.root(), tree);
    return true;
}

// RapidJSON's writer driven over the tree.
template <class W>
void write_tree(const Node &n, W &w)
{
    switch (n.kind) {
    case JSON_KIND_NULL: w.Null(); break;
    case JSON_KIND_TRUE: w.Bool(true); break;
    case JSON_KIND_FALSE: w.Bool(false); break;
    case JSON_KIND_INT: w.Int(static_cast<int>(n.i)); break;
    case JSON_KIND_LONG: w.Int64(n.i); break;
    case JSON_KIND_ULONG: w.Uint64(static_cast<uint64_t>(n.i)); break;
    case JSON_KIND_DOUBLE: w.Double(n.d); break;
    case JSON_KIND_UTF8: w.String(n.s, n.n); break;
    case JSON_KIND_ARRAY:
        w.StartArray();
        for (uint32_t k = 0; k < n.n; ++k)
            write_tree(n.items[k], w);
        w.EndArray();
        break;
    default:
        w.StartObject();
        for (uint32_t k = 0; k < n.n; ++k) {
            const Node &name = n.items[2 * k];
            w.Key(name.s, name.n);
            write_tree(n.items[2 * k + 1], w);
        }
        w.EndObject();
        break;
    }
}
#endif

// Compact output, pass-through escaping, 15 decimal places, heap output.
inline JsonEncoder tree_encoder()
{
    JsonEncoder e = tree_callbacks();
    e.mallocFunc = std::malloc;
    e.reallocFunc = std::realloc;
    e.freeFunc = std::free;
    e.decimalPlaces = 15;
    return e;
}

// ---- The library's decoder with callbacks that build nothing ---------------

namespace noop_cb {
inline JsonHandle handle(void *userData)
{
    return userData;
}
inline JsonHandle newString(void *u, char *, char *)
{
    return handle(u);
}
inline int objectAddKey(void *, JsonHandle, JsonHandle, JsonHandle)
{
    return 1;
}
inline int arrayAddItem(void *, JsonHandle, JsonHandle)
{
    return 1;
}
inline JsonHandle newValue(void *u)
{
    return handle(u);
}
inline JsonHandle newInteger(void *u, int32_t)
{
    return handle(u);
}
inline JsonHandle newLong(void *u, int64_t)
{
    return handle(u);
}
inline JsonHandle newUnsignedLong(void *u, uint64_t)
{
    return handle(u);
}
inline JsonHandle newDouble(void *u, double)
{
    return handle(u);
}
inline void releaseObject(void *, JsonHandle) {}
}  // namespace noop_cb

// userData must be non-null: every callback returns it as the handle.
inline JsonDecoder noop_decoder(void *userData, int precise)
{
    JsonDecoder d;
    std::memset(&d, 0, sizeof d);
    d.newString = noop_cb::newString;
    d.objectAddKey = noop_cb::objectAddKey;
    d.arrayAddItem = noop_cb::arrayAddItem;
    d.newTrue = noop_cb::newValue;
    d.newFalse = noop_cb::newValue;
    d.newNull = noop_cb::newValue;
    d.newObject = noop_cb::newValue;
    d.newArray = noop_cb::newValue;
    d.newInteger = noop_cb::newInteger;
    d.newLong = noop_cb::newLong;
    d.newUnsignedLong = noop_cb::newUnsignedLong;
    d.newDouble = noop_cb::newDouble;
    d.releaseObject = noop_cb::releaseObject;
    d.mallocFunc = std::malloc;
    d.freeFunc = std::free;
    d.reallocFunc = std::realloc;
    d.usePreciseFloat = precise;
    d.userData = userData;
    return d;
}

}  // namespace bench

#endif
