// JSON Pointer lookup (RFC 6901) over a field tree, the typed lookups over
// it, and the document of a blob.
//
// The pointer is read in place, token by token, and never copied: escapes
// are decoded while a token is compared, so the lookup allocates nothing.
// It moves only through first_child_of / next_child_of, which stay inside
// the container they walk, so a tree that passed blob_field_check is safe.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "blob_layout.h"
#include "vormak/blob.h"
#include "vormak/blob_field.h"

namespace {

using vormak::first_child_of;
using vormak::is_integer_type;
using vormak::next_child_of;
using vormak::type_of;

// One reference token: the bytes in [begin, end), escapes still in them.
struct Token {
    const char *begin;
    const char *end;
};

// The token that starts at p (just after its '/'), up to the next '/' or
// the end of the pointer.
Token token_at(const char *p)
{
    const char *slash = std::strchr(p, '/');
    return Token{p, slash ? slash : p + std::strlen(p)};
}

// The byte an escape stands for: "~0" is '~', "~1" is '/'; 0 for any other
// byte after '~' (the NUL that ends the pointer included): malformed.
char unescape(char after_tilde)
{
    return after_tilde == '0' ? '~' : after_tilde == '1' ? '/' : '\0';
}

// Whether the token is well-formed and, unescaped, is exactly the n bytes at
// key. Every escape is decoded, even after a mismatch, so that a malformed
// token never matches.
bool token_matches(Token t, const unsigned char *key, size_t n)
{
    bool same = true;
    size_t i = 0;
    for (const char *p = t.begin; p < t.end; ++p, ++i) {
        char c = *p;
        if (c == '~') {
            c = unescape(p[1]);
            if (c == '\0')
                return false;
            ++p;
        }
        same = same && i < n && key[i] == static_cast<unsigned char>(c);
    }
    return same && i == n;
}

// The text of a STRING key within its own payload: the bytes up to the first
// NUL, or the whole payload when it holds none.
size_t key_length(const blob_field *key)
{
    const size_t payload = vormak::raw_len_of(key) - vormak::kHeaderSize;
    const void *nul = std::memchr(vormak::payload_of(key), '\0', payload);
    return nul ? static_cast<size_t>(static_cast<const unsigned char *>(nul) -
                                     vormak::payload_of(key))
               : payload;
}

// The value of the first pair whose key is a STRING holding the token.
const blob_field *member_of(const blob_field *table, Token t)
{
    for (const blob_field *key = first_child_of(table); key;) {
        const blob_field *value = next_child_of(table, key);
        if (!value)
            return nullptr;
        if (type_of(key) == BLOB_FIELD_STRING &&
            token_matches(t, vormak::payload_of(key), key_length(key)))
            return value;
        key = next_child_of(table, value);
    }
    return nullptr;
}

// Indexes at or above this name nothing: no blob holds that many children
// (each takes at least 4 of its fewer than BLOB_MAX_SIZE bytes). The parse
// stops there, so long digit strings cannot overflow.
constexpr uint32_t kNoIndex = BLOB_MAX_SIZE;

// The token as an array index: "0", or digits without a leading zero;
// kNoIndex for anything else ("-", a sign, an escape, the empty token).
uint32_t index_of(Token t)
{
    const auto n = static_cast<size_t>(t.end - t.begin);
    if (n == 0 || (t.begin[0] == '0' && n > 1))
        return kNoIndex;
    uint32_t index = 0;
    for (const char *p = t.begin; p < t.end; ++p) {
        if (*p < '0' || *p > '9')
            return kNoIndex;
        index = index * 10 + static_cast<uint32_t>(*p - '0');
        if (index >= kNoIndex)
            return kNoIndex;
    }
    return index;
}

const blob_field *item_of(const blob_field *array, Token t)
{
    uint32_t index = index_of(t);
    if (index == kNoIndex)
        return nullptr;
    const blob_field *c = first_child_of(array);
    for (; c && index > 0; --index)
        c = next_child_of(array, c);
    return c;
}

const blob_field *step(const blob_field *f, Token t)
{
    switch (type_of(f)) {
    case BLOB_FIELD_ARRAY: return item_of(f, t);
    case BLOB_FIELD_TABLE: return member_of(f, t);
    default: return nullptr;
    }
}

}  // namespace

blob_field *blob_field_find(const blob_field *field, const char *pointer)
{
    if (!field || !pointer)
        return nullptr;
    const blob_field *f = field;
    for (const char *p = pointer; *p != '\0' && f;) {
        if (*p != '/')
            return nullptr;
        const Token t = token_at(p + 1);
        f = step(f, t);
        p = t.end;
    }
    return vormak::field_at(f);
}

// ---- Typed lookups ----------------------------------------------------------

namespace {

bool is_real_type(int type)
{
    return is_integer_type(type) || type == BLOB_FIELD_FLOAT32 || type == BLOB_FIELD_FLOAT64;
}

}  // namespace

blob_field *blob_document(const blob *b)
{
    if (!b || !b->buf)
        return nullptr;
    blob_field *first = first_child_of(b->buf);
    return first && !next_child_of(b->buf, first) ? first : nullptr;
}

int blob_field_find_int(const blob_field *field, const char *pointer, int64_t *out)
{
    const blob_field *f = blob_field_find(field, pointer);
    if (!f || !is_integer_type(type_of(f)))
        return 0;
    if (out)
        *out = blob_field_get_int(f);
    return 1;
}

int blob_field_find_real(const blob_field *field, const char *pointer, double *out)
{
    const blob_field *f = blob_field_find(field, pointer);
    if (!f || !is_real_type(type_of(f)))
        return 0;
    if (out)
        *out = blob_field_get_real(f);
    return 1;
}

const char *blob_field_find_string(const blob_field *field, const char *pointer)
{
    const blob_field *f = blob_field_find(field, pointer);
    return f && type_of(f) == BLOB_FIELD_STRING ? blob_field_get_string(f) : nullptr;
}
