/* Event-by-event converters between XML text and WBXML, without a tree:
 * PXML_WbConverter (XML to WBXML, choosing the WBXML language of SyncML 1.0,
 * SyncML 1.1 and DRM rights documents that carry no DOCTYPE) and
 * PXML_XMLConverter (WBXML to XML). Calling order: create; one output and
 * one input; convert once; destroy. The converter owns its parser and
 * writer and the streams they took over; when setting an input fails the
 * caller keeps the stream it passed.
 *
 * Every text goes over as it is, white space included, both ways; the XML
 * written from WBXML is therefore not indented (an indentation would be
 * text). WBXML opaque data becomes CDATA when its bytes are UTF-8 ("]]>"
 * split by the writer); other bytes fail the conversion with 1004 rather
 * than reach the output garbled. */
#ifndef PXML_CONVERTER_H
#define PXML_CONVERTER_H

#include "PIO_Stream.h"
#include "PXML_PullParser.h"
#include "PXML_StreamWriter.h"
#include "PXML_WBXML_Tables.h"

DM_BEGIN_DECLS

#define PXML_CONVERTER_E_PATH_LENGTH 118u
#define PXML_CONVERTER_E_NULL_OUT 1070u
#define PXML_CONVERTER_MAX_PATH 200u

typedef struct PXML_WbConverter {
    PXML_StreamWriter *writer;
    PXML_PullParser *parser;
    uint8_t doctypeSeen;
    uint32_t charset;
    const PXML_WbxmlLanguage *languageTableSet;
} PXML_WbConverter;

DM_Status PXML_WbConverter_createConverter(PXML_WbConverter **out, const PXML_WbxmlLanguage *set);
DM_Status PXML_WbConverter_createConverterWithCharset(PXML_WbConverter **out, uint32_t charset,
                                                      const PXML_WbxmlLanguage *set);
DM_Status PXML_WbConverter_setOutputSourceFileName(PXML_WbConverter *c, const PLang_UChar *path);
/* The finished document is handed over at the end of the conversion. */
DM_Status PXML_WbConverter_setOutputSourceBuffer(PXML_WbConverter *c, uint8_t **bytes, uint32_t *length);
DM_Status PXML_WbConverter_setOutputSource(PXML_WbConverter *c, PIO_OStream *stream);
/* Namespaces are checked for file input only. */
DM_Status PXML_WbConverter_setInputSourceFileName(PXML_WbConverter *c, const PLang_UChar *path);
DM_Status PXML_WbConverter_setInputSource(PXML_WbConverter *c, PIO_IStream *stream);
DM_Status PXML_WbConverter_setInputSourceBuffer(PXML_WbConverter *c, const uint8_t *bytes, uint32_t length,
                                                uint32_t copy);
DM_Status PXML_WbConverter_convert(PXML_WbConverter *c);
void PXML_WbConverter_destroyConverter(PXML_WbConverter *c);

typedef struct PXML_XMLConverter {
    PXML_StreamWriter *writer;
    PXML_PullParser *parser;
    const PXML_WbxmlLanguage *languageTableSet;
} PXML_XMLConverter;

DM_Status PXML_XMLConverter_createConverter(PXML_XMLConverter **out, const PXML_WbxmlLanguage *set);
DM_Status PXML_XMLConverter_setOutputSourceFileName(PXML_XMLConverter *c, const PLang_UChar *path);
DM_Status PXML_XMLConverter_setOutputSourceBuffer(PXML_XMLConverter *c, uint8_t **bytes, uint32_t *length);
DM_Status PXML_XMLConverter_setOutputSource(PXML_XMLConverter *c, PIO_OStream *stream);
DM_Status PXML_XMLConverter_setInputSource(PXML_XMLConverter *c, PIO_IStream *stream);
DM_Status PXML_XMLConverter_setInputSourceFilename(PXML_XMLConverter *c, const PLang_UChar *path);
DM_Status PXML_XMLConverter_setInputSourceBuffer(PXML_XMLConverter *c, const uint8_t *bytes, uint32_t length,
                                                 uint32_t copy);
DM_Status PXML_XMLConverter_convert(PXML_XMLConverter *c);
void PXML_XMLConverter_destroyConverter(PXML_XMLConverter *c);

DM_END_DECLS

#endif
