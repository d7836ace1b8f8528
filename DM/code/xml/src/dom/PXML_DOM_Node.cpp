// The DOM's library state, the operations every kind shares, node lists,
// destruction and the implementation object.
#include "DomInternal.hpp"
#include "PLang_UString.h"

// Keeps an XML tree in memory and links, moves, merges, searches and frees its nodes. Children
// form a ring: a parent stores its last child, whose nextSibling is the first, so sibling walks
// compare with lastChild to know when to stop. Tree edits check kind, owner and access first, then
// reach linkLast and unlink, which keep the ring, parent pointers and documentElement in step.
// Node lists store no results and walk the live tree on each query. PXML_DOM_initDOM must come
// before creating character data or setting prefixes, since both read the shared records below.
PXML_DOM_ConstantsRecord *g_PXML_DOM_Constants = nullptr;
PXML_DOM_VtablesRecord *g_PXML_DOM_Vtables = nullptr;

namespace pxmldom {

namespace {

// Number of PXML_DOM_initDOM calls not yet balanced by PXML_DOM_unInitDOM. The shared records
// exist while it is above zero.
uint32_t g_initCount = 0;

const char kXmlNamespace[] = "http://www.w3.org/XML/1998/namespace";
const char kXmlnsNamespace[] = "http://www.w3.org/2000/xmlns/";

// Also accepts a half-filled record: it comes from calloc, so strings that could not be allocated
// are null and free ignores them.
void freeConstants(PXML_DOM_ConstantsRecord *c)
{
    if (c == nullptr)
        return;
    for (PLang_UChar *s : {c->xml, c->xmlns, c->xmlNamespace, c->xmlnsNamespace, c->version, c->feature})
        std::free(s);
    std::free(c);
}

// Kinds an element, entity reference or fragment may hold.
bool contentKind(uint32_t t)
{
    return t == PXML_DOM_ELEMENT || t == PXML_DOM_TEXT || t == PXML_DOM_CDATA_SECTION || t == PXML_DOM_COMMENT ||
           t == PXML_DOM_PROCESSING_INSTRUCTION || t == PXML_DOM_ENTITY_REFERENCE || t == PXML_DOM_DOCUMENT_FRAGMENT;
}

// Looks at direct children, not deeper. The step to null at lastChild is what ends the loop,
// because following nextSibling from there would lead back to the first child.
Node *childOfKind(const Node *parent, uint32_t kind)
{
    for (Node *c = firstChild(parent); c != nullptr; c = c == parent->lastChild ? nullptr : c->nextSibling)
        if (c->type == kind)
            return c;
    return nullptr;
}

// Whether `child` (not a fragment) may go below `parent`; the document's
// single element and single document type are counted.
DM_Status checkChildKind(const Node *parent, const Node *child, uint32_t *elements, uint32_t *doctypes)
{
    uint32_t t = child->type;
    switch (parent->type) {
    case PXML_DOM_ELEMENT:
    case PXML_DOM_ENTITY_REFERENCE:
        return contentKind(t) ? PLANG_OK : PXML_DOM_E_HIERARCHY;
    case PXML_DOM_DOCUMENT_FRAGMENT:
        return t != PXML_DOM_ATTRIBUTE && t != PXML_DOM_DOCUMENT ? PLANG_OK : PXML_DOM_E_HIERARCHY;
    case PXML_DOM_DOCUMENT:
        if (t == PXML_DOM_ELEMENT)
            return ++*elements > 1 ? PXML_DOM_E_HIERARCHY : PLANG_OK;
        if (t == PXML_DOM_DOCUMENT_TYPE)
            return ++*doctypes > 1 ? PXML_DOM_E_HIERARCHY : PLANG_OK;
        return t == PXML_DOM_COMMENT || t == PXML_DOM_PROCESSING_INSTRUCTION ? PLANG_OK : PXML_DOM_E_HIERARCHY;
    default:
        return PXML_DOM_E_HIERARCHY;
    }
}

Node *ownerOf(Node *n) { return n->type == PXML_DOM_DOCUMENT ? n : n->ownerDocument; }

// Performs no checks; callers must have settled kind, owner and loops beforehand. The old parent's
// ring has to be left before linkLast overwrites the sibling pointers, or that ring would still
// lead to the moved node.
void attach(Node *parent, Node *child)
{
    if (child->parent != nullptr)
        unlink(child);
    linkLast(parent, child);
    if (parent->type == PXML_DOM_DOCUMENT && child->type == PXML_DOM_ELEMENT)
        asDoc(parent)->documentElement = asElement(child);
}

bool matchOrAny(const PLang_UChar *want, const PLang_UChar *have)
{
    return (want[0] == '*' && want[1] == 0) || pxml::uequal(want, have);
}

// The two kinds of list see disjoint elements: a tagName list matches elements without namespace
// info, a namespace list those that have it. A lone "*" as filter accepts every value in its
// position.
bool listMatches(const PXML_DOM_NodeList *l, Node *n)
{
    if (n->type != PXML_DOM_ELEMENT)
        return false;
    PXML_DOM_NSInfo *ns = asElement(n)->nsInfo;
    if (l->tagName != nullptr)
        return ns == nullptr && matchOrAny(l->tagName, n->name);
    return ns != nullptr && matchOrAny(l->namespaceURI, ns->namespaceURI) && matchOrAny(l->localName, ns->localName);
}

} // namespace

bool initialised() { return g_initCount != 0 && g_PXML_DOM_Vtables != nullptr; }

// Dereferences the record without a test, so call it only between the first init and the last
// uninit.
const PXML_DOM_ConstantsRecord &constants() { return *g_PXML_DOM_Constants; }

// `size` is that of the full record for the kind, which must begin with a Node; calloc leaves its
// remaining fields zero. The node takes over `name` on success, but on a null return the caller
// still owns it and must free it.
Node *newNode(size_t size, uint32_t type, uint32_t access, PLang_UChar *name, Node *ownerDocument,
              const PXML_DOM_NodeOps *ops)
{
    auto *n = static_cast<Node *>(std::calloc(1, size));
    if (n == nullptr)
        return nullptr;
    n->type = type;
    n->access = access;
    n->name = name;
    n->ownerDocument = ownerDocument;
    n->ops = ops;
    return n;
}

// Relies on the ring closing: the last child's nextSibling is the first child. With one child both
// are the same node.
Node *firstChild(const Node *parent) { return parent->lastChild != nullptr ? parent->lastChild->nextSibling : nullptr; }

// The child must already be out of its former ring. Appending C to A, B sets C's neighbours to B
// and A, then B's next and A's previous to C, and finally moves lastChild to C. An only child
// points at itself in both directions.
void linkLast(Node *parent, Node *child)
{
    Node *last = parent->lastChild;
    if (last == nullptr) {
        child->previousSibling = child;
        child->nextSibling = child;
    } else {
        Node *first = last->nextSibling;
        child->previousSibling = last;
        child->nextSibling = first;
        last->nextSibling = child;
        first->previousSibling = child;
    }
    parent->lastChild = child;
    child->parent = parent;
}

void linkAfter(Node *parent, Node *ref, Node *child)
{
    // Inserting after the last child also has to move lastChild, which linkLast does. Without this
    // branch the new node would sit after the last one in the ring and be read as the first child.
    if (ref == parent->lastChild) {
        linkLast(parent, child);
        return;
    }
    child->previousSibling = ref;
    child->nextSibling = ref->nextSibling;
    ref->nextSibling->previousSibling = child;
    ref->nextSibling = child;
    child->parent = parent;
}

// Detaches the node without freeing it; its own subtree stays attached. A node without a parent is
// left untouched, so callers may unlink twice.
void unlink(Node *child)
{
    Node *parent = child->parent;
    if (parent == nullptr)
        return;
    // A node that is its own next sibling is the only child, so the parent becomes empty.
    if (child->nextSibling == child) {
        parent->lastChild = nullptr;
    } else {
        child->previousSibling->nextSibling = child->nextSibling;
        child->nextSibling->previousSibling = child->previousSibling;
        // Removing C from A, B, C makes B the last child; B's nextSibling was already set to A
        // above, so the ring stays closed.
        if (parent->lastChild == child)
            parent->lastChild = child->previousSibling;
    }
    // The document keeps a shortcut to its root element, which would otherwise point at a node no
    // longer in the tree.
    if (parent->type == PXML_DOM_DOCUMENT && asDoc(parent)->documentElement == asElement(child))
        asDoc(parent)->documentElement = nullptr;
    // A cleared parent marks the node as free-standing; unlink, attach and removeChild all test
    // this field.
    child->parent = nullptr;
    child->previousSibling = nullptr;
    child->nextSibling = nullptr;
}

// Preorder walk without a stack: go down first, then to the next sibling, else climb until an
// ancestor has one. Returns null once the climb reaches `root`, so the walk stays inside that
// subtree. Attributes are not visited, as they hang on a separate list.
Node *nextInTree(const Node *root, const Node *n)
{
    if (n->lastChild != nullptr)
        return firstChild(n);
    while (n != root) {
        Node *p = n->parent;
        if (p == nullptr)
            return nullptr;
        // The last child must climb instead of following nextSibling, which would restart the same
        // level at its first child.
        if (p->lastChild != n)
            return n->nextSibling;
        n = p;
    }
    return nullptr;
}

void freeNSInfo(PXML_DOM_NSInfo *ns)
{
    if (ns == nullptr)
        return;
    std::free(ns->prefix);
    std::free(ns->namespaceURI);
    std::free(ns->localName);
    std::free(ns);
}

// Frees the node's own storage and, for an element, its attributes. It neither unlinks the node
// nor frees its children; destroyTree handles both before calling it.
void freeOne(Node *n)
{
    switch (n->type) {
    case PXML_DOM_ELEMENT: {
        PXML_DOM_Attribute *a = asElement(n)->firstAttribute;
        // Unlike children, attributes form a chain that ends in null. The next pointer is read
        // before the attribute is freed.
        while (a != nullptr) {
            PXML_DOM_Attribute *next = asAttr(a->node.nextSibling);
            a->node.nextSibling = nullptr;
            a->ownerElement = nullptr;
            freeOne(&a->node);
            a = next;
        }
        freeNSInfo(asElement(n)->nsInfo);
        break;
    }
    case PXML_DOM_ATTRIBUTE:
        freeNSInfo(asAttr(n)->nsInfo);
        break;
    case PXML_DOM_DOCUMENT:
        std::free(asDoc(n)->version);
        std::free(asDoc(n)->encoding);
        break;
    case PXML_DOM_DOCUMENT_TYPE:
        std::free(asDocType(n)->publicId);
        std::free(asDocType(n)->systemId);
        std::free(asDocType(n)->internalSubset);
        break;
    default:
        break;
    }
    std::free(n->name);
    std::free(n->value);
    std::free(n);
}

// Frees bottom-up in a loop instead of by recursion, so a very deep tree does not use up the call
// stack. A null root counts as success.
DM_Status destroyTree(Node *root)
{
    if (root == nullptr)
        return PLANG_OK;
    if (root->type == PXML_DOM_ATTRIBUTE) {
        PXML_DOM_Attribute *a = asAttr(root);
        if (a->ownerElement != nullptr) {
            // Still in an element's list: take it out first so nothing dangles.
            PXML_DOM_Attribute **link = &a->ownerElement->firstAttribute;
            while (*link != nullptr && *link != a)
                link = reinterpret_cast<PXML_DOM_Attribute **>(&(*link)->node.nextSibling);
            if (*link == a)
                *link = asAttr(a->node.nextSibling);
        }
        freeOne(root);
        return PLANG_OK;
    }
    // Cut the root from its surroundings first, so the tree it came from stays valid and keeps no
    // pointer to freed memory.
    unlink(root);
    Node *cur = root;
    for (;;) {
        // Descend to a leaf, free it, return to its parent and look again. Each freed child leaves
        // the parent's ring, so a parent is freed once its lastChild is null.
        if (cur->lastChild != nullptr) {
            cur = cur->lastChild;
            continue;
        }
        // Read before unlink clears it. For the root it is null, which ends the loop after the
        // root itself is freed.
        Node *parent = cur == root ? nullptr : cur->parent;
        unlink(cur);
        freeOne(cur);
        if (parent == nullptr)
            return PLANG_OK;
        cur = parent;
    }
}

// Hands out the node's own string, not a copy, so the result lasts only until the node changes it
// or is freed. A null string is a valid answer and still gives PLANG_OK.
DM_Status getStr(Node *n, const PLang_UChar *s, CStr *out)
{
    if (n == nullptr || out == nullptr)
        return PXML_DOM_E_NULL;
    *out = s;
    return PLANG_OK;
}

// The node takes over `data` when the call succeeds; on any error the caller keeps it. `doc` may
// be a document or a node within one, since ownerOf resolves it. Types other than text and comment
// are built as CDATA sections.
DM_Status newCharData(Node *doc, uint32_t type, PLang_UChar *data, Node **out)
{
    if (doc == nullptr || data == nullptr || out == nullptr)
        return PXML_DOM_E_NULL;
    if (!initialised())
        return PXML_E_STATE;
    const char *fixed = type == PXML_DOM_TEXT ? "#text" : type == PXML_DOM_COMMENT ? "#comment" : "#cdata-section";
    const PXML_DOM_NodeOps *ops = type == PXML_DOM_TEXT      ? &g_PXML_DOM_Vtables->text->node
                                  : type == PXML_DOM_COMMENT ? &g_PXML_DOM_Vtables->comment->node
                                                             : &g_PXML_DOM_Vtables->cdataSection->node;
    PLang_UChar *name = pxml::ufromAscii(fixed);
    // Comments need just the plain Node record; text and CDATA get the larger PXML_DOM_Text.
    Node *n = name != nullptr ? newNode(type == PXML_DOM_COMMENT ? sizeof(Node) : sizeof(PXML_DOM_Text), type,
                                        PXML_DOM_MODIFIABLE, name, ownerOf(doc), ops)
                              : nullptr;
    if (n == nullptr) {
        std::free(name);
        return PXML_E_NO_MEMORY;
    }
    n->value = data;
    *out = n;
    return PLANG_OK;
}

// ---- slots 0-22 ----

DM_Status PXML_DOM_Node_removeChild_FI(Node *parent, Node *child, Node **out)
{
    if (parent == nullptr || child == nullptr || out == nullptr || parent->lastChild == nullptr)
        return PXML_DOM_E_NULL;
    if (parent->access == PXML_DOM_READ_ONLY)
        return PXML_DOM_E_READ_ONLY;
    if (child->parent != parent)
        return PXML_DOM_E_NOT_FOUND;
    unlink(child);
    *out = child;
    return PLANG_OK;
}

// Moves the child if it already has a parent. All tests come before the first link changes, so a
// refused call leaves the tree as it was.
DM_Status PXML_DOM_Node_appendChild_FI(Node *parent, Node *child, Node **out)
{
    if (parent == nullptr || child == nullptr || out == nullptr)
        return PXML_DOM_E_NULL;
    if (parent->access == PXML_DOM_READ_ONLY)
        return PXML_DOM_E_READ_ONLY;
    if (ownerOf(child) != ownerOf(parent))
        return PXML_DOM_E_WRONG_DOCUMENT;
    // Walks from the parent up to the top. Meeting `child` there, or `child` being the parent
    // itself, would make a node its own ancestor, and tree walks would then not end.
    for (Node *a = parent; a != nullptr; a = a->parent)
        if (a == child)
            return PXML_DOM_E_HIERARCHY;
    // Start from what the document already holds, so that checkChildKind refuses a second element
    // or document type.
    uint32_t elements = 0, doctypes = 0;
    if (parent->type == PXML_DOM_DOCUMENT) {
        elements = asDoc(parent)->documentElement != nullptr ? 1 : 0;
        doctypes = childOfKind(parent, PXML_DOM_DOCUMENT_TYPE) != nullptr ? 1 : 0;
    }
    if (child->type == PXML_DOM_DOCUMENT_FRAGMENT) {
        // Tested separately because an empty fragment would skip the loop below and be accepted by
        // a parent that cannot hold children.
        if (parent->type != PXML_DOM_DOCUMENT && parent->type != PXML_DOM_ELEMENT &&
            parent->type != PXML_DOM_ENTITY_REFERENCE && parent->type != PXML_DOM_DOCUMENT_FRAGMENT)
            return PXML_DOM_E_HIERARCHY;
        // Every moved child must fit, so that a refusal moves nothing.
        for (Node *c = firstChild(child); c != nullptr; c = c == child->lastChild ? nullptr : c->nextSibling) {
            DM_Status st = checkChildKind(parent, c, &elements, &doctypes);
            if (st != PLANG_OK)
                return st;
        }
        // Taking the first child repeatedly keeps the order: A, B, C arrive as A, B, C. The
        // fragment itself is not inserted; it ends up empty and is returned for reuse or
        // destruction.
        while (child->lastChild != nullptr)
            attach(parent, firstChild(child));
        *out = child;
        return PLANG_OK;
    }
    DM_Status st = checkChildKind(parent, child, &elements, &doctypes);
    if (st != PLANG_OK)
        return st;
    attach(parent, child);
    *out = child;
    return PLANG_OK;
}

uint32_t PXML_DOM_Node_hasChildNodes_FI(Node *n) { return n != nullptr && n->lastChild != nullptr ? 1 : 0; }

// Drops empty text nodes and joins neighbouring ones throughout the subtree. Children of a
// read-only node are left as they are, though the walk still goes on into them. Running out of
// memory stops midway; joins already made stay, and the tree remains consistent.
DM_Status PXML_DOM_Node_normalize_FI(Node *root)
{
    if (root == nullptr || root->access == PXML_DOM_READ_ONLY)
        return PXML_DOM_E_NULL;
    for (Node *n = root; n != nullptr; n = nextInTree(root, n)) {
        if (n->access == PXML_DOM_READ_ONLY)
            continue;
        Node *c = firstChild(n);
        while (c != nullptr) {
            // Fetched now because `c` may be freed below, and compared with lastChild so the scan
            // does not wrap round.
            Node *next = c == n->lastChild ? nullptr : c->nextSibling;
            if (c->type == PXML_DOM_TEXT && PXML_Utils_isEmptyString(c->value)) {
                destroyTree(c);
            } else if (c->type == PXML_DOM_TEXT) {
                // Fold the following texts of the run into this one.
                while (next != nullptr && next->type == PXML_DOM_TEXT) {
                    Node *after = next == n->lastChild ? nullptr : next->nextSibling;
                    if (!PXML_Utils_isEmptyString(next->value)) {
                        // For "ab" followed by "cd", a and b are 2, so room for 5 units is
                        // requested: both texts and the terminator. The copy of b + 1 units brings
                        // the terminator along.
                        uint32_t a = pxml::ulen(c->value), b = pxml::ulen(next->value);
                        auto *joined = static_cast<PLang_UChar *>(
                            std::realloc(c->value, (static_cast<size_t>(a) + b + 1) * sizeof(PLang_UChar)));
                        // On failure realloc leaves the old block intact, so c->value still holds
                        // its text and `next` has not yet been destroyed.
                        if (joined == nullptr)
                            return PXML_E_NO_MEMORY;
                        std::memcpy(joined + a, next->value, (static_cast<size_t>(b) + 1) * sizeof(PLang_UChar));
                        c->value = joined;
                    }
                    destroyTree(next);
                    next = after;
                }
            }
            c = next;
        }
    }
    return PLANG_OK;
}

// The answer comes from the implementation of the owning document. A node without an owner, such
// as a document type not yet placed, supports nothing.
uint32_t PXML_DOM_Node_isSupported_FI(Node *n, const PLang_UChar *feature, const PLang_UChar *version)
{
    if (n == nullptr)
        return 0;
    Node *doc = ownerOf(n);
    return doc != nullptr ? PXML_DOM_Implementation_hasFeature(asDoc(doc)->implementation, feature, version) : 0;
}

uint32_t PXML_DOM_Node_hasAttributes_FI(Node *n)
{
    return isKind(n, PXML_DOM_ELEMENT) && asElement(n)->firstAttribute != nullptr ? 1 : 0;
}

DM_Status PXML_DOM_Node_getNodeName_FI(Node *n, CStr *out) { return getStr(n, n != nullptr ? n->name : nullptr, out); }

DM_Status PXML_DOM_Node_getNodeValue_FI(Node *n, CStr *out)
{
    return getStr(n, n != nullptr ? n->value : nullptr, out);
}

// On PLANG_OK the value belongs to the node or has been freed; on an error it stays with the
// caller. Whether a node takes a value is judged by its having one now, so a null replacement is
// refused: it would turn the node into one that ignores later values.
DM_Status PXML_DOM_Node_setNodeValue_FI(Node *n, PLang_UChar *value)
{
    if (n == nullptr)
        return PXML_DOM_E_NULL;
    if (n->access == PXML_DOM_READ_ONLY)
        return PXML_DOM_E_READ_ONLY;
    if (n->value == nullptr) {
        // Nodes without a value ignore it; the caller gave it up all the same.
        std::free(value);
        return PLANG_OK;
    }
    if (value == nullptr)
        return PXML_DOM_E_NULL;
    std::free(n->value);
    n->value = value;
    return PLANG_OK;
}

DM_Status PXML_DOM_Node_getNodeType_FI(Node *n, uint32_t *out)
{
    if (n == nullptr || out == nullptr)
        return PXML_DOM_E_NULL;
    *out = n->type;
    return PLANG_OK;
}

#define PXML_DOM_NODE_GETTER(fn, expr)                                                                                \
    DM_Status fn(Node *n, Node **out)                                                                                 \
    {                                                                                                                 \
        if (n == nullptr || out == nullptr)                                                                           \
            return PXML_DOM_E_NULL;                                                                                   \
        *out = (expr);                                                                                                \
        return PLANG_OK;                                                                                              \
    }
// These getters hide the ring from callers. In A, B, C the stored previousSibling of A is C and
// the nextSibling of C is A, yet both must read as null. Nodes without a parent report their
// stored pointers. For attributes, an element is returned itself as the holder of its list, and a
// document has no owner document.
PXML_DOM_NODE_GETTER(PXML_DOM_Node_getParentNode_FI, n->parent)
PXML_DOM_NODE_GETTER(PXML_DOM_Node_getFirstChild_FI, firstChild(n))
PXML_DOM_NODE_GETTER(PXML_DOM_Node_getLastChild_FI, n->lastChild)
PXML_DOM_NODE_GETTER(PXML_DOM_Node_getPreviousSibling_FI,
                     n->parent != nullptr && firstChild(n->parent) == n ? nullptr : n->previousSibling)
PXML_DOM_NODE_GETTER(PXML_DOM_Node_getNextSibling_FI,
                     n->parent != nullptr && n->parent->lastChild == n ? nullptr : n->nextSibling)
PXML_DOM_NODE_GETTER(PXML_DOM_Node_getAttributes_FI, n->type == PXML_DOM_ELEMENT ? n : nullptr)
PXML_DOM_NODE_GETTER(PXML_DOM_Node_getOwnerDocument_FI, n->type == PXML_DOM_DOCUMENT ? nullptr : n->ownerDocument)
#undef PXML_DOM_NODE_GETTER

DM_Status PXML_DOM_Node_getChildNodes_FI(Node *n, PXML_DOM_NodeList **out)
{
    // With no filter given the list covers the direct children, not the whole subtree.
    return PXML_DOM_NodeList_createNodeList(n, nullptr, nullptr, nullptr, out);
}

namespace {

// Null both for kinds that carry no namespace info and for elements or attributes that have none;
// the getters below then report a null string with PLANG_OK.
PXML_DOM_NSInfo *nsInfoOf(Node *n)
{
    if (n->type == PXML_DOM_ELEMENT)
        return asElement(n)->nsInfo;
    if (n->type == PXML_DOM_ATTRIBUTE)
        return asAttr(n)->nsInfo;
    return nullptr;
}

} // namespace

DM_Status PXML_DOM_Node_getNamespaceURI_FI(Node *n, CStr *out)
{
    PXML_DOM_NSInfo *ns = n != nullptr ? nsInfoOf(n) : nullptr;
    return getStr(n, ns != nullptr ? ns->namespaceURI : nullptr, out);
}

DM_Status PXML_DOM_Node_getPrefix_FI(Node *n, CStr *out)
{
    PXML_DOM_NSInfo *ns = n != nullptr ? nsInfoOf(n) : nullptr;
    return getStr(n, ns != nullptr ? ns->prefix : nullptr, out);
}

DM_Status PXML_DOM_Node_getLocalName_FI(Node *n, CStr *out)
{
    PXML_DOM_NSInfo *ns = n != nullptr ? nsInfoOf(n) : nullptr;
    return getStr(n, ns != nullptr ? ns->localName : nullptr, out);
}

// Changes the prefix in the namespace info and in the qualified name together, so the two stay in
// agreement. The prefix is taken over or freed on PLANG_OK; on an error the caller keeps it and
// the node is unchanged.
DM_Status PXML_DOM_Node_setPrefix_FI(Node *n, PLang_UChar *prefix)
{
    if (n == nullptr || prefix == nullptr)
        return PXML_DOM_E_NULL;
    if (n->access == PXML_DOM_READ_ONLY)
        return PXML_DOM_E_READ_ONLY;
    PXML_DOM_NSInfo *ns = nsInfoOf(n);
    if (ns == nullptr || ns->namespaceURI == nullptr)
        return PXML_DOM_E_NAMESPACE;
    if (!PXML_Utils_isQualifiedName(prefix))
        return PXML_DOM_E_INVALID_NAME;
    const PXML_DOM_ConstantsRecord &k = constants();
    // Reserved names: "xml" may go only with the XML namespace. For attributes, one named plain
    // "xmlns" cannot take a prefix, and the prefix "xmlns" requires its own namespace.
    if (pxml::uequal(prefix, k.xml) && !pxml::uequal(ns->namespaceURI, k.xmlNamespace))
        return PXML_DOM_E_NAMESPACE;
    if (n->type == PXML_DOM_ATTRIBUTE &&
        (pxml::uequal(n->name, k.xmlns) ||
         (pxml::uequal(prefix, k.xmlns) && !pxml::uequal(ns->namespaceURI, k.xmlnsNamespace))))
        return PXML_DOM_E_NAMESPACE;
    if (pxml::uequal(prefix, ns->prefix)) {
        std::free(prefix);
        return PLANG_OK;
    }
    uint32_t len = pxml::ulen(n->name), colon = 0;
    while (colon < len && n->name[colon] != ':')
        ++colon;
    // A name without a colon has no prefix part to replace.
    if (colon == len)
        return PLANG_E_NOT_FOUND;
    uint32_t p = pxml::ulen(prefix);
    // Turning "a:item" into "xy:item" has len 6, colon 1 and p 2, so 2 + 6 - 1 + 1 = 8 units are
    // allocated: seven characters and the terminator. The second copy starts at the colon and
    // includes the terminator.
    auto *name = static_cast<PLang_UChar *>(std::malloc((static_cast<size_t>(p) + len - colon + 1) * sizeof(PLang_UChar)));
    if (name == nullptr)
        return PXML_E_NO_MEMORY;
    std::memcpy(name, prefix, p * sizeof(PLang_UChar));
    std::memcpy(name + p, n->name + colon, (static_cast<size_t>(len) - colon + 1) * sizeof(PLang_UChar));
    // Old strings are released only after the new name is complete, so a failed allocation cannot
    // leave the node half renamed.
    std::free(n->name);
    n->name = name;
    std::free(ns->prefix);
    ns->prefix = prefix;
    return PLANG_OK;
}

DM_Status PXML_DOM_Node_destroyNode_FI(Node *n) { return destroyTree(n); }

} // namespace pxmldom

using namespace pxmldom;

extern "C" {

// Calls nest: the first builds the shared records, later ones only raise the count. After two
// inits, the second uninit is the one that frees.
DM_Status PXML_DOM_initDOM(void)
{
    if (g_initCount != 0) {
        ++g_initCount;
        return PLANG_OK;
    }
    auto *c = static_cast<PXML_DOM_ConstantsRecord *>(std::calloc(1, sizeof(PXML_DOM_ConstantsRecord)));
    auto *v = static_cast<PXML_DOM_VtablesRecord *>(std::calloc(1, sizeof(PXML_DOM_VtablesRecord)));
    if (c != nullptr) {
        c->xml = pxml::ufromAscii("xml");
        c->xmlns = pxml::ufromAscii("xmlns");
        c->xmlNamespace = pxml::ufromAscii(kXmlNamespace);
        c->xmlnsNamespace = pxml::ufromAscii(kXmlnsNamespace);
        c->version = pxml::ufromAscii("2.0");
        c->feature = pxml::ufromAscii("core");
    }
    // The globals are still unset here, so after a failure the library remains uninitialised and a
    // later call can try again.
    if (c == nullptr || v == nullptr || c->xml == nullptr || c->xmlns == nullptr || c->xmlNamespace == nullptr ||
        c->xmlnsNamespace == nullptr || c->version == nullptr || c->feature == nullptr) {
        freeConstants(c);
        std::free(v);
        return PXML_E_NO_MEMORY;
    }
    *v = {&kElementOps, &kDocumentOps, &kAttributeOps, &kCDataOps,    &kCommentOps,
          &kFragmentOps, &kDocTypeOps, &kEntityRefOps, &kTextOps,     &kPIOps};
    g_PXML_DOM_Constants = c;
    g_PXML_DOM_Vtables = v;
    g_initCount = 1;
    return PLANG_OK;
}

DM_Status PXML_DOM_unInitDOM(void)
{
    // The zero test comes first so that a surplus call does not wrap the unsigned counter.
    if (g_initCount == 0 || --g_initCount != 0)
        return PLANG_OK;
    freeConstants(g_PXML_DOM_Constants);
    std::free(g_PXML_DOM_Vtables);
    g_PXML_DOM_Constants = nullptr;
    g_PXML_DOM_Vtables = nullptr;
    return PLANG_OK;
}

// Filters are copied, but `root` is only referenced and must outlive the list. A tagName takes
// precedence over a localName; a localName needs a namespace, which may be "*". With neither name,
// the list holds the root's children.
DM_Status PXML_DOM_NodeList_createNodeList(PXML_DOM_Node *root, const PLang_UChar *ns, const PLang_UChar *localName,
                                           const PLang_UChar *tagName, PXML_DOM_NodeList **out)
{
    if (root == nullptr || out == nullptr || (tagName == nullptr && localName != nullptr && ns == nullptr))
        return PXML_DOM_E_NULL;
    auto *l = static_cast<PXML_DOM_NodeList *>(std::calloc(1, sizeof(PXML_DOM_NodeList)));
    if (l == nullptr)
        return PXML_E_NO_MEMORY;
    l->root = root;
    bool ok = true;
    if (tagName != nullptr)
        ok = (l->tagName = pxml::ucopyz(tagName)) != nullptr;
    else if (localName != nullptr)
        ok = (l->localName = pxml::ucopyz(localName)) != nullptr &&
             (l->namespaceURI = pxml::ucopyz(ns)) != nullptr;
    // The record was zeroed, so the destroy function can clean up whichever copies were made.
    if (!ok) {
        PXML_DOM_NodeList_destroyNodeList(l);
        return PXML_E_NO_MEMORY;
    }
    *out = l;
    return PLANG_OK;
}

namespace {

// Walks the list's matches; stops at `index` (or counts all when it is -1).
Node *walkList(PXML_DOM_NodeList *l, uint32_t index, uint32_t *count)
{
    uint32_t seen = 0;
    Node *root = l->root;
    if (l->tagName == nullptr && l->localName == nullptr) {
        for (Node *c = firstChild(root); c != nullptr; c = c == root->lastChild ? nullptr : c->nextSibling)
            if (seen++ == index)
                return c;
    } else {
        // Starts one step past the root, so the root is not a match for its own list. The && below
        // raises `seen` for matching nodes alone.
        for (Node *n = nextInTree(root, root); n != nullptr; n = nextInTree(root, n))
            if (listMatches(l, n) && seen++ == index)
                return n;
    }
    *count = seen;
    return nullptr;
}

} // namespace

DM_Status PXML_DOM_NodeList_getLength(PXML_DOM_NodeList *l, uint32_t *out)
{
    if (l == nullptr || out == nullptr)
        return PXML_DOM_E_NULL;
    // Nothing is cached, so the length follows later tree edits, at the price of a full walk per
    // call.
    walkList(l, UINT32_MAX, out);
    return PLANG_OK;
}

DM_Status PXML_DOM_NodeList_getItem(PXML_DOM_NodeList *l, uint32_t index, PXML_DOM_Node **out)
{
    if (l == nullptr || out == nullptr)
        return PXML_DOM_E_NULL;
    uint32_t count = 0;
    *out = index == UINT32_MAX ? nullptr : walkList(l, index, &count);
    return PLANG_OK;
}

DM_Status PXML_DOM_NodeList_destroyNodeList(PXML_DOM_NodeList *l)
{
    if (l != nullptr) {
        std::free(l->tagName);
        std::free(l->localName);
        std::free(l->namespaceURI);
        std::free(l);
    }
    return PLANG_OK;
}

DM_Status PXML_DOM_Implementation_createImplementation(const PLang_UChar *feature, const PLang_UChar *version,
                                                       void *spare, PXML_DOM_Implementation **out)
{
    if (out == nullptr)
        return PXML_DOM_E_NULL;
    auto *impl = static_cast<PXML_DOM_Implementation *>(std::calloc(1, sizeof(PXML_DOM_Implementation)));
    if (impl == nullptr)
        return PXML_E_NO_MEMORY;
    impl->feature = pxml::ucopyz(feature);
    impl->version = pxml::ucopyz(version);
    impl->spare = spare;
    // Feature and version may be absent. A null copy therefore means lack of memory only where a
    // string was passed in.
    if ((feature != nullptr && impl->feature == nullptr) || (version != nullptr && impl->version == nullptr)) {
        PXML_DOM_Implementation_destroyImplementation(impl);
        return PXML_E_NO_MEMORY;
    }
    *out = impl;
    return PLANG_OK;
}

DM_Status PXML_DOM_Implementation_destroyImplementation(PXML_DOM_Implementation *impl)
{
    if (impl != nullptr) {
        std::free(impl->feature);
        std::free(impl->version);
        std::free(impl);
    }
    return PLANG_OK;
}

// True for the implementation's own pair, or for "xml" with version "1.0" whatever the
// implementation was given. Feature names ignore case, versions must match exactly: "XML" with
// "1.0" gives 1.
uint32_t PXML_DOM_Implementation_hasFeature(PXML_DOM_Implementation *impl, const PLang_UChar *feature,
                                            const PLang_UChar *version)
{
    if (impl == nullptr || feature == nullptr || version == nullptr)
        return 0;
    uint32_t fn = pxml::ulen(feature), vn = pxml::ulen(version);
    if (impl->version != nullptr && impl->feature != nullptr && pxml::uequal(version, impl->version) &&
        PLang_UString_equalsIgnoreCase(feature, fn, impl->feature, pxml::ulen(impl->feature)))
        return 1;
    static const PLang_UChar kXml[] = {'x', 'm', 'l', 0};
    return pxml::uequalAscii(version, vn, "1.0") && PLang_UString_equalsIgnoreCase(feature, fn, kXml, 3) ? 1 : 0;
}

DM_Status PXML_DOM_Implementation_createDocument(PXML_DOM_Implementation *impl, PLang_UChar *ns, PLang_UChar *qname,
                                                 PXML_DOM_Node *docType, PXML_DOM_Node **out)
{
    if (impl == nullptr || out == nullptr || (ns != nullptr && qname == nullptr))
        return PXML_DOM_E_NULL;
    // A document type that already has an owner is in use by another document and cannot be
    // shared.
    if (docType != nullptr && docType->ownerDocument != nullptr)
        return PXML_DOM_E_WRONG_DOCUMENT;
    Node *doc = nullptr;
    DM_Status st = PXML_DOM_Document_createDocument(impl, &doc);
    if (st != PLANG_OK)
        return st;
    Node *added = nullptr;
    if (docType != nullptr) {
        // Must precede the append, which compares owners and would otherwise report a wrong
        // document.
        docType->ownerDocument = doc;
        // Read-only nodes may still be placed; only their own content is fixed.
        st = PXML_DOM_Node_appendChild_FI(doc, docType, &added);
    }
    if (st == PLANG_OK && qname != nullptr) {
        Node *el = nullptr;
        st = kDocumentOps.createElementNS(doc, ns, qname, &el);
        // An element that could not be appended is not in the tree, so destroying the document
        // below would not reach it.
        if (st == PLANG_OK && (st = PXML_DOM_Node_appendChild_FI(doc, el, &added)) != PLANG_OK)
            destroyTree(el);
    }
    if (st != PLANG_OK) {
        // Take the caller's document type out before the document is destroyed, or it would be
        // freed along with it. Resetting its owner lets the caller pass it to another
        // createDocument.
        if (docType != nullptr) {
            unlink(docType);
            docType->ownerDocument = nullptr;
        }
        destroyTree(doc);
        return st;
    }
    *out = doc;
    return PLANG_OK;
}

DM_Status PXML_DOM_Implementation_createDocumentType(PXML_DOM_Implementation *impl, PLang_UChar *qname,
                                                     PLang_UChar *publicId, PLang_UChar *systemId,
                                                     PXML_DOM_Node **out)
{
    // A public identifier needs a system identifier beside it, while a system identifier may stand
    // alone.
    if (impl == nullptr || qname == nullptr || out == nullptr || (publicId != nullptr && systemId == nullptr))
        return PXML_DOM_E_NULL;
    if (!PXML_Utils_isQualifiedName(qname))
        return PXML_DOM_E_INVALID_NAME;
    return PXML_DOM_DocumentType_createDoctype(impl, qname, publicId, systemId, out);
}

} // extern "C"
