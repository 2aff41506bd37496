// One-pass, callback-driven JSON decoder: the grammar (json_decode_grammar.h)
// over a sink that hands every value to a callback of the caller's
// JsonDecoder. Strings are decoded into a scratch buffer that starts on the
// driver's stack.
#include "vormak/json_decode.h"

#include <cstddef>
#include <cstdint>

#include "json_decode_grammar.h"
#include "json_decode_internal.h"
#include "json_messages.h"

namespace {

using namespace vormak::json_grammar;

// Gives the scratch buffer exactly `needed` bytes.
__attribute__((cold, noinline)) bool grow_scratch(JsonDecodeState *s, size_t needed)
{
    JsonDecoder *dec = s->decoder;
    void *block;
    if (!s->scratchOnHeap) {
        // The buffer in use is not the decoder's to free.
        block = dec->mallocFunc(needed);
        if (!block) {
            fail(s, kNoMemory);
            return false;
        }
        s->scratchOnHeap = 1;
    } else {
        block = dec->reallocFunc(s->scratchStart, needed);
        if (!block) {
            dec->freeFunc(s->scratchStart);
            s->scratchOnHeap = 0;
            s->scratchStart = nullptr;
            s->scratchEnd = nullptr;
            fail(s, kNoMemory);
            return false;
        }
    }
    s->scratchStart = static_cast<char *>(block);
    s->scratchEnd = s->scratchStart + needed;
    return true;
}

// The caller's callbacks.
struct CallbackSink {
    // usePreciseFloat is read from the decoder.
    static constexpr bool kAlwaysPrecise = false;
    static bool env_checked(const JsonDecodeState *s) { return (s->depth & kEnvCheckedBit) != 0; }

    // The string is decoded into the scratch buffer, which is first given
    // the size of all the text after the quote when it has less: then the
    // decode needs no bound (see decode_string_run).
    static __attribute__((noinline)) JsonHandle string(JsonDecodeState *s)
    {
        StringWork w = begin_string(s, nullptr);
        const auto needed = static_cast<size_t>(s->end - s->cursor);
        if (static_cast<size_t>(s->scratchEnd - s->scratchStart) < needed &&
            !grow_scratch(s, needed))
            return nullptr;
        w.out = reinterpret_cast<unsigned char *>(s->scratchStart);
        if (decode_string<false>(s, w, kUnbounded) != StringEnd::kDone)
            return nullptr;
        return s->decoder->newString(s->userData, s->scratchStart, reinterpret_cast<char *>(w.out));
    }
    static JsonHandle string_called(JsonDecodeState *s) { return string(s); }
    template <JsonKind kKind>
    static JsonHandle newLiteral(JsonDecodeState *s)
    {
        JsonDecoder *d = s->decoder;
        return (kKind == JSON_KIND_TRUE    ? d->newTrue
                : kKind == JSON_KIND_FALSE ? d->newFalse
                                           : d->newNull)(s->userData);
    }
    static JsonHandle newObject(JsonDecodeState *s) { return s->decoder->newObject(s->userData); }
    static JsonHandle newArray(JsonDecodeState *s) { return s->decoder->newArray(s->userData); }
    static JsonHandle newInteger(JsonDecodeState *s, int32_t v)
    {
        return s->decoder->newInteger(s->userData, v);
    }
    static JsonHandle newLong(JsonDecodeState *s, int64_t v)
    {
        return s->decoder->newLong(s->userData, v);
    }
    static JsonHandle newUnsignedLong(JsonDecodeState *s, uint64_t v)
    {
        return s->decoder->newUnsignedLong(s->userData, v);
    }
    static JsonHandle newDouble(JsonDecodeState *s, double v)
    {
        return s->decoder->newDouble(s->userData, v);
    }
    static void objectAddKey(JsonDecodeState *s, JsonHandle o, JsonHandle k, JsonHandle v)
    {
        s->decoder->objectAddKey(s->userData, o, k, v);
    }
    static void arrayAddItem(JsonDecodeState *s, JsonHandle a, JsonHandle item)
    {
        s->decoder->arrayAddItem(s->userData, a, item);
    }
    static void releaseObject(JsonDecodeState *s, JsonHandle h)
    {
        s->decoder->releaseObject(s->userData, h);
    }
};

// A run checks the number environment once, and only when it may need it.
__attribute__((noinline)) JsonHandle decode_run(JsonDecodeState *s)
{
    const unsigned flag = s->decoder->usePreciseFloat && rounds_to_nearest() ? kEnvCheckedBit : 0;
    s->depth |= flag;
    JsonHandle result = decode_value_called<CallbackSink>(s);
    s->depth &= ~flag;
    return result;
}

}  // namespace

extern "C" {

JsonHandle decode_any(JsonDecodeState *state)
{
    return decode_run(state);
}

JsonHandle JSON_DecodeObject(JsonDecoder *decoder, const char *text, size_t length)
{
    return vormak::decode_text(decoder, text, length, false, nullptr);
}

}  // extern "C"

namespace vormak {

JsonHandle decode_text(JsonDecoder *decoder, const char *text, size_t length, bool quiet,
                       const char *const **cursor)
{
    char scratch[JSON_DECODE_SCRATCH_SIZE];
    JsonDecodeState s = begin_text(decoder, text, length, scratch, sizeof scratch);
    if (quiet)
        s.depth = kQuietBit;
    if (cursor)
        *cursor = &s.cursor;
    JsonHandle result = decode_run(&s);
    if (s.scratchOnHeap)
        decoder->freeFunc(s.scratchStart);
    return end_text<CallbackSink>(&s, result);
}

}  // namespace vormak
