// Helpers of the DOM parser, writer and converter tests: a parse from
// bytes, a document written into memory, and a file's canonical form
// under xmllint.
#ifndef DM_TESTS_XML_DOM_TEST_UTIL_HPP
#define DM_TESTS_XML_DOM_TEST_UTIL_HPP

#include "PXML_DOMParser.h"
#include "writer_test_util.hpp"

namespace domtest {

inline std::string dataDir()
{
    const char *d = getenv("DM_XML_TEST_DATA");
    return d != nullptr ? d : "DM/tests/xml/data";
}

// A DOM parser of one kind; parse() hands the bytes over in a stream.
struct Parsed {
    PXML_DOM_Parser *p = nullptr;
    explicit Parsed(uint32_t kind) { EXPECT_EQ(0u, PXML_DOM_Parser_createDOMParser(0, kind, &p)); }
    ~Parsed() { PXML_DOM_Parser_destroyDOMParser(p); }
    DM_Status parse(const std::string &bytes, bool namespaces = false)
    {
        PXML_PullParserParameter *prm = nullptr;
        PXML_DOM_Parser_getParameter(p, &prm);
        prm->namespaces = namespaces ? 1 : 0;
        prm->expandAttrEntities = 1;
        PIO_IStream *s = nullptr;
        PIO_ByteArrayIStream_createByteArrayIStream(reinterpret_cast<const uint8_t *>(bytes.data()),
                                                    static_cast<uint32_t>(bytes.size()), 1, &s);
        return PXML_DOM_Parser_parseBuffer(p, s);
    }
    PXML_DOM_Node *doc() const { return p->document; }
};

struct Written {
    DM_Status status = 0;
    std::string bytes;
};

// `node` through a DOM writer into memory: XML (compact) or WBXML.
inline Written writeDom(PXML_DOM_Node *node, bool xml, const std::function<void(PXML_StreamWriter *)> &tweak = {})
{
    Written r;
    PXML_DOMWriter *w = nullptr;
    PXML_DOMWriter_CreateDOMWriter(nullptr, &w);
    uint8_t flag = xml ? 1 : 0;
    PXML_DOMWriter_setParameter(w, &flag);
    PIO_OStream *s = nullptr;
    PIO_ByteArrayOStream_createByteArrayOStream(256, &s);
    EXPECT_EQ(0u, PXML_DOMWriter_setOuputSource(w, s));
    if (tweak)
        tweak(w->streamWriter);
    r.status = PXML_DOMWriter_Write(w, node);
    uint8_t *b = nullptr;
    uint32_t n = 0;
    if (PIO_BYTEARRAY_OSTREAM_OPS(s)->getBytes(s, &b, &n) == 0)
        r.bytes.assign(reinterpret_cast<char *>(b), n);
    free(b);
    PXML_DOMWriter_DestroyDOMWriter(w);
    return r;
}

// WBXML gives a public identifier alone, which XML text cannot carry.
inline void dropDocType(PXML_DOM_Node *doc)
{
    PXML_DOM_Node *t = nullptr, *out = nullptr;
    PXML_DOM_DOCUMENT_OPS(doc)->getDocType(doc, &t);
    if (t != nullptr && PXML_DOM_NODE_OPS(doc)->removeChild(doc, t, &out) == 0)
        PXML_DOM_NODE_OPS(out)->destroyNode(out);
}

inline std::string c14n(const std::string &file)
{
    return xmltest::run("xmllint --c14n --nonet '" + file + "' 2>&1").out;
}

} // namespace domtest

#endif
