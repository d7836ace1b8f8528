/* Validators: a grammar checked against the events of one document while a
 * pull parser reads it. Both kinds share the head below and one table of
 * eight operations; a caller uses the head's kind and the table only, and
 * checks the kind before slot 6 (getEntity, DTD) or 7 (schema).
 *
 * The DTD kind reads its whole DTD at creation. External entities are opened
 * only through the resolver given (the directory-confined
 * PXML_LocalResolver_resolve when none), never by the validator itself.
 * getEntity has the form of PXML_EntitySource, so the parser's expansion
 * limits apply to every DTD entity:
 *
 *     PXML_XML_PullParser_setEntitySource(p, PXML_DTD_getEntity_FI, validator);
 */
#ifndef PXML_VALIDATOR_H
#define PXML_VALIDATOR_H

#include "DM_Types.h"
#include "PIO_Reader.h"
#include "PXML_PullParser.h"
#include "PUtil_ArrayList.h"

DM_BEGIN_DECLS

#define PXML_VALIDATOR_DTD 1u
#define PXML_VALIDATOR_SCHEMA 2u

#define PXML_STATE_PENDING 1093u   /* also: element not valid */
#define PXML_STATE_SATISFIED 1094u
#define PXML_STATE_OPEN 1095u
#define PXML_E_PARAM_ENTITY 1004u
#define PXML_E_ATTRIBUTE 1084u
#define PXML_E_CONTENT_MODEL 1085u
#define PXML_E_ENTITY_DECL 1086u
#define PXML_E_UNKNOWN_DECL 1087u
#define PXML_E_CONDITIONAL 1088u
#define PXML_E_OCCURRENCE 1092u
#define PXML_E_ELEMENT_INVALID 1093u
#define PXML_E_PCDATA 1096u
#define PXML_E_TEXT_NOT_ALLOWED 1098u

/* Events of validateElement and validateContent. */
#define PXML_VALIDATE_START 1u
#define PXML_VALIDATE_END 2u
#define PXML_VALIDATE_TEXT 3u
#define PXML_VALIDATE_CDATA 4u

struct PXML_ValidatorOps;

typedef struct PXML_Validator {
    void *memoryPool;
    void *elementStack;   /* DTD kind; null for the schema kind */
    uint32_t kind;        /* 1 DTD, 2 schema */
    const struct PXML_ValidatorOps *ops;
} PXML_Validator;

typedef struct PXML_ValidatorOps {
    DM_Status (*validateElement)(void *v, const PLang_UChar *name, const PLang_UChar *a, const PLang_UChar *b,
                                 const PLang_UChar *c, uint32_t event);
    DM_Status (*validateAttribute)(void *v, const PLang_UChar *name, const PLang_UChar *ns, const PLang_UChar *value);
    DM_Status (*validateContent)(void *v, const PLang_UChar *unused, const PLang_UChar *text, uint32_t event);
    DM_Status (*getDefaultAttribute)(void *v, const PLang_UChar *elementName, PUtil_ArrayList **list);
    DM_Status (*reset)(void *v);
    DM_Status (*destroy)(void *v);
    DM_Status (*getEntity)(void *v, const PLang_UChar *name, uint32_t *kind, PLang_UChar **text);
    DM_Status (*getDefaultElementValue)(void *v, const PLang_UChar *name, PLang_UChar **value);
} PXML_ValidatorOps;

/* Kind 1 reads the DTD from the reader (owned from then on, also on
 * failure); kind 2 reads the schema document at the path given as directory
 * (the caller confines it, see PXML_Validator_schemaPath) with ns as its
 * target namespace; any other kind creates nothing and answers 0. */
DM_Status PXML_Validator_CreateValidator(uint32_t kind, const PLang_UChar *directory, PXML_Resolver resolver,
                                         uint32_t charset, uint32_t xml11, const PLang_UChar *ns, PIO_Reader *reader,
                                         void *memoryPool, PXML_Validator **validator);
DM_Status PXML_DTD_createDTDValidator(const PLang_UChar *directory, PXML_Resolver resolver, uint32_t charset,
                                      uint32_t xml11, PIO_Reader *reader, void *memoryPool, PXML_Validator **validator);

/* What a validating parser (validation 2) reports after each event: start
 * tags with their attributes, end tags, and text that is not white space
 * only; the first non-zero status of the validator. */
DM_Status PXML_Validator_checkEvent(PXML_PullParser *p, uint32_t event);
/* At a root start tag with validation 2 and no validator: the schema its
 * xsi:schemaLocation (first pair) or xsi:noNamespaceSchemaLocation names,
 * through PXML_Validator_schemaPath, becomes the parser's validator. */
DM_Status PXML_Validator_selectSchema(PXML_PullParser *p);

/* The schema kind. The path is opened as given; validateElement takes the
 * element's local name, namespace name, xsi:type and xsi:nil values. Takes
 * ownership of targetNamespace. */
DM_Status PXML_SchemaValidator_createSchemaValidator(const PLang_UChar *path, PLang_UChar *targetNamespace,
                                                     uint32_t unused, void *memoryPool, PXML_Validator **validator);
DM_Status PXML_SchemaValidator_validateElement_FI(void *v, const PLang_UChar *localName, const PLang_UChar *ns,
                                                  const PLang_UChar *xsiType, const PLang_UChar *nil,
                                                  uint32_t event);
DM_Status PXML_SchemaValidator_validateAttribute_FI(void *v, const PLang_UChar *localName, const PLang_UChar *ns,
                                                    const PLang_UChar *value);
DM_Status PXML_SchemaValidator_validateContent_FI(void *v, const PLang_UChar *unused, const PLang_UChar *text,
                                                  uint32_t event);
DM_Status PXML_SchemaValidator_getDefaultAttribute_FI(void *v, const PLang_UChar *unused, PUtil_ArrayList **list);
DM_Status PXML_SchemaValidator_getDefaultElementValue_FI(void *v, const PLang_UChar *unused, PLang_UChar **value);
DM_Status PXML_SchemaValidator_resetSchemaValidator_FI(void *v);
DM_Status PXML_SchemaValidator_destroySchemaValidator_FI(void *v);

/* The schema a document names, confined like every other file the parser
 * opens: the location's last segment inside the local directory, never
 * without one. 1097 when no file may be opened; *path is a new string. */
DM_Status PXML_Validator_schemaPath(const PLang_UChar *localDirectory, const PLang_UChar *location,
                                    PLang_UChar **path);

DM_Status PXML_DTD_validateElement_FI(void *v, const PLang_UChar *name, const PLang_UChar *a, const PLang_UChar *b,
                                      const PLang_UChar *c, uint32_t event);
DM_Status PXML_DTD_validateAttribute_FI(void *v, const PLang_UChar *name, const PLang_UChar *ns,
                                        const PLang_UChar *value);
DM_Status PXML_DTD_validateContent_FI(void *v, const PLang_UChar *unused, const PLang_UChar *text, uint32_t event);
DM_Status PXML_DTD_getDefaultAttribute_FI(void *v, const PLang_UChar *elementName, PUtil_ArrayList **list);
DM_Status PXML_DTD_resetDTDValidator_FI(void *v);
DM_Status PXML_DTD_destroyDTDValidator_FI(void *v);
DM_Status PXML_DTD_getEntity_FI(void *v, const PLang_UChar *name, uint32_t *kind, PLang_UChar **text);

DM_END_DECLS

#endif
