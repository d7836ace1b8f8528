// The WBXML pull parser on arbitrary bytes: the first byte picks the
// options, the second the language set, the rest is the document. Every byte
// getter and its UTF-16 twin is asked at every event, and character
// references are expanded now and then. A parser of another charset never
// takes the UTF-8 parser's short path, so where every string the UTF-8 parser
// gives is ASCII a US-ASCII parser must give the same statuses, events, names
// and texts; a difference aborts.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "PLang_Charset.h"
#include "PXML_WBXML_PullParser.h"

namespace {

void askBytes(PXML_PullParser *p)
{
    const PXML_PullParserOps *o = p->ops;
    using Getter = DM_Status (*)(PXML_PullParser *, PLang_Char **, uint32_t *);
    const Getter getters[] = {o->getNameBytes, o->getNamespaceURIBYtes, o->getTextBytes, o->getPITargetBytes,
                              o->getPIDataBytes, o->getDTDRootNameBytes, o->getSystemIdBytes, o->getPublicIdBytes};
    for (Getter g : getters) {
        PLang_Char *b = nullptr;
        uint32_t n = 0;
        if (g(p, &b, &n) == 0)
            free(b);
    }
    uint32_t count = 0;
    if (o->getAttributeCount(p, &count) == 0)
        for (uint32_t i = 0; i <= count; ++i) {
            PLang_Char *b = nullptr;
            uint32_t n = 0;
            if (o->getAttributeNameBytes(p, i, &b, &n) == 0)
                free(b);
            b = nullptr;
            if (o->getAttributeValueIndexBytes(p, i, &b, &n) == 0)
                free(b);
            b = nullptr;
            if (o->getAttributeNamespaceURIIndexBytes(p, i, &b, &n) == 0)
                free(b);
        }
}

void askUtf16(PXML_PullParser *p)
{
    const PXML_PullParserOps *o = p->ops;
    using Getter = DM_Status (*)(PXML_PullParser *, PLang_UChar **);
    const Getter getters[] = {o->getText, o->getName, o->getLocalName, o->getPrefix, o->getNamespaceURI,
                              o->getPITarget, o->getPIData, o->getDTDRootName, o->getPublicId, o->getSystemId,
                              o->getDecodedData, o->getInternalSubSet};
    for (Getter g : getters) {
        PLang_UChar *s = nullptr;
        if (g(p, &s) == 0)
            free(s);
    }
    o->isWhiteSpace(p);
    o->isCharEntity(p);
}

// A UTF-16 string as text, with ascii cleared where it holds anything else.
std::string taken(DM_Status st, PLang_UChar *s, bool &ascii)
{
    std::string out = std::to_string(st) + ":";
    for (const PLang_UChar *c = s; st == 0 && c != nullptr && *c != 0; ++c) {
        ascii = ascii && *c < 0x80;
        out += static_cast<char>(*c);
    }
    free(s);
    return out + ";";
}

// Statuses, events, names and texts of one reading, every other string the
// reading gives asked too, so that ascii tells whether all were ASCII.
std::string reading(const uint8_t *data, size_t size, const PXML_WbxmlLanguage *set, uint32_t charset,
                    const PXML_PullParserParameter &want, bool expand, bool &ascii)
{
    PXML_PullParser *p = nullptr;
    if (PXML_WBXML_PullParser_createPullParser(charset, nullptr, set, &p) != 0)
        return "create";
    PXML_WBXML_PullParser_setMaxLength(p, 1u << 16);
    PXML_PullParserParameter *prm = nullptr;
    p->ops->getParameter(p, &prm);
    *prm = want;
    const PXML_PullParserOps *o = p->ops;
    std::string out = std::to_string(o->setInputSourceBuffer(p, data, static_cast<uint32_t>(size), 0));
    uint32_t ev = 0;
    for (int guard = 0; guard < 100000 && ev != PXML_END_DOCUMENT; ++guard) {
        DM_Status st = o->next(p, &ev);
        out += " " + std::to_string(st) + "/" + std::to_string(ev);
        if (st != 0)
            break;
        PLang_UChar *s = nullptr;
        out += taken(o->getName(p, &s), s, ascii);
        // Opaque data is bytes, not a string: a parser of another charset
        // may refuse it as text.
        bool other = true;
        s = nullptr;
        std::string text = taken(o->getText(p, &s), s, ev == PXML_CDSECT ? other : ascii);
        if (ev != PXML_CDSECT)
            out += text;
        uint32_t count = 0;
        if (o->getAttributeCount(p, &count) == 0)
            for (uint32_t i = 0; i < count; ++i) {
                s = nullptr;
                taken(o->getAttributeName(p, i, &s), s, other);
                s = nullptr;
                taken(o->getAttributeValueIndex(p, i, &s), s, other);
            }
        s = nullptr;
        taken(o->getPIData(p, &s), s, other);
        s = nullptr;
        taken(o->getPITarget(p, &s), s, other);
        // A string that does not decode at all is judged by its bytes.
        using Bytes = DM_Status (*)(PXML_PullParser *, PLang_Char **, uint32_t *);
        for (Bytes g : {o->getNameBytes, o->getTextBytes}) {
            PLang_Char *b = nullptr;
            uint32_t n = 0;
            if ((g != o->getTextBytes || ev != PXML_CDSECT) && g(p, &b, &n) == 0) {
                for (uint32_t i = 0; i < n; ++i)
                    other = other && static_cast<uint8_t>(b[i]) < 0x80;
                free(b);
            }
        }
        ascii = ascii && other;
        if (expand && ev == PXML_ENTITY_REF)
            o->expandEntity(p);
    }
    o->destroyPullParser(p);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = PLang_Charset_initCharset() == 0;
    if (!started || size < 3)
        return 0;
    const PXML_WbxmlLanguage *sets[] = {nullptr, PXML_wbxmlTablesGetDMTnds(), PXML_wbxmlTablesGetDMSyncML12(),
                                        PXML_wbxmlTablesGetDMSyncML11()};
    PXML_PullParser *p = nullptr;
    if (PXML_WBXML_PullParser_createPullParser(0, nullptr, sets[data[1] & 3], &p) != 0)
        return 0;
    PXML_WBXML_PullParser_setMaxLength(p, 1u << 16);
    PXML_PullParserParameter *prm = nullptr;
    p->ops->getParameter(p, &prm);
    uint8_t a = data[0];
    prm->checkWellFormed = a & 1;
    prm->whiteSpaceInText = (a >> 1) & 1;
    prm->normalizeLineEnds = (a >> 2) & 1;
    prm->normalizeAttrValues = (a >> 3) & 1;
    prm->namespaces = (a >> 4) & 1;
    prm->expandAttrEntities = (a >> 5) & 1;
    prm->entityMode = (a >> 6) & 1 ? 2 : 0;
    bool expand = (a & 0x80) != 0;
    bool utf16 = (data[1] & 4) != 0;
    if (p->ops->setInputSourceBuffer(p, data + 2, static_cast<uint32_t>(size - 2), 0) == 0) {
        uint32_t ev = 0;
        for (int guard = 0; guard < 100000; ++guard) {
            if (p->ops->next(p, &ev) != 0 || ev == PXML_END_DOCUMENT)
                break;
            askBytes(p);
            if (utf16)
                askUtf16(p);
            if (expand && ev == PXML_ENTITY_REF)
                p->ops->expandEntity(p);
        }
    }
    const PXML_PullParserParameter want = *prm;
    p->ops->destroyPullParser(p);
    bool ascii = true, unused = true;
    std::string utf8 = reading(data + 2, size - 2, sets[data[1] & 3], PLANG_CHARSET_UTF8, want, expand, ascii);
    if (ascii &&
        reading(data + 2, size - 2, sets[data[1] & 3], PLANG_CHARSET_US_ASCII, want, expand, unused) != utf8)
        abort();
    return 0;
}
