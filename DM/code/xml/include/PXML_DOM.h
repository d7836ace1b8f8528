/* The DOM Level 2 core tree of the XML library: plain node records, each
 * with the operation table of its kind. Call through the tables:
 *
 *     PXML_DOM_initDOM();
 *     PXML_DOM_Implementation *impl = NULL; PXML_DOM_Node *doc = NULL;
 *     PXML_DOM_Implementation_createImplementation(feature, version, NULL, &impl);
 *     PXML_DOM_Implementation_createDocument(impl, NULL, qname, NULL, &doc);
 *     PXML_DOM_DOCUMENT_OPS(doc)->createTextNode(doc, data, &text);
 *     PXML_DOM_NODE_OPS(parent)->appendChild(parent, text, &appended);
 *     PXML_DOM_NODE_OPS(doc)->destroyNode(doc);
 *     PXML_DOM_unInitDOM();
 *
 * Strings are null-terminated UTF-16. A string handed to a creation
 * function or a setter becomes the node's when the call succeeds (allocate
 * it with malloc); on failure it stays the caller's. Getters hand out the
 * node's own strings. A removed child belongs to the caller; destroying a
 * node destroys its children. One thread only: the library state is not
 * locked. */
#ifndef PXML_DOM_H
#define PXML_DOM_H

#include "DM_Types.h"

/* Declares a document tree in C with hand-made inheritance: the larger records start with a
   PXML_DOM_Node, and the larger operation tables start with the common PXML_DOM_NodeOps. A node
   pointer can therefore stand for any kind, and a cast chosen by its type reaches the rest. Calls
   go from the node through its ops pointer to the function for its kind, with the node passed
   again as the first argument. Node lists and attribute maps are views on the tree, not copies of
   it. Nodes carry no reference count, so a pointer kept after its node is destroyed dangles. */
DM_BEGIN_DECLS

/* Statuses (the DOM exception codes plus 1040). */
#define PXML_DOM_E_INDEX 1041u
#define PXML_DOM_E_HIERARCHY 1043u
#define PXML_DOM_E_WRONG_DOCUMENT 1044u
#define PXML_DOM_E_INVALID_NAME 1045u
#define PXML_DOM_E_READ_ONLY 1047u
#define PXML_DOM_E_NOT_FOUND 1048u
#define PXML_DOM_E_NOT_SUPPORTED 1049u
#define PXML_DOM_E_IN_USE 1050u
#define PXML_DOM_E_NAMESPACE 1054u
#define PXML_DOM_E_NULL 1056u
#define PXML_DOM_E_EVENT 1057u

/* Node kinds. */
#define PXML_DOM_ELEMENT 1u
#define PXML_DOM_ATTRIBUTE 2u
#define PXML_DOM_CDATA_SECTION 3u
#define PXML_DOM_ENTITY_REFERENCE 4u
#define PXML_DOM_PROCESSING_INSTRUCTION 6u
#define PXML_DOM_COMMENT 7u
#define PXML_DOM_DOCUMENT 8u
#define PXML_DOM_DOCUMENT_TYPE 9u
#define PXML_DOM_DOCUMENT_FRAGMENT 10u
#define PXML_DOM_TEXT 12u

#define PXML_DOM_MODIFIABLE 1u
#define PXML_DOM_READ_ONLY 2u

typedef struct PXML_DOM_NodeOps PXML_DOM_NodeOps;

typedef struct PXML_DOM_Node {
    /* One of the kind numbers above, which are not the nodeType values of the DOM standard: text
       is 12 here but 3 there, and 3 here is a CDATA section. Check it before casting the node to a
       larger record. */
    uint32_t type;
    /* Either PXML_DOM_MODIFIABLE (1) or PXML_DOM_READ_ONLY (2); a zeroed field is neither of them. */
    uint32_t access;
    PLang_UChar *value;
    struct PXML_DOM_Node *parent;
    PLang_UChar *name;
    struct PXML_DOM_Node *previousSibling;
    struct PXML_DOM_Node *nextSibling;
    /* There is no matching pointer to the first child. From these fields it is reached through
       lastChild and the previousSibling links, so code that relinks siblings has to keep both
       directions consistent. */
    struct PXML_DOM_Node *lastChild;
    /* Typed as a plain node; cast it to PXML_DOM_Document to reach the document's own fields. */
    struct PXML_DOM_Node *ownerDocument;
    const PXML_DOM_NodeOps *ops;
} PXML_DOM_Node;

/* The parts of a namespace-qualified name. For the qualified name "a:b" the prefix is "a" and the
   local name is "b"; the URI is what the prefix stands for, so two names with different prefixes
   can still mean the same thing. */
typedef struct PXML_DOM_NSInfo {
    PLang_UChar *prefix;
    PLang_UChar *namespaceURI;
    PLang_UChar *localName;
} PXML_DOM_NSInfo;

typedef struct PXML_DOM_Element {
    PXML_DOM_Node node;
    PXML_DOM_NSInfo *nsInfo;
    /* Head of the attribute list, which is separate from the children under node.lastChild.
       PXML_DOM_Attribute has no link of its own to a next attribute, so the list can only continue
       through the sibling links in its node part. */
    struct PXML_DOM_Attribute *firstAttribute;
} PXML_DOM_Element;

typedef struct PXML_DOM_Attribute {
    PXML_DOM_Node node;
    PXML_DOM_NSInfo *nsInfo;
    /* In the DOM an attribute is not a child of its element and has no parent node, so the way
       back to the element is this field. */
    PXML_DOM_Element *ownerElement;
    /* In the DOM standard this is false when the value came from a default in the DTD rather than
       from the document text. */
    uint8_t specified;
} PXML_DOM_Attribute;

/* Text and CDATA sections; in text, spare 1 marks a character reference
 * (the data's first unit is the character). */
typedef struct PXML_DOM_Text {
    PXML_DOM_Node node;
    uintptr_t spare;
} PXML_DOM_Text;

typedef struct PXML_DOM_Implementation {
    PLang_UChar *feature;
    PLang_UChar *version;
    void *spare;
} PXML_DOM_Implementation;

typedef struct PXML_DOM_Document {
    PXML_DOM_Node node;
    /* A plain pointer to a record with its own destroy function; it dangles if the implementation
       is destroyed while the document is still in use. */
    PXML_DOM_Implementation *implementation;
    /* PXML_DOM_DocumentOps has getters but no setters for version, encoding and standalone, so
       code that fills them has to write the fields. */
    PLang_UChar *version;
    PLang_UChar *encoding;
    /* The DOM allows a document a single element child, and this is a shortcut to it. Code that
       adds or removes that child must keep the field in step. */
    PXML_DOM_Element *documentElement;
    uint8_t standalone;
} PXML_DOM_Document;

typedef struct PXML_DOM_DocumentType {
    PXML_DOM_Node node;
    PLang_UChar *publicId;
    PLang_UChar *systemId;
    /* The creation functions for a document type take the name and the two identifiers but not
       this string, so it has to be stored afterwards. */
    PLang_UChar *internalSubset;
    PXML_DOM_Implementation *implementation;
} PXML_DOM_DocumentType;

/* Holds a search, not its results. The root must stay alive as long as the list is used. */
typedef struct PXML_DOM_NodeList {
    PXML_DOM_Node *root;
    /* PXML_DOM_NodeList_createNodeList takes these three strings in the opposite order: namespace,
       local name, tag name. They share one type, so the compiler does not notice a swap. */
    PLang_UChar *tagName;
    PLang_UChar *localName;
    PLang_UChar *namespaceURI;
} PXML_DOM_NodeList;

/* Being the same type as a node, the map lets the compiler accept any node where one is expected,
   but only an element has a firstAttribute to work on. */
typedef PXML_DOM_Node PXML_DOM_NamedNodeMap;
/* The const marks a string that still belongs to its node. Copy it before passing it to a setter
   or creation function, since those take ownership, and do not keep it past a change of the value
   or the end of the node. */
typedef const PLang_UChar *PXML_DOM_CStr;

/* Slots 0-22, common to every kind. */
struct PXML_DOM_NodeOps {
    DM_Status (*removeChild)(PXML_DOM_Node *parent, PXML_DOM_Node *child, PXML_DOM_Node **out);
    /* Adds at the end. The table has no insertBefore or replaceChild, so putting a node in front
       of existing children means removing those children and appending them again after it. */
    DM_Status (*appendChild)(PXML_DOM_Node *parent, PXML_DOM_Node *child, PXML_DOM_Node **out);
    /* Functions returning uint32_t in these tables give the answer itself, not a status, so they
       have no separate way to report an error. */
    uint32_t (*hasChildNodes)(PXML_DOM_Node *n);
    /* In the DOM this joins neighbouring text nodes, so "ab" followed by "cd" becomes a single
       "abcd". Pointers to text nodes saved before the call may no longer be valid. */
    DM_Status (*normalize)(PXML_DOM_Node *n);
    uint32_t (*isSupported)(PXML_DOM_Node *n, const PLang_UChar *feature, const PLang_UChar *version);
    uint32_t (*hasAttributes)(PXML_DOM_Node *n);
    DM_Status (*getNodeName)(PXML_DOM_Node *n, PXML_DOM_CStr *out);
    DM_Status (*getNodeValue)(PXML_DOM_Node *n, PXML_DOM_CStr *out);
    DM_Status (*setNodeValue)(PXML_DOM_Node *n, PLang_UChar *value);
    DM_Status (*getNodeType)(PXML_DOM_Node *n, uint32_t *out);
    DM_Status (*getParentNode)(PXML_DOM_Node *n, PXML_DOM_Node **out);
    DM_Status (*getChildNodes)(PXML_DOM_Node *n, PXML_DOM_NodeList **out);
    DM_Status (*getFirstChild)(PXML_DOM_Node *n, PXML_DOM_Node **out);
    DM_Status (*getLastChild)(PXML_DOM_Node *n, PXML_DOM_Node **out);
    DM_Status (*getPreviousSibling)(PXML_DOM_Node *n, PXML_DOM_Node **out);
    DM_Status (*getNextSibling)(PXML_DOM_Node *n, PXML_DOM_Node **out);
    /* The map handed out is the element itself, so it must not be destroyed as if it were a
       separate object. */
    DM_Status (*getAttributes)(PXML_DOM_Node *n, PXML_DOM_NamedNodeMap **out);
    DM_Status (*getOwnerDocument)(PXML_DOM_Node *n, PXML_DOM_Node **out);
    DM_Status (*getNamespaceURI)(PXML_DOM_Node *n, PXML_DOM_CStr *out);
    DM_Status (*getPrefix)(PXML_DOM_Node *n, PXML_DOM_CStr *out);
    DM_Status (*setPrefix)(PXML_DOM_Node *n, PLang_UChar *prefix);
    DM_Status (*getLocalName)(PXML_DOM_Node *n, PXML_DOM_CStr *out);
    /* Being in the common part, this destroys a node without the caller knowing its kind. */
    DM_Status (*destroyNode)(PXML_DOM_Node *n);
};

typedef struct PXML_DOM_ElementOps {
    PXML_DOM_NodeOps node;
    DM_Status (*getAttribute)(PXML_DOM_Node *e, const PLang_UChar *name, PXML_DOM_CStr *out);
    DM_Status (*setAttribute)(PXML_DOM_Node *e, PLang_UChar *name, PLang_UChar *value);
    /* Gives no node back; use removeAttributeNode when the attribute is to be kept. */
    DM_Status (*removeAttribute)(PXML_DOM_Node *e, const PLang_UChar *name);
    DM_Status (*getAttributeNode)(PXML_DOM_Node *e, const PLang_UChar *name, PXML_DOM_Node **out);
    /* An attribute pushed out by the new one comes back through replaced. It is then no longer in
       the tree, so a caller that ignores it loses track of it. */
    DM_Status (*setAttributeNode)(PXML_DOM_Node *e, PXML_DOM_Node *attr, PXML_DOM_Node **replaced);
    DM_Status (*removeAttributeNode)(PXML_DOM_Node *e, PXML_DOM_Node *attr, PXML_DOM_Node **out);
    DM_Status (*getElementsByTagName)(PXML_DOM_Node *e, const PLang_UChar *name, PXML_DOM_NodeList **out);
    /* Namespace first, local name second, the reverse of removeAttributeNS below. Both are the
       same pointer type, so a swap compiles. */
    DM_Status (*getAttributeNS)(PXML_DOM_Node *e, const PLang_UChar *ns, const PLang_UChar *localName,
                                PXML_DOM_CStr *out);
    DM_Status (*setAttributeNS)(PXML_DOM_Node *e, PLang_UChar *ns, PLang_UChar *qname, PLang_UChar *value);
    /* local name first, namespace URI second */
    DM_Status (*removeAttributeNS)(PXML_DOM_Node *e, const PLang_UChar *localName, const PLang_UChar *ns);
    DM_Status (*getAttributeNodeNS)(PXML_DOM_Node *e, const PLang_UChar *ns, const PLang_UChar *localName,
                                    PXML_DOM_Node **out);
    DM_Status (*setAttributeNodeNS)(PXML_DOM_Node *e, PXML_DOM_Node *attr, PXML_DOM_Node **replaced);
    DM_Status (*getElementsByTagNameNS)(PXML_DOM_Node *e, const PLang_UChar *ns, const PLang_UChar *localName,
                                        PXML_DOM_NodeList **out);
    uint32_t (*hasAttribute)(PXML_DOM_Node *e, const PLang_UChar *name);
    uint32_t (*hasAttributeNS)(PXML_DOM_Node *e, const PLang_UChar *ns, const PLang_UChar *localName);
    DM_Status (*getTagName)(PXML_DOM_Node *e, PXML_DOM_CStr *out);
    DM_Status (*destroyElement)(PXML_DOM_Node *e);
} PXML_DOM_ElementOps;

typedef struct PXML_DOM_DocumentOps {
    PXML_DOM_NodeOps node;
    DM_Status (*createElement)(PXML_DOM_Node *d, PLang_UChar *name, PXML_DOM_Node **out);
    DM_Status (*createDocumentFragment)(PXML_DOM_Node *d, PXML_DOM_Node **out);
    DM_Status (*createTextNode)(PXML_DOM_Node *d, PLang_UChar *data, PXML_DOM_Node **out);
    DM_Status (*createComment)(PXML_DOM_Node *d, PLang_UChar *data, PXML_DOM_Node **out);
    DM_Status (*createCdataSection)(PXML_DOM_Node *d, PLang_UChar *data, PXML_DOM_Node **out);
    DM_Status (*createProcessingInstruction)(PXML_DOM_Node *d, PLang_UChar *target, PLang_UChar *data,
                                             PXML_DOM_Node **out);
    DM_Status (*createAttribute)(PXML_DOM_Node *d, PLang_UChar *name, PXML_DOM_Node **out);
    DM_Status (*createEntityReference)(PXML_DOM_Node *d, PLang_UChar *name, PXML_DOM_Node **out);
    DM_Status (*getElementsByTagName)(PXML_DOM_Node *d, const PLang_UChar *name, PXML_DOM_NodeList **out);
    DM_Status (*createElementNS)(PXML_DOM_Node *d, PLang_UChar *ns, PLang_UChar *qname, PXML_DOM_Node **out);
    DM_Status (*createAttributeNS)(PXML_DOM_Node *d, PLang_UChar *ns, PLang_UChar *qname, PXML_DOM_Node **out);
    DM_Status (*getElementsByTagNameNS)(PXML_DOM_Node *d, const PLang_UChar *ns, const PLang_UChar *localName,
                                        PXML_DOM_NodeList **out);
    DM_Status (*getElementByID)(PXML_DOM_Node *d, const PLang_UChar *id, PXML_DOM_Node **out);
    DM_Status (*getDocType)(PXML_DOM_Node *d, PXML_DOM_Node **out);
    DM_Status (*getImplementation)(PXML_DOM_Node *d, PXML_DOM_Implementation **out);
    DM_Status (*getDocumentElement)(PXML_DOM_Node *d, PXML_DOM_Node **out);
    DM_Status (*destroyDocument)(PXML_DOM_Node *d);
    DM_Status (*getVersion)(PXML_DOM_Node *d, PXML_DOM_CStr *out);
    DM_Status (*getEncoding)(PXML_DOM_Node *d, PXML_DOM_CStr *out);
    uint32_t (*isStandalone)(PXML_DOM_Node *d);
} PXML_DOM_DocumentOps;

typedef struct PXML_DOM_AttributeOps {
    PXML_DOM_NodeOps node;
    DM_Status (*getName)(PXML_DOM_Node *a, PXML_DOM_CStr *out);
    uint32_t (*getSpecified)(PXML_DOM_Node *a);
    DM_Status (*getValue)(PXML_DOM_Node *a, PXML_DOM_CStr *out);
    DM_Status (*getOwnerElement)(PXML_DOM_Node *a, PXML_DOM_Node **out);
    DM_Status (*setValue)(PXML_DOM_Node *a, PLang_UChar *value);
    DM_Status (*destroyAttribute)(PXML_DOM_Node *a);
} PXML_DOM_AttributeOps;

/* Text and CDATA sections; comments have the first eight. */
typedef struct PXML_DOM_CharacterDataOps {
    PXML_DOM_NodeOps node;
    /* The result is not a PXML_DOM_CStr like that of getdata: a piece that ends before the data
       does cannot be null-terminated in place. With "abcdef", offset 2 and count 3 select "cde".
       Offsets count UTF-16 units, so a character outside the basic plane takes two. */
    DM_Status (*subStringData)(PXML_DOM_Node *c, uint32_t offset, uint32_t count, PLang_UChar **out);
    DM_Status (*appendData)(PXML_DOM_Node *c, PLang_UChar *s);
    DM_Status (*insertData)(PXML_DOM_Node *c, uint32_t offset, const PLang_UChar *s);
    DM_Status (*deleteData)(PXML_DOM_Node *c, uint32_t offset, uint32_t count);
    DM_Status (*replaceData)(PXML_DOM_Node *c, uint32_t offset, uint32_t count, const PLang_UChar *s);
    DM_Status (*getdata)(PXML_DOM_Node *c, PXML_DOM_CStr *out);
    DM_Status (*setdata)(PXML_DOM_Node *c, PLang_UChar *s);
    DM_Status (*getLength)(PXML_DOM_Node *c, uint32_t *out);
    /* Ninth after the common slots, so it must not be called on a comment. In the DOM, splitting
       "abcd" at 1 leaves "a" in the node and puts "bcd" in a new text node right after it. */
    DM_Status (*splitText)(PXML_DOM_Node *t, uint32_t offset, PXML_DOM_Node **out);
} PXML_DOM_CharacterDataOps;

typedef struct PXML_DOM_DocumentTypeOps {
    PXML_DOM_NodeOps node;
    DM_Status (*getName)(PXML_DOM_Node *t, PXML_DOM_CStr *out);
    /* Untyped because this header has no record for entities or notations. The
       PXML_DOM_NamedNodeMap functions work on attributes and are not meant for these results. */
    DM_Status (*getEntities)(PXML_DOM_Node *t, void **out);
    DM_Status (*getNotations)(PXML_DOM_Node *t, void **out);
    DM_Status (*getPublicId)(PXML_DOM_Node *t, PXML_DOM_CStr *out);
    DM_Status (*getSystemId)(PXML_DOM_Node *t, PXML_DOM_CStr *out);
    DM_Status (*getInternalSubset)(PXML_DOM_Node *t, PXML_DOM_CStr *out);
    DM_Status (*destroyDocumentType)(PXML_DOM_Node *t);
} PXML_DOM_DocumentTypeOps;

typedef struct PXML_DOM_ProcInstructionOps {
    PXML_DOM_NodeOps node;
    DM_Status (*getTarget)(PXML_DOM_Node *p, PXML_DOM_CStr *out);
    DM_Status (*getData)(PXML_DOM_Node *p, PXML_DOM_CStr *out);
    DM_Status (*setData)(PXML_DOM_Node *p, PLang_UChar *data);
} PXML_DOM_ProcInstructionOps;

/* Entity references and document fragments. */
typedef struct PXML_DOM_ContainerOps {
    PXML_DOM_NodeOps node;
    DM_Status (*destroy)(PXML_DOM_Node *n);
} PXML_DOM_ContainerOps;

/* Reads the ops field through n, so n must not be null. A call such as
   PXML_DOM_NODE_OPS(n)->destroyNode(n) names n twice; with an expression that has side effects,
   they happen twice. */
#define PXML_DOM_NODE_OPS(n) (((const PXML_DOM_Node *)(n))->ops)
/* These casts check nothing. The common part fills slots 0 to 22, so slot 23 is getAttribute in an
   element's table but subStringData in a text node's; the wrong macro for the kind calls the wrong
   function. */
#define PXML_DOM_ELEMENT_OPS(n) ((const PXML_DOM_ElementOps *)PXML_DOM_NODE_OPS(n))
#define PXML_DOM_DOCUMENT_OPS(n) ((const PXML_DOM_DocumentOps *)PXML_DOM_NODE_OPS(n))
#define PXML_DOM_ATTRIBUTE_OPS(n) ((const PXML_DOM_AttributeOps *)PXML_DOM_NODE_OPS(n))
#define PXML_DOM_CHARDATA_OPS(n) ((const PXML_DOM_CharacterDataOps *)PXML_DOM_NODE_OPS(n))
#define PXML_DOM_DOCTYPE_OPS(n) ((const PXML_DOM_DocumentTypeOps *)PXML_DOM_NODE_OPS(n))
#define PXML_DOM_PI_OPS(n) ((const PXML_DOM_ProcInstructionOps *)PXML_DOM_NODE_OPS(n))

/* Library state. */
typedef struct PXML_DOM_ConstantsRecord {
    /* Namespaces in XML reserves the prefixes xml and xmlns and binds each to one fixed URI. These
       strings are shared yet not const, so the compiler accepts them as arguments of a creation
       function, which would then make one node their owner; pass a copy instead. */
    PLang_UChar *xml;
    PLang_UChar *xmlns;
    PLang_UChar *xmlNamespace;
    PLang_UChar *xmlnsNamespace;
    PLang_UChar *version;
    PLang_UChar *feature;
} PXML_DOM_ConstantsRecord;

typedef struct PXML_DOM_VtablesRecord {
    const PXML_DOM_ElementOps *element;
    const PXML_DOM_DocumentOps *document;
    const PXML_DOM_AttributeOps *attribute;
    const PXML_DOM_CharacterDataOps *cdataSection;
    const PXML_DOM_CharacterDataOps *comment;
    const PXML_DOM_ContainerOps *documentFragment;
    const PXML_DOM_DocumentTypeOps *documentType;
    const PXML_DOM_ContainerOps *entityReference;
    const PXML_DOM_CharacterDataOps *text;
    const PXML_DOM_ProcInstructionOps *processingInstruction;
} PXML_DOM_VtablesRecord;

/* Both are pointers to the library state, so PXML_DOM_initDOM has to run before anything reads
   through them. */
extern PXML_DOM_ConstantsRecord *g_PXML_DOM_Constants;
extern PXML_DOM_VtablesRecord *g_PXML_DOM_Vtables;

DM_Status PXML_DOM_initDOM(void);
/* Destroy the remaining nodes first, because destroying a node goes through its operation table. */
DM_Status PXML_DOM_unInitDOM(void);

/* Creation (the document operations call these after their own checks). */
DM_Status PXML_DOM_Element_createElementNS(PXML_DOM_Node *doc, PLang_UChar *ns, PLang_UChar *qname,
                                           PXML_DOM_Node **out);
DM_Status PXML_DOM_Attribute_createAttributeNS(PXML_DOM_Node *doc, PLang_UChar *ns, PLang_UChar *qname,
                                               PXML_DOM_Node **out);
DM_Status PXML_DOM_Text_createText(PXML_DOM_Node *doc, PLang_UChar *data, PXML_DOM_Node **out);
DM_Status PXML_DOM_CDataSection_createCDataSection(PXML_DOM_Node *doc, PLang_UChar *data, PXML_DOM_Node **out);
DM_Status PXML_DOM_Comment_createComment(PXML_DOM_Node *doc, PLang_UChar *data, PXML_DOM_Node **out);
DM_Status PXML_DOM_ProcInstruction_createProcInstruction(PXML_DOM_Node *doc, PLang_UChar *target,
                                                         PLang_UChar *data, PXML_DOM_Node **out);
DM_Status PXML_DOM_EntityRef_createEntityRef(PXML_DOM_Node *doc, PLang_UChar *name, PXML_DOM_Node **out);
DM_Status PXML_DOM_DocFragment_createDocumentFragment(PXML_DOM_Node *doc, PXML_DOM_Node **out);
/* Takes no name, unlike PXML_DOM_Implementation_createDocument, whose namespace and qualified name
   describe the document element. */
DM_Status PXML_DOM_Document_createDocument(PXML_DOM_Implementation *impl, PXML_DOM_Node **out);
DM_Status PXML_DOM_DocumentType_createDoctype(PXML_DOM_Implementation *impl, PLang_UChar *name,
                                              PLang_UChar *publicId, PLang_UChar *systemId, PXML_DOM_Node **out);

/* The attribute map of an element is the element itself. */
DM_Status PXML_DOM_NamedNodeMap_getLength(PXML_DOM_NamedNodeMap *m, uint32_t *out);
DM_Status PXML_DOM_NamedNodeMap_getItem(PXML_DOM_NamedNodeMap *m, uint32_t index, PXML_DOM_Node **out);
DM_Status PXML_DOM_NamedNodeMap_getNamedItem(PXML_DOM_NamedNodeMap *m, const PLang_UChar *name, PXML_DOM_Node **out);
DM_Status PXML_DOM_NamedNodeMap_getNamedItemNS(PXML_DOM_NamedNodeMap *m, const PLang_UChar *ns,
                                               const PLang_UChar *localName, PXML_DOM_Node **out);
DM_Status PXML_DOM_NamedNodeMap_setNamedItem(PXML_DOM_NamedNodeMap *m, PXML_DOM_Node *attr, PXML_DOM_Node **replaced);
DM_Status PXML_DOM_NamedNodeMap_setNamedItemNS(PXML_DOM_NamedNodeMap *m, PXML_DOM_Node *attr,
                                               PXML_DOM_Node **replaced);
DM_Status PXML_DOM_NamedNodeMap_removeNamedItem(PXML_DOM_NamedNodeMap *m, const PLang_UChar *name,
                                                PXML_DOM_Node **out);
/* Here the namespace comes before the local name, unlike in removeAttributeNS of the element
   table. */
DM_Status PXML_DOM_NamedNodeMap_removeNamedItemNS(PXML_DOM_NamedNodeMap *m, const PLang_UChar *ns,
                                                  const PLang_UChar *localName, PXML_DOM_Node **out);

/* Node lists are computed on every call, so they follow later changes. */
DM_Status PXML_DOM_NodeList_createNodeList(PXML_DOM_Node *root, const PLang_UChar *ns, const PLang_UChar *localName,
                                           const PLang_UChar *tagName, PXML_DOM_NodeList **out);
DM_Status PXML_DOM_NodeList_getLength(PXML_DOM_NodeList *l, uint32_t *out);
/* Because the list follows the tree, removing item 0 of three makes the former item 1 the new item
   0. A loop that removes what it visits should keep taking index 0 or run from the end; counting
   upwards skips every second match. */
DM_Status PXML_DOM_NodeList_getItem(PXML_DOM_NodeList *l, uint32_t index, PXML_DOM_Node **out);
/* Ends the list only as a view; the nodes it found belong to the tree. */
DM_Status PXML_DOM_NodeList_destroyNodeList(PXML_DOM_NodeList *l);

/* The implementation copies feature and version. */
DM_Status PXML_DOM_Implementation_createImplementation(const PLang_UChar *feature, const PLang_UChar *version,
                                                       void *spare, PXML_DOM_Implementation **out);
DM_Status PXML_DOM_Implementation_destroyImplementation(PXML_DOM_Implementation *impl);
DM_Status PXML_DOM_Implementation_createDocument(PXML_DOM_Implementation *impl, PLang_UChar *ns, PLang_UChar *qname,
                                                 PXML_DOM_Node *docType, PXML_DOM_Node **out);
DM_Status PXML_DOM_Implementation_createDocumentType(PXML_DOM_Implementation *impl, PLang_UChar *qname,
                                                     PLang_UChar *publicId, PLang_UChar *systemId,
                                                     PXML_DOM_Node **out);
uint32_t PXML_DOM_Implementation_hasFeature(PXML_DOM_Implementation *impl, const PLang_UChar *feature,
                                            const PLang_UChar *version);

DM_END_DECLS

#endif
