/*
 * Tests a callback-driven JSON decoder by turning each run into text. make_decoder installs
 * callbacks that append lines to a Recorder and hand out numbered handles in place of objects; the
 * fixture's decode runs a text through JSON_DecodeObject and closes the log with the result or the
 * error, and tests compare that with literal or computed logs. The allocation callbacks count into
 * the global g_alloc, which SetUp resets before a test and decode inspects after a run. Two
 * reference functions redo number and string decoding one digit or byte at a time, and DecodeAny
 * calls decode_any on a state set up by hand.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "utf8.h"
#include "vormak/json_decode.h"

namespace {

// ---- allocation counting (the allocation callbacks take no user data) ----

struct AllocLog {
    // The counters include attempts that were made to fail, so a test can see that the decoder
    // asked once and did not try again. They add up over the runs of a test until g_alloc is
    // assigned afresh.
    int mallocs = 0;
    int reallocs = 0;
    int frees = 0;
    std::vector<size_t> sizes;  // every size asked for, in order
    std::set<void *> live;      // blocks handed out and not yet freed
    int badFrees = 0;           // frees of blocks not live (double frees)
    bool failMalloc = false;
    bool failRealloc = false;
};
// Shared by the three allocation callbacks and the fixture, so two decoders running at once would
// mix their counts. Tests set the failure switches here before a run.
AllocLog g_alloc;

void *counting_malloc(size_t size)
{
    ++g_alloc.mallocs;
    g_alloc.sizes.push_back(size);
    if (g_alloc.failMalloc)
        return nullptr;
    // malloc(0) may return null, which would look like a failed allocation, so at least one byte
    // is asked for.
    void *p = std::malloc(size ? size : 1);
    g_alloc.live.insert(p);
    return p;
}

void counting_free(void *p)
{
    ++g_alloc.frees;
    // A pointer that is not in the set was freed before or did not come from these callbacks. The
    // fixture's decode expects this count to stay 0.
    if (!g_alloc.live.erase(p))
        ++g_alloc.badFrees;
    std::free(p);
}

void *counting_realloc(void *p, size_t size)
{
    ++g_alloc.reallocs;
    g_alloc.sizes.push_back(size);
    // The old block stays in the live set, as the C library's realloc leaves it valid on failure.
    // The decoder therefore still has to free it after getting null.
    if (g_alloc.failRealloc)
        return nullptr;
    // The old address leaves the set before the call and the new one enters after it, which is
    // right whether the block moves or stays where it is.
    if (!g_alloc.live.erase(p))
        ++g_alloc.badFrees;
    void *q = std::realloc(p, size);
    g_alloc.live.insert(q);
    return q;
}

// ---- event-log recorder: every callback appends one line ----

struct Recorder {
    std::string log;
    // Counting from 1 leaves #0 for null handles in the log.
    int nextId = 1;
    std::string failOn;  // name of the constructor whose first call returns null
    bool failed = false;

    // Handles are small numbers cast to pointers. Nothing here dereferences them, and a null one
    // prints as #0.
    static std::string name(JsonHandle h)
    {
        return "#" + std::to_string(reinterpret_cast<uintptr_t>(h));
    }

    // Logs the call before its outcome is decided, so a constructor that fails still leaves its
    // line, ending in null. A failed call uses up no number: when the first newArray of "[[1]]"
    // fails, the inner array gets #1.
    JsonHandle make(const std::string &callback, const std::string &detail)
    {
        log += callback + detail;
        // The failed flag lets the failure happen once. Later calls of the same callback succeed,
        // which shows what the decoder goes on to do after the null.
        if (!failed && callback == failOn) {
            failed = true;
            log += " -> null\n";
            return nullptr;
        }
        JsonHandle h = reinterpret_cast<JsonHandle>(static_cast<uintptr_t>(nextId++));
        log += " -> " + name(h) + "\n";
        return h;
    }
};

// The decoder hands its userData to each callback except the allocation ones; make_decoder stores
// the Recorder's address there.
Recorder &rec(void *ud)
{
    return *static_cast<Recorder *>(ud);
}

// Takes the end as a pointer, so a NUL inside the string shows as \x00 instead of cutting it
// short. Quotes and backslashes are written in hex too, which keeps the closing quote unambiguous.
// The two bytes of é print as \xC3\xA9.
std::string quoted_bytes(const char *start, const char *end)
{
    std::string s = "\"";
    for (const char *p = start; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            s += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            s += hex;
        }
    }
    return s + "\"";
}

// Seventeen significant digits tell any two finite doubles apart, so comparing these texts
// compares the values exactly, and -0.0 shows as -0.
std::string number_text(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// The bytes go into the log during the call, because they may lie in the scratch buffer, which
// later strings use again.
JsonHandle on_string(void *ud, char *start, char *end)
{
    return rec(ud).make("newString", " " + quoted_bytes(start, end));
}
// Returns 1, as on_add_item does, so the callback failures in these tests come from constructors
// that return null. A null object, key or value is logged as #0.
int on_add_key(void *ud, JsonHandle obj, JsonHandle key, JsonHandle value)
{
    rec(ud).log += "objectAddKey " + Recorder::name(obj) + " " + Recorder::name(key) + " " +
                   Recorder::name(value) + "\n";
    return 1;
}
int on_add_item(void *ud, JsonHandle array, JsonHandle item)
{
    rec(ud).log += "arrayAddItem " + Recorder::name(array) + " " + Recorder::name(item) + "\n";
    return 1;
}
JsonHandle on_true(void *ud)
{
    return rec(ud).make("newTrue", "");
}
JsonHandle on_false(void *ud)
{
    return rec(ud).make("newFalse", "");
}
JsonHandle on_null(void *ud)
{
    return rec(ud).make("newNull", "");
}
JsonHandle on_object(void *ud)
{
    return rec(ud).make("newObject", "");
}
JsonHandle on_array(void *ud)
{
    return rec(ud).make("newArray", "");
}
JsonHandle on_integer(void *ud, int32_t v)
{
    return rec(ud).make("newInteger", " " + std::to_string(v));
}
JsonHandle on_long(void *ud, int64_t v)
{
    return rec(ud).make("newLong", " " + std::to_string(v));
}
JsonHandle on_ulong(void *ud, uint64_t v)
{
    return rec(ud).make("newUnsignedLong", " " + std::to_string(v));
}
JsonHandle on_double(void *ud, double v)
{
    return rec(ud).make("newDouble", " " + number_text(v));
}
// The handles own nothing, so a release leaves a line and no more. That lets the log show a handle
// released twice, as happens when data follows a finished array.
void on_release(void *ud, JsonHandle h)
{
    rec(ud).log += "releaseObject " + Recorder::name(h) + "\n";
}

JsonDecoder make_decoder(Recorder *r, int precise)
{
    JsonDecoder d{};
    d.newString = on_string;
    d.objectAddKey = on_add_key;
    d.arrayAddItem = on_add_item;
    d.newTrue = on_true;
    d.newFalse = on_false;
    d.newNull = on_null;
    d.newObject = on_object;
    d.newArray = on_array;
    d.newInteger = on_integer;
    d.newLong = on_long;
    d.newUnsignedLong = on_ulong;
    d.newDouble = on_double;
    d.releaseObject = on_release;
    d.mallocFunc = counting_malloc;
    d.freeFunc = counting_free;
    d.reallocFunc = counting_realloc;
    // Filled with junk on purpose: a run has to clear both members, since decode takes a message
    // that is still set for a failed run.
    d.errorMessage = "stale";
    d.errorPosition = "stale";
    d.usePreciseFloat = precise;
    d.userData = r;
    return d;
}

// Offset of p from base, which may be -1.
long offset_of(const char *p, const char *base)
{
    // Subtracting as integers allows a position one before the text, where pointer arithmetic
    // would leave the array. An unexpected first byte is reported as -1.
    return static_cast<long>(reinterpret_cast<intptr_t>(p) - reinterpret_cast<intptr_t>(base));
}

class JsonDecode : public ::testing::Test {
protected:
    // g_alloc outlives the fixture object, so without this the counts and failure switches of one
    // test would carry over into the next.
    void SetUp() override { g_alloc = AllocLog{}; }

    // Decodes text (its length given explicitly when it holds a NUL) and
    // returns the whole event log, closed by the result line.
    std::string decode(const std::string &text, int precise = 0, const std::string &failOn = "")
    {
        // A new recorder for each run, so handles start at #1 in each log and two logs can be
        // compared whole.
        Recorder r;
        r.failOn = failOn;
        JsonDecoder d = make_decoder(&r, precise);
        // Own copy, so that the byte after the text is the required NUL and
        // nothing beyond it is readable by accident.
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back('\0');
        // The length leaves out the appended NUL but counts NULs inside the text, which is how
        // tests place one before the end.
        JsonHandle h = JSON_DecodeObject(&d, buf.data(), text.size());
        std::string out = r.log;
        // Three outcomes are told apart: a message with its offset, a handle, and a null handle
        // without a message. The last comes from a failed callback and reads "result #0".
        if (d.errorMessage) {
            out += "error \"" + std::string(d.errorMessage) + "\" at " +
                   std::to_string(offset_of(d.errorPosition, buf.data()));
            EXPECT_EQ(h, nullptr);
        } else {
            EXPECT_EQ(d.errorPosition, nullptr);
            out += "result " + Recorder::name(h);
        }
        // Success or failure, the decoder must have given back its blocks by the time it returns.
        // The live set and the bad-free count run on from the start of the test, so earlier runs
        // are covered as well.
        EXPECT_EQ(g_alloc.badFrees, 0);
        EXPECT_TRUE(g_alloc.live.empty());
        return out;
    }
};

// ---- driver and dispatch ----

TEST_F(JsonDecode, CallbackOrderForNestedObjectAndArray)
{
    // A key is made before its value, a member is added as soon as it is complete, and an inner
    // container is released before it is added to its parent. A handle therefore has to stay
    // usable after its releaseObject: here #3 is released and then passed to objectAddKey, and #1
    // is released and then returned.
    EXPECT_EQ(decode(R"({"a":[1,2],"b":{}})"), "newObject -> #1\n"
                                               "newString \"a\" -> #2\n"
                                               "newArray -> #3\n"
                                               "newInteger 1 -> #4\n"
                                               "arrayAddItem #3 #4\n"
                                               "newInteger 2 -> #5\n"
                                               "arrayAddItem #3 #5\n"
                                               "releaseObject #3\n"
                                               "objectAddKey #1 #2 #3\n"
                                               "newString \"b\" -> #6\n"
                                               "newObject -> #7\n"
                                               "releaseObject #7\n"
                                               "objectAddKey #1 #6 #7\n"
                                               "releaseObject #1\n"
                                               "result #1");
}

TEST_F(JsonDecode, EmptyInnerArrayGetsNoRelease)
{
    // An empty array goes to its parent without a releaseObject, while an empty object is released
    // like a filled one. The two lines after this one pin the same difference at the top level.
    EXPECT_EQ(decode("[[]]"), "newArray -> #1\n"
                              "newArray -> #2\n"
                              "arrayAddItem #1 #2\n"
                              "releaseObject #1\n"
                              "result #1");
    EXPECT_EQ(decode("[]"), "newArray -> #1\nresult #1");
    EXPECT_EQ(decode("{}"), "newObject -> #1\nreleaseObject #1\nresult #1");
}

TEST_F(JsonDecode, ScalarsLiteralsAndWhitespace)
{
    EXPECT_EQ(decode("  true  "), "newTrue -> #1\nresult #1");
    EXPECT_EQ(decode("\t\r\n false"), "newFalse -> #1\nresult #1");
    EXPECT_EQ(decode("null"), "newNull -> #1\nresult #1");
    EXPECT_EQ(decode("[true,false,null]"), "newArray -> #1\n"
                                           "newTrue -> #2\narrayAddItem #1 #2\n"
                                           "newFalse -> #3\narrayAddItem #1 #3\n"
                                           "newNull -> #4\narrayAddItem #1 #4\n"
                                           "releaseObject #1\nresult #1");
    // A comma before the closing brace is accepted in an object. In an array it is an error, as
    // the failure table shows.
    EXPECT_EQ(decode(R"({ "a" : 1 , })"),
              "newObject -> #1\nnewString \"a\" -> #2\nnewInteger 1 -> #3\n"
              "objectAddKey #1 #2 #3\nreleaseObject #1\nresult #1");
    // The byte after a literal is left for the caller to judge.
    EXPECT_EQ(decode("[nullx]"),
              "newArray -> #1\nnewNull -> #2\narrayAddItem #1 #2\nreleaseObject #1\n"
              "error \"Unexpected character found when decoding array value (2)\" at 5");
}

TEST_F(JsonDecode, TrailingDataReleasesTheValue)
{
    // The position is one before the first unexpected byte: x has index 5 and the error says 4.
    // The finished value is released on this path, so a filled array gets a second releaseObject
    // after the one at its closing bracket.
    EXPECT_EQ(decode("true x"), "newTrue -> #1\nreleaseObject #1\nerror \"Trailing data\" at 4");
    EXPECT_EQ(decode("[1]x"),
              "newArray -> #1\nnewInteger 1 -> #2\narrayAddItem #1 #2\nreleaseObject #1\n"
              "releaseObject #1\nerror \"Trailing data\" at 2");
    // The whitespace skip stops on an embedded NUL before the end.
    EXPECT_EQ(decode(std::string("true\0x", 6)),
              "newTrue -> #1\nreleaseObject #1\nerror \"Trailing data\" at 3");
    // The NUL at index 2 lies within the given length, so it counts as data and not as the end of
    // the text. Again the report is one lower.
    EXPECT_EQ(decode(std::string("1 \0", 3)),
              "newInteger 1 -> #1\nreleaseObject #1\nerror \"Trailing data\" at 1");
    EXPECT_EQ(decode(std::string("1") + std::string(12, ' ') + std::string("\0x", 2) +
                     std::string(12, ' ')),
              "newInteger 1 -> #1\nreleaseObject #1\nerror \"Trailing data\" at 12");
    // Long runs of mixed whitespace, as in indented text.
    const std::string indent = "\n" + std::string(19, ' ') + "\t\r\n" + std::string(9, ' ');
    EXPECT_EQ(
        decode(indent + "[" + indent + "1" + indent + "," + indent + "2" + indent + "]" + indent),
        "newArray -> #1\nnewInteger 1 -> #2\narrayAddItem #1 #2\nnewInteger 2 -> #3\n"
        "arrayAddItem #1 #3\nreleaseObject #1\nresult #1");
}

// Every run length around the wide steps of the skip, with the byte that ends
// the run (a value, a NUL, a form feed, a byte of 0x80 and above) at each
// place, also where fewer than 16 bytes remain before the end.
TEST_F(JsonDecode, WhitespaceRunsOfEveryLengthStopOnTheFirstOtherByte)
{
    const std::string mix = " \n  \t \r      ";
    const std::string stops[] = {"x", std::string(1, '\0'), "\f", "\x80"};
    for (size_t n = 0; n <= 40; ++n) {
        std::string ws;
        for (size_t i = 0; i < n; ++i)
            ws += mix[i % mix.size()];
        for (const std::string &stop : stops) {
            // The number of bytes after the stopping byte: none, fewer than a 16-byte step, and
            // more than one.
            for (size_t tail : {0, 3, 20}) {
                SCOPED_TRACE("run " + std::to_string(n) + " tail " + std::to_string(tail));
                // The stopping byte has index n + 1, after the digit and n whitespace bytes. The
                // report is one lower, so the expected position is n itself.
                EXPECT_EQ(decode("1" + ws + stop + std::string(tail, ' ')),
                          "newInteger 1 -> #1\nreleaseObject #1\nerror \"Trailing data\" at " +
                              std::to_string(n));
            }
        }
        // The run goes into each gap between the tokens, and the log must be the one of the
        // compact text.
        EXPECT_EQ(decode(ws + "[" + ws + "1" + ws + "," + ws + "{" + ws + "\"a\"" + ws + ":" + ws +
                         "2" + ws + "}" + ws + "]" + ws),
                  "newArray -> #1\nnewInteger 1 -> #2\narrayAddItem #1 #2\nnewObject -> #3\n"
                  "newString \"a\" -> #4\nnewInteger 2 -> #5\nobjectAddKey #3 #4 #5\n"
                  "releaseObject #3\narrayAddItem #1 #3\nreleaseObject #1\nresult #1");
    }
}

// Members after whitespace runs as long as the one before the member ahead
// of them, a byte longer or shorter, or cut short by a byte that is not
// whitespace (a form feed, a NUL, a byte of 0x80 and above) at each place,
// in arrays and objects, the last ones within 32 bytes of the text's end:
// the skip that expects the previous run's length finds what the plain one
// finds. The runs are mixed whitespace, a line end and spaces as indentation
// has them, or spaces alone.
TEST_F(JsonDecode, MembersAfterRepeatedIndentationDecodeAsCompactText)
{
    for (const std::string &mix :
         {std::string("\n \t  \r     "), "\n" + std::string(39, ' '), std::string(40, ' ')}) {
        auto ws = [&](size_t n) {
            std::string w;
            for (size_t i = 0; i < n; ++i)
                w += mix[i % mix.size()];
            return w;
        };
        for (size_t len = 0; len <= 36; ++len) {
            for (int step : {-1, 0, 1}) {
                // Avoids wrapping below zero: with len 0 and step -1 the run stays 0. With len 8
                // the three steps give 7, 8 and 9.
                const size_t odd = step < 0 ? (len ? len - 1 : 0) : len + static_cast<size_t>(step);
                // The last run is the one before the closing bracket.
                const size_t runs[] = {len, len, odd, len, len, odd};
                std::string array = "[", object = "{";
                for (size_t i = 0; i < 5; ++i) {
                    const std::string item = std::to_string(i);
                    array += ws(runs[i]) + item + (i < 4 ? "," : "");
                    object += ws(runs[i]) + "\"" + item + "\":" + item + (i < 4 ? "," : "");
                }
                SCOPED_TRACE("run " + std::to_string(len) + " step " + std::to_string(step));
                // A successful log holds no offsets, so the spaced and the compact text must give
                // exactly the same one.
                EXPECT_EQ(decode(array + ws(runs[5]) + "]"), decode("[0,1,2,3,4]"));
                EXPECT_EQ(decode(object + ws(runs[5]) + "}"),
                          decode(R"({"0":0,"1":1,"2":2,"3":3,"4":4})"));
                // A closing bracket after a trailing comma, where a member was
                // expected.
                EXPECT_EQ(decode(object + "," + ws(runs[5]) + "}"),
                          decode(R"({"0":0,"1":1,"2":2,"3":3,"4":4,})"));
                // The bracket has index array.size() + 1 + runs[5], the 1 being the added comma,
                // and the report is one lower. Only the ending is searched for, as the member
                // events come before it.
                const std::string trailing = decode(array + "," + ws(runs[5]) + "]");
                EXPECT_NE(
                    trailing.find(
                        "error \"Unexpected character found when decoding array value (1)\" at " +
                        std::to_string(array.size() + runs[5])),
                    std::string::npos)
                    << trailing;
            }
            const std::string stops[] = {"\f", std::string(1, '\0'), "\x80"};
            for (size_t at = 0; at < len; ++at) {
                for (const std::string &stop : stops) {
                    for (const char *item : {"1", "\"k\":1"}) {
                        const std::string open = item[0] == '"' ? "{" : "[";
                        std::string text =
                            open + ws(len) + item + "," + ws(len) + item + "," + ws(len);
                        // At this point the text ends with the third run, so its size minus len is
                        // where that run begins, and at picks the byte to overwrite.
                        const size_t bad = text.size() - len + at;
                        text[bad] = stop[0];
                        // The forty spaces keep the overwritten byte well away from the end of the
                        // text.
                        text += item + std::string(40, ' ');
                        SCOPED_TRACE("run " + std::to_string(len) + " stop at " +
                                     std::to_string(at));
                        const std::string log = decode(text);
                        const std::string tail = "at " + std::to_string(bad - 1);
                        // Only the position at the end of the log is compared, so the message may
                        // differ between the array and the object form.
                        EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
                    }
                }
            }
        }
    }
}

// A nested document written out with every member on its own line: the
// width of a level, the line end and a jitter of the columns (none, or one
// byte more or less from line to line) vary; the members' runs, the first
// one's and the closing brackets' are then as guessed from the enclosing
// container, or not. Every form decodes as the compact text does.
TEST_F(JsonDecode, IndentedTextDecodesAsCompactText)
{
    // Tokens of the compact text; "{" and "[" open a level, "}" and "]"
    // close one, "," ends a member.
    const std::vector<std::string> tokens = {
        "{",      "\"a\":", "[",    "1",      ",",     "{", "\"b\":", "[", "[",
        "]",      ",",      "{",    "}",      ",",     "[", "2",      ",", "3",
        "]",      "]",      ",",    "\"c\":", "\"x\"", "}", ",",      "[", "{",
        "\"d\":", "null",   "}",    "]",      "]",     ",", "\"e\":", "{", "\"f\":",
        "{",      "\"g\":", "true", "}",      "}",     ",", "\"h\":", "[", "4",
        ",",      "5",      ",",    "6",      "]",     "}"};
    std::string compact;
    for (const std::string &t : tokens)
        compact += t;
    // The expected log comes from the decoder itself, so this test shows that the forms agree.
    // What the events must be is pinned by the literal logs of the other tests.
    const std::string want = decode(compact);
    for (size_t width : {0, 1, 2, 3, 4, 8, 13}) {
        for (const char *eol : {"\n", "\r\n", " "}) {
            for (int jitter = 0; jitter < 3; ++jitter) {
                std::string text;
                size_t level = 0, line = 0;
                auto newline = [&] {
                    size_t n = level * width;
                    // Jitter 1 makes the first indented line one column wider and the next one
                    // narrower, jitter 2 the other way round. Lines without indentation are left
                    // alone, since n - 1 would wrap around at 0.
                    if (jitter && n > 0)
                        n = (line++ % 2 == 0) == (jitter == 1) ? n + 1 : n - 1;
                    text += eol + std::string(n, ' ');
                };
                for (size_t i = 0; i < tokens.size(); ++i) {
                    const std::string &t = tokens[i];
                    const bool closes = t == "}" || t == "]";
                    // The list begins with an opening token, so a closing one has a token before
                    // it. An empty container stays on one line as {} or [], without a run inside.
                    const bool empty = closes && (tokens[i - 1] == "{" || tokens[i - 1] == "[");
                    if (closes) {
                        --level;
                        if (!empty)
                            newline();
                    }
                    text += t;
                    if (t == "{" || t == "[") {
                        ++level;
                        // Reading one token ahead stays in range because each opened level is
                        // closed later in the list.
                        const std::string &next = tokens[i + 1];
                        if (next != "}" && next != "]")
                            newline();
                    } else if (t == ",") {
                        newline();
                    } else if (t.back() == ':') {
                        text += ' ';
                    }
                }
                SCOPED_TRACE("width " + std::to_string(width) + " jitter " +
                             std::to_string(jitter) + "\n" + text);
                EXPECT_EQ(decode(text), want);
                // The second form puts forty spaces after the text, so the last members and
                // brackets are no longer close to its end.
                EXPECT_EQ(decode(text + std::string(40, ' ')), want);
            }
        }
    }
}

// Runs of 0 to 24 three-byte sequences (of leads that take any two
// following bytes) before and after a break of every kind, with 0 to 20 bytes
// of text after the string, or the text ending inside it: each decodes as the
// same string with those characters written as \\u escapes, which take
// another path, and fails with the same message where the break is bad. The
// runs end at every place of the blocks of five sequences the loop may copy
// at once, and at the text's end or a few bytes before it.
TEST_F(JsonDecode, RunsOfThreeByteSequencesDecodeAsTheirEscapes)
{
    const char *const chars[][2] = {
        {"\xE4\xBD\xA0", "\\u4f60"}, {"\xEF\xBF\xBD", "\\ufffd"}, {"\xE1\x80\x80", "\\u1000"}};
    // The mix holds valid sequences, malformed ones and escapes. A break goes into both texts
    // unchanged, so a malformed one must make both fail with the same message.
    const char *const breaks[] = {"",
                                  "a",
                                  "\xC3\xA9",
                                  "\xF0\x9F\x98\x80",
                                  "\xE0\xA0\x80",
                                  "\xED\x9F\xBF",
                                  "\xE4\x41",
                                  "\xE4\xBD\x41",
                                  "\xE0\x80\x80",
                                  "\xBF",
                                  "\xF8",
                                  "\\n",
                                  "\\u00e9"};
    // The lengths 0 to 8 are tried one by one, then 11, 14, 17, 20 and 23. For after the larger
    // ones are 12 and 16.
    for (size_t before = 0; before <= 24; before += (before < 8 ? 1 : 3)) {
        for (size_t after = 0; after <= 17; after += (after < 8 ? 1 : 4)) {
            for (const char *brk : breaks) {
                // The largest size_t serves as the mark for a text that ends without its closing
                // quote.
                constexpr size_t kUnclosed = ~size_t{0};
                for (size_t tail : {size_t{0}, size_t{3}, size_t{20}, kUnclosed}) {
                    std::string raw = "\"", escaped = "\"";
                    for (size_t i = 0; i < before + after; ++i) {
                        if (i == before) {
                            raw += brk;
                            escaped += brk;
                        }
                        raw += chars[i % 3][0];
                        escaped += chars[i % 3][1];
                    }
                    // With after at 0 the loop ends before i gets to before, so the break is added
                    // here. Otherwise it went in above; either way each text holds it once.
                    if (after == 0) {
                        raw += brk;
                        escaped += brk;
                    }
                    if (tail != kUnclosed) {
                        raw += "\"" + std::string(tail, ' ');
                        escaped += "\"" + std::string(tail, ' ');
                    }
                    SCOPED_TRACE(raw);
                    // Failures can be compared too, although the escaped text is longer: string
                    // errors are reported at the opening quote, which has offset 0 in both.
                    EXPECT_EQ(decode(raw), decode(escaped));
                }
            }
        }
    }
}

// ---- failures: message and position (offset from the text) ----

struct FailCase {
    const char *text;
    size_t length;  // 0: strlen(text)
    int precise;
    const char *message;
    long position;
};

// Positions follow three patterns. Errors inside a string point at its opening quote. A missing
// ':' or separator is reported at the offending byte itself, so "[1 2]" gives 3, or at the end of
// the text, as "[1" gives 2. Bad literals, numbers, missing values, trailing data and keys of the
// wrong type are reported one lower than the byte where the trouble lies, which can be -1.
TEST_F(JsonDecode, EveryFailureHasItsMessageAndPosition)
{
    // 18446744073709551616 is 2^64, one past the largest unsigned value, and -9223372036854775809
    // is one below the smallest int64. The integer digits have to fit on the precise path as well:
    // 123456789012345678901234567890e-10 is too big although a double could hold the value.
    const FailCase cases[] = {
        {"", 0, 0, "Expected object or value", -1},
        {"   ", 0, 0, "Expected object or value", 2},
        {"\f1", 0, 0, "Expected object or value", -1},
        {"\v1", 0, 0, "Expected object or value", -1},
        {"+1", 0, 0, "Expected object or value", -1},
        {".5", 0, 0, "Expected object or value", -1},
        {"\xC2\xA0"
         "1",
         0, 0, "Expected object or value", -1},
        {"[,1]", 0, 0, "Expected object or value", 0},
        {"{\"a\":}", 0, 0, "Expected object or value", 4},
        {"[1]x", 0, 0, "Trailing data", 2},
        {"tru", 0, 0, "Unexpected character found when decoding 'true'", -1},
        {" trUe", 0, 0, "Unexpected character found when decoding 'true'", 0},
        {"fals", 0, 0, "Unexpected character found when decoding 'false'", -1},
        {"[falsE]", 0, 0, "Unexpected character found when decoding 'false'", 0},
        {"nul", 0, 0, "Unexpected character found when decoding 'null'", -1},
        {"18446744073709551616", 0, 0, "Value is too big!", -1},
        {"50000000000000000000", 0, 0, "Value is too big!", -1},
        {"[1, 99999999999999999999]", 0, 0, "Value is too big!", 3},
        {"184467440737095516150.5", 0, 1, "Value is too big!", -1},
        {"123456789012345678901234567890e-10", 0, 1, "Value is too big!", -1},
        {"-9223372036854775809", 0, 0, "Value is too small", -1},
        {"-19370000000000000000", 0, 0, "Value is too small", -1},
        {"-99999999999999999999999", 0, 0, "Value is too small", -1},
        {"-9223372036854775809.5", 0, 1, "Value is too small", -1},
        {"1e400", 0, 1, "Range error when decoding numeric as double", -1},
        {"[-1e400]", 0, 1, "Range error when decoding numeric as double", 0},
        {"1e-400", 0, 1, "Range error when decoding numeric as double", -1},
        {"4.9e-324", 0, 1, "Range error when decoding numeric as double", -1},
        {"\"abc", 0, 0, "Unmatched ''\"' when when decoding 'string'", 0},
        {"[\"ab\"\"", 0, 0, "Unexpected character found when decoding array value (2)", 5},
        {"[\"\xF8\"]", 0, 0, "Invalid UTF-8 sequence length when decoding 'string'", 1},
        {"\"\xFF\"", 0, 0, "Invalid UTF-8 sequence length when decoding 'string'", 0},
        {"\"\xC3"
         "A\"",
         0, 0, "Invalid octet in UTF-8 sequence when decoding 'string'", 0},
        {"\"\xC3", 0, 0, "Invalid octet in UTF-8 sequence when decoding 'string'", 0},
        {"\"\xE2\x82\"", 0, 0, "Invalid octet in UTF-8 sequence when decoding 'string'", 0},
        {"\"\xE2"
         "A\x82\"",
         0, 0, "Invalid octet in UTF-8 sequence when decoding 'string'", 0},
        {"\"\xF0\x9F\x98\"", 0, 0, "Invalid octet in UTF-8 sequence when decoding 'string'", 0},
        {"\"\xC0\x80\"", 0, 0, "Overlong 2 byte UTF-8 sequence detected when decoding 'string'", 0},
        {"\"\xC1\xBF\"", 0, 0, "Overlong 2 byte UTF-8 sequence detected when decoding 'string'", 0},
        {"\"\xE0\x80\x80\"", 0, 0, "Overlong 3 byte UTF-8 sequence detected when encoding string",
         0},
        {"\"\xE0\x9F\xBF\"", 0, 0, "Overlong 3 byte UTF-8 sequence detected when encoding string",
         0},
        {"\"\xF0\x80\x80\x80\"", 0, 0,
         "Overlong 4 byte UTF-8 sequence detected when decoding 'string'", 0},
        {"\"\xF0\x8F\xBF\xBF\"", 0, 0,
         "Overlong 4 byte UTF-8 sequence detected when decoding 'string'", 0},
        {"\"\\", 0, 0, "Unterminated escape sequence when decoding 'string'", 0},
        {"\"\\x\"", 0, 0, "Unrecognized escape sequence when decoding 'string'", 0},
        {"\"\\U0041\"", 0, 0, "Unrecognized escape sequence when decoding 'string'", 0},
        {"\"\\'\"", 0, 0, "Unrecognized escape sequence when decoding 'string'", 0},
        {"\"\\u12", 0, 0, "Unterminated unicode escape sequence when decoding 'string'", 0},
        {"\"\\u", 0, 0, "Unterminated unicode escape sequence when decoding 'string'", 0},
        {"\"\\u12G4\"", 0, 0,
         "Unexpected character in unicode escape sequence when decoding 'string'", 0},
        {"\"\\u12\"", 0, 0,
         "Unexpected character in unicode escape sequence when decoding 'string'", 0},
        {"\"\\ud800\\u0041\"", 0, 0, "Unpaired high surrogate when decoding 'string'", 0},
        {"\"\\ud800x\\ud800\"", 0, 0, "Unpaired high surrogate when decoding 'string'", 0},
        {"[1,]", 0, 0, "Unexpected character found when decoding array value (1)", 2},
        {"[1, ]", 0, 0, "Unexpected character found when decoding array value (1)", 3},
        {"[1 2]", 0, 0, "Unexpected character found when decoding array value (2)", 3},
        {"[1", 0, 0, "Unexpected character found when decoding array value (2)", 2},
        {"[1:", 0, 0, "Unexpected character found when decoding array value (2)", 2},
        {"{\"a\" 1}", 0, 0, "No ':' found when decoding object value", 5},
        {"{\"a\"", 0, 0, "No ':' found when decoding object value", 4},
        {"{1:2}", 0, 0, "Key name of object must be 'string' when decoding 'object'", 1},
        {"{null:1}", 0, 0, "Key name of object must be 'string' when decoding 'object'", 4},
        {"{[]:1}", 0, 0, "Key name of object must be 'string' when decoding 'object'", 2},
        {"{[\"a\"]:1}", 0, 0, "Key name of object must be 'string' when decoding 'object'", 5},
        {"{1.5:1}", 0, 1, "Key name of object must be 'string' when decoding 'object'", 3},
        {"{\"a\":1 \"b\":2}", 0, 0, "Unexpected character in found when decoding object value", 7},
        {"{\"a\":1", 0, 0, "Unexpected character in found when decoding object value", 6},
        {"1.5e", 0, 1, "Trailing data", 2},
        {"[-.e5]", 0, 1, "Unexpected character found when decoding array value (2)", 1},
    };
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.text);
        Recorder r;
        JsonDecoder d = make_decoder(&r, c.precise);
        const size_t length = c.length ? c.length : std::strlen(c.text);
        // The literal is decoded in place, so offsets are measured from c.text, and its own NUL
        // follows the given length.
        EXPECT_EQ(JSON_DecodeObject(&d, c.text, length), nullptr);
        ASSERT_NE(d.errorMessage, nullptr);
        EXPECT_STREQ(d.errorMessage, c.message);
        EXPECT_EQ(offset_of(d.errorPosition, c.text), c.position);
    }
}

TEST_F(JsonDecode, ErrorMembersAreResetByTheNextRun)
{
    // One decoder goes through both runs, so the message left by the first has to be cleared by
    // the second.
    Recorder r;
    JsonDecoder d = make_decoder(&r, 0);
    EXPECT_EQ(JSON_DecodeObject(&d, "x", 1), nullptr);
    EXPECT_NE(d.errorMessage, nullptr);
    EXPECT_NE(JSON_DecodeObject(&d, "1", 1), nullptr);
    EXPECT_EQ(d.errorMessage, nullptr);
    EXPECT_EQ(d.errorPosition, nullptr);
}

// ---- numbers ----

TEST_F(JsonDecode, IntegersGoToTheNarrowestCallback)
{
    // The callback is chosen by the magnitude: below 2^31 newInteger, then newLong, and for
    // positive values from 2^63 up newUnsignedLong. So -2147483648 goes to newLong although an
    // int32 could hold it. A lone minus sign reads as 0, and leading zeros do not count towards
    // overflow, however many there are.
    const struct {
        const char *text;
        const char *log;
    } cases[] = {
        {"0", "newInteger 0"},
        {"-0", "newInteger 0"},
        {"-", "newInteger 0"},
        {"007", "newInteger 7"},
        {"2147483647", "newInteger 2147483647"},
        {"-2147483647", "newInteger -2147483647"},
        {"2147483648", "newLong 2147483648"},
        {"-2147483648", "newLong -2147483648"},
        {"9223372036854775807", "newLong 9223372036854775807"},
        {"-9223372036854775807", "newLong -9223372036854775807"},
        {"-9223372036854775808", "newLong -9223372036854775808"},
        {"9223372036854775808", "newUnsignedLong 9223372036854775808"},
        {"18446744073709551615", "newUnsignedLong 18446744073709551615"},
        {"00000000000000000000000000042", "newInteger 42"},
        {"-00000000000000000000009223372036854775808", "newLong -9223372036854775808"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decode(c.text), std::string(c.log) + " -> #1\nresult #1") << c.text;
    EXPECT_EQ(decode("[-]"), "newArray -> #1\nnewInteger 0 -> #2\narrayAddItem #1 #2\n"
                             "releaseObject #1\nresult #1");
}

struct DoubleCase {
    const char *text;
    double fast;
    double precise;  // NAN: a range error on the precise path (see the failure table)
};

TEST_F(JsonDecode, DoublesOnTheFastAndPrecisePaths)
{
    const double inf = HUGE_VAL;
    // The fast values that are not plain literals are spelled as arithmetic in the order that
    // yields them: up to fifteen fraction digits as a whole number, times a negative power of ten,
    // plus the integer part, times the power for the exponent. Each step may round, so the last
    // digits can differ from the correctly rounded value, which is what the precise column holds.
    const DoubleCase cases[] = {
        {"1.", 1.0, 1.0},
        {"-.5", -0.5, -0.5},
        {"1e5", 100000.0, 100000.0},
        {"1E+5", 100000.0, 100000.0},
        {"2.5e-3", 2.5 * std::pow(10.0, -3.0), 0.0025},
        {"-0.0", -0.0, -0.0},
        {"0.1", 0.1, 0.1},
        // At most fifteen fraction digits on the fast path.
        {"0.12345678901234567", 123456789012345.0 * 1e-15, 0.12345678901234567},
        {"1.7976931348623157e308", (797693134862315.0 * 1e-15 + 1.0) * std::pow(10.0, 308.0),
         DBL_MAX},
        {"18446744073709551615.5", 0.5 + 18446744073709551615.0, 18446744073709551615.5},
        {"123456789.000000000000000000001", 123456789.0, 123456789.0},
        {"2.2250738585072014e-308", (225073858507201.0 * 1e-15 + 2.0) * std::pow(10.0, -308.0),
         2.2250738585072014e-308},
        {"-12.5e-1", -(5.0 * 1e-1 + 12.0) * std::pow(10.0, -1.0), -1.25},
        {"1e400", inf, NAN},
        {"-1e400", -inf, NAN},
        {"1e-400", 0.0, NAN},
    };
    for (const DoubleCase &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode(c.text, 0), "newDouble " + number_text(c.fast) + " -> #1\nresult #1");
        if (!std::isnan(c.precise)) {
            EXPECT_EQ(decode(c.text, 1),
                      "newDouble " + number_text(c.precise) + " -> #1\nresult #1");
        }
    }
    // The fast path reads a bare exponent marker as exponent 0; strtod stops
    // before it, leaving the caller an unexpected byte.
    EXPECT_EQ(decode("1e", 0), "newDouble 1 -> #1\nresult #1");
    EXPECT_EQ(decode("1.5e+", 0), "newDouble 1.5 -> #1\nresult #1");
    EXPECT_EQ(decode("[1.5.5]", 0),
              "newArray -> #1\nnewDouble 1.5 -> #2\narrayAddItem #1 #2\nreleaseObject #1\n"
              "error \"Unexpected character found when decoding array value (2)\" at 4");
    // Zero times an exponent that overflows the accumulator.
    const std::string nan = decode("0e" + std::string(400, '9'), 0);
    // Zero times infinity is a NaN, which printf may write as nan or -nan, so the log is searched
    // for the common part instead of being compared whole.
    EXPECT_NE(nan.find("nan -> #1\nresult #1"), std::string::npos) << nan;
}

// The fast path computed digit by digit, as it is defined.
std::string fast_path_reference(const std::string &number)
{
    // Yields the log text expected for a number without an exponent, or a short phrase for each of
    // the two range errors. The number must not be empty, since its first character is read here.
    size_t i = 0;
    const bool negative = number[0] == '-';
    i += negative;
    uint64_t integer = 0;
    for (; i < number.size() && std::isdigit(static_cast<unsigned char>(number[i])); ++i) {
        const unsigned d = static_cast<unsigned>(number[i] - '0');
        // Tests before multiplying, as the product would wrap. With 1844674407370955161 collected,
        // a 5 gives the largest uint64_t and passes, since (UINT64_MAX - 5) / 10 is the same
        // number. For a 6 the quotient is one less, so the digit is refused.
        if (integer > (UINT64_MAX - d) / 10)
            return negative ? "too small" : "too big";
        integer = integer * 10 + d;
    }
    // The limit looks at the integer digits alone, before any fraction, so -9223372036854775809.5
    // is too small as well. A magnitude of exactly 2^63 passes.
    if (negative && integer > (1ull << 63))
        return "too small";
    if (i == number.size()) {
        // Positive values from 2^63 up leave here, so the casts to int64_t below stay in range.
        if (!negative && integer >= (1ull << 63))
            return "newUnsignedLong " + std::to_string(integer);
        // A magnitude of 2^63 does not fit an int64_t before it is negated. Taking off 1 first
        // gives 9223372036854775807, and minus that, minus 1, is the smallest int64_t.
        if (integer >= (1ull << 31))
            return "newLong " + std::to_string(negative ? -static_cast<int64_t>(integer - 1) - 1
                                                        : static_cast<int64_t>(integer));
        return "newInteger " + std::to_string(negative ? -static_cast<int64_t>(integer)
                                                       : static_cast<int64_t>(integer));
    }
    // Negative powers used as factors: dividing by the positive power could round differently and
    // change the last digit.
    static const double pow10[] = {1e0,  1e-1, 1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                   1e-8, 1e-9, 1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15};
    double fraction = 0.0;
    int used = 0;
    // The first increment steps over the point. Digits after the fifteenth are passed by and
    // change neither fraction nor used, so used stays an index into the table.
    for (++i; i < number.size(); ++i) {
        if (used < 15) {
            fraction = fraction * 10.0 + (number[i] - '0');
            ++used;
        }
    }
    double m = fraction * pow10[used];
    m = m + static_cast<double>(integer);
    // The sign is applied last and as a factor, so a zero result becomes -0.0, as expected for
    // "-0.0".
    m = m * (negative ? -1.0 : 1.0);
    return "newDouble " + number_text(m);
}

TEST_F(JsonDecode, FastNumbersMatchTheirDigitByDigitDefinition)
{
    // Every digit count in either part, with room after the number for
    // word-at-a-time reading and without it (at the end of the text).
    std::mt19937 rng(7);
    // Going up to 24 integer digits passes the 20 digits of the largest uint64_t, so overflow is
    // met in both signs. A fracDigits of -1 means no point at all, and 0 a point with nothing
    // after it.
    for (int intDigits = 0; intDigits <= 24; ++intDigits) {
        for (int fracDigits = -1; fracDigits <= 20; ++fracDigits) {
            for (int round = 0; round < 4; ++round) {
                std::string number = round % 2 ? "-" : "";
                // Round 2 has no sign and starts with a 9, so its numbers of twenty digits or more
                // are too big for certain.
                for (int k = 0; k < intDigits; ++k)
                    number += static_cast<char>('0' + (k == 0 && round == 2 ? 9 : rng() % 10));
                if (fracDigits >= 0) {
                    number += '.';
                    for (int k = 0; k < fracDigits; ++k)
                        number += static_cast<char>('0' + rng() % 10);
                }
                // A value cannot start with the point, and the lone minus has its own test.
                // Numbers such as "-.5" stay in, with an integer part of 0.
                if (number.empty() || number == "-" || number[0] == '.')
                    continue;
                std::string want = fast_path_reference(number);
                // The second tail adds another item, so the array is still well formed and the
                // text goes on for more than twenty bytes after the number.
                for (const std::string &tail :
                     {std::string(""), std::string(",") + std::string(20, ' ') + "0"}) {
                    SCOPED_TRACE(number + tail);
                    const std::string log = decode("[" + number + tail + "]");
                    if (want == "too big" || want == "too small") {
                        EXPECT_NE(log.find(want == "too big" ? "Value is too big!"
                                                             : "Value is too small"),
                                  std::string::npos)
                            << log;
                    } else {
                        // What follows the number depends on the tail, so the comparison stops
                        // before its handle.
                        EXPECT_EQ(log.substr(0, log.find(" -> #2")), "newArray -> #1\n" + want);
                    }
                }
            }
        }
    }
}

// Integers of every length up to 20 digits, each digit in every place, ended
// by a byte next to the digits ('/', ':') or a closing bracket, at every
// distance from the text's end: the word reads and the byte loop give the
// digit-by-digit value.
TEST_F(JsonDecode, IntegersOfEveryLengthAtEveryDistanceFromTheEnd)
{
    for (size_t len = 1; len <= 20; ++len) {
        for (size_t shift = 0; shift < 10; ++shift) {
            std::string digits;
            // 7 and 10 share no factor, so ten places in a row hold ten different digits, and the
            // ten shifts bring each digit into each place. With shift 0 the text begins
            // 0741852963.
            for (size_t k = 0; k < len; ++k)
                digits += static_cast<char>('0' + (7 * k + shift) % 10);
            const std::string want = fast_path_reference(digits);
            // '/' is the byte before '0' and ':' the one after '9', so a digit test that is off by
            // one would take them in. They make the array fail, but after the integer was logged,
            // and the log is compared up to there.
            for (const char *after : {"]", "/]", ":]"}) {
                for (size_t distance = 0; distance <= 17; ++distance) {
                    SCOPED_TRACE(digits + after + " then " + std::to_string(distance));
                    const std::string log =
                        decode("[" + digits + after + std::string(distance, ' '));
                    if (want == "too big")
                        EXPECT_NE(log.find("Value is too big!"), std::string::npos) << log;
                    else
                        EXPECT_EQ(log.substr(0, log.find(" -> #2")), "newArray -> #1\n" + want);
                }
            }
        }
    }
}

TEST_F(JsonDecode, PrecisePathMatchesStrtodAndSetsErrno)
{
    const char *texts[] = {"3.141592653589793238462643383279",
                           "-2.5e-300",
                           "1e22",
                           "7e-10",
                           "0.30000000000000004",
                           "12345678901234567890e-10",
                           "0.000000000000000000000000000000000000000000001234"};
    for (const char *t : texts) {
        SCOPED_TRACE(t);
        EXPECT_EQ(decode(t, 1),
                  "newDouble " + number_text(std::strtod(t, nullptr)) + " -> #1\nresult #1");
        // A precise run that succeeds leaves errno at 0, and the out-of-range one below leaves
        // ERANGE, so the caller can look at errno after either.
        EXPECT_EQ(errno, 0);
    }
    decode("1e999", 1);
    EXPECT_EQ(errno, ERANGE);
}

// ---- strings and the UTF-8 they keep ----

std::string decoded_string(const std::string &body)
{
    // Uses its own recorder and returns the log without a result line, or the error message
    // without its position. The body is copied by range, so it may hold NULs.
    Recorder r;
    JsonDecoder d = make_decoder(&r, 0);
    std::vector<char> buf;
    buf.push_back('"');
    buf.insert(buf.end(), body.begin(), body.end());
    buf.push_back('"');
    buf.push_back('\0');
    JsonHandle h = JSON_DecodeObject(&d, buf.data(), buf.size() - 1);
    if (!h)
        return std::string("error ") + (d.errorMessage ? d.errorMessage : "(none)");
    return r.log;
}

TEST_F(JsonDecode, StringsKeepTheirUtf8)
{
    const struct {
        std::string body;
        std::string decoded;
    } cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xC3\xC3", "\xC3\x83"},                  // code point 0xC3
        {"\xC3\xFF", "\xC3\xBF"},                  // 0xFF: the top bit is enough
        {"\xED\xA0\x80", "\xED\xA0\x80"},          // an encoded surrogate is let through
        {"\xF7\xBF\xBF\xBF", "\xF7\xBF\xBF\xBF"},  // 0x1FFFFF: no upper limit
        {"\\u0041", "A"},
        {"\\u00e9", "\xC3\xA9"},
        {"\\u00E9", "\xC3\xA9"},
        {"\\u20ac", "\xE2\x82\xAC"},
        {"\\u0000", std::string(1, '\0')},
        {"\\udc41", "\xED\xB1\x81"},  // a lone low surrogate
        {"\\ud834\\udd1e", "\xF0\x9D\x84\x9E"},
        {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
        {"\\ud834", ""},  // pending high surrogate dropped at the quote
        {"a\\ud834", "a"},
        {"\\ud834x\\udc41", "x\xF0\x9D\x81\x81"},  // paired across another character
        {"\\ud834\\n\\udc41", "\n\xF0\x9D\x81\x81"},
        {"\\\"\\/\\\\\\b\\f\\n\\r\\t", "\"/\\\b\f\n\r\t"},
        {"\t\x01\x7F\x80\xBF", "\t\x01\x7F\x80\xBF"},  // raw bytes copied as they are
        {"0123456789abcdefghijklmnopqrstuvwxyz\\n0123456789abcdefg",
         "0123456789abcdefghijklmnopqrstuvwxyz\n0123456789abcdefg"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(decoded_string(c.body),
                  "newString " +
                      quoted_bytes(c.decoded.data(), c.decoded.data() + c.decoded.size()) +
                      " -> #1\n");
    }
}

// The string decoder byte by byte as it is defined: each character read as
// one byte, a sequence or an escape and written as the UTF-8 encoding of its
// code point, up to the closing quote of the text after the opening quote
// (its NUL being that of c_str()). Gives "error " and the message on failure.
std::string reference_string(const std::string &text)
{
    std::string out;
    // Writes through the library's own encoder, so what this reference checks independently is the
    // reading side.
    const auto put = [&out](uint32_t cp) {
        char buf[4];
        out.append(buf, vormak::utf8_encode(cp, buf));
    };
    // Unsigned bytes are needed for the comparisons with 0xC0 and above, which would go wrong
    // where char is signed.
    const auto *p = reinterpret_cast<const unsigned char *>(text.c_str());
    bool pending = false;
    uint32_t high = 0;
    for (;;) {
        const unsigned c = *p;
        // The quote is accepted while a high surrogate is pending, which drops it without an
        // error.
        if (c == '"')
            break;
        if (c == 0)
            return "error Unmatched ''\"' when when decoding 'string'";
        if (c >= 0xF8)
            return "error Invalid UTF-8 sequence length when decoding 'string'";
        if (c == '\\') {
            // strchr also finds the terminating NUL of its string, so a backslash at the end of
            // the text would count as a match; the test of p[1] against 0 excludes that.
            const char *simple = std::strchr("\"/\\bfnrt", p[1]);
            if (p[1] != 0 && simple) {
                out += "\"/\\\b\f\n\r\t"[simple - "\"/\\bfnrt"];
                p += 2;
                continue;
            }
            if (p[1] != 'u')
                return p[1] == 0 ? "error Unterminated escape sequence when decoding 'string'"
                                 : "error Unrecognized escape sequence when decoding 'string'";
            uint32_t unit = 0;
            for (int i = 2; i < 6; ++i) {
                // Tested before the hex digit check, because running out of text has a different
                // message from a wrong character. It also ends the loop before p[i] could pass the
                // end of the text.
                if (p[i] == 0)
                    return "error Unterminated unicode escape sequence when decoding 'string'";
                if (!std::isxdigit(p[i]))
                    return "error Unexpected character in unicode escape sequence when "
                           "decoding 'string'";
                // Setting bit 0x20 turns A-F into a-f, so one expression serves both cases: 'E'
                // becomes 'e', which is 14.
                unit = unit * 16 + static_cast<uint32_t>(
                                       std::isdigit(p[i]) ? p[i] - '0' : (p[i] | 0x20) - 'a' + 10);
            }
            p += 6;
            if (pending) {
                if ((unit & 0xFC00) != 0xDC00)
                    return "error Unpaired high surrogate when decoding 'string'";
                put(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
                pending = false;
            } else if ((unit & 0xFC00) == 0xD800) {
                pending = true;
                high = unit;
            } else {
                put(unit);
            }
            continue;
        }
        // A byte from 0x80 to 0xBF that is not inside a sequence counts as a character of one
        // byte.
        const size_t n = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // Keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three and 0x07 for
        // four.
        uint32_t cp = c & (0x7Fu >> (n == 1 ? 0 : n));
        for (size_t i = 1; i < n; ++i) {
            // The closing quote and the NUL lack the top bit, so a sequence cut short fails here
            // and nothing beyond the text is read.
            if (!(p[i] & 0x80))
                return "error Invalid octet in UTF-8 sequence when decoding 'string'";
            cp = (cp << 6) | (p[i] & 0x3Fu);
        }
        // C1 BF gives (1 << 6) | 0x3F = 0x7F, which one byte could hold, so it is overlong. The
        // tests below do the same for three and four bytes.
        if (n == 2 && cp < 0x80)
            return "error Overlong 2 byte UTF-8 sequence detected when decoding 'string'";
        if (n == 3 && cp < 0x800)
            return "error Overlong 3 byte UTF-8 sequence detected when encoding string";
        if (n == 4 && cp < 0x10000)
            return "error Overlong 4 byte UTF-8 sequence detected when decoding 'string'";
        // A single byte is copied from c, because cp has already lost the top bit of 0x80 to 0xBF.
        if (n == 1)
            out += static_cast<char>(c);
        else
            put(cp);
        p += n;
    }
    return "newString " + quoted_bytes(out.data(), out.data() + out.size());
}

// Random strings of pieces that end a plain run (sequences well and badly
// formed, overlong ones, escapes, quotes, NULs) at every offset from the
// opening quote and from the end of the text, as items of an array.
TEST_F(JsonDecode, StringsMatchTheirByteByByteDefinition)
{
    const std::vector<std::string> pieces = {
        "a",
        "0123456789abcdef",
        "\x7F",
        "\x01",
        "\x80",
        "\xBF",
        "\xC2\x80",
        "\xC3\xA9",
        "\xDF\xBF",
        "\xC1\xBF",
        "\xC0\x80",
        "\xC3\xC3",
        "\xC3\xFF",
        "\xC3"
        "A",
        "\xE0\xA0\x80",
        "\xE0\x9F\xBF",
        "\xE2\x82\xAC",
        "\xE3\x81\x82",
        "\xED\xA0\x80",
        "\xEF\xBF\xBF",
        "\xE2\xC2\xAC",
        "\xE2\x82\xFF",
        "\xE2\x82",
        "\xF0\x90\x80\x80",
        "\xF0\x8F\xBF\xBF",
        "\xF0\x9F\x98\x80",
        "\xF4\x8F\xBF\xBF",
        "\xF7\xBF\xBF\xBF",
        "\xF1\x80\x80\xC0",
        "\xF1\x80\x80",
        "\xF8",
        "\xFF",
        "\\n",
        "\\\\",
        "\\\"",
        "\\u00e9",
        "\\ud83d\\ude00",
        "\\ud834",
        "\\udc41",
        "\\x",
        "\\u12G4",
        "\\u12",
        "\\",
        std::string(1, '\0'),
        "\xE3\x81\x82\xE3\x81\x84\xE6\x97\xA5",
        "\xE3\x81\x82\xE0\x80\x80",
        "\xE3\x81\x82\xE3\x81",
        "\xE3\x81\x82\xE3\xC1\x82",
        "\xE3\x81\x82\xE0\xA0\x80\xC3\xA9",
    };
    std::mt19937 rng(11);
    for (int round = 0; round < 4000; ++round) {
        // Up to 39 plain bytes come first, then at most three pieces, each with up to 19 plain
        // bytes after it. This moves the pieces over many offsets from the opening quote.
        std::string body(rng() % 40, 'x');
        const int count = static_cast<int>(rng() % 4);
        for (int i = 0; i < count; ++i) {
            body += pieces[rng() % pieces.size()];
            body += std::string(rng() % 20, 'y');
        }
        // Whitespace after the string keeps wide reads going past its end.
        const std::string rest = "\"" + std::string(rng() % 2 ? rng() % 40 : 0, ' ') + "]";
        SCOPED_TRACE(quoted_bytes(body.data(), body.data() + body.size()));
        // The reference gets the closing quote and what follows as well, because the string need
        // not end where body does. A body ending in a lone backslash escapes that quote, and
        // reading then goes on to the NUL.
        const std::string expected = reference_string(body + rest);
        const std::string log = decode("[\"" + body + rest);
        if (expected.compare(0, 6, "error ") == 0) {
            // Offset 1 is the opening quote, right after the bracket. The array was empty when its
            // item failed, and it is still released.
            EXPECT_EQ(log, "newArray -> #1\nreleaseObject #1\nerror \"" + expected.substr(6) +
                               "\" at 1");
        } else {
            // The rest of the log is left out, since reference_string describes the string and not
            // the array around it.
            EXPECT_EQ(log.substr(0, log.find(" -> #2\n")), "newArray -> #1\n" + expected);
        }
    }
}

TEST_F(JsonDecode, StringKeysSetTheKindButOtherValuesDoNot)
{
    EXPECT_EQ(decode(R"({"":"","\u0000":"é"})"),
              "newObject -> #1\nnewString \"\" -> #2\nnewString \"\" -> #3\n"
              "objectAddKey #1 #2 #3\nnewString \"\\x00\" -> #4\n"
              "newString \"\\xC3\\xA9\" -> #5\nobjectAddKey #1 #4 #5\n"
              "releaseObject #1\nresult #1");
}

// ---- containers: failures, releases, unwinding ----

TEST_F(JsonDecode, TrailingCommaInArrayPrintsReleaseLine)
{
    // The decoder writes a line to standard output on this path, so the capture has to surround
    // the call. Reading the captured text ends the capture.
    testing::internal::CaptureStdout();
    const std::string log = decode("[1,]");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "release object\n");
    EXPECT_EQ(log, "newArray -> #1\nnewInteger 1 -> #2\narrayAddItem #1 #2\nreleaseObject #1\n"
                   "error \"Unexpected character found when decoding array value (1)\" at 2");
}

TEST_F(JsonDecode, FailedMembersReleaseObjectThenKey)
{
    // While the key has not been added, the decoder still has to release it, and does so after the
    // object. The order of the two lines is part of what is checked.
    EXPECT_EQ(decode(R"({"a" 1})"),
              "newObject -> #1\nnewString \"a\" -> #2\nreleaseObject #1\nreleaseObject #2\n"
              "error \"No ':' found when decoding object value\" at 5");
    EXPECT_EQ(decode("{1:2}"),
              "newObject -> #1\nnewInteger 1 -> #2\nreleaseObject #1\nreleaseObject #2\n"
              "error \"Key name of object must be 'string' when decoding 'object'\" at 1");
    // The pair was already added when the error is met, so key and value belong to the object and
    // only the object is released.
    EXPECT_EQ(decode(R"({"a":1 "b":2})"),
              "newObject -> #1\nnewString \"a\" -> #2\nnewInteger 1 -> #3\n"
              "objectAddKey #1 #2 #3\nreleaseObject #1\n"
              "error \"Unexpected character in found when decoding object value\" at 7");
    EXPECT_EQ(decode(R"({"a":})"),
              "newObject -> #1\nnewString \"a\" -> #2\nreleaseObject #1\nreleaseObject #2\n"
              "error \"Expected object or value\" at 4");
    EXPECT_EQ(decode("[1 2]"),
              "newArray -> #1\nnewInteger 1 -> #2\narrayAddItem #1 #2\nreleaseObject #1\n"
              "error \"Unexpected character found when decoding array value (2)\" at 3");
}

TEST_F(JsonDecode, FailureDeepInsideUnwindsInnermostFirst)
{
    // Three arrays are open when the string fails. The string never got a handle, so the releases
    // begin with the innermost array, and the error stays that of the string at offset 3.
    EXPECT_EQ(decode(R"([[["\x"]]])"),
              "newArray -> #1\nnewArray -> #2\nnewArray -> #3\n"
              "releaseObject #3\nreleaseObject #2\nreleaseObject #1\n"
              "error \"Unrecognized escape sequence when decoding 'string'\" at 3");
    // Both objects hold a key that waits for its value, so at each object level the object goes
    // first and its key next: #4 and #5, then the array #3, then #1 and #2.
    EXPECT_EQ(decode(R"({"k":[{"j":"\x"}]})"),
              "newObject -> #1\nnewString \"k\" -> #2\nnewArray -> #3\nnewObject -> #4\n"
              "newString \"j\" -> #5\n"
              "releaseObject #4\nreleaseObject #5\nreleaseObject #3\n"
              "releaseObject #1\nreleaseObject #2\n"
              "error \"Unrecognized escape sequence when decoding 'string'\" at 11");
}

TEST_F(JsonDecode, CallbackFailureStopsTheRunWithoutMessage)
{
    // A constructor that returns null ends the run with no message, so the caller sees a null
    // result and both error members cleared. In the next line the trailing x is not reported
    // either.
    EXPECT_EQ(decode("null", 0, "newNull"), "newNull -> null\nresult #0");
    EXPECT_EQ(decode("null x", 0, "newNull"), "newNull -> null\nresult #0");
    // The failed value is not released, as there is no handle. The object and its waiting key are,
    // and then the outer array, whose item 2 is never read.
    EXPECT_EQ(decode(R"([1,{"a":null},2])", 0, "newNull"),
              "newArray -> #1\nnewInteger 1 -> #2\narrayAddItem #1 #2\nnewObject -> #3\n"
              "newString \"a\" -> #4\nnewNull -> null\n"
              "releaseObject #3\nreleaseObject #4\nreleaseObject #1\nresult #0");
    // The key itself failed here, so the object alone is left to release.
    EXPECT_EQ(decode(R"({"a":1})", 0, "newString"),
              "newObject -> #1\nnewString \"a\" -> null\nreleaseObject #1\nresult #0");
    const char *numbers[][2] = {{"[5]", "newInteger"},
                                {"[5000000000]", "newLong"},
                                {"[10000000000000000000]", "newUnsignedLong"},
                                {"[5.5]", "newDouble"},
                                {"[true]", "newTrue"},
                                {"[false]", "newFalse"}};
    for (const auto &n : numbers) {
        for (int precise = 0; precise < 2; ++precise) {
            const std::string log = decode(n[0], precise, n[1]);
            // Skips the five characters of "null\n" to look at what follows the failed
            // constructor. Each kind of value must release the array once, with either setting of
            // usePreciseFloat.
            EXPECT_EQ(log.substr(log.find("null\n") + 5), "releaseObject #1\nresult #0") << n[0];
        }
    }
}

TEST_F(JsonDecode, NullContainerHandleIsDecodedAndFailsItsParent)
{
    // A null from a container constructor does not stop the run at once: the contents are decoded
    // and added to #0, and the null shows at the end as the result. The inner array takes #1, as
    // the failed call used up no number.
    EXPECT_EQ(decode("[[1]]", 0, "newArray"),
              "newArray -> null\nnewArray -> #1\nnewInteger 1 -> #2\narrayAddItem #1 #2\n"
              "releaseObject #1\narrayAddItem #0 #1\nreleaseObject #0\nresult #0");
    Recorder r;
    r.failOn = "newObject";
    JsonDecoder d = make_decoder(&r, 0);
    const char text[] = R"([{"a":1}])";
    EXPECT_EQ(JSON_DecodeObject(&d, text, sizeof text - 1), nullptr);
    EXPECT_EQ(d.errorMessage, nullptr);
    // Here the container that failed is the inner one. Its member is still added to #0 and #0 is
    // released, but the array then treats it as a failed item: there is no arrayAddItem, just the
    // release of #1.
    EXPECT_EQ(r.log,
              "newArray -> #1\nnewObject -> null\nnewString \"a\" -> #2\nnewInteger 1 -> #3\n"
              "objectAddKey #0 #2 #3\nreleaseObject #0\nreleaseObject #1\n");
}

std::string nested_arrays_log(int opened, bool closes)
{
    // Builds the log of arrays nested around one another, with handle #1 outermost. closes selects
    // between a text that ends properly and one that fails after opened arrays.
    std::string log;
    for (int i = 1; i <= opened; ++i)
        log += "newArray -> #" + std::to_string(i) + "\n";
    if (closes) {
        // The innermost array is empty and gets no release, so this starts one level further out.
        // For opened = 2 it gives the lines expected for "[[]]".
        for (int i = opened - 1; i >= 1; --i)
            log += "arrayAddItem #" + std::to_string(i) + " #" + std::to_string(i + 1) +
                   "\nreleaseObject #" + std::to_string(i) + "\n";
    } else {
        // On failure the innermost array is released too, although it is empty, and nothing is
        // added to a parent.
        for (int i = opened; i >= 1; --i)
            log += "releaseObject #" + std::to_string(i) + "\n";
    }
    return log;
}

TEST_F(JsonDecode, DepthLimitAllows1024OpenContainers)
{
    const int max = JSON_DECODE_MAX_DEPTH;
    EXPECT_EQ(decode(std::string(max, '[') + std::string(max, ']')),
              nested_arrays_log(max, true) + "result #1");
    // The bracket beyond the limit has index max and fails before newArray is called for it, so
    // the log shows max arrays opened and released. The position is one lower than the bracket.
    EXPECT_EQ(decode(std::string(max + 1, '[') + std::string(max + 1, ']')),
              nested_arrays_log(max, false) + "error \"Reached object decoding depth limit\" at " +
                  std::to_string(max - 1));
    // Objects and arrays count together.
    std::string mixed;
    // Alternates object and array, max containers in total, so the brace added after the loop is
    // one too many. It is the last byte, and the report one before it gives size() - 2.
    for (int i = 0; i < max; ++i)
        mixed += i % 2 ? "[" : "{\"k\":";
    mixed += "{";
    const std::string log = decode(mixed);
    EXPECT_EQ(log.substr(log.rfind('\n') + 1), "error \"Reached object decoding depth limit\" at " +
                                                   std::to_string(mixed.size() - 2));
}

// ---- scratch buffer ----

TEST_F(JsonDecode, ShortTextsUseOnlyTheStackBuffer)
{
    // 64 bytes after the opening quote fit the stack buffer exactly.
    const std::string text = "\"" + std::string(63, 'x') + "\"";
    // The opening quote is not counted: 63 characters and the closing quote make 64. The next test
    // has one byte more, so the two pin the limit from both sides.
    ASSERT_EQ(text.size() - 1, 64u);
    decode(text);
    EXPECT_EQ(g_alloc.mallocs, 0);
    EXPECT_EQ(g_alloc.frees, 0);
}

TEST_F(JsonDecode, LongerTextAllocatesOnceSizedToTheRest)
{
    // 65 bytes follow the first quote; later strings fit the same block.
    const std::string text = "[\"" + std::string(49, 'x') + "\",\"yy\",\"\\u00e9\"]";
    // Leaves out the bracket and the first quote. The 65 bytes are 49 characters and the 16 that
    // follow them, up to the closing bracket.
    const size_t rest = text.size() - 2;
    ASSERT_EQ(rest, 65u);
    const std::string log = decode(text);
    EXPECT_EQ(log.substr(log.rfind('\n') + 1), "result #1");
    EXPECT_EQ(g_alloc.mallocs, 1);
    // The block is sized for the whole rest of the text and not for the first string, so later
    // strings, which lie within that rest, need no second allocation.
    EXPECT_EQ(g_alloc.sizes, std::vector<size_t>{rest});
    EXPECT_EQ(g_alloc.reallocs, 0);
    EXPECT_EQ(g_alloc.frees, 1);
}

TEST_F(JsonDecode, HeapBlockIsFreedOnceAfterALaterFailure)
{
    // The long string moves the scratch buffer to the heap, and the failure comes two items later,
    // so the block must be freed on the error path of another string.
    const std::string text = "[\"" + std::string(100, 'x') + "\", 1, \"\\q\"]";
    const std::string log = decode(text);
    EXPECT_EQ(log.substr(log.rfind('\n') + 1),
              "error \"Unrecognized escape sequence when decoding 'string'\" at " +
                  std::to_string(text.size() - 5));
    EXPECT_EQ(g_alloc.mallocs, 1);
    EXPECT_EQ(g_alloc.frees, 1);
    // The counters run on between decode calls, so they are reset to count the second run alone.
    // There the failure is trailing data after a complete value.
    g_alloc = AllocLog{};
    decode("[\"" + std::string(100, 'x') + "\"] x");
    EXPECT_EQ(g_alloc.mallocs, 1);
    EXPECT_EQ(g_alloc.frees, 1);
}

TEST_F(JsonDecode, FailedMallocReportsAtTheQuote)
{
    // The failed request is counted but no block exists, so a free afterwards would be a mistake.
    // The quote that needed the memory has index 4, and the position is the quote itself.
    g_alloc.failMalloc = true;
    const std::string log = decode("[1, \"" + std::string(100, 'x') + "\"]");
    EXPECT_EQ(log.substr(log.rfind('\n') + 1), "error \"Could not reserve memory block\" at 4");
    EXPECT_EQ(g_alloc.mallocs, 1);
    EXPECT_EQ(g_alloc.frees, 0);
}

// Drives decode_any directly on a JsonDecodeState, without what JSON_DecodeObject does around it.
// The test owns the scratch buffer here: it chooses the size, says whether the buffer is on the
// heap, and frees a heap block that the decoder leaves behind.
class DecodeAny : public JsonDecode {
protected:
    Recorder r;
    JsonDecoder d = make_decoder(&r, 0);
    JsonDecodeState s{};

    // Starts a new value on the same decoder. scratch may have a capacity of 0, and onHeap tells
    // the decoder whether it may resize and free the block. The error members are cleared here
    // because make_decoder fills them with junk. The recorder is not reset, so handles and log run
    // on over several calls.
    void prepare(const char *text, char *scratch, size_t capacity, int onHeap)
    {
        s.cursor = text;
        s.end = text + std::strlen(text);
        s.scratchStart = scratch;
        s.scratchEnd = scratch + capacity;
        s.scratchOnHeap = onHeap;
        s.depth = 0;
        s.userData = &r;
        s.decoder = &d;
        d.errorMessage = nullptr;
        d.errorPosition = nullptr;
    }
};

TEST_F(DecodeAny, DecodesOneValueAndLeavesTheRest)
{
    const char text[] = " 12 ]";
    char scratch[1];
    prepare(text, scratch, 0, 0);
    EXPECT_NE(decode_any(&s), nullptr);
    // The cursor stops right after the number, at index 3, and neither the space nor the bracket
    // has been touched. Judging what follows is left to the caller.
    EXPECT_EQ(s.cursor, text + 3);
    EXPECT_EQ(s.lastKind, JSON_KIND_INT);
    EXPECT_EQ(r.log, "newInteger 12 -> #1\n");

    const char str[] = "\"a\"x";
    prepare(str, scratch, 0, 0);  // zero room: one malloc of the rest
    EXPECT_NE(decode_any(&s), nullptr);
    EXPECT_EQ(s.lastKind, JSON_KIND_UTF8);
    EXPECT_EQ(s.cursor, str + 3);
    EXPECT_EQ(g_alloc.sizes, std::vector<size_t>{3});
    // The decoder replaced the stack buffer with its own block and recorded that in the state.
    // decode_any does not free it at the end, so the test does so below.
    EXPECT_EQ(s.scratchOnHeap, 1);
    counting_free(s.scratchStart);

    prepare("[1.5]", scratch, 0, 0);
    EXPECT_NE(decode_any(&s), nullptr);
    // After a container the kind is reset, so the 1.5 inside does not show through. That is what
    // lets an object refuse a container as its key even if a string was decoded within it.
    EXPECT_EQ(s.lastKind, JSON_KIND_INVALID);
    EXPECT_EQ(s.depth, 0u);
}

// A precise run in the default rounding mode hands the depth back as it
// found it, after success and after failure alike.
TEST_F(DecodeAny, APreciseRunLeavesTheDepthAsItWas)
{
    // Assigned over the same member, so its address stays good. This brings the junk back into the
    // error members, which prepare then clears.
    d = make_decoder(&r, 1);
    char scratch[8];
    prepare("[[1.5],{\"a\":2.5}]", scratch, sizeof scratch, 0);
    EXPECT_NE(decode_any(&s), nullptr);
    EXPECT_EQ(s.depth, 0u);

    prepare("[[1.5", scratch, sizeof scratch, 0);
    EXPECT_EQ(decode_any(&s), nullptr);
    EXPECT_NE(d.errorMessage, nullptr);
    // Two arrays are open when the text ends, which bounds the depth left behind by the failure.
    EXPECT_LE(s.depth, 2u);
}

TEST_F(DecodeAny, TooSmallCallerHeapBlockIsResized)
{
    // Taken from the counting allocator, so that the block is in the live set when the decoder
    // resizes or frees it.
    char *block = static_cast<char *>(counting_malloc(2));
    const char text[] = "\"abcdef\"";
    prepare(text, block, 2, 1);
    EXPECT_NE(decode_any(&s), nullptr);
    EXPECT_EQ(g_alloc.reallocs, 1);
    // The first size is the test's own block. The second is the rest after the opening quote, six
    // letters and the closing quote, and it is asked for with realloc because onHeap was 1.
    EXPECT_EQ(g_alloc.sizes, (std::vector<size_t>{2, 7}));
    EXPECT_EQ(s.scratchEnd - s.scratchStart, 7);
    EXPECT_EQ(r.log, "newString \"abcdef\" -> #1\n");
    counting_free(s.scratchStart);
}

TEST_F(DecodeAny, FailedReallocFreesTheOldBlockOnce)
{
    char *block = static_cast<char *>(counting_malloc(2));
    const char text[] = "\"abcdef\"";
    prepare(text, block, 2, 1);
    // Set after the block was obtained, so only the decoder's request to enlarge it fails.
    g_alloc.failRealloc = true;
    EXPECT_EQ(decode_any(&s), nullptr);
    EXPECT_STREQ(d.errorMessage, "Could not reserve memory block");
    EXPECT_EQ(d.errorPosition, text);
    // A failed realloc leaves the old block valid, so the decoder has to free it itself. It also
    // sets scratchOnHeap to 0, which tells the owner of the state that nothing is left to free.
    EXPECT_EQ(g_alloc.frees, 1);
    EXPECT_TRUE(g_alloc.live.empty());
    EXPECT_EQ(s.scratchOnHeap, 0);
}

}  // namespace
