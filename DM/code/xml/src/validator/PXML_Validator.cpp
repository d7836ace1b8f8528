// The parser's side of validation: each event handed to the validator the
// parser holds.
#include "PXML_Validator.h"

#include <cstdlib>

#include "PLang_Status.h"
#include "PLang_UString.h"
#include "PXML_Utils.h"

namespace {

// The loop stops at the first difference or at the end of a, so the final comparison holds only
// when both strings ended together. With "id" and "idx" it stops at the terminator against 'x' and
// gives false.
bool sameText(const PLang_UChar *a, const PLang_UChar *b)
{
    for (; *a != 0 && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

// Compares whole qualified names, prefix included. The name obtained for each index is freed here
// on every pass, and one that can't be read counts as no match.
bool given(PXML_PullParser *p, const PLang_UChar *qname)
{
    for (uint32_t i = 0; i < p->attributeCount; ++i) {
        PLang_UChar *n = nullptr;
        bool same = p->ops->getAttributeName(p, i, &n) == PLANG_OK && n != nullptr &&
                    sameText(n, qname);
        std::free(n);
        if (same)
            return true;
    }
    return false;
}

// The declared defaults of attributes the tag does not carry join its list.
DM_Status addDefaults(PXML_PullParser *p, PXML_Validator *v, const PLang_UChar *element)
{
    PUtil_ArrayList *defaults = nullptr;
    if (element == nullptr)
        return PLANG_OK;
    // The status isn't looked at; a list that stays null means there is nothing to add.
    v->ops->getDefaultAttribute(v, element, &defaults);
    if (defaults == nullptr)
        return PLANG_OK;
    DM_Status st = PLANG_OK;
    for (uint32_t k = 0; k < defaults->size && st == PLANG_OK; ++k) {
        auto *a = static_cast<PXML_AttrInfo *>(defaults->items[k]);
        if (given(p, a->localName))
            continue;
        // The entry arrives with its qualified name in localName. It is split into new strings
        // before the old one is freed, so a failed split leaves the entry whole for the cleanup
        // loop.
        PLang_UChar *prefix = nullptr, *local = nullptr;
        if ((st = PXML_PullParser_SplitNSName(a->localName, &prefix, &local)) != PLANG_OK)
            break;
        std::free(a->localName);
        a->prefix = prefix;
        a->localName = local;
        if (p->attributeList == nullptr &&
            (st = PUtil_ArrayList_createArrayList(5, nullptr, nullptr, &p->attributeList)) != PLANG_OK)
            break;
        if ((st = PUtil_ArrayList_add(p->attributeList, a)) != PLANG_OK)
            break;
        // The parser's list now owns the entry. Clearing the slot keeps the cleanup loop from
        // destroying it a second time, while entries skipped as already given, or left over after
        // a failure, are still destroyed there.
        defaults->items[k] = nullptr;
        ++p->attributeCount;
    }
    for (uint32_t k = 0; k < defaults->size; ++k)
        PXML_PullParser_destroyAttrInfo(static_cast<PXML_AttrInfo *>(defaults->items[k]));
    defaults->size = 0;
    PUtil_ArrayList_destroyArrayList(defaults);
    // A failed split, list creation or append all come back as the same 1003, so callers can't
    // tell which step failed.
    return st == PLANG_OK ? PLANG_OK : 1003u;
}

// Exact, case-sensitive match of parser text with a plain literal. Null text matches nothing,
// which lets callers pass an absent prefix or namespace directly.
bool ascii(const PLang_UChar *s, const char *a)
{
    if (s == nullptr)
        return false;
    for (; *a != 0 && *s == static_cast<PLang_UChar>(*a); ++a, ++s) {
    }
    return *a == 0 && *s == 0;
}

const char kXsi[] = "http://www.w3.org/2001/XMLSchema-instance";

// A resolved namespace name decides alone, whatever the prefix: "i:type" counts if i is bound to
// the instance namespace, and "xsi:type" doesn't if xsi is bound elsewhere. The literal prefix is
// used only when no namespace name is set.
bool isXsi(const PXML_AttrInfo *a)
{
    return a->nsName != nullptr ? ascii(a->nsName, kXsi) : ascii(a->prefix, "xsi");
}

// Covers both forms: xmlns:p has the prefix xmlns, while the default declaration has no prefix and
// xmlns as its local name.
bool isNamespaceDecl(const PXML_AttrInfo *a)
{
    return ascii(a->prefix, "xmlns") || (a->prefix == nullptr && ascii(a->localName, "xmlns"));
}

// The result points into the parser's own list and must not be freed.
const PXML_AttrInfo *xsiAttribute(PXML_PullParser *p, const char *name)
{
    for (uint32_t i = 0; p->attributeList != nullptr && i < p->attributeList->size; ++i) {
        auto *a = static_cast<const PXML_AttrInfo *>(p->attributeList->items[i]);
        if (isXsi(a) && ascii(a->localName, name))
            return a;
    }
    return nullptr;
}

// Start tags, attributes, text and end tags for the schema kind, which wants
// local and namespace names and leaves the instance attributes to the tag.
DM_Status checkSchemaEvent(PXML_PullParser *p, PXML_Validator *v, uint32_t event)
{
    const PXML_PullParserOps *o = p->ops;
    DM_Status st = PLANG_OK;
    if (event == PXML_START_TAG) {
        PLang_UChar *local = nullptr, *ns = nullptr;
        const PXML_AttrInfo *type = xsiAttribute(p, "type"), *nil = xsiAttribute(p, "nil");
        if ((st = o->getLocalName(p, &local)) == PLANG_OK && (st = o->getNamespaceURI(p, &ns)) == PLANG_OK)
            st = v->ops->validateElement(v, local, ns, type != nullptr ? type->value : nullptr,
                                         nil != nullptr ? nil->value : nullptr, PXML_VALIDATE_START);
        // Declarations and instance attributes are skipped because they aren't part of the
        // element's declared content; type and nil already went in with the element.
        for (uint32_t i = 0; st == PLANG_OK && p->attributeList != nullptr && i < p->attributeList->size; ++i) {
            auto *a = static_cast<const PXML_AttrInfo *>(p->attributeList->items[i]);
            if (!isXsi(a) && !isNamespaceDecl(a))
                st = v->ops->validateAttribute(v, a->localName, a->nsName, a->value);
        }
        // Defaults join after the loop, so only attributes written in the tag are passed to
        // validateAttribute. The call needs local, which is freed just below.
        if (st == PLANG_OK)
            st = addDefaults(p, v, local);
        std::free(local);
        std::free(ns);
    } else if (event == PXML_END_TAG) {
        st = v->ops->validateElement(v, nullptr, nullptr, nullptr, nullptr, PXML_VALIDATE_END);
    } else if ((event == PXML_TEXT || event == PXML_CDSECT) && !o->isWhiteSpace(p)) {
        PLang_UChar *text = nullptr;
        if ((st = o->getText(p, &text)) == PLANG_OK && text != nullptr)
            st = v->ops->validateContent(v, nullptr, text,
                                         event == PXML_TEXT ? PXML_VALIDATE_TEXT : PXML_VALIDATE_CDATA);
        std::free(text);
    }
    return st;
}

} // namespace

// Keeps only the file name of location and appends it to localDirectory with no separator added,
// so the directory must end with its own. With "/a/" and "../s/po.xsd", slash becomes 5 and the
// result is "/a/po.xsd". The caller frees the path, which is null after any refusal past the
// argument check.
DM_Status PXML_Validator_schemaPath(const PLang_UChar *localDirectory, const PLang_UChar *location,
                                    PLang_UChar **path)
{
    if (location == nullptr || path == nullptr)
        return PXML_E_NULL;
    *path = nullptr;
    uint32_t n = 0, slash = 0, dn = 0;
    PLang_UString_length(location, &n);
    for (uint32_t i = 0; i < n; ++i)
        if (location[i] == '/' || location[i] == '\\')
            slash = i + 1;
    const PLang_UChar *file = location + slash;
    if (localDirectory == nullptr || localDirectory[0] == 0 || file[0] == 0 || ascii(file, ".") ||
        ascii(file, ".."))
        return PXML_E_NO_DTD_FILE;
    PLang_UString_length(localDirectory, &dn);
    // The limit leaves out the terminator: 200 units pass, 201 are refused.
    if (dn + (n - slash) > 200)
        return PLANG_E_RANGE;
    auto *out = static_cast<PLang_UChar *>(std::malloc((dn + n - slash + 1) * sizeof(PLang_UChar)));
    if (out == nullptr)
        return PXML_E_NO_MEMORY;
    for (uint32_t i = 0; i < dn; ++i)
        out[i] = localDirectory[i];
    // The bound is inclusive so that the terminator is copied too.
    for (uint32_t i = 0; i <= n - slash; ++i)
        out[dn + i] = file[i];
    *path = out;
    return PLANG_OK;
}

// Acts only when no validator is held yet and validation is 2; otherwise, or when the document
// names no schema, it reports success and changes nothing.
DM_Status PXML_Validator_selectSchema(PXML_PullParser *p)
{
    if (p == nullptr || p->validator != nullptr || p->param.validation != 2)
        return PLANG_OK;
    const PXML_AttrInfo *pair = xsiAttribute(p, "schemaLocation");
    const PXML_AttrInfo *bare = pair == nullptr ? xsiAttribute(p, "noNamespaceSchemaLocation") : nullptr;
    if (pair == nullptr && bare == nullptr)
        return PLANG_OK;
    PLang_UChar **tokens = nullptr;
    uint32_t count = 0;
    const PLang_UChar *ns = nullptr, *location = bare != nullptr ? bare->value : nullptr;
    if (pair != nullptr) {
        if (PXML_Utils_stringtoken(pair->value, &tokens, &count) != PLANG_OK)
            return PXML_E_NO_MEMORY;
        // Only the first pair is used: "urn:a a.xsd urn:b b.xsd" gives urn:a and a.xsd. A lone
        // token leaves location null, so the file error set below stands.
        if (count >= 2) {
            ns = tokens[0];
            location = tokens[1];
        }
    }
    DM_Status st = PXML_E_NO_DTD_FILE;
    PLang_UChar *path = nullptr;
    if (location != nullptr && (st = PXML_Validator_schemaPath(p->localDirectory, location, &path)) == PLANG_OK) {
        PXML_Validator *v = nullptr;
        // ns points into tokens, so the tokens and the path are released only after this call
        // returns.
        st = PXML_Validator_CreateValidator(PXML_VALIDATOR_SCHEMA, path, nullptr, p->charset, 0, ns, nullptr,
                                            p->memoryPool, &v);
        if (st == PLANG_OK)
            p->validator = v;
    }
    std::free(path);
    if (tokens != nullptr)
        PXML_Utils_destroyStrToken(tokens);
    return st;
}

// Without a validator every event passes. The schema kind is handled separately; other kinds get
// qualified names and no namespace.
DM_Status PXML_Validator_checkEvent(PXML_PullParser *p, uint32_t event)
{
    auto *v = static_cast<PXML_Validator *>(p != nullptr ? p->validator : nullptr);
    if (v == nullptr)
        return PLANG_OK;
    if (v->kind == PXML_VALIDATOR_SCHEMA)
        return checkSchemaEvent(p, v, event);
    const PXML_PullParserOps *o = p->ops;
    DM_Status st = PLANG_OK;
    if (event == PXML_START_TAG) {
        PLang_UChar *name = nullptr;
        if ((st = o->getName(p, &name)) == PLANG_OK)
            st = v->ops->validateElement(v, name, nullptr, nullptr, nullptr, PXML_VALIDATE_START);
        uint32_t count = 0;
        if (st == PLANG_OK)
            st = o->getAttributeCount(p, &count);
        for (uint32_t i = 0; st == PLANG_OK && i < count; ++i) {
            PLang_UChar *attr = nullptr, *value = nullptr;
            if ((st = o->getAttributeName(p, i, &attr)) == PLANG_OK &&
                (st = o->getAttributeValueIndex(p, i, &value)) == PLANG_OK)
                st = v->ops->validateAttribute(v, attr, nullptr, value);
            std::free(attr);
            std::free(value);
        }
        // Only the DTD kind supplies defaults here. The count was taken earlier, so added defaults
        // don't go through the loop above.
        if (st == PLANG_OK && v->kind == PXML_VALIDATOR_DTD)
            st = addDefaults(p, v, name);
        std::free(name);
    } else if (event == PXML_END_TAG) {
        st = v->ops->validateElement(v, nullptr, nullptr, nullptr, nullptr, PXML_VALIDATE_END);
    } else if ((event == PXML_TEXT || event == PXML_CDSECT) && !o->isWhiteSpace(p)) {
        // Unlike the schema branch, this reports only that text or CDATA occurred, without its
        // characters. Whitespace alone isn't reported.
        st = v->ops->validateContent(v, nullptr, nullptr,
                                     event == PXML_TEXT ? PXML_VALIDATE_TEXT : PXML_VALIDATE_CDATA);
    }
    return st;
}
