/* Charsets: conversions between UTF-16LE and the byte encodings named by a
 * charset ID, one decoder and one encoder per charset, opened on first use
 * and kept until PLang_Charset_uninitCharset.
 *
 * Threads: every operation here may be called from any thread at once.
 * Handles are shared; each handle runs one pass at a time under its own
 * lock, so passes of different threads never share converter state.
 * PLang_Charset_initCharset and PLang_Charset_uninitCharset must not run
 * while another thread converts. */
#ifndef PLANG_CHARSET_H
#define PLANG_CHARSET_H

#include "DM_Types.h"

DM_BEGIN_DECLS

#define PLANG_CHARSET_UTF8 0u /* the default */
#define PLANG_CHARSET_UTF16 1u
#define PLANG_CHARSET_UTF16LE 2u
#define PLANG_CHARSET_UTF16BE 3u
#define PLANG_CHARSET_US_ASCII 4u
#define PLANG_CHARSET_ISO_8859_1 5u
#define PLANG_CHARSET_EUC_CN 6u
#define PLANG_CHARSET_BIG5 7u
#define PLANG_CHARSET_GB18030 8u
#define PLANG_CHARSET_UNKNOWN 9u

typedef struct PLang_Charset PLang_Charset;

DM_Status PLang_Charset_initCharset(void);
DM_Status PLang_Charset_uninitCharset(void);
DM_Status PLang_Charset_queryCharset(uint32_t id, PLang_Charset **handle);
DM_Status PLang_Charset_createCharset(uint32_t id, PLang_Charset **handle);
DM_Status PLang_Charset_queryCharsetByName(const PLang_Char *name, PLang_Charset **handle);
DM_Status PLang_Charset_getDefaultCharset(PLang_Charset **handle);
DM_Status PLang_Charset_getMaxBytesPerUChar(const PLang_Charset *handle, uint32_t *max);
DM_Status PLang_Charset_getEncodingName(const PLang_Charset *handle, PLang_Char **name);
/* One pass each; the converter's state is reset first. */
DM_Status PLang_Charset_encodeBuffer(PLang_Charset *handle, const PLang_UChar *units, uint32_t unitCount,
                                     PLang_Char *out, uint32_t capacity, uint32_t *written);
DM_Status PLang_Charset_decodeBuffer(PLang_Charset *handle, const PLang_Char *bytes, uint32_t byteCount,
                                     PLang_UChar *out, uint32_t capacity, uint32_t *written);
DM_Status PLang_Charset_convertFromCharsetToCharset(const PLang_Char *source, uint32_t *sourceLength, uint32_t fromId,
                                                    uint32_t toId, PLang_Char **out, uint32_t *outLength);

DM_Status PLang_CharsetName_getCharsetNameAsStr(uint32_t id, PLang_Char **out);
DM_Status PLang_CharsetName_getCharsetNameAsUStr(uint32_t id, PLang_UChar **out);
DM_Status PLang_CharsetName_getCharsetNameFromStr(const PLang_Char *name, uint32_t *id);
DM_Status PLang_CharsetName_getCharsetNameFromUStr(const PLang_UChar *name, uint32_t *id);
DM_Status PLang_CharsetName_isSupported(const PLang_Char *name);
DM_Status PLang_CharsetName_getMaxBytesPerUChar(uint32_t id, uint32_t *max);
DM_Status PLang_CharsetName_getMaxUCharsPerByte(uint32_t id, uint32_t *max);

DM_END_DECLS

#endif
