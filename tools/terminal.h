/* Output of the vormak tool meant for a terminal.
 *
 * The library's dump shows each byte of a scalar field as itself when it is
 * 0x11 to 0x7F, control bytes included: written raw to a terminal, an ESC
 * from a foreign image starts an escape sequence there. On a terminal the
 * dump is therefore taken into a temporary file first and copied out with
 * those bytes in caret notation (^[ for ESC, ^? for DEL, ^Q to ^_ for the
 * others); anywhere else it goes out byte for byte as the library writes it.
 */
#ifndef VORMAK_TOOL_TERMINAL_H
#define VORMAK_TOOL_TERMINAL_H

#include "vormak/vormak.h"

namespace tool {

/* blob_dump of `image` on standard output, a terminal, with its control
   bytes made visible; false, the reason on standard error, when no
   temporary file could take the dump (nothing is written then). */
bool dump_visibly(const blob &image);

}  // namespace tool

#endif
