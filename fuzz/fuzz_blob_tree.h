// Checks over field trees shared by the harnesses.
#ifndef VORMAK_FUZZ_BLOB_TREE_H
#define VORMAK_FUZZ_BLOB_TREE_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "../tests/field_tree.h"
#include "vormak/blob_field.h"

namespace fuzz {

[[noreturn]] inline void finding(const char *what)
{
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

using test_support::is_container;

inline const unsigned char *bytes(const blob_field *f)
{
    return reinterpret_cast<const unsigned char *>(f);
}

// Whether walking f with first_child/next_child visits children laid end to
// end that cover its payload exactly, at every level. `levels` is the number
// of container levels (f included) that may still be entered.
inline bool walks_to_end(const blob_field *f, int levels)
{
    if (!is_container(blob_field_type(f)))
        return true;
    if (levels == 0)
        return false;
    const unsigned char *end = bytes(f) + blob_field_raw_len(f);
    const unsigned char *expected = bytes(f) + 4;
    for (blob_field *c = blob_field_first_child(f); c; c = blob_field_next_child(f, c)) {
        if (bytes(c) != expected)
            return false;
        if (!walks_to_end(c, levels - 1))
            return false;
        expected += blob_field_raw_pad_len(c);
    }
    // The last child's padding may reach past the raw end only when the
    // container's own raw length is not a whole number of words.
    return expected == end || (expected > end && expected - end < 4);
}

// Container levels of the tree at f, f included.
inline int container_levels(const blob_field *f)
{
    if (!is_container(blob_field_type(f)))
        return 0;
    int deepest = 0;
    for (blob_field *c = blob_field_first_child(f); c; c = blob_field_next_child(f, c)) {
        const int d = container_levels(c);
        if (d > deepest)
            deepest = d;
    }
    return deepest + 1;
}

}  // namespace fuzz

#endif
