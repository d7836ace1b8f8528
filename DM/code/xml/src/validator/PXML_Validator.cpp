// The parser's side of validation: each event handed to the validator the
// parser holds.
#include "PXML_Validator.h"

#include <cstdlib>

#include "PLang_Status.h"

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
        std::free(name);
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
    } else if (event == PXML_END_TAG) {
        st = v->ops->validateElement(v, nullptr, nullptr, nullptr, nullptr, PXML_VALIDATE_END);
    } else if ((event == PXML_TEXT || event == PXML_CDSECT) && !o->isWhiteSpace(p)) {
        st = v->ops->validateContent(v, nullptr, nullptr,
                                     event == PXML_TEXT ? PXML_VALIDATE_TEXT : PXML_VALIDATE_CDATA);
    }
    return st;
}
