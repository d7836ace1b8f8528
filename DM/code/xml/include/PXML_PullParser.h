/* The pull parser of the XML library: the caller advances it event by event
 * (next) and questions it about the current event through its table of 65
 * operations:
 *
 *     PXML_PullParser *p = NULL;
 *     PXML_XML_PullParser_createPullParser(0, NULL, &p);
 *     PXML_PULLPARSER_OPS(p)->setInputSourceBuffer(p, bytes, n, 1);
 *     uint32_t ev = 0;
 *     while (PXML_PULLPARSER_OPS(p)->next(p, &ev) == 0 && ev != PXML_END_DOCUMENT) { ... }
 *     PXML_PULLPARSER_OPS(p)->destroyPullParser(p);
 *
 * Every string a getter hands out is a new copy the caller frees
 * (PLang_UString_destoryUString / PLang_String_destoryString); a getter that
 * finds nothing returns 0 and leaves the out-parameter alone. Statuses are
 * in PXML_Error.h. A parser belongs to one thread at a time. */
#ifndef PXML_PULLPARSER_H
#define PXML_PULLPARSER_H

#include "DM_Types.h"
#include "PIO_Reader.h"
#include "PIO_Stream.h"
#include "PLang_BMM.h"
#include "PUtil_ArrayList.h"
#include "PUtil_LinkList.h"
#include "PXML_Error.h"

DM_BEGIN_DECLS

/* PXML_EventType */
#define PXML_START_TAG 1u
#define PXML_END_TAG 2u
#define PXML_TEXT 3u
#define PXML_CDSECT 4u
#define PXML_IGNORABLE_WHITESPACE 5u
#define PXML_COMMENT 6u
#define PXML_PROCESSING_INSTRUCTION 7u
#define PXML_ENTITY_REF 8u
#define PXML_START_DOCUMENT 9u
#define PXML_END_DOCUMENT 10u
#define PXML_DOCDECL 11u
#define PXML_END_ENTITY_REF 12u

/* Entity kinds of the current reference. */
#define PXML_ENTITY_CHAR 0u
#define PXML_ENTITY_PREDEFINED 1u
#define PXML_ENTITY_GENERAL 3u
#define PXML_ENTITY_NONE 4u

typedef struct PXML_PullParserParameter {
    uint8_t checkWellFormed;
    uint8_t whiteSpaceInText;
    uint8_t skipComments;
    uint8_t normalizeLineEnds;
    uint8_t normalizeAttrValues;
    uint8_t namespaces;
    uint8_t expandAttrEntities;
    uint8_t htmlEntities;
    uint32_t entityMode;   /* 0 references are events, 1 kept in text, 2 replaced in text */
    uint32_t validation;   /* 2 validate, 0 no validator */
    uint32_t maxAttributes; /* XML: attributes one element may carry (10,000); more is not well-formed */
} PXML_PullParserParameter;

typedef struct PXML_AttrInfo {
    PLang_UChar *prefix;      /* null without one */
    PLang_UChar *localName;
    PLang_UChar *value;
    PLang_UChar *nsName;
    uint32_t valueLength;
} PXML_AttrInfo;

typedef struct PXML_NameSpaceInfo {
    PLang_UChar *prefix;      /* null for a default-namespace declaration */
    PLang_UChar *nsName;
    PLang_UChar *elementName;
    uint8_t isDefault;
    uint32_t depth;           /* depth of the declaring element: its end removes exactly these */
    int32_t nextInScope;      /* XML: the older record in the same lookup chain, or -1 */
} PXML_NameSpaceInfo;

typedef struct PXML_ElementInfo {
    PLang_UChar *localName;
    PLang_UChar *prefix;
} PXML_ElementInfo;

typedef struct PXML_EntityFrame {
    PLang_UChar *buffer;      /* saved input buffer */
    uint32_t position;        /* saved position */
    uint32_t end;             /* saved end of data */
    PLang_UChar *name;
    uint32_t kindToRestore;
} PXML_EntityFrame;

/* (charset, local directory, system identifier, &reader) */
typedef DM_Status (*PXML_Resolver)(uint32_t charset, const PLang_UChar *localDirectory,
                                   const PLang_UChar *systemId, PIO_Reader **reader);

typedef struct PXML_PullParser {
    PLang_BMM *memoryPool;
    PUtil_LLStack *elementStack;
    PUtil_ArrayList *attributeList;
    PUtil_ArrayList *namespaceList;
    void *validator;
    PLang_UChar *localDirectory;
    uint32_t attributeCount;
    uint32_t namespaceCount;
    uint32_t depth;
    uint32_t version;
    PXML_PullParserParameter param;
    uint32_t eventType;
    uint32_t standalone;
    uint32_t parseState;       /* 1 prolog, 2 content, 3 epilog */
    uint32_t charset;
    uint32_t declaredCharset;
    uint32_t entityKind;
    uint32_t kind;             /* 1 XML, 2 WBXML */
    uint8_t pendingEnd;
    uint8_t dtdSeen;
    PXML_Resolver resolver;
    const struct PXML_PullParserOps *ops;
} PXML_PullParser;

typedef struct PXML_PullParserOps {
    uint32_t (*hasNext)(PXML_PullParser *p);
    DM_Status (*nextTag)(PXML_PullParser *p, uint32_t *event);
    DM_Status (*getNamespaceURIPrefix)(PXML_PullParser *p, const PLang_UChar *prefix, PLang_UChar **out);
    uint32_t (*isStartElement)(PXML_PullParser *p);
    uint32_t (*isEndElement)(PXML_PullParser *p);
    uint32_t (*isCharacters)(PXML_PullParser *p);
    uint32_t (*isWhiteSpace)(PXML_PullParser *p);
    DM_Status (*getAttributeValueNsLN)(PXML_PullParser *p, const PLang_UChar *ns, const PLang_UChar *localName,
                                       PLang_UChar **out);
    DM_Status (*getAttributeCount)(PXML_PullParser *p, uint32_t *count);
    DM_Status (*getAttributeNamespaceURIIndex)(PXML_PullParser *p, uint32_t index, PLang_UChar **out);
    DM_Status (*getAttributeLocalName)(PXML_PullParser *p, uint32_t index, PLang_UChar **out);
    DM_Status (*getAttributePrefix)(PXML_PullParser *p, uint32_t index, PLang_UChar **out);
    DM_Status (*getAttributeType)(PXML_PullParser *p, uint32_t *type);
    DM_Status (*getAttributeValueIndex)(PXML_PullParser *p, uint32_t index, PLang_UChar **out);
    uint32_t (*isAttributeSpecified)(PXML_PullParser *p, uint32_t index);
    DM_Status (*getNamespaceCount)(PXML_PullParser *p, uint32_t *count);
    DM_Status (*getNamespacePrefix)(PXML_PullParser *p, uint32_t index, PLang_UChar **out);
    DM_Status (*getNamespaceURIIndex)(PXML_PullParser *p, uint32_t index, PLang_UChar **out);
    DM_Status (*getEventType)(PXML_PullParser *p, uint32_t *event);
    DM_Status (*getText)(PXML_PullParser *p, PLang_UChar **out);
    DM_Status (*getEncoding)(PXML_PullParser *p, PLang_UChar **out);
    uint32_t (*hasText)(PXML_PullParser *p);
    DM_Status (*getLocalName)(PXML_PullParser *p, PLang_UChar **out);
    uint32_t (*hasName)(PXML_PullParser *p);
    DM_Status (*getName)(PXML_PullParser *p, PLang_UChar **out);
    DM_Status (*getAttributeName)(PXML_PullParser *p, uint32_t index, PLang_UChar **out);
    DM_Status (*getNamespaceURI)(PXML_PullParser *p, PLang_UChar **out);
    DM_Status (*getPrefix)(PXML_PullParser *p, PLang_UChar **out);
    DM_Status (*getVersion)(PXML_PullParser *p, PLang_UChar **out);
    uint32_t (*isStandalone)(PXML_PullParser *p);
    uint32_t (*standaloneSet)(PXML_PullParser *p);
    DM_Status (*getCharacterEncodingScheme)(PXML_PullParser *p, PLang_UChar **out);
    DM_Status (*getPITarget)(PXML_PullParser *p, PLang_UChar **out);
    DM_Status (*getPIData)(PXML_PullParser *p, PLang_UChar **out);
    DM_Status (*getPublicId)(PXML_PullParser *p, PLang_UChar **out);
    DM_Status (*getSystemId)(PXML_PullParser *p, PLang_UChar **out);
    uint32_t (*isCharEntity)(PXML_PullParser *p);
    DM_Status (*getDTDRootName)(PXML_PullParser *p, PLang_UChar **out);
    DM_Status (*getInternalSubSet)(PXML_PullParser *p, PLang_UChar **out);
    DM_Status (*getDecodedData)(PXML_PullParser *p, PLang_UChar **out);
    DM_Status (*setResolver)(PXML_PullParser *p, PXML_Resolver resolver);
    DM_Status (*setLocalDirectory)(PXML_PullParser *p, const PLang_UChar *directory);
    DM_Status (*setURL)(PXML_PullParser *p, const PLang_UChar *url);
    DM_Status (*setInputSource)(PXML_PullParser *p, PIO_IStream *stream);
    DM_Status (*setInputSourceFileName)(PXML_PullParser *p, const PLang_UChar *path);
    DM_Status (*next)(PXML_PullParser *p, uint32_t *event);
    DM_Status (*getParameter)(PXML_PullParser *p, PXML_PullParserParameter **param);
    DM_Status (*setInputSourceBuffer)(PXML_PullParser *p, const uint8_t *bytes, uint32_t length, uint32_t copy);
    DM_Status (*resetPullParser)(PXML_PullParser *p);
    DM_Status (*destroyPullParser)(PXML_PullParser *p);
    DM_Status (*expandEntity)(PXML_PullParser *p);
    DM_Status (*getAttributeValueNsLNBytes)(PXML_PullParser *p, const PLang_UChar *ns, const PLang_UChar *localName,
                                            PLang_Char **out, uint32_t *length);
    DM_Status (*getNameBytes)(PXML_PullParser *p, PLang_Char **out, uint32_t *length);
    DM_Status (*getURIBytes)(PXML_PullParser *p, const PLang_Char *prefix, PLang_Char **out, uint32_t *length);
    DM_Status (*getNamespaceURIBYtes)(PXML_PullParser *p, PLang_Char **out, uint32_t *length);
    DM_Status (*getAttributeNameBytes)(PXML_PullParser *p, uint32_t index, PLang_Char **out, uint32_t *length);
    DM_Status (*getAttributeValueIndexBytes)(PXML_PullParser *p, uint32_t index, PLang_Char **out, uint32_t *length);
    DM_Status (*getAttributeNamespaceURIIndexBytes)(PXML_PullParser *p, uint32_t index, PLang_Char **out,
                                                    uint32_t *length);
    uint32_t (*isAttributeSpecifiedBytes)(PXML_PullParser *p, uint32_t index);
    DM_Status (*getTextBytes)(PXML_PullParser *p, PLang_Char **out, uint32_t *length);
    DM_Status (*getPITargetBytes)(PXML_PullParser *p, PLang_Char **out, uint32_t *length);
    DM_Status (*getPIDataBytes)(PXML_PullParser *p, PLang_Char **out, uint32_t *length);
    DM_Status (*getDTDRootNameBytes)(PXML_PullParser *p, PLang_Char **out, uint32_t *length);
    DM_Status (*getSystemIdBytes)(PXML_PullParser *p, PLang_Char **out, uint32_t *length);
    DM_Status (*getPublicIdBytes)(PXML_PullParser *p, PLang_Char **out, uint32_t *length);
} PXML_PullParserOps;

#define PXML_PULLPARSER_OPS(p) (((const PXML_PullParser *)(p))->ops)

DM_Status PXML_XML_PullParser_createPullParser(uint32_t charset, PLang_BMM *memoryPool, PXML_PullParser **parser);

/* The default resolver. It opens a DTD only inside the local directory the
 * caller gave: without one, or for a name that is "." or "..", it answers
 * 1097 and opens nothing. */
DM_Status PXML_LocalResolver_resolve(uint32_t charset, const PLang_UChar *localDirectory, const PLang_UChar *systemId,
                                     PIO_Reader **reader);

/* Helpers shared by both kinds. */
void PXML_PullParser_setDefaults(PXML_PullParser *p);
DM_Status PXML_PullParser_SplitNSName(const PLang_UChar *qname, PLang_UChar **prefix, PLang_UChar **localName);
DM_Status PXML_PullParser_getURI(PXML_PullParser *p, const PLang_UChar *prefix, PLang_UChar **out);
DM_Status PXML_PullParser_checkCharEntity(const PLang_UChar *name);
DM_Status PXML_PullParser_checkCharEntityBytes(const PLang_Char *name);
DM_Status PXML_PullParser_normalizeAttrValue(PLang_UChar **value);
DM_Status PXML_XML_Pullparser_getEntityValue(PXML_PullParser *p, const PLang_UChar *name, PLang_UChar **value);

/* Where the XML kind finds declared general entities, in the form of the DTD
 * validator's getEntity: *text a new copy of the replacement text as
 * declared (references in it unexpanded), *kind 2 internal, 3 external;
 * 1020 for a name it does not declare. Null (the default, and after a
 * reset) declares none. */
typedef DM_Status (*PXML_EntitySource)(void *context, const PLang_UChar *name, uint32_t *kind, PLang_UChar **text);
DM_Status PXML_XML_PullParser_setEntitySource(PXML_PullParser *p, PXML_EntitySource source, void *context);
DM_Status PXML_Pullparser_replaceEntity(PXML_PullParser *p, PLang_UChar **text);
DM_Status PXML_PullParser_destroyAttrInfo(PXML_AttrInfo *attr);
DM_Status PXML_PullParser_destroyAttributeList(PUtil_ArrayList *list);
DM_Status PXML_PullParser_destroyNameSpaceList(PUtil_ArrayList *list);
DM_Status PXML_PullParser_destroyEntityStack(PUtil_LLStack *stack);
DM_Status PXML_PullParser_destroyElementStack(PUtil_LLStack *stack);
int32_t UNameSpaceEqualsFunction(const void *element, const void *key, uint32_t byteOffset);

/* Limits on entity expansion: frames on the entity stack, and units of
 * replacement text per document (at least the limit, or 8 times the input
 * read so far). */
#define PXML_MAX_ENTITY_DEPTH 16u
#define PXML_MIN_EXPANSION_LIMIT (1024u * 1024u)
/* The default of maxAttributes in the option record. */
#define PXML_DEFAULT_MAX_ATTRIBUTES 10000u

DM_END_DECLS

#endif
