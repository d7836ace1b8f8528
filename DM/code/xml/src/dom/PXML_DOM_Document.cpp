// Documents, document types, character data, processing instructions,
// entity references and fragments, with the operation tables of these kinds.
#include "DomInternal.hpp"

namespace pxmldom {

namespace {

const PLang_UChar *orEmpty(const PLang_UChar *s)
{
    // Shared static storage: it must not be freed or written to, so a node value is made from a
    // copy of it.
    static const PLang_UChar kEmpty[] = {0};
    return s != nullptr ? s : kEmpty;
}

// A new string: the first `keep` units of `s`, then `insert`, then `s` from `resume`.
PLang_UChar *splice(const PLang_UChar *s, uint32_t keep, const PLang_UChar *insert, uint32_t resume)
{
    uint32_t n = pxml::ulen(s), m = pxml::ulen(insert);
    // Needs resume <= n, or the unsigned difference wraps; checkData and clampEnd see to that.
    // With s "abcdef", keep 2, insert "XY" and resume 4 the parts are "ab", "XY" and "ef": 2 + 2 +
    // 2 units, plus the terminator.
    size_t total = static_cast<size_t>(keep) + m + (n - resume);
    auto *out = static_cast<PLang_UChar *>(std::malloc((total + 1) * sizeof(PLang_UChar)));
    if (out == nullptr)
        return nullptr;
    std::memcpy(out, s, keep * sizeof(PLang_UChar));
    // deleteData passes a null insert, and memcpy must not be given a null pointer even for zero
    // bytes.
    std::memcpy(out + keep, orEmpty(insert), m * sizeof(PLang_UChar));
    std::memcpy(out + keep + m, s + resume, (static_cast<size_t>(n) - resume) * sizeof(PLang_UChar));
    out[total] = 0;
    return out;
}

// Gate shared by the operations that edit at an offset. An offset equal to the length passes, so
// text can be inserted at the very end; one beyond it is PXML_DOM_E_INDEX.
DM_Status checkData(Node *c, uint32_t offset)
{
    if (c == nullptr || c->value == nullptr)
        return PXML_DOM_E_NULL;
    if (c->access == PXML_DOM_READ_ONLY)
        return PXML_DOM_E_READ_ONLY;
    return offset > pxml::ulen(c->value) ? PXML_DOM_E_INDEX : PLANG_OK;
}

DM_Status replaceValue(Node *c, PLang_UChar *v)
{
    // A null here is a failed splice. The old value is still in place then, so the node stays
    // usable.
    if (v == nullptr)
        return PXML_E_NO_MEMORY;
    std::free(c->value);
    // The pointer itself is stored, so v must be memory that std::free accepts, and it belongs to
    // the node from here on.
    c->value = v;
    return PLANG_OK;
}

// Turns offset and count into an end position no greater than the length. With 5 units and offset
// 3, count 10 exceeds the 2 left and gives 5, while count 1 gives 4. Comparing with n - offset
// avoids overflow in offset + count, but needs offset <= n checked beforehand.
uint32_t clampEnd(const Node *c, uint32_t offset, uint32_t count)
{
    uint32_t n = pxml::ulen(c->value);
    return count > n - offset ? n : offset + count;
}

// Tests out as well as the kind. The callers report either failure as PXML_DOM_E_NULL, so a node
// of the wrong kind looks like a null argument to them.
bool isDocument(Node *d, Node **out) { return isKind(d, PXML_DOM_DOCUMENT) && out != nullptr; }

} // namespace

// ---- character data ----

DM_Status PXML_DOM_CharacterData_subStringData_FI(Node *c, uint32_t offset, uint32_t count, PLang_UChar **out)
{
    if (c == nullptr || c->value == nullptr || out == nullptr)
        return PXML_DOM_E_NULL;
    // Does not go through checkData, because reading from a read-only node is allowed.
    if (offset > pxml::ulen(c->value))
        return PXML_DOM_E_INDEX;
    // An offset at the very end yields a new empty string, not an error. The caller owns the copy.
    uint32_t end = clampEnd(c, offset, count);
    *out = pxml::ucopy(c->value + offset, end - offset);
    return *out != nullptr ? PLANG_OK : PXML_E_NO_MEMORY;
}

// Takes over s on success alone: the text was copied into the new value, so s is freed here. On
// failure s still belongs to the caller.
DM_Status PXML_DOM_CharacterData_appendData_FI(Node *c, PLang_UChar *s)
{
    if (s == nullptr)
        return PXML_DOM_E_NULL;
    DM_Status st = checkData(c, 0);
    if (st != PLANG_OK)
        return st;
    uint32_t n = pxml::ulen(c->value);
    if ((st = replaceValue(c, splice(c->value, n, s, n))) == PLANG_OK)
        std::free(s);
    return st;
}

// Keep and resume are the same offset, so nothing of the old text is lost: "abcd" at 2 with "XY"
// gives "abXYcd". Unlike appendData this leaves s to the caller.
DM_Status PXML_DOM_CharacterData_insertData_FI(Node *c, uint32_t offset, const PLang_UChar *s)
{
    if (s == nullptr)
        return PXML_DOM_E_NULL;
    DM_Status st = checkData(c, offset);
    return st != PLANG_OK ? st : replaceValue(c, splice(c->value, offset, s, offset));
}

// A splice with nothing to insert: "abcdef" with offset 1 and count 2 resumes at 3 and becomes
// "adef".
DM_Status PXML_DOM_CharacterData_deleteData_FI(Node *c, uint32_t offset, uint32_t count)
{
    DM_Status st = checkData(c, offset);
    return st != PLANG_OK ? st : replaceValue(c, splice(c->value, offset, nullptr, clampEnd(c, offset, count)));
}

// Removal and insertion share one new string, so running out of memory cannot leave the text half
// edited. clampEnd is evaluated after checkData has accepted the offset, which its subtraction
// needs.
DM_Status PXML_DOM_CharacterData_replaceData_FI(Node *c, uint32_t offset, uint32_t count, const PLang_UChar *s)
{
    if (s == nullptr)
        return PXML_DOM_E_NULL;
    DM_Status st = checkData(c, offset);
    return st != PLANG_OK ? st : replaceValue(c, splice(c->value, offset, s, clampEnd(c, offset, count)));
}

// The argument is evaluated before getStr can look at c, hence the null test here; the getters for
// names and instruction data follow the same pattern.
DM_Status PXML_DOM_CharacterData_getdata_FI(Node *c, CStr *out) { return getStr(c, c != nullptr ? c->value : nullptr, out); }

// Stores s without copying it. On an error return s remains the caller's. Processing instructions
// use this for their data too, as that also lives in value.
DM_Status PXML_DOM_CharacterData_setdata_FI(Node *c, PLang_UChar *s)
{
    if (c == nullptr || s == nullptr)
        return PXML_DOM_E_NULL;
    if (c->access == PXML_DOM_READ_ONLY)
        return PXML_DOM_E_READ_ONLY;
    return replaceValue(c, s);
}

// Counts 16-bit units, so a surrogate pair adds 2.
DM_Status PXML_DOM_CharacterData_getLength_FI(Node *c, uint32_t *out)
{
    if (c == nullptr || out == nullptr)
        return PXML_DOM_E_NULL;
    *out = pxml::ulen(c->value);
    return PLANG_OK;
}

// Cuts t at offset and returns the rest as a new node of the same kind: "hello" at 2 leaves "he"
// in t and "llo" in the new one. An offset of 0 or of the full length is allowed and leaves one
// side empty.
DM_Status PXML_DOM_Text_splitText_FI(Node *t, uint32_t offset, Node **out)
{
    if (out == nullptr)
        return PXML_DOM_E_NULL;
    DM_Status st = checkData(t, offset);
    if (st != PLANG_OK)
        return st;
    uint32_t n = pxml::ulen(t->value);
    PLang_UChar *tail = pxml::ucopy(t->value + offset, n - offset);
    PLang_UChar *head = pxml::ucopy(t->value, offset);
    Node *fresh = nullptr;
    // Everything that can fail happens before t is touched. The new node is created last, so there
    // is no node to undo when one of the copies fails.
    if (tail == nullptr || head == nullptr || (st = newCharData(t, t->type, tail, &fresh)) != PLANG_OK) {
        std::free(tail);
        std::free(head);
        // st is still PLANG_OK when one of the copies failed, so that case gets its status here.
        return st != PLANG_OK ? st : PXML_E_NO_MEMORY;
    }
    std::free(t->value);
    t->value = head;
    // A text node outside a tree has no sibling list; the new node is then left for the caller to
    // place or destroy.
    if (t->parent != nullptr)
        linkAfter(t->parent, t, fresh);
    *out = fresh;
    return PLANG_OK;
}

// ---- processing instructions, document types ----

DM_Status PXML_DOM_ProcInstruction_getTarget_FI(Node *p, CStr *out) { return getStr(p, p != nullptr ? p->name : nullptr, out); }

DM_Status PXML_DOM_ProcInstruction_getData_FI(Node *p, CStr *out) { return getStr(p, p != nullptr ? p->value : nullptr, out); }

DM_Status PXML_DOM_ProcInstruction_setData_FI(Node *p, PLang_UChar *data) { return PXML_DOM_CharacterData_setdata_FI(p, data); }

DM_Status PXML_DOM_DocumentType_getName_FI(Node *t, CStr *out) { return getStr(t, t != nullptr ? t->name : nullptr, out); }

DM_Status PXML_DOM_DocumentType_getEntities_FI(Node *, void **) { return PXML_DOM_E_NOT_SUPPORTED; }

// Plain nodes are allocated without the document type's extra fields, so the kind is tested before
// asDocType is used; other kinds pass a null string to getStr. The next two getters do the same.
DM_Status PXML_DOM_DocumentType_getPublicId_FI(Node *t, CStr *out)
{
    return getStr(t, isKind(t, PXML_DOM_DOCUMENT_TYPE) ? asDocType(t)->publicId : nullptr, out);
}

DM_Status PXML_DOM_DocumentType_getSystemId_FI(Node *t, CStr *out)
{
    return getStr(t, isKind(t, PXML_DOM_DOCUMENT_TYPE) ? asDocType(t)->systemId : nullptr, out);
}

DM_Status PXML_DOM_DocumentType_getInternalSubset_FI(Node *t, CStr *out)
{
    return getStr(t, isKind(t, PXML_DOM_DOCUMENT_TYPE) ? asDocType(t)->internalSubset : nullptr, out);
}

DM_Status PXML_DOM_DocumentType_destroyDocumentType_FI(Node *t) { return destroyTree(t); }

DM_Status PXML_DOM_EntityRef_destroyEntityRef_FI(Node *n) { return destroyTree(n); }

DM_Status PXML_DOM_DocFragment_destroyDocFragment_FI(Node *n) { return destroyTree(n); }

// ---- document operations ----

DM_Status PXML_DOM_Document_createElement_FI(Node *d, PLang_UChar *name, Node **out)
{
    // The name syntax is checked here because createElementNS does not do so. On success the node
    // takes name over; on failure it stays with the caller.
    if (!isDocument(d, out) || name == nullptr)
        return PXML_DOM_E_NULL;
    if (!PXML_Utils_isQualifiedName(name))
        return PXML_DOM_E_INVALID_NAME;
    return PXML_DOM_Element_createElementNS(d, nullptr, name, out);
}

DM_Status PXML_DOM_Document_createDocumentFragment_FI(Node *d, Node **out)
{
    if (!isDocument(d, out))
        return PXML_DOM_E_NULL;
    return PXML_DOM_DocFragment_createDocumentFragment(d, out);
}

DM_Status PXML_DOM_Document_createTextNode_FI(Node *d, PLang_UChar *data, Node **out)
{
    return isDocument(d, out) ? PXML_DOM_Text_createText(d, data, out) : PXML_DOM_E_NULL;
}

DM_Status PXML_DOM_Document_createComment_FI(Node *d, PLang_UChar *data, Node **out)
{
    return isDocument(d, out) ? PXML_DOM_Comment_createComment(d, data, out) : PXML_DOM_E_NULL;
}

DM_Status PXML_DOM_Document_createCdataSection_FI(Node *d, PLang_UChar *data, Node **out)
{
    return isDocument(d, out) ? PXML_DOM_CDataSection_createCDataSection(d, data, out) : PXML_DOM_E_NULL;
}

DM_Status PXML_DOM_Document_createProcessingInstruction_FI(Node *d, PLang_UChar *target, PLang_UChar *data, Node **out)
{
    if (!isDocument(d, out) || target == nullptr)
        return PXML_DOM_E_NULL;
    if (!PXML_Utils_isQualifiedName(target))
        return PXML_DOM_E_INVALID_NAME;
    return PXML_DOM_ProcInstruction_createProcInstruction(d, target, data, out);
}

DM_Status PXML_DOM_Document_createAttribute_FI(Node *d, PLang_UChar *name, Node **out)
{
    if (!isDocument(d, out) || name == nullptr)
        return PXML_DOM_E_NULL;
    if (!PXML_Utils_isQualifiedName(name))
        return PXML_DOM_E_INVALID_NAME;
    return PXML_DOM_Attribute_createAttributeNS(d, nullptr, name, out);
}

DM_Status PXML_DOM_Document_createEntityReference_FI(Node *d, PLang_UChar *name, Node **out)
{
    if (!isDocument(d, out) || name == nullptr)
        return PXML_DOM_E_NULL;
    // The leading # of a numeric reference is skipped for the check but kept in the stored name,
    // where the DOM writer looks for it.
    if (!PXML_Utils_isQualifiedName(name[0] == '#' ? name + 1 : name))
        return PXML_DOM_E_INVALID_NAME;
    return PXML_DOM_EntityRef_createEntityRef(d, name, out);
}

DM_Status PXML_DOM_Document_getElementsByTagName_FI(Node *d, const PLang_UChar *name, PXML_DOM_NodeList **out)
{
    return PXML_DOM_Element_getElementsByTagName_FI(d, name, out);
}

DM_Status PXML_DOM_Document_createElementNS_FI(Node *d, PLang_UChar *ns, PLang_UChar *qname, Node **out)
{
    if (!isDocument(d, out) || qname == nullptr)
        return PXML_DOM_E_NULL;
    if (!PXML_Utils_isQualifiedName(qname))
        return PXML_DOM_E_INVALID_NAME;
    return PXML_DOM_Element_createElementNS(d, ns, qname, out);
}

DM_Status PXML_DOM_Document_createAttributeNS_FI(Node *d, PLang_UChar *ns, PLang_UChar *qname, Node **out)
{
    if (!isDocument(d, out) || qname == nullptr)
        return PXML_DOM_E_NULL;
    if (!PXML_Utils_isQualifiedName(qname))
        return PXML_DOM_E_INVALID_NAME;
    return PXML_DOM_Attribute_createAttributeNS(d, ns, qname, out);
}

DM_Status PXML_DOM_Document_getElementsByTagNameNS_FI(Node *d, const PLang_UChar *ns, const PLang_UChar *local,
                                                      PXML_DOM_NodeList **out)
{
    return PXML_DOM_Element_getElementsByTagNameNS_FI(d, ns, local, out);
}

DM_Status PXML_DOM_Document_getElementByID_FI(Node *, const PLang_UChar *, Node **) { return PXML_DOM_E_NOT_SUPPORTED; }

DM_Status PXML_DOM_Document_getDocType_FI(Node *d, Node **out)
{
    if (!isDocument(d, out))
        return PXML_DOM_E_NULL;
    *out = nullptr;
    // A missing document type is no error: out stays null. The loop stops at lastChild because the
    // last node's nextSibling is not taken to be null.
    for (Node *c = firstChild(d); c != nullptr; c = c == d->lastChild ? nullptr : c->nextSibling)
        if (c->type == PXML_DOM_DOCUMENT_TYPE) {
            *out = c;
            break;
        }
    return PLANG_OK;
}

DM_Status PXML_DOM_Document_getImplementation_FI(Node *d, PXML_DOM_Implementation **out)
{
    if (!isKind(d, PXML_DOM_DOCUMENT) || out == nullptr)
        return PXML_DOM_E_NULL;
    *out = asDoc(d)->implementation;
    return PLANG_OK;
}

// A document without a root element gives null and PLANG_OK, so callers must test the pointer as
// well as the status.
DM_Status PXML_DOM_Document_getDocumentElement_FI(Node *d, Node **out)
{
    if (!isDocument(d, out))
        return PXML_DOM_E_NULL;
    *out = asDoc(d)->documentElement != nullptr ? &asDoc(d)->documentElement->node : nullptr;
    return PLANG_OK;
}

DM_Status PXML_DOM_Document_destroyDocument_FI(Node *d) { return destroyTree(d); }

DM_Status PXML_DOM_Document_getVersion_FI(Node *d, CStr *out)
{
    return getStr(d, isKind(d, PXML_DOM_DOCUMENT) ? asDoc(d)->version : nullptr, out);
}

DM_Status PXML_DOM_Document_getEncoding_FI(Node *d, CStr *out)
{
    return getStr(d, isKind(d, PXML_DOM_DOCUMENT) ? asDoc(d)->encoding : nullptr, out);
}

uint32_t PXML_DOM_Document_isStandalone_FI(Node *d) { return isKind(d, PXML_DOM_DOCUMENT) ? asDoc(d)->standalone : 0; }

// Slots are filled by position, so this list must follow the member order of
// PXML_DOM_CharacterDataOps after the common slots.
#define PXML_DOM_CHARDATA_SLOTS                                                                                       \
    PXML_DOM_CharacterData_subStringData_FI, PXML_DOM_CharacterData_appendData_FI,                                   \
        PXML_DOM_CharacterData_insertData_FI, PXML_DOM_CharacterData_deleteData_FI,                                   \
        PXML_DOM_CharacterData_replaceData_FI, PXML_DOM_CharacterData_getdata_FI, PXML_DOM_CharacterData_setdata_FI, \
        PXML_DOM_CharacterData_getLength_FI

const PXML_DOM_CharacterDataOps kTextOps = {PXML_DOM_COMMON_SLOTS, PXML_DOM_CHARDATA_SLOTS, PXML_DOM_Text_splitText_FI};
const PXML_DOM_CharacterDataOps kCDataOps = {PXML_DOM_COMMON_SLOTS, PXML_DOM_CHARDATA_SLOTS,
                                             PXML_DOM_Text_splitText_FI};
// Comments have no split operation; the slot is null and must not be called.
const PXML_DOM_CharacterDataOps kCommentOps = {PXML_DOM_COMMON_SLOTS, PXML_DOM_CHARDATA_SLOTS, nullptr};
const PXML_DOM_ProcInstructionOps kPIOps = {PXML_DOM_COMMON_SLOTS, PXML_DOM_ProcInstruction_getTarget_FI,
                                            PXML_DOM_ProcInstruction_getData_FI, PXML_DOM_ProcInstruction_setData_FI};
// The public id, system id and internal subset getters share one signature, so a change of order
// here compiles without complaint and returns the wrong string.
const PXML_DOM_DocumentTypeOps kDocTypeOps = {
    PXML_DOM_COMMON_SLOTS,
    PXML_DOM_DocumentType_getName_FI,
    PXML_DOM_DocumentType_getEntities_FI,
    PXML_DOM_DocumentType_getEntities_FI,
    PXML_DOM_DocumentType_getPublicId_FI,
    PXML_DOM_DocumentType_getSystemId_FI,
    PXML_DOM_DocumentType_getInternalSubset_FI,
    PXML_DOM_DocumentType_destroyDocumentType_FI,
};
const PXML_DOM_ContainerOps kEntityRefOps = {PXML_DOM_COMMON_SLOTS, PXML_DOM_EntityRef_destroyEntityRef_FI};
const PXML_DOM_ContainerOps kFragmentOps = {PXML_DOM_COMMON_SLOTS, PXML_DOM_DocFragment_destroyDocFragment_FI};
const PXML_DOM_DocumentOps kDocumentOps = {
    PXML_DOM_COMMON_SLOTS,
    PXML_DOM_Document_createElement_FI,
    PXML_DOM_Document_createDocumentFragment_FI,
    PXML_DOM_Document_createTextNode_FI,
    PXML_DOM_Document_createComment_FI,
    PXML_DOM_Document_createCdataSection_FI,
    PXML_DOM_Document_createProcessingInstruction_FI,
    PXML_DOM_Document_createAttribute_FI,
    PXML_DOM_Document_createEntityReference_FI,
    PXML_DOM_Document_getElementsByTagName_FI,
    PXML_DOM_Document_createElementNS_FI,
    PXML_DOM_Document_createAttributeNS_FI,
    PXML_DOM_Document_getElementsByTagNameNS_FI,
    PXML_DOM_Document_getElementByID_FI,
    PXML_DOM_Document_getDocType_FI,
    PXML_DOM_Document_getImplementation_FI,
    PXML_DOM_Document_getDocumentElement_FI,
    PXML_DOM_Document_destroyDocument_FI,
    PXML_DOM_Document_getVersion_FI,
    PXML_DOM_Document_getEncoding_FI,
    PXML_DOM_Document_isStandalone_FI,
};

} // namespace pxmldom

using namespace pxmldom;

extern "C" {

DM_Status PXML_DOM_Text_createText(PXML_DOM_Node *doc, PLang_UChar *data, PXML_DOM_Node **out)
{
    return newCharData(doc, PXML_DOM_TEXT, data, out);
}

DM_Status PXML_DOM_CDataSection_createCDataSection(PXML_DOM_Node *doc, PLang_UChar *data, PXML_DOM_Node **out)
{
    return newCharData(doc, PXML_DOM_CDATA_SECTION, data, out);
}

DM_Status PXML_DOM_Comment_createComment(PXML_DOM_Node *doc, PLang_UChar *data, PXML_DOM_Node **out)
{
    return newCharData(doc, PXML_DOM_COMMENT, data, out);
}

// Null data becomes a fresh empty string, so value is non-null in a finished node. The node keeps
// target and data themselves, not copies.
DM_Status PXML_DOM_ProcInstruction_createProcInstruction(PXML_DOM_Node *doc, PLang_UChar *target, PLang_UChar *data,
                                                         PXML_DOM_Node **out)
{
    if (doc == nullptr || target == nullptr || out == nullptr)
        return PXML_DOM_E_NULL;
    // Node creation reads its operation table through g_PXML_DOM_Vtables, which is why this and
    // the create functions below first require initialised().
    if (!initialised())
        return PXML_E_STATE;
    PLang_UChar *value = data != nullptr ? data : pxml::ucopy(orEmpty(nullptr), 0);
    Node *n = value != nullptr ? newNode(sizeof(Node), PXML_DOM_PROCESSING_INSTRUCTION, PXML_DOM_MODIFIABLE, target,
                                         doc->type == PXML_DOM_DOCUMENT ? doc : doc->ownerDocument,
                                         &g_PXML_DOM_Vtables->processingInstruction->node)
                               : nullptr;
    if (n == nullptr) {
        // Frees the empty string made above but not the caller's data, which the caller keeps on
        // failure, as it does target.
        if (value != data)
            std::free(value);
        return PXML_E_NO_MEMORY;
    }
    n->value = value;
    *out = n;
    return PLANG_OK;
}

namespace {

// Takes name over on success alone, so the caller must deal with it after an error;
// createDocumentFragment frees the one it made.
DM_Status newContainer(Node *doc, uint32_t type, uint32_t access, PLang_UChar *name, const PXML_DOM_NodeOps *ops,
                       Node **out)
{
    Node *n = newNode(sizeof(Node), type, access, name, doc->type == PXML_DOM_DOCUMENT ? doc : doc->ownerDocument, ops);
    if (n == nullptr)
        return PXML_E_NO_MEMORY;
    *out = n;
    return PLANG_OK;
}

} // namespace

DM_Status PXML_DOM_EntityRef_createEntityRef(PXML_DOM_Node *doc, PLang_UChar *name, PXML_DOM_Node **out)
{
    if (doc == nullptr || name == nullptr || out == nullptr)
        return PXML_DOM_E_NULL;
    if (!initialised())
        return PXML_E_STATE;
    return newContainer(doc, PXML_DOM_ENTITY_REFERENCE, PXML_DOM_READ_ONLY, name,
                        &g_PXML_DOM_Vtables->entityReference->node, out);
}

DM_Status PXML_DOM_DocFragment_createDocumentFragment(PXML_DOM_Node *doc, PXML_DOM_Node **out)
{
    if (doc == nullptr || out == nullptr)
        return PXML_DOM_E_NULL;
    if (!initialised())
        return PXML_E_STATE;
    // The name is a heap copy because a node's name is freed with the node.
    PLang_UChar *name = pxml::ufromAscii("#document-fragment");
    if (name == nullptr)
        return PXML_E_NO_MEMORY;
    DM_Status st = newContainer(doc, PXML_DOM_DOCUMENT_FRAGMENT, PXML_DOM_MODIFIABLE, name,
                                &g_PXML_DOM_Vtables->documentFragment->node, out);
    if (st != PLANG_OK)
        std::free(name);
    return st;
}

DM_Status PXML_DOM_Document_createDocument(PXML_DOM_Implementation *impl, PXML_DOM_Node **out)
{
    if (out == nullptr)
        return PXML_DOM_E_NULL;
    if (!initialised())
        return PXML_E_STATE;
    PLang_UChar *name = pxml::ufromAscii("#document");
    Node *n = name != nullptr ? newNode(sizeof(PXML_DOM_Document), PXML_DOM_DOCUMENT, PXML_DOM_MODIFIABLE, name,
                                        nullptr, &g_PXML_DOM_Vtables->document->node)
                              : nullptr;
    if (n == nullptr) {
        std::free(name);
        return PXML_E_NO_MEMORY;
    }
    // A document is its own owner, set now because the node did not exist when newNode was called.
    // A loop that follows ownerDocument upwards therefore gets no null at the top.
    n->ownerDocument = n;
    asDoc(n)->implementation = impl;
    *out = n;
    return PLANG_OK;
}

DM_Status PXML_DOM_DocumentType_createDoctype(PXML_DOM_Implementation *impl, PLang_UChar *name, PLang_UChar *publicId,
                                              PLang_UChar *systemId, PXML_DOM_Node **out)
{
    if (name == nullptr || out == nullptr)
        return PXML_DOM_E_NULL;
    if (!initialised())
        return PXML_E_STATE;
    Node *n = newNode(sizeof(PXML_DOM_DocumentType), PXML_DOM_DOCUMENT_TYPE, PXML_DOM_READ_ONLY, name, nullptr,
                      &g_PXML_DOM_Vtables->documentType->node);
    if (n == nullptr)
        return PXML_E_NO_MEMORY;
    // Stored as given: either id may be null, and neither is copied. Assigning them after newNode
    // has succeeded means a failure leaves the strings with the caller.
    asDocType(n)->publicId = publicId;
    asDocType(n)->systemId = systemId;
    asDocType(n)->implementation = impl;
    *out = n;
    return PLANG_OK;
}

} // extern "C"
