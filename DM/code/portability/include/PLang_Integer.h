/* Number fields of the formatter. Flags: 1 precision, 2 plus, 4 width,
 * 8 zero padding, 16 left-justified, 64 lower-case hexadecimal digits.
 * size is the room for the field (PLANG_TO_END: unbounded); no terminator
 * is written. */
#ifndef PLANG_INTEGER_H
#define PLANG_INTEGER_H

#include "DM_Types.h"

DM_BEGIN_DECLS

#define PLANG_FMT_PRECISION 1u
#define PLANG_FMT_PLUS 2u
#define PLANG_FMT_WIDTH 4u
#define PLANG_FMT_ZERO 8u
#define PLANG_FMT_LEFT 16u
#define PLANG_FMT_LOWER 64u

DM_Status PLang_Integer_toFormatStr(int32_t value, PLang_Char *out, uint32_t size, uint32_t radix, uint32_t width,
                                    uint32_t flags, uint32_t *len);
DM_Status PLang_Integer_uintToFormatStr(uint32_t value, PLang_Char *out, uint32_t size, uint32_t radix,
                                        uint32_t width, uint32_t flags, uint32_t *len);
/* The same field for a 64-bit unsigned value (pointers on this host). */
DM_Status PLang_Long_ulongToFormatStr(uint64_t value, PLang_Char *out, uint32_t size, uint32_t radix, uint32_t width,
                                      uint32_t flags, uint32_t *len);

DM_END_DECLS

#endif
