/* Paths of the `get` command, in two forms that name the same values:
 *
 *   - a JSON Pointer (RFC 6901), an argument starting with '/':
 *     /config/ports/0, with "~1" for '/' and "~0" for '~' inside a token;
 *   - a dotted path: steps separated by dots, each a key of a table or a
 *     decimal index (from 0) of an array, as in config.ports.0.
 *
 * A dotted path is translated into the pointer it means (each step escaped,
 * so keys holding '/' or '~' are named as written), and every lookup is
 * blob_field_find: there is one path walker, the library's.
 */
#ifndef VORMAK_TOOL_PATH_H
#define VORMAK_TOOL_PATH_H

#include <cstddef>
#include <string>

#include "vormak/vormak.h"

namespace tool {

/* Appends '/' and the reference token of the `length` bytes at `text`: '~'
   written "~0" and '/' written "~1", as RFC 6901 wants. */
void append_token(std::string *pointer, const char *text, std::size_t length);

/* The JSON Pointer that `path` names: a pointer as written, a dotted path
   translated step by step. */
std::string path_pointer(const char *path);

/* The field at `path` below `top` (`top` itself for the empty path), or null
   with the reason on standard error, prefixed by `source`; the reason names
   the step that failed and the place it was taken from. */
const blob_field *find_path(const blob_field *top, const char *path, const char *source);

}  // namespace tool

#endif
