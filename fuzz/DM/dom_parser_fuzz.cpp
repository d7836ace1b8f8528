// The DOM parser on arbitrary bytes, then the tree walked, normalized and
// written back. The first byte picks the pull parser (bit 0: WBXML), its
// namespace (bit 1) and attribute-reference (bit 2) options and what is
// done with the tree; the rest is the document, parsed twice so that the
// second parse reuses the block pool.
#include <cstdint>
#include <cstdlib>

#include "PLang_Charset.h"
#include "PXML_DOMParser.h"

namespace {

void walk(PXML_DOM_Node *doc)
{
    PXML_DOM_NodeList *l = nullptr;
    static const PLang_UChar kAny[] = {'*', 0};
    if (PXML_DOM_DOCUMENT_OPS(doc)->getElementsByTagName(doc, kAny, &l) == 0) {
        uint32_t n = 0;
        PXML_DOM_NodeList_getLength(l, &n);
        PXML_DOM_Node *last = nullptr;
        PXML_DOM_NodeList_getItem(l, n > 0 ? n - 1 : 0, &last);
        if (last != nullptr) {
            uint32_t attrs = 0;
            PXML_DOM_NamedNodeMap_getLength(last, &attrs);
        }
        PXML_DOM_NodeList_destroyNodeList(l);
    }
    if (PXML_DOM_DOCUMENT_OPS(doc)->getElementsByTagNameNS(doc, kAny, kAny, &l) == 0)
        PXML_DOM_NodeList_destroyNodeList(l);
}

void writeOut(PXML_DOM_Node *doc, uint8_t xml)
{
    PXML_DOMWriter *w = nullptr;
    if (PXML_DOMWriter_CreateDOMWriter(nullptr, &w) != 0)
        return;
    PXML_DOMWriter_setParameter(w, &xml);
    PIO_OStream *s = nullptr;
    if (PIO_ByteArrayOStream_createByteArrayOStream(256, &s) == 0) {
        if (PXML_DOMWriter_setOuputSource(w, s) == 0)
            PXML_DOMWriter_Write(w, doc);
        else
            PIO_OSTREAM_OPS(s)->destroy(s);
    }
    PXML_DOMWriter_DestroyDOMWriter(w);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = PLang_Charset_initCharset() == 0;
    if (!started || size < 2)
        return 0;
    uint8_t a = data[0];
    PXML_DOM_Parser *p = nullptr;
    if (PXML_DOM_Parser_createDOMParser(0, (a & 1) ? 2 : 1, &p) != 0)
        return 0;
    for (int round = 0; round < 2; ++round) {
        PXML_PullParserParameter *prm = nullptr;
        PXML_DOM_Parser_getParameter(p, &prm);
        prm->namespaces = (a >> 1) & 1;
        prm->expandAttrEntities = (a >> 2) & 1;
        PIO_IStream *s = nullptr;
        if (PIO_ByteArrayIStream_createByteArrayIStream(data + 1, static_cast<uint32_t>(size - 1), 0, &s) != 0)
            break;
        if (PXML_DOM_Parser_parseBuffer(p, s) != 0 || p->document == nullptr)
            continue;
        walk(p->document);
        if (a & 0x08)
            writeOut(p->document, 1);
        if (a & 0x10)
            writeOut(p->document, 0);
        if (a & 0x20)
            PXML_DOM_NODE_OPS(p->document)->normalize(p->document);
    }
    PXML_DOM_Parser_destroyDOMParser(p);
    return 0;
}
