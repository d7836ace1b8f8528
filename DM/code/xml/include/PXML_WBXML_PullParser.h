/* The WBXML kind of the pull parser (PXML_PullParser.h): decodes WAP
 * Binary XML through the language tables of PXML_WBXML_Tables.h and reports
 * the same events as the XML kind:
 *
 *     PXML_PullParser *p = NULL;
 *     PXML_WBXML_PullParser_createPullParser(0, NULL, PXML_wbxmlTablesGetDMSyncML12(), &p);
 *     PXML_PULLPARSER_OPS(p)->setInputSourceBuffer(p, bytes, n, 0);
 *     ... next until PXML_END_DOCUMENT ...
 *
 * Names and texts are held as bytes; the byte getters hand them out as they
 * are, the UTF-16 getters convert them. Lengths that a document announces
 * (string table, opaque data) are checked against the bytes left in the
 * input and against the parser's length limit before anything is
 * allocated for them. */
#ifndef PXML_WBXML_PULLPARSER_H
#define PXML_WBXML_PULLPARSER_H

#include "PXML_PullParser.h"
#include "PXML_WBXML_Tables.h"

DM_BEGIN_DECLS

#define PXML_E_DATE 1062u            /* bad page-switch kind, bad date length */
#define PXML_E_NO_EXT_TABLE 1063u
#define PXML_E_ATTR_VALUE 1065u      /* attribute start or value token unknown */
#define PXML_E_WML_EXT 1066u
#define PXML_E_EXT_NOT_ALLOWED 1007u
#define PXML_E_NO_LANGUAGE 1068u
#define PXML_E_TAG 1069u
#define PXML_E_LITERAL 1071u         /* literal name offset beyond the string table */
#define PXML_E_MB_UINT32 1073u       /* multi-byte integer unreadable, too long or too large */
#define PXML_E_OPAQUE_LENGTH 1074u
#define PXML_E_STRTAB_OFFSET 1075u

/* Default limit on one announced length (string table, opaque data, inline
 * string): 4 MiB. A larger length fails the read with PLANG_E_TOO_LARGE; a
 * length beyond the bytes left in the input fails with
 * PLANG_E_END_OF_STREAM, in both cases before any allocation. */
#define PXML_WBXML_DEFAULT_MAX_LENGTH (4u * 1024u * 1024u)

/* languageTableSet null: the main set. A set of one language (the DM sets)
 * fixes the language whatever public identifier the document gives. */
DM_Status PXML_WBXML_PullParser_createPullParser(uint32_t charset, PLang_BMM *memoryPool,
                                                 const PXML_WbxmlLanguage *languageTableSet,
                                                 PXML_PullParser **parser);

/* Replaces the length limit (0 restores the default); kept across reset. */
DM_Status PXML_WBXML_PullParser_setMaxLength(PXML_PullParser *parser, uint32_t maxLength);

/* The current name (prefix included), as getName would give it, lent
 * without a copy when it is ASCII and the parser's charset is UTF-8: *name
 * stays valid until the next event. Otherwise *name is left null and the
 * caller asks getName. Fails as getName does outside a named event. */
DM_Status PXML_WBXML_PullParser_peekASCIIName(PXML_PullParser *parser, const PLang_Char **name, uint32_t *length);

/* For a tag event whose name peekASCIIName lends and which came from a tag
 * token: the language in effect and code page * 64 + token. A caller may
 * remember what it made of the name under that pair, since the pair always
 * gives the same name. Otherwise *language is left null. */
DM_Status PXML_WBXML_PullParser_peekTagToken(PXML_PullParser *parser, const PXML_WbxmlLanguage **language,
                                             uint32_t *code);

DM_END_DECLS

#endif
