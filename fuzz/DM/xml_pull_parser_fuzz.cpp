// The XML pull parser on arbitrary bytes: the first two bytes pick the
// options, the rest is the document. Every getter is asked at every event,
// references are expanded now and then, and the text goes through the name
// and URL tests.
#include <cstdint>
#include <cstdlib>

#include "PLang_Charset.h"
#include "PXML_PullParser.h"
#include "PXML_Utils.h"

namespace {

void ask(PXML_PullParser *p)
{
    const PXML_PullParserOps *o = p->ops;
    PLang_UChar *s = nullptr;
    auto take = [&](DM_Status) {
        if (s != nullptr) {
            PXML_Utils_isValid_URL(s);
            PXML_Utils_isValidNMTOKENS(s, nullptr);
            free(s);
        }
        s = nullptr;
    };
    take(o->getText(p, &s));
    take(o->getName(p, &s));
    take(o->getLocalName(p, &s));
    take(o->getPrefix(p, &s));
    take(o->getNamespaceURI(p, &s));
    take(o->getPITarget(p, &s));
    take(o->getPIData(p, &s));
    take(o->getDTDRootName(p, &s));
    take(o->getPublicId(p, &s));
    take(o->getSystemId(p, &s));
    take(o->getInternalSubSet(p, &s));
    take(o->getDecodedData(p, &s));
    take(o->getVersion(p, &s));
    take(o->getCharacterEncodingScheme(p, &s));
    uint32_t n = 0;
    if (o->getAttributeCount(p, &n) == 0)
        for (uint32_t i = 0; i <= n; ++i) {
            take(o->getAttributeName(p, i, &s));
            take(o->getAttributeValueIndex(p, i, &s));
            take(o->getAttributeNamespaceURIIndex(p, i, &s));
            o->isAttributeSpecified(p, i);
        }
    if (o->getNamespaceCount(p, &n) == 0)
        for (uint32_t i = 0; i <= n; ++i) {
            take(o->getNamespacePrefix(p, i, &s));
            take(o->getNamespaceURIIndex(p, i, &s));
        }
    PLang_Char *b = nullptr;
    uint32_t bl = 0;
    if (o->getTextBytes(p, &b, &bl) == 0)
        free(b);
    o->isWhiteSpace(p);
    o->isCharEntity(p);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = PLang_Charset_initCharset() == 0;
    if (!started || size < 3)
        return 0;
    PXML_PullParser *p = nullptr;
    if (PXML_XML_PullParser_createPullParser(0, nullptr, &p) != 0)
        return 0;
    PXML_PullParserParameter *prm = nullptr;
    p->ops->getParameter(p, &prm);
    uint8_t a = data[0], b = data[1];
    prm->checkWellFormed = a & 1;
    prm->whiteSpaceInText = (a >> 1) & 1;
    prm->skipComments = (a >> 2) & 1;
    prm->normalizeLineEnds = (a >> 3) & 1;
    prm->normalizeAttrValues = (a >> 4) & 1;
    prm->namespaces = (a >> 5) & 1;
    prm->expandAttrEntities = (a >> 6) & 1;
    prm->htmlEntities = (a >> 7) & 1;
    prm->entityMode = b % 3;
    prm->validation = (b & 4) ? 2 : 0;
    bool expand = (b & 8) != 0;
    if (p->ops->setInputSourceBuffer(p, data + 2, static_cast<uint32_t>(size - 2), 0) == 0) {
        uint32_t ev = 0;
        for (int guard = 0; guard < 100000; ++guard) {
            if (p->ops->next(p, &ev) != 0 || ev == PXML_END_DOCUMENT)
                break;
            ask(p);
            if (expand && ev == PXML_ENTITY_REF)
                p->ops->expandEntity(p);
        }
    }
    p->ops->destroyPullParser(p);
    return 0;
}
