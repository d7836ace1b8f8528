// The DTD validator's entry points: creating it over a DTD reader, the
// checks a parser calls at each event, default attributes and entities.
// The reader is PXML_DTD_Reader.cpp, the content-model matcher
// PXML_DTD_Match.cpp.
#include "DtdModel.hpp"
#include "EntryGuard.hpp"

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PLang_UString.h"
#include "PXML_Error.h"
#include "PXML_Internal.hpp"
#include "PXML_Utils.h"

using namespace pxml_dtd;

namespace {

// One constant table shared by the DTD validators; createDTDValidator hangs it on the head. The
// entries are positional and must follow the member order of PXML_ValidatorOps.
const PXML_ValidatorOps kDtdOps = {
    PXML_DTD_validateElement_FI, PXML_DTD_validateAttribute_FI, PXML_DTD_validateContent_FI,
    PXML_DTD_getDefaultAttribute_FI, PXML_DTD_resetDTDValidator_FI, PXML_DTD_destroyDTDValidator_FI,
    PXML_DTD_getEntity_FI, nullptr,
};

} // namespace

// Reads the entire DTD before returning, so a validator handed out is complete. Once the null
// checks are passed it owns the reader, and a failure status destroys it and leaves *validator
// null.
DM_Status PXML_DTD_createDTDValidator(const PLang_UChar *directory, PXML_Resolver resolver, uint32_t charset,
                                      uint32_t xml11, PIO_Reader *reader, void *memoryPool, PXML_Validator **validator)
{
    if (reader == nullptr || validator == nullptr)
        return PXML_E_NULL;
    *validator = nullptr;
    auto *d = new (std::nothrow) PXML_DTD();
    if (d == nullptr) {
        PIO_READER_OPS(reader)->destroy(reader);
        return PXML_E_NO_MEMORY;
    }
    // The caller is given the address of head, and the entry points cast their pointer back to
    // PXML_DTD. This works only while head is the first member.
    d->head.memoryPool = memoryPool;
    // Points into the object itself, so a PXML_DTD must not be copied or moved after this.
    d->head.elementStack = &d->stack;
    d->head.kind = PXML_VALIDATOR_DTD;
    d->head.ops = &kDtdOps;
    d->reader = reader;
    d->resolver = resolver;
    d->charset = charset;
    d->xml11 = xml11 != 0 ? 1 : 0;
    // fromZ turns both null and an empty string into an empty vector; the flag keeps the two
    // apart.
    d->hasBaseDirectory = directory != nullptr;
    d->baseDirectory = fromZ(directory);
    DM_Status st;
    // The declarations live in standard containers, which report lack of memory by throwing. Here
    // that becomes a status.
    try {
        st = readDTD(d);
    } catch (const std::bad_alloc &) {
        st = PXML_E_NO_MEMORY;
    }
    if (st != PLANG_OK) {
        // Frees the partly read declarations together with the reader, which d already holds.
        PXML_DTD_destroyDTDValidator_FI(d);
        return st;
    }
    *validator = &d->head;
    return PLANG_OK;
}

// Resolver, charset, xml11 and reader go only to the DTD kind. The schema kind gets the directory,
// the memory pool and its own copy of ns, or null when there is none.
DM_Status PXML_Validator_CreateValidator(uint32_t kind, const PLang_UChar *directory, PXML_Resolver resolver,
                                         uint32_t charset, uint32_t xml11, const PLang_UChar *ns, PIO_Reader *reader,
                                         void *memoryPool, PXML_Validator **validator)
{
    if (kind == PXML_VALIDATOR_DTD)
        return PXML_DTD_createDTDValidator(directory, resolver, charset, xml11, reader, memoryPool, validator);
    if (kind == PXML_VALIDATOR_SCHEMA) {
        PLang_UChar *target = nullptr;
        if (ns != nullptr && PLang_UString_copy(ns, PLANG_TO_END, &target) != PLANG_OK)
            return PXML_E_NO_MEMORY;
        return PXML_SchemaValidator_createSchemaValidator(directory, target, 0, memoryPool, validator);
    }
    return PLANG_OK;
}

// Matches by the name alone; the three unnamed strings are ignored. An event other than start or
// end gives PXML_E_ELEMENT_INVALID.
DM_Status PXML_DTD_validateElement_FI(void *v, const PLang_UChar *name, const PLang_UChar *, const PLang_UChar *,
                                      const PLang_UChar *, uint32_t event)
{
    if (v == nullptr)
        return PXML_E_NULL;
    try {
        if (event == PXML_VALIDATE_START)
            return startElement(dtd(v), name);
        if (event == PXML_VALIDATE_END)
            return endElement(dtd(v));
    } catch (const std::bad_alloc &) {
        return PXML_E_NO_MEMORY;
    }
    return PXML_E_ELEMENT_INVALID;
}

// Judges one attribute of the innermost open element, so the element's start must have been
// validated first. Undeclared names, bad values and repeats all give the same PXML_E_ATTRIBUTE.
DM_Status PXML_DTD_validateAttribute_FI(void *v, const PLang_UChar *name, const PLang_UChar *,
                                        const PLang_UChar *value)
{
    return pxml::guarded([&]() -> DM_Status {
        PXML_DTD *d = dtd(v);
        if (d == nullptr || value == nullptr || name == nullptr || d->stack.empty())
            return PXML_E_ATTRIBUTE;
        // While no attribute list has been seen, only the names "xml" and "xmlns" pass.
        if (!d->attlistSeen) {
            UStr n = fromZ(name);
            return n == ascii("xml") || n == ascii("xmlns") ? PLANG_OK : PXML_E_ATTRIBUTE;
        }
        PXML_DTD_ElementDecl *e = d->stack.back();
        if (e->attributes == nullptr)
            return PXML_E_ATTRIBUTE;
        // Takes the first declaration with this name. Its index is kept because it also selects
        // the mark in the open element's given list.
        size_t at = 0;
        while (at < e->attributes->size() && !equalsZ((*e->attributes)[at]->name, name))
            ++at;
        if (at == e->attributes->size())
            return PXML_E_ATTRIBUTE;
        PXML_DTD_AttributeDecl *found = (*e->attributes)[at];
        UStr val = fromZ(value);
        bool ok = true;
        // A #FIXED attribute must repeat its declared value exactly, and the type check below
        // still applies. CDATA, type 1, has no further check.
        if (found->defaultKind == 4)
            ok = val == found->defaultValue;
        if (ok && found->type == 4) {
            ok = false;
            for (const auto &x : found->enumeration)
                ok = ok || x == val;
        } else if (ok && found->type == 2) {
            ok = isName(d, val);
        } else if (ok && found->type == 3) {
            ok = isTokens(d, val);
        }
        // The mark catches an attribute given twice in one tag. It is set only after the value has
        // passed, and needs given to have one entry per declared attribute.
        uint8_t &given = d->open.back().given[at];
        if (!ok || given)
            return PXML_E_ATTRIBUTE;
        given = 1;
        return PLANG_OK;
    });
}

// Decides from the element's content type without looking at the text, so under a children-only
// model white space is refused like words. Outside an open element everything passes.
DM_Status PXML_DTD_validateContent_FI(void *v, const PLang_UChar *, const PLang_UChar *, uint32_t event)
{
    PXML_DTD *d = dtd(v);
    if (d == nullptr)
        return PXML_E_NULL;
    if (event != PXML_VALIDATE_TEXT && event != PXML_VALIDATE_CDATA)
        return PXML_E_STATE;
    if (d->stack.empty())
        return PLANG_OK;
    uint32_t type = d->stack.back()->contentType;
    return type == kEmpty || type == kChildren ? PXML_E_TEXT_NOT_ALLOWED : PLANG_OK;
}

// Lists the declared attributes that carry a value, plain default or #FIXED. It does not look at
// which ones the tag gave, so the caller has to leave those out. PLANG_OK with a null list means
// there are no defaults.
DM_Status PXML_DTD_getDefaultAttribute_FI(void *v, const PLang_UChar *elementName, PUtil_ArrayList **list)
{
    return pxml::guarded([&]() -> DM_Status {
        if (list != nullptr)
            *list = nullptr;
        PXML_DTD *d = dtd(v);
        if (d == nullptr || elementName == nullptr || list == nullptr || d->elements == nullptr)
            return PXML_E_NULL;
        auto it = d->elements->find(fromZ(elementName));
        // An undeclared element is reported as 1, apart from the error codes used for null and
        // memory.
        if (it == d->elements->end())
            return 1;
        PXML_DTD_ElementDecl *e = it->second;
        if (e->attributes == nullptr)
            return PLANG_OK;
        std::vector<const PXML_DTD_AttributeDecl *> picked;
        for (auto *a : *e->attributes) {
            if (a->defaultKind != 1 && a->defaultKind != 4)
                continue;
            // When several of these declarations share a name, the first one is kept.
            bool seen = false;
            for (auto *p : picked)
                seen = seen || p->name == a->name;
            if (!seen)
                picked.push_back(a);
        }
        if (picked.empty())
            return PLANG_OK;
        PUtil_ArrayList *out = nullptr;
        DM_Status st = PUtil_ArrayList_createArrayList(5, nullptr, nullptr, &out);
        if (st != PLANG_OK)
            return PXML_E_NO_MEMORY;
        for (auto *a : picked) {
            auto *info = static_cast<PXML_AttrInfo *>(std::calloc(1, sizeof(PXML_AttrInfo)));
            if (info != nullptr) {
                // copyZ returns zero-terminated copies, while valueLength counts only the text: a
                // default of "yes" has length 3.
                info->localName = copyZ(a->name);
                info->value = copyZ(a->defaultValue);
                info->valueLength = static_cast<uint32_t>(a->defaultValue.size());
            }
            if (info == nullptr || info->localName == nullptr || info->value == nullptr ||
                PUtil_ArrayList_add(out, info) != PLANG_OK) {
                // This record is not in the list yet, so it has to be released separately from it.
                PXML_PullParser_destroyAttrInfo(info);
                PXML_PullParser_destroyAttributeList(out);
                return PXML_E_NO_MEMORY;
            }
        }
        *list = out;
        return PLANG_OK;
    });
}

// Hands out a copy of the entity's text that the caller must free. An entity without text gives an
// empty string, so null from copyZ can only mean lack of memory. kind may be null.
DM_Status PXML_DTD_getEntity_FI(void *v, const PLang_UChar *name, uint32_t *kind, PLang_UChar **text)
{
    return pxml::guarded([&]() -> DM_Status {
        PXML_DTD *d = dtd(v);
        if (d == nullptr || name == nullptr || text == nullptr)
            return PXML_E_NULL;
        *text = nullptr;
        // No entity table at all and a name missing from the table are reported with different
        // codes.
        if (d->entities == nullptr)
            return PXML_E_ENTITY_DECL;
        auto it = d->entities->find(fromZ(name));
        if (it == d->entities->end())
            return PXML_E_ENTITY;
        if ((*text = copyZ(it->second->text)) == nullptr)
            return PXML_E_NO_MEMORY;
        if (kind != nullptr)
            *kind = it->second->kind;
        return PLANG_OK;
    });
}

// Sets the matching state back to pending and keeps the declarations, so the DTD need not be read
// again.
DM_Status PXML_DTD_resetDTDValidator_FI(void *v)
{
    PXML_DTD *d = dtd(v);
    if (d == nullptr || d->elements == nullptr)
        return PLANG_OK;
    for (auto &kv : *d->elements) {
        PXML_DTD_ElementDecl *e = kv.second;
        e->attributeState = kPending;
        if ((e->contentType == kMixed || e->contentType == kChildren) && e->model != nullptr) {
            e->model->count = 0;
            e->model->state = kPending;
        }
    }
    return PLANG_OK;
}

// Also cleans up after a failed read, so each table may still be null. Deleting an element
// declaration frees its model, attributes and automaton. The stack only borrows those
// declarations, so its vector goes with d and frees no elements.
DM_Status PXML_DTD_destroyDTDValidator_FI(void *v)
{
    PXML_DTD *d = dtd(v);
    if (d == nullptr)
        return PLANG_OK;
    if (d->entities != nullptr)
        for (auto &kv : *d->entities)
            delete kv.second;
    delete d->entities;
    if (d->elements != nullptr)
        for (auto &kv : *d->elements)
            delete kv.second;
    delete d->elements;
    if (d->reader != nullptr)
        PIO_READER_OPS(d->reader)->destroy(d->reader);
    delete d;
    return PLANG_OK;
}
