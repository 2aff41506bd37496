/* Paths of the `get` command: steps separated by dots, each a key of a table
 * or a decimal index (from 0) of an array, as in config.ports.0.
 */
#ifndef VORMAK_TOOL_PATH_H
#define VORMAK_TOOL_PATH_H

#include "vormak/vormak.h"

namespace tool {

/* The field at `path` below `top` (`top` itself for the empty path), or null
   with the reason on standard error, prefixed by `source`. */
const blob_field *find_path(const blob_field *top, const char *path, const char *source);

}  // namespace tool

#endif
