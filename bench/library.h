// The library functions the comparison programs call.
//
// Each is referenced weakly, so that the programs build and run while a part
// of the library is missing: a missing function reads as a null pointer, and
// its measurements are reported as missing instead of breaking the build.
// The programs link the library's object files directly (peers.cmake), so a
// weak reference never keeps a defined function out of the link.
#ifndef VORMAK_BENCH_LIBRARY_H
#define VORMAK_BENCH_LIBRARY_H

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "vormak/vormak.h"

#pragma weak blob_init
#pragma weak blob_reset
#pragma weak blob_free
#pragma weak blob_put_string
#pragma weak blob_put_int
#pragma weak blob_put_real
#pragma weak blob_open_array
#pragma weak blob_open_table
#pragma weak blob_close_array
#pragma weak blob_close_table
#pragma weak blob_field_raw_len
#pragma weak blob_field_set_raw_len
#pragma weak blob_field_first_child
#pragma weak blob_field_to_json
#pragma weak blob_field_to_json_opts
#pragma weak blob_put_json
#pragma weak JSON_DecodeObject
#pragma weak JSON_EncodeObject

namespace bench {

// True when every function given is linked in.
template <class... F>
bool have(F *...f)
{
    return ((f != nullptr) && ...);
}

inline bool have_writers()
{
    return have(blob_init, blob_free, blob_put_string, blob_put_int, blob_put_real, blob_open_array,
                blob_open_table, blob_close_array, blob_close_table, blob_field_raw_len,
                blob_field_first_child);
}

// Each run of the benchmark writes the text of root and frees it.
inline void time_to_json(benchmark::State &state, const blob_field *root)
{
    for (auto _ : state) {
        char *s = blob_field_to_json(root);
        if (!s) {
            state.SkipWithError("blob_field_to_json returned null");
            break;
        }
        benchmark::DoNotOptimize(s);
        std::free(s);
    }
}

}  // namespace bench

#endif
