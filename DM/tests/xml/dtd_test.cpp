// The DTD validator: reading DTDs (accepted and refused, with codes), the
// content-model matcher on instance documents (judged also by xmllint),
// defaults, entities, and the confinement and limits of DTD entities.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "PXML_Error.h"
#include "PXML_Validator.h"
#include "xml_test_util.hpp"

using namespace xmltest;

namespace {

// A DTD read from text, with the validator made from it. After a refusal status holds the code and
// v stays null.
struct Dtd {
    PXML_Validator *v = nullptr;
    DM_Status status = 0;
    Dtd(const std::string &text, const std::string &dir = "", PXML_Resolver resolver = nullptr)
    {
        std::vector<PLang_UChar> u = u16(text);
        PIO_Reader *r = nullptr;
        // u16 ends its result with a zero unit, which size() - 1 keeps out of the DTD. If the
        // reader cannot be made, its status is kept and no validator is attempted.
        if ((status = PIO_PUCharArrayReader_createPUCharArrayReader(u.data(), static_cast<uint32_t>(u.size() - 1), 1,
                                                                    &r)) != 0)
            return;
        std::vector<PLang_UChar> d = u16(dir);
        // The reader passes to the validator and is not destroyed here. An empty dir becomes a
        // null directory, in which case external entities are refused.
        status = PXML_Validator_CreateValidator(PXML_VALIDATOR_DTD, dir.empty() ? nullptr : d.data(), resolver, 0, 0,
                                                nullptr, r, nullptr, &v);
    }
    ~Dtd()
    {
        // A refused DTD leaves nothing to destroy.
        if (v != nullptr)
            v->ops->destroy(v);
    }
    // Returns the text of an entity as the DTD holds it, with references inside it left alone. An
    // empty result can mean an empty entity or a failure, so callers who need to know pass st.
    std::string entity(const std::string &name, uint32_t *kind = nullptr, DM_Status *st = nullptr) const
    {
        Owned t;
        DM_Status s = v->ops->getEntity(v, u16(name).data(), kind, &t);
        if (st != nullptr)
            *st = s;
        return t.str();
    }
};

// Runs the instance through our parser (no validation of its own) and hands
// each event to the validator, as a validating parser does; the first
// non-zero status.
DM_Status judge(PXML_Validator *v, const std::string &doc)
{
    PXML_PullParser *p = nullptr;
    if (PXML_XML_PullParser_createPullParser(0, nullptr, &p) != 0)
        return 1;
    // From here on st carries the outcome of both the parser and the validator; each later step
    // runs only while it is 0.
    DM_Status st = p->ops->setInputSourceBuffer(p, reinterpret_cast<const uint8_t *>(doc.data()),
                                                static_cast<uint32_t>(doc.size()), 1);
    for (uint32_t ev = 0; st == 0 && ev != PXML_END_DOCUMENT;) {
        // An error of the parser itself is returned as well, so a badly formed instance does not
        // count as accepted.
        if ((st = p->ops->next(p, &ev)) != 0)
            break;
        Owned name;
        if (ev == PXML_START_TAG) {
            p->ops->getName(p, &name);
            // The element is opened before its attributes are checked, because validateAttribute
            // is not told which element it works on.
            st = v->ops->validateElement(v, name.s, nullptr, nullptr, nullptr, PXML_VALIDATE_START);
            uint32_t n = 0;
            p->ops->getAttributeCount(p, &n);
            for (uint32_t i = 0; st == 0 && i < n; ++i) {
                Owned k, val;
                p->ops->getAttributeName(p, i, &k);
                p->ops->getAttributeValueIndex(p, i, &val);
                st = v->ops->validateAttribute(v, k.s, nullptr, val.s);
            }
        } else if (ev == PXML_END_TAG) {
            // The end is given no name: the validator itself keeps track of which element is open.
            st = v->ops->validateElement(v, nullptr, nullptr, nullptr, nullptr, PXML_VALIDATE_END);
        } else if (ev == PXML_TEXT && !p->ops->isWhiteSpace(p)) {
            // White space alone does not reach this branch, so blanks between child elements are
            // not taken for text where the model allows only elements.
            Owned t;
            p->ops->getText(p, &t);
            st = v->ops->validateContent(v, nullptr, t.s, PXML_VALIDATE_TEXT);
        }
    }
    // Reached on success and on failure alike, since the loop leaves only through st or the end of
    // the document.
    p->ops->destroyPullParser(p);
    return st;
}

// The classic nested entities: lol9 expands to 10^9 units of "lol".
std::string laughsDtd()
{
    // Each further entity holds ten references to the one before: lol1 stands for 10 copies of
    // "lol", lol2 for 100. The DTD itself stays under a thousand characters, so reading it is
    // cheap and only expansion is costly.
    std::string dtd = "<!ENTITY lol0 'lol'>";
    for (int i = 1; i <= 9; ++i) {
        dtd += "<!ENTITY lol" + std::to_string(i) + " '";
        for (int k = 0; k < 10; ++k)
            dtd += "&lol" + std::to_string(i - 1) + ";";
        dtd += "'>";
    }
    return dtd;
}

// Parses with the given validation inside the directory, expanding every
// reference; the start tags with their attributes go to *lines.
DM_Status parseValidating(const std::string &doc, const std::vector<PLang_UChar> &dir, uint32_t validation,
                          std::string *lines)
{
    PXML_PullParser *p = nullptr;
    if (PXML_XML_PullParser_createPullParser(0, nullptr, &p) != 0)
        return 1;
    PXML_PullParserParameter *prm = nullptr;
    p->ops->getParameter(p, &prm);
    // Validation and directory are set before the input, so they already hold when the DOCTYPE is
    // read.
    prm->validation = validation;
    p->ops->setLocalDirectory(p, dir.data());
    DM_Status st = p->ops->setInputSourceBuffer(p, reinterpret_cast<const uint8_t *>(doc.data()),
                                                static_cast<uint32_t>(doc.size()), 1);
    for (uint32_t ev = 0; st == 0 && ev != PXML_END_DOCUMENT;) {
        st = p->ops->next(p, &ev);
        // The parser reports a reference as an event and goes on into the entity's text only after
        // expandEntity. A failure there ends the loop with its status.
        if (st == 0 && ev == PXML_ENTITY_REF)
            st = p->ops->expandEntity(p);
        if (st == 0 && ev == PXML_START_TAG) {
            Owned n;
            p->ops->getName(p, &n);
            *lines += "S " + n.str();
            uint32_t count = 0;
            // The count includes attributes that validation filled in from the DTD, so defaults
            // appear in the output, as in "S r y=fy x=dx".
            p->ops->getAttributeCount(p, &count);
            for (uint32_t i = 0; i < count; ++i) {
                Owned k, val;
                p->ops->getAttributeName(p, i, &k);
                p->ops->getAttributeValueIndex(p, i, &val);
                *lines += " " + k.str() + "=" + val.str();
            }
            *lines += "\n";
        }
    }
    p->ops->destroyPullParser(p);
    return st;
}

// Judges the pair with xmllint as a second opinion. The instance carries no DOCTYPE, so the DTD is
// named on the command line.
bool xmllintValid(const std::string &dtd, const std::string &doc)
{
    iotest::TempDir dir;
    // Both streams are temporaries that close at the end of their statement, so the files are
    // complete before xmllint starts.
    std::ofstream(dir / "g.dtd") << dtd;
    std::ofstream(dir / "i.xml") << doc;
    std::string cmd = "xmllint --noout --dtdvalid '" + (dir / "g.dtd") + "' '" + (dir / "i.xml") + "' 2>/dev/null";
    // Exit code 0 means well-formed and valid; each other code counts as invalid.
    return std::system(cmd.c_str()) == 0;
}

// Three empty subclasses give each topic a suite name of its own on the shared fixture.
class DtdReader : public CharsetFixture {};
class DtdValidation : public CharsetFixture {};
class DtdEntities : public CharsetFixture {};

} // namespace

// Reads one small DTD per row and compares the exact code. Some rows work as pairs: (b|b) is
// refused, since one b could match either branch, while (b,b) is fine. A second ELEMENT for one
// name is refused, but a second ENTITY or a repeated attribute passes. An ATTLIST ahead of its
// ELEMENT does not count as declaring the element.
TEST_F(DtdReader, SyntaxTable)
{
    struct Case {
        const char *dtd;
        DM_Status status;
    } cases[] = {
        {" ", 0},
        {"  \n<!-- c - d --><?pi data?><?p?>", 0},
        {"<!ELEMENT a (b)>", 0},
        {"<!ELEMENT a (b,c)*>", 0},
        {"<!ELEMENT a (b|c,d)>", PXML_E_NOT_WELL_FORMED},
        {"<!ELEMENT a (b|b)>", PXML_E_CONTENT_MODEL},
        {"<!ELEMENT a (b,b)>", 0},
        {"<!ELEMENT a ()>", PXML_E_NOT_WELL_FORMED},
        {"<!ELEMENT a (b,())>", PXML_E_CONTENT_MODEL},
        {"<!ELEMENT a (b)(c)>", PXML_E_CONTENT_MODEL},
        {"<!ELEMENT a (b", PXML_E_EOF_NAME},
        {"<!ELEMENT a (#PCDATA)>", 0},
        {"<!ELEMENT a (#PCDATA)*>", 0},
        {"<!ELEMENT a (#PCDATA|b)>", PXML_E_CONTENT_MODEL},
        {"<!ELEMENT a (#PCDATA|b)*>", 0},
        {"<!ELEMENT a (#PCDATA|b|b)*>", PXML_E_CONTENT_MODEL},
        {"<!ELEMENT a (#PXDATA)>", PXML_E_PCDATA},
        {"<!ELEMENT a (#PCDATA|)*>", PXML_E_PCDATA},
        {"<!ELEMENT a (a?,b)>", 0},
        {"<!ELEMENT a EMPTY><!ELEMENT a ANY>", PXML_E_CONTENT_MODEL},
        {"<!ELEMENT a EMPTY", PXML_E_CONTENT_MODEL},
        {"<!ELEMENT a FULL>", PXML_E_NOT_WELL_FORMED},
        {"<!ELEMENT 1a EMPTY>", PXML_E_NOT_WELL_FORMED},
        {"<!ATTLIST a x CDATA #IMPLIED><!ELEMENT a (b)>", 0},
        {"<!ATTLIST a x CDATA #IMPLIED><!ELEMENT a (b)><!ELEMENT a EMPTY>", PXML_E_CONTENT_MODEL},
        {"<!ATTLIST a x (p|q) 'r'>", PXML_E_ATTRIBUTE},
        {"<!ATTLIST a x (p|q) 'q'>", 0},
        {"<!ATTLIST a x ( p | q ) 'q'>", 0},
        {"<!ATTLIST a x (  p|q) 'q'>", PXML_E_ATTRIBUTE},
        {"<!ATTLIST a x (p q) 'p'>", PXML_E_ATTRIBUTE},
        {"<!ATTLIST a x ( ) 'p'>", PXML_E_ATTRIBUTE},
        {"<!ATTLIST a x NMTOKEN 'p q'>", PXML_E_ATTRIBUTE},
        {"<!ATTLIST a x NMTOKENS 'p q'>", 0},
        {"<!ATTLIST a x NMTOKENS 'p  q'>", PXML_E_ATTRIBUTE},
        {"<!ATTLIST a x ID #REQUIRED>", PXML_E_ATTRIBUTE},
        {"<!ATTLIST a x CDATA #FIXED 'v'>", 0},
        {"<!ATTLIST a x CDATA #OPTIONAL>", PXML_E_ATTRIBUTE},
        {"<!ATTLIST a x CDATA 'v'y CDATA #IMPLIED>", PXML_E_ATTRIBUTE},
        {"<!ATTLIST a x CDATA 'v' x CDATA 'w'>", 0},
        {"<!ENTITY % p 'x'>", PXML_E_PARAM_ENTITY},
        {"<!ENTITY e 'a%b'>", PXML_E_ENTITY_DECL},
        {"<!ENTITY e 'a'><!ENTITY e 'b'>", 0},
        {"<!ENTITY e 'a' x>", PXML_E_ENTITY_DECL},
        {"<!ENTITY e 'a", PXML_E_EOF_DELIMITED},
        {"<!ENTITY e SYSTEM ''>", PXML_E_ENTITY_DECL},
        {"<!ENTITY e PUBLIC 'p'>", PXML_E_ENTITY_DECL},
        {"<!NOTATION n SYSTEM 'x'>", PXML_E_UNKNOWN_DECL},
        {"<![INCLUDE[ <!ELEMENT a EMPTY> ]]>", PXML_E_CONDITIONAL},
        {"%p;", PXML_E_NOT_WELL_FORMED},
        {"<!- x -->", PXML_E_NOT_WELL_FORMED},
        {"<!-- x --y>", PXML_E_NOT_WELL_FORMED},
        {"<!-- x ", PXML_E_EOF_DELIMITED},
        {"<?xml version='1.0'?><!ELEMENT a EMPTY>", 0},
        {"<?xml version='1.1' encoding='UTF-8'?>", 0},
        {"<?xml encoding='UTF-8'?>", 0},
        {"<?xml version='1.2'?>", PXML_E_NOT_WELL_FORMED},
        {"<?xml encoding='no-such-charset'?>", PXML_E_NOT_WELL_FORMED},
        {"<?xml?>", PXML_E_NOT_WELL_FORMED},
        {"<!ELEMENT a EMPTY><?xml version='1.0'?>", PXML_E_NOT_WELL_FORMED},
        {"<?XmL x?>", PXML_E_NOT_WELL_FORMED},
        {"<?pi x", PXML_E_EOF_DELIMITED},
        {"<x>", PXML_E_NOT_WELL_FORMED},
    };
    // Each row gets a new validator, so no declaration carries over to the next row.
    for (const Case &c : cases) {
        Dtd d(c.dtd);
        EXPECT_EQ(c.status, d.status) << c.dtd;
        // A validator exists exactly when the status is 0: a refused DTD must not leave a
        // half-built one behind.
        EXPECT_EQ(c.status == 0, d.v != nullptr) << c.dtd;
    }
}

// Characters beyond U+FFFF come as surrogate pairs and are read as the
// parser reads them in content; a lone surrogate is no character.
TEST_F(DtdReader, SurrogatePairsAreCharactersAndLoneSurrogatesAreNot)
{
    // Reads a DTD made of text, raw UTF-16 units and more text. The units are spliced in
    // separately because a lone surrogate has no valid UTF-8 form to write in a string literal.
    // The entity e is fetched only if the caller wants it.
    auto read = [](const std::string &before, const std::vector<PLang_UChar> &units, const std::string &after,
                   std::string *entity) {
        std::vector<PLang_UChar> u = u16(before);
        // Drops the zero that ends the first part, so that the units follow it directly. The zero
        // at the end of the last part is left out by size() - 1.
        u.pop_back();
        u.insert(u.end(), units.begin(), units.end());
        std::vector<PLang_UChar> rest = u16(after);
        u.insert(u.end(), rest.begin(), rest.end());
        PIO_Reader *r = nullptr;
        DM_Status st = PIO_PUCharArrayReader_createPUCharArrayReader(u.data(), static_cast<uint32_t>(u.size() - 1), 1, &r);
        PXML_Validator *v = nullptr;
        if (st == 0)
            st = PXML_DTD_createDTDValidator(nullptr, nullptr, 0, 0, r, nullptr, &v);
        // Checks for each input that a validator comes with success and only with success.
        EXPECT_EQ(st == 0, v != nullptr);
        if (v != nullptr && entity != nullptr) {
            Owned t;
            v->ops->getEntity(v, u16("e").data(), nullptr, &t);
            *entity = t.str();
        }
        if (v != nullptr)
            v->ops->destroy(v);
        return st;
    };
    // Each row puts the units in another place: a comment, a processing instruction, an entity
    // value or an attribute default, in the middle and, for the first three, also right before the
    // closing delimiter.
    struct Case {
        const char *before, *after;
        DM_Status lone;   // the status with a lone surrogate in the pair's place
    } cases[] = {
        {"<!-- a ", " b -->", PXML_E_NOT_WELL_FORMED},
        {"<!-- a ", "-->", PXML_E_NOT_WELL_FORMED},
        {"<?pi a ", " b?>", PXML_E_NOT_WELL_FORMED},
        {"<?pi a ", "?>", PXML_E_NOT_WELL_FORMED},
        {"<!ENTITY e 'a ", " b'>", PXML_E_ENTITY_DECL},
        {"<!ENTITY e '", "'>", PXML_E_ENTITY_DECL},
        {"<!ELEMENT r EMPTY><!ATTLIST r x CDATA 'a ", " b'>", PXML_E_ATTRIBUTE},
    };
    // The pair stands for U+1F600: 0x10000 + (0xD83D - 0xD800) * 0x400 + (0xDE00 - 0xDC00) =
    // 0x10000 + 0xF400 + 0x200.
    const PLang_UChar high = 0xD83D, low = 0xDE00;
    for (const Case &c : cases) {
        EXPECT_EQ(0u, read(c.before, {high, low}, c.after, nullptr)) << c.before << "|" << c.after;
        // Four ways to break a pair: the high half alone, the low half alone, both in the wrong
        // order, and both with a letter between them.
        for (const std::vector<PLang_UChar> &bad :
             {std::vector<PLang_UChar>{high}, std::vector<PLang_UChar>{low}, std::vector<PLang_UChar>{low, high},
              std::vector<PLang_UChar>{high, 'x', low}})
            EXPECT_EQ(c.lone, read(c.before, bad, c.after, nullptr)) << c.before << "|" << c.after << " " << bad[0];
    }
    std::string entity;
    // Two pairs in a row check that the low half of the first is not joined with the high half of
    // the second. Each pair comes back as four bytes of UTF-8.
    ASSERT_EQ(0u, read("<!ENTITY e '", {high, low, high, low}, "'>", &entity));
    EXPECT_EQ("\xF0\x9F\x98\x80\xF0\x9F\x98\x80", entity);
}

// A document whose DTD holds characters beyond U+FFFF stays well-formed
// and valid when validation reads that DTD, as xmllint finds it.
TEST_F(DtdReader, ValidationTakesTheDocumentsItReadsWithoutIt)
{
    const std::string smile = "\xF0\x9F\x98\x80";
    iotest::TempDir dir;
    std::vector<PLang_UChar> d = u16(dir.path() + "/");
    // The character stands in each place the validator has to read: comment, processing
    // instruction, entity value, element content through e, and attribute default.
    const std::string subset = "<!DOCTYPE r [<!-- " + smile + " --><?pi " + smile + "?><!ENTITY e '" + smile +
                               "'><!ELEMENT r (#PCDATA)><!ATTLIST r x CDATA '" + smile + "'>]>";
    // The same document has to pass with validation 0 and with 2, so turning validation on must
    // not add a refusal of its own.
    for (uint32_t validation : {0u, 2u}) {
        std::string lines;
        EXPECT_EQ(0u, parseValidating(subset + "<r>" + smile + "</r>", d, validation, &lines)) << validation;
    }
    std::string lines;
    const std::string doc = subset + "<r>" + smile + "&e;</r>";
    EXPECT_EQ(0u, parseValidating(doc, d, 2, &lines));
    // The start tag in the document has no attributes; x comes from the default in the subset,
    // with its character intact.
    EXPECT_EQ("S r x=" + smile + "\n", lines);
    std::ofstream(dir / "d.xml") << doc;
    EXPECT_EQ(0, run("xmllint --noout --nonet --valid '" + (dir / "d.xml") + "' 2>/dev/null").exitCode);
}

// Some 11,000 characters of DTD, of which one name alone takes 3,000, so that declarations and
// names fall across the edges of the reading window.
TEST_F(DtdReader, ReadsAcrossWindowRefillsAndLongNames)
{
    std::string dtd;
    for (int i = 0; i < 200; ++i)
        dtd += "<!-- filler " + std::to_string(i) + " --><!ELEMENT e" + std::to_string(i) + " EMPTY>\n";
    std::string longName(3000, 'n');
    dtd += "<!ELEMENT " + longName + " (e1|e199)*>";
    Dtd d(dtd);
    ASSERT_EQ(0u, d.status);
    // The model refers to e1 and e199, declared near the start and at the end of the filler. In
    // the next check e2 is declared too, so its refusal comes from the model and not from a
    // missing declaration.
    EXPECT_EQ(0u, judge(d.v, "<" + longName + "><e199/><e1/></" + longName + ">"));
    EXPECT_EQ(PXML_E_ELEMENT_INVALID, judge(d.v, "<" + longName + "><e2/></" + longName + ">"));
}

// A reader that answers every read with nothing and success, forever.
TEST_F(DtdReader, ReadThatDeliversNothingEndsTheDtd)
{
    // A reader made by hand from an ops table and a header, with only the two operations this test
    // fills in.
    struct Silent {
        PIO_ReaderOps ops{};
        PIO_ReaderHeader head{};
    };
    // Static, because the validator is given a plain pointer to it. Its destroy does nothing, as
    // there is no heap memory to release.
    static Silent s;
    // Success with 0 units is not an error the caller could stop on. If it were not taken as the
    // end of the DTD, the reading loop would go on forever.
    s.ops.readUCharArr = [](PIO_Reader *, PLang_UChar *, uint32_t, uint32_t *read) -> DM_Status {
        *read = 0;
        return 0;
    };
    s.ops.destroy = [](PIO_Reader *) -> DM_Status { return 0; };
    s.head.ops = &s.ops;
    PXML_Validator *v = nullptr;
    // What was read amounts to an empty DTD, and that is accepted like the blank one in
    // SyntaxTable.
    ASSERT_EQ(0u, PXML_DTD_createDTDValidator(nullptr, nullptr, 0, 0, &s.head, nullptr, &v));
    ASSERT_NE(nullptr, v);
    v->ops->destroy(v);
}

// Each row is judged twice: by ours through judge, with the exact code, and by xmllint as valid or
// invalid.
TEST_F(DtdValidation, InstancesJudgedByOursAndXmllint)
{
    // c is declared but not part of the model, so where an instance holds it the model is what
    // refuses it. The DTDs below use the same trick.
    const std::string seq = "<!ELEMENT r (a,b)><!ELEMENT a EMPTY><!ELEMENT b EMPTY><!ELEMENT c EMPTY>";
    const std::string nested = "<!ELEMENT r (a,(b,c))><!ELEMENT a EMPTY><!ELEMENT b EMPTY><!ELEMENT c EMPTY>";
    const std::string star = "<!ELEMENT r (a|b)*><!ELEMENT a EMPTY><!ELEMENT b EMPTY>";
    const std::string once = "<!ELEMENT r (a|b)><!ELEMENT a EMPTY><!ELEMENT b EMPTY>";
    const std::string mixed = "<!ELEMENT r (#PCDATA|a)*><!ELEMENT a EMPTY><!ELEMENT c EMPTY>";
    const std::string empty = "<!ELEMENT r EMPTY><!ELEMENT a EMPTY>";
    const std::string req = "<!ELEMENT r EMPTY><!ATTLIST r x CDATA #REQUIRED>";
    const std::string attrs = "<!ELEMENT r EMPTY><!ATTLIST r x (p|q) 'p' n NMTOKEN #IMPLIED f CDATA #FIXED 'v'>";
    const std::string leaf = "<!ELEMENT r (b)><!ELEMENT b EMPTY><!ELEMENT c EMPTY>";
    const std::string plain = "<!ELEMENT r ANY><!ELEMENT a EMPTY>";
    struct Case {
        const std::string &dtd;
        const char *doc;
        DM_Status ours;
        bool peerAgrees;   // false only for the acceptance of xmlns without any ATTLIST
    } cases[] = {
        {seq, "<r><a/><b/></r>", 0, true},
        {seq, "<r><b/></r>", PXML_E_ELEMENT_INVALID, true},
        {seq, "<r><a/><a/></r>", PXML_E_ELEMENT_INVALID, true},
        {seq, "<r><a/></r>", PXML_E_ELEMENT_INVALID, true},   // missing last member of a sequence
        {seq, "<r/>", PXML_E_ELEMENT_INVALID, true},
        {nested, "<r><a/><b/><c/></r>", 0, true},
        {nested, "<r><a/><b/></r>", PXML_E_ELEMENT_INVALID, true},
        {star, "<r><b/><a/><b/></r>", 0, true},
        {star, "<r/>", 0, true},
        {once, "<r><a/></r>", 0, true},
        {once, "<r><a/><b/></r>", PXML_E_ELEMENT_INVALID, true},
        {mixed, "<r>t<a/>u<a/><a/></r>", 0, true},
        {mixed, "<r>t<c/></r>", PXML_E_ELEMENT_INVALID, true},
        {empty, "<r><a/></r>", PXML_E_ELEMENT_INVALID, true},
        {empty, "<r>t</r>", PXML_E_TEXT_NOT_ALLOWED, true},
        {seq, "<r>t<a/><b/></r>", PXML_E_TEXT_NOT_ALLOWED, true},
        {req, "<r/>", PXML_E_ELEMENT_INVALID, true},
        {req, "<r x='1'/>", 0, true},
        {req, "<r x='1' y='2'/>", PXML_E_ATTRIBUTE, true},
        {attrs, "<r x='q' n='tok' f='v'/>", 0, true},
        {attrs, "<r x='s'/>", PXML_E_ATTRIBUTE, true},
        {attrs, "<r n='two tokens'/>", PXML_E_ATTRIBUTE, true},
        {attrs, "<r f='w'/>", PXML_E_ATTRIBUTE, true},
        {leaf, "<r><b/></r>", 0, true},
        {leaf, "<r><b/><b/></r>", PXML_E_ELEMENT_INVALID, true},
        {leaf, "<r><c/></r>", PXML_E_ELEMENT_INVALID, true},
        {leaf, "<r/>", PXML_E_ELEMENT_INVALID, true},
        {plain, "<r>t<a/></r>", 0, true},
        {plain, "<undeclared/>", PXML_E_ELEMENT_INVALID, true},
        {plain, "<r xmlns='urn:x'/>", 0, false},   // xmlns passes while no ATTLIST is declared
        {plain, "<r z='1'/>", PXML_E_ATTRIBUTE, true},
    };
    for (const Case &c : cases) {
        // The DTD is read afresh for each row, so a refused instance cannot leave an open element
        // behind for the next one.
        Dtd d(c.dtd);
        ASSERT_EQ(0u, d.status) << c.dtd;
        EXPECT_EQ(c.ours, judge(d.v, c.doc)) << c.dtd << " / " << c.doc;
        // With peerAgrees true, xmllint must accept exactly what ours accepts. With false the
        // comparison turns round: in the xmlns row ours gives 0, so false == true is false and
        // xmllint has to refuse the document.
        EXPECT_EQ(c.peerAgrees == (c.ours == 0), xmllintValid(c.dtd, c.doc)) << c.dtd << " / " << c.doc;
    }
}

// Every model against every instance, through the validating parser, as
// xmllint --valid judges the same document: a child the model does not
// allow and an element whose children leave the model unfinished are
// refused alike.
TEST_F(DtdValidation, ContentModelsAgreeWithXmllintValid)
{
    // 18 models against 14 instances make 252 documents, covering repetition, choice, optional
    // parts, nested groups, mixed content, EMPTY and ANY.
    const char *models[] = {
        "(b)", "(b,c)", "(b+)", "(b*)", "(b?)", "(b|c)", "(b|c)+", "(b,c)*", "(b,(c|d),e?)", "(b?,c)",
        "((b,c)|d)+", "(b,c+)?", "(b,b)", "((b|c),d)*", "(#PCDATA)", "(#PCDATA|b|c)*", "EMPTY", "ANY",
    };
    const char *instances[] = {
        "", "<b/>", "<c/>", "<b/><c/>", "<c/><b/>", "<b/><b/>", "<b/><c/><c/>", "<d/>", "<b/><d/><e/>",
        "<b/><c/><b/><c/>", "<d/><b/><c/>", "<b/><c/><d/>", "t", "<b/>t",
    };
    iotest::TempDir dir;
    std::vector<PLang_UChar> d = u16(dir.path() + "/");
    int accepted = 0, refused = 0, i = 0;
    // Writes one document to a file of its own, has xmllint and ours judge it, and counts our
    // verdict. The DTD sits in the DOCTYPE, so both sides read the same declarations.
    auto check = [&](const std::string &doc) {
        std::string file = dir / ("i" + std::to_string(i++) + ".xml");
        std::ofstream(file) << doc;
        bool peer = run("xmllint --noout --nonet --valid '" + file + "' 2>/dev/null").exitCode == 0;
        std::string lines;
        DM_Status st = parseValidating(doc, d, 2, &lines);
        EXPECT_EQ(peer, st == 0) << doc << " status " << st;
        // Agreeing on a refusal is not enough: the code has to be one for content, so that a
        // syntax error in a generated document would not go unnoticed.
        if (st != 0) {
            EXPECT_TRUE(st == PXML_E_ELEMENT_INVALID || st == PXML_E_TEXT_NOT_ALLOWED) << doc << " status " << st;
        }
        (st == 0 ? accepted : refused)++;
    };
    const std::string leaves = "<!ELEMENT b EMPTY><!ELEMENT c EMPTY><!ELEMENT d EMPTY><!ELEMENT e EMPTY>";
    for (const char *m : models)
        for (const char *inst : instances)
            check(std::string("<!DOCTYPE r [<!ELEMENT r ") + m + ">" + leaves + "]><r>" + inst + "</r>");
    // Nested instances of one element each keep their own match and their own attributes.
    const std::string nested = "<!DOCTYPE r [<!ELEMENT r (r?,b)><!ELEMENT b EMPTY><!ATTLIST r x CDATA #REQUIRED>]>";
    // Six bodies for the model (r?,b) with a required x. The third is refused because the inner r
    // has no b, the fourth because the inner r has no x, and the last because the inner r's b does
    // not count for the outer one. A single match state shared by all open r elements would get
    // these wrong.
    for (const char *body : {"<r x='1'><b/></r>", "<r x='1'><r x='2'><b/></r><b/></r>", "<r x='1'><r x='2'/><b/></r>",
                             "<r x='1'><r><b/></r><b/></r>", "<r x='1'><r x='2'><r x='3'><b/></r><b/></r><b/></r>",
                             "<r x='1'><r x='2'><b/></r></r>"})
        check(nested + body);
    // Guards against a run that proves nothing: if xmllint were absent, or the documents were all
    // broken, both sides could agree by refusing everything.
    EXPECT_GT(accepted, 60);
    EXPECT_GT(refused, 100);
}

TEST_F(DtdValidation, DocumentsRepeatWithTheSameValidator)
{
    // One validator serves three documents, so the end of the root element has to leave it ready
    // for the next root.
    Dtd d("<!ELEMENT r (a,b)+><!ELEMENT a EMPTY><!ELEMENT b EMPTY>");
    ASSERT_EQ(0u, d.status);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(0u, judge(d.v, "<r><a/><b/><a/><b/></r>")) << i;
    // With no element open after the last document, a call without a name is refused, and so is
    // content, each with its own code.
    EXPECT_EQ(PXML_E_ELEMENT_INVALID, d.v->ops->validateElement(d.v, nullptr, nullptr, nullptr, nullptr, 2));
    EXPECT_EQ(PXML_E_STATE, d.v->ops->validateContent(d.v, nullptr, nullptr, 1));
}

// Asks for the defaults an element needs when its start tag gives no attributes.
TEST_F(DtdValidation, DefaultAttributes)
{
    Dtd d("<!ELEMENT r EMPTY><!ELEMENT s EMPTY><!ATTLIST r x (p|q) 'p' i CDATA #IMPLIED f CDATA #FIXED 'v' "
          "z NMTOKENS 'a b'><!ATTLIST s i CDATA #IMPLIED>");
    ASSERT_EQ(0u, d.status);
    PUtil_ArrayList *list = nullptr;
    ASSERT_EQ(0u, d.v->ops->getDefaultAttribute(d.v, u16("r").data(), &list));
    ASSERT_NE(nullptr, list);
    std::string got;
    // The list keeps the order of declaration. The attribute i is #IMPLIED and has no value to
    // give, so it is left out, while the #FIXED f counts as a default: "x=p;f=v;z=a b;".
    for (uint32_t i = 0; i < list->size; ++i) {
        auto *a = static_cast<PXML_AttrInfo *>(list->items[i]);
        got += utf8(a->localName) + "=" + utf8(a->value) + ";";
        EXPECT_EQ(nullptr, a->prefix);
    }
    EXPECT_EQ("x=p;f=v;z=a b;", got);
    // The list is the caller's and is destroyed along with its entries.
    PXML_PullParser_destroyAttributeList(list);
    // An element whose attributes have no defaults is a success with a null list. The variable
    // still holds the address of the destroyed list, so the null shows that the call wrote it.
    EXPECT_EQ(0u, d.v->ops->getDefaultAttribute(d.v, u16("s").data(), &list));
    EXPECT_EQ(nullptr, list);
    // An undeclared element gives status 1 instead, again with a null list.
    EXPECT_EQ(1u, d.v->ops->getDefaultAttribute(d.v, u16("nope").data(), &list));
    EXPECT_EQ(nullptr, list);
}

TEST_F(DtdEntities, InternalTextsAndCodes)
{
    // A DTD without a single entity answers PXML_E_ENTITY_DECL. The last check of this test shows
    // the other code, PXML_E_ENTITY, for a DTD that has entities but not the one asked for.
    Dtd none("<!ELEMENT r EMPTY>");
    DM_Status st = 0;
    none.entity("e", nullptr, &st);
    EXPECT_EQ(PXML_E_ENTITY_DECL, st);
    // The first declaration of a name counts, so e stays "abc". An empty value is a real entity
    // and succeeds with an empty text.
    Dtd d("<!ENTITY e 'abc'><!ENTITY e 'second'><!ENTITY empty ''><!ENTITY ref 'x&e;y'>");
    ASSERT_EQ(0u, d.status);
    uint32_t kind = 0;
    EXPECT_EQ("abc", d.entity("e", &kind, &st));
    EXPECT_EQ(0u, st);
    // Kind 2 is what an entity with its text in the DTD reports; one read from a file reports 3 in
    // the next test.
    EXPECT_EQ(2u, kind);
    EXPECT_EQ("", d.entity("empty", &kind, &st));
    EXPECT_EQ(0u, st);
    // The reference inside comes back unexpanded. Expanding it is left to the parser, where the
    // limits apply.
    EXPECT_EQ("x&e;y", d.entity("ref"));
    d.entity("other", nullptr, &st);
    EXPECT_EQ(PXML_E_ENTITY, st);
}

// External entities open only inside the caller's directory, by the last
// segment of their name, and are read to their end.
TEST_F(DtdEntities, ExternalEntitiesStayInTheDirectory)
{
    iotest::TempDir dir;
    // The character in the middle is not ASCII, so the text comes back right only if it is decoded
    // and read on past that point.
    std::ofstream(dir / "ok.ent") << "before \xC3\xBF after";
    // "sub/dir/ok.ent" comes down to ok.ent and opens. "/etc/passwd" comes down to passwd, which
    // the directory does not have, and "../ok.ent/.." to "..", which is no file to read. The URL
    // ends in ok.ent2, which is not there either.
    struct Case {
        const char *systemId;
        DM_Status status;
    } cases[] = {
        {"ok.ent", 0},
        {"sub/dir/ok.ent", 0},
        {"/etc/passwd", PXML_E_ENTITY_DECL},
        {"../ok.ent/..", PXML_E_ENTITY_DECL},
        {"../x", PXML_E_ENTITY_DECL},
        {"http://127.0.0.1:9/ok.ent2", PXML_E_ENTITY_DECL},
    };
    for (const Case &c : cases) {
        Dtd d(std::string("<!ENTITY e SYSTEM '") + c.systemId + "'>", dir.path() + "/");
        // The refusal comes while the DTD is read, not when the entity is first used.
        EXPECT_EQ(c.status, d.status) << c.systemId;
        if (d.status == 0) {
            uint32_t kind = 0;
            EXPECT_EQ("before \xC3\xBF after", d.entity("e", &kind)) << c.systemId;
            EXPECT_EQ(3u, kind);
        }
    }
    // Without a directory there is nowhere to look, so even the name that worked above is refused.
    Dtd noDir("<!ENTITY e SYSTEM 'ok.ent'>");
    EXPECT_EQ(PXML_E_ENTITY_DECL, noDir.status);
    // The PUBLIC form needs a system id after the public one; SyntaxTable has the refused form
    // without it.
    Dtd pub(std::string("<!ENTITY e PUBLIC '-//x' 'ok.ent'>"), dir.path() + "/");
    EXPECT_EQ(0u, pub.status);
}

// DTD entities are expanded by the parser, through its one allowance.
TEST_F(DtdEntities, ExpansionLimitsHoldForDtdEntities)
{
    std::string dtd = laughsDtd();
    // ping and pong refer to each other, so expansion would not end by itself. small is the
    // harmless counterpart that has to keep working.
    dtd += "<!ENTITY ping 'a&pong;'><!ENTITY pong 'b&ping;'><!ENTITY small '[s]'>";
    dtd += "<!ENTITY big '" + std::string(100000, 'x') + "'>";
    Dtd d(dtd);
    // Reading the DTD succeeds in spite of the loop and the nested entities: they are judged when
    // a document refers to them.
    ASSERT_EQ(0u, d.status);
    // attrs switches the expansion of references in attribute values. The row with big asks for
    // more than a million characters in one value without any nesting, so it is the total that is
    // limited and not only the depth.
    struct Case {
        const char *doc;
        uint32_t attrs;
        DM_Status status;
    } cases[] = {
        {"<r>&small;&lol1;</r>", 0, 0},
        {"<r>&lol9;</r>", 0, PXML_E_ENTITY},
        {"<r>&ping;</r>", 0, PXML_E_ENTITY},
        {"<r a='&big;&big;&big;&big;&big;&big;&big;&big;&big;&big;&big;&big;'/>", 1, PXML_E_ENTITY},
        {"<r a='&small;'/>", 1, 0},
    };
    for (const Case &c : cases) {
        PXML_PullParser *p = nullptr;
        ASSERT_EQ(0u, PXML_XML_PullParser_createPullParser(0, nullptr, &p));
        PXML_PullParserParameter *prm = nullptr;
        p->ops->getParameter(p, &prm);
        prm->expandAttrEntities = static_cast<uint8_t>(c.attrs);
        // The parser does not validate here; it only asks the validator for entity texts. The
        // validator d outlives each parser made in this loop.
        ASSERT_EQ(0u, PXML_XML_PullParser_setEntitySource(p, PXML_DTD_getEntity_FI, d.v));
        std::string doc = c.doc;
        p->ops->setInputSourceBuffer(p, reinterpret_cast<const uint8_t *>(doc.data()),
                                     static_cast<uint32_t>(doc.size()), 1);
        DM_Status st = 0;
        for (uint32_t ev = 0; st == 0 && ev != PXML_END_DOCUMENT;) {
            st = p->ops->next(p, &ev);
            // The refusal can come from next, for references in attribute values, or from
            // expandEntity, for those in content. Both end up in st.
            if (st == 0 && ev == PXML_ENTITY_REF)
                st = p->ops->expandEntity(p);
        }
        EXPECT_EQ(c.status, st) << c.doc;
        p->ops->destroyPullParser(p);
    }
}

// A validating parser reads the DTD its DOCTYPE names from the caller's
// directory, checks every event against it and expands its entities within
// the one allowance.
TEST_F(DtdEntities, ValidatingParserUsesTheDtdOfItsDoctype)
{
    iotest::TempDir dir;
    std::string laughs = laughsDtd();
    // The nested entities are part of the same DTD, so the valid rows also show that declaring
    // them does no harm as long as they are not used.
    std::ofstream(dir / "g.dtd") << "<!ELEMENT r (a,b)><!ELEMENT a EMPTY><!ELEMENT b (#PCDATA)>"
                                    "<!ATTLIST a x (p|q) #IMPLIED><!ENTITY e 'ok'>" + laughs;
    // Refers to a file outside the directory, so that reading the DTD fails and the parse has to
    // report it.
    std::ofstream(dir / "bad.dtd") << "<!ENTITY e SYSTEM '/etc/passwd'>";
    // The URL row passes because only its last segment, g.dtd, is looked up in the directory. The
    // same document without a is refused under validation 2 and accepted under 1. In the last row
    // the segment left over is "..", so no DTD file is found.
    struct Case {
        std::string doc;
        uint32_t validation;
        DM_Status status;
    } cases[] = {
        {"<!DOCTYPE r SYSTEM 'g.dtd'><r><a x='p'/><b>t&e;</b></r>", 2, 0},
        {"<!DOCTYPE r SYSTEM 'http://127.0.0.1:9/x/g.dtd'><r><a/><b/></r>", 2, 0},
        {"<!DOCTYPE r SYSTEM 'g.dtd'><r><b/></r>", 2, PXML_E_ELEMENT_INVALID},
        {"<!DOCTYPE r SYSTEM 'g.dtd'><r><a x='s'/><b/></r>", 2, PXML_E_ATTRIBUTE},
        {"<!DOCTYPE r SYSTEM 'g.dtd'><r>t<a/><b/></r>", 2, PXML_E_TEXT_NOT_ALLOWED},
        {"<!DOCTYPE r SYSTEM 'g.dtd'><r><b/></r>", 1, 0},
        {"<!DOCTYPE r SYSTEM 'g.dtd'><r><a/><b>&lol9;</b></r>", 2, PXML_E_ENTITY},
        {"<!DOCTYPE r SYSTEM 'bad.dtd'><r/>", 2, PXML_E_ENTITY_DECL},
        {"<!DOCTYPE r SYSTEM '../g.dtd/..'><r/>", 2, PXML_E_NO_DTD_FILE},
    };
    std::vector<PLang_UChar> d = u16(dir.path() + "/");
    for (const Case &c : cases) {
        std::string lines;
        EXPECT_EQ(c.status, parseValidating(c.doc, d, c.validation, &lines)) << c.doc << " validation " << c.validation;
    }
}

// The internal subset: alone, or after the external DTD; the validator's
// defaults complete each start tag.
TEST_F(DtdEntities, InternalSubsetAndDefaultAttributesThroughTheParser)
{
    iotest::TempDir dir;
    // Holds only the element declarations. The rows that use it add the ATTLIST in the internal
    // subset, so they pass only if both parts end up in one validator.
    std::ofstream(dir / "ext.dtd") << "<!ELEMENT r (a*)><!ELEMENT a EMPTY>";
    std::string laughs = laughsDtd();
    // In the first row y is given in the tag, so its #FIXED value is not added again; x follows as
    // a default after the attributes that were written. In the third row only the a without k gets
    // k=u.
    struct Case {
        std::string doc;
        DM_Status status;
        std::string lines;   // start tags with their attributes, for valid documents
    } cases[] = {
        {"<!DOCTYPE r [<!ELEMENT r EMPTY><!ATTLIST r x CDATA 'dx' y CDATA #FIXED 'fy'>]><r y='fy'/>", 0,
         "S r y=fy x=dx\n"},
        {"<!DOCTYPE r [<!ELEMENT r EMPTY>]><r><r/></r>", PXML_E_ELEMENT_INVALID, ""},
        {"<!DOCTYPE r SYSTEM 'ext.dtd' [<!ATTLIST a k (u|v) 'u'>]><r><a/><a k='v'/></r>", 0,
         "S r\nS a k=u\nS a k=v\n"},
        {"<!DOCTYPE r SYSTEM 'ext.dtd' [<!ATTLIST a k (u|v) 'u'>]><r><a k='w'/></r>", PXML_E_ATTRIBUTE, ""},
        {"<!DOCTYPE r [<!ELEMENT r (#PCDATA)>" + laughs + "]><r>&lol9;</r>", PXML_E_ENTITY, ""},
        {"<!DOCTYPE r [<!ELEMENT r (#PCDATA)><!ENTITY a '&b;'><!ENTITY b '&a;'>]><r>&a;</r>", PXML_E_ENTITY, ""},
    };
    std::vector<PLang_UChar> d = u16(dir.path() + "/");
    for (const Case &c : cases) {
        std::string lines;
        DM_Status st = parseValidating(c.doc, d, 2, &lines);
        // Only the first 60 characters go into the message, since one document carries all the
        // nested entities.
        EXPECT_EQ(c.status, st) << c.doc.substr(0, 60);
        // A refused document may already have written some start tags, so the lines are compared
        // only for accepted ones.
        if (c.status == 0) {
            EXPECT_EQ(c.lines, lines) << c.doc;
        }
    }
}
