/* NUL-terminated UTF-16 strings (units in little-endian host order), the
 * UTF-16 character classes and case tables, conversions to and from byte
 * charsets, and the UTF-16 formatter. Lengths count units; surrogate pairs
 * are two units everywhere. Out arguments follow PLang_String.h; free with
 * PLang_UString_destoryUString.
 *
 * Threads: nothing here keeps state between calls; the charset conversions
 * (getBytes, toString, createUString, createUStringFromCharset) may run on
 * several threads at once (see PLang_Charset.h). */
#ifndef PLANG_USTRING_H
#define PLANG_USTRING_H

#include <stdarg.h>

#include "DM_Types.h"

DM_BEGIN_DECLS

DM_Status PLang_UString_length(const PLang_UChar *s, uint32_t *len);
/* Set *out to null before the call when a new string is wanted: any other value, an uninitialised
   one included, counts as a buffer to write into. */
DM_Status PLang_UString_copy(const PLang_UChar *s, uint32_t n, PLang_UChar **out);
DM_Status PLang_UString_copy_to_mem(const PLang_UChar *s, uint32_t n, PLang_UChar **out);
DM_Status PLang_UString_safeCopy(const PLang_UChar *s, uint32_t n, PLang_UChar **out);
/* dst is passed by value, so no allocated buffer can be handed back; the caller supplies room for
   n units, which is 2 * n bytes. */
DM_Status PLang_UString_simpleCopy(const PLang_UChar *s, uint32_t n, PLang_UChar *dst);
DM_Status PLang_UString_destoryUString(PLang_UChar *s);
/* No capacity is passed, so the callee cannot check it: the caller must ensure that dst has room
   for pos + m units and a terminator. */
DM_Status PLang_UString_append(PLang_UChar *dst, uint32_t pos, const PLang_UChar *src, uint32_t m);
/* The buffer, its length and its capacity are all passed by address, so each may change here. Read
   *buf again afterwards instead of keeping an older copy of the pointer. */
DM_Status PLang_UString_insert(PLang_UChar **buf, uint32_t *len, uint32_t *capacity, uint32_t pos,
                               const PLang_UChar *src, uint32_t m, uint32_t grow);
DM_Status PLang_UString_substring(const PLang_UChar *s, uint32_t begin, uint32_t end, PLang_UChar **out,
                                  uint32_t *outLen);
DM_Status PLang_UString_trim(const PLang_UChar *s, uint32_t n, PLang_UChar **out, uint32_t *outLen);
DM_Status PLang_UString_trimWhiteSpaces(const PLang_UChar *s, uint32_t n, PLang_UChar **out, uint32_t *outLen);
/* Unlike the byte-string twin, this takes no separate output: string and length are in-out, so the
   caller's own text is what changes. */
DM_Status PLang_UString_removeWhiteSpaces(PLang_UChar **s, uint32_t *len);
DM_Status PLang_UString_removeNewLine(const PLang_UChar *s, uint32_t n, PLang_UChar **out, uint32_t *outLen);
DM_Status PLang_UString_countNewLine(const PLang_UChar *s, uint32_t n, uint32_t *count);
DM_Status PLang_UString_ReverseString(const PLang_UChar *s, uint32_t n, PLang_UChar **out);
int32_t PLang_UString_compareTo(const PLang_UChar *a, uint32_t n, const PLang_UChar *b);
/* The comparisons return a plain int32_t and not a DM_Status, so a check for status 0 as success
   must not be applied to them. */
int32_t PLang_UString_equals(const PLang_UChar *a, uint32_t n, const PLang_UChar *b, uint32_t m);
int32_t PLang_UString_equalsIgnoreCase(const PLang_UChar *a, uint32_t n, const PLang_UChar *b, uint32_t m);
int32_t PLang_UString_voidEquals(const void *a, const void *b);
/* For use in a hash map, keys that voidEquals treats as equal must get the same hash. Neither
   function takes a length, so keys must be terminated. */
DM_Status PLang_UString_voidGetHashcode(const void *s, uint32_t *hash);
int32_t PLang_UString_startsWith(const PLang_UChar *s, uint32_t n, const PLang_UChar *prefix, uint32_t m);
int32_t PLang_UString_endsWith(const PLang_UChar *s, uint32_t n, const PLang_UChar *suffix, uint32_t m);
/* c is a single unit, so a character outside the BMP cannot be searched for here. U+1F600 is the
   pair D83D DE00 and needs indexOf with m = 2. */
DM_Status PLang_UString_indexOfUChar(const PLang_UChar *s, uint32_t n, uint32_t from, PLang_UChar c, uint32_t *idx);
DM_Status PLang_UString_lastIndexOfUChar(const PLang_UChar *s, uint32_t n, uint32_t from, PLang_UChar c,
                                         uint32_t *idx);
DM_Status PLang_UString_indexOf(const PLang_UChar *s, uint32_t n, uint32_t from, const PLang_UChar *sub, uint32_t m,
                                uint32_t *idx);
DM_Status PLang_UString_lastIndexOf(const PLang_UChar *s, uint32_t n, uint32_t from, const PLang_UChar *sub,
                                    uint32_t m, uint32_t *idx);
DM_Status PLang_UString_indexOfIgnoreCase(const PLang_UChar *s, uint32_t n, uint32_t from, const PLang_UChar *sub,
                                          uint32_t m, uint32_t *idx);
DM_Status PLang_UString_replaceUChar(PLang_UChar *s, uint32_t n, PLang_UChar oldChar, PLang_UChar newChar);
DM_Status PLang_UString_toLowerCase(const PLang_UChar *s, uint32_t n, PLang_UChar **out, uint32_t *outLen);
DM_Status PLang_UString_toUpperCase(const PLang_UChar *s, uint32_t n, PLang_UChar **out, uint32_t *outLen);
DM_Status PLang_UString_toFirstLetterUpperCase(const PLang_UChar *s, uint32_t n, PLang_UChar **out,
                                               uint32_t *outLen);

/* Charset conversions (charset IDs of PLang_Charset.h). For a given output
 * buffer its capacity comes in through the length pointer. */
DM_Status PLang_UString_getBytes(const PLang_UChar *s, uint32_t n, uint32_t charset, PLang_Char **out,
                                 uint32_t *outLen);
/* Unit counts do not serve as byte counts: U+20AC is one unit but three bytes in UTF-8, so a
   buffer for getBytes has to be sized in bytes. */
DM_Status PLang_UString_getMaxBytesCount(const PLang_UChar *s, uint32_t n, uint32_t charset, uint32_t *count);
DM_Status PLang_UString_toString(const PLang_UChar *s, uint32_t n, PLang_Char **out, uint32_t *outLen);
/* n counts bytes while *outLen counts units: the three UTF-8 bytes E2 82 AC become one unit. */
DM_Status PLang_UString_createUStringFromCharset(const PLang_Char *bytes, uint32_t n, uint32_t charset,
                                                 PLang_UChar **out, uint32_t *outLen);
DM_Status PLang_UString_createUString(const PLang_Char *bytes, uint32_t n, PLang_UChar **out, uint32_t *outLen);

/* After the call args is indeterminate if the callee has read from it; a caller that needs the
   arguments twice takes a va_copy first. */
DM_Status PLang_UString_vprintf(PLang_UChar *out, uint32_t size, uint32_t *count, const PLang_UChar *format,
                                va_list args);
DM_Status PLang_UString_printf(PLang_UChar *out, uint32_t size, uint32_t *count, const PLang_UChar *format, ...);

/* Hash functions of the integer-keyed maps: the key itself (the 64-bit
 * key's low word). */
DM_Status PLang_UString_intGetHashcode(uint32_t key, uint32_t *hash);
/* Keys that differ only in the high word collide: 0x100000005 and 5 both hash to 5, so a map must
   still compare whole keys. */
DM_Status PLang_UString_int64GetHashcode(uint64_t key, uint32_t *hash);

/* UTF-16 characters. */
#define PLANG_UCHAR_SMALL 0u
#define PLANG_UCHAR_CAPITAL 1u
/* The class values are not consecutive, and small letters are 0, so a class is neither a dense
   table index nor a truth value. */
#define PLANG_UCHAR_OTHER 4u

int32_t PLang_UChar_isLowerCase(PLang_UChar c);
int32_t PLang_UChar_isUpperCase(PLang_UChar c);
int32_t PLang_UChar_isAlpha(PLang_UChar c);
DM_Status PLang_UChar_toLowerCase(PLang_UChar c, PLang_UChar *out);
/* One unit goes in and one comes out, so a mapping that grows, such as U+00DF to "SS", cannot be
   expressed. */
DM_Status PLang_UChar_toUpperCase(PLang_UChar c, PLang_UChar *out);
int32_t PLang_UChar_isDigit(PLang_UChar c, uint32_t radix);
/* Zero is a valid digit value, so only the returned status can tell a failure from the digit 0. */
DM_Status PLang_UChar_getDigit(PLang_UChar c, uint32_t radix, uint32_t *value);
DM_Status PLang_UChar_getUChar(uint32_t value, uint32_t radix, PLang_UChar *out);
DM_Status PLang_UChar_getType(PLang_UChar c, uint32_t *type);
DM_Status PLang_UChar_setUChar(PLang_UChar *buf, uint32_t n, PLang_UChar c);
/* The result is one byte; text with characters such as U+20AC has to go through getBytes instead. */
DM_Status PLang_UChar_toChar(PLang_UChar c, PLang_Char *out);

DM_END_DECLS

#endif
