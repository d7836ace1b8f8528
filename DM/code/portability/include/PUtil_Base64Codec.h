/* Base64 of RFC 2045: CR LF after every 76 output characters; the byte
 * decoder ignores CR and LF. Outputs are allocated by the codec (the out
 * pointer's old value is ignored), terminated with a zero that is not
 * counted, and freed by the caller with free(). */
#ifndef PUTIL_BASE64CODEC_H
#define PUTIL_BASE64CODEC_H

#include "DM_Types.h"

DM_BEGIN_DECLS

DM_Status PUtil_Base64Codec_encode(const uint8_t *bytes, uint32_t length, PLang_Char **text, uint32_t *textLength);
DM_Status PUtil_Base64Codec_decode(const PLang_Char *text, uint32_t length, uint8_t **bytes, uint32_t *byteCount);
/* Each decoded byte comes out as one UTF-16 unit (0-255). */
DM_Status PUtil_Base64Codec_decodeFromUStr(const PLang_UChar *text, uint32_t length, PLang_UChar **units,
                                           uint32_t *count);

DM_END_DECLS

#endif
