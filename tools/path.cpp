#include "path.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace tool {
namespace {

/* One step of a path, and the whole path for messages. */
struct Walk {
    const char *path;
    const char *source;
    const char *step;
    std::size_t length;
};

void begin_report(const Walk &w)
{
    std::fprintf(stderr, "vormak: %s: no value at \"%s\": ", w.source, w.path);
}

/* Where the walk stands: the path before the current step. */
void print_place(const Walk &w)
{
    const auto before = static_cast<std::size_t>(w.step - w.path);
    if (before == 0)
        std::fputs("the top level", stderr);
    else
        std::fprintf(stderr, "\"%.*s\"", static_cast<int>(before - 1), w.path);
}

/* A step of decimal digits, as a number; too large a number saturates. */
bool step_index(const Walk &w, unsigned long long *index)
{
    if (w.length == 0)
        return false;
    unsigned long long n = 0;
    for (std::size_t i = 0; i < w.length; ++i) {
        const char c = w.step[i];
        if (c < '0' || c > '9')
            return false;
        const auto digit = static_cast<unsigned long long>(c - '0');
        n = n > (~0ULL - digit) / 10 ? ~0ULL : n * 10 + digit;
    }
    *index = n;
    return true;
}

/* A table whose keys are all strings reads as an object; any other table
   reads as an array of all its children, as the JSON writer shows it. */
bool has_string_keys(const blob_field *table)
{
    const blob_field *key = blob_field_first_child(table);
    while (key) {
        if (blob_field_type(key) != BLOB_FIELD_STRING)
            return false;
        const blob_field *value = blob_field_next_child(table, key);
        key = value ? blob_field_next_child(table, value) : nullptr;
    }
    return true;
}

/* The value of the first pair whose key is the step; a last key without a
   value names nothing. */
const blob_field *value_of_key(const blob_field *table, const Walk &w)
{
    const blob_field *key = blob_field_first_child(table);
    while (key) {
        const blob_field *value = blob_field_next_child(table, key);
        if (!value)
            return nullptr;
        const char *text = blob_field_get_string(key);
        if (std::strlen(text) == w.length && std::memcmp(text, w.step, w.length) == 0)
            return value;
        key = blob_field_next_child(table, value);
    }
    return nullptr;
}

const blob_field *child_at(const blob_field *container, unsigned long long index,
                           unsigned long long *count)
{
    const blob_field *found = nullptr;
    *count = 0;
    for (const blob_field *c = blob_field_first_child(container); c;
         c = blob_field_next_child(container, c)) {
        if (*count == index)
            found = c;
        ++*count;
    }
    return found;
}

const blob_field *step_into_array(const blob_field *array, const Walk &w)
{
    unsigned long long index = 0;
    unsigned long long count = 0;
    if (!step_index(w, &index)) {
        begin_report(w);
        std::fprintf(stderr, "\"%.*s\" is not an index of the array at ",
                     static_cast<int>(w.length), w.step);
        print_place(w);
        std::fputc('\n', stderr);
        return nullptr;
    }
    const blob_field *child = child_at(array, index, &count);
    if (!child) {
        begin_report(w);
        std::fprintf(stderr, "index %llu is past the end of the %llu-element array at ", index,
                     count);
        print_place(w);
        std::fputc('\n', stderr);
    }
    return child;
}

const blob_field *step_into_table(const blob_field *table, const Walk &w)
{
    const blob_field *value = value_of_key(table, w);
    if (!value) {
        begin_report(w);
        std::fprintf(stderr, "no key \"%.*s\" in the table at ", static_cast<int>(w.length),
                     w.step);
        print_place(w);
        std::fputc('\n', stderr);
    }
    return value;
}

const blob_field *step_into(const blob_field *field, const Walk &w)
{
    switch (blob_field_type(field)) {
    case BLOB_FIELD_ARRAY:
        return step_into_array(field, w);
    case BLOB_FIELD_TABLE:
        return has_string_keys(field) ? step_into_table(field, w) : step_into_array(field, w);
    default:
        begin_report(w);
        std::fputs("the value at ", stderr);
        print_place(w);
        std::fputs(" is not a table or an array\n", stderr);
        return nullptr;
    }
}

}  // namespace

const blob_field *find_path(const blob_field *top, const char *path, const char *source)
{
    const blob_field *field = top;
    if (*path == '\0')
        return field;
    for (const char *step = path; field; ++step) {
        const char *dot = std::strchr(step, '.');
        const std::size_t length = dot ? static_cast<std::size_t>(dot - step) : std::strlen(step);
        field = step_into(field, Walk{path, source, step, length});
        if (!dot)
            return field;
        step = dot;
    }
    return nullptr;
}

}  // namespace tool
