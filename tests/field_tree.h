// Field-tree helpers shared by the test suites and the fuzz harnesses; plain
// C++ over the public field calls, without GoogleTest.
#ifndef VORMAK_TESTS_FIELD_TREE_H
#define VORMAK_TESTS_FIELD_TREE_H

#include <cstdio>
#include <cstdlib>

#include "vormak/blob_field.h"

namespace test_support {

inline bool is_container(int type)
{
    return type == BLOB_FIELD_ARRAY || type == BLOB_FIELD_TABLE;
}

inline bool is_real(int type)
{
    return type == BLOB_FIELD_FLOAT32 || type == BLOB_FIELD_FLOAT64;
}

// The value a real field comes back as after its JSON text is read again:
// "%f" for FLOAT32, "%Le" for FLOAT64, as blob_field_to_json writes them.
inline double printed_real(const blob_field *f)
{
    const double v = blob_field_get_real(f);
    char text[512];
    if (blob_field_type(f) == BLOB_FIELD_FLOAT32)
        std::snprintf(text, sizeof text, "%f", v);
    else
        std::snprintf(text, sizeof text, "%Le", static_cast<long double>(v));
    return std::strtod(text, nullptr);
}

}  // namespace test_support

#endif
