// Shared by the DOM files: record allocation, the sibling ring, the
// subtree walk and the operation functions that the tables hold.
#pragma once

#include <initializer_list>

#include "PLang_Status.h"
#include "PXML_DOM.h"
#include "PXML_Error.h"
#include "PXML_Internal.hpp"
#include "PXML_Utils.h"

namespace pxmldom {

using Node = PXML_DOM_Node;
using CStr = PXML_DOM_CStr;

// Gives the DOM sources one shared view of a node: code holds it as the common Node record and
// casts it to the record of its kind once the type is known. newNode makes such records and stores
// an operation table in them, the link functions place them among their siblings, and destroyTree
// takes a whole subtree out again. The operations declared below fill those tables; most return a
// DM_Status and hand their result back through an out pointer.
inline PXML_DOM_Element *asElement(Node *n) { return reinterpret_cast<PXML_DOM_Element *>(n); }
// Like the other casts, this checks nothing: a node of another kind would be read with the wrong
// layout, so test it with isKind first. Null stays null.
inline PXML_DOM_Attribute *asAttr(Node *n) { return reinterpret_cast<PXML_DOM_Attribute *>(n); }
inline PXML_DOM_Document *asDoc(Node *n) { return reinterpret_cast<PXML_DOM_Document *>(n); }
inline PXML_DOM_DocumentType *asDocType(Node *n) { return reinterpret_cast<PXML_DOM_DocumentType *>(n); }
inline PXML_DOM_Text *asText(Node *n) { return reinterpret_cast<PXML_DOM_Text *>(n); }

// Null is simply of no kind, so callers can test a pointer they have not checked.
inline bool isKind(const Node *n, uint32_t kind) { return n != nullptr && n->type == kind; }

bool initialised();
// Returns a reference, so callers read one shared record and make no copy.
const PXML_DOM_ConstantsRecord &constants();

// A zeroed record of `size` bytes with the common words filled in.
Node *newNode(size_t size, uint32_t type, uint32_t access, PLang_UChar *name, Node *ownerDocument,
              const PXML_DOM_NodeOps *ops);
// Creates a node of a character-data kind (text, CDATA, comment).
DM_Status newCharData(Node *doc, uint32_t type, PLang_UChar *data, Node **out);

Node *firstChild(const Node *parent);
// The link functions return nothing and so cannot refuse a child; whether it may go under this
// parent has to be settled before the call.
void linkLast(Node *parent, Node *child);
void linkAfter(Node *parent, Node *ref, Node *child);
// Takes the child alone, so the parent must be found through the child's own links; it has to be
// called while these are intact.
void unlink(Node *child);
// The next node of `root`'s subtree in document order, or null.
Node *nextInTree(const Node *root, const Node *n);

void freeNSInfo(PXML_DOM_NSInfo *ns);
// Frees one node's own words and record (not its children).
void freeOne(Node *n);
// Unlinks `n` from its parent and frees it with its subtree, without recursion.
DM_Status destroyTree(Node *n);

DM_Status getStr(Node *n, const PLang_UChar *s, CStr *out);

// Slots 0-22.
DM_Status PXML_DOM_Node_removeChild_FI(Node *parent, Node *child, Node **out);
DM_Status PXML_DOM_Node_appendChild_FI(Node *parent, Node *child, Node **out);
// Answers directly with a number instead of a status, as isSupported and hasAttributes do, so do
// not compare it with PLANG_OK.
uint32_t PXML_DOM_Node_hasChildNodes_FI(Node *n);
DM_Status PXML_DOM_Node_normalize_FI(Node *n);
uint32_t PXML_DOM_Node_isSupported_FI(Node *n, const PLang_UChar *feature, const PLang_UChar *version);
uint32_t PXML_DOM_Node_hasAttributes_FI(Node *n);
DM_Status PXML_DOM_Node_getNodeName_FI(Node *n, CStr *out);
DM_Status PXML_DOM_Node_getNodeValue_FI(Node *n, CStr *out);
DM_Status PXML_DOM_Node_setNodeValue_FI(Node *n, PLang_UChar *value);
DM_Status PXML_DOM_Node_getNodeType_FI(Node *n, uint32_t *out);
DM_Status PXML_DOM_Node_getParentNode_FI(Node *n, Node **out);
DM_Status PXML_DOM_Node_getChildNodes_FI(Node *n, PXML_DOM_NodeList **out);
DM_Status PXML_DOM_Node_getFirstChild_FI(Node *n, Node **out);
DM_Status PXML_DOM_Node_getLastChild_FI(Node *n, Node **out);
DM_Status PXML_DOM_Node_getPreviousSibling_FI(Node *n, Node **out);
DM_Status PXML_DOM_Node_getNextSibling_FI(Node *n, Node **out);
DM_Status PXML_DOM_Node_getAttributes_FI(Node *n, PXML_DOM_NamedNodeMap **out);
DM_Status PXML_DOM_Node_getOwnerDocument_FI(Node *n, Node **out);
DM_Status PXML_DOM_Node_getNamespaceURI_FI(Node *n, CStr *out);
DM_Status PXML_DOM_Node_getPrefix_FI(Node *n, CStr *out);
DM_Status PXML_DOM_Node_setPrefix_FI(Node *n, PLang_UChar *prefix);
DM_Status PXML_DOM_Node_getLocalName_FI(Node *n, CStr *out);
// The last common slot, number 22, counting from removeChild at 0.
DM_Status PXML_DOM_Node_destroyNode_FI(Node *n);

// The initialiser is positional, so the order must match the slot order of the table type.
// Swapping two functions of the same signature, such as getFirstChild in slot 12 and getLastChild
// in slot 13, would still compile and silently exchange them. The names are fully qualified so
// that the macro also works outside the namespace.
#define PXML_DOM_COMMON_SLOTS                                                                                         \
    {pxmldom::PXML_DOM_Node_removeChild_FI,        pxmldom::PXML_DOM_Node_appendChild_FI,     pxmldom::PXML_DOM_Node_hasChildNodes_FI,   pxmldom::PXML_DOM_Node_normalize_FI,             \
     pxmldom::PXML_DOM_Node_isSupported_FI,        pxmldom::PXML_DOM_Node_hasAttributes_FI,   pxmldom::PXML_DOM_Node_getNodeName_FI,     pxmldom::PXML_DOM_Node_getNodeValue_FI,          \
     pxmldom::PXML_DOM_Node_setNodeValue_FI,       pxmldom::PXML_DOM_Node_getNodeType_FI,     pxmldom::PXML_DOM_Node_getParentNode_FI,   pxmldom::PXML_DOM_Node_getChildNodes_FI,         \
     pxmldom::PXML_DOM_Node_getFirstChild_FI,      pxmldom::PXML_DOM_Node_getLastChild_FI,    pxmldom::PXML_DOM_Node_getPreviousSibling_FI, pxmldom::PXML_DOM_Node_getNextSibling_FI,     \
     pxmldom::PXML_DOM_Node_getAttributes_FI,      pxmldom::PXML_DOM_Node_getOwnerDocument_FI, pxmldom::PXML_DOM_Node_getNamespaceURI_FI, pxmldom::PXML_DOM_Node_getPrefix_FI,            \
     pxmldom::PXML_DOM_Node_setPrefix_FI,          pxmldom::PXML_DOM_Node_getLocalName_FI,    pxmldom::PXML_DOM_Node_destroyNode_FI}

// Lists below any root (element or document).
DM_Status PXML_DOM_Element_getElementsByTagName_FI(Node *e, const PLang_UChar *name, PXML_DOM_NodeList **out);
// The root is a plain Node, so that a document can be passed as well as an element.
DM_Status PXML_DOM_Element_getElementsByTagNameNS_FI(Node *e, const PLang_UChar *ns, const PLang_UChar *local,
                                                     PXML_DOM_NodeList **out);

// Constants at namespace scope are local to their source file by default in C++; extern gives each
// table one definition that all sources share. The defining source must see this declaration, or
// its table stays private and the link fails.
extern const PXML_DOM_ElementOps kElementOps;
extern const PXML_DOM_AttributeOps kAttributeOps;
extern const PXML_DOM_DocumentOps kDocumentOps;
// Text, CDATA and comment nodes have separate tables of one type, so code can call any of them in
// the same way while each kind keeps its own entries.
extern const PXML_DOM_CharacterDataOps kTextOps;
extern const PXML_DOM_CharacterDataOps kCDataOps;
extern const PXML_DOM_CharacterDataOps kCommentOps;
extern const PXML_DOM_DocumentTypeOps kDocTypeOps;
extern const PXML_DOM_ProcInstructionOps kPIOps;
// Entity references and fragments share one table type in the same manner.
extern const PXML_DOM_ContainerOps kEntityRefOps;
extern const PXML_DOM_ContainerOps kFragmentOps;

} // namespace pxmldom
