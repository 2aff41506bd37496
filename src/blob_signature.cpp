// Signatures and extraction: matching a container's children against a
// signature and handing them out, by position or by key.
#include "vormak/blob_field.h"

#include <cstring>

#include "blob_layout.h"
#include "check.h"

using namespace vormak;

namespace {

bool type_in(int type, int lo, int hi)
{
    return type >= lo && type <= hi;
}

// Matches the children of field against the signature from position start
// (see blob_field.h for the rules); on success *end gets the position at
// which matching stopped. Nested brackets recurse; depth counts the levels
// above this one, and a match that would reach below kMaxNesting container
// levels is refused, so hostile nesting cannot exhaust the stack.
bool match_level(const blob_field *field, const char *sig, size_t start, size_t *end, int depth)
{
    const blob_field *child = first_child_of(field);
    if (!child)
        return false;  // an empty container matches nothing
    size_t p = start;
    for (;;) {
        const char c = sig[p];
        if (c == '\0' || !child) {
            if (end)
                *end = p;
            return true;
        }
        const int type = type_of(child);
        switch (c) {
        case 'i':
        case 'f':
        case 's':
        case 'a':
        case 't': {
            const bool ok = c == 'i'   ? type_in(type, BLOB_FIELD_INT8, BLOB_FIELD_INT64)
                            : c == 'f' ? type_in(type, BLOB_FIELD_FLOAT32, BLOB_FIELD_FLOAT64)
                            : c == 's' ? type == BLOB_FIELD_STRING
                            : c == 'a' ? type == BLOB_FIELD_ARRAY
                                       : type == BLOB_FIELD_TABLE;
            if (!ok)
                return false;
            ++p;
            break;
        }
        case '[':
        case '{': {
            if (type != (c == '[' ? BLOB_FIELD_ARRAY : BLOB_FIELD_TABLE) ||
                depth + 1 >= kMaxNesting)
                return false;
            size_t e = 0;
            if (!match_level(child, sig, p + 1, &e, depth + 1))
                return false;
            p = sig[e] == '\0' ? e : e + 1;
            break;
        }
        case ']':
        case '}':
            // Back to the level's first character without taking a child.
            // A level whose text begins with a closing bracket would come
            // back here for ever while children remain: it matches nothing.
            if (p == start)
                return false;
            p = start;
            continue;
        default: ++p; break;
        }
        child = next_child_of(field, child);
    }
}

}  // namespace

bool blob_field_validate(const blob_field *f, const char *signature)
{
    return f && match_level(f, signature, 0, nullptr, 0);
}

bool blob_field_parse(const blob_field *f, const char *signature, blob_field **out, int count)
{
    if (!f)
        return false;
    for (int i = 0; i < count; ++i)
        out[i] = nullptr;
    if (!blob_field_validate(f, signature))
        return false;
    int i = 0;
    for (blob_field *child = first_child_of(f); child && i < count; child = next_child_of(f, child))
        out[i++] = child;
    return true;
}

namespace {

bool type_matches(int32_t wanted, int type)
{
    return wanted == BLOB_FIELD_ANY || wanted == type;
}

// Whether the key's text equals name. The text is read within the key's own
// padded extent: up to its first NUL, as strcmp reads it, or, for a key that
// holds no NUL at all (possible only when the key is not a STRING), the
// whole extent, so that no comparison runs on into the following fields.
bool key_is(const blob_field *key, const char *name)
{
    const char *text = blob_field_get_string(key);
    const size_t room = pad_len_of(key) - kHeaderSize;
    if (std::memchr(text, '\0', room))
        return std::strcmp(name, text) == 0;
    return std::strlen(name) == room && std::memcmp(name, text, room) == 0;
}

bool parse_table(const blob_field *f, blob_field_policy *policy, int count)
{
    bool result = true;
    int matched = 0;
    blob_field *key = first_child_of(f);
    blob_field *value = key ? next_child_of(f, key) : nullptr;
    while (key && value) {
        if (matched == count)
            return false;
        for (int i = 0; i < count; ++i) {
            if (!key_is(key, policy[i].name))
                continue;
            const bool ok = type_matches(policy[i].type, type_of(value));
            policy[i].value = ok ? value : nullptr;
            result = result && ok;
            ++matched;
            break;
        }
        key = next_child_of(f, value);
        value = key ? next_child_of(f, key) : nullptr;
    }
    return result;
}

bool parse_array(const blob_field *f, blob_field_policy *policy, int count)
{
    bool result = true;
    int i = 0;
    for (blob_field *child = first_child_of(f); child; child = next_child_of(f, child), ++i) {
        if (i == count)
            return false;
        const bool ok = type_matches(policy[i].type, type_of(child));
        policy[i].value = ok ? child : nullptr;
        result = result && ok;
    }
    return result;
}

}  // namespace

bool blob_field_parse_values(const blob_field *f, blob_field_policy *policy, int count)
{
    if (!f)
        return false;
    switch (type_of(f)) {
    case BLOB_FIELD_TABLE: return parse_table(f, policy, count);
    case BLOB_FIELD_ARRAY: return parse_array(f, policy, count);
    default: return true;
    }
}
