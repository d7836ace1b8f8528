// The pull parser on its own: events, getters and their ownership, options,
// namespaces, entities, DOCTYPEs, statuses and the refill buffer.
#include "xml_test_util.hpp"

#include <cstring>
#include <map>

#include "PLang_Status.h"
#include "PLang_UString.h"
#include "TLang.h"
#include "PXML_Utils.h"

using namespace xmltest;

namespace {

// The fixture holds one parser, its parameter block and the document bytes. A test calls make,
// sets switches through prm, calls open and then pulls events with next. make overwrites p without
// releasing it, so a test that runs several parsers destroys p and sets it to null before the next
// make.
class PullParser : public CharsetFixture {
protected:
    PXML_PullParser *p = nullptr;
    PXML_PullParserParameter *prm = nullptr;
    // setInputSourceBuffer is given a pointer into this string, so it has to last as long as the
    // parse. Keeping it here lets a test pass a temporary to open.
    std::string doc;

    // The ASSERT macros return only from this helper, not from the test that called it, so a
    // failure here is recorded and the test body still goes on.
    void make()
    {
        ASSERT_EQ(0u, PXML_XML_PullParser_createPullParser(0, nullptr, &p));
        ASSERT_EQ(0u, p->ops->getParameter(p, &prm));
    }
    void open(const std::string &bytes)
    {
        doc = bytes;
        ASSERT_EQ(0u, p->ops->setInputSourceBuffer(p, reinterpret_cast<const uint8_t *>(doc.data()),
                                                   static_cast<uint32_t>(doc.size()), 0));
    }
    // Runs after an ASSERT has left a test early as well, which is why tests need not destroy
    // their last parser. The null check covers tests that never call make or that have already
    // destroyed theirs.
    void TearDown() override
    {
        if (p != nullptr)
            p->ops->destroyPullParser(p);
        CharsetFixture::TearDown();
    }
    // Folds status and event into one number so a test can compare a single value: an event comes
    // back as its code, a failure as 1000000 plus the status. Loops in the tests treat everything
    // from 1000000 up as a failure, so event codes have to stay below that.
    uint32_t next()
    {
        uint32_t ev = 0;
        DM_Status st = p->ops->next(p, &ev);
        return st != 0 ? 1000000 + st : ev;
    }
    // Works at start and end tags, at entity references and at a DOCTYPE. The status is checked
    // with EXPECT, so a refusal is recorded and the caller goes on with whatever str gives for an
    // unset string.
    std::string name()
    {
        Owned n;
        EXPECT_EQ(0u, p->ops->getName(p, &n));
        return n.str();
    }
    std::string text()
    {
        Owned n;
        EXPECT_EQ(0u, p->ops->getText(p, &n));
        return n.str();
    }
};

// No input source is set here. The parser already reports the start of the document and a next
// event, while getters that need a text or a tag refuse and leave their out pointer null.
TEST_F(PullParser, NewParserStandsOnStartOfDocument)
{
    make();
    uint32_t ev = 0, count = 0;
    EXPECT_EQ(0u, p->ops->getEventType(p, &ev));
    EXPECT_EQ(PXML_START_DOCUMENT, ev);
    EXPECT_EQ(1u, p->ops->hasNext(p));
    Owned t;
    EXPECT_EQ(PXML_E_STATE, p->ops->getText(p, &t));
    EXPECT_EQ(nullptr, t.s);
    EXPECT_EQ(PXML_E_EVENT, p->ops->getAttributeCount(p, &count));
    EXPECT_EQ(0u, p->ops->hasNext(nullptr));
    EXPECT_EQ(PXML_E_NULL, p->ops->next(p, nullptr));
    // The null is the out pointer itself, so the factory has nowhere to store a parser and has to
    // answer PXML_E_NULL. Destroying a null parser, in contrast, counts as success.
    PXML_PullParser **none = nullptr;
    EXPECT_EQ(PXML_E_NULL, PXML_XML_PullParser_createPullParser(0, nullptr, none));
    EXPECT_EQ(0u, p->ops->destroyPullParser(nullptr));
}

TEST_F(PullParser, DeclarationVersionsAndEmptyRoot)
{
    make();
    open("<?xml version='1.1'?><r/>");
    EXPECT_EQ(PXML_START_DOCUMENT, next());
    Owned v;
    EXPECT_EQ(0u, p->ops->getVersion(p, &v));
    EXPECT_EQ("1.1", v.str());
    EXPECT_EQ(0u, p->ops->isStandalone(p));
    EXPECT_EQ(PXML_START_TAG, next());
    EXPECT_EQ("r", name());
    // An empty element still yields a start tag and an end tag, and the name can be read at both.
    EXPECT_EQ(PXML_END_TAG, next());
    EXPECT_EQ("r", name());
    EXPECT_EQ(PXML_END_DOCUMENT, next());
    // Reading past the end is no error: the end event repeats, and hasNext has turned to 0.
    EXPECT_EQ(PXML_END_DOCUMENT, next());
    EXPECT_EQ(0u, p->ops->hasNext(p));
}

// Without a declaration the start event still comes, and the version and encoding getters give the
// defaults instead of failing.
TEST_F(PullParser, NoDeclarationGivesVersionOneZero)
{
    make();
    open("<a>x</a>");
    EXPECT_EQ(PXML_START_DOCUMENT, next());
    EXPECT_EQ(PXML_START_TAG, next());
    Owned v, enc;
    EXPECT_EQ(0u, p->ops->getVersion(p, &v));
    EXPECT_EQ("1.0", v.str());
    EXPECT_EQ(0u, p->ops->getEncoding(p, &enc));
    EXPECT_EQ("UTF-8", enc.str());
    EXPECT_EQ(PXML_TEXT, next());
    EXPECT_EQ("x", text());
}

TEST_F(PullParser, StandaloneAndEncodingOfTheDeclaration)
{
    make();
    // Mixes both kinds of quote and leaves a blank before the closing mark, all of which the
    // declaration reader has to accept.
    open("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone='yes' ?><a/>");
    EXPECT_EQ(PXML_START_DOCUMENT, next());
    EXPECT_EQ(1u, p->ops->isStandalone(p));
    EXPECT_EQ(1u, p->ops->standaloneSet(p));
    EXPECT_EQ(PLANG_CHARSET_ISO_8859_1, p->declaredCharset);
    EXPECT_EQ(PLANG_CHARSET_ISO_8859_1, p->charset);
}

// The same text is read three ways. In mode 0 the reference splits it into text, reference,
// closing event and text. In mode 1 it stays in the text as written. In mode 2 the text holds the
// character itself. The 12 in the first row is an event code, printed bare by the last branch
// below.
TEST_F(PullParser, EntityModes)
{
    struct Case {
        uint32_t mode;
        const char *events;
    } cases[] = {
        {0, "T x|R amp|12|T y|"},
        {1, "T x&amp;y|"},
        {2, "T x&y|"},
    };
    for (const Case &c : cases) {
        make();
        prm->entityMode = c.mode;
        open("<a>x&amp;y</a>");
        ASSERT_EQ(PXML_START_DOCUMENT, next());
        ASSERT_EQ(PXML_START_TAG, next());
        std::string got;
        // A failed parser repeats its failure on every call and would never reach the end tag, so
        // the assertion inside is what ends the loop then.
        for (uint32_t ev; (ev = next()) != PXML_END_TAG;) {
            ASSERT_LT(ev, 1000000u) << got;
            if (ev == PXML_TEXT)
                got += "T " + text() + "|";
            else if (ev == PXML_ENTITY_REF) {
                got += "R " + name() + "|";
                EXPECT_EQ(0u, p->ops->isCharEntity(p));
            } else
                got += std::to_string(ev) + "|";
        }
        EXPECT_EQ(c.events, got) << "mode " << c.mode;
        p->ops->destroyPullParser(p);
        // Without the null, TearDown would destroy the same parser again if make failed on the
        // next round or if this was the last one.
        p = nullptr;
    }
}

TEST_F(PullParser, CharacterReferencesAndExpansion)
{
    make();
    open("<a>&#x41;&#65;&#x1F600;</a>");
    next();
    next();
    EXPECT_EQ(PXML_ENTITY_REF, next());
    // The name of a character reference is what stands between the hash and the semicolon, with
    // the x of a hexadecimal one: x41 here and 65 for the decimal form.
    EXPECT_EQ("x41", name());
    EXPECT_EQ(1u, p->ops->isCharEntity(p));
    // expandEntity has to be called while the parser stands on the reference. The replacement then
    // comes as events of its own, here one text, before the event that closes the reference.
    ASSERT_EQ(0u, p->ops->expandEntity(p));
    EXPECT_EQ(PXML_TEXT, next());
    EXPECT_EQ("A", text());
    EXPECT_EQ(PXML_END_ENTITY_REF, next());
    EXPECT_EQ(PXML_ENTITY_REF, next());
    EXPECT_EQ("65", name());
    EXPECT_EQ(PXML_END_ENTITY_REF, next());   // not expanded
    EXPECT_EQ(PXML_ENTITY_REF, next());
    ASSERT_EQ(0u, p->ops->expandEntity(p));
    EXPECT_EQ(PXML_TEXT, next());
    Owned t;
    p->ops->getText(p, &t);
    ASSERT_NE(nullptr, t.s);
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits are 0x3D, giving 0xD800 + 0x3D = 0xD83D,
    // and its lower ten are 0x200, giving 0xDC00 + 0x200 = 0xDE00.
    EXPECT_EQ(0xD83Du, t.s[0]);
    EXPECT_EQ(0xDE00u, t.s[1]);
    EXPECT_EQ(0u, t.s[2]);
    EXPECT_EQ(PXML_END_ENTITY_REF, next());
    EXPECT_EQ(PXML_END_TAG, next());
    // The parser stands on an end tag now, so there is no reference to expand.
    EXPECT_EQ(PXML_E_STATE, p->ops->expandEntity(p));
}

// Output is not scanned again: the second row turns the reference to amp into an ampersand, and
// the "lt;" behind it stays plain text. An undeclared name is left as written. A malformed
// reference or a number above 0x10FFFF gives PXML_E_ENTITY, while a readable number that names no
// XML character gives PXML_E_NOT_WELL_FORMED.
TEST_F(PullParser, ReplaceEntityWalksOnce)
{
    make();
    struct Case {
        const char *in;
        const char *out;
        DM_Status st;
    } cases[] = {
        {"a&lt;b", "a<b", 0},
        {"&amp;lt;", "&lt;", 0},
        {"x&undeclared;y", "x&undeclared;y", 0},
        {"x & y", "", PXML_E_ENTITY},
        {"&#x41;&#65;", "AA", 0},
        {"&#X41;", "", PXML_E_ENTITY},
        {"&#x110000;", "", PXML_E_ENTITY},
        {"&#0;", "", PXML_E_NOT_WELL_FORMED},
        {"&#xD800;", "", PXML_E_NOT_WELL_FORMED},
        {"&#x1F;", "", PXML_E_NOT_WELL_FORMED},
        {"&#xFFFE;", "", PXML_E_NOT_WELL_FORMED},
        {"&#x9;&#xA;&#xD;&#x10FFFF;", "\t\n\r\xF4\x8F\xBF\xBF", 0},
    };
    for (const Case &c : cases) {
        auto in = u16(c.in);
        // The function receives the address of the pointer and may put another block there, so the
        // text has to live on the heap and t is read and freed only after the call. The copy
        // includes the terminator, because no length is passed.
        PLang_UChar *t = static_cast<PLang_UChar *>(malloc(in.size() * 2));
        memcpy(t, in.data(), in.size() * 2);
        EXPECT_EQ(c.st, PXML_Pullparser_replaceEntity(p, &t)) << c.in;
        if (c.st == 0) {
            EXPECT_EQ(c.out, utf8(t)) << c.in;
        }
        free(t);
    }
    PLang_UChar *v = nullptr;
    // getEntityValue takes the reference without its ampersand and semicolon but with the hash.
    auto pair = u16("#x1F600");
    ASSERT_EQ(0u, PXML_XML_Pullparser_getEntityValue(p, pair.data(), &v));
    EXPECT_EQ(0xD83Du, v[0]);
    EXPECT_EQ(0xDE00u, v[1]);
    EXPECT_EQ(0u, v[2]);
    free(v);
}

// Each document is parsed to its end or first failure with default settings, and only the final
// status counts. A construct cut off before its closing mark gives PXML_E_EOF_DELIMITED and a name
// that runs into the end gives PXML_E_EOF_NAME. An element left open is merely not well formed,
// and an empty document is refused with a PLANG status.
TEST_F(PullParser, WellFormednessStatuses)
{
    struct Case {
        const char *doc;
        DM_Status st;
    } cases[] = {
        {"<a>x]]>y</a>", PXML_E_NOT_WELL_FORMED},
        {"<a></b>", PXML_E_NOT_WELL_FORMED},
        {"<a/><b/>", PXML_E_SECOND_ROOT},
        {"<a/><!DOCTYPE a>", PXML_E_DOCTYPE_PLACE},
        {"<!DOCTYPE a><!DOCTYPE a><a/>", PXML_E_SECOND_DOCTYPE},
        {"<!DOCTYPE a PUBLIC \"-//x\"><a/>", PXML_E_NOT_WELL_FORMED},
        {"<a x='1' x='2'/>", PXML_E_NOT_WELL_FORMED},
        {"<a x='<'/>", PXML_E_NOT_WELL_FORMED},
        {"<a x='&amp'/>", PXML_E_NOT_WELL_FORMED},
        {"<a><!-- x -- y --></a>", PXML_E_NOT_WELL_FORMED},
        {"<a><!-- x", PXML_E_EOF_DELIMITED},
        {"<a><![CDATA[x", PXML_E_EOF_DELIMITED},
        {"<a><?pi x", PXML_E_EOF_DELIMITED},
        {"<a x='1", PXML_E_EOF_DELIMITED},
        {"<abc", PXML_E_EOF_NAME},
        {"<a>", PXML_E_NOT_WELL_FORMED},
        {"", PLANG_E_INVALID},
        {"x<a/>", PXML_E_NOT_WELL_FORMED},
        {"<a>&#0;</a>", PXML_E_NOT_WELL_FORMED},
        {"<a>&#xDC00;</a>", PXML_E_NOT_WELL_FORMED},
        {"<a>&#q;</a>", PXML_E_NOT_WELL_FORMED},
        {"<a><?xml version='1.0'?></a>", PXML_E_NOT_WELL_FORMED},
        {"<?xml version='2.0'?><a/>", PXML_E_NOT_WELL_FORMED},
        {"<?xml version='1.0' encoding='nonesuch'?><a/>", PXML_E_NOT_WELL_FORMED},
        {"<?xml version='1.0' standalone='maybe'?><a/>", PXML_E_NOT_WELL_FORMED},
        {"<a>\x01</a>", PXML_E_NOT_WELL_FORMED},
    };
    for (const Case &c : cases) {
        Parse r = parseEvents(c.doc);
        // The message carries the events read before the failure, which shows how far a wrong row
        // got.
        EXPECT_EQ(c.st, r.status) << c.doc << "\n" << r.joined();
    }
}

// A reference to a code point that is no character of the document's
// version is refused however the references are read: as events, expanded
// in text, in attribute values kept or expanded.
TEST_F(PullParser, ReferencesToNonCharactersAreRefusedInEveryMode)
{
    // The values sit at the edges of the refused ranges: 0, controls below 0x20 other than tab,
    // line feed and carriage return, the first and last surrogate, and the two code points that
    // close the basic plane.
    const char *refs[] = {"&#0;", "&#x0;", "&#x1F;", "&#8;", "&#xFFFE;", "&#xFFFF;", "&#xD800;", "&#xDFFF;"};
    struct Mode {
        const char *name;
        uint32_t entityMode;
        uint8_t expandAttrs;
        bool inAttribute;
    } modes[] = {
        {"events", 0, 0, false},
        {"replaced in text", 2, 0, false},
        {"kept in a value", 0, 0, true},
        {"expanded in a value", 0, 1, true},
    };
    for (const Mode &m : modes) {
        // Captures the mode by reference, which is fine because each tweak is used only within its
        // own round of the loop.
        auto tweak = [&](PXML_PullParserParameter *q) {
            q->entityMode = m.entityMode;
            q->expandAttrEntities = m.expandAttrs;
        };
        for (const char *r : refs) {
            // The reference never comes first: a "t" or a "v" stands before it. For the first
            // reference this builds "<a>t&#0;</a>" in text and "<a x='v&#0;'/>" in an attribute.
            std::string doc = m.inAttribute ? std::string("<a x='v") + r + "'/>" : std::string("<a>t") + r + "</a>";
            EXPECT_EQ(PXML_E_NOT_WELL_FORMED, parseEvents(doc, tweak).status) << m.name << ": " << doc;
        }
        // Characters next to the refused ones pass.
        std::string ok = m.inAttribute ? "<a x='&#x9;&#x20;&#xFFFD;&#xE000;&#x10000;'/>"
                                       : "<a>&#x9;&#x20;&#xFFFD;&#xE000;&#x10000;</a>";
        EXPECT_EQ(0u, parseEvents(ok, tweak).status) << m.name;
    }
    // XML 1.1 lets a reference name the controls, never 0.
    EXPECT_EQ(0u, parseEvents("<?xml version='1.1'?><a>&#x1F;&#1;</a>").status);
    EXPECT_EQ(PXML_E_NOT_WELL_FORMED, parseEvents("<?xml version='1.1'?><a>&#0;</a>").status);
    // Version 1.1 widens the range for controls only, so 0xFFFE stays refused.
    EXPECT_EQ(PXML_E_NOT_WELL_FORMED, parseEvents("<?xml version='1.1'?><a>&#xFFFE;</a>").status);
}

// The third event is the failure, since the start of the document and the tag of a are read first.
// Asking again gives the same status and does not move on into the document.
TEST_F(PullParser, FailedParserKeepsItsStatusUntilReset)
{
    make();
    open("<a></b>");
    next();
    next();
    EXPECT_EQ(1000000 + PXML_E_NOT_WELL_FORMED, next());
    EXPECT_EQ(1000000 + PXML_E_NOT_WELL_FORMED, next());
    // Reset clears the failure but not the need for a source, so open follows. The parameter block
    // fetched by make stays usable across the reset and is read again here.
    ASSERT_EQ(0u, p->ops->resetPullParser(p));
    EXPECT_EQ(1u, prm->checkWellFormed);
    open("<b/>");
    EXPECT_EQ(PXML_START_DOCUMENT, next());
    EXPECT_EQ(PXML_START_TAG, next());
    EXPECT_EQ("b", name());
}

// The reader's failure is the parse's failure: the parser never goes on
// from the middle of the document behind an undecodable byte.
TEST_F(PullParser, AnUndecodableByteEndsTheParseWithTheReadersStatus)
{
    // The byte 0xFF occurs in no UTF-8 sequence, so the reader cannot decode it wherever it
    // stands.
    const std::string bad = "\xff";
    // The letter y is used only in what follows the bad byte, which makes it a marker: any event
    // line that contains one shows that the parser went on behind the byte.
    const std::string pad(100, ' '), more(200, 'y');
    // The bad byte is put into every kind of construct: text, white space between tags, a tag, a
    // value, a comment, the prolog, the epilog, a DOCTYPE, CDATA and an entity name. The last
    // three rows differ only in the run before it, which puts the byte at offsets 125, 126 and
    // 246.
    const std::string docs[] = {
        "<r><a>" + std::string(100, 'x') + bad + more + "</a><b>z</b></r>",
        "<r>" + pad + bad + "<a>" + more + "</a></r>",
        "<r><a" + pad + bad + "b='1'/><c>" + more + "</c></r>",
        "<r><a t='" + std::string(100, 'x') + bad + more + "'/></r>",
        "<r><!--" + std::string(100, 'x') + bad + more + "--><c/></r>",
        "<r" + pad + "\n" + bad + "><c>" + more + "</c></r>",
        "<r>" + std::string(70000, 'x') + bad + more + "</r>",
        "<?xml version='1.0'?>" + pad + bad + "<r>" + more + "</r>",
        "<r/>" + pad + bad + "<!--" + more + "-->",
        "<?p " + std::string(100, 'x') + bad + more + "?><r/>",
        "<!DOCTYPE r [" + std::string(100, ' ') + bad + more + "]><r/>",
        "<r></r" + pad + bad + "><!--" + more + "-->",
        "<r><![CDATA[" + std::string(100, 'x') + bad + more + "]]></r>",
        "<r>&" + std::string(100, 'x') + bad + more + ";</r>",
        "<r><a>" + std::string(119, 'x') + bad + more + "</a></r>",
        "<r><a>" + std::string(120, 'x') + bad + more + "</a></r>",
        "<r><a>" + std::string(240, 'x') + bad + more + "</a></r>",
    };
    for (size_t i = 0; i < sizeof docs / sizeof docs[0]; ++i) {
        Parse r = parseEvents(docs[i]);
        // The reader's own PLANG status has to come through. A PXML syntax status here would mean
        // the parser took the broken input for a complete one.
        EXPECT_EQ(PLANG_E_CONV_INVALID, r.status) << i << ": " << r.joined().substr(0, 200);
        for (const std::string &line : r.lines)
            EXPECT_EQ(std::string::npos, line.find('y')) << i;
    }
}

// A stream that counts what is read from it and cannot rewind.
struct CountingStream {
    // Has to stay the first member. The operations receive a PIO_IStream pointer, and of turns it
    // back into the whole object by its address alone.
    PIO_StreamHeader head;
    std::string bytes;
    size_t at = 0;
    static CountingStream *of(PIO_IStream *s) { return reinterpret_cast<CountingStream *>(s); }
    // Hands out at most what is left. With 10 bytes left and 16 asked for it copies 10, sets got
    // to 10 and returns the end status together with the data. A request that takes exactly the
    // last bytes still returns PLANG_OK, and the end shows on the next call.
    static DM_Status read(PIO_IStream *s, uint8_t *b, uint32_t n, uint32_t *got)
    {
        CountingStream *c = of(s);
        size_t k = std::min<size_t>(n, c->bytes.size() - c->at);
        std::memcpy(b, c->bytes.data() + c->at, k);
        c->at += k;
        *got = static_cast<uint32_t>(k);
        return k == n ? PLANG_OK : PLANG_E_END_OF_STREAM;
    }
    static DM_Status readUByte(PIO_IStream *s, uint8_t *b)
    {
        uint32_t got = 0;
        return read(s, b, 1, &got);
    }
    // Returns the bytes before the delimiter and steps over it: "ab>c" searched for ">" gives a
    // length of 2 and leaves the position at 3. The block is one byte longer than the data, so it
    // ends in a zero, and it passes to the caller. Without a delimiter the rest counts as
    // consumed, so the counter shows such a search too.
    static DM_Status tillDelimiter(PIO_IStream *s, uint8_t d, uint8_t **out, uint32_t *len)
    {
        CountingStream *c = of(s);
        size_t e = c->bytes.find(static_cast<char>(d), c->at);
        if (e == std::string::npos) {
            c->at = c->bytes.size();
            return PLANG_E_NO_DELIMITER;
        }
        *len = static_cast<uint32_t>(e - c->at);
        *out = static_cast<uint8_t *>(std::calloc(*len + 1, 1));
        std::memcpy(*out, c->bytes.data() + c->at, *len);
        c->at = e + 1;
        return PLANG_OK;
    }
    static DM_Status cannot(PIO_IStream *) { return PLANG_E_UNSUPPORTED; }
    // Serves as markSupported, where 0 says the stream has no mark to go back to; mark and reset
    // refuse as well.
    static DM_Status no(PIO_IStream *) { return 0; }
    static DM_Status destroy(PIO_IStream *s)
    {
        delete of(s);
        return PLANG_OK;
    }
    static PIO_IStream *make(const std::string &bytes)
    {
        // One table serves every stream. It is static because each head keeps a pointer to it
        // after make has returned.
        static const PIO_IStreamOps ops = [] {
            // The braces clear the whole table, so operations not set below are null.
            PIO_IStreamOps o{};
            o.read = read;
            o.readUByte = readUByte;
            o.readUByteArrTillDelimiter = tillDelimiter;
            o.destroy = destroy;
            o.mark = [](PIO_IStream *, uint32_t) -> DM_Status { return PLANG_E_UNSUPPORTED; };
            o.reset = cannot;
            o.markSupported = no;
            return o;
        }();
        auto *c = new CountingStream();
        c->head.ops = &ops;
        c->bytes = bytes;
        return &c->head;
    }
};

// Tag names and texts of a whole parse from a stream; "ERROR n" at a failure.
std::string eventsOf(PIO_IStream *in)
{
    PXML_PullParser *q = nullptr;
    PXML_XML_PullParser_createPullParser(0, nullptr, &q);
    std::string out;
    // If the source is refused, the stream still belongs to this function and is destroyed here.
    // Once it is accepted nothing here destroys it, so ownership goes to the parser.
    DM_Status st = q->ops->setInputSource(q, in);
    if (st != 0) {
        PIO_ISTREAM_OPS(in)->destroy(in);
        out = "ERROR " + std::to_string(st);
    }
    // The test on st skips the loop after a refused source, so the text then holds only that
    // error.
    for (uint32_t ev = 0; st == 0 && ev != PXML_END_DOCUMENT;) {
        if ((st = q->ops->next(q, &ev)) != 0) {
            out += "ERROR " + std::to_string(st);
            break;
        }
        Owned t;
        if (ev == PXML_START_TAG && q->ops->getName(q, &t) == 0)
            out += "<" + t.str() + ">";
        if (ev == PXML_TEXT && q->ops->getText(q, &t) == 0)
            out += t.str();
    }
    q->ops->destroyPullParser(q);
    return out;
}

TEST_F(PullParser, TheEncodingIsFoundWithoutRewindingOrReadingFar)
{
    std::string body = "<r>";
    // Each item is 11 bytes, so 120 of them make 1320. That carries the document past the kilobyte
    // or so of look-ahead checked at the end of this test.
    for (int i = 0; i < 120; ++i)
        body += "<i>caf\xe9</i>";
    body += "</r>";
    const std::string doc = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + body;
    std::string expected = "<r>";
    // Only start tags and texts are collected, hence no end tags here. The single Latin-1 byte
    // 0xE9 becomes the UTF-8 pair 0xC3 0xA9, which proves that the declared encoding was applied
    // from the first item to the last.
    for (int i = 0; i < 120; ++i)
        expected += "<i>caf\xc3\xa9";
    // A buffered stream smaller than the look-ahead, over a byte array.
    PIO_IStream *bytes = nullptr, *buffered = nullptr;
    ASSERT_EQ(0u, PIO_ByteArrayIStream_createByteArrayIStream(reinterpret_cast<const uint8_t *>(doc.data()),
                                                             static_cast<uint32_t>(doc.size()), 1, &bytes));
    // The declaration is 43 bytes long, so a buffer of 16 cannot hold it at once and finding the
    // encoding has to survive refills.
    ASSERT_EQ(0u, PIO_BufferedIStream_createBufferedIStream(bytes, 16, &buffered));
    EXPECT_EQ(expected, eventsOf(buffered));
    // A stream that cannot rewind at all.
    EXPECT_EQ(expected, eventsOf(CountingStream::make(doc)));
    // A random-access file stream.
    TempDir dir;
    writeFile(dir / "doc.xml", doc);
    PIO_IStream *file = nullptr;
    ASSERT_EQ(0u, PIO_RandomAccessFileStream_createFromPath(u16(dir / "doc.xml").data(), 0, 0, &file));
    EXPECT_EQ(expected, eventsOf(file));

    // Without a ">" the look-ahead stops after a kilobyte or so.
    PIO_IStream *endless = CountingStream::make("<r" + std::string(4 << 20, ' '));
    make();
    ASSERT_EQ(0u, p->ops->setInputSource(p, endless));
    // No event has been pulled yet, so the count is what setInputSource alone has read.
    EXPECT_LE(CountingStream::of(endless)->at, 2048u);
}

// Names run from a0 upward and extra is put in before the closing mark: tagWith(2, " x='1'") gives
// "<r a0='v' a1='v' x='1'/>".
std::string tagWith(uint32_t attributes, const std::string &extra = "")
{
    std::string d = "<r";
    for (uint32_t i = 0; i < attributes; ++i)
        d += " a" + std::to_string(i) + "='v'";
    return d + extra + "/>";
}

// The limit is inclusive: with a limit of 3, three attributes pass and the fourth makes the tag
// not well formed.
TEST_F(PullParser, AttributesPerElementAreCappedBySetting)
{
    EXPECT_EQ(0u, parseEvents(tagWith(PXML_DEFAULT_MAX_ATTRIBUTES)).status);
    EXPECT_EQ(PXML_E_NOT_WELL_FORMED, parseEvents(tagWith(PXML_DEFAULT_MAX_ATTRIBUTES + 1)).status);
    auto three = [](PXML_PullParserParameter *q) { q->maxAttributes = 3; };
    EXPECT_EQ(0u, parseEvents(tagWith(3), three).status);
    EXPECT_EQ(PXML_E_NOT_WELL_FORMED, parseEvents(tagWith(4), three).status);
    make();
    EXPECT_EQ(PXML_DEFAULT_MAX_ATTRIBUTES, prm->maxAttributes);
    prm->maxAttributes = 3;
    // Reset puts the default back, so a caller that wants its own limit has to set it again after
    // every reset.
    ASSERT_EQ(0u, p->ops->resetPullParser(p));
    EXPECT_EQ(PXML_DEFAULT_MAX_ATTRIBUTES, prm->maxAttributes);
}

// The tag already holds a0 to a1999, so the second and third rows repeat a name from near its
// start and its very last one. With namespaces on, p:x and q:x differ because their prefixes are
// bound to different URIs, while p:x given twice is a duplicate.
TEST_F(PullParser, DuplicateAttributesAreFoundInLargeTags)
{
    struct Case {
        std::string extra;
        bool namespaces;
        DM_Status status;
    } cases[] = {
        {"", false, 0},
        {" a17='w'", false, PXML_E_NOT_WELL_FORMED},
        {" a1999='w'", false, PXML_E_NOT_WELL_FORMED},
        {" xmlns:p='u1' xmlns:q='u2' p:x='1' q:x='2'", true, 0},
        {" xmlns:p='u1' xmlns:q='u2' p:x='1' p:x='2'", true, PXML_E_NOT_WELL_FORMED},
    };
    for (const Case &c : cases) {
        bool ns = c.namespaces;
        Parse r = parseEvents(tagWith(2000, c.extra), [ns](PXML_PullParserParameter *q) { q->namespaces = ns; });
        EXPECT_EQ(c.status, r.status) << c.extra;
    }
}

// Many declarations in scope, one prefix declared again inside: lookups see
// the innermost binding, and the outer one again after the inner element.
TEST_F(PullParser, NamespaceScopesStayRightWithManyDeclarations)
{
    // The root binds p0 to p99 and the default. The inner element binds p7 and the default anew,
    // so p7 has to read urn:inner within it and urn:7 again at p7:e, while f falls back to
    // urn:default.
    std::string d = "<r";
    for (int i = 0; i < 100; ++i)
        d += " xmlns:p" + std::to_string(i) + "='urn:" + std::to_string(i) + "'";
    d += " xmlns='urn:default'><p7:a xmlns:p7='urn:inner' xmlns='urn:d2'><p7:b/><c/></p7:a><p7:e/><f/><p99:g/></r>";
    make();
    prm->namespaces = 1;
    open(d);
    std::vector<std::string> seen;
    // A failure also ends the loop, and it then shows as a list that is too short in the
    // comparison below.
    for (uint32_t ev = next(); ev != PXML_END_DOCUMENT && ev < 1000000; ev = next()) {
        if (ev != PXML_START_TAG)
            continue;
        Owned uri;
        ASSERT_EQ(0u, p->ops->getNamespaceURI(p, &uri));
        seen.push_back(name() + "=" + uri.str());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"r=urn:default", "p7:a=urn:inner", "p7:b=urn:inner", "c=urn:d2",
                                              "p7:e=urn:7", "f=urn:default", "p99:g=urn:99"}));
}

// Declared entities supplied the way the DTD validator supplies them:
// replacement text as declared, references in it unexpanded.
struct StubEntities {
    std::map<std::string, std::string> texts;
    // Called back by the parser with the context registered beside it. An unknown name is answered
    // with PXML_E_ENTITY and leaves both out values untouched.
    static DM_Status get(void *ctx, const PLang_UChar *name, uint32_t *kind, PLang_UChar **text)
    {
        auto *self = static_cast<StubEntities *>(ctx);
        auto it = self->texts.find(utf8(name));
        if (it == self->texts.end())
            return PXML_E_ENTITY;
        // The text is a heap copy with its terminator, so the map keeps its own string whatever
        // the parser does with the block.
        std::vector<PLang_UChar> u = u16(it->second);
        *text = static_cast<PLang_UChar *>(std::malloc(u.size() * sizeof(PLang_UChar)));
        std::memcpy(*text, u.data(), u.size() * sizeof(PLang_UChar));
        if (kind != nullptr)
            *kind = 2;
        return 0;
    }
};

// Builds the entities that strain the accounting. Each lol level holds ten references to the level
// below, so lol1 expands to 30 characters and lol9 would reach three thousand million.
StubEntities laughs()
{
    StubEntities e;
    e.texts["lol0"] = "lol";
    for (int i = 1; i <= 9; ++i) {
        std::string t;
        for (int k = 0; k < 10; ++k)
            t += "&lol" + std::to_string(i - 1) + ";";
        e.texts["lol" + std::to_string(i)] = t;
    }
    // A chain instead of a tree: deep0 passes through 41 entities before it reaches "end", while
    // deep30 needs only 11. This strains depth with hardly any text, and ping and pong below refer
    // to each other without end.
    for (int i = 0; i < 40; ++i)
        e.texts["deep" + std::to_string(i)] = "&deep" + std::to_string(i + 1) + ";";
    e.texts["deep40"] = "end";
    e.texts["ping"] = "a&pong;";
    e.texts["pong"] = "b&ping;";
    e.texts["small"] = "[s]";
    e.texts["big"] = std::string(100000, 'x');
    return e;
}

// Expanding every reference as a reader that wants the full text does;
// the status of the first failure, and the text read.
DM_Status expandAll(PXML_PullParser *q, std::string *text)
{
    for (uint32_t ev = 0; ev != PXML_END_DOCUMENT;) {
        DM_Status st = q->ops->next(q, &ev);
        if (st != 0)
            return st;
        // After a successful expansion the following next calls deliver the replacement, and
        // references found in it come back through this same line. That is how nested entities are
        // followed to the bottom.
        if (ev == PXML_ENTITY_REF && (st = q->ops->expandEntity(q)) != 0)
            return st;
        Owned t;
        // Collecting stops once 100 characters are held, which is enough to compare the short
        // results and keeps huge expansions out of memory. The size is tested before appending, so
        // one long text can still pass the mark.
        if (ev == PXML_TEXT && q->ops->getText(q, &t) == 0 && text->size() < 100)
            *text += t.str();
    }
    return 0;
}

// Both the depth and the total amount of text are bounded. A chain of 11 entities passes and one
// of 41 fails, and twelve references to a text of 100000 characters, 1.2 million in all, go beyond
// the allowance even though nothing is nested.
TEST_F(PullParser, EntityExpansionIsAccountedOnEveryPath)
{
    StubEntities e = laughs();
    struct Case {
        std::string doc;
        uint32_t mode; // entity mode: 0 expanded by the reader, 2 replaced in text
        DM_Status status;
        std::string text;
    } cases[] = {
        {"<r>&small;&amp;</r>", 0, 0, "[s]&"},
        {"<r>&small;&amp;</r>", 2, 0, "[s]&"},
        {"<r>&lol1;</r>", 0, 0, "lollollollollollollollollollol"},
        {"<r>&lol9;</r>", 0, PXML_E_ENTITY, ""},
        {"<r>&deep0;</r>", 0, PXML_E_ENTITY, ""},
        {"<r>&deep30;</r>", 0, 0, "end"},
        {"<r>&ping;</r>", 0, PXML_E_ENTITY, ""},
        {"<r>&undeclared;</r>", 0, PXML_E_ENTITY, ""},
        // Replaced text is not read again, so nesting cannot explode there;
        // many references to one large entity still reach the allowance.
        {"<r>&lol9;</r>", 2, 0, "&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;"},
        {"<r>" + std::string("&big;&big;&big;&big;&big;&big;&big;&big;&big;&big;&big;&big;") + "</r>", 2,
         PXML_E_ENTITY, ""},
    };
    for (const Case &c : cases) {
        make();
        prm->entityMode = c.mode;
        // The source is registered before the document is opened, and it gets e as its context,
        // which has to stay alive while references are being looked up.
        ASSERT_EQ(0u, PXML_XML_PullParser_setEntitySource(p, StubEntities::get, &e));
        open(c.doc);
        std::string text;
        EXPECT_EQ(c.status, expandAll(p, &text)) << c.doc.substr(0, 40) << " mode " << c.mode;
        if (c.status == 0) {
            EXPECT_EQ(c.text, text) << c.doc.substr(0, 40);
        }
        p->ops->destroyPullParser(p);
        p = nullptr;
    }
    // Attribute values go through the same account.
    std::string attrs = "<r";
    for (int i = 0; i < 12; ++i)
        attrs += " a" + std::to_string(i) + "='&big;'";
    attrs += "/>";
    make();
    // The twelve values add up to the same 1.2 million characters, now expanded while the tag is
    // read. The document has no reference in its text, so the failure has to come from the
    // attributes.
    prm->expandAttrEntities = 1;
    ASSERT_EQ(0u, PXML_XML_PullParser_setEntitySource(p, StubEntities::get, &e));
    open(attrs);
    std::string ignored;
    EXPECT_EQ(PXML_E_ENTITY, expandAll(p, &ignored));
}

TEST_F(PullParser, ChecksCanBeSwitchedOff)
{
    // With the checks off, both the stray "]]>" and the mismatched end tag pass, and the end event
    // reports the name as written, b instead of a.
    Parse r = parseEvents("<a>x]]>y</b>", [](PXML_PullParserParameter *q) { q->checkWellFormed = 0; });
    EXPECT_EQ(0u, r.status) << r.joined();
    EXPECT_EQ("S a\nT x]]>y\nE b\n", r.joined());
}

TEST_F(PullParser, WhiteSpaceEventsAndLineEnds)
{
    Parse r = parseEvents("<a> x\r\ny </a>", [](PXML_PullParserParameter *q) { q->whiteSpaceInText = 0; });
    ASSERT_EQ(0u, r.status);
    make();
    prm->whiteSpaceInText = 0;
    // With whiteSpaceInText at 0, each run of white space becomes an event of its own. The pair of
    // carriage return and line feed is folded to one line feed before that, and so is the lone
    // carriage return.
    open("<a> x\r\ny\rz</a>");
    next();
    next();
    EXPECT_EQ(PXML_IGNORABLE_WHITESPACE, next());
    EXPECT_EQ(" ", text());
    EXPECT_EQ(1u, p->ops->isWhiteSpace(p));
    EXPECT_EQ(PXML_TEXT, next());
    EXPECT_EQ("x", text());
    EXPECT_EQ(PXML_IGNORABLE_WHITESPACE, next());
    EXPECT_EQ("\n", text());
    EXPECT_EQ(PXML_TEXT, next());
    EXPECT_EQ(PXML_IGNORABLE_WHITESPACE, next());
    EXPECT_EQ("\n", text());
    p->ops->destroyPullParser(p);
    p = nullptr;
    // Every kind of white space ends a text, the blank as well.
    Parse runs = parseEvents("<r>a b\tc\nd\re  f</r>", [](PXML_PullParserParameter *q) { q->whiteSpaceInText = 0; });
    EXPECT_EQ(0u, runs.status);
    make();
    prm->whiteSpaceInText = 0;
    open("<r>a b\tc\nd\re  f</r>");
    std::vector<std::string> seen;
    // esc writes a tab or line feed as a backslash and a letter, hence the doubled backslashes in
    // the expected list. The two blanks between e and f come as one event, so a run is not split
    // up.
    for (uint32_t ev = next(); ev != PXML_END_DOCUMENT && ev < 1000000; ev = next())
        if (ev == PXML_TEXT || ev == PXML_IGNORABLE_WHITESPACE)
            seen.push_back((ev == PXML_TEXT ? "T:" : "W:") + esc(text()));
    EXPECT_EQ(seen, (std::vector<std::string>{"T:a", "W: ", "T:b", "W:\\t", "T:c", "W:\\n", "T:d", "W:\\n", "T:e",
                                              "W:  ", "T:f"}));
    p->ops->destroyPullParser(p);
    p = nullptr;
    // Without folding, the carriage return stays in the text. The expected string holds it raw,
    // since esc rewrites the line feed and leaves the carriage return alone.
    Parse raw = parseEvents("<a>x\r\ny</a>", [](PXML_PullParserParameter *q) { q->normalizeLineEnds = 0; });
    EXPECT_EQ("S a\nT x\r\\ny\nE a\n", raw.joined());
    Parse norm = parseEvents("<a>x\r\ny\rz</a>");
    EXPECT_EQ("S a\nT x\\ny\\nz\nE a\n", norm.joined());
}

TEST_F(PullParser, CommentsPisCdataAndSkipping)
{
    // Covers the empty forms too: the instruction without data and the empty comment each leave a
    // line that ends in a blank. The reference inside CDATA stays plain text, and the declaration
    // gives no line of its own.
    const char *d = "<?xml version='1.0'?><!--c1--><?pi data here?><a><?e?><![CDATA[<x>&amp;]]><!---->t</a>";
    Parse r = parseEvents(d);
    ASSERT_EQ(0u, r.status) << r.joined();
    EXPECT_EQ("C c1\nP pi data here\nS a\nP e \nD <x>&amp;\nC \nT t\nE a\n", r.joined());
    Parse s = parseEvents(d, [](PXML_PullParserParameter *q) { q->skipComments = 1; });
    EXPECT_EQ("P pi data here\nS a\nP e \nD <x>&amp;\nT t\nE a\n", s.joined());
    // The target xml is reserved in any mix of case, but only as the whole name; one that merely
    // begins with it, such as xml-stylesheet, is allowed.
    EXPECT_EQ(PXML_E_NOT_WELL_FORMED, parseEvents("<?xml-x?><?XmL a?><a/>").status);
    EXPECT_EQ(0u, parseEvents("<?xml-stylesheet href='a'?><a/>").status);
}

// In the last row a "]" stands in a quoted value, a comment and an instruction. None of them ends
// the internal subset; only the bracket outside all three does.
TEST_F(PullParser, DoctypeForms)
{
    struct Case {
        const char *doc;
        const char *pub;
        const char *sys;
        const char *subset;
    } cases[] = {
        {"<!DOCTYPE a><a/>", "", "", nullptr},
        {"<!DOCTYPE a SYSTEM 'a.dtd'><a/>", "", "a.dtd", nullptr},
        {"<!DOCTYPE a PUBLIC \"-//OMA//DTD\" \"http://x/y.dtd\"><a/>", "-//OMA//DTD", "http://x/y.dtd", nullptr},
        {"<!DOCTYPE a [<!ENTITY e \"]\"><!-- ] --><?p ]?>]><a/>", "", "",
         "<!ENTITY e \"]\"><!-- ] --><?p ]?>"},
    };
    for (const Case &c : cases) {
        make();
        open(c.doc);
        next();
        ASSERT_EQ(PXML_DOCDECL, next()) << c.doc;
        Owned root, pub, sys, sub;
        EXPECT_EQ(0u, p->ops->getDTDRootName(p, &root));
        EXPECT_EQ("a", root.str());
        EXPECT_EQ("a", name());
        EXPECT_EQ(0u, p->ops->getPublicId(p, &pub));
        EXPECT_EQ(c.pub, pub.str());
        EXPECT_EQ(0u, p->ops->getSystemId(p, &sys));
        EXPECT_EQ(c.sys, sys.str());
        EXPECT_EQ(0u, p->ops->getInternalSubSet(p, &sub));
        // A DOCTYPE without a subset has to give a null pointer, not just an empty string, so the
        // two cases are told apart before comparing.
        if (c.subset == nullptr)
            EXPECT_EQ(nullptr, sub.s);
        else
            EXPECT_EQ(c.subset, sub.str());
        PLang_Char *bytes = nullptr;
        uint32_t n = 0;
        EXPECT_EQ(0u, p->ops->getDTDRootNameBytes(p, &bytes, &n));
        EXPECT_EQ("a", std::string(bytes, n));
        free(bytes);
        EXPECT_EQ(PXML_START_TAG, next());
        p->ops->destroyPullParser(p);
        p = nullptr;
    }
}

// Blanks at both ends are dropped and each run of white space inside becomes one blank: " x  y\tz
// " becomes "x y z", and a value of a single tab becomes empty.
TEST_F(PullParser, AttributeValuesAreNormalisedInTags)
{
    const struct {
        const char *value, *normalised;
    } rows[] = {
        {"plain", "plain"},       {"", ""},           {"a b", "a b"},         {"  lead", "lead"},
        {"trail \t", "trail"},    {"a \t\n b", "a b"}, {" x  y\tz ", "x y z"}, {"\t", ""},
    };
    for (const auto &r : rows) {
        // Directly, and as a tag's attribute (line ends in a tag are folded first).
        std::vector<PLang_UChar> u = u16(r.value);
        // The function is given the address of v and may replace the block, so the value is on the
        // heap and is freed through v afterwards.
        auto *v = static_cast<PLang_UChar *>(malloc(u.size() * sizeof(PLang_UChar)));
        std::memcpy(v, u.data(), u.size() * sizeof(PLang_UChar));
        ASSERT_EQ(0u, PXML_PullParser_normalizeAttrValue(&v));
        EXPECT_EQ(r.normalised, utf8(v)) << "[" << r.value << "]";
        free(v);
        // Destroys the parser of the row before; the one from the last row is left to TearDown.
        if (p != nullptr)
            p->ops->destroyPullParser(p);
        p = nullptr;
        make();
        open(std::string("<a v='") + r.value + "'/>");
        ASSERT_EQ(PXML_START_DOCUMENT, next());
        ASSERT_EQ(PXML_START_TAG, next());
        Owned got;
        ASSERT_EQ(0u, p->ops->getAttributeValueIndex(p, 0, &got));
        EXPECT_EQ(r.normalised, got.str()) << "[" << r.value << "]";
    }
}

TEST_F(PullParser, AttributesAndTheirGetters)
{
    make();
    // The element is never closed. That does not matter here, because only the first two events
    // are pulled and the end of the input is not reached.
    open("<a  one = \"1\" two='  x \t y  ' three='&amp;'>");
    next();
    ASSERT_EQ(PXML_START_TAG, next());
    uint32_t n = 0;
    EXPECT_EQ(0u, p->ops->getAttributeCount(p, &n));
    EXPECT_EQ(3u, n);
    Owned v0, v1, v2, nm, none;
    EXPECT_EQ(0u, p->ops->getAttributeValueIndex(p, 0, &v0));
    EXPECT_EQ("1", v0.str());
    EXPECT_EQ(0u, p->ops->getAttributeValueIndex(p, 1, &v1));
    EXPECT_EQ("x y", v1.str());   // normalised by default
    EXPECT_EQ(0u, p->ops->getAttributeValueIndex(p, 2, &v2));
    EXPECT_EQ("&amp;", v2.str());   // references kept by default
    // Indexes run from 0 to 2, so 3 is just past the end and has to leave the out pointer null.
    EXPECT_EQ(PXML_E_INDEX, p->ops->getAttributeValueIndex(p, 3, &nm));
    EXPECT_EQ(nullptr, nm.s);
    auto key = u16("two");
    Owned byName;
    EXPECT_EQ(0u, p->ops->getAttributeValueNsLN(p, nullptr, key.data(), &byName));
    EXPECT_EQ("x y", byName.str());
    auto missing = u16("four");
    // A missing name is not an error, unlike an index out of range: the status is 0 and the null
    // pointer is the answer.
    EXPECT_EQ(0u, p->ops->getAttributeValueNsLN(p, nullptr, missing.data(), &none));
    EXPECT_EQ(nullptr, none.s);
    EXPECT_EQ(1u, p->ops->isAttributeSpecified(p, 0));
    PLang_Char *b = nullptr;
    uint32_t bl = 0;
    EXPECT_EQ(0u, p->ops->getAttributeNameBytes(p, 1, &b, &bl));
    EXPECT_EQ("two", std::string(b, bl));
    free(b);
    uint32_t type = 0;
    EXPECT_EQ(0u, p->ops->getAttributeType(p, &type));
    EXPECT_EQ(1u, type);
}

TEST_F(PullParser, Namespaces)
{
    make();
    prm->namespaces = 1;
    open("<r xmlns='urn:d' xmlns:p='urn:p'><p:e p:at='v' plain='w'/><q/></r>");
    next();
    ASSERT_EQ(PXML_START_TAG, next());
    Owned d1;
    // A null prefix asks for the default namespace.
    EXPECT_EQ(0u, p->ops->getNamespaceURIPrefix(p, nullptr, &d1));
    EXPECT_EQ("urn:d", d1.str());
    uint32_t count = 0;
    EXPECT_EQ(0u, p->ops->getNamespaceCount(p, &count));
    EXPECT_EQ(2u, count);
    ASSERT_EQ(PXML_START_TAG, next());
    EXPECT_EQ("p:e", name());
    Owned local, prefix, uri, attrUri, plainUri;
    EXPECT_EQ(0u, p->ops->getLocalName(p, &local));
    EXPECT_EQ("e", local.str());
    EXPECT_EQ(0u, p->ops->getPrefix(p, &prefix));
    EXPECT_EQ("p", prefix.str());
    EXPECT_EQ(0u, p->ops->getNamespaceURI(p, &uri));
    EXPECT_EQ("urn:p", uri.str());
    EXPECT_EQ(0u, p->ops->getAttributeNamespaceURIIndex(p, 0, &attrUri));
    EXPECT_EQ("urn:p", attrUri.str());
    // The default namespace applies to elements and not to attributes without a prefix, so this
    // one has no URI although urn:d is in scope.
    EXPECT_EQ(0u, p->ops->getAttributeNamespaceURIIndex(p, 1, &plainUri));
    EXPECT_EQ(nullptr, plainUri.s);
    auto ns = u16("urn:p"), at = u16("at");
    Owned byNs;
    // The lookup takes the URI and the local name, not the prefix used in the document.
    EXPECT_EQ(0u, p->ops->getAttributeValueNsLN(p, ns.data(), at.data(), &byNs));
    EXPECT_EQ("v", byNs.str());
    EXPECT_EQ(PXML_END_TAG, next());
    EXPECT_EQ(PXML_START_TAG, next());
    Owned qUri;
    EXPECT_EQ(0u, p->ops->getNamespaceURI(p, &qUri));
    EXPECT_EQ("urn:d", qUri.str());
    EXPECT_EQ(PXML_END_TAG, next());
    EXPECT_EQ(PXML_END_TAG, next());
    EXPECT_EQ(PXML_END_DOCUMENT, next());
}

// Pulls by position: the start of the document, r, the outer a, then the inner a, which takes its
// namespace from its parent.
TEST_F(PullParser, DefaultNamespaceEndsWithItsElement)
{
    make();
    prm->namespaces = 1;
    open("<r><a xmlns='urn:a'><a/></a><b/></r>");
    next();
    next();
    next();
    next();   // inner a
    Owned inner;
    EXPECT_EQ(0u, p->ops->getNamespaceURI(p, &inner));
    EXPECT_EQ("urn:a", inner.str());
    next();
    next();   // </a> outer
    Owned stillIn;
    // The binding is still in force at the end tag of the element that declared it and is gone by
    // the next event, so the URI of an end tag can be read.
    EXPECT_EQ(0u, p->ops->getNamespaceURI(p, &stillIn));
    EXPECT_EQ("urn:a", stillIn.str());
    EXPECT_EQ(PXML_START_TAG, next());
    EXPECT_EQ("b", name());
    Owned gone;
    EXPECT_EQ(0u, p->ops->getNamespaceURI(p, &gone));
    EXPECT_EQ(nullptr, gone.s);
}

// Refused are prefixes that begin with xml in any case, names with two colons, and an end tag
// whose prefix differs. An undeclared prefix has its own status. A leading colon is accepted and
// stays part of the name.
TEST_F(PullParser, NamespaceErrors)
{
    auto ns = [](PXML_PullParserParameter *q) { q->namespaces = 1; };
    EXPECT_EQ(PXML_E_NOT_WELL_FORMED, parseEvents("<a xmlns:XmLx='u'/>", ns).status);
    EXPECT_EQ(PXML_E_NOT_WELL_FORMED, parseEvents("<a:b:c/>", ns).status);
    EXPECT_EQ(PXML_E_PREFIX, parseEvents("<u:a/>", ns).status);
    EXPECT_EQ(PXML_E_NOT_WELL_FORMED, parseEvents("<p:a xmlns:p='u'></q:a>", ns).status);
    Parse lead = parseEvents("<:a/>", ns);
    EXPECT_EQ(0u, lead.status);
    EXPECT_EQ("S :a\nE :a\n", lead.joined());
}

// A known HTML name is reported as its decimal code, so eacute reads as 233 and yuml as 255, and
// both count as character references. An unknown name stays a general entity. The bare next calls
// step over the closing events.
TEST_F(PullParser, HtmlEntitiesBecomeCharacterReferences)
{
    make();
    prm->htmlEntities = 1;
    open("<a>&eacute;&yuml;&bogus;</a>");
    next();
    next();
    EXPECT_EQ(PXML_ENTITY_REF, next());
    EXPECT_EQ("233", name());
    EXPECT_EQ(1u, p->ops->isCharEntity(p));
    next();
    EXPECT_EQ(PXML_ENTITY_REF, next());
    EXPECT_EQ("255", name());
    next();
    EXPECT_EQ(PXML_ENTITY_REF, next());
    EXPECT_EQ("bogus", name());
    EXPECT_EQ(0u, p->ops->isCharEntity(p));
    EXPECT_EQ(PXML_E_ENTITY, p->ops->expandEntity(p));   // no DTD to take it from
}

// Characters beyond the basic plane take two UTF-16 units, which must not be judged one by one as
// stray surrogates. They are tried in a value, text, CDATA and a comment; U+10000 in the CDATA is
// the lowest such character.
TEST_F(PullParser, SurrogatePairsAreOneCharacter)
{
    Parse ok = parseEvents("<a t='\xF0\x9F\x98\x80'>\xF0\x9F\x98\x80<![CDATA[\xF0\x90\x80\x80]]><!--\xF0\x9F\x98\x80--></a>");
    EXPECT_EQ(0u, ok.status) << ok.joined();
    EXPECT_EQ("S a t=\xF0\x9F\x98\x80\nT \xF0\x9F\x98\x80\nD \xF0\x90\x80\x80\nC \xF0\x9F\x98\x80\nE a\n",
              ok.joined());
}

TEST_F(PullParser, LongTextAcrossRefills)
{
    std::string body;
    // Each line mixes sequences of one to four bytes, and the growing number shifts their
    // position, so refills of the buffer can fall at different places within a character.
    for (int i = 0; body.size() < 200000; ++i)
        body += "line " + std::to_string(i) + " \xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80;\n";
    Parse r = parseEvents("<a>" + body + "</a>");
    ASSERT_EQ(0u, r.status);
    // Start tag, one text and end tag: the long text has to arrive as a single event, not cut
    // where the buffer was refilled.
    ASSERT_EQ(3u, r.lines.size());
    EXPECT_EQ("T " + esc(body), r.lines[1]);
}

TEST_F(PullParser, FileNamesAndUrls)
{
    make();
    // The vector has 202 units with the last one zero, so the path is 201 characters long and is
    // refused for its length. The same parser then takes a valid path.
    std::vector<PLang_UChar> longPath(202, 'a');
    longPath[201] = 0;
    EXPECT_EQ(PLANG_E_RANGE, p->ops->setInputSourceFileName(p, longPath.data()));
    TempDir dir;
    writeFile(dir / "d.xml", "<d>\xC3\xA9</d>");
    auto path = u16(dir / "d.xml");
    ASSERT_EQ(0u, p->ops->setInputSourceFileName(p, path.data()));
    auto url = u16("http://h/x.dtd");
    EXPECT_EQ(0u, p->ops->setURL(p, url.data()));
    EXPECT_EQ(PXML_START_DOCUMENT, next());
    EXPECT_EQ(PXML_START_TAG, next());
    EXPECT_EQ(PXML_TEXT, next());
    PLang_Char *b = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(0u, p->ops->getTextBytes(p, &b, &n));
    EXPECT_EQ("\xC3\xA9", std::string(b, n));
    free(b);
}

// The UTF-8 byte getters give what the charset layer makes of the UTF-16
// forms, for every length of sequence and with the 0xFD switch both ways.
TEST_F(PullParser, ByteGettersMatchTheCharsetLayer)
{
    // The character U+00FD appears in the text both directly and as a reference, since it is the
    // one the switch is about. The two-, three- and four-byte sequences beside it cover the other
    // lengths.
    const std::string texts[] = {"plain", "\xC3\xA9\xC3\xBD \xE4\xB8\xAD\xF0\x9F\x98\x80 &#xFD;&#x10FFFF;", ""};
    struct Doc {
        std::string xml;
        bool namespaces;
    };
    std::vector<Doc> docs;
    for (const std::string &t : texts) {
        docs.push_back({"<n\xC3\xA9>" + t + "</n\xC3\xA9>", false});
        docs.push_back({"<a><b>" + t + "</b></a>", false});
    }
    // Prefixed names, ASCII and not, with namespaces on and off.
    for (bool ns : {true, false}) {
        docs.push_back({"<p:a xmlns:p='urn:p'><p:b>x</p:b></p:a>", ns});
        docs.push_back({"<\xC3\xA9:a xmlns:\xC3\xA9='urn:e'><\xC3\xA9:b>\xC3\xBD</\xC3\xA9:b></\xC3\xA9:a>", ns});
        docs.push_back({"<p:\xC3\xA9 xmlns:p='urn:p'/>", ns});
    }
    for (int fd : {0, 1}) {
        // The switch is global and not part of the parser, so it has to be set back to 0 after the
        // loops or later tests would run with it on.
        set_utf8_ignore_certain_invalid_char(fd);
        for (const Doc &d : docs) {
            if (p != nullptr)
                p->ops->destroyPullParser(p);
            p = nullptr;
            make();
            prm->namespaces = d.namespaces ? 1 : 0;
            open(d.xml);
            ASSERT_EQ(PXML_START_DOCUMENT, next());
            for (uint32_t ev = next(); ev != PXML_END_DOCUMENT; ev = next()) {
                ASSERT_LT(ev, 1000000u) << d.xml;
                PLang_UChar *u = nullptr;
                PLang_Char *got = nullptr, *want = nullptr;
                uint32_t gotLen = 0, wantLen = 0;
                if (ev == PXML_START_TAG || ev == PXML_END_TAG) {
                    ASSERT_EQ(0u, p->ops->getName(p, &u));
                    ASSERT_EQ(0u, p->ops->getNameBytes(p, &got, &gotLen));
                } else if (ev == PXML_TEXT) {
                    ASSERT_EQ(0u, p->ops->getText(p, &u));
                    ASSERT_EQ(0u, p->ops->getTextBytes(p, &got, &gotLen));
                } else {
                    continue;
                }
                ASSERT_NE(nullptr, u);
                uint32_t n = 0;
                // The UTF-16 getters return no length, so the units are counted up to the
                // terminator before getBytes can convert them.
                while (u[n] != 0)
                    ++n;
                ASSERT_EQ(0u, PLang_UString_getBytes(u, n, PLANG_CHARSET_UTF8, &want, &wantLen));
                EXPECT_EQ(std::string(want, wantLen), std::string(got, gotLen))
                    << d.xml << " event " << ev << " switch " << fd;
                // The byte getters put a zero behind the counted bytes, so the result can also be
                // used as a C string.
                EXPECT_EQ(0, got[gotLen]);
                free(u);
                free(got);
                free(want);
            }
        }
    }
    set_utf8_ignore_certain_invalid_char(0);
}

// The parser has to stand on the text, hence three calls first. Its eight characters are base64
// and come back as the five letters they encode.
TEST_F(PullParser, DecodedData)
{
    make();
    open("<a>aGVsbG8=</a>");
    next();
    next();
    next();
    Owned d;
    EXPECT_EQ(0u, p->ops->getDecodedData(p, &d));
    EXPECT_EQ("hello", d.str());
}

TEST_F(PullParser, NextTagSkipsText)
{
    make();
    open("<a> <!--c--> <b/></a>");
    uint32_t ev = 0;
    EXPECT_EQ(PXML_E_EVENT, p->ops->nextTag(p, &ev));   // the start of the document is not skipped
    ASSERT_EQ(0u, p->ops->resetPullParser(p));
    open("<a> <!--c--> <b/></a>");
    EXPECT_EQ(PXML_START_DOCUMENT, next());
    EXPECT_EQ(0u, p->ops->nextTag(p, &ev));
    EXPECT_EQ(PXML_START_TAG, ev);
    // From the tag of a, this single call passes over the blank, the comment and the second blank
    // to reach b.
    EXPECT_EQ(0u, p->ops->nextTag(p, &ev));
    EXPECT_EQ("b", name());
}

} // namespace
