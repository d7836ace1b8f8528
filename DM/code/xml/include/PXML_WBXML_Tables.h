/* WBXML language tables: the constant tables that give the tokens of each
 * language's code pages their names, the sets that group languages, and the
 * lookups both directions need. Every table is built into the library; names
 * are UTF-16. A set is an array of language entries; a set ends at its first
 * entry without a public-ID record (the main set also at language ID 19).
 *
 * Languages whose code pages are not built in here (OTA settings, WML 1.0 to
 * 1.3, PROV, DRMREL, WV-CSP) carry their public identifiers, roots and DTD
 * addresses but no token tables: their documents read and write through
 * literal tags and attributes only. */
#ifndef PXML_WBXML_TABLES_H
#define PXML_WBXML_TABLES_H

#include "DM_Types.h"

DM_BEGIN_DECLS

/* Language IDs. */
#define PXML_WBXML_LANG_OTA 1u
#define PXML_WBXML_LANG_WML10 2u
#define PXML_WBXML_LANG_WML11 3u
#define PXML_WBXML_LANG_WML12 4u
#define PXML_WBXML_LANG_WML13 5u
#define PXML_WBXML_LANG_SI10 6u
#define PXML_WBXML_LANG_SL10 7u
#define PXML_WBXML_LANG_PROV10 8u
#define PXML_WBXML_LANG_EMN10 9u
#define PXML_WBXML_LANG_DRMREL10 10u
#define PXML_WBXML_LANG_SYNCML10 11u
#define PXML_WBXML_LANG_DEVINF10 12u
#define PXML_WBXML_LANG_SYNCML11 14u
#define PXML_WBXML_LANG_DEVINF11 15u
#define PXML_WBXML_LANG_METINF11 16u
#define PXML_WBXML_LANG_WVCSP11 17u
#define PXML_WBXML_LANG_WVCSP12 18u
#define PXML_WBXML_LANG_END 19u   /* ends the main set; the language of the DM sets */

/* WBXML public identifiers (1: unknown). */
#define PXML_WBXML_PUBID_UNKNOWN 0x01u
#define PXML_WBXML_PUBID_SYNCML10 0xFD1u
#define PXML_WBXML_PUBID_DEVINF10 0xFD2u
#define PXML_WBXML_PUBID_SYNCML11 0xFD3u
#define PXML_WBXML_PUBID_DEVINF11 0xFD4u
#define PXML_WBXML_PUBID_SYNCML12 0x1201u

typedef struct PXML_WbxmlPublicID {
    uint32_t wbxmlPublicId;
    const PLang_UChar *xmlPublicId;   /* null when the language has none */
    const PLang_UChar *rootElement;
    const PLang_UChar *dtdAddress;    /* null when not known here */
} PXML_WbxmlPublicID;

typedef struct PXML_WbxmlTagEntry {
    const PLang_UChar *name;   /* null ends the table */
    uint8_t codePage;
    uint8_t token;             /* without the attribute and content bits */
} PXML_WbxmlTagEntry;

typedef struct PXML_WbxmlNamespaceEntry {
    const PLang_UChar *name;   /* null ends the table */
    uint32_t codePage;
} PXML_WbxmlNamespaceEntry;

typedef struct PXML_WbxmlAttrEntry {
    const PLang_UChar *name;          /* null ends the table */
    const PLang_UChar *valuePrefix;   /* null: the token stands for the name alone */
    uint8_t codePage;
    uint8_t token;
} PXML_WbxmlAttrEntry;

typedef struct PXML_WbxmlAttrValueEntry {
    const PLang_UChar *value;   /* null ends the table */
    uint8_t codePage;
    uint8_t token;
} PXML_WbxmlAttrValueEntry;

typedef struct PXML_WbxmlExtEntry {
    const PLang_UChar *text;   /* null ends the table */
    uint32_t index;
} PXML_WbxmlExtEntry;

typedef struct PXML_WbxmlLanguage {
    uint32_t languageId;
    const PXML_WbxmlPublicID *publicId;
    const PXML_WbxmlTagEntry *tags;
    const PXML_WbxmlNamespaceEntry *namespaces;
    const PXML_WbxmlAttrEntry *attrs;
    const PXML_WbxmlAttrValueEntry *attrValues;
    const PXML_WbxmlExtEntry *exts;
} PXML_WbxmlLanguage;

/* The main set, and the three one-language sets of the device-management
 * client: SyncML 1.2 for TNDS, SyncML 1.2 for sessions, SyncML 1.1. */
const PXML_WbxmlLanguage *PXML_wbxmlTablesGetMain(void);
const PXML_WbxmlLanguage *PXML_wbxmlTablesGetDMTnds(void);
const PXML_WbxmlLanguage *PXML_wbxmlTablesGetDMSyncML12(void);
const PXML_WbxmlLanguage *PXML_wbxmlTablesGetDMSyncML11(void);

const PXML_WbxmlLanguage *PXML_wbxmlTablesSearchTableWithPublicID(const PXML_WbxmlLanguage *set, uint32_t publicId);
uint32_t PXML_wbxmlTablesGetWbxmlPublicid(const PXML_WbxmlLanguage *set, uint32_t languageId);
const PXML_WbxmlLanguage *PXML_wbxmlTablesSearchTable(const PXML_WbxmlLanguage *set, const PLang_UChar *xmlPublicId,
                                                      const PLang_UChar *dtdAddress, const PLang_UChar *rootName);
/* A new UTF-8 string (free with PLang_String_destoryString), or null. */
PLang_Char *PXML_wbxmlTablesGetXmlns(const PXML_WbxmlNamespaceEntry *table, uint32_t codePage);
const PXML_WbxmlTagEntry *PXML_wbxmlTablesGetTagFromXml(const PXML_WbxmlLanguage *entry, const PLang_UChar *name);
/* The entry whose value prefix is the whole value (rest null), else the one
 * with the longest proper prefix of the value (rest after it), else the
 * first bare entry of the name (rest the whole value). */
const PXML_WbxmlAttrEntry *PXML_wbxmlTablesGetAttrFromXml(const PXML_WbxmlLanguage *entry, const PLang_UChar *name,
                                                          const PLang_UChar *value, const PLang_UChar **rest);
const PXML_WbxmlExtEntry *PXML_wbxmlTablesGetExtFromXml(const PXML_WbxmlLanguage *entry, const PLang_UChar *text);
uint32_t PXML_wbxmlTablesContainsAttrValueFromXml(const PXML_WbxmlLanguage *entry, const PLang_UChar *text);

/* IANA MIBenum and charset names: 3 "ASCII", 106 "UTF-8", 1015 "UTF-16",
 * 2025 "GB2312". getPUCharCharset hands out a new UTF-16 name (1004 and
 * null for other numbers); getPUIntCharset gives 102 for other names. */
DM_Status PXML_wbxmlGetPUCharCharset(uint32_t mibEnum, PLang_UChar **name);
DM_Status PXML_wbxmlGetPUIntCharset(const PLang_UChar *name, uint32_t *mibEnum);

DM_END_DECLS

#endif
