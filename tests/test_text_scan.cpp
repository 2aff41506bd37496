// The text scanner (scan_plain, copy_plain, copy_run_block over stop sets) and the UTF-8
// well-formedness check of runs, against byte-at-a-time references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "text_scan.h"
#include "utf8.h"

namespace {

using vormak::StopSet;

constexpr StopSet kQuoteOnly = {0, 0, {'"'}, 1};
constexpr StopSet kControls = {0x20, 0, {'"', '\\', '/'}, 3};
constexpr StopSet kNonAscii = {0x20, 0x80, {'"', '\\'}, 2};
constexpr StopSet kNonAsciiEdges = {0x20, 0x80, {' ', '?', '\\'}, 3};
constexpr StopSet kLeads = {1, 0xC0, {'"', '\\'}, 2};
constexpr StopSet kHtml = {0x20, 0xF5, {'"', '\\', '/', '&', '<', '>'}, 6};

// The first stop in [p, end) byte by byte.
size_t reference_stop(const StopSet &set, const unsigned char *p, size_t len)
{
    size_t i = 0;
    while (i < len && !set.stops(p[i]))
        ++i;
    return i;
}

// Every text length up to 40, every position of one stop byte (or none), and
// every read limit up to 9 bytes past the text. The bytes read lie in a heap
// block that ends at the limit, so a read past it is caught by the sanitizer;
// the copy goes to a block of exactly limit - p bytes and must hold the
// bytes passed. Runs of 4 to 16 bytes with no bytes past them go through the
// short copy too.
template <const StopSet &S>
void check_against_reference(const std::vector<unsigned char> &plain,
                             const std::vector<unsigned char> &stops)
{
    for (size_t len = 0; len <= 40; ++len) {
        for (size_t extra = 0; extra <= 9; ++extra) {
            for (size_t at = 0; at <= len; ++at) {
                for (unsigned char stop : stops) {
                    const size_t total = len + extra;
                    std::unique_ptr<unsigned char[]> text(new unsigned char[total]);
                    for (size_t i = 0; i < total; ++i)
                        text[i] = plain[(i * 7 + len) % plain.size()];
                    if (at < len)
                        text[at] = stop;
                    // Past the text, stops and plain bytes alike.
                    for (size_t i = len; i < total; ++i)
                        text[i] = (i & 1) ? stop : plain[i % plain.size()];
                    const unsigned char *p = text.get();
                    const size_t want = reference_stop(S, p, len);

                    EXPECT_EQ(vormak::scan_plain<S>(p, p + len, p + total) - p,
                              static_cast<ptrdiff_t>(want))
                        << "len " << len << " extra " << extra << " at " << at;

                    std::unique_ptr<char[]> out(new char[total]);
                    char *dst = out.get();
                    const unsigned char *q = vormak::copy_plain<S>(p, p + len, p + total, dst);
                    ASSERT_EQ(q - p, static_cast<ptrdiff_t>(want));
                    ASSERT_EQ(dst - out.get(), static_cast<ptrdiff_t>(want));
                    EXPECT_EQ(std::memcmp(out.get(), p, want), 0);

                    // The short copy reads and stores the whole run, no more.
                    if (extra == 0 && len >= 4 && len <= 16) {
                        std::unique_ptr<char[]> whole(new char[len]);
                        ASSERT_EQ(vormak::copy_short<S>(p, len, whole.get()), want) << len;
                        EXPECT_EQ(std::memcmp(whole.get(), p, len), 0);
                    }
                }
            }
        }
    }
}

TEST(TextScan, FindsTheFirstStopOfEachSetWithinTheTextAndTheReadLimit)
{
    const std::vector<unsigned char> ascii = {'a', 'Z', ' ', '~', '0', '{', 0x7F};
    const std::vector<unsigned char> high = {'a', 0x80, 0xBF, 'q', 0xC1, 0x7F};
    check_against_reference<kQuoteOnly>(ascii, {'"', 0});
    check_against_reference<kControls>(ascii, {0, 0x1F, '"', '\\', '/'});
    check_against_reference<kNonAscii>(ascii, {0x80, 0xFF, 0x19, '\\'});
    check_against_reference<kLeads>(high, {0, 0xC0, 0xFF, '"'});
    check_against_reference<kHtml>(high, {'&', '<', '>', 0xF5, 0xFF, 0x01});
}

TEST(TextScan, TablesAndWordTestsAgreeWithTheSet)
{
    for (unsigned c = 0; c < 256; ++c) {
        EXPECT_EQ(vormak::kStopTable<kLeads>[c], c == 0 || c == '"' || c == '\\' || c >= 0xC0);
        EXPECT_EQ(vormak::kStopTable<kHtml>[c], kHtml.stops(c));
        // One byte in a word of plain bytes: its mark is the lowest, and
        // exact, wherever it stands.
        for (unsigned k = 0; k < 8; ++k) {
            const uint64_t word = 0x6161616161616161ull & ~(uint64_t{0xFF} << (8 * k));
            const uint64_t marks = vormak::stop_marks<kHtml>(word | (uint64_t{c} << (8 * k)));
            EXPECT_EQ(marks != 0, kHtml.stops(c)) << c;
            if (marks != 0) {
                EXPECT_EQ(__builtin_ctzll(marks) >> 3, static_cast<int>(k));
            }
        }
    }
}

// Every byte value at every place of a run long enough for the blocks and
// the words: the scan stops at it exactly when the set does.
template <const StopSet &S>
void check_every_byte()
{
    for (unsigned c = 0; c < 256; ++c) {
        for (size_t at = 0; at < 40; ++at) {
            unsigned char text[40];
            std::memset(text, 'a', sizeof text);
            text[at] = static_cast<unsigned char>(c);
            const size_t want = S.stops(c) ? at : sizeof text;
            EXPECT_EQ(vormak::scan_plain<S>(text, text + sizeof text, text + sizeof text) - text,
                      static_cast<ptrdiff_t>(want))
                << c << " at " << at;
        }
    }
}

TEST(TextScan, StopsAtEveryByteOfTheSetAndNoOther)
{
    check_every_byte<kQuoteOnly>();
    check_every_byte<kControls>();
    check_every_byte<kNonAscii>();
    check_every_byte<kNonAsciiEdges>();
    check_every_byte<kLeads>();
    check_every_byte<kHtml>();
}

// copy_run_block on 16 bytes in a block of exactly 16 (a read past them is
// caught by the sanitizer), the end byte at every place or none, another
// stop before it, at it or after it, or none: the count and the 16 bytes
// stored (the run, then zeros) when the first stop is the end, all 16 when
// none stops, kOtherStop and nothing stored otherwise.
TEST(TextScan, RunBlockCopiesUpToTheEndOrWhenNothingStops)
{
    const unsigned char stops[] = {0x00, 0xC0, 0xFF, '\\'};
    for (size_t end = 0; end <= 16; ++end) {
        for (size_t other = 0; other <= 16; ++other) {
            for (const unsigned char stop : stops) {
                std::unique_ptr<unsigned char[]> text(new unsigned char[16]);
                for (size_t i = 0; i < 16; ++i)
                    text[i] = static_cast<unsigned char>("a~ \x7F\x80\xBF{9"[i % 8]);
                if (other < 16)
                    text[other] = stop;
                if (end < 16)
                    text[end] = '"';
                const size_t first = std::min(end, other);
                const size_t want = first == 16 ? 16 : end <= other ? end : vormak::kOtherStop;
                unsigned char out[17];
                std::memset(out, 0xEE, sizeof out);
                const size_t n = vormak::copy_run_block<kLeads, '"'>(text.get(), out);
                SCOPED_TRACE("end " + std::to_string(end) + " other " + std::to_string(other));
                ASSERT_EQ(n, want);
                for (size_t i = 0; i < 16; ++i)
                    EXPECT_EQ(out[i], n == vormak::kOtherStop ? 0xEE : i < n ? text[i] : 0) << i;
                EXPECT_EQ(out[16], 0xEE);
            }
        }
    }
}

// The run check against one built from utf8_sequence, sequence by sequence.
size_t reference_run(const unsigned char *p, const unsigned char *end)
{
    const unsigned char *q = p;
    while (q < end && *q >= 0x80) {
        size_t subpart = 0;
        const size_t n = vormak::utf8_sequence(q, end, &subpart);
        if (n == 0)
            break;
        q += n;
    }
    return static_cast<size_t>(q - p);
}

TEST(Utf8WellFormedRun, EndsAtAsciiTheFirstIllFormedSequenceOrTheEnd)
{
    struct Case {
        const char *text;
        size_t run;
    } const cases[] = {
        {"", 0},
        {"a\xC3\xA9", 0},
        {"\xC3\xA9", 2},
        {"\xC3\xA9x", 2},
        {"\xC3", 0},                              // cut short
        {"\xC0\x80", 0},                          // overlong
        {"\xE0\x9F\xBF", 0},                      // overlong
        {"\xE0\xA0\x80\xE2\x82\xAC", 6},          // shortest forms
        {"\xED\x9F\xBF\xED\xA0\x80", 3},          // a surrogate ends it
        {"\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", 8},  // up to U+10FFFF
        {"\xF4\x90\x80\x80", 0},                  // above U+10FFFF
        {"\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C\xE4\xBD\xA0\xE5\xA5\xBD", 18},
        {"\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C\xE4\xBD\xA0\xE5\xA5\xBD\xBD", 18},
        {"\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C\xE4\xBD\xA0\xED\xA0\x80\xE4\xBD\xA0",
         15},
        {"\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C\xE4\xBD\xA0\xE5\xA5\xBD z", 18},
    };
    for (const Case &c : cases) {
        const size_t len = std::strlen(c.text);
        std::unique_ptr<unsigned char[]> text(new unsigned char[len + 1]);
        std::memcpy(text.get(), c.text, len);
        EXPECT_EQ(vormak::utf8_well_formed_run(text.get(), text.get() + len), c.run) << c.text;
    }
}

TEST(Utf8WellFormedRun, AgreesWithTheSequenceReaderOnMixedText)
{
    // Pieces of every kind, well- and ill-formed, strung together at random
    // and cut at every length.
    const std::string pieces[] = {"\xC3\xA9",
                                  "\xE4\xBD\xA0",
                                  "\xE0\xA0\x80",
                                  "\xED\x9F\xBF",
                                  "\xF0\x9F\x98\x80",
                                  "\xED\xA0\x80",
                                  "\xC0\xAF",
                                  "\xBF",
                                  "\xF5\x80",
                                  "\xE4\xBD",
                                  "a",
                                  "\xE1\x80\x80"};
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        std::string s;
        while (s.size() < 40)
            s += pieces[rng() % (round % 3 == 0 ? 12 : 2) + (round % 3 == 2 ? 1 : 0)];
        for (size_t len = 0; len <= s.size(); ++len) {
            std::unique_ptr<unsigned char[]> text(new unsigned char[len + 1]);
            std::memcpy(text.get(), s.data(), len);
            const unsigned char *p = text.get();
            ASSERT_EQ(vormak::utf8_well_formed_run(p, p + len), reference_run(p, p + len))
                << round << " " << len;
        }
    }
}

}  // namespace
