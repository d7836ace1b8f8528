// The parser's side of validation: each event handed to the validator the
// parser holds.
#include "PXML_Validator.h"

#include <cstdlib>

#include "PLang_Status.h"

namespace {

bool sameText(const PLang_UChar *a, const PLang_UChar *b)
{
    for (; *a != 0 && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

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
    v->ops->getDefaultAttribute(v, element, &defaults);
    if (defaults == nullptr)
        return PLANG_OK;
    DM_Status st = PLANG_OK;
    for (uint32_t k = 0; k < defaults->size && st == PLANG_OK; ++k) {
        auto *a = static_cast<PXML_AttrInfo *>(defaults->items[k]);
        if (given(p, a->localName))
            continue;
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
        defaults->items[k] = nullptr;
        ++p->attributeCount;
    }
    for (uint32_t k = 0; k < defaults->size; ++k)
        PXML_PullParser_destroyAttrInfo(static_cast<PXML_AttrInfo *>(defaults->items[k]));
    defaults->size = 0;
    PUtil_ArrayList_destroyArrayList(defaults);
    return st == PLANG_OK ? PLANG_OK : 1003u;
}

} // namespace

DM_Status PXML_Validator_checkEvent(PXML_PullParser *p, uint32_t event)
{
    auto *v = static_cast<PXML_Validator *>(p != nullptr ? p->validator : nullptr);
    if (v == nullptr)
        return PLANG_OK;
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
        if (st == PLANG_OK && v->kind == PXML_VALIDATOR_DTD)
            st = addDefaults(p, v, name);
        std::free(name);
    } else if (event == PXML_END_TAG) {
        st = v->ops->validateElement(v, nullptr, nullptr, nullptr, nullptr, PXML_VALIDATE_END);
    } else if ((event == PXML_TEXT || event == PXML_CDSECT) && !o->isWhiteSpace(p)) {
        st = v->ops->validateContent(v, nullptr, nullptr,
                                     event == PXML_TEXT ? PXML_VALIDATE_TEXT : PXML_VALIDATE_CDATA);
    }
    return st;
}
