/*
 * Tests the JSON encoder from outside by encoding small in-memory trees and comparing the text,
 * the error fields and the exact order of callbacks. A test builds a tree of Node values, adjusts
 * the encoder inside a Harness and calls run, which labels the tree, encodes it and takes the
 * text. The encoder sees nodes as opaque pointers and reads them through callbacks that append to
 * the Harness log, while the allocator callbacks log to whichever Harness was constructed last. A
 * few tests skip the Harness and call the encoder or its internal helpers directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "json_encode_internal.h"
#include "vormak/json_encode.h"

namespace {

// ---- A small in-memory value tree ----

struct Node {
    int kind = JSON_KIND_NULL;
    int32_t i32 = 0;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    double d = 0;
    std::string text;
    bool nullText = false;
    size_t fakeLength = 0;  // non-zero: reported length instead of text.size()
    // The address of an element serves as the identity of the encoded object, since tests compare
    // errorObject with pointers such as &root.children[0]. Resizing this vector after a run would
    // invalidate that comparison.
    std::vector<Node> children;
    // Parallel to children in an object: names[k] belongs to children[k]. Arrays leave it empty.
    std::vector<std::string> names;
    std::string label;  // path of the node, used in the callback log
};

Node kindNode(int kind)
{
    Node n;
    n.kind = kind;
    return n;
}
Node nul()
{
    return kindNode(JSON_KIND_NULL);
}
Node yes()
{
    return kindNode(JSON_KIND_TRUE);
}
Node no()
{
    return kindNode(JSON_KIND_FALSE);
}
Node i32(int32_t v)
{
    Node n = kindNode(JSON_KIND_INT);
    n.i32 = v;
    return n;
}
Node i64(int64_t v)
{
    Node n = kindNode(JSON_KIND_LONG);
    n.i64 = v;
    return n;
}
Node u64(uint64_t v)
{
    Node n = kindNode(JSON_KIND_ULONG);
    n.u64 = v;
    return n;
}
Node dbl(double v)
{
    Node n = kindNode(JSON_KIND_DOUBLE);
    n.d = v;
    return n;
}
Node str(std::string s)
{
    Node n = kindNode(JSON_KIND_UTF8);
    n.text = std::move(s);
    return n;
}
Node nullStr()
{
    Node n = kindNode(JSON_KIND_UTF8);
    // The text stays empty, but the flag makes getString return a null pointer, which is a
    // failure, whereas an empty text is a valid string.
    n.nullText = true;
    return n;
}
Node arr(std::vector<Node> items)
{
    Node n = kindNode(JSON_KIND_ARRAY);
    n.children = std::move(items);
    return n;
}
Node obj(std::vector<std::pair<std::string, Node>> members)
{
    Node n = kindNode(JSON_KIND_OBJECT);
    // Names and children are pushed in step, so both vectors keep the same length and member
    // order. Duplicate names would both be kept.
    for (auto &m : members) {
        n.names.push_back(m.first);
        n.children.push_back(std::move(m.second));
    }
    return n;
}

// Names nodes by their path from the root, so that log entries tell equal values apart. For
// {"a":1,"b":[true]} called with "$" the labels are "$", "$.a", "$.b" and "$.b[0]".
void assignLabels(Node &n, const std::string &path)
{
    n.label = path;
    for (size_t k = 0; k < n.children.size(); ++k) {
        assignLabels(n.children[k], n.kind == JSON_KIND_OBJECT
                                        ? path + "." + n.names[k]
                                        : path + "[" + std::to_string(k) + "]");
    }
}

// ---- Logging allocation callbacks ----

struct AllocLog {
    std::vector<std::string> calls;
    // Calls are counted from 0, so the default of -1 lets them all succeed.
    int failAt = -1;  // index of the malloc/realloc call that returns null
    int count = 0;
};
// The allocator callbacks have the plain malloc, realloc and free signatures with no room for a
// context pointer, so they find their log through this global. Constructing a Harness points it at
// that object and destroying any Harness clears it. When two are alive, finish the runs of the
// older one before creating the newer.
AllocLog *g_alloc = nullptr;

bool allocFails()
{
    // The counter moves on even when the call fails, so exactly one malloc or realloc is refused
    // per log. With failAt 1 the first call succeeds and the second returns null. Frees are not
    // counted.
    return g_alloc->count++ == g_alloc->failAt;
}
void *logMalloc(size_t size)
{
    // Logged before the outcome is decided, so a refused request still shows its size.
    g_alloc->calls.push_back("malloc " + std::to_string(size));
    return allocFails() ? nullptr : std::malloc(size);
}
void *logRealloc(void *p, size_t size)
{
    g_alloc->calls.push_back("realloc " + std::to_string(size));
    // A simulated failure leaves the old block untouched, as the real realloc does, so the encoder
    // still owns that block and has to free it.
    return allocFails() ? nullptr : std::realloc(p, size);
}
void logFree(void *p)
{
    g_alloc->calls.push_back("free");
    std::free(p);
}

// ---- Logging value callbacks ----

struct Harness;

// Declared ahead of Harness because the callbacks set up in its constructor call it.
Harness &harnessOf(JsonTypeContext *ctx);
Node &nodeOf(void *o)
{
    return *static_cast<Node *>(o);
}

// Owns one encoder together with the logs of its callbacks. The encoder keeps a pointer to this
// object in userData and g_alloc points at its alloc member, so a copied or moved Harness would
// still report to the old one.
struct Harness {
    JsonEncoder enc{};
    std::vector<std::string> log;
    AllocLog alloc;
    int beginKindOverride = -1;  // applied to the node labelled overrideLabel
    std::string overrideLabel;

    Harness()
    {
        g_alloc = &alloc;
        // The lambdas capture nothing and find their Harness through userData. This one gets the
        // encoder as an argument, and the others go through the type context.
        enc.beginValue = [](void *o, JsonTypeContext *ctx, JsonEncoder *e) {
            Harness &h = *static_cast<Harness *>(e->userData);
            // The encoder has to fill in the context's userData before beginValue runs, because
            // the remaining callbacks depend on it.
            EXPECT_EQ(ctx->userData, &h);
            Node &n = nodeOf(o);
            h.log.push_back("begin " + n.label);
            // The override replaces the reported kind of one chosen node, which lets a test feed
            // the encoder kinds that no tree builder produces.
            ctx->kind = n.label == h.overrideLabel ? h.beginKindOverride : n.kind;
            ctx->callbackState = nullptr;  // index of the next child
        };
        enc.endValue = [](void *o, JsonTypeContext *ctx) {
            harnessOf(ctx).log.push_back("end " + nodeOf(o).label);
        };
        enc.getString = [](void *o, JsonTypeContext *ctx, size_t *length) -> const char * {
            Node &n = nodeOf(o);
            harnessOf(ctx).log.push_back("getString " + n.label);
            if (n.nullText) {
                return nullptr;
            }
            *length = n.fakeLength ? n.fakeLength : n.text.size();
            return n.text.data();
        };
        enc.getLong = [](void *o, JsonTypeContext *ctx) {
            harnessOf(ctx).log.push_back("getLong " + nodeOf(o).label);
            return nodeOf(o).i64;
        };
        enc.getUnsignedLong = [](void *o, JsonTypeContext *ctx) {
            harnessOf(ctx).log.push_back("getUnsignedLong " + nodeOf(o).label);
            return nodeOf(o).u64;
        };
        enc.getInteger = [](void *o, JsonTypeContext *ctx) {
            harnessOf(ctx).log.push_back("getInteger " + nodeOf(o).label);
            return nodeOf(o).i32;
        };
        enc.getDouble = [](void *o, JsonTypeContext *ctx) {
            harnessOf(ctx).log.push_back("getDouble " + nodeOf(o).label);
            return nodeOf(o).d;
        };
        enc.nextChild = [](void *o, JsonTypeContext *ctx) {
            Node &n = nodeOf(o);
            // The iteration state is an integer kept in the pointer-sized callbackState, so
            // walking children needs no allocation. It holds the index of the child to offer next.
            const uintptr_t next = reinterpret_cast<uintptr_t>(ctx->callbackState);
            const bool more = next < n.children.size();
            harnessOf(ctx).log.push_back("nextChild " + n.label + (more ? " 1" : " 0"));
            if (!more) {
                return 0;
            }
            // The index advances here, before the child is fetched. After the first successful
            // call the state is 1, and getChild and getChildName subtract 1 to reach child 0.
            ctx->callbackState = reinterpret_cast<void *>(next + 1);
            return 1;
        };
        enc.endChildren = [](void *o, JsonTypeContext *ctx) {
            harnessOf(ctx).log.push_back("endChildren " + nodeOf(o).label);
        };
        enc.getChild = [](void *o, JsonTypeContext *ctx) -> void * {
            Node &n = nodeOf(o);
            harnessOf(ctx).log.push_back("getChild " + n.label);
            // Returns the element inside the tree rather than a copy, so the pointer stays valid
            // for the rest of the walk and can be compared with errorObject.
            return &n.children[reinterpret_cast<uintptr_t>(ctx->callbackState) - 1];
        };
        enc.getChildName = [](void *o, JsonTypeContext *ctx, size_t *length) -> const char * {
            Node &n = nodeOf(o);
            harnessOf(ctx).log.push_back("getChildName " + n.label);
            const std::string &name = n.names[reinterpret_cast<uintptr_t>(ctx->callbackState) - 1];
            if (name == "<null>") {
                return nullptr;
            }
            *length = name.size();
            return name.data();
        };
        enc.mallocFunc = logMalloc;
        enc.reallocFunc = logRealloc;
        enc.freeFunc = logFree;
        // Has to be set by hand because 0 is a valid setting that drops the fraction: with it 0.5
        // would be written as "0".
        enc.decimalPlaces = 15;
        enc.userData = this;
    }
    ~Harness() { g_alloc = nullptr; }

    // Encodes root and returns the text ("<null>" on failure); a heap result
    // is released after its text is taken.
    std::string run(Node &root, char *buffer = nullptr, size_t size = 0)
    {
        // Labels are assigned on each run, since the tree may have been built from copies that
        // carry none or old ones.
        assignLabels(root, "$");
        char *out = JSON_EncodeObject(&root, &enc, buffer, size);
        if (out == nullptr) {
            // This return skips the checks and the release below. After a failure the encoder has
            // already dealt with its own heap block, so the allocation log is left exactly as the
            // encoder made it.
            return "<null>";
        }
        EXPECT_EQ(out, enc.outStart);
        EXPECT_EQ(static_cast<size_t>(enc.outCursor - enc.outStart - 1), std::strlen(out));
        std::string text(out);
        // The text may still lie in the caller's buffer, which must not be freed. Only a result
        // that moved to the heap belongs to the caller of the encoder.
        if (enc.outOnHeap) {
            enc.freeFunc(out);
            alloc.calls.pop_back();  // the caller's own release
        }
        return text;
    }
};

Harness &harnessOf(JsonTypeContext *ctx)
{
    return *static_cast<Harness *>(ctx->userData);
}

using Log = std::vector<std::string>;

// ---- Numbers ----

struct DoubleCase {
    // The number, the decimalPlaces setting and the exact text expected for them.
    double value;
    unsigned places;
    const char *text;
};

// Pins the rounding and layout of doubles. Exact halves go to the even digit: 0.125 at two places
// gives 0.12 and 0.375 gives 0.38. The double nearest 0.95 lies just below it, yet one place gives
// 1.0, so printf-style rounding would not pass. Trailing zeros are cut down to one digit after the
// point, and zero places drop the point too.
TEST(JsonEncodeDouble, FixedPointTableRowByRow)
{
    // Beyond 1e16 the text switches to exponent form with fifteen digits after the point, whatever
    // the setting: the largest double is asked for at 7 places and still shows fifteen. 1e16
    // itself stays in fixed form. A tiny negative number that rounds to zero keeps its sign, as in
    // -0.0, while negative zero is written without one.
    const DoubleCase cases[] = {
        {1.0, 15, "1.0"},
        {-1.5, 15, "-1.5"},
        {0.1, 15, "0.1"},
        {1.0 / 3, 15, "0.333333333333333"},
        {2.0 / 3, 15, "0.666666666666667"},
        {12345678.9, 15, "12345678.900000000372529"},
        {1e16, 15, "10000000000000000.0"},
        {1.5e16, 15, "1.500000000000000e+16"},
        {-1e-20, 15, "-0.0"},
        {-0.0, 15, "0.0"},
        {123.0, 3, "123.0"},
        {0.125, 2, "0.12"},
        {0.375, 2, "0.38"},
        {0.05, 1, "0.1"},
        {0.25, 1, "0.2"},
        {0.95, 1, "1.0"},
        {99.99, 1, "100.0"},
        {0.05, 3, "0.05"},
        {2.5, 0, "2"},
        {1.5, 0, "2"},
        {0.5, 0, "0"},
        {0.6, 0, "1"},
        {-0.4, 0, "-0"},
        {-1.5e16, 15, "-1.500000000000000e+16"},
        {1.7976931348623157e308, 7, "1.797693134862316e+308"},
        {0.001, 15, "0.001"},
        {-65.61361699999998, 15, "-65.613616999999976"},
    };
    for (const DoubleCase &c : cases) {
        Harness h;
        h.enc.decimalPlaces = c.places;
        Node n = dbl(c.value);
        EXPECT_EQ(h.run(n), c.text) << c.value << " places " << c.places;
        EXPECT_EQ(h.log, (Log{"begin $", "getDouble $", "end $"}));
    }
}

TEST(JsonEncodeDouble, InfinityAndNanFailButStillCloseTheValue)
{
    const struct {
        double value;
        const char *message;
    } cases[] = {
        {std::numeric_limits<double>::infinity(), "Invalid Inf value when encoding double"},
        {-std::numeric_limits<double>::infinity(), "Invalid Inf value when encoding double"},
        {std::numeric_limits<double>::quiet_NaN(), "Invalid Nan value when encoding double"},
    };
    for (const auto &c : cases) {
        Harness h;
        // The bad number sits inside an array so that the log shows both things: its own endValue
        // still runs, and the array is walked to its end and closed.
        Node root = arr({dbl(c.value)});
        EXPECT_EQ(h.run(root), "<null>");
        EXPECT_STREQ(h.enc.errorMessage, c.message);
        EXPECT_EQ(h.enc.errorObject, &root.children[0]);
        EXPECT_EQ(h.log,
                  (Log{"begin $", "nextChild $ 1", "getChild $", "begin $[0]", "getDouble $[0]",
                       "end $[0]", "nextChild $ 0", "endChildren $", "end $"}));
        // The heap block of the failed call is released.
        EXPECT_EQ(h.alloc.calls, (Log{"malloc 32768", "free"}));
        // The released block must not stay reachable through the encoder after the call.
        EXPECT_EQ(h.enc.outStart, nullptr);
    }
}

// Covers the limits of the three integer kinds. The most negative values have no positive
// counterpart in their own type, so negating them as signed numbers would overflow. The largest
// unsigned value exceeds the signed 64-bit range and comes out right only through the unsigned
// getter.
TEST(JsonEncodeInteger, ExtremesAndZero)
{
    const struct {
        Node node;
        const char *text;
        const char *getter;
    } cases[] = {
        {i32(0), "0", "getInteger $"},
        {i32(7), "7", "getInteger $"},
        {i32(-2147483647 - 1), "-2147483648", "getInteger $"},
        {i32(2147483647), "2147483647", "getInteger $"},
        {i64(0), "0", "getLong $"},
        {i64(-1), "-1", "getLong $"},
        {i64(std::numeric_limits<int64_t>::min()), "-9223372036854775808", "getLong $"},
        {i64(std::numeric_limits<int64_t>::max()), "9223372036854775807", "getLong $"},
        {u64(0), "0", "getUnsignedLong $"},
        {u64(10000000000ull), "10000000000", "getUnsignedLong $"},
        {u64(18446744073709551615ull), "18446744073709551615", "getUnsignedLong $"},
    };
    for (const auto &c : cases) {
        Harness h;
        // The run writes labels into the tree, so the constant table row is copied first.
        Node n = c.node;
        EXPECT_EQ(h.run(n), c.text);
        EXPECT_EQ(h.log, (Log{"begin $", c.getter, "end $"}));
    }
}

// ---- Layout and callback order ----

Node exampleObject()
{
    return obj({{"a", i32(1)}, {"b", arr({yes()})}});
}

TEST(JsonEncodeLayout, IndentedExample)
{
    Harness h;
    h.enc.indentWidth = 2;
    Node root = exampleObject();
    // In the indented layout each element gets its own line, but no space follows the colon.
    EXPECT_EQ(h.run(root), "{\n  \"a\":1,\n  \"b\":[\n    true\n  ]\n}");
}

// The layouts are the same whichever escaping the walk is compiled for.
TEST(JsonEncodeLayout, IndentedExampleInEveryEscaping)
{
    // The three bits of setting drive the three switches, which gives all eight combinations. The
    // masks yield 4, 2 or 1, so a switch counts as on for any non-zero value.
    for (int setting = 0; setting < 8; ++setting) {
        Harness h;
        h.enc.indentWidth = 2;
        h.enc.asciiOnly = setting & 4;
        h.enc.escapeSlash = setting & 2;
        h.enc.escapeHtml = setting & 1;
        // Empty containers still take a line break after the opening bracket and another before
        // the closing one, which leaves a blank line between them.
        Node root = obj({{"a", i32(1)}, {"b", arr({yes(), arr({}), obj({})})}});
        EXPECT_EQ(h.run(root),
                  "{\n  \"a\":1,\n  \"b\":[\n    true,\n    [\n\n    ],\n    {\n\n    }\n  ]\n}")
            << setting;
    }
}

TEST(JsonEncodeLayout, CompactExampleAndItsCallbackOrder)
{
    Harness h;
    Node root = exampleObject();
    EXPECT_EQ(h.run(root), "{\"a\":1,\"b\":[true]}");
    // For an object member the value is fetched before its name, and the name is written before
    // the value begins. A container gets endChildren after nextChild has returned 0 and before its
    // own endValue.
    EXPECT_EQ(h.log, (Log{"begin $",         "nextChild $ 1",   "getChild $",
                          "getChildName $",  "begin $.a",       "getInteger $.a",
                          "end $.a",         "nextChild $ 1",   "getChild $",
                          "getChildName $",  "begin $.b",       "nextChild $.b 1",
                          "getChild $.b",    "begin $.b[0]",    "end $.b[0]",
                          "nextChild $.b 0", "endChildren $.b", "end $.b",
                          "nextChild $ 0",   "endChildren $",   "end $"}));
    EXPECT_EQ(h.enc.depth, -1);  // the top value at level 0 is lowered too
}

TEST(JsonEncodeLayout, EveryKindCompact)
{
    Harness h;
    Node root =
        arr({nul(), yes(), no(), i32(-3), i64(4), u64(5), dbl(0.5), str("s"), arr({}), obj({})});
    // No separator is written before the first item or after the last, and the two empty
    // containers take no space inside.
    EXPECT_EQ(h.run(root), "[null,true,false,-3,4,5,0.5,\"s\",[],{}]");
}

// A width of zero or below means the compact layout, so -1 gives "{}" just as 0 does. With a
// positive width, closing brackets return to the indentation of the line that opened them, as the
// case nested three deep shows.
TEST(JsonEncodeLayout, EmptyContainersBothWays)
{
    const struct {
        Node node;
        int indent;
        const char *text;
    } cases[] = {
        {arr({}), 0, "[]"},
        {obj({}), 0, "{}"},
        {arr({}), 2, "[\n\n]"},
        {obj({}), -1, "{}"},
        {obj({{"a", arr({})}}), 0, "{\"a\":[]}"},
        {obj({{"a", arr({})}, {"b", obj({})}}), 2, "{\n  \"a\":[\n\n  ],\n  \"b\":{\n\n  }\n}"},
        {arr({arr({obj({})})}), 3, "[\n   [\n      {\n\n      }\n   ]\n]"},
    };
    for (const auto &c : cases) {
        Harness h;
        h.enc.indentWidth = c.indent;
        Node n = c.node;
        EXPECT_EQ(h.run(n), c.text);
    }
}

// An empty name and an empty value are ordinary strings and must not be taken for missing ones,
// which are reported by a null pointer.
TEST(JsonEncodeLayout, EmptyStringAndEmptyName)
{
    Harness h;
    Node root = obj({{"", str("")}});
    EXPECT_EQ(h.run(root), "{\"\":\"\"}");
}

// The indentation the encoder writes before a line's text (its line feed
// comes with the indented layout, shown by the examples above).
TEST(JsonEncodeLayout, IndentWritersFollowTheWidth)
{
    char buf[16];
    const struct {
        int width;
        int level;
        const char *text;
    } cases[] = {{3, 2, "      "}, {3, 0, ""}, {3, -1, ""},
                 {1, 5, "     "},  {0, 2, ""}, {-2, 2, ""}};
    for (const auto &c : cases) {
        JsonEncoder enc{};
        enc.indentWidth = c.width;
        // Negative widths are clamped to zero here, so the writer can work with an unsigned count
        // per level.
        const size_t indent = vormak::indent_width(&enc);
        EXPECT_EQ(indent, c.width > 0 ? static_cast<size_t>(c.width) : 0u);
        // Returns the position after the last space and adds no terminator. Width 3 at level 2
        // writes 6 spaces, and a level of 0 or -1 writes nothing.
        char *end = vormak::write_indent(buf, indent, c.level);
        EXPECT_EQ(std::string(buf, end), c.text) << c.width << " " << c.level;
    }
}

// ---- Recursion limit and failures ----

TEST(JsonEncodeDepth, MaxDepthOneAllowsTwoLevels)
{
    Harness h;
    h.enc.maxDepth = 1;
    Node ok = arr({arr({})});
    EXPECT_EQ(h.run(ok), "[[]]");

    Harness g;
    g.enc.maxDepth = 1;
    Node deep = arr({arr({i32(1)})});
    EXPECT_EQ(g.run(deep), "<null>");
    EXPECT_STREQ(g.enc.errorMessage, "Maximum recursion level reached");
    EXPECT_EQ(g.enc.errorObject, &deep.children[0].children[0]);
    // The refused number was fetched by getChild but is never begun, so it gets no endValue
    // either. Both arrays around it are still walked to their end and closed.
    EXPECT_EQ(g.log,
              (Log{"begin $", "nextChild $ 1", "getChild $", "begin $[0]", "nextChild $[0] 1",
                   "getChild $[0]", "nextChild $[0] 0", "endChildren $[0]", "end $[0]",
                   "nextChild $ 0", "endChildren $", "end $"}));
}

// The Harness leaves maxDepth at 0, which selects the default of 1024. With 1024 arrays the number
// inside is at level 1024 and passes. One more array moves it to level 1025 and the call fails.
TEST(JsonEncodeDepth, DefaultLimitWritesLevelsUpTo1024)
{
    Node ok = i32(1);
    for (int k = 0; k < 1024; ++k) {
        ok = arr({ok});
    }
    Harness h;
    EXPECT_EQ(h.run(ok), std::string(1024, '[') + "1" + std::string(1024, ']'));

    Node deep = arr({ok});
    Harness g;
    EXPECT_EQ(g.run(deep), "<null>");
    EXPECT_STREQ(g.enc.errorMessage, "Maximum recursion level reached");
}

// A null text ends the string at once, without endValue, unlike a string that is refused while it
// is being escaped. A callback that acquires something in beginValue therefore cannot count on
// endValue in this case.
TEST(JsonEncodeString, NullGetStringFailsWithoutEndValue)
{
    Harness h;
    Node root = arr({nullStr(), i32(2)});
    EXPECT_EQ(h.run(root), "<null>");
    EXPECT_STREQ(h.enc.errorMessage, "utf-8 encoding error");
    EXPECT_EQ(h.enc.errorObject, &root.children[0]);
    EXPECT_EQ(h.log,
              (Log{"begin $", "nextChild $ 1", "getChild $", "begin $[0]", "getString $[0]",
                   "nextChild $ 1", "getChild $", "nextChild $ 0", "endChildren $", "end $"}));
    EXPECT_EQ(h.enc.depth, 1);  // the string left its level raised
}

// An error does not cut short the loops that are under way. After the third item fails, each
// remaining item is still offered by nextChild and fetched by getChild, but none is begun. The
// errorObject must keep naming the item that failed, not a later one.
TEST(JsonEncodeFailure, NanThirdOfTwoThousandStillWalksTheRest)
{
    std::vector<Node> items(2000, i32(0));
    items[2] = dbl(std::nan(""));
    Node root = arr(items);
    Harness h;
    EXPECT_EQ(h.run(root), "<null>");
    EXPECT_STREQ(h.enc.errorMessage, "Invalid Nan value when encoding double");
    EXPECT_EQ(h.enc.errorObject, &root.children[2]);

    Log expected{"begin $"};
    for (int k = 0; k < 2000; ++k) {
        const std::string item = "$[" + std::to_string(k) + "]";
        expected.insert(expected.end(), {"nextChild $ 1", "getChild $"});
        // Two integers complete normally, the item with index 2 fails yet is closed, and from
        // index 3 on the log holds just nextChild and getChild.
        if (k < 2) {
            expected.insert(expected.end(), {"begin " + item, "getInteger " + item, "end " + item});
        } else if (k == 2) {
            expected.insert(expected.end(), {"begin " + item, "getDouble " + item, "end " + item});
        }
    }
    expected.insert(expected.end(), {"nextChild $ 0", "endChildren $", "end $"});
    EXPECT_EQ(h.log, expected);
}

// The invalid kind means the value was never properly opened, so its beginValue has no matching
// endValue. Kinds that are merely unknown are closed, as the next test shows.
TEST(JsonEncodeFailure, InvalidKindFailsAndBeginsNothingMore)
{
    Harness h;
    Node root = arr({i32(1), i32(2), i32(3)});
    h.overrideLabel = "$[1]";
    h.beginKindOverride = JSON_KIND_INVALID;
    EXPECT_EQ(h.run(root), "<null>");
    EXPECT_STREQ(h.enc.errorMessage, "Invalid value kind when encoding");
    EXPECT_EQ(h.enc.errorObject, &root.children[1]);
    EXPECT_EQ(h.log, (Log{"begin $", "nextChild $ 1", "getChild $", "begin $[0]", "getInteger $[0]",
                          "end $[0]", "nextChild $ 1", "getChild $", "begin $[1]", "nextChild $ 1",
                          "getChild $", "nextChild $ 0", "endChildren $", "end $"}));
}

TEST(JsonEncodeFailure, UnknownKindFailsButIsClosed)
{
    // Values outside the known kinds, one of them negative, must end in the error branch rather
    // than be used as an index or ignored.
    for (int kind : {11, 200, -1}) {
        Harness h;
        Node root = arr({i32(1), i32(2)});
        h.overrideLabel = "$[0]";
        h.beginKindOverride = kind;
        EXPECT_EQ(h.run(root), "<null>");
        EXPECT_STREQ(h.enc.errorMessage, "Invalid value kind when encoding");
        EXPECT_EQ(h.enc.errorObject, &root.children[0]);
        EXPECT_EQ(h.log,
                  (Log{"begin $", "nextChild $ 1", "getChild $", "begin $[0]", "end $[0]",
                       "nextChild $ 1", "getChild $", "nextChild $ 0", "endChildren $", "end $"}));
    }
}

// The caller may report its own failure by setting the error fields in beginValue. The current
// value is still read and closed, nothing after it begins, and the caller's message is kept.
TEST(JsonEncodeFailure, FailureRecordedByBeginValueStopsWriting)
{
    Harness h;
    Node root = arr({i32(1), i32(2)});
    h.enc.beginValue = [](void *o, JsonTypeContext *ctx, JsonEncoder *e) {
        Node &n = nodeOf(o);
        harnessOf(ctx).log.push_back("begin " + n.label);
        ctx->kind = n.kind;
        ctx->callbackState = nullptr;
        if (n.label == "$[0]") {
            e->errorMessage = "caller failure";
            e->errorObject = o;
        }
    };
    EXPECT_EQ(h.run(root), "<null>");
    EXPECT_STREQ(h.enc.errorMessage, "caller failure");
    EXPECT_EQ(h.log, (Log{"begin $", "nextChild $ 1", "getChild $", "begin $[0]", "getInteger $[0]",
                          "end $[0]", "nextChild $ 1", "getChild $", "nextChild $ 0",
                          "endChildren $", "end $"}));
}

// The first run must stay compact and unescaped throughout although its first beginValue already
// changes the settings. A layout or escaping that switched in mid-document would mix two styles.
// The second run on the same encoder then uses the new values from its start.
TEST(JsonEncodeLayout, SettingsChangedByACallbackApplyFromTheNextCall)
{
    Harness h;
    Node root = arr({str("/\xC3\xA9"), obj({{"/", i32(1)}})});
    h.enc.beginValue = [](void *o, JsonTypeContext *ctx, JsonEncoder *e) {
        Node &n = nodeOf(o);
        ctx->kind = n.kind;
        ctx->callbackState = nullptr;
        e->indentWidth = 4;
        e->asciiOnly = 1;
        e->escapeSlash = 1;
        e->escapeHtml = 1;
    };
    EXPECT_EQ(h.run(root), "[\"/\xC3\xA9\",{\"/\":1}]");
    EXPECT_EQ(h.run(root), "[\n    \"\\/\\u00e9\",\n    {\n        \"\\/\":1\n    }\n]");
}

// ---- Escaping ----

struct EscapeCase {
    std::string input;
    int asciiOnly;
    int html;
    int slash;
    std::string body;     // text between the quotation marks on success
    const char *message;  // null on success
};

// Builds a string from byte values, which keeps embedded zeros and bytes above 0x7F. A plain
// literal would stop at a zero, and a hex escape would swallow hex digits that follow it.
std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list) {
        s.push_back(static_cast<char>(b));
    }
    return s;
}

const EscapeCase kEscapeCases[] = {
    {"plain text", 0, 0, 0, "plain text", nullptr},
    {"plain text", 1, 0, 0, "plain text", nullptr},
    {bytes({0xC3, 0xA9}), 0, 0, 0, bytes({0xC3, 0xA9}), nullptr},
    {bytes({0xC3, 0xA9}), 1, 0, 0, "\\u00e9", nullptr},
    {bytes({0xE2, 0x82, 0xAC}), 1, 0, 0, "\\u20ac", nullptr},
    {bytes({0xF0, 0x9F, 0x98, 0x80}), 1, 0, 0, "\\ud83d\\ude00", nullptr},
    {bytes({0xF4, 0x8F, 0xBF, 0xBF}), 1, 0, 0, "\\udbff\\udfff", nullptr},
    {bytes({0xF7, 0xBF, 0xBF, 0xBF}), 1, 0, 0, "\\udfbf\\udfff", nullptr},
    {bytes({0xED, 0xA0, 0x80}), 1, 0, 0, "\\ud800", nullptr},
    {bytes({0xC3, 0x41}), 1, 0, 0, "\\u00c1", nullptr},
    {bytes({0x80}), 1, 0, 0, bytes({0x80}), nullptr},
    {bytes({0xFF, 0xFE}), 1, 0, 0, bytes({0xFF, 0xFE}), nullptr},
    {bytes({0xF8, 0x80, 0x80, 0x80, 0x80}), 0, 0, 0, bytes({0xF8, 0x80, 0x80, 0x80, 0x80}),
     nullptr},
    {bytes({0x7F}), 0, 0, 0, bytes({0x7F}), nullptr},
    {bytes({0x7F}), 1, 0, 0, bytes({0x7F}), nullptr},
    {bytes({0x0B}), 0, 0, 0, "\\u000b", nullptr},
    {bytes({0x0B}), 1, 0, 0, "\\u000b", nullptr},
    {bytes({0x1F, 0x01}), 1, 0, 0, "\\u001f\\u0001", nullptr},
    {bytes({'a', 0x00, 'b'}), 0, 0, 0, "a\\u0000b", nullptr},
    {bytes({'a', 0x00, 'b'}), 1, 0, 0, "a\\u0000b", nullptr},
    {"\b\t\n\f\r\"\\", 0, 0, 0, "\\b\\t\\n\\f\\r\\\"\\\\", nullptr},
    {"\b\t\n\f\r\"\\", 1, 1, 1, "\\b\\t\\n\\f\\r\\\"\\\\", nullptr},
    {"a/b", 0, 0, 0, "a/b", nullptr},
    {"a/b", 1, 0, 0, "a/b", nullptr},
    {"a/b", 0, 0, 1, "a\\/b", nullptr},
    {"a/b", 1, 0, 1, "a\\/b", nullptr},
    {"&<>", 0, 0, 0, "&<>", nullptr},
    {"&<>", 1, 0, 1, "&<>", nullptr},
    {"&<>", 0, 1, 0, "\\u0026\\u003c\\u003e", nullptr},
    {"&<>", 1, 1, 0, "\\u0026\\u003c\\u003e", nullptr},
    {"", 1, 1, 1, "", nullptr},
    {bytes({'x', 0xC0, 0x80}), 1, 0, 0, "",
     "Overlong 2 byte UTF-8 sequence detected when encoding string"},
    {bytes({0xC1, 0xBF}), 1, 0, 0, "",
     "Overlong 2 byte UTF-8 sequence detected when encoding string"},
    {bytes({0xE0, 0x80, 0x80}), 1, 0, 0, "",
     "Overlong 3 byte UTF-8 sequence detected when encoding string"},
    {bytes({0xF0, 0x80, 0x80, 0x80}), 1, 0, 0, "",
     "Overlong 4 byte UTF-8 sequence detected when encoding string"},
    {bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), 1, 0, 0, "",
     "Unsupported UTF-8 sequence length when encoding string"},
    {bytes({0xFB}), 1, 0, 0, "", "Unsupported UTF-8 sequence length when encoding string"},
    {bytes({0xFC, 0x80}), 1, 0, 0, "", "Unsupported UTF-8 sequence length when encoding string"},
    {bytes({0xFD}), 1, 0, 0, "", "Unsupported UTF-8 sequence length when encoding string"},
    {bytes({'a', 0xC3}), 1, 0, 0, "", "Unterminated UTF-8 sequence when encoding string"},
    {bytes({0xE2, 0x82}), 1, 0, 0, "", "Unterminated UTF-8 sequence when encoding string"},
    {bytes({0xF0, 0x9F, 0x98}), 1, 0, 0, "", "Unterminated UTF-8 sequence when encoding string"},
};

TEST(JsonEncodeString, EscapesStringValuesAndNames)
{
    for (const EscapeCase &c : kEscapeCases) {
        // Each case runs twice because names and string values take different routes through the
        // walk but must be escaped alike.
        for (bool asName : {false, true}) {
            Harness h;
            h.enc.asciiOnly = c.asciiOnly;
            h.enc.escapeHtml = c.html;
            h.enc.escapeSlash = c.slash;
            Node root = asName ? obj({{c.input, nul()}}) : str(c.input);
            const std::string text = h.run(root);
            // When a name is refused, the error names the member's value, which is the object
            // about to be written, and not the object that contains it.
            const void *failing = asName ? static_cast<void *>(&root.children[0]) : &root;
            SCOPED_TRACE(testing::PrintToString(c.input) + (asName ? " as name" : " as value"));
            if (c.message == nullptr) {
                EXPECT_EQ(text, asName ? "{\"" + c.body + "\":null}" : "\"" + c.body + "\"");
                continue;
            }
            EXPECT_EQ(text, "<null>");
            EXPECT_STREQ(h.enc.errorMessage, c.message);
            EXPECT_EQ(h.enc.errorObject, failing);
            // A refused name begins nothing of its value; a refused string is
            // still closed.
            const Log expected =
                asName ? Log{"begin $",       "nextChild $ 1", "getChild $", "getChildName $",
                             "nextChild $ 0", "endChildren $", "end $"}
                       : Log{"begin $", "getString $", "end $"};
            EXPECT_EQ(h.log, expected);
        }
    }
}

TEST(JsonEncodeString, EscapesAtEveryPositionOfLongerStrings)
{
    // Runs of plain bytes are copied in words; a special byte at each position
    // of a 21-byte string must still be found.
    const struct {
        std::string special;
        int asciiOnly;
        std::string escaped;
    } cases[] = {
        {"\"", 0, "\\\""},
        {"\\", 1, "\\\\"},
        {"\n", 0, "\\n"},
        {bytes({0x01}), 1, "\\u0001"},
        {bytes({0x1F}), 0, "\\u001f"},
        {"/", 0, "\\/"},
        {"<", 1, "\\u003c"},
        {"&", 0, "\\u0026"},
        {bytes({0xC3, 0xA9}), 1, "\\u00e9"},
        {bytes({0xC3, 0xA9}), 0, bytes({0xC3, 0xA9})},
        {bytes({0xFF}), 1, bytes({0xFF})},
        {bytes({0x7F}), 0, bytes({0x7F})},
        {" ", 1, " "},
    };
    for (const auto &c : cases) {
        for (size_t at = 0; at <= 20; ++at) {
            Harness h;
            h.enc.asciiOnly = c.asciiOnly;
            h.enc.escapeHtml = 1;
            h.enc.escapeSlash = 1;
            // The total is 20 plain bytes plus the special one, so moving it from front to back
            // puts it at each offset within a word and also in the short remainder at the end.
            Node n = str(std::string(at, 'a') + c.special + std::string(20 - at, 'b'));
            EXPECT_EQ(h.run(n),
                      "\"" + std::string(at, 'a') + c.escaped + std::string(20 - at, 'b') + "\"")
                << at;
        }
    }
}

// Every setting of the three escaping switches, names and values, strings of
// 0 to 24 bytes with one special byte at each position or none: the plain
// runs are copied in words that may overlap, and the short ones in two.
TEST(JsonEncodeString, EscapesEveryLengthAndPositionInEverySetting)
{
    const struct {
        std::string special;
        std::string plain;  // written with neither switch set
        std::string slash;  // with escapeSlash
        std::string html;   // with escapeHtml
        std::string ascii;  // with asciiOnly
    } specials[] = {
        {"\"", "\\\"", "\\\"", "\\\"", "\\\""},
        {"\\", "\\\\", "\\\\", "\\\\", "\\\\"},
        {"\t", "\\t", "\\t", "\\t", "\\t"},
        {bytes({0x1F}), "\\u001f", "\\u001f", "\\u001f", "\\u001f"},
        {"/", "/", "\\/", "/", "/"},
        {">", ">", ">", "\\u003e", ">"},
        {bytes({0xC3, 0xA9}), bytes({0xC3, 0xA9}), bytes({0xC3, 0xA9}), bytes({0xC3, 0xA9}),
         "\\u00e9"},
        {bytes({0x80}), bytes({0x80}), bytes({0x80}), bytes({0x80}), bytes({0x80})},
    };
    for (int setting = 0; setting < 8; ++setting) {
        const int ascii = setting & 4;
        const int slash = setting & 2;
        const int html = setting & 1;
        for (const auto &sp : specials) {
            // Picks the expected column. The slash and html switches matter only for their own
            // characters, so those are tested first, and otherwise the ASCII column applies when
            // that switch is on. A "/" with only asciiOnly set stays "/".
            const std::string &escaped = slash && sp.special == "/"  ? sp.slash
                                         : html && sp.special == ">" ? sp.html
                                         : ascii                     ? sp.ascii
                                                                     : sp.plain;
            for (size_t length = 0; length <= 24; ++length) {
                for (size_t at = 0; at <= length; ++at) {
                    // at == length: no special byte at all.
                    std::string input(length, 'x');
                    std::string body = input;
                    if (at < length) {
                        // One plain byte is replaced by the special text, so the two-byte
                        // character makes the input one byte longer than length.
                        input.replace(at, 1, sp.special);
                        body.replace(at, 1, escaped);
                    }
                    for (bool asName : {false, true}) {
                        Harness h;
                        h.enc.asciiOnly = ascii;
                        h.enc.escapeSlash = slash;
                        h.enc.escapeHtml = html;
                        Node root = asName ? obj({{input, nul()}}) : str(input);
                        // The loops add up to 41600 runs: 325 pairs of length and position, times
                        // 8 special strings, 8 settings and 2 places. The message gives the
                        // failing combination.
                        EXPECT_EQ(h.run(root),
                                  asName ? "{\"" + body + "\":null}" : "\"" + body + "\"")
                            << "setting " << setting << ", length " << length << ", at " << at;
                    }
                }
            }
        }
    }
}

// The validated escaper gives 1 and the whole text for well-formed input, and
// 0 for a refused sequence, with the text before it written and the object
// being written recorded.
TEST(JsonEncodeString, ValidatedEscapeGivesItsResultAndTheTextBeforeAnyRefusal)
{
    const struct {
        std::string input;
        std::string written;
        int result;
    } cases[] = {
        {"", "", 1},
        {"plain", "plain", 1},
        {"a\"b\\\n", "a\\\"b\\\\\\n", 1},
        {bytes({0xC3, 0xA9, 0xE2, 0x82, 0xAC}), "\\u00e9\\u20ac", 1},
        {bytes({'x', 0xF0, 0x9F, 0x98, 0x80}), "x\\ud83d\\ude00", 1},
        {bytes({'a', 'b', 0xC3}), "ab", 0},
        {bytes({'"', 0xE2, 0x82}), "\\\"", 0},
        {bytes({0xC3, 0xA9, 0xC0, 0xAF, 'z'}), "\\u00e9", 0},
        {bytes({0xFC}), "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.written);
        char buf[64];
        JsonEncoder enc{};
        enc.outStart = enc.outCursor = buf;
        enc.outEnd = buf + sizeof buf;
        // Its address stands in for the object being written. The escaper only records it as the
        // errorObject and never needs a real node.
        int marker = 0;
        EXPECT_EQ(vormak::Buffer_EscapeStringValidated(&marker, &enc, c.input.data(),
                                                       c.input.data() + c.input.size()),
                  c.result);
        EXPECT_EQ(std::string(buf, enc.outCursor), c.written);
        EXPECT_EQ(enc.errorObject, c.result ? nullptr : &marker);
        if (c.result)
            EXPECT_EQ(enc.errorMessage, nullptr);
        else
            EXPECT_NE(enc.errorMessage, nullptr);
    }
}

TEST(JsonEncodeString, EscapersReadNothingPastTheEnd)
{
    // The lead byte stands last in an exactly sized heap copy, so a read past
    // the end shows up under the address sanitizer.
    for (int ascii : {0, 1}) {
        char *input = static_cast<char *>(std::malloc(2));
        input[0] = 'a';
        // This lead byte announces two more bytes that are not there. The validating escaper
        // refuses it as unterminated, and the other copies it as an ordinary byte.
        input[1] = static_cast<char>(0xE2);
        char buf[32];
        JsonEncoder enc{};
        // Only the cursor is set up, so both escapers must work without looking at the bounds of
        // the block. Room for the output is the caller's concern.
        enc.outCursor = buf;
        const int ok = ascii ? vormak::Buffer_EscapeStringValidated(nullptr, &enc, input, input + 2)
                             : vormak::Buffer_EscapeStringUnvalidated(&enc, input, input + 2);
        EXPECT_EQ(ok, ascii ? 0 : 1);
        EXPECT_EQ(std::string(buf, enc.outCursor), ascii ? "a" : "a\xE2");
        std::free(input);
    }
}

TEST(JsonEncodeString, ShortHexIsFourLowercaseDigits)
{
    char buf[4];
    // The value is wider than 16 bits on purpose: only the low four hex digits are written, so the
    // leading 1 is dropped. No terminator is added, hence the explicit length when reading the
    // buffer.
    vormak::Buffer_AppendShortHexUnchecked(buf, 0x1ABCD);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    vormak::Buffer_AppendShortHexUnchecked(buf, 0x9);
    EXPECT_EQ(std::string(buf, 4), "0009");
}

// ---- The output block ----

TEST(JsonEncodeOutput, NoBufferUsesOneInitialHeapBlock)
{
    Harness h;
    Node n = nul();
    assignLabels(n, "$");
    // Called directly rather than through run, because run would release the block and the test
    // has to inspect it afterwards.
    char *out = JSON_EncodeObject(&n, &h.enc, nullptr, 0);
    ASSERT_NE(out, nullptr);
    // The explicit length takes the terminator into the comparison, and the cursor offset of 5
    // below counts it too.
    EXPECT_EQ(std::string(out, 5), std::string("null\0", 5));
    EXPECT_EQ(h.enc.outOnHeap, 1);
    EXPECT_EQ(h.enc.outEnd - h.enc.outStart, 32768);
    EXPECT_EQ(h.enc.outCursor - h.enc.outStart, 5);
    EXPECT_EQ(h.alloc.calls, (Log{"malloc 32768"}));
    // Plain free is used so that the test's own release does not reach the log.
    std::free(out);
}

// The encoder reserves more than 256 bytes ahead of even a short value, judging by the sizes in
// the next test, so 300 bytes are enough to stay in place although the text needs only five.
TEST(JsonEncodeOutput, LargeCallerBufferIsUsedAsIs)
{
    Harness h;
    char buf[300];
    Node n = yes();
    assignLabels(n, "$");
    EXPECT_EQ(JSON_EncodeObject(&n, &h.enc, buf, sizeof buf), buf);
    EXPECT_EQ(std::string(buf, 5), std::string("true\0", 5));
    EXPECT_EQ(h.enc.outOnHeap, 0);
    EXPECT_TRUE(h.alloc.calls.empty());
}

// Block sizes come from doubling the caller's size until the reservation fits: 100 goes through
// 200 to 400, and 1 goes through the powers of two to 512. The result is then a heap block that
// the caller must free, and it differs from the buffer passed in.
TEST(JsonEncodeOutput, SmallCallerBufferMovesToTheHeap)
{
    const struct {
        size_t size;
        const char *allocation;
    } cases[] = {
        {100, "malloc 400"},
        {1, "malloc 512"},
        // Size 0 has nothing to double: straight to a block of the initial size.
        {0, "malloc 32768"},
    };
    for (const auto &c : cases) {
        Harness h;
        char buf[100];
        // The filler makes a stray write visible: the first byte must still be 'x' at the end.
        std::memset(buf, 'x', sizeof buf);
        Node n = yes();
        assignLabels(n, "$");
        char *out = JSON_EncodeObject(&n, &h.enc, buf, c.size);
        ASSERT_NE(out, nullptr);
        EXPECT_NE(out, buf);
        EXPECT_STREQ(out, "true");
        EXPECT_EQ(h.enc.outOnHeap, 1);
        EXPECT_EQ(h.alloc.calls, (Log{c.allocation}));
        EXPECT_EQ(buf[0], 'x');  // nothing was written before the move
        std::free(out);
    }
}

TEST(JsonEncodeOutput, TextBeforeTheMoveIsCopied)
{
    Harness h;
    char buf[300];
    Node root = arr({str(std::string(40, 'a')), str(std::string(40, 'b'))});
    // The finished text is only 87 bytes long. The move from 300 to 600 bytes comes from reserving
    // for the worst case of escaping, so a buffer that could hold the text may still be left
    // behind.
    const std::string text = h.run(root, buf, sizeof buf);
    EXPECT_EQ(text, "[\"" + std::string(40, 'a') + "\",\"" + std::string(40, 'b') + "\"]");
    EXPECT_EQ(h.alloc.calls, (Log{"malloc 600"}));
}

TEST(JsonEncodeOutput, GrowthDoublesFromTheWholeBlock)
{
    const struct {
        size_t length;
        Log calls;
    } cases[] = {
        {5000, {"malloc 32768"}},
        {10000, {"malloc 32768", "realloc 131072"}},
        {16000, {"malloc 32768", "realloc 131072"}},
        {16400, {"malloc 32768", "realloc 262144"}},
    };
    for (const auto &c : cases) {
        Harness h;
        Node n = str(std::string(c.length, 'q'));
        EXPECT_EQ(h.run(n), "\"" + std::string(c.length, 'q') + "\"");
        EXPECT_EQ(h.alloc.calls, c.calls);
    }
}

// A caller buffer of every size from 0 to past the text, compact and
// indented: the move to the heap and the growths after it fall on every kind
// of reservation (a value, a member name, a string, a comma, a bracket, the
// indentation). The text and the callbacks stay those of an unbounded run,
// and every block is the one before it doubled. The buffer is an exact heap
// block, so a write past it, or through a cursor left in a moved block,
// shows up under the address sanitizer.
TEST(JsonEncodeOutput, GrowthAtEveryReservationKeepsTheTextAndTheCallbacks)
{
    const auto document = [] {
        return obj({{"name", str(std::string(30, 'n'))},
                    {"list", arr({i32(-12345), nul(), arr({}), obj({}), str("q\"")})},
                    {"nested", obj({{"k", arr({yes(), dbl(0.5), i64(1)})}})}});
    };
    // Both layouts are needed, since the indented one makes extra reservations for line breaks and
    // spaces.
    for (int indent : {0, 3}) {
        Harness unbounded;
        unbounded.enc.indentWidth = indent;
        Node whole = document();
        // Run without a buffer, this gives the reference text and callback log for all the sizes
        // below.
        const std::string text = unbounded.run(whole);
        for (size_t size = 0; size <= text.size() + 600; ++size) {
            Harness h;
            h.enc.indentWidth = indent;
            Node root = document();
            std::unique_ptr<char[]> buf(new char[size == 0 ? 1 : size]);
            // An ASSERT, so that a broken growth step stops at the first size instead of repeating
            // the same report for hundreds of others.
            ASSERT_EQ(h.run(root, buf.get(), size), text) << "size " << size;
            EXPECT_EQ(h.log, unbounded.log) << "size " << size;
            // Tracks the size of the block in use, starting with the caller's buffer. A free in
            // the log fails the check below, because run has already removed its own release.
            size_t block = size;
            for (const std::string &call : h.alloc.calls) {
                const bool first = call.rfind("malloc ", 0) == 0;
                ASSERT_TRUE(first || call.rfind("realloc ", 0) == 0) << call;
                const size_t next = std::stoul(call.substr(call.find(' ') + 1));
                if (block == 0) {
                    EXPECT_EQ(next, size_t{JSON_ENCODE_INITIAL_SIZE}) << "size " << size;
                } else {
                    // The next size must be the current one times a power of two. From 100, a
                    // logged 400 passes, while 500 would be compared with 800 and fail.
                    size_t doubled = block * 2;
                    while (doubled < next)
                        doubled *= 2;
                    EXPECT_EQ(next, doubled) << call << ", size " << size;
                }
                block = next;
            }
        }
    }
}

TEST(JsonEncodeOutput, TerminatorGetsItsOwnReservation)
{
    // 254 arrays around a null fill a 512-byte buffer exactly: every
    // reservation fits, and only the NUL needs a growth.
    for (int levels : {253, 254}) {
        Node root = nul();
        for (int k = 0; k < levels; ++k) {
            root = arr({root});
        }
        Harness h;
        char buf[512];
        EXPECT_EQ(h.run(root, buf, sizeof buf),
                  std::string(levels, '[') + "null" + std::string(levels, ']'));
        EXPECT_EQ(h.alloc.calls, levels == 254 ? Log{"malloc 1024"} : Log{});
    }
}

// Settings outside their range are replaced in the encoder itself, and the caller can read them
// back. A depth of zero or below becomes 1024 and more than 15 places become 15, while 0 places is
// a valid choice and stays. Unset allocator functions are filled in with the standard ones.
TEST(JsonEncodeOutput, DefaultsAreWrittenBack)
{
    const struct {
        int maxDepth;
        unsigned places;
        int wantDepth;
        unsigned wantPlaces;
    } cases[] = {
        {0, 16, 1024, 15}, {-5, static_cast<unsigned>(-1), 1024, 15}, {3, 0, 3, 0}, {1, 15, 1, 15}};
    for (const auto &c : cases) {
        JsonEncoder enc{};
        enc.beginValue = [](void *, JsonTypeContext *ctx, JsonEncoder *) { ctx->kind = 0; };
        enc.endValue = [](void *, JsonTypeContext *) {};
        enc.maxDepth = c.maxDepth;
        enc.decimalPlaces = c.places;
        // The object pointer is opaque to the encoder, so any address will do as long as the
        // callbacks do not read through it.
        int top = 0;
        char *out = JSON_EncodeObject(&top, &enc, nullptr, 0);
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, "null");
        EXPECT_EQ(enc.maxDepth, c.wantDepth);
        EXPECT_EQ(enc.decimalPlaces, c.wantPlaces);
        EXPECT_EQ(enc.mallocFunc, &std::malloc);
        EXPECT_EQ(enc.reallocFunc, &std::realloc);
        EXPECT_EQ(enc.freeFunc, &std::free);
        EXPECT_EQ(enc.errorMessage, nullptr);
        enc.freeFunc(out);
    }
}

// The first block is obtained before the walk starts, so no beginValue runs that would need
// closing. This failure names the root as errorObject, whereas a failed growth names no object.
TEST(JsonEncodeOutput, FirstBlockFailureCallsNoValueCallback)
{
    Harness h;
    h.alloc.failAt = 0;
    Node n = nul();
    EXPECT_EQ(h.run(n), "<null>");
    EXPECT_STREQ(h.enc.errorMessage, "Could not reserve memory block");
    EXPECT_EQ(h.enc.errorObject, &n);
    EXPECT_TRUE(h.log.empty());
    EXPECT_EQ(h.alloc.calls, (Log{"malloc 32768"}));
}

// The second allocator call is refused. In the first case that is the growth of the initial block,
// and in the second the growth after the move from the caller's buffer to a block of 400 bytes,
// where 400 + 60000 leads to 102400.
TEST(JsonEncodeOutput, FailedGrowthReportsNoObjectAndLeaksNothing)
{
    // A heap block that cannot be resized is released at once.
    const struct {
        size_t bufferSize;
        Log calls;
    } cases[] = {
        {0, {"malloc 32768", "realloc 131072", "free"}},
        {100, {"malloc 400", "realloc 102400", "free"}},
    };
    for (const auto &c : cases) {
        Harness h;
        char buf[100];
        // Index 1 is the realloc, since the malloc before it has index 0.
        h.alloc.failAt = 1;
        Node root = arr({nul(), str(std::string(10000, 's')), nul()});
        EXPECT_EQ(h.run(root, c.bufferSize ? buf : nullptr, c.bufferSize), "<null>");
        EXPECT_STREQ(h.enc.errorMessage, "Could not reserve memory block");
        EXPECT_EQ(h.enc.errorObject, nullptr);
        EXPECT_EQ(h.enc.outStart, nullptr);
        // The free must follow the failed realloc, because realloc leaves the old block allocated
        // when it returns null.
        EXPECT_EQ(h.alloc.calls, c.calls);
        // The string is still closed; the array walks on without beginning
        // its last item.
        EXPECT_EQ(h.log,
                  (Log{"begin $", "nextChild $ 1", "getChild $", "begin $[0]", "end $[0]",
                       "nextChild $ 1", "getChild $", "begin $[1]", "getString $[1]", "end $[1]",
                       "nextChild $ 1", "getChild $", "nextChild $ 0", "endChildren $", "end $"}));
    }
}

// The reservation for a value comes before its beginValue, so a failure there leaves the callback
// log empty. There is no free either, as no heap block was ever obtained, even though outOnHeap
// reads 1 afterwards. Do not take that flag alone as proof of a block to release.
TEST(JsonEncodeOutput, FailedMoveFromTheCallerBufferAllocatesNothingMore)
{
    Harness h;
    char buf[100];
    h.alloc.failAt = 0;
    Node n = yes();
    EXPECT_EQ(h.run(n, buf, sizeof buf), "<null>");
    EXPECT_STREQ(h.enc.errorMessage, "Could not reserve memory block");
    EXPECT_EQ(h.enc.errorObject, nullptr);
    EXPECT_EQ(h.enc.outOnHeap, 1);
    EXPECT_EQ(h.alloc.calls, (Log{"malloc 400"}));
    EXPECT_TRUE(h.log.empty());
}

TEST(JsonEncodeOutput, UnrepresentableReservationsFailWithoutWriting)
{
    // Lengths whose reservation does not fit in size_t never reach the
    // allocator and never write; the heap block is released.
    const size_t huge = std::numeric_limits<size_t>::max() / 6 + 1;
    {
        Harness h;
        Node n = str("abc");
        // Only three bytes really exist behind this length, so the failure has to come before the
        // text is read.
        n.fakeLength = huge;
        EXPECT_EQ(h.run(n), "<null>");
        EXPECT_STREQ(h.enc.errorMessage, "Could not reserve memory block");
        EXPECT_EQ(h.enc.errorObject, nullptr);
        EXPECT_EQ(h.log, (Log{"begin $", "getString $", "end $"}));
        EXPECT_EQ(h.alloc.calls, (Log{"malloc 32768", "free"}));
    }
    {
        Harness h;
        Node n = str("abc");
        // Representable, but no doubling of the block reaches it.
        n.fakeLength = std::numeric_limits<size_t>::max() / 12;
        EXPECT_EQ(h.run(n), "<null>");
        EXPECT_STREQ(h.enc.errorMessage, "Could not reserve memory block");
        EXPECT_EQ(h.alloc.calls, (Log{"malloc 32768", "free"}));
    }
}

// Each call starts by clearing the outcome of the last one. Without that, the old message would
// make the second run count as failed before it wrote anything.
TEST(JsonEncodeOutput, EncoderIsReusable)
{
    Harness h;
    Node bad = dbl(std::nan(""));
    EXPECT_EQ(h.run(bad), "<null>");
    Node good = arr({i32(1)});
    EXPECT_EQ(h.run(good), "[1]");
    EXPECT_EQ(h.enc.errorMessage, nullptr);
    EXPECT_EQ(h.enc.errorObject, nullptr);
}

}  // namespace
