// Every allocation of reading a SyncML document, in XML and in WBXML, failed
// in turn: the call that meets the failure answers 1003, a failed next
// keeps answering it, and once the parser is destroyed nothing it
// allocated is left.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "PLang_Charset.h"
#include "PXML_Converter.h"
#include "PXML_DOMParser.h"
#include "PXML_Error.h"
#include "PXML_PullParser.h"
#include "PXML_StreamWriter.h"
#include "PXML_WBStreamWriter.h"
#include "PXML_WBXML_PullParser.h"
#include "PXML_WBXML_Tables.h"
#include "wbxml_convert_util.hpp"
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

std::string toWbxml(const std::string &xml) { return toDmWbxml(xml); }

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
    bool declared = false;   // an XML declaration naming the encoding first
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
    const std::string doc = c.kind == 1 ? (c.declared ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" : "") + xml
                                        : toWbxml(xml);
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
    std::printf("%s: %ld allocations\n", c.name, k);
}

INSTANTIATE_TEST_SUITE_P(SyncML, ParserAllocation,
                         ::testing::Values(Case{"Xml", 1, 0, false}, Case{"XmlNamespaces", 1, 1, false},
                                           Case{"XmlStream", 1, 0, true},
                                           Case{"XmlDeclared", 1, 0, false, true},
                                           Case{"XmlDeclaredStream", 1, 0, true, true}, Case{"Wbxml", 2, 0, false},
                                           Case{"WbxmlNamespaces", 2, 1, false}, Case{"WbxmlStream", 2, 0, true}),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// Runs run() with its k-th allocation failed, for k = 1, 2, ... until a run
// meets no failure (that run is returned, and its k less one in count);
// verdict(result, live blocks) names what is wrong with a failed run, ""
// when nothing is, and wrong collects them as " k:verdict".
template <typename Run, typename Verdict>
auto everyAllocation(Run run, Verdict verdict, std::string &wrong, long &count) -> decltype(run())
{
    for (long k = 1;; ++k) {
        allocfail::arm(k);
        auto r = run();
        allocfail::disarm();
        const long live = allocfail::live();
        if (!allocfail::failed()) {
            count = k - 1;
            EXPECT_EQ(live, 0);
            return r;
        }
        const std::string v = verdict(r, live);
        if (!v.empty())
            wrong += " " + std::to_string(k) + ":" + v;
    }
}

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
    long k = 0;
    const Conversion last = everyAllocation(
        [&] { return convert(toWbxmlKind, in); },
        [&](const Conversion &r, long live) -> std::string {
            const bool same = r.status == 0 && r.out == whole.out;
            const bool output = r.status != 0 && !r.out.empty();
            if ((r.status == PXML_E_NO_MEMORY || same) && live == 0 && !output)
                return "";
            return std::to_string(r.status) + (live != 0 ? "+leak" : "") + (output ? "+output" : "") +
                   (r.status == 0 && !same ? "+different" : "");
        },
        wrong, k);
    EXPECT_EQ(last.status, 0u);
    EXPECT_EQ(last.out, whole.out);
    EXPECT_EQ(wrong, "");
    std::printf("%s: %ld allocations\n", toWbxmlKind ? "XmlToWbxml" : "WbxmlToXml", k);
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

// The stream writers called directly, each allocation of one SyncML-like
// document failed in turn: the call that meets it answers 1003 (a later
// call on the same writer may answer anything but success with output),
// no document is handed over from a write that failed, and nothing is left
// once the writer is destroyed.
enum class Sink { Buffer, Stream };

struct WriterCase {
    const char *name;
    int kind;   // 1 XML, 2 WBXML SyncML 1.2, 3 WBXML SyncML 1.1 with a DevInf inside
    bool compact;   // the SyncML writer's parameters: format 0, escape 0, quote '
    Sink sink;
    bool steps = false;   // WBXML: the records as steps, five rounds of them (a document over 4 KB)
};

std::vector<PLang_UChar> u16(const char *s)
{
    std::vector<PLang_UChar> v;
    for (; *s != 0; ++s)
        v.push_back(static_cast<unsigned char>(*s));
    v.push_back(0);
    return v;
}

// The document's strings, made before any countdown is armed.
struct Texts {
    std::vector<PLang_UChar> v10 = u16("1.0"), utf8 = u16("UTF-8"), syncml = u16("SyncML"),
                             sys = u16("http://www.openmobilealliance.org/tech/DTD/OMA-TS-DM_RepPro-V1_2-20070209-A.dtd"),
                             pub = u16("-//SYNCML//DTD SyncML 1.2//EN"), pub11 = u16("-//SYNCML//DTD SyncML 1.1//EN"),
                             devInf = u16("DevInf"), verDtd = u16("VerDTD"), ns = u16("SYNCML:SYNCML1.2"),
                             status = u16("Status"), note = u16("note"), noteValue = u16("a<b & \"c\""),
                             cmdId = u16("CmdID"), data = u16("Data"),
                             text = u16("./DevInfo/Ext/Value & more <text> for the reply, long enough to grow the buffers"),
                             item = u16("Item"), cdata = u16("x<y]z");
    std::vector<std::vector<PLang_UChar>> numbers;
    Texts()
    {
        for (int i = 1; i <= 12; ++i)
            numbers.push_back(u16(std::to_string(i).c_str()));
    }
};

struct Written {
    DM_Status status = 0;   // the first call that did not answer 0
    bool laterSuccess = false;   // the document was ended with 0 after a failed call
    std::string out;
};

Written writeDocument(const WriterCase &c, const Texts &t)
{
    Written r;
    PXML_StreamWriter *w = nullptr;
    r.status = c.kind == 1 ? PXML_StreamWriter_createStreamWriter(&w) : PXML_WBStreamWriter_createWBStreamWriter(&w);
    const PLang_UChar *pub = c.kind == 3 ? t.pub11.data() : t.pub.data();
    if (r.status != 0)
        return r;
    const PXML_StreamWriterOps *o = w->ops;
    uint8_t *bytes = nullptr;
    uint32_t length = 0;
    PIO_OStream *stream = nullptr;
    void *prm = nullptr;
    DM_Status st = o->getParameter(w, &prm);
    if (st == 0 && c.kind == 1 && c.compact) {
        auto *x = static_cast<PXML_StreamWriter_Params *>(prm);
        x->format = 0;
        x->escape = 0;
        x->quote = '\'';
    } else if (st == 0 && c.kind == 2) {
        static_cast<PXML_WBStreamWriter_Params *>(prm)->languageTableSet = PXML_wbxmlTablesGetDMSyncML12();
    }
    if (st == 0 && c.sink == Sink::Buffer) {
        st = o->setOutputSourceBuffer(w, &bytes, &length);
    } else if (st == 0) {
        if (PIO_ByteArrayOStream_createByteArrayOStream(64, &stream) != 0)
            st = PXML_E_NO_MEMORY;
        else if ((st = o->setOutputSource(w, stream)) != 0)
            PIO_OSTREAM_OPS(stream)->destroy(stream);   // a failed set leaves the stream to its caller
    }
    // Each call after the first failure still runs: the writer must not
    // turn a lost piece into a document that it ends with success.
    auto call = [&](DM_Status s) {
        if (r.status == 0)
            r.status = s;
    };
    call(st);
    if (st == 0) {
        call(o->writeStartDocument(w, t.v10.data(), t.utf8.data(), nullptr));
        if (c.kind != 1)
            call(o->writeDTD(w, t.syncml.data(), t.sys.data(), pub, nullptr));
        call(o->writeStartElementNS(w, nullptr, t.syncml.data(), t.ns.data()));
        for (int round = 0; c.steps && round < 5; ++round)
            for (const auto &number : t.numbers) {
                const PXML_StreamWriter_Step record[] = {
                    {PXML_STEP_START, t.status.data(), nullptr},
                    {PXML_STEP_TEXT, t.cmdId.data(), number.data()},
                    {PXML_STEP_TEXT, t.data.data(), t.text.data()},
                    {PXML_STEP_START, t.item.data(), nullptr},
                };
                call(PXML_StreamWriter_writeSteps(w, record, 4));
                call(o->writeCData(w, t.cdata.data()));
                const PXML_StreamWriter_Step ends[] = {{PXML_STEP_END, nullptr, nullptr},
                                                       {PXML_STEP_END, nullptr, nullptr}};
                call(PXML_StreamWriter_writeSteps(w, ends, 2));
            }
        for (const auto &number : t.numbers) {
            if (c.steps)
                break;
            call(o->writeStartElement(w, t.status.data()));
            if (c.kind == 1)
                call(o->writeAttribute(w, t.note.data(), t.noteValue.data()));
            call(o->writeStartElement(w, t.cmdId.data()));
            call(o->writeCharacters(w, number.data()));
            call(o->writeEndElement(w));
            call(o->writeStartElement(w, t.data.data()));
            call(o->writeCharacters(w, t.text.data()));
            call(o->writeEndElement(w));
            call(o->writeStartElement(w, t.item.data()));
            call(o->writeCData(w, t.cdata.data()));
            call(o->writeEndElement(w));
            call(o->writeEndElement(w));
        }
        if (c.kind == 3) {
            call(o->writeStartElement(w, t.devInf.data()));
            call(o->writeStartElement(w, t.verDtd.data()));
            call(o->writeCharacters(w, t.numbers[0].data()));
            call(o->writeEndElement(w));
            call(o->writeEndElement(w));
        }
        const DM_Status end = o->writeEndDocument(w);
        r.laterSuccess = r.status != 0 && end == 0;
        call(end);
    }
    {
        allocfail::Pause pause;
        if (bytes != nullptr)
            r.out.assign(reinterpret_cast<const char *>(bytes), length);
        if (stream != nullptr && r.status == 0) {
            uint8_t *b = nullptr;
            uint32_t n = 0;
            if (PIO_BYTEARRAY_OSTREAM_OPS(stream)->getBytes(stream, &b, &n) == 0)
                r.out.assign(reinterpret_cast<const char *>(b), n);
            std::free(b);
        }
    }
    std::free(bytes);
    o->destroy(w);
    return r;
}

class WriterAllocation : public ::testing::TestWithParam<WriterCase> {
protected:
    void SetUp() override { ASSERT_EQ(0u, PLang_Charset_initCharset()); }
    void TearDown() override { PLang_Charset_uninitCharset(); }
};

TEST_P(WriterAllocation, EveryFailedAllocationAnswersNoMemoryAndLeavesNothing)
{
    const WriterCase &c = GetParam();
    const Texts texts;
    const Written whole = writeDocument(c, texts);
    ASSERT_EQ(whole.status, 0u);
    ASSERT_GT(whole.out.size(), c.steps ? 4096u : 500u);
    std::string wrong;
    long k = 0;
    const Written last = everyAllocation(
        [&] { return writeDocument(c, texts); },
        [&](const Written &r, long live) -> std::string {
            const bool same = r.status == 0 && r.out == whole.out;
            const bool output = r.status != 0 && !r.out.empty();
            if ((r.status == PXML_E_NO_MEMORY || same) && live == 0 && !output && !r.laterSuccess)
                return "";
            return std::to_string(r.status) + (live != 0 ? "+leak" : "") + (output ? "+output" : "") +
                   (r.laterSuccess ? "+ended" : "") + (r.status == 0 && !same ? "+different" : "");
        },
        wrong, k);
    EXPECT_EQ(last.status, 0u);
    EXPECT_EQ(last.out, whole.out);
    EXPECT_EQ(wrong, "");
    EXPECT_GT(k, 5);
    std::printf("%s: %ld allocations\n", c.name, k);
}

INSTANTIATE_TEST_SUITE_P(SyncML, WriterAllocation,
                         ::testing::Values(WriterCase{"Xml", 1, false, Sink::Buffer},
                                           WriterCase{"XmlCompact", 1, true, Sink::Buffer},
                                           WriterCase{"XmlStream", 1, true, Sink::Stream},
                                           WriterCase{"Wbxml", 2, false, Sink::Buffer},
                                           WriterCase{"WbxmlStream", 2, false, Sink::Stream},
                                           WriterCase{"WbxmlDevInf", 3, false, Sink::Buffer},
                                           WriterCase{"WbxmlSteps", 2, false, Sink::Buffer, true},
                                           WriterCase{"WbxmlStepsStream", 2, false, Sink::Stream, true}),
                         [](const ::testing::TestParamInfo<WriterCase> &i) { return std::string(i.param.name); });

} // namespace
