// Elements, attributes and the attribute map (the element itself). The
// attributes of an element are a list through their sibling links, newest
// first.
#include "DomInternal.hpp"

namespace pxmldom {

namespace {

// The sibling links of an attribute lead to attributes alone, since addChecks admits no other kind
// to the list, so the cast holds.
PXML_DOM_Attribute *nextAttr(PXML_DOM_Attribute *a) { return asAttr(a->node.nextSibling); }

// Splits a qualified name and checks the prefix against the namespace URI.
DM_Status makeNSInfo(PLang_UChar *ns, const PLang_UChar *qname, bool attribute, PXML_DOM_NSInfo **out)
{
    *out = nullptr;
    const PXML_DOM_ConstantsRecord &k = constants();
    PLang_UChar *prefix = nullptr;
    DM_Status st = PXML_Utils_getPrefix(qname, &prefix);
    // PLANG_E_NOT_FOUND means the name has no prefix, which is fine; prefix is then null.
    if (st != PLANG_OK && st != PLANG_E_NOT_FOUND)
        return st;
    DM_Status bad = PLANG_OK;
    if (ns == nullptr) {
        // Without a URI, "p:a" is refused while "a" passes. The attribute name k.xmlns is refused
        // as well, since it needs k.xmlnsNamespace.
        if (prefix != nullptr || (attribute && pxml::uequal(qname, k.xmlns)))
            bad = PXML_DOM_E_NAMESPACE;
    } else if (pxml::uequal(prefix, k.xml) && !pxml::uequal(ns, k.xmlNamespace)) {
        bad = PXML_DOM_E_NAMESPACE;
    } else if (attribute && pxml::uequal(qname, k.xmlns) && !pxml::uequal(ns, k.xmlnsNamespace)) {
        bad = PXML_DOM_E_NAMESPACE;
    }
    // Also the normal way out for a name without a namespace: PLANG_OK with out null. A null
    // nsInfo therefore marks a node that has no namespace.
    if (bad != PLANG_OK || ns == nullptr) {
        std::free(prefix);
        return bad;
    }
    auto *info = static_cast<PXML_DOM_NSInfo *>(std::calloc(1, sizeof(PXML_DOM_NSInfo)));
    PLang_UChar *local = nullptr;
    if (info == nullptr || PXML_Utils_getLocalName(qname, &local) != PLANG_OK) {
        std::free(info);
        std::free(prefix);
        return PXML_E_NO_MEMORY;
    }
    // For "p:item" prefix is "p" and localName "item", both new strings, while ns is the caller's
    // own pointer. From here on it is freed with the info.
    info->prefix = prefix;
    info->namespaceURI = ns;
    info->localName = local;
    *out = info;
    return PLANG_OK;
}

// An element or attribute named by a qualified name.
DM_Status createNamed(Node *doc, PLang_UChar *ns, PLang_UChar *qname, bool attribute, Node **out)
{
    if (doc == nullptr || qname == nullptr || out == nullptr)
        return PXML_DOM_E_NULL;
    if (!initialised())
        return PXML_E_STATE;
    PXML_DOM_NSInfo *info = nullptr;
    DM_Status st = makeNSInfo(ns, qname, attribute, &info);
    if (st != PLANG_OK)
        return st;
    Node *owner = doc->type == PXML_DOM_DOCUMENT ? doc : doc->ownerDocument;
    Node *n = attribute ? newNode(sizeof(PXML_DOM_Attribute), PXML_DOM_ATTRIBUTE, PXML_DOM_MODIFIABLE, qname, owner,
                                  &g_PXML_DOM_Vtables->attribute->node)
                        : newNode(sizeof(PXML_DOM_Element), PXML_DOM_ELEMENT, PXML_DOM_MODIFIABLE, qname, owner,
                                  &g_PXML_DOM_Vtables->element->node);
    if (n == nullptr) {
        // freeNSInfo would release the URI too, but on failure it still belongs to the caller, as
        // does qname.
        if (info != nullptr)
            info->namespaceURI = nullptr;
        freeNSInfo(info);
        return PXML_E_NO_MEMORY;
    }
    if (attribute) {
        asAttr(n)->nsInfo = info;
        // Attributes made here count as given explicitly; removeAttr treats those with 0 as
        // defaults.
        asAttr(n)->specified = 1;
    } else {
        asElement(n)->nsInfo = info;
    }
    *out = n;
    return PLANG_OK;
}

// Gives an attribute's strings back to the caller before it is freed.
void disownAndFree(PXML_DOM_Attribute *a)
{
    // Name, value and URI came from the caller and are cleared so that freeOne passes them by;
    // prefix and localName, made by makeNSInfo, go with the node. Without this a caller that frees
    // its strings after an error would free them twice.
    a->node.name = nullptr;
    a->node.value = nullptr;
    if (a->nsInfo != nullptr)
        a->nsInfo->namespaceURI = nullptr;
    freeOne(&a->node);
}

void unlinkAttr(PXML_DOM_Element *e, PXML_DOM_Attribute *a)
{
    // link points at the pointer that leads to the current attribute, which makes the head no
    // special case. In the list c, b, a, removing b stops at c's nextSibling and stores a there.
    // The cast relies on node standing first in PXML_DOM_Attribute.
    PXML_DOM_Attribute **link = &e->firstAttribute;
    while (*link != nullptr && *link != a)
        link = reinterpret_cast<PXML_DOM_Attribute **>(&(*link)->node.nextSibling);
    if (*link == a)
        *link = nextAttr(a);
    // Cleared after the list has been joined, since nextAttr reads it; the null ownerElement lets
    // the attribute be added again.
    a->node.nextSibling = nullptr;
    a->ownerElement = nullptr;
}

// New attributes go to the head. Replacing one through the map therefore moves it to the newest
// place, which the DOM writer writes last when it does not sort.
void pushAttr(PXML_DOM_Element *e, PXML_DOM_Attribute *a)
{
    a->node.nextSibling = e->firstAttribute != nullptr ? &e->firstAttribute->node : nullptr;
    e->firstAttribute = a;
    a->ownerElement = e;
}

// Compares the full name with its prefix and takes no notice of namespaces: "p:id" and "q:id"
// differ even with the same URI.
PXML_DOM_Attribute *findByName(Node *e, const PLang_UChar *name)
{
    for (PXML_DOM_Attribute *a = asElement(e)->firstAttribute; a != nullptr; a = nextAttr(a))
        if (pxml::uequal(a->node.name, name))
            return a;
    return nullptr;
}

PXML_DOM_Attribute *findByNS(Node *e, const PLang_UChar *ns, const PLang_UChar *local)
{
    // Attributes without nsInfo are passed over, so one created without a URI has to be looked up
    // by name.
    for (PXML_DOM_Attribute *a = asElement(e)->firstAttribute; a != nullptr; a = nextAttr(a))
        if (a->nsInfo != nullptr && pxml::uequal(a->nsInfo->namespaceURI, ns) &&
            pxml::uequal(a->nsInfo->localName, local))
            return a;
    return nullptr;
}

DM_Status checkMap(Node *m) { return !isKind(m, PXML_DOM_ELEMENT) ? PXML_DOM_E_NOT_SUPPORTED : PLANG_OK; }

DM_Status addChecks(Node *m, Node *attr)
{
    if (checkMap(m) != PLANG_OK)
        return PXML_DOM_E_NOT_SUPPORTED;
    if (attr == nullptr)
        return PXML_DOM_E_NULL;
    // Tested before the kind, so a node of another document gives PXML_DOM_E_WRONG_DOCUMENT
    // whatever its type.
    if (attr->ownerDocument != m->ownerDocument)
        return PXML_DOM_E_WRONG_DOCUMENT;
    if (attr->type != PXML_DOM_ATTRIBUTE)
        return PXML_DOM_E_HIERARCHY;
    // An attribute has a single nextSibling and can stand in one list. One already on this same
    // element is refused too, so it must be removed first.
    if (asAttr(attr)->ownerElement != nullptr)
        return PXML_DOM_E_IN_USE;
    return PLANG_OK;
}

// Settles who owns a displaced attribute: the caller when replaced is given, which is set to null
// if nothing was displaced; otherwise it is freed here.
void handOver(PXML_DOM_Attribute *old, Node **replaced)
{
    if (replaced != nullptr)
        *replaced = old != nullptr ? &old->node : nullptr;
    else if (old != nullptr)
        freeOne(&old->node);
}

// Takes `a` out of `e`; a default comes back at once as a fresh copy.
DM_Status removeAttr(PXML_DOM_Element *e, PXML_DOM_Attribute *a, Node **out)
{
    if (e->node.access == PXML_DOM_READ_ONLY)
        return PXML_DOM_E_READ_ONLY;
    if (a == nullptr)
        return PXML_DOM_E_NOT_FOUND;
    PXML_DOM_Attribute *copy = nullptr;
    // A default is copied before the old one is unlinked, so an out-of-memory return leaves the
    // element as it was.
    if (!a->specified) {
        copy = asAttr(newNode(sizeof(PXML_DOM_Attribute), PXML_DOM_ATTRIBUTE, PXML_DOM_MODIFIABLE,
                              pxml::ucopyz(a->node.name), a->node.ownerDocument, a->node.ops));
        if (copy == nullptr)
            return PXML_E_NO_MEMORY;
        copy->node.value = pxml::ucopyz(a->node.value);
        if (a->nsInfo != nullptr &&
            (copy->nsInfo = static_cast<PXML_DOM_NSInfo *>(std::calloc(1, sizeof(PXML_DOM_NSInfo)))) != nullptr) {
            copy->nsInfo->prefix = pxml::ucopyz(a->nsInfo->prefix);
            copy->nsInfo->namespaceURI = pxml::ucopyz(a->nsInfo->namespaceURI);
            copy->nsInfo->localName = pxml::ucopyz(a->nsInfo->localName);
        }
        if (copy->node.name == nullptr || (a->node.value != nullptr && copy->node.value == nullptr) ||
            (a->nsInfo != nullptr && copy->nsInfo == nullptr)) {
            freeOne(&copy->node);
            return PXML_E_NO_MEMORY;
        }
    }
    unlinkAttr(e, a);
    if (copy != nullptr)
        pushAttr(e, copy);
    handOver(a, out);
    return PLANG_OK;
}

} // namespace

// ---- element operations ----

DM_Status PXML_DOM_Element_getAttribute_FI(Node *e, const PLang_UChar *name, CStr *out)
{
    if (!isKind(e, PXML_DOM_ELEMENT) || name == nullptr || out == nullptr)
        return PXML_DOM_E_NULL;
    // An absent attribute gives null with PLANG_OK. The string is the node's own and is freed when
    // the value is next set.
    PXML_DOM_Attribute *a = findByName(e, name);
    *out = a != nullptr ? a->node.value : nullptr;
    return PLANG_OK;
}

DM_Status PXML_DOM_Element_setAttribute_FI(Node *e, PLang_UChar *name, PLang_UChar *value)
{
    if (!isKind(e, PXML_DOM_ELEMENT) || name == nullptr || value == nullptr)
        return PXML_DOM_E_NULL;
    if (e->access == PXML_DOM_READ_ONLY)
        return PXML_DOM_E_READ_ONLY;
    if (!PXML_Utils_isQualifiedName(name))
        return PXML_DOM_E_INVALID_NAME;
    // An existing attribute keeps its node and its place in the list and receives the new value.
    // Its old name stays, so the equal one passed in is freed: on success both strings belong to
    // the element.
    if (PXML_DOM_Attribute *a = findByName(e, name)) {
        std::free(a->node.value);
        a->node.value = value;
        std::free(name);
        return PLANG_OK;
    }
    Node *attr = nullptr;
    DM_Status st = PXML_DOM_Attribute_createAttributeNS(e->ownerDocument, nullptr, name, &attr);
    if (st != PLANG_OK)
        return st;
    attr->value = value;
    // findByName found no namesake, so nothing can be displaced and null is passed for it. If the
    // map refuses the node, name and value go back to the caller.
    if ((st = PXML_DOM_NamedNodeMap_setNamedItem(e, attr, nullptr)) != PLANG_OK)
        disownAndFree(asAttr(attr));
    return st;
}

// With no place to return it, removeAttr frees the attribute. An absent name gives
// PXML_DOM_E_NOT_FOUND.
DM_Status PXML_DOM_Element_removeAttribute_FI(Node *e, const PLang_UChar *name)
{
    return PXML_DOM_NamedNodeMap_removeNamedItem(e, name, nullptr);
}

DM_Status PXML_DOM_Element_getAttributeNode_FI(Node *e, const PLang_UChar *name, Node **out)
{
    return PXML_DOM_NamedNodeMap_getNamedItem(e, name, out);
}

// The namespace form falls back on plain names for an attribute without nsInfo, so this one
// function can fill two slots of kElementOps.
DM_Status PXML_DOM_Element_setAttributeNode_FI(Node *e, Node *attr, Node **replaced)
{
    return PXML_DOM_NamedNodeMap_setNamedItemNS(e, attr, replaced);
}

DM_Status PXML_DOM_Element_removeAttributeNode_FI(Node *e, Node *attr, Node **out)
{
    if (!isKind(e, PXML_DOM_ELEMENT) || !isKind(attr, PXML_DOM_ATTRIBUTE) || out == nullptr)
        return PXML_DOM_E_NULL;
    // Only this element's own node: a namesake elsewhere is not ours to take.
    if (asAttr(attr)->ownerElement != asElement(e))
        return PXML_DOM_E_NOT_FOUND;
    return removeAttr(asElement(e), asAttr(attr), out);
}

DM_Status PXML_DOM_Element_getElementsByTagName_FI(Node *e, const PLang_UChar *name, PXML_DOM_NodeList **out)
{
    if (name == nullptr)
        return PXML_DOM_E_NULL;
    return PXML_DOM_NodeList_createNodeList(e, nullptr, nullptr, name, out);
}

DM_Status PXML_DOM_Element_getAttributeNS_FI(Node *e, const PLang_UChar *ns, const PLang_UChar *local, CStr *out)
{
    if (!isKind(e, PXML_DOM_ELEMENT) || local == nullptr || out == nullptr)
        return PXML_DOM_E_NULL;
    PXML_DOM_Attribute *a = findByNS(e, ns, local);
    *out = a != nullptr ? a->node.value : nullptr;
    return PLANG_OK;
}

DM_Status PXML_DOM_Element_setAttributeNS_FI(Node *e, PLang_UChar *ns, PLang_UChar *qname, PLang_UChar *value)
{
    if (!isKind(e, PXML_DOM_ELEMENT) || qname == nullptr || value == nullptr)
        return PXML_DOM_E_NULL;
    if (e->access == PXML_DOM_READ_ONLY)
        return PXML_DOM_E_READ_ONLY;
    // The lookup compares the local name with the whole qualified name.
    if (PXML_DOM_Attribute *a = findByNS(e, ns, qname)) {
        PLang_UChar *prefix = nullptr;
        DM_Status st = PXML_Utils_getPrefix(qname, &prefix);
        if (st != PLANG_OK && st != PLANG_E_NOT_FOUND)
            return st;
        std::free(a->nsInfo->prefix);
        a->nsInfo->prefix = prefix;
        std::free(a->node.value);
        a->node.value = value;
        // The node keeps its own name and URI, so the passed ones are freed; success takes over
        // the three strings on either path.
        std::free(qname);
        std::free(ns);
        return PLANG_OK;
    }
    // A prefixed name such as "p:id" does not equal the stored local name "id", so it comes here
    // even when the attribute exists. setNamedItemNS then finds that one by URI and "id" and
    // returns it in old.
    Node *attr = nullptr;
    // Called through the document's table for its name check, which the plain create function
    // lacks.
    DM_Status st = kDocumentOps.createAttributeNS(e->ownerDocument, ns, qname, &attr);
    if (st != PLANG_OK)
        return st;
    attr->value = value;
    Node *old = nullptr;
    if ((st = PXML_DOM_NamedNodeMap_setNamedItemNS(e, attr, &old)) != PLANG_OK) {
        disownAndFree(asAttr(attr));
        return st;
    }
    // old is null unless an attribute was displaced; a displaced one is unlinked by now and has no
    // other owner.
    destroyTree(old);
    return PLANG_OK;
}

// Takes the local name before the URI, unlike the other operations here. Both have one type, so
// swapped arguments compile.
DM_Status PXML_DOM_Element_removeAttributeNS_FI(Node *e, const PLang_UChar *local, const PLang_UChar *ns)
{
    return PXML_DOM_NamedNodeMap_removeNamedItemNS(e, ns, local, nullptr);
}

DM_Status PXML_DOM_Element_getAttributeNodeNS_FI(Node *e, const PLang_UChar *ns, const PLang_UChar *local, Node **out)
{
    return PXML_DOM_NamedNodeMap_getNamedItemNS(e, ns, local, out);
}

DM_Status PXML_DOM_Element_getElementsByTagNameNS_FI(Node *e, const PLang_UChar *ns, const PLang_UChar *local,
                                                     PXML_DOM_NodeList **out)
{
    if (ns == nullptr || local == nullptr)
        return PXML_DOM_E_NULL;
    return PXML_DOM_NodeList_createNodeList(e, ns, local, nullptr, out);
}

uint32_t PXML_DOM_Element_hasAttribute_FI(Node *e, const PLang_UChar *name)
{
    return isKind(e, PXML_DOM_ELEMENT) && findByName(e, name) != nullptr ? 1 : 0;
}

uint32_t PXML_DOM_Element_hasAttributeNS_FI(Node *e, const PLang_UChar *ns, const PLang_UChar *local)
{
    return isKind(e, PXML_DOM_ELEMENT) && findByNS(e, ns, local) != nullptr ? 1 : 0;
}

DM_Status PXML_DOM_Element_getTagName_FI(Node *e, CStr *out) { return getStr(e, e != nullptr ? e->name : nullptr, out); }

DM_Status PXML_DOM_Element_destroyElement_FI(Node *e) { return destroyTree(e); }

// ---- attribute operations ----

DM_Status PXML_DOM_Attribute_getName_FI(Node *a, CStr *out) { return getStr(a, a != nullptr ? a->name : nullptr, out); }

uint32_t PXML_DOM_Attribute_getSpecified_FI(Node *a) { return isKind(a, PXML_DOM_ATTRIBUTE) ? asAttr(a)->specified : 0; }

DM_Status PXML_DOM_Attribute_getValue_FI(Node *a, CStr *out)
{
    return getStr(a, a != nullptr ? a->value : nullptr, out);
}

// An attribute not attached to an element gives null and PLANG_OK.
DM_Status PXML_DOM_Attribute_getOwnerElement_FI(Node *a, Node **out)
{
    if (!isKind(a, PXML_DOM_ATTRIBUTE) || out == nullptr)
        return PXML_DOM_E_NULL;
    *out = asAttr(a)->ownerElement != nullptr ? &asAttr(a)->ownerElement->node : nullptr;
    return PLANG_OK;
}

// The node takes value over without copying; after an error it is still the caller's.
DM_Status PXML_DOM_Attribute_setValue_FI(Node *a, PLang_UChar *value)
{
    if (a == nullptr || value == nullptr)
        return PXML_DOM_E_NULL;
    if (a->access == PXML_DOM_READ_ONLY)
        return PXML_DOM_E_READ_ONLY;
    std::free(a->value);
    a->value = value;
    return PLANG_OK;
}

DM_Status PXML_DOM_Attribute_destroyAttribute_FI(Node *a) { return destroyTree(a); }

const PXML_DOM_ElementOps kElementOps = {
    PXML_DOM_COMMON_SLOTS,
    PXML_DOM_Element_getAttribute_FI,
    PXML_DOM_Element_setAttribute_FI,
    PXML_DOM_Element_removeAttribute_FI,
    PXML_DOM_Element_getAttributeNode_FI,
    PXML_DOM_Element_setAttributeNode_FI,
    PXML_DOM_Element_removeAttributeNode_FI,
    PXML_DOM_Element_getElementsByTagName_FI,
    PXML_DOM_Element_getAttributeNS_FI,
    PXML_DOM_Element_setAttributeNS_FI,
    PXML_DOM_Element_removeAttributeNS_FI,
    PXML_DOM_Element_getAttributeNodeNS_FI,
    PXML_DOM_Element_setAttributeNode_FI,
    PXML_DOM_Element_getElementsByTagNameNS_FI,
    PXML_DOM_Element_hasAttribute_FI,
    PXML_DOM_Element_hasAttributeNS_FI,
    PXML_DOM_Element_getTagName_FI,
    PXML_DOM_Element_destroyElement_FI,
};

const PXML_DOM_AttributeOps kAttributeOps = {
    PXML_DOM_COMMON_SLOTS,
    PXML_DOM_Attribute_getName_FI,
    PXML_DOM_Attribute_getSpecified_FI,
    PXML_DOM_Attribute_getValue_FI,
    PXML_DOM_Attribute_getOwnerElement_FI,
    PXML_DOM_Attribute_setValue_FI,
    PXML_DOM_Attribute_destroyAttribute_FI,
};

} // namespace pxmldom

using namespace pxmldom;

extern "C" {

// Checks that prefix and URI agree but not the syntax of the name; the document's createElement
// and createElementNS do that before calling.
DM_Status PXML_DOM_Element_createElementNS(PXML_DOM_Node *doc, PLang_UChar *ns, PLang_UChar *qname,
                                           PXML_DOM_Node **out)
{
    return createNamed(doc, ns, qname, false, out);
}

DM_Status PXML_DOM_Attribute_createAttributeNS(PXML_DOM_Node *doc, PLang_UChar *ns, PLang_UChar *qname,
                                               PXML_DOM_Node **out)
{
    return createNamed(doc, ns, qname, true, out);
}

DM_Status PXML_DOM_NamedNodeMap_getLength(PXML_DOM_NamedNodeMap *m, uint32_t *out)
{
    if (checkMap(m) != PLANG_OK)
        return PXML_DOM_E_NOT_SUPPORTED;
    if (out == nullptr)
        return PXML_DOM_E_NULL;
    // No count is stored, so there is none to keep in step; the cost grows with the list.
    uint32_t n = 0;
    for (PXML_DOM_Attribute *a = asElement(m)->firstAttribute; a != nullptr; a = nextAttr(a))
        ++n;
    *out = n;
    return PLANG_OK;
}

DM_Status PXML_DOM_NamedNodeMap_getItem(PXML_DOM_NamedNodeMap *m, uint32_t index, PXML_DOM_Node **out)
{
    if (checkMap(m) != PLANG_OK)
        return PXML_DOM_E_NOT_SUPPORTED;
    if (out == nullptr)
        return PXML_DOM_E_NULL;
    // Index 0 is the attribute added last, and an addition shifts the others up by one. An index
    // past the end gives null with PLANG_OK.
    PXML_DOM_Attribute *a = asElement(m)->firstAttribute;
    for (uint32_t i = 0; a != nullptr && i < index; ++i)
        a = nextAttr(a);
    *out = a != nullptr ? &a->node : nullptr;
    return PLANG_OK;
}

DM_Status PXML_DOM_NamedNodeMap_getNamedItem(PXML_DOM_NamedNodeMap *m, const PLang_UChar *name, PXML_DOM_Node **out)
{
    if (checkMap(m) != PLANG_OK)
        return PXML_DOM_E_NOT_SUPPORTED;
    if (name == nullptr || out == nullptr)
        return PXML_DOM_E_NULL;
    PXML_DOM_Attribute *a = findByName(m, name);
    *out = a != nullptr ? &a->node : nullptr;
    return PLANG_OK;
}

DM_Status PXML_DOM_NamedNodeMap_getNamedItemNS(PXML_DOM_NamedNodeMap *m, const PLang_UChar *ns,
                                               const PLang_UChar *local, PXML_DOM_Node **out)
{
    if (checkMap(m) != PLANG_OK)
        return PXML_DOM_E_NOT_SUPPORTED;
    if (local == nullptr || out == nullptr)
        return PXML_DOM_E_NULL;
    PXML_DOM_Attribute *a = findByNS(m, ns, local);
    *out = a != nullptr ? &a->node : nullptr;
    return PLANG_OK;
}

DM_Status PXML_DOM_NamedNodeMap_setNamedItem(PXML_DOM_NamedNodeMap *m, PXML_DOM_Node *attr, PXML_DOM_Node **replaced)
{
    DM_Status st = addChecks(m, attr);
    if (st != PLANG_OK)
        return st;
    // attr cannot be old itself, because addChecks has refused an attribute that already has an
    // owner. Unlinking the namesake keeps it from standing beside the new one.
    PXML_DOM_Attribute *old = findByName(m, attr->name);
    if (old != nullptr)
        unlinkAttr(asElement(m), old);
    pushAttr(asElement(m), asAttr(attr));
    handOver(old, replaced);
    return PLANG_OK;
}

DM_Status PXML_DOM_NamedNodeMap_setNamedItemNS(PXML_DOM_NamedNodeMap *m, PXML_DOM_Node *attr,
                                               PXML_DOM_Node **replaced)
{
    DM_Status st = addChecks(m, attr);
    if (st != PLANG_OK)
        return st;
    PXML_DOM_NSInfo *info = asAttr(attr)->nsInfo;
    if (info == nullptr)
        return PXML_DOM_NamedNodeMap_setNamedItem(m, attr, replaced);
    PXML_DOM_Attribute *old = findByNS(m, info->namespaceURI, info->localName);
    if (old != nullptr)
        unlinkAttr(asElement(m), old);
    pushAttr(asElement(m), asAttr(attr));
    handOver(old, replaced);
    return PLANG_OK;
}

DM_Status PXML_DOM_NamedNodeMap_removeNamedItem(PXML_DOM_NamedNodeMap *m, const PLang_UChar *name,
                                                PXML_DOM_Node **out)
{
    if (checkMap(m) != PLANG_OK)
        return PXML_DOM_E_NOT_SUPPORTED;
    if (name == nullptr)
        return PXML_DOM_E_NULL;
    // A read-only element is reported before a missing name, as removeAttr tests in that order. A
    // removed default is replaced by its copy, so the name may still be present afterwards.
    return removeAttr(asElement(m), findByName(m, name), out);
}

DM_Status PXML_DOM_NamedNodeMap_removeNamedItemNS(PXML_DOM_NamedNodeMap *m, const PLang_UChar *ns,
                                                  const PLang_UChar *local, PXML_DOM_Node **out)
{
    if (checkMap(m) != PLANG_OK)
        return PXML_DOM_E_NOT_SUPPORTED;
    if (local == nullptr)
        return PXML_DOM_E_NULL;
    // findByNS skips attributes without nsInfo, so those come back as PXML_DOM_E_NOT_FOUND here
    // and need removeNamedItem.
    return removeAttr(asElement(m), findByNS(m, ns, local), out);
}

} // extern "C"
