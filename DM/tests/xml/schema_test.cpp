// The schema validator: loading (refusals with codes), built-in datatypes
// and facets, content models, attributes, defaults, and the confinement of
// the schema file; the instance tables are judged also by xmllint --schema.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "PXML_Error.h"
#include "PXML_Validator.h"
#include "xml_test_util.hpp"

using namespace xmltest;

namespace {

// Neither constant starts with a space, so the code that places one in a tag puts the space in
// front of it. The quotes inside are single ones, which XML accepts and which need no escaping
// here.
const char kXs[] = "xmlns:xs='http://www.w3.org/2001/XMLSchema'";
const char kXsi[] = "xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance'";

// attrs lands directly behind the xmlns declaration, so a non-empty value has to begin with a
// space, as in " targetNamespace='urn:a'". Body is inserted as raw markup.
std::string schemaDoc(const std::string &body, const std::string &attrs = "")
{
    return std::string("<xs:schema ") + kXs + attrs + ">" + body + "</xs:schema>";
}

// An instance naming s.xsd without a namespace; the root gets attrs.
std::string instance(const std::string &root, const std::string &attrs, const std::string &inner)
{
    // As in schemaDoc, attrs must be empty or start with a space. The relative name s.xsd matches
    // the file that Case writes, and our parser looks it up in the directory that parse sets.
    std::string a = std::string(" ") + kXsi + " xsi:noNamespaceSchemaLocation='s.xsd'" + attrs;
    // An empty inner gives an empty-element tag instead of a start and end pair. Inner is not
    // escaped, so a caller can pass either text or child elements, and it has to be well formed.
    return "<" + root + a + (inner.empty() ? "/>" : ">" + inner + "</" + root + ">");
}

// What one parse gave. When status is not 0, text and attrs still hold whatever was gathered
// before the call that failed.
struct Outcome {
    DM_Status status = 0;
    std::string text;      // text events, '|' after each
    std::string attrs;     // root's attributes as name=value
};

// Parses the document with validation 2 inside dir, as a caller asking for
// validation does.
Outcome parse(const std::string &dir, const std::string &doc, bool withDir = true)
{
    // All fields start out empty with status 0, and status is overwritten once at the end with the
    // code that stopped the loop.
    Outcome r;
    PXML_PullParser *p = nullptr;
    // Without a parser there is nothing to destroy, so this path returns at once. Status 1 makes a
    // test that expects success fail.
    if (PXML_XML_PullParser_createPullParser(0, nullptr, &p) != 0) {
        r.status = 1;
        return r;
    }
    PXML_PullParserParameter *prm = nullptr;
    // The settings are changed in place through the pointer handed back here; no call writes them
    // back. They are set before the input is given, so the first event is already read with
    // validation on.
    p->ops->getParameter(p, &prm);
    prm->validation = 2;
    prm->namespaces = 1;
    // The directory is passed with a closing slash and as a bare pointer without a length. The
    // vector is declared at function level, so it outlives the parser, which is destroyed before
    // the return.
    std::vector<PLang_UChar> d = u16(dir + "/");
    if (withDir)
        p->ops->setLocalDirectory(p, d.data());
    // The length is in bytes of the document string. The string belongs to the caller and stays
    // alive for the whole parse, so the pointer holds for every event read below.
    DM_Status st = p->ops->setInputSourceBuffer(p, reinterpret_cast<const uint8_t *>(doc.data()),
                                                static_cast<uint32_t>(doc.size()), 1);
    // A failure in setting the input keeps the loop from running at all. Otherwise it ends at the
    // end of the document or at the first status that is not 0, and that status becomes the
    // result.
    for (uint32_t ev = 0, starts = 0; st == 0 && ev != PXML_END_DOCUMENT;) {
        // The event number is not looked at after a failed call, so a refused element adds nothing
        // to text or attrs.
        if ((st = p->ops->next(p, &ev)) != 0)
            break;
        // A default or fixed value that the validator supplies for an empty element arrives
        // through this same event. The bar after each event keeps two events apart: "a" and "b"
        // give "a|b|", while one event "ab" gives "ab|".
        if (ev == PXML_TEXT) {
            Owned t;
            p->ops->getText(p, &t);
            r.text += t.str() + "|";
        } else if (ev == PXML_START_TAG && starts++ == 0) {
            // The counter in the condition rises on start tags alone, so this branch runs for the
            // root and for no later element. Attributes filled in from schema defaults are
            // included in the count, which is how AttributesAndNil can see them.
            uint32_t n = 0;
            p->ops->getAttributeCount(p, &n);
            for (uint32_t i = 0; i < n; ++i) {
                Owned k, v;
                p->ops->getAttributeLocalName(p, i, &k);
                p->ops->getAttributeValueIndex(p, i, &v);
                // Each pair is followed by a space, for example "req=5 opt=x ". The tests search
                // for a pair inside this string and so do not depend on the order of the
                // attributes.
                r.attrs += k.str() + "=" + v.str() + " ";
            }
        }
    }
    // Reached after success and after failure alike. The text and attribute values have been
    // copied into r by now, so nothing in the result points into the parser.
    p->ops->destroyPullParser(p);
    r.status = st;
    return r;
}

// One schema in its own temporary directory, against which any number of documents can be judged.
// Both judges read the same s.xsd: ours finds it through the location in the instance, xmllint
// gets it on the command line.
struct Case {
    iotest::TempDir dir;
    // The stream is a temporary that is destroyed at the end of the statement, which flushes and
    // closes the file before anything reads it. Keeping it open in a variable could leave the
    // schema partly unwritten.
    explicit Case(const std::string &schema) { std::ofstream(dir / "s.xsd") << schema; }
    Outcome ours(const std::string &doc) const
    {
        std::ofstream(dir / "i.xml") << doc;
        // Our parser takes the document from memory; the directory matters only for finding the
        // schema.
        return parse(dir.path(), doc);
    }
    bool xmllint(const std::string &doc) const
    {
        std::ofstream(dir / "i.xml") << doc;
        // The paths are in single quotes so that the shell passes each as one argument, and all
        // output is dropped because only the exit code counts.
        std::string cmd = "xmllint --noout --schema '" + (dir / "s.xsd") + "' '" + (dir / "i.xml") + "' >/dev/null 2>&1";
        // xmllint exits with 0 only when the document validates. A schema it refuses to compile
        // gives false as well, whatever the document holds.
        return std::system(cmd.c_str()) == 0;
    }
};

// Loads a schema straight through the validator interface, without an instance document, so the
// status is that of reading the schema alone. ns is the namespace the caller asks for, and null
// means that none is asked.
DM_Status load(const std::string &schema, const char *ns = nullptr)
{
    iotest::TempDir dir;
    std::ofstream(dir / "s.xsd") << schema;
    std::vector<PLang_UChar> path = u16(dir / "s.xsd");
    // The vector is built even when ns is null, so that its storage lives until the call below
    // returns. In that case the call gets a null pointer and not an empty string, which keeps
    // "none asked" distinct.
    std::vector<PLang_UChar> n = u16(ns != nullptr ? ns : "");
    PXML_Validator *v = nullptr;
    DM_Status st = PXML_Validator_CreateValidator(PXML_VALIDATOR_SCHEMA, path.data(), nullptr, 0, 0,
                                                  ns != nullptr ? n.data() : nullptr, nullptr, nullptr, &v);
    // The check is on the pointer and not on the status, so whatever object came back is
    // destroyed, also if the call reported an error.
    if (v != nullptr) {
        EXPECT_EQ(v->kind, PXML_VALIDATOR_SCHEMA);
        v->ops->destroy(v);
    }
    return st;
}

// These four fixtures add nothing to CharsetFixture. Each gives its tests a suite name of their
// own, by which a run can be filtered.
class SchemaInstances : public CharsetFixture {
};
class SchemaLoad : public CharsetFixture {
};
class SchemaSafety : public CharsetFixture {
};
class SchemaTypes : public CharsetFixture {
};

// A refusal must come while the schema is read, even if nothing uses the faulty part: the bad
// maxOccurs sits in a group without a reference, and the bad length in a type that no element
// names.
TEST_F(SchemaLoad, AcceptsAndRefusesWithCodes)
{
    // Code 2003 covers all three namespace mismatches: only the schema has one, only the caller
    // names one, or the two differ. Code 1007 marks constructs the reader does not take, and place
    // matters: an unknown element inside a sequence is skipped with its children, while xs:key
    // directly under xs:element is refused.
    const struct {
        const char *name;
        std::string schema;
        const char *ns;
        DM_Status status;
    } cases[] = {
        {"plain", schemaDoc("<xs:element name='r' type='xs:string'/>"), nullptr, 0},
        {"annotations and nested unknown children",
         schemaDoc("<xs:annotation><xs:documentation><b>x</b></xs:documentation></xs:annotation>"
                   "<xs:element name='r'><xs:complexType><xs:sequence><xs:element name='a'/>"
                   "<xs:unknown><xs:annotation/></xs:unknown></xs:sequence></xs:complexType></xs:element>"),
         nullptr, 0},
        {"import", schemaDoc("<xs:import namespace='urn:x' schemaLocation='o.xsd'/>"), nullptr, 1007},
        {"include", schemaDoc("<xs:include schemaLocation='o.xsd'/>"), nullptr, 1007},
        {"pattern", schemaDoc("<xs:simpleType name='t'><xs:restriction base='xs:string'><xs:pattern value='a'/>"
                              "</xs:restriction></xs:simpleType>"),
         nullptr, 1007},
        {"whiteSpace", schemaDoc("<xs:simpleType name='t'><xs:restriction base='xs:string'>"
                                 "<xs:whiteSpace value='collapse'/></xs:restriction></xs:simpleType>"),
         nullptr, 1007},
        {"unknown child of element", schemaDoc("<xs:element name='r'><xs:key name='k'/></xs:element>"), nullptr,
         1007},
        {"targetNamespace without one asked", schemaDoc("", " targetNamespace='urn:a'"), nullptr, 2003},
        {"namespace asked, schema has none", schemaDoc(""), "urn:a", 2003},
        {"namespaces differ", schemaDoc("", " targetNamespace='urn:a'"), "urn:b", 2003},
        {"namespaces equal", schemaDoc("", " targetNamespace='urn:a'"), "urn:a", 0},
        {"bad maxOccurs", schemaDoc("<xs:group name='g'><xs:sequence><xs:element name='a' maxOccurs='x'/>"
                                    "</xs:sequence></xs:group>"),
         nullptr, 110},
        {"bad length facet", schemaDoc("<xs:simpleType name='t'><xs:restriction base='xs:string'>"
                                       "<xs:length value='-1'/></xs:restriction></xs:simpleType>"),
         nullptr, 113},
        // The end of the document inside an element being skipped.
        {"unterminated", std::string("<xs:schema ") + kXs + "><xs:annotation><xs:documentation>", nullptr,
         PXML_E_NOT_WELL_FORMED},
        {"unterminated inside a type", std::string("<xs:schema ") + kXs + "><xs:complexType name='t'>", nullptr,
         PXML_E_NOT_WELL_FORMED},
    };
    // Every row gets a new directory and validator inside load, so no row can see the schema of
    // another.
    for (const auto &c : cases)
        EXPECT_EQ(load(c.schema, c.ns), c.status) << c.name;
    PXML_Validator *v = nullptr;
    // With null for every pointer except the result, the call has to answer with 2001 and not read
    // through them.
    EXPECT_EQ(PXML_SchemaValidator_createSchemaValidator(nullptr, nullptr, 0, nullptr, &v), 2001u);
}

// One element of a restricted built-in type: the value judged by ours and by
// xmllint.
std::string simpleSchema(const std::string &type, const std::string &facets)
{
    // The type name gets the xs prefix here, so only built-in types can be named. Empty facets
    // leave a restriction that adds no limit, and then the value is judged by the built-in type
    // alone.
    return schemaDoc("<xs:element name='v'><xs:simpleType><xs:restriction base='xs:" + type + "'>" + facets +
                     "</xs:restriction></xs:simpleType></xs:element>");
}

// Lengths count the units of each type: "0aFF" is two octets of hexBinary, "YWJj" decodes to three
// octets of base64Binary, and "a b c" is three NMTOKENS. Enumerations of float compare values, so
// "1.0" matches "1". The sign is not a digit: "-123" has three digits and breaks a totalDigits of
// 2.
TEST_F(SchemaTypes, BuiltinValuesAndFacetsAgreeWithXmllint)
{
    const struct {
        const char *type, *facets, *value;
        // The verdict expected from our validator. The one expected from xmllint is the same when
        // peerAgrees is true and the opposite when it is false.
        bool valid;
        bool peerAgrees;   // false where the kept behaviour differs from the peer
    } cases[] = {
        {"decimal", "<xs:totalDigits value='4'/><xs:fractionDigits value='2'/>", " 12.50 ", true, true},
        // Fraction digits are counted as written, trailing zeros included.
        {"decimal", "<xs:fractionDigits value='1'/>", "12.50", false, false},
        {"decimal", "<xs:maxInclusive value='10'/>", "10.0", true, true},
        {"decimal", "<xs:maxExclusive value='10'/>", "10", false, true},
        {"decimal", "", "1e3", false, true},
        {"string", "<xs:length value='3'/>", "abc", true, true},
        {"string", "<xs:length value='3'/>", "ab", false, true},
        {"string", "<xs:minLength value='2'/><xs:maxLength value='3'/>", "abcd", false, true},
        {"string", "<xs:enumeration value='a'/><xs:enumeration value='b'/>", "b", true, true},
        {"string", "<xs:enumeration value='a'/><xs:enumeration value='b'/>", "c", false, true},
        {"NMTOKENS", "<xs:maxLength value='2'/>", "a b", true, true},
        {"NMTOKENS", "<xs:maxLength value='2'/>", "a b c", false, true},
        {"float", "<xs:enumeration value='1'/>", "1.0", true, true},
        {"float", "", "abc", false, true},
        {"double", "<xs:minExclusive value='0'/>", "0.5", true, true},
        {"boolean", "", "1", true, true},
        {"boolean", "", "yes", false, true},
        {"int", "<xs:minInclusive value='1'/>", "12", true, true},
        {"int", "<xs:minInclusive value='1'/>", "0", false, true},
        // "int" is checked over the unbounded integer range.
        {"int", "", "3000000000", true, false},
        {"integer", "<xs:totalDigits value='2'/>", "-123", false, true},
        {"integer", "", "1.5", false, true},
        {"short", "", "40000", false, true},
        {"byte", "", "-128", true, true},
        {"unsignedByte", "", "256", false, true},
        {"nonPositiveInteger", "", "1", false, true},
        {"negativeInteger", "", "0", false, true},
        {"positiveInteger", "", "0", false, true},
        {"positiveInteger", "", "7", true, true},
        {"unsignedLong", "<xs:maxInclusive value='100'/>", "101", false, true},
        {"long", "", "-9223372036854775808", true, true},
        {"hexBinary", "<xs:length value='2'/>", "0aFF", true, true},
        {"hexBinary", "", "zz", false, true},
        {"hexBinary", "<xs:length value='10'/>", "00112233445566778899", true, true},
        {"hexBinary", "", "abc", false, true},
        {"hexBinary", "", "0x12", false, true},
        {"base64Binary", "<xs:length value='3'/>", "YWJj", true, true},
        {"date", "<xs:minInclusive value='2020-01-01'/>", "2021-06-30", true, true},
        {"date", "<xs:minInclusive value='2020-01-01'/>", "2019-12-31", false, true},
        {"date", "", "2021-13-01", false, true},
        {"gYear", "<xs:maxInclusive value='1999'/>", "2000", false, true},
        // dateTime bounds compare the year without its century digits.
        {"dateTime", "<xs:maxInclusive value='2000-01-01T00:00:00'/>", "1999-12-31T00:00:00", false, false},
        {"dateTime", "<xs:maxInclusive value='2000-01-01T00:00:00'/>", "2000-01-01T00:00:00", true, true},
        {"time", "", "12:30:00", true, true},
        {"language", "", "en-GB", true, true},
        {"NCName", "", "a:b", false, true},
        {"Name", "", "a:b", true, true},
        // Tokens are checked on the text as given, not collapsed first.
        {"token", "", "a  b", false, false},
        {"anyURI", "", "http://example.com/x", true, true},
    };
    for (const auto &c : cases) {
        // The type and facets are part of the schema, so each row needs its own schema file.
        Case k(simpleSchema(c.type, c.facets));
        std::string doc = instance("v", "", c.value);
        Outcome r = k.ours(doc);
        // Only acceptance or refusal is compared in this table; the code itself is printed when
        // the verdict is wrong.
        EXPECT_EQ(r.status == 0, c.valid) << c.type << " " << c.value << " status " << r.status;
        // A row marked as differing must really differ. For int 3000000000, valid is true and
        // xmllint refuses, so the comparison is false and equals peerAgrees. Should xmllint ever
        // accept that value, the row fails and has to be changed.
        EXPECT_EQ(k.xmllint(doc) == c.valid, c.peerAgrees) << c.type << " " << c.value;
    }
}

TEST_F(SchemaTypes, DurationsAndEmptyContent)
{
    // Durations use the client's own form and compare field by field.
    Case k(simpleSchema("duration", "<xs:maxInclusive value='1-02-01T00:00:00'/>"));
    // The month decides before the day is looked at: 01 is below 02, so day 31 against 01 no
    // longer counts.
    EXPECT_EQ(k.ours(instance("v", "", "1-01-31T00:00:00")).status, 0u);
    // Equal in every field but the last, where one second is above zero, so the bound is passed by
    // the smallest whole step.
    EXPECT_EQ(k.ours(instance("v", "", "1-02-01T00:00:01")).status, 2012u);
    EXPECT_EQ(k.ours(instance("v", "", "1-03-01T00:00:00")).status, 2012u);
    // The standard notation is refused as unreadable, with 109. Code 2012 above is for a value
    // that was read but lies over the bound.
    EXPECT_EQ(k.ours(instance("v", "", "P1M")).status, 109u);
    // Empty content: an int needs text; a string with minLength 0 does not.
    Case i(schemaDoc("<xs:element name='v' type='xs:int'/>"));
    // An int has no empty form, so missing text gives 2006, not the 2012 of a wrong value.
    EXPECT_EQ(i.ours(instance("v", "", "")).status, 2006u);
    EXPECT_FALSE(i.xmllint(instance("v", "", "")));
    Case s(simpleSchema("string", "<xs:minLength value='0'/>"));
    EXPECT_EQ(s.ours(instance("v", "", "")).status, 0u);
    // With a length of 2 the empty string cannot fit. This too is reported as missing content,
    // 2006, and not as a broken facet.
    Case l(simpleSchema("string", "<xs:length value='2'/>"));
    EXPECT_EQ(l.ours(instance("v", "", "")).status, 2006u);
}

// Instance documents against one schema: ours and xmllint.
struct Instance {
    const char *name;
    std::string doc;
    DM_Status status;
    // Defaults to agreement, so that only rows where xmllint judges differently have to say so.
    bool peerAgrees = true;
};

// Runs every document against one schema and compares the exact code, unlike the table of built-in
// types. Each document gets a new parser through parse, so the order of the rows does not matter.
void judge(const std::string &schema, const std::vector<Instance> &cases)
{
    Case k(schema);
    for (const auto &c : cases) {
        Outcome r = k.ours(c.doc);
        EXPECT_EQ(r.status, c.status) << c.name;
        // xmllint knows no codes of ours, so its verdict is set against whether the expected
        // status is 0. With peerAgrees false the two must differ, as in the table of built-in
        // types.
        EXPECT_EQ(k.xmllint(c.doc) == (c.status == 0), c.peerAgrees) << c.name << " (xmllint)";
    }
}

TEST_F(SchemaInstances, Sequence)
{
    // Code 2010 stands for each breach of the element order here: a required child missing at the
    // end tag, one too many, an unknown one, or an undeclared root. Stray text is told apart by
    // 2006. In "a a" the second a fails because maxOccurs defaults to 1 and b is the only child
    // still possible.
    judge(schemaDoc("<xs:element name='r'><xs:complexType><xs:sequence><xs:element name='a'/>"
                    "<xs:element name='b' minOccurs='0'/></xs:sequence></xs:complexType></xs:element>"),
          {{"a", instance("r", "", "<a/>"), 0},
           {"a b", instance("r", "", "<a/><b/>"), 0},
           {"b alone", instance("r", "", "<b/>"), 2010},
           {"empty", instance("r", "", ""), 2010},
           {"a a", instance("r", "", "<a/><a/>"), 2010},
           {"unknown child", instance("r", "", "<a/><c/>"), 2010},
           {"text in element-only content", instance("r", "", "<a/>x"), 2006},
           {"undeclared root", instance("q", "", ""), 2010}});
}

TEST_F(SchemaInstances, ChoiceAllAndGroups)
{
    // One occurrence of the choice takes one element. So "a b" uses up both occurrences, and the
    // third element in "a b a" finds none left.
    judge(schemaDoc("<xs:element name='r'><xs:complexType><xs:choice maxOccurs='2'><xs:element name='a'/>"
                    "<xs:element name='b'/></xs:choice></xs:complexType></xs:element>"),
          {{"a b", instance("r", "", "<a/><b/>"), 0},
           {"b", instance("r", "", "<b/>"), 0},
           {"three", instance("r", "", "<a/><b/><a/>"), 2010}});
    // With xs:all the order is free but the counts are not: "a a" repeats a member that may occur
    // once, and "a" alone leaves out b, which is required by default.
    judge(schemaDoc("<xs:element name='r'><xs:complexType><xs:all><xs:element name='a'/>"
                    "<xs:element name='b'/></xs:all></xs:complexType></xs:element>"),
          {{"a b", instance("r", "", "<a/><b/>"), 0},
           {"b a", instance("r", "", "<b/><a/>"), 0},
           {"a a", instance("r", "", "<a/><a/>"), 2010},
           {"a", instance("r", "", "<a/>"), 2010}});
    // The repetition belongs to the reference and not to the group. "a b a b" is two whole
    // occurrences, while "a" begins one and ends before its b, which makes it incomplete.
    judge(schemaDoc("<xs:group name='g'><xs:sequence><xs:element name='a'/><xs:element name='b'/>"
                    "</xs:sequence></xs:group>"
                    "<xs:element name='r'><xs:complexType><xs:group ref='g' maxOccurs='unbounded'/>"
                    "</xs:complexType></xs:element>"),
          {{"a b", instance("r", "", "<a/><b/>"), 0},
           {"a b a b", instance("r", "", "<a/><b/><a/><b/>"), 0},
           {"b", instance("r", "", "<b/>"), 2010},
           {"a", instance("r", "", "<a/>"), 2010}});
    // A reference whose definition holds another reference.
    judge(schemaDoc("<xs:group name='g0'><xs:sequence><xs:element name='c' maxOccurs='unbounded'/></xs:sequence>"
                    "</xs:group><xs:group name='g1'><xs:sequence><xs:group ref='g0'/></xs:sequence></xs:group>"
                    "<xs:element name='r'><xs:complexType><xs:sequence><xs:group ref='g1' maxOccurs='unbounded'/>"
                    "<xs:element name='a' minOccurs='0'/></xs:sequence></xs:complexType></xs:element>"),
          {{"c a", instance("r", "", "<c/><a/>"), 0},
           {"c c a", instance("r", "", "<c/><c/><a/>"), 0},
           {"a", instance("r", "", "<a/>"), 2010}});
}

// The sequence in r is optional as a whole, so an empty r is valid although a is required once the
// sequence begins. A count of a carried over from the second r would change how the third is
// judged.
TEST_F(SchemaInstances, SharedRecordsOfRepeatedElements)
{
    // Every r shares its group's state; an empty r after a full one is
    // judged like the first.
    judge(schemaDoc("<xs:element name='top'><xs:complexType><xs:sequence><xs:element ref='r' maxOccurs='3'/>"
                    "</xs:sequence></xs:complexType></xs:element>"
                    "<xs:element name='r'><xs:complexType><xs:sequence minOccurs='0'><xs:element name='a'/>"
                    "</xs:sequence></xs:complexType></xs:element>"),
          {{"empty, full, empty", instance("top", "", "<r/><r><a/></r><r/>"), 0},
           {"empty twice", instance("top", "", "<r/><r/>"), 0}});
}

TEST_F(SchemaInstances, Wildcards)
{
    // The schema has no target namespace, so ##other admits elements that have a namespace,
    // whichever it is, and leaves out those without one.
    std::string s = schemaDoc("<xs:element name='k' type='xs:int'/>"
                              "<xs:element name='r'><xs:complexType><xs:sequence>"
                              "<xs:any namespace='##other' processContents='lax' minOccurs='0'/>"
                              "</xs:sequence></xs:complexType></xs:element>");
    // Under lax, an element without a declaration passes and its subtree is not checked: y and its
    // text have no declaration either.
    judge(s, {{"other namespace, undeclared, skipped with content",
               instance("r", "", "<o:x xmlns:o='urn:o'><y>text</y></o:x>"), 0},
              {"no namespace is not other", instance("r", "", "<x/>"), 2010}});
    // Under strict, the wildcard needs a global declaration and then applies it. k is found and
    // its value is judged as an int, which gives 2012 for "x"; the element x has no declaration
    // and gives 2010.
    judge(schemaDoc("<xs:element name='k' type='xs:int'/>"
                    "<xs:element name='r'><xs:complexType><xs:sequence>"
                    "<xs:any processContents='strict'/></xs:sequence></xs:complexType></xs:element>"),
          {{"strict, declared", instance("r", "", "<k>1</k>"), 0},
           {"strict, declared, bad value", instance("r", "", "<k>x</k>"), 2012},
           {"strict, undeclared", instance("r", "", "<x/>"), 2010}});
    // Neither x, y nor z is declared. Skipping has to end at the end tag of x and not at that of
    // y, because z must again be counted as an occurrence of the wildcard.
    judge(schemaDoc("<xs:element name='r'><xs:complexType><xs:sequence>"
                    "<xs:any processContents='skip' maxOccurs='unbounded'/></xs:sequence></xs:complexType>"
                    "</xs:element>"),
          {{"skip", instance("r", "", "<x><y/></x><z/>"), 0}});
}

TEST_F(SchemaInstances, AttributesAndNil)
{
    // Both children are optional, so a row with empty content tests the attributes alone. The use
    // of fix and opt is left out, which makes them optional too.
    std::string s = schemaDoc(
        "<xs:element name='r'><xs:complexType><xs:sequence><xs:element name='n' type='xs:int' nillable='true'"
        " minOccurs='0'/><xs:element name='m' type='xs:int' minOccurs='0'/></xs:sequence>"
        "<xs:attribute name='req' type='xs:int' use='required'/>"
        "<xs:attribute name='no' use='prohibited'/>"
        "<xs:attribute name='fix' fixed='1'/>"
        "<xs:attribute name='opt' type='xs:string' default='x'/>"
        "</xs:complexType></xs:element>");
    // The codes tell the attribute faults apart: 2010 for a missing required one, 2012 for a bad
    // value, 2011 for a prohibited one or a wrong fixed value, 2009 for one not declared. For nil,
    // the same empty int that gives 2006 on m is accepted on n, but only where the declaration is
    // nillable.
    judge(s, {{"required given", instance("r", " req='5'", ""), 0},
              {"required missing", instance("r", "", ""), 2010},
              {"required bad value", instance("r", " req='a'", ""), 2012},
              {"prohibited given", instance("r", " req='5' no='1'", ""), 2011},
              {"fixed other value", instance("r", " req='5' fix='2'", ""), 2011},
              {"fixed same value", instance("r", " req='5' fix='1'", ""), 0},
              {"undeclared attribute", instance("r", " req='5' zz='1'", ""), 2009},
              {"nil true, no text", instance("r", " req='5'", "<n xsi:nil='true'/>"), 0},
              {"nil true with start and end tags", instance("r", " req='5'", "<n xsi:nil='true'></n>"), 0},
              {"nil true with text", instance("r", " req='5'", "<n xsi:nil='true'>1</n>"), 2006},
              {"nil on a declaration not nillable", instance("r", " req='5'", "<m xsi:nil='true'/>"), 2010},
              {"int text", instance("r", " req='5'", "<m>12</m>"), 0},
              {"int empty", instance("r", " req='5'", "<m/>"), 2006}});
    // judge compares only verdicts, so the attributes the validator adds are checked here on the
    // Outcome itself.
    Case k(s);
    Outcome r = k.ours(instance("r", " req='5'", ""));
    EXPECT_EQ(r.status, 0u);
    // The document gives only req, so opt and fix can come only from the schema.
    EXPECT_NE(r.attrs.find("opt=x"), std::string::npos) << r.attrs;
    EXPECT_NE(r.attrs.find("fix=1"), std::string::npos) << r.attrs;
    r = k.ours(instance("r", " req='5' opt='y'", ""));
    EXPECT_NE(r.attrs.find("opt=y"), std::string::npos) << r.attrs;
    // Finding "opt=y" alone would not rule out a second opt with the default beside it, so the
    // absence of "opt=x" is checked as well.
    EXPECT_EQ(r.attrs.find("opt=x"), std::string::npos) << r.attrs;
}

TEST_F(SchemaInstances, TypeSubstitutionAndDerivation)
{
    // ext appends b to the content of base, so its full model is a followed by b. The type named
    // other has no derivation from base.
    std::string s = schemaDoc(
        "<xs:complexType name='base'><xs:sequence><xs:element name='a'/></xs:sequence></xs:complexType>"
        "<xs:complexType name='ext'><xs:complexContent><xs:extension base='base'><xs:sequence>"
        "<xs:element name='b'/></xs:sequence></xs:extension></xs:complexContent></xs:complexType>"
        "<xs:complexType name='other'><xs:sequence><xs:element name='c'/></xs:sequence></xs:complexType>"
        "<xs:element name='r' type='base'/><xs:element name='i' type='xs:int'/>");
    // A type named by xsi:type must derive from the declared one: other is refused although c fits
    // its own content. The rows for i declare the xs prefix in the instance, because xs:short is a
    // qualified name in an attribute value. short restricts int directly, one step; byte restricts
    // short, so it is two steps from int.
    judge(s, {{"declared type", instance("r", "", "<a/>"), 0},
              {"extension through xsi:type", instance("r", " xsi:type='ext'", "<a/><b/>"), 0},
              {"extension misses its own part", instance("r", " xsi:type='ext'", "<a/>"), 2010},
              {"unrelated type", instance("r", " xsi:type='other'", "<c/>"), 2010},
              {"no such type", instance("r", " xsi:type='nope'", "<a/>"), 2010},
              {"short for int", instance("i", std::string(" ") + kXs + " xsi:type='xs:short'", "5"), 0},
              // Only one step of built-in derivation is recognised.
              {"byte for int", instance("i", std::string(" ") + kXs + " xsi:type='xs:byte'", "5"), 2010,
               false}});
}

TEST_F(SchemaInstances, LaterComponentReplacesEarlier)
{
    // Ours judges by the second t, so b passes and a fails. xmllint refuses both documents, which
    // is why it disagrees on the first row and agrees on the second.
    judge(schemaDoc("<xs:complexType name='t'><xs:sequence><xs:element name='a'/></xs:sequence></xs:complexType>"
                    "<xs:complexType name='t'><xs:sequence><xs:element name='b'/></xs:sequence></xs:complexType>"
                    "<xs:element name='r' type='t'/>"),
          {{"second definition", instance("r", "", "<b/>"), 0, false},
           {"first definition", instance("r", "", "<a/>"), 2010}});
}

TEST_F(SchemaInstances, DefaultElementValue)
{
    // Default values are a matter of the events delivered and not only of the verdict, so this
    // test reads the text that parse collected.
    Case k(schemaDoc("<xs:element name='r'><xs:complexType><xs:sequence><xs:element name='d' type='xs:int'"
                     " default='7'/></xs:sequence></xs:complexType></xs:element>"));
    Outcome r = k.ours(instance("r", "", "<d/>"));
    EXPECT_EQ(r.status, 0u);
    // The value arrives as one ordinary text event, although the document has no text in d.
    EXPECT_EQ(r.text, "7|");
    r = k.ours(instance("r", "", "<d>8</d>"));
    EXPECT_EQ(r.status, 0u);
    // Given text takes the place of the default and is not added to it; otherwise this would read
    // "7|8|" or similar.
    EXPECT_EQ(r.text, "8|");
    // With both, the fixed value is the one kept; other text is refused.
    Case f(schemaDoc("<xs:element name='r'><xs:complexType><xs:sequence><xs:element name='d' type='xs:int'"
                     " default='7' fixed='8'/></xs:sequence></xs:complexType></xs:element>"));
    // An empty d now yields 8 and not 7, which shows which of the two values was kept.
    r = f.ours(instance("r", "", "<d/>"));
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.text, "8|");
    // A valid int, so the refusal comes from the fixed value. The code is 2006 here, whereas a
    // wrong fixed attribute gives 2011.
    EXPECT_EQ(f.ours(instance("r", "", "<d>9</d>")).status, 2006u);
}

TEST_F(SchemaSafety, SchemaFileStaysInsideTheDirectory)
{
    // The parser is pointed at the inner directory, and the outer one plays the part of everything
    // beyond it.
    iotest::TempDir outer;
    std::string inner = outer / "in";
    std::filesystem::create_directory(inner);
    // A schema outside the directory would accept the root; the one inside refuses it.
    std::ofstream(outer / "x.xsd") << schemaDoc("<xs:element name='r'/>");
    // The two files share a name but give opposite verdicts on the root r: 0 from the outer, 2010
    // from this one. The status therefore tells which file was read.
    std::ofstream(inner + "/x.xsd") << schemaDoc("<xs:element name='other'/>");
    auto doc = [](const std::string &location) {
        return std::string("<r ") + kXsi + " xsi:noNamespaceSchemaLocation='" + location + "'/>";
    };
    // In this and the next two checks the location leads elsewhere, yet 2010 comes back, the
    // verdict of the inner x.xsd. Only the last part of the location is used, and it is looked up
    // in the set directory.
    EXPECT_EQ(parse(inner, doc("../x.xsd")).status, 2010u);
    EXPECT_EQ(parse(inner, doc(outer / "x.xsd")).status, 2010u);
    EXPECT_EQ(parse(inner, doc("http://127.0.0.1:1/x.xsd")).status, 2010u);
    // Here the last part names no file in the inner directory. Only a refusal is required, without
    // fixing its code.
    EXPECT_NE(parse(inner, doc("/etc/passwd")).status, 0u);
    EXPECT_NE(parse(inner, doc("missing.xsd")).status, 0u);
    // Creates a file of zero length, so that it can be opened but holds no schema.
    std::ofstream(inner + "/empty.xsd");
    EXPECT_NE(parse(inner, doc("empty.xsd")).status, 0u);
    // This location has no file name in it, which is reported as no file found and not as a schema
    // fault.
    EXPECT_EQ(parse(inner, doc("..")).status, PXML_E_NO_DTD_FILE);
    // The same name would be found if a directory were set. Without one, no file is opened for it.
    EXPECT_EQ(parse(inner, doc("x.xsd"), false).status, PXML_E_NO_DTD_FILE);
    // A namespace given for a schema without targetNamespace.
    std::string ns = std::string("<r ") + kXsi + " xsi:schemaLocation='urn:a x.xsd'/>";
    // The inner x.xsd is found, but it declares no namespace while the instance asks for urn:a:
    // the same mismatch and code as in AcceptsAndRefusesWithCodes.
    EXPECT_EQ(parse(inner, ns).status, 2003u);
}

} // namespace

namespace {

class SchemaMended : public CharsetFixture {
};

// Endless recursion or looping would show here as a crash or a run that does not end, not as a
// failed expectation. Reaching the check is thus half of the test.
TEST_F(SchemaMended, SelfReferencingSchemasEndWithAnError)
{
    // The first four schemas contain a definition that refers to itself. The last has no cycle:
    // its group can match nothing at all and may repeat without end, so trying it again for b
    // would make no progress unless the matcher notices that.
    const struct {
        const char *name;
        std::string schema, doc;
    } cases[] = {
        {"type extending itself",
         schemaDoc("<xs:complexType name='t'><xs:complexContent><xs:extension base='t'/></xs:complexContent>"
                   "</xs:complexType><xs:element name='r' type='t'/>"),
         instance("r", " a='1'", "<x/>")},
        {"group holding itself",
         schemaDoc("<xs:group name='g'><xs:sequence><xs:group ref='g'/></xs:sequence></xs:group>"
                   "<xs:element name='r'><xs:complexType><xs:group ref='g'/></xs:complexType></xs:element>"),
         instance("r", "", "<x/>")},
        {"attribute group holding itself",
         schemaDoc("<xs:attributeGroup name='ag'><xs:attributeGroup ref='ag'/></xs:attributeGroup>"
                   "<xs:element name='r'><xs:complexType><xs:attributeGroup ref='ag'/></xs:complexType>"
                   "</xs:element>"),
         instance("r", " a='1'", "")},
        {"simple type restricting itself",
         schemaDoc("<xs:simpleType name='s'><xs:restriction base='s'/></xs:simpleType>"
                   "<xs:element name='r' type='s'/>"),
         instance("r", "", "1")},
        {"optional group repeated without end",
         schemaDoc("<xs:group name='g'><xs:sequence><xs:element name='a' minOccurs='0'/></xs:sequence>"
                   "</xs:group><xs:element name='r'><xs:complexType><xs:group ref='g' maxOccurs='unbounded'/>"
                   "</xs:complexType></xs:element>"),
         instance("r", "", "<b/>")},
    };
    for (const auto &c : cases) {
        Case k(c.schema);
        // The refusal may come while the schema is read or while the document is matched, and
        // parse returns the status of either, so only success is ruled out.
        EXPECT_NE(k.ours(c.doc).status, 0u) << c.name;
    }
}

// An element declared without a type takes any content, so attribute a and the undeclared child z
// are accepted in u. The int check on k shows that validation resumes after it at the right depth.
TEST_F(SchemaMended, SkippingFollowsNestingAndUntypedElementsTakeAttributes)
{
    // An "annotation" end tag inside the documentation does not end the
    // skipping; the declarations after it are read.
    judge(schemaDoc("<xs:annotation><xs:documentation><xs:annotation>x</xs:annotation><p/></xs:documentation>"
                    "</xs:annotation><xs:element name='top'><xs:complexType><xs:sequence>"
                    "<xs:element name='u'/><xs:element name='k' type='xs:int'/></xs:sequence>"
                    "</xs:complexType></xs:element>"),
          {{"untyped element with attributes and children", instance("top", "", "<u a='1'><z/></u><k>1</k>"), 0},
           {"the element after the untyped one is still checked", instance("top", "", "<u a='1'/><k>x</k>"),
            2012}});
}

} // namespace

namespace {

class SchemaNamespaces : public CharsetFixture {
};

// Builds an instance whose root is t:r in the namespace urn:t. The location attribute holds a
// pair, the namespace and then the file. As in instance, attrs must begin with a space when it is
// not empty.
std::string nsInstance(const std::string &inner, const std::string &attrs = "")
{
    return std::string("<t:r xmlns:t='urn:t' ") + kXsi + " xsi:schemaLocation='urn:t s.xsd'" + attrs + ">" + inner +
           "</t:r>";
}

TEST_F(SchemaNamespaces, QualifiedElementsAndReferencedAttributes)
{
    // elementFormDefault puts the local element a into urn:t, so the bare a is refused. It has no
    // effect on attributes: l stays without a namespace and t:l counts as undeclared, 2009. The
    // reference to g names a global attribute, which does belong to the namespace, so it is
    // written t:g.
    judge(schemaDoc("<xs:attribute name='g' type='xs:int'/>"
                    "<xs:element name='r'><xs:complexType><xs:sequence><xs:element name='a' minOccurs='0'/>"
                    "</xs:sequence><xs:attribute ref='t:g'/><xs:attribute name='l'/></xs:complexType></xs:element>",
                    " xmlns:t='urn:t' targetNamespace='urn:t' elementFormDefault='qualified'"),
          {{"qualified child", nsInstance("<t:a/>"), 0},
           {"unqualified child", nsInstance("<a/>"), 2010},
           {"referenced attribute in the namespace", nsInstance("", " t:g='3'"), 0},
           {"referenced attribute, bad value", nsInstance("", " t:g='x'"), 2012},
           {"local attribute unqualified", nsInstance("", " l='x'"), 0},
           {"local attribute qualified", nsInstance("", " t:l='x'"), 2009}});
    // The reverse of the mismatch in SchemaFileStaysInsideTheDirectory: the schema has a namespace
    // and the instance asks for none.
    Case k(schemaDoc("<xs:element name='r'/>", " targetNamespace='urn:t'"));
    EXPECT_EQ(k.ours(std::string("<r ") + kXsi + " xsi:noNamespaceSchemaLocation='s.xsd'/>").status, 2003u);
}

} // namespace

namespace {

class SchemaUserTypes : public CharsetFixture {
};

TEST_F(SchemaUserTypes, ListsUnionsAndRestrictionChains)
{
    // Each chain has a limit on more than one level. two inherits the item type of ints and adds a
    // count of items; mid adds a lower bound to the upper bound of short5.
    std::string types =
        "<xs:simpleType name='ints'><xs:list itemType='xs:int'/></xs:simpleType>"
        "<xs:simpleType name='two'><xs:restriction base='ints'><xs:maxLength value='2'/></xs:restriction>"
        "</xs:simpleType>"
        "<xs:simpleType name='either'><xs:union memberTypes='xs:int xs:boolean'/></xs:simpleType>"
        "<xs:simpleType name='short5'><xs:restriction base='xs:string'><xs:maxLength value='5'/>"
        "</xs:restriction></xs:simpleType>"
        "<xs:simpleType name='mid'><xs:restriction base='short5'><xs:minLength value='2'/></xs:restriction>"
        "</xs:simpleType>";
    // All the types are in every schema and only the type of v changes, so unused definitions must
    // not disturb the one in use.
    auto schemaFor = [&](const char *type) {
        return schemaDoc(types + "<xs:element name='v' type='" + type + "'/>");
    };
    // "1 2 3" passes as ints and fails as two, since maxLength counts the items of a list: 3 is
    // over 2. For either, one matching member is enough: "true" is no int but a boolean. "abcdef"
    // meets the minimum of mid and still fails, because its six characters exceed the 5 set in the
    // base.
    const struct {
        const char *type, *value;
        DM_Status status;
    } cases[] = {
        {"ints", "1 2 3", 0},     {"ints", "1 x", 2012},   {"two", "1 2", 0},         {"two", "1 2 3", 2012},
        {"either", "true", 0},    {"either", "12", 0},     {"either", "x", 2012},     {"mid", "abc", 0},
        {"mid", "a", 2012},       {"mid", "abcdef", 2012},
    };
    for (const auto &c : cases) {
        Case k(schemaFor(c.type));
        std::string doc = instance("v", "", c.value);
        EXPECT_EQ(k.ours(doc).status, c.status) << c.type << " " << c.value;
        // There is no column for differences in this table: xmllint must agree on each row.
        EXPECT_EQ(k.xmllint(doc), c.status == 0) << c.type << " " << c.value << " (xmllint)";
    }
}

TEST_F(SchemaUserTypes, SimpleContentWithAttributes)
{
    // The text is judged as an int while the attribute is declared beside it, optional by default.
    // A child element breaks the content model, 2010, and not the value, 2012.
    judge(schemaDoc("<xs:complexType name='p'><xs:simpleContent><xs:extension base='xs:int'>"
                    "<xs:attribute name='u' type='xs:string'/></xs:extension></xs:simpleContent></xs:complexType>"
                    "<xs:element name='v' type='p'/>"),
          {{"value and attribute", instance("v", " u='x'", "5"), 0},
           {"bad value", instance("v", "", "x"), 2012},
           {"undeclared attribute", instance("v", " w='1'", "5"), 2009},
           {"child element", instance("v", "", "<c/>"), 2010}});
}

TEST_F(SchemaUserTypes, SubstitutionGroups)
{
    // Members count against the occurrences of the reference to h, so two m fill its maxOccurs of
    // 2. The head is abstract and cannot appear itself, although it is the element the model
    // names.
    judge(schemaDoc("<xs:element name='h' type='xs:string' abstract='true'/>"
                    "<xs:element name='m' type='xs:string' substitutionGroup='h'/>"
                    "<xs:element name='r'><xs:complexType><xs:sequence><xs:element ref='h' maxOccurs='2'/>"
                    "</xs:sequence></xs:complexType></xs:element>"),
          {{"member for the head", instance("r", "", "<m>x</m>"), 0},
           {"two members", instance("r", "", "<m>x</m><m>y</m>"), 0},
           {"abstract head", instance("r", "", "<h>x</h>"), 2010},
           {"unrelated element", instance("r", "", "<q/>"), 2010}});
}

TEST_F(SchemaUserTypes, AttributeWildcards)
{
    // In r, lax checks an attribute only if a global declaration exists: a passes, while g is
    // known as an int and "x" fails with 2012. In s, processContents defaults to strict: o:a has
    // an admitted namespace but no declaration, 2005, while the plain a is not matched by the
    // wildcard at all, 2009.
    judge(schemaDoc("<xs:attribute name='g' type='xs:int'/>"
                    "<xs:element name='r'><xs:complexType><xs:anyAttribute processContents='lax'/>"
                    "</xs:complexType></xs:element>"
                    "<xs:element name='s'><xs:complexType><xs:anyAttribute namespace='##other'/>"
                    "</xs:complexType></xs:element>"),
          {{"lax, undeclared", instance("r", " a='1'", ""), 0},
           {"lax, declared, bad value", instance("r", " g='x'", ""), 2012},
           // One attribute per element passes a wildcard.
           {"lax, two attributes", instance("r", " a='1' b='2'", ""), 2009, false},
           {"strict, other namespace, undeclared", instance("s", " xmlns:o='urn:o' o:a='1'", ""), 2005},
           {"strict, no namespace", instance("s", " a='1'", ""), 2009}});
}

// In the second schema the inner sequence may run twice within one choice. "b c c d b c" splits
// into b c and c, then d, then b c, each complete. In "b c b d" the second b opens another run
// that needs c, and d arrives instead. The third schema puts r inside top so that two of them
// follow each other and the wildcard count must start afresh.
TEST_F(SchemaUserTypes, NestedModelGroups)
{
    // In "a c d b" the first occurrence of the choice takes c and d, the second takes b. In "a c
    // b" the c has committed the occurrence to the inner sequence, which then lacks its d. In "a e
    // b" the e has moved the outer sequence past the choice, so b comes too late.
    judge(schemaDoc("<xs:element name='r'><xs:complexType><xs:sequence><xs:element name='a'/>"
                    "<xs:choice minOccurs='0' maxOccurs='unbounded'><xs:element name='b'/>"
                    "<xs:sequence><xs:element name='c'/><xs:element name='d'/></xs:sequence></xs:choice>"
                    "<xs:element name='e' minOccurs='0'/></xs:sequence></xs:complexType></xs:element>"),
          {{"a", instance("r", "", "<a/>"), 0},
           {"a b b e", instance("r", "", "<a/><b/><b/><e/>"), 0},
           {"a c d b", instance("r", "", "<a/><c/><d/><b/>"), 0},
           {"a c d c d e", instance("r", "", "<a/><c/><d/><c/><d/><e/>"), 0},
           {"a c b", instance("r", "", "<a/><c/><b/>"), 2010},
           {"a e b", instance("r", "", "<a/><e/><b/>"), 2010},
           {"b", instance("r", "", "<b/>"), 2010}});
    // An occurrence begun and left incomplete is refused even after a
    // complete one; a member not chosen records nothing.
    judge(schemaDoc("<xs:element name='r'><xs:complexType><xs:choice minOccurs='0' maxOccurs='unbounded'>"
                    "<xs:element name='d'/><xs:sequence maxOccurs='2'><xs:element name='b' minOccurs='0'/>"
                    "<xs:element name='c'/></xs:sequence></xs:choice></xs:complexType></xs:element>"),
          {{"c b", instance("r", "", "<c/><b/>"), 2010},
           {"b c b d", instance("r", "", "<b/><c/><b/><d/>"), 2010},
           {"d b c", instance("r", "", "<d/><b/><c/>"), 0},
           {"b c c d b c", instance("r", "", "<b/><c/><c/><d/><b/><c/>"), 0}});
    // A member passed over takes nothing more in the same occurrence.
    judge(schemaDoc("<xs:element name='r'><xs:complexType><xs:sequence><xs:element name='a'/>"
                    "<xs:element name='b' minOccurs='0' maxOccurs='unbounded'/><xs:element name='e' minOccurs='0'/>"
                    "<xs:any namespace='##other' processContents='skip' minOccurs='0' maxOccurs='unbounded'/>"
                    "</xs:sequence></xs:complexType></xs:element>"
                    "<xs:element name='top'><xs:complexType><xs:sequence><xs:element ref='r' maxOccurs='2'/>"
                    "</xs:sequence></xs:complexType></xs:element>"),
          {{"a b b e", instance("top", "", "<r><a/><b/><b/><e/></r>"), 0},
           {"a e b", instance("top", "", "<r><a/><e/><b/></r>"), 2010},
           {"wildcard repeated in the next r",
            instance("top", " xmlns:o='urn:o'", "<r><a/><o:x/></r><r><a/><o:x/><o:y/></r>"), 0}});
}

} // namespace
