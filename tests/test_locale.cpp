// Numbers do not depend on the locale: every conversion gives under a comma
// locale (de_DE.UTF-8, from Debian's locales-all) what it gives in the "C"
// locale, set for the process with setlocale or per thread with uselocale.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "vormak/blob.h"
#include "vormak/blob_field.h"
#include "vormak/blob_json.h"
#include "vormak/json_decode.h"
#include "vormak/json_encode.h"

namespace {

using test_support::Blob;
using test_support::captured_stdout;

// Runs one JSON document and a few lone values through the library's number readers and writers
// and compares the results across locales. The fixture fills a reference Texts in the "C" locale
// before each test. The tests then collect another Texts with all_texts under a comma locale, set
// for the process or for a thread, and compare it field by field with the reference. The process
// locale is state shared by the tests, so it is put back to "C" both before and after each one.
constexpr char kDocument[] =
    R"({"r":1.5,"s":-2.25e-3,"t":0.1,"u":3.141592653589793,"v":1e300,"w":[0.5,-7.25,12345.678]})";

// Every number text of the library for one document and a few values.
struct Texts {
    std::string to_json, exact, pretty_exact, init_from_json, dump, dump_pretty;
    std::vector<double> fast, precise;
    double real_of_string = 0, real_of_comma = 0;
    int64_t int_of_hex = 0;
    bool bool_of_half = false;
    std::string encoded_fixed, encoded_exponent;
};

// Copies the text and frees the original, so callers must hand over a buffer that free accepts. A
// null result becomes "(null)" and shows up as an ordinary text mismatch instead of a crash.
std::string owned(char *text)
{
    std::string s = text ? text : "(null)";
    std::free(text);
    return s;
}

// ---- The decoder, recording the doubles it reads ----

thread_local std::vector<double> *t_doubles;

// The callbacks build no tree, so one dummy handle serves for every value. It is non-null because
// decoded_doubles takes a null result as failure.
JsonHandle handle(void *)
{
    return reinterpret_cast<JsonHandle>(1);
}
JsonHandle new_string(void *u, char *, char *)
{
    return handle(u);
}
JsonHandle new_int(void *u, int32_t)
{
    return handle(u);
}
JsonHandle new_long(void *u, int64_t)
{
    return handle(u);
}
JsonHandle new_ulong(void *u, uint64_t)
{
    return handle(u);
}
JsonHandle new_double(void *u, double d)
{
    // Appends in the order the decoder reports the values. The pointer is per thread, so decoders
    // running at once don't mix their lists, and it must be set on the same thread before
    // decoding.
    t_doubles->push_back(d);
    return handle(u);
}
int add_key(void *, JsonHandle, JsonHandle, JsonHandle)
{
    return 0;
}
int add_item(void *, JsonHandle, JsonHandle)
{
    return 0;
}
void release(void *, JsonHandle) {}

std::vector<double> decoded_doubles(int precise)
{
    std::vector<double> doubles;
    t_doubles = &doubles;
    JsonDecoder d = {new_string,   add_key,    add_item, handle,      handle,
                     handle,       handle,     handle,   new_int,     new_long,
                     new_ulong,    new_double, release,  std::malloc, std::free,
                     std::realloc, nullptr,    nullptr,  precise,     nullptr};
    EXPECT_NE(JSON_DecodeObject(&d, kDocument, std::strlen(kDocument)), nullptr);
    return doubles;
}

// ---- The encoder, writing one double ----

std::string encoded(double value, unsigned places)
{
    JsonEncoder e{};
    // Reports whatever object it is given as a double, so the encoder needs no container callbacks
    // here. The object is the address of encoded's own value parameter, which getDouble reads
    // back.
    e.beginValue = [](void *, JsonTypeContext *ctx, JsonEncoder *) {
        ctx->kind = JSON_KIND_DOUBLE;
    };
    e.endValue = [](void *, JsonTypeContext *) {};
    e.getDouble = [](void *o, JsonTypeContext *) { return *static_cast<double *>(o); };
    e.maxDepth = 10;
    e.decimalPlaces = places;
    char buffer[512];
    const char *text = JSON_EncodeObject(&value, &e, buffer, sizeof buffer);
    std::string s = text ? text : "(failed)";
    // The text is already copied into s, since it may lie in the heap buffer released here.
    if (e.outOnHeap)
        e.freeFunc(e.outStart);
    return s;
}

// Every text of the library for kDocument; with_dumps adds the dumps, which
// go through the process's one standard output and so stay out of threads.
Texts all_texts(bool with_dumps = true)
{
    Texts t;
    Blob b;
    EXPECT_EQ(blob_put_json(&b.b, kDocument), 1);
    t.to_json = owned(blob_field_to_json(b.root()));
    t.exact = owned(blob_field_to_json_opts(b.root(), BLOB_JSON_EXACT));
    t.pretty_exact = owned(blob_field_to_json_opts(b.root(), BLOB_JSON_EXACT | BLOB_JSON_PRETTY));
    if (with_dumps) {
        t.dump = captured_stdout([&] { blob_field_dump_json(b.root()); });
        t.dump_pretty = captured_stdout([&] { blob_field_dump_json_pretty(b.root()); });
    }
    blob init;
    const int inited = blob_init_from_json(&init, kDocument);
    EXPECT_EQ(inited, 1);
    // The blob is read and freed only if it was initialised; otherwise init_from_json stays empty.
    if (inited) {
        t.init_from_json = owned(blob_field_to_json(init.buf));
        blob_free(&init);
    }
    t.fast = decoded_doubles(0);
    t.precise = decoded_doubles(1);
    Blob s;
    t.real_of_string = blob_field_get_real(blob_put_string(&s.b, "2.75"));
    // In the "C" locale reading stops at the comma and gives 2.0. A reader that followed a comma
    // locale would give 2.75 here, and 2 for "2.75" above.
    t.real_of_comma = blob_field_get_real(blob_put_string(&s.b, "2,75"));
    t.int_of_hex = blob_field_get_int(blob_put_string(&s.b, "0x1F"));
    t.bool_of_half = blob_field_get_bool(blob_put_string(&s.b, "0.5"));
    t.encoded_fixed = encoded(-1234.5678, 3);
    // The expected text has 15 digits after the point, so the 10 places asked for don't shorten
    // the exponent form.
    t.encoded_exponent = encoded(1.2345678901234567e300, 10);
    return t;
}

// The texts without the threads' shared standard output.
void expect_same(const Texts &got, const Texts &want)
{
    EXPECT_EQ(got.to_json, want.to_json);
    EXPECT_EQ(got.exact, want.exact);
    EXPECT_EQ(got.pretty_exact, want.pretty_exact);
    EXPECT_EQ(got.init_from_json, want.init_from_json);
    EXPECT_EQ(got.fast, want.fast);
    EXPECT_EQ(got.precise, want.precise);
    EXPECT_EQ(got.real_of_string, want.real_of_string);
    EXPECT_EQ(got.real_of_comma, want.real_of_comma);
    EXPECT_EQ(got.int_of_hex, want.int_of_hex);
    EXPECT_EQ(got.bool_of_half, want.bool_of_half);
    EXPECT_EQ(got.encoded_fixed, want.encoded_fixed);
    EXPECT_EQ(got.encoded_exponent, want.encoded_exponent);
}

constexpr const char *kCommaLocales[] = {"de_DE.UTF-8", "fr_FR.UTF-8"};

class CommaLocale : public testing::Test {
protected:
    void SetUp() override
    {
        // Must come before all_texts, or the reference itself could be taken under a comma locale.
        std::setlocale(LC_ALL, "C");
        want_ = all_texts();
    }
    // Also runs when an ASSERT ends a test early, so a comma locale can't leak into later tests.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
    Texts want_;
};

TEST_F(CommaLocale, TheCLocaleTextsAreTheDocumentedOnes)
{
    // The default text gives 1.5, 0.5 and -7.25 six fixed decimals and the others an exponent with
    // seven significant digits, so 12345.678 becomes 1.234568e+04. The exact text below keeps
    // 12345.678.
    EXPECT_EQ(want_.to_json, "[{\"r\":1.500000,\"s\":-2.250000e-03,\"t\":1.000000e-01,"
                             "\"u\":3.141593e+00,\"v\":1.000000e+300,\"w\":[0.500000,-7.250000,"
                             "1.234568e+04]}]");
    EXPECT_EQ(want_.exact, "[{\"r\":1.5,\"s\":-0.00225,\"t\":0.1,\"u\":3.141592653589793,"
                           "\"v\":1e+300,\"w\":[0.5,-7.25,12345.678]}]");
    EXPECT_EQ(want_.real_of_string, 2.75);
    EXPECT_EQ(want_.real_of_comma, 2.0);
    EXPECT_EQ(want_.int_of_hex, 31);
    EXPECT_FALSE(want_.bool_of_half);
    EXPECT_EQ(want_.encoded_fixed, "-1234.568");
    EXPECT_EQ(want_.encoded_exponent, "1.234567890123457e+300");
}

TEST_F(CommaLocale, ProcessLocaleChangesNoNumber)
{
    for (const char *name : kCommaLocales) {
        SCOPED_TRACE(name);
        ASSERT_NE(std::setlocale(LC_ALL, name), nullptr)
            << name << " is missing: scripts/deps.sh installs locales-all";
        // Without a comma in force the comparisons would pass while proving nothing.
        ASSERT_STREQ(localeconv()->decimal_point, ",");
        const Texts got = all_texts();
        expect_same(got, want_);
        EXPECT_EQ(got.dump, want_.dump);
        EXPECT_EQ(got.dump_pretty, want_.dump_pretty);
    }
}

TEST_F(CommaLocale, ThreadsEachWithTheirOwnLocaleAgree)
{
    // Half the threads run under a comma locale of their own, the others in
    // the process's "C" locale, all at once.
    constexpr int kThreads = 8;
    // All 400 slots exist before the threads start. Thread i writes only slots i * 50 to i * 50 +
    // 49, so no lock is needed and the vector never reallocates.
    std::vector<Texts> results(kThreads * 50);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([i, &results] {
            locale_t own = static_cast<locale_t>(nullptr);
            if (i % 2 == 0) {
                // Threads 0 and 4 take the first comma locale, 2 and 6 the second.
                own = newlocale(LC_ALL_MASK, kCommaLocales[(i / 2) % 2],
                                static_cast<locale_t>(nullptr));
                if (own)
                    uselocale(own);
            }
            for (int k = 0; k < 50; ++k)
                results[static_cast<size_t>(i * 50 + k)] = all_texts(false);
            if (own) {
                // The thread must leave its locale before freeing it, as a locale still in use may
                // not be freed.
                uselocale(LC_GLOBAL_LOCALE);
                freelocale(own);
            }
        });
    }
    // Joining first makes every slot complete and visible before the comparison reads it.
    for (auto &t : threads)
        t.join();
    for (const Texts &t : results)
        expect_same(t, want_);
}

}  // namespace
