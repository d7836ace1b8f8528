// The XML pull parser on arbitrary bytes: the first two bytes pick the
// options, the third the input and the resolving (a buffer, a stream or a
// file; no resolver, the local one over a folder holding "d.dtd", or one of
// our own; the document body repeated past the parser's 65,532-unit buffer;
// a system identifier set by URL), the fourth how many bytes at the end are
// the DTD; the rest is the document. Every getter is asked at every event,
// references are expanded now and then, and the text goes through the name
// and URL tests. The same parser then parses the document again after a
// reset.
//
// Holds: no crash, and the second parse after the reset gives the same
// events and statuses as the first.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzScratch.h"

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

namespace {

std::vector<uint8_t> gDtd;

DM_Status ownResolver(uint32_t, const PLang_UChar *, const PLang_UChar *, PIO_Reader **reader)
{
    PIO_IStream *in = nullptr;
    if (PIO_ByteArrayIStream_createByteArrayIStream(gDtd.data(), static_cast<uint32_t>(gDtd.size()), 1, &in) != 0)
        return 1;
    if (PIO_Reader_createReader(in, reader) != 0) {
        PIO_ISTREAM_OPS(in)->destroy(in);
        return 1;
    }
    return 0;
}

std::vector<PLang_UChar> wide(const std::string &s)
{
    std::vector<PLang_UChar> w(s.begin(), s.end());
    w.push_back(0);
    return w;
}

// The body between the first '>' and the last '<', repeated until the whole
// is larger than the parser's buffer.
std::vector<uint8_t> enlarge(const std::vector<uint8_t> &doc)
{
    size_t open = 0, close = doc.size();
    while (open < doc.size() && doc[open] != '>')
        ++open;
    while (close > open + 1 && doc[close - 1] != '<')
        --close;
    if (open + 1 >= close - 1 || open >= doc.size())
        return doc;
    const size_t from = open + 1, to = close - 1;
    std::vector<uint8_t> out(doc.begin(), doc.begin() + static_cast<std::ptrdiff_t>(from));
    while (out.size() < 70000)
        out.insert(out.end(), doc.begin() + static_cast<std::ptrdiff_t>(from), doc.begin() + static_cast<std::ptrdiff_t>(to));
    out.insert(out.end(), doc.begin() + static_cast<std::ptrdiff_t>(to), doc.end());
    return out;
}

struct Pass {
    std::vector<uint32_t> trace;
};

Pass parse(PXML_PullParser *p, const std::vector<uint8_t> &doc, uint8_t mode, bool expand, const std::string &file)
{
    Pass out;
    if (mode & 0x20) {
        const std::vector<PLang_UChar> url = wide("d.dtd");
        p->ops->setURL(p, url.data());
    }
    DM_Status st;
    switch (mode & 3) {
    case 1: {
        PIO_IStream *in = nullptr;
        st = PIO_ByteArrayIStream_createByteArrayIStream(doc.data(), static_cast<uint32_t>(doc.size()), 0, &in);
        if (st == 0 && (st = p->ops->setInputSource(p, in)) != 0)
            PIO_ISTREAM_OPS(in)->destroy(in);
        break;
    }
    case 2: {
        const std::vector<PLang_UChar> path = wide(file);
        st = p->ops->setInputSourceFileName(p, path.data());
        break;
    }
    default:
        st = p->ops->setInputSourceBuffer(p, doc.data(), static_cast<uint32_t>(doc.size()), 0);
        break;
    }
    out.trace.push_back(st);
    if (st != 0)
        return out;
    uint32_t ev = 0;
    for (int guard = 0; guard < 200000; ++guard) {
        st = p->ops->next(p, &ev);
        out.trace.push_back(st == 0 ? ev : 0x10000 + st);
        if (st != 0 || ev == PXML_END_DOCUMENT)
            break;
        ask(p);
        if (expand && ev == PXML_ENTITY_REF)
            p->ops->expandEntity(p);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = PLang_Charset_initCharset() == 0;
    static const std::string dir = fuzz::scratchPath("xml");
    static const std::string docFile = fuzz::scratchPath("xml/doc.xml");
    static const std::string dtdFile = fuzz::scratchPath("xml/d.dtd");
    if (!started || size < 5)
        return 0;
    uint8_t a = data[0], b = data[1], mode = data[2];
    size_t dtdLen = data[3] < size - 4 ? data[3] : size - 4;
    gDtd.assign(data + size - dtdLen, data + size);
    std::vector<uint8_t> doc(data + 4, data + size - dtdLen);
    // One input in eight, so that the large ones do not slow the rest.
    if ((mode & 0xD0) == 0x10)
        doc = enlarge(doc);
    if ((mode & 3) == 2 && !fuzz::writeFile(docFile, doc.data(), doc.size()))
        abort();
    if (((mode >> 2) & 3) == 1 && !fuzz::writeFile(dtdFile, gDtd.data(), gDtd.size()))
        abort();

    PXML_PullParser *p = nullptr;
    if (PXML_XML_PullParser_createPullParser(0, nullptr, &p) != 0)
        return 0;
    bool expand = (b & 8) != 0;
    // What a caller sets before each parse (a reset puts the defaults back).
    auto configure = [&] {
        PXML_PullParserParameter *prm = nullptr;
        p->ops->getParameter(p, &prm);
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
        if (((mode >> 2) & 3) == 1) {
            const std::vector<PLang_UChar> local = wide(dir);
            p->ops->setLocalDirectory(p, local.data());
        } else if (((mode >> 2) & 3) == 2) {
            p->ops->setResolver(p, ownResolver);
        }
    };
    configure();
    Pass first = parse(p, doc, mode, expand, docFile);
    if (p->ops->resetPullParser(p) == 0) {
        // The same bytes parse the same way on a reset parser.
        configure();
        Pass second = parse(p, doc, mode, expand, docFile);
        if (second.trace != first.trace)
            abort();
    }
    p->ops->destroyPullParser(p);
    return 0;
}
