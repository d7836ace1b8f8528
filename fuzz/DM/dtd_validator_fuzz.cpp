// The DTD validator on arbitrary text: the bytes up to the first 0x01 are
// the DTD (one unit per byte), the rest an instance document that our parser
// reads and the validator judges, with the validator's entities expanded
// through the parser. No resolver directory is given, so nothing is opened.
//
// Holds: no crash, and two validators read from the same DTD judge the
// document alike.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "PLang_Charset.h"
#include "PXML_PullParser.h"
#include "PXML_Validator.h"

namespace {

// Returns the first non-zero status from parser or validator as the verdict, or 0 when the
// document is read through or the step limit is reached. An empty document is 0 without any
// parsing. The validator stays the caller's.
DM_Status judge(PXML_Validator *v, const uint8_t *doc, size_t n)
{
    if (n == 0)
        return 0;
    PXML_PullParser *p = nullptr;
    if (PXML_XML_PullParser_createPullParser(0, nullptr, &p) != 0)
        return 1;
    PXML_XML_PullParser_setEntitySource(p, PXML_DTD_getEntity_FI, v);
    DM_Status st = p->ops->setInputSourceBuffer(p, doc, static_cast<uint32_t>(n), 1);
    // The cap bounds the work when expanded entities multiply the events. Reaching it is not an
    // error, so st stays 0.
    for (uint32_t ev = 0, steps = 0; st == 0 && ev != PXML_END_DOCUMENT && steps < 10000; ++steps) {
        if ((st = p->ops->next(p, &ev)) != 0)
            break;
        PLang_UChar *name = nullptr;
        if (ev == PXML_START_TAG) {
            p->ops->getName(p, &name);
            // The last argument tells the validator which event it sees: 1 for a start tag, 2 for
            // an end tag, 3 for content.
            st = v->ops->validateElement(v, name, nullptr, nullptr, nullptr, 1);
            uint32_t count = 0;
            p->ops->getAttributeCount(p, &count);
            for (uint32_t i = 0; st == 0 && i < count; ++i) {
                PLang_UChar *k = nullptr, *val = nullptr;
                p->ops->getAttributeName(p, i, &k);
                p->ops->getAttributeValueIndex(p, i, &val);
                // An attribute whose value comes back null is judged with its own name as the
                // value.
                st = v->ops->validateAttribute(v, k, nullptr, val != nullptr ? val : k);
                free(k);
                free(val);
            }
            // The defaults are fetched even if the element was just refused; the call's status
            // does not enter the verdict.
            PUtil_ArrayList *defaults = nullptr;
            if (name != nullptr)
                v->ops->getDefaultAttribute(v, name, &defaults);
            PXML_PullParser_destroyAttributeList(defaults);
        } else if (ev == PXML_END_TAG) {
            st = v->ops->validateElement(v, nullptr, nullptr, nullptr, nullptr, 2);
        } else if (ev == PXML_TEXT) {
            st = v->ops->validateContent(v, nullptr, nullptr, 3);
        } else if (ev == PXML_ENTITY_REF) {
            st = p->ops->expandEntity(p);
        }
        free(name);
    }
    // The parser goes first because it holds the validator as its entity source.
    p->ops->destroyPullParser(p);
    v->ops->reset(v);
    return st;
}

// The unit count leaves out the terminating zero. Null means an empty DTD or one the validator
// refused.
PXML_Validator *read(const std::vector<PLang_UChar> &dtd, size_t units)
{
    PIO_Reader *r = nullptr;
    if (units == 0 ||
        PIO_PUCharArrayReader_createPUCharArrayReader(dtd.data(), static_cast<uint32_t>(units), 1, &r) != 0)
        return nullptr;
    PXML_Validator *v = nullptr;
    if (PXML_Validator_CreateValidator(1, nullptr, nullptr, 0, 0, nullptr, r, nullptr, &v) != 0)
        return nullptr;
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = PLang_Charset_initCharset() == 0;
    (void)ready;
    size_t split = 0;
    // With 0x01 at index 6 of 10 bytes, the DTD is 6 units and the document the 3 bytes from index
    // 7. Without a separator everything is DTD and the document is empty.
    while (split < size && data[split] != 0x01)
        ++split;
    std::vector<PLang_UChar> dtd(data, data + split);
    dtd.push_back(0);
    PXML_Validator *v = read(dtd, split);
    if (v == nullptr)
        return 0;
    static const char *const names[] = {"e", "a", "lol9", "x"};
    for (const char *n : names) {
        // Zero-filled, so each name is terminated; a longer name added to the list must still fit
        // in 7 units.
        PLang_UChar u[8] = {};
        for (size_t i = 0; n[i] != 0; ++i)
            u[i] = static_cast<PLang_UChar>(n[i]);
        PLang_UChar *text = nullptr;
        uint32_t kind = 0;
        v->ops->getEntity(v, u, &kind, &text);
        free(text);
    }
    const uint8_t *doc = split < size ? data + split + 1 : data + size;
    size_t n = split < size ? size - split - 1 : 0;
    DM_Status first = judge(v, doc, n);
    v->ops->destroy(v);
    PXML_Validator *again = read(dtd, split);
    // This DTD was accepted once, so a refusal now is a failure too. The second validator has not
    // been asked for entities beforehand, so the comparison also catches lookups that change a
    // later verdict.
    if (again == nullptr || judge(again, doc, n) != first)
        abort();
    again->ops->destroy(again);
    return 0;
}
