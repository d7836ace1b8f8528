// What the file layer's sources share among themselves.
#ifndef DM_PORTABILITY_PIO_INTERNAL_HPP
#define DM_PORTABILITY_PIO_INTERNAL_HPP

#include "PIO_File.h"

namespace pio {

// Makes the missing directories before the last '/' of path.
bool makeParents(const char *path);
// Keeps err as the platform error of the last failure.
void noteErrno(int err);
// A new UTF-8 form of n units of path (PLANG_TO_END: up to the terminator).
DM_Status toPlatformPath(const PLang_UChar *path, uint32_t n, PLang_Char **out);

} // namespace pio

#endif
