// The floor of a two-pass decoder: before its grammar runs, such a decoder
// sorts every byte of the text into quotes, backslashes, whitespace and the
// six structural bytes, finds the escaped quotes and the inside of strings,
// and keeps where the tokens start, 64 bytes at a time. This program does
// only that (no UTF-8 check, nothing stored: the token starts are counted),
// with the SSE2 baseline and, where the CPU has them, AVX2 and carry-less
// multiplication. Its MB/s of input bounds from above what any decoder built
// on such an index could reach with the same vector width.
#include <benchmark/benchmark.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cstdint>
#include <string>

#include "corpus.h"

#if defined(__x86_64__)
namespace {

// The classes of the 64 bytes at p, bit i for byte i.
struct BlockMasks {
    uint64_t quote, backslash, whitespace, structural;
};

// The vector operations of one width: a lane of kWidth bytes loaded, its
// bytes equal to c, two masks joined, a mask's bits placed at lane k of 64
// bytes; and the prefix xor of 64 bits (bit i set when an odd number of
// bits at or below i are).
struct Sse2Lanes {
    using Vector = __m128i;
    static constexpr int kWidth = 16;
    static Vector load(const unsigned char *p)
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    }
    static Vector eq(Vector x, char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); }
    static Vector either(Vector a, Vector b) { return _mm_or_si128(a, b); }
    static Vector with(Vector x, char bits) { return _mm_or_si128(x, _mm_set1_epi8(bits)); }
    static uint64_t bits(Vector x, int k)
    {
        return uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(x))} << (kWidth * k);
    }
    static uint64_t prefix_xor(uint64_t x)
    {
        for (int shift = 1; shift < 64; shift *= 2)
            x ^= x << shift;
        return x;
    }
};

#pragma GCC push_options
#pragma GCC target("avx2,pclmul")
struct Avx2Lanes {
    using Vector = __m256i;
    static constexpr int kWidth = 32;
    static Vector load(const unsigned char *p)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    }
    static Vector eq(Vector x, char c) { return _mm256_cmpeq_epi8(x, _mm256_set1_epi8(c)); }
    static Vector either(Vector a, Vector b) { return _mm256_or_si256(a, b); }
    static Vector with(Vector x, char bits) { return _mm256_or_si256(x, _mm256_set1_epi8(bits)); }
    static uint64_t bits(Vector x, int k)
    {
        return uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(x))} << (kWidth * k);
    }
    static uint64_t prefix_xor(uint64_t x)
    {
        const __m128i all = _mm_set1_epi8(-1);
        return static_cast<uint64_t>(_mm_cvtsi128_si64(
            _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<int64_t>(x)), all, 0)));
    }
};
#pragma GCC pop_options

// One source for both widths. Always inlined, into the AVX2 function too
// (count_token_starts_avx2): no call passes an AVX vector, whatever the
// compiler's note on its calling convention says.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <class L>
__attribute__((always_inline)) inline BlockMasks classify(const unsigned char *p)
{
    BlockMasks m{};
    for (int k = 0; k < 64 / L::kWidth; ++k) {
        const typename L::Vector x = L::load(p + L::kWidth * k);
        m.quote |= L::bits(L::eq(x, '"'), k);
        m.backslash |= L::bits(L::eq(x, '\\'), k);
        m.whitespace |= L::bits(L::either(L::either(L::eq(x, ' '), L::eq(x, '\n')),
                                          L::either(L::eq(x, '\t'), L::eq(x, '\r'))),
                                k);
        // '[' | 0x20 is '{' and ']' | 0x20 is '}'.
        const typename L::Vector folded = L::with(x, 0x20);
        m.structural |= L::bits(L::either(L::either(L::eq(folded, '{'), L::eq(folded, '}')),
                                          L::either(L::eq(x, ':'), L::eq(x, ','))),
                                k);
    }
    return m;
}
#pragma GCC diagnostic pop

constexpr uint64_t kEvenBits = 0x5555555555555555ull;

// The token starts of [p, p + n), n a multiple of 64, counted.
template <class Lanes>
inline uint64_t count_token_starts(const unsigned char *p, size_t n)
{
    uint64_t insideBefore = 0;     // all ones when the block before ended in a string
    uint64_t backslashBefore = 0;  // 1 when it ended in an odd backslash run
    uint64_t count = 0;
    for (size_t i = 0; i < n; i += 64) {
        const BlockMasks m = classify<Lanes>(p + i);
        // The bytes an odd run of backslashes escapes.
        const uint64_t runStarts = m.backslash & ~(m.backslash << 1 | backslashBefore);
        const uint64_t fromEven = ((runStarts & kEvenBits) + m.backslash) & ~m.backslash;
        const uint64_t fromOdd = ((runStarts & ~kEvenBits) + m.backslash) & ~m.backslash;
        const uint64_t escaped = (fromEven & ~kEvenBits) | (fromOdd & kEvenBits);
        backslashBefore = (m.backslash >> 63) & ~(escaped >> 63);
        const uint64_t quotes = m.quote & ~escaped;
        const uint64_t inside = Lanes::prefix_xor(quotes) ^ insideBefore;
        insideBefore = static_cast<uint64_t>(static_cast<int64_t>(inside) >> 63);
        const uint64_t structural = (m.structural & ~inside) | quotes;
        const uint64_t scalar = ~(m.whitespace | m.structural | inside | quotes);
        count +=
            static_cast<uint64_t>(__builtin_popcountll(structural | (scalar & ~(scalar << 1))));
    }
    return count;
}

__attribute__((target("avx2,pclmul"), flatten)) uint64_t
count_token_starts_avx2(const unsigned char *p, size_t n)
{
    return count_token_starts<Avx2Lanes>(p, n);
}

uint64_t count_token_starts_sse2(const unsigned char *p, size_t n)
{
    return count_token_starts<Sse2Lanes>(p, n);
}

void BM_StructuralIndex(benchmark::State &state, const bench::Document *doc,
                        uint64_t (*count)(const unsigned char *, size_t), bool supported)
{
    if (!supported) {
        state.SkipWithError("the CPU lacks the instructions");
        return;
    }
    // The text padded with spaces to whole blocks.
    std::string padded = doc->text;
    padded.append((64 - padded.size() % 64) % 64, ' ');
    const auto *p = reinterpret_cast<const unsigned char *>(padded.data());
    for (auto _ : state)
        benchmark::DoNotOptimize(count(p, padded.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(doc->text.size()));
}

const bool registered = [] {
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul");
    for (const bench::Document &doc : bench::corpus()) {
        benchmark::RegisterBenchmark(("BM_StructuralIndex/sse2/" + doc.name).c_str(),
                                     BM_StructuralIndex, &doc, count_token_starts_sse2, true);
        benchmark::RegisterBenchmark(("BM_StructuralIndex/avx2/" + doc.name).c_str(),
                                     BM_StructuralIndex, &doc, count_token_starts_avx2, avx2);
    }
    return true;
}();

}  // namespace
#endif

BENCHMARK_MAIN();
