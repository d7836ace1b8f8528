/* Integer helpers: text in a radix from 2 to 16 and back, with range
 * checks; the integer-keyed maps' key functions; the formatter's number
 * fields.
 *
 * To text: *len is the capacity of a given *out buffer (PLANG_TO_END: not
 * known) and receives the text length; a null *out is allocated and
 * terminated. Parsing: length PLANG_TO_END means up to the terminator;
 * *count (when given) receives the characters consumed.
 *
 * Number fields of the formatter. Flags: 1 precision, 2 plus, 4 width,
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

/* The UTF-16 twins of the number fields. */
DM_Status PLang_Integer_toFormatUStr(int32_t value, PLang_UChar *out, uint32_t size, uint32_t radix, uint32_t width,
                                     uint32_t flags, uint32_t *len);
DM_Status PLang_Integer_uintToFormatUStr(uint32_t value, PLang_UChar *out, uint32_t size, uint32_t radix,
                                         uint32_t width, uint32_t flags, uint32_t *len);

DM_Status PLang_Integer_initInteger(void);
DM_Status PLang_Integer_uninitInteger(void);
DM_Status PLang_Long_initLong(void);
DM_Status PLang_Long_uninitLong(void);

DM_Status PLang_Integer_toASCIIString(int32_t value, uint32_t radix, PLang_Char **out, uint32_t *len);
DM_Status PLang_Integer_uintToASCIIString(uint32_t value, uint32_t radix, PLang_Char **out, uint32_t *len);
DM_Status PLang_Integer_toString(int32_t value, uint32_t radix, PLang_UChar **out, uint32_t *len);
DM_Status PLang_Integer_uintToString(uint32_t value, uint32_t radix, PLang_UChar **out, uint32_t *len);
DM_Status PLang_Long_toASCIIString(int64_t value, uint32_t radix, PLang_Char **out, uint32_t *len);
DM_Status PLang_Long_ulongToASCIIString(uint64_t value, uint32_t radix, PLang_Char **out, uint32_t *len);
DM_Status PLang_Long_toString(int64_t value, uint32_t radix, PLang_UChar **out, uint32_t *len);
DM_Status PLang_Long_ulongToString(uint64_t value, uint32_t radix, PLang_UChar **out, uint32_t *len);
DM_Status PLang_Byte_toASCIIString(int8_t value, uint32_t radix, PLang_Char **out, uint32_t *len);
DM_Status PLang_Byte_ubyteToASCIIString(uint8_t value, uint32_t radix, PLang_Char **out, uint32_t *len);
DM_Status PLang_Byte_toString(int8_t value, uint32_t radix, PLang_UChar **out, uint32_t *len);
DM_Status PLang_Byte_ubyteToString(uint8_t value, uint32_t radix, PLang_UChar **out, uint32_t *len);
DM_Status PLang_Short_toASCIIString(int16_t value, uint32_t radix, PLang_Char **out, uint32_t *len);
DM_Status PLang_Short_uShortToASCIIString(uint16_t value, uint32_t radix, PLang_Char **out, uint32_t *len);
DM_Status PLang_Short_toString(int16_t value, uint32_t radix, PLang_UChar **out, uint32_t *len);
DM_Status PLang_Short_uShortToString(uint16_t value, uint32_t radix, PLang_UChar **out, uint32_t *len);

DM_Status PLang_Integer_parseIntFromStr(const PLang_Char *s, uint32_t len, uint32_t radix, int32_t *value,
                                        uint32_t *count);
/* Stops at the first non-digit and keeps the digits before it; 110 only
 * when there is no leading digit at all. */
DM_Status PLang_Integer_parseUIntFromStr(const PLang_Char *s, uint32_t len, uint32_t radix, uint32_t *value,
                                         uint32_t *count);
DM_Status PLang_Integer_parseInt(const PLang_UChar *s, uint32_t len, uint32_t radix, int32_t *value, uint32_t *count);
DM_Status PLang_Integer_parseUInt(const PLang_UChar *s, uint32_t len, uint32_t radix, uint32_t *value,
                                  uint32_t *count);
DM_Status PLang_Long_parseLongFromStr(const PLang_Char *s, uint32_t len, uint32_t radix, int64_t *value,
                                      uint32_t *count);
DM_Status PLang_Long_parseULongFromStr(const PLang_Char *s, uint32_t len, uint32_t radix, uint64_t *value,
                                       uint32_t *count);
DM_Status PLang_Long_parseLong(const PLang_UChar *s, uint32_t len, uint32_t radix, int64_t *value, uint32_t *count);
DM_Status PLang_Long_parseULong(const PLang_UChar *s, uint32_t len, uint32_t radix, uint64_t *value,
                                uint32_t *count);
/* As parseULong, but a non-digit keeps the value of the digits before it
 * (and still answers 110). */
DM_Status PLang_Long_parseULongForceFromError(const PLang_UChar *s, uint32_t len, uint32_t radix, uint64_t *value,
                                              uint32_t *count);
DM_Status PLang_Integer_parseHexBin(const PLang_UChar *s, uint32_t len, uint64_t *value, uint32_t *count);

/* Kinds of the generic parser: 0 short, 1 byte, 2 unsigned short, 3
 * unsigned byte, 4, 6, 7 unsigned int, 5 negative int, 8 non-positive int,
 * 9 int. */
DM_Status PLang_Integer_parseIntegerGeneric(const PLang_UChar *s, uint32_t len, uint32_t kind, int64_t *value);
DM_Status PLang_Integer_parseIntegerGenericFromStr(const PLang_Char *s, uint32_t len, uint32_t kind,
                                                   int64_t *value);
DM_Status PLang_Byte_parseByte(const PLang_UChar *s, uint32_t len, uint32_t radix, int8_t *value);
DM_Status PLang_Byte_parseUByte(const PLang_UChar *s, uint32_t len, uint32_t radix, uint8_t *value);
DM_Status PLang_Short_parseShort(const PLang_UChar *s, uint32_t len, uint32_t radix, int16_t *value);
DM_Status PLang_Short_parseUShort(const PLang_UChar *s, uint32_t len, uint32_t radix, uint16_t *value);
DM_Status PLang_Byte_parseByteFromStr(const PLang_Char *s, uint32_t len, uint32_t radix, int8_t *value);
DM_Status PLang_Byte_parseUByteFromStr(const PLang_Char *s, uint32_t len, uint32_t radix, uint8_t *value);
DM_Status PLang_Short_parseShortFromStr(const PLang_Char *s, uint32_t len, uint32_t radix, int16_t *value);
DM_Status PLang_Short_parseUShortFromStr(const PLang_Char *s, uint32_t len, uint32_t radix, uint16_t *value);

/* Key functions of integer-keyed hash maps: 1 when both keys are non-zero
 * and equal; the hash is the key itself. */
int32_t PLang_Integer_voidEquals(const void *a, const void *b);
DM_Status PLang_Integer_voidGetHashcode(const void *key, uint32_t *hash);

/* Byte arrays. */
int32_t PLang_Byte_compareTo(const uint8_t *a, uint32_t n, const uint8_t *b);
DM_Status PLang_Byte_indexOf(const uint8_t *bytes, uint32_t n, uint8_t value, uint32_t *index);
DM_Status PLang_Byte_setByte(uint8_t *buffer, uint32_t n, uint8_t value);
DM_Status PLang_Byte_copy(const uint8_t *source, uint32_t n, uint8_t **out);
DM_Status PLang_Byte_copy_for_NullTerm(const uint8_t *source, uint32_t n, uint8_t **out);
DM_Status PLang_UShort_setUShort(uint16_t *buffer, uint32_t n, uint16_t value);

/* Rounds size up to a multiple of 8. */
DM_Status PLang_MemoryManager_align(uint32_t size, uint32_t *aligned);

DM_END_DECLS

#endif
