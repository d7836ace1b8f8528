// Every allocation of reading a SyncML document, in XML and in WBXML, failed
// in turn: the call that meets the failure answers 1003, a failed next
// keeps answering it, and once the parser is destroyed nothing it
// allocated is left.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "PLang_Charset.h"
#include "PXML_Converter.h"
#include "PXML_DOMParser.h"
#include "PXML_Error.h"
#include "PXML_PullParser.h"
#include "PXML_WBXML_PullParser.h"
#include "PXML_WBXML_Tables.h"
#include "allocfail.h"

namespace {

std::string readData(const std::string &name)
{
    const char *d = std::getenv("DM_XML_TEST_DATA");
    std::ifstream in(std::string(d != nullptr ? d : "DM/tests/xml/data") + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string toWbxml(const std::string &xml)
{
    PXML_WbConverter *c = nullptr;
    uint8_t *bytes = nullptr;
    uint32_t length = 0;
    std::string out;
    if (PXML_WbConverter_createConverter(&c, PXML_wbxmlTablesGetDMSyncML12()) != 0)
        return out;
    if (PXML_WbConverter_setOutputSourceBuffer(c, &bytes, &length) == 0 &&
        PXML_WbConverter_setInputSourceBuffer(c, reinterpret_cast<const uint8_t *>(xml.data()),
                                              static_cast<uint32_t>(xml.size()), 1) == 0 &&
        PXML_WbConverter_convert(c) == 0 && bytes != nullptr)
        out.assign(reinterpret_cast<const char *>(bytes), length);
    PXML_WbConverter_destroyConverter(c);
    std::free(bytes);
    return out;
}

// FNV-1a over what the getters handed out, so that a read that got past a
// failed allocation can be shown to have read the same.
void mix(uint64_t &h, const void *s, size_t n)
{
    const auto *b = static_cast<const unsigned char *>(s);
    for (size_t i = 0; i < n; ++i)
        h = (h ^ b[i]) * 1099511628211ull;
    h = (h ^ 0xFF) * 1099511628211ull;
}

void mixU(uint64_t &h, const PLang_UChar *u)
{
    size_t n = 0;
    while (u != nullptr && u[n] != 0)
        ++n;
    mix(h, u, n * sizeof(PLang_UChar));
}

// What a reader asks of an event: names and texts in both forms, the
// attributes, the namespace of a tag; every string handed out is freed.
DM_Status ask(PXML_PullParser *p, uint32_t ev, uint64_t &h)
{
    const PXML_PullParserOps *o = p->ops;
    PLang_UChar *u = nullptr;
    PLang_Char *b = nullptr;
    uint32_t n = 0;
    DM_Status st = 0;
    auto take = [&](DM_Status s) {
        mixU(h, u);
        mix(h, b, b != nullptr ? n : 0);
        std::free(u);
        std::free(b);
        u = nullptr;
        b = nullptr;
        if (st == 0)
            st = s;
    };
    if (o->hasName(p)) {
        take(o->getName(p, &u));
        take(o->getNameBytes(p, &b, &n));
        take(o->getLocalName(p, &u));
    }
    if (o->hasText(p)) {
        take(o->getText(p, &u));
        take(o->getTextBytes(p, &b, &n));
    }
    if (ev == PXML_START_TAG || ev == PXML_END_TAG) {
        take(o->getNamespaceURI(p, &u));
        take(o->getPrefix(p, &u));
        if (p->kind == 2) {
            const PLang_Char *lent = nullptr;
            take(PXML_WBXML_PullParser_peekASCIIName(p, &lent, &n));
        }
    }
    if (ev == PXML_START_TAG) {
        uint32_t count = 0;
        take(o->getAttributeCount(p, &count));
        for (uint32_t i = 0; i < count && st == 0; ++i) {
            take(o->getAttributeName(p, i, &u));
            take(o->getAttributeValueIndex(p, i, &u));
            take(o->getAttributeNameBytes(p, i, &b, &n));
            take(o->getAttributeValueIndexBytes(p, i, &b, &n));
        }
    }
    return st;
}

struct Read {
    DM_Status status = 0;
    uint32_t events = 0;
    bool sticky = true;   // a failed next answered the same again
    uint64_t digest = 14695981039346656037ull;
};

// One whole read, from creating the parser to destroying it.
Read readAll(int kind, const std::string &doc, uint32_t namespaces, bool stream)
{
    Read r;
    PXML_PullParser *p = nullptr;
    r.status = kind == 1 ? PXML_XML_PullParser_createPullParser(0, nullptr, &p)
                         : PXML_WBXML_PullParser_createPullParser(0, nullptr, PXML_wbxmlTablesGetDMSyncML12(), &p);
    if (r.status != 0)
        return r;
    PXML_PullParserParameter *prm = nullptr;
    if ((r.status = p->ops->getParameter(p, &prm)) == 0) {
        prm->namespaces = namespaces;
        const auto *bytes = reinterpret_cast<const uint8_t *>(doc.data());
        const auto n = static_cast<uint32_t>(doc.size());
        PIO_IStream *s = nullptr;
        if (!stream) {
            r.status = p->ops->setInputSourceBuffer(p, bytes, n, 1);
        } else if (PIO_ByteArrayIStream_createByteArrayIStream(bytes, n, 1, &s) != 0) {
            r.status = PXML_E_NO_MEMORY;   // the stream's own failure, in the stream layer's code
        } else if ((r.status = p->ops->setInputSource(p, s)) != 0) {
            PIO_ISTREAM_OPS(s)->destroy(s);   // a failed set leaves the stream to its caller
        }
    }
    uint32_t ev = 0;
    while (r.status == 0 && ev != PXML_END_DOCUMENT) {
        if ((r.status = p->ops->next(p, &ev)) != 0) {
            uint32_t again = 0;
            r.sticky = p->ops->next(p, &again) == r.status;
            break;
        }
        ++r.events;
        r.status = ask(p, ev, r.digest);
    }
    p->ops->destroyPullParser(p);
    return r;
}

struct Case {
    const char *name;
    int kind;   // 1 XML, 2 WBXML
    uint32_t namespaces;
    bool stream;   // the document in a stream, else in a buffer
};

class ParserAllocation : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { ASSERT_EQ(0u, PLang_Charset_initCharset()); }
    void TearDown() override { PLang_Charset_uninitCharset(); }
};

TEST_P(ParserAllocation, EveryFailedAllocationAnswersNoMemoryAndLeavesNothing)
{
    const Case &c = GetParam();
    const std::string xml = readData("wbxml/dm12.xml");
    ASSERT_FALSE(xml.empty());
    const std::string doc = c.kind == 1 ? xml : toWbxml(xml);
    ASSERT_FALSE(doc.empty());
    // Once unarmed, so that what is made once per process (language
    // indexes, charset converters) is not counted against the parser.
    const Read whole = readAll(c.kind, doc, c.namespaces, c.stream);
    ASSERT_EQ(whole.status, 0u);
    ASSERT_GT(whole.events, 50u);

    // Each allocation that does not end in 1003 (or in the same read, when
    // the code could do without it) with nothing left, as "k:status"
    // (+ "leak", "not sticky", "different").
    std::string wrong;
    long k = 1;
    for (;; ++k) {
        allocfail::arm(k);
        Read r = readAll(c.kind, doc, c.namespaces, c.stream);
        allocfail::disarm();
        const long live = allocfail::live();
        if (!allocfail::failed()) {
            EXPECT_EQ(r.status, 0u);
            EXPECT_EQ(r.events, whole.events);
            EXPECT_EQ(r.digest, whole.digest);
            EXPECT_EQ(live, 0);
            break;
        }
        const bool same = r.status == 0 && r.events == whole.events && r.digest == whole.digest;
        if ((r.status != PXML_E_NO_MEMORY && !same) || live != 0 || !r.sticky)
            wrong += " " + std::to_string(k) + ":" + std::to_string(r.status) + (live != 0 ? "+leak" : "") +
                     (r.sticky ? "" : "+not sticky") + (r.status == 0 && !same ? "+different" : "");
    }
    EXPECT_EQ(wrong, "");
    EXPECT_GT(k, 5);
    std::printf("%s: %ld allocations\n", c.name, k - 1);
}

INSTANTIATE_TEST_SUITE_P(SyncML, ParserAllocation,
                         ::testing::Values(Case{"Xml", 1, 0, false}, Case{"XmlNamespaces", 1, 1, false},
                                           Case{"XmlStream", 1, 0, true}, Case{"Wbxml", 2, 0, false},
                                           Case{"WbxmlNamespaces", 2, 1, false}, Case{"WbxmlStream", 2, 0, true}),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// The converters, each allocation of one conversion failed in turn: 1003
// from the call that met it, nothing left once the converter is destroyed,
// and no output handed over from a conversion that failed.
struct Conversion {
    DM_Status status = 0;
    std::string out;
};

Conversion convert(bool toWbxmlKind, const std::string &in)
{
    Conversion r;
    uint8_t *bytes = nullptr;
    uint32_t length = 0;
    const auto *b = reinterpret_cast<const uint8_t *>(in.data());
    const auto n = static_cast<uint32_t>(in.size());
    if (toWbxmlKind) {
        PXML_WbConverter *c = nullptr;
        if ((r.status = PXML_WbConverter_createConverter(&c, PXML_wbxmlTablesGetDMSyncML12())) != 0)
            return r;
        if ((r.status = PXML_WbConverter_setOutputSourceBuffer(c, &bytes, &length)) == 0 &&
            (r.status = PXML_WbConverter_setInputSourceBuffer(c, b, n, 1)) == 0)
            r.status = PXML_WbConverter_convert(c);
        PXML_WbConverter_destroyConverter(c);
    } else {
        PXML_XMLConverter *c = nullptr;
        if ((r.status = PXML_XMLConverter_createConverter(&c, PXML_wbxmlTablesGetDMSyncML12())) != 0)
            return r;
        if ((r.status = PXML_XMLConverter_setOutputSourceBuffer(c, &bytes, &length)) == 0 &&
            (r.status = PXML_XMLConverter_setInputSourceBuffer(c, b, n, 1)) == 0)
            r.status = PXML_XMLConverter_convert(c);
        PXML_XMLConverter_destroyConverter(c);
    }
    if (bytes != nullptr) {
        allocfail::Pause pause;
        r.out.assign(reinterpret_cast<const char *>(bytes), length);
    }
    std::free(bytes);
    return r;
}

class ConverterAllocation : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { ASSERT_EQ(0u, PLang_Charset_initCharset()); }
    void TearDown() override { PLang_Charset_uninitCharset(); }
};

TEST_P(ConverterAllocation, EveryFailedAllocationAnswersNoMemoryAndLeavesNothing)
{
    const bool toWbxmlKind = GetParam();
    const std::string xml = readData("wbxml/dm12.xml");
    const std::string in = toWbxmlKind ? xml : toWbxml(xml);
    ASSERT_FALSE(in.empty());
    const Conversion whole = convert(toWbxmlKind, in);
    ASSERT_EQ(whole.status, 0u);
    ASSERT_FALSE(whole.out.empty());
    std::string wrong;
    long k = 1;
    for (;; ++k) {
        allocfail::arm(k);
        Conversion r = convert(toWbxmlKind, in);
        allocfail::disarm();
        const long live = allocfail::live();
        if (!allocfail::failed()) {
            EXPECT_EQ(r.status, 0u);
            EXPECT_EQ(r.out, whole.out);
            EXPECT_EQ(live, 0);
            break;
        }
        const bool same = r.status == 0 && r.out == whole.out;
        if ((r.status != PXML_E_NO_MEMORY && !same) || live != 0 || (r.status != 0 && !r.out.empty()))
            wrong += " " + std::to_string(k) + ":" + std::to_string(r.status) + (live != 0 ? "+leak" : "") +
                     (r.status != 0 && !r.out.empty() ? "+output" : "") + (r.status == 0 && !same ? "+different" : "");
    }
    EXPECT_EQ(wrong, "");
    std::printf("%s: %ld allocations\n", toWbxmlKind ? "XmlToWbxml" : "WbxmlToXml", k - 1);
}

INSTANTIATE_TEST_SUITE_P(SyncML, ConverterAllocation, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return std::string(i.param ? "XmlToWbxml" : "WbxmlToXml");
                         });

// The DOM parser over either pull parser, each allocation of one parse
// failed in turn: 1003 and no tree, or the whole tree; nothing left once
// both are destroyed.
struct Tree {
    DM_Status status = 0;
    bool document = false;
};

Tree buildTree(int kind, const std::string &doc)
{
    Tree t;
    PXML_DOM_Parser *dp = nullptr;
    PXML_PullParser *p = nullptr;
    if ((t.status = PXML_DOM_Parser_createDOMParser(0, static_cast<uint32_t>(kind), &dp)) != 0)
        return t;
    t.status = kind == 1 ? PXML_XML_PullParser_createPullParser(0, nullptr, &p)
                         : PXML_WBXML_PullParser_createPullParser(0, nullptr, PXML_wbxmlTablesGetDMSyncML12(), &p);
    if (t.status == 0)
        t.status = p->ops->setInputSourceBuffer(p, reinterpret_cast<const uint8_t *>(doc.data()),
                                                static_cast<uint32_t>(doc.size()), 1);
    if (t.status == 0)
        t.status = PXML_DOM_Parser_parseWithPullParser(dp, p);
    t.document = dp->document != nullptr;
    if (p != nullptr)
        p->ops->destroyPullParser(p);
    PXML_DOM_Parser_destroyDOMParser(dp);
    return t;
}

class DomAllocation : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { ASSERT_EQ(0u, PLang_Charset_initCharset()); }
    void TearDown() override { PLang_Charset_uninitCharset(); }
};

TEST_P(DomAllocation, EveryFailedAllocationAnswersNoMemoryAndLeavesNothing)
{
    const int kind = GetParam();
    const std::string xml = readData("wbxml/dm12.xml");
    const std::string doc = kind == 1 ? xml : toWbxml(xml);
    ASSERT_FALSE(doc.empty());
    const Tree whole = buildTree(kind, doc);
    ASSERT_EQ(whole.status, 0u);
    ASSERT_TRUE(whole.document);
    std::string wrong;
    long k = 1;
    for (;; ++k) {
        allocfail::arm(k);
        Tree t = buildTree(kind, doc);
        allocfail::disarm();
        const long live = allocfail::live();
        if (!allocfail::failed()) {
            EXPECT_EQ(t.status, 0u);
            EXPECT_EQ(live, 0);
            break;
        }
        if ((t.status != PXML_E_NO_MEMORY && t.status != 0) || live != 0 || (t.status != 0) == t.document)
            wrong += " " + std::to_string(k) + ":" + std::to_string(t.status) + (live != 0 ? "+leak" : "") +
                     (t.document ? "+tree" : "");
    }
    EXPECT_EQ(wrong, "");
    std::printf("Dom%s: %ld allocations\n", kind == 1 ? "Xml" : "Wbxml", k - 1);
}

INSTANTIATE_TEST_SUITE_P(SyncML, DomAllocation, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int> &i) { return std::string(i.param == 1 ? "Xml" : "Wbxml"); });

} // namespace
