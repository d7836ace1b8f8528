/* The WBXML stream writer: the calls of PXML_StreamWriter.h (slots 0-19,
 * and 24 writeCharacterEntityRef) encoded as WBXML 1.x with the tokens of
 * the document's language (chosen by writeDTD from the language table set,
 * PXML_WBXML_Tables.h); names without a token go through the string table.
 * The whole document stays in memory until writeEndDocument, which ends any
 * element still open and writes header, string table and body. A document
 * without writeDTD carries public identifier 1 (unknown). */
#ifndef PXML_WBSTREAMWRITER_H
#define PXML_WBSTREAMWRITER_H

#include "PXML_StreamWriter.h"
#include "PXML_WBXML_Tables.h"

DM_BEGIN_DECLS

typedef struct PXML_WBStreamWriter_Params {
    uint8_t header;            /* 1 (default): version, public identifier and charset first */
    uint8_t plainStrings;      /* 1: character data as one inline string */
    uint8_t version;           /* 3; the DM sessions set 1 */
    uint32_t publicId;         /* set by writeDTD */
    uint32_t mibEnum;          /* 106 */
    uint8_t pendingFlags;      /* unused */
    uint8_t tagByteIndex;      /* unused */
    uint8_t noLanguageRules;   /* 1: no language-specific value rules and no extension tokens */
    uint8_t noContent;         /* unused */
    uint8_t attributeEnd;      /* state */
    uint32_t bodyFlag;         /* unused */
    uint8_t nestedDevInf;      /* state */
    PXML_StreamWriter *nested; /* state: the DevInf document being written */
    const PXML_WbxmlLanguage *languageTableSet;  /* null: the main set */
} PXML_WBStreamWriter_Params;

DM_Status PXML_WBStreamWriter_createWBStreamWriter(PXML_StreamWriter **out);
/* The language of the document without a DOCTYPE (the converters' choice). */
DM_Status PXML_WBStreamWriter_setCurrentLanguage(PXML_StreamWriter *w, const PXML_WbxmlLanguage *language);
DM_Status PXML_WBStreamWriter_HandleSyncMLDevInf(PXML_StreamWriter *w, uint32_t starting);
const char *PXML_wbxmlGetErrorString(uint32_t code);

DM_END_DECLS

#endif
