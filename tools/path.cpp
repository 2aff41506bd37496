#include "path.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tool {
namespace {

/* One step of the path as the user wrote it, and the length of the pointer
   that reaches through it. */
struct Step {
    const char *text;
    std::size_t length;
    std::size_t pointer_end;
};

/* The path as a JSON Pointer, step by step. */
struct Lookup {
    const char *path;
    const char *source;
    bool is_pointer;
    std::string pointer;
    std::vector<Step> steps;
};

/* Splits the path at its separators: '/' for a pointer (which starts with
   one), '.' for a dotted path. The empty path has no steps. */
Lookup translate(const char *path, const char *source)
{
    Lookup l{path, source, path[0] == '/', std::string(), {}};
    if (path[0] == '\0')
        return l;
    const char separator = l.is_pointer ? '/' : '.';
    const char *step = l.is_pointer ? path + 1 : path;
    for (;;) {
        const char *end = std::strchr(step, separator);
        const std::size_t length = end ? static_cast<std::size_t>(end - step) : std::strlen(step);
        if (l.is_pointer)
            l.pointer.append(step - 1, length + 1);
        else
            append_token(&l.pointer, step, length);
        l.steps.push_back(Step{step, length, l.pointer.size()});
        if (!end)
            return l;
        step = end + 1;
    }
}

/* ---- Why a lookup found nothing ----------------------------------------- */

void begin_report(const Lookup &l)
{
    std::fprintf(stderr, "vormak: %s: no value at \"%s\": ", l.source, l.path);
}

/* Where the failing step was taken: the path before it. */
void print_place(const Lookup &l, const Step &s)
{
    const auto before = static_cast<std::size_t>(s.text - l.path);
    if (before <= 1 && (l.is_pointer || before == 0))
        std::fputs("the top level", stderr);
    else
        std::fprintf(stderr, "\"%.*s\"", static_cast<int>(before - 1), l.path);
}

/* A token with a '~' that is not "~0" or "~1". */
bool malformed(const Step &s)
{
    for (std::size_t i = 0; i < s.length; ++i) {
        if (s.text[i] == '~' &&
            (i + 1 == s.length || (s.text[i + 1] != '0' && s.text[i + 1] != '1')))
            return true;
    }
    return false;
}

/* "0" or decimal digits without a leading zero, as an array index is written. */
bool is_index(const Step &s)
{
    if (s.length == 0 || (s.text[0] == '0' && s.length > 1))
        return false;
    for (std::size_t i = 0; i < s.length; ++i) {
        if (s.text[i] < '0' || s.text[i] > '9')
            return false;
    }
    return true;
}

unsigned long count_children(const blob_field *container)
{
    unsigned long n = 0;
    for (const blob_field *c = blob_field_first_child(container); c;
         c = blob_field_next_child(container, c))
        ++n;
    return n;
}

/* The reason that step s, taken at `at`, names nothing. */
void explain(const Lookup &l, const Step &s, const blob_field *at)
{
    const int len = static_cast<int>(s.length);
    begin_report(l);
    if (l.is_pointer && malformed(s)) {
        std::fprintf(stderr, "\"%.*s\" is not a reference token ('~' must be followed by 0 or 1)",
                     len, s.text);
    } else if (blob_field_type(at) == BLOB_FIELD_ARRAY) {
        if (is_index(s))
            std::fprintf(stderr, "index %.*s is past the end of the %lu-element array at ", len,
                         s.text, count_children(at));
        else
            std::fprintf(stderr, "\"%.*s\" is not an index of the array at ", len, s.text);
        print_place(l, s);
    } else if (blob_field_type(at) == BLOB_FIELD_TABLE) {
        std::fprintf(stderr, "no key \"%.*s\" in the table at ", len, s.text);
        print_place(l, s);
    } else {
        std::fputs("the value at ", stderr);
        print_place(l, s);
        std::fputs(" is not a table or an array", stderr);
    }
    std::fputc('\n', stderr);
}

/* Looks the pointer up again one step longer at a time, to find the step
   that names nothing; reports it. */
void report_missing(const blob_field *top, const Lookup &l)
{
    const blob_field *at = top;
    for (const Step &s : l.steps) {
        const blob_field *next = blob_field_find(top, l.pointer.substr(0, s.pointer_end).c_str());
        if (!next) {
            explain(l, s, at);
            return;
        }
        at = next;
    }
}

}  // namespace

void append_token(std::string *pointer, const char *text, std::size_t length)
{
    pointer->push_back('/');
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == '~')
            pointer->append("~0");
        else if (text[i] == '/')
            pointer->append("~1");
        else
            pointer->push_back(text[i]);
    }
}

std::string path_pointer(const char *path)
{
    return translate(path, "").pointer;
}

const blob_field *find_path(const blob_field *top, const char *path, const char *source)
{
    const Lookup l = translate(path, source);
    const blob_field *found = blob_field_find(top, l.pointer.c_str());
    if (!found)
        report_missing(top, l);
    return found;
}

}  // namespace tool
