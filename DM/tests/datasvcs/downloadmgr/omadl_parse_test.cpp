// The download descriptor parser against a table of descriptors, each read
// by Python's xml.etree as well: what we keep must be what etree finds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "PDS_OmaDL.h"

namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary directory, a zeroed descriptor record and a zeroed summary.
// Tests write a document with write(), read it with parse() and look at buffer_ and summary_;
// those that compare with Python hand the same paths to etree(). The record owns heap buffers, so
// it has to be destroyed before it is cleared or dropped.
class OmaDL : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "omadlXXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs the string's own writable buffer; dir_ is
        // taken only once the directory exists.
        ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        DM_OMADL_DD_DestroyParser(&buffer_.dd);
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(dir_, ec);
    }

    // The counter gives each document a new name, so earlier ones are still there when etree()
    // reads them all at the end of a test. The stream is a temporary, closed at the end of its
    // statement, so the content is on file before the path is returned.
    std::string write(const std::string &body)
    {
        std::string path = dir_ + "/dd" + std::to_string(++count_) + ".xml";
        std::ofstream(path, std::ios::binary) << body;
        return path;
    }

    // Reads a document into a fresh record. The buffers of the previous parse are released first,
    // because the memset would lose the pointers to them. Clearing also wipes any maxLength set
    // beforehand, so a test that presets one has to call DM_OMA_OTA_xmlDd_parse directly.
    DM_Status parse(const std::string &path)
    {
        DM_OMADL_DD_DestroyParser(&buffer_.dd);
        std::memset(&buffer_, 0, sizeof buffer_);
        std::memset(&summary_, 0, sizeof summary_);
        return OMADL_ParseDD(&buffer_, path.c_str(), &summary_);
    }

    // The result for one document. An element the script did not report has no key in values,
    // which differs from a key with an empty text.
    struct Etree {
        bool wellFormed = false;
        std::map<std::string, std::string> values;
    };

    // What etree finds in each file, in one run of Python.
    std::vector<Etree> etree(const std::vector<std::string> &paths)
    {
        std::string cmd = "python3 '" DM_DD_ETREE "'";
        for (const auto &p : paths)
            cmd += " '" + p + "'";
        std::vector<Etree> out;
        FILE *f = popen(cmd.c_str(), "r");
        // The empty result fails the callers' size check, so a missing Python is not mistaken for
        // agreement.
        if (f == nullptr)
            return out;
        char line[8192];
        // The output is read as one block per document: a status line, then one line per element,
        // then "end". This flag says that the next line is a status line.
        bool head = true;
        while (fgets(line, sizeof line, f) != nullptr) {
            std::string s(line);
            if (!s.empty() && s.back() == '\n')
                s.pop_back();
            if (head) {
                out.emplace_back();
                out.back().wellFormed = s == "ok";
                head = false;
            } else if (s == "end") {
                head = true;
            } else {
                size_t tab = s.find('\t');
                // Values travel as hex so that a newline or tab inside a text cannot break the
                // line format: "size", a tab and "31323334" are stored as size = "1234".
                std::string hex = s.substr(tab + 1), raw;
                for (size_t i = 0; i + 1 < hex.size(); i += 2)
                    raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
                out.back().values[s.substr(0, tab)] = raw;
            }
        }
        pclose(f);
        return out;
    }

    // Points into buffer_, so the text has to be copied if it is needed after the next parse. The
    // table test builds a std::string from it even for elements the descriptor lacks, so after a
    // successful parse these entries must be empty strings and not null.
    const char *value(int entry) const { return buffer_.dd.entries[entry].value; }

    std::string dir_;
    int count_ = 0;
    OMADL_DDBuffer buffer_ = {};
    OMADL_DDSummary summary_ = {};
};

// The inner text is inserted as it stands: callers write their own escapes, and can leave a tag
// open to get a document that is not well-formed.
std::string dd(const std::string &inner, const std::string &head = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + head + "<media xmlns=\"http://www.openmobilealliance.org/xmlns/dd\">" +
           inner + "</media>";
}

// The three mandatory elements are kept apart so that a case can leave out or replace just one;
// kBase joins them into the smallest descriptor the parser accepts.
const std::string kType = "<type>application/octet-stream</type>";
const std::string kUri = "<objectURI>http://127.0.0.1/pkg.bin</objectURI>";
const std::string kSize = "<size>1234</size>";
const std::string kBase = kType + kUri + kSize;

struct Case {
    const char *what;
    std::string body;
    DM_Status expect;
    // Separate from expect because OMADL_E_MALFORMED also covers well-formed documents, such as a
    // size of "12a4"; only cases that set this flag must be refused by etree too.
    bool xmlError = false;
};

// Pairs the name under which etree() reports a value with its index in the record. The type is
// missing here because the parser keeps it in mediaTypes, which the table test checks by itself.
const struct {
    const char *element;
    int entry;
} kEntries[] = {{"objectURI", OMADL_DD_OBJECTURI},
                {"size", OMADL_DD_SIZE},
                {"DDVersion", OMADL_DD_DDVERSION},
                {"name", OMADL_DD_NAME},
                {"description", OMADL_DD_DESCRIPTION},
                {"vendor", OMADL_DD_VENDOR},
                {"installNotifyURI", OMADL_DD_INSTALLNOTIFYURI},
                {"nextURL", OMADL_DD_NEXTURL},
                {"infoURL", OMADL_DD_INFOURL},
                {"iconURI", OMADL_DD_ICONURI},
                {"installParam", OMADL_DD_INSTALLPARAM},
                {"progressiveDownloadFlag", OMADL_DD_PROGRESSIVEFLAG}};

TEST_F(OmaDL, DescriptorTableAgreesWithEtree)
{
    const std::string longName(300, 'n');
    // The URI limit of 1024 bytes counts the text after both rounds of unescaping. In the case
    // with 1020 letters and "&amp;amp;abc", the file holds 1032 bytes, XML decoding leaves 1028
    // with "&amp;abc", and the second round leaves "&abc", which makes exactly 1024 and is
    // accepted.
    const Case cases[] = {
        {"the three mandatory elements", dd(kBase), OMADL_OK},
        {"every element",
         dd("<type>application/octet-stream</type><size>99</size><objectURI>http://h/p?a=1&amp;b=2</objectURI>"
            "<installNotifyURI>http://h/n</installNotifyURI><nextURL>http://h/next</nextURL>"
            "<DDVersion>1.0</DDVersion><name>Firmware 2</name><description>Fixes &lt;many&gt; things</description>"
            "<vendor>Quenor</vendor><infoURL>http://h/i</infoURL><iconURI>http://h/icon</iconURI>"
            "<installParam>estimatedDownloadTimeInSecs=120;estimatedInstallTimeInSecs=300</installParam>"
            "<progressiveDownloadFlag>TRUE</progressiveDownloadFlag>"),
         OMADL_OK},
        {"indented layout", dd("\n  " + kType + "\n  " + kUri + "\n  " + kSize + "\n  <name>N</name>\n"), OMADL_OK},
        {"DDVersion 1.1", dd(kBase + "<DDVersion>1.1</DDVersion>"), OMADL_OK},
        {"DDVersion 1.2", dd(kBase + "<DDVersion>1.2</DDVersion>"), OMADL_OK},
        {"objectURI holding a server element", dd(kType + kSize + "<objectURI><server>http://s/p</server></objectURI>"),
         OMADL_OK},
        {"objectURI in CDATA", dd(kType + kSize + "<objectURI><![CDATA[http://c/p?x=1&y=2]]></objectURI>"), OMADL_OK},
        {"objectURI named without case", dd(kType + kSize + "<objecturi>http://lower/p</objecturi>"), OMADL_OK},
        {"a second objectURI is ignored", dd(kBase + "<objectURI>http://second/</objectURI>"), OMADL_OK},
        {"escaped twice", dd(kType + kSize + "<objectURI>http://h/p?a=1&amp;amp;b=2</objectURI>"), OMADL_OK},
        {"vendor holding a name element", dd(kBase + "<vendor><name>Maker</name></vendor><name>Pkg</name>"), OMADL_OK},
        {"unknown elements are skipped", dd("<meta><x>1</x></meta>" + kBase + "<Name>other case</Name>"), OMADL_OK},
        {"a name of 300 bytes is cut", dd(kBase + "<name>" + longName + "</name>"), OMADL_OK},
        {"the largest size", dd(kType + kUri + "<size>4294967295</size>"), OMADL_OK},
        {"progressive flag not TRUE", dd(kBase + "<progressiveDownloadFlag>true</progressiveDownloadFlag>"), OMADL_OK},
        {"no type", dd(kUri + kSize), OMADL_E_INVALID},
        {"no objectURI", dd(kType + kSize), OMADL_E_INVALID},
        {"no size", dd(kType + kUri), OMADL_E_INVALID},
        {"empty size", dd(kType + kUri + "<size></size>"), OMADL_E_INVALID},
        {"another media type", dd("<type>image/png</type>" + kUri + kSize), OMADL_E_MEDIATYPE},
        {"DDVersion 2.0", dd(kBase + "<DDVersion>2.0</DDVersion>"), OMADL_E_DDVERSION},
        {"a letter in the size", dd(kType + kUri + "<size>12a4</size>"), OMADL_E_MALFORMED},
        {"a size with spaces", dd(kType + kUri + "<size> 12</size>"), OMADL_E_MALFORMED},
        {"a size of 11 digits", dd(kType + kUri + "<size>12345678901</size>"), OMADL_E_INVALID},
        {"objectURI of 1025 bytes", dd(kType + kSize + "<objectURI>" + std::string(1025, 'u') + "</objectURI>"),
         OMADL_E_INVALID},
        {"objectURI of 1024 bytes", dd(kType + kSize + "<objectURI>" + std::string(1024, 'u') + "</objectURI>"),
         OMADL_OK},
        {"objectURI of 1024 after unescaping",
         dd(kType + kSize + "<objectURI>" + std::string(1020, 'u') + "&amp;amp;abc</objectURI>"), OMADL_OK},
        {"installNotifyURI too long", dd(kBase + "<installNotifyURI>" + std::string(1025, 'i') + "</installNotifyURI>"),
         OMADL_E_INVALID},
        {"iconURI too long", dd(kBase + "<iconURI>" + std::string(1025, 'i') + "</iconURI>"), OMADL_E_INVALID},
        {"installParam too long", dd(kBase + "<installParam>" + std::string(256, 'p') + "</installParam>"),
         OMADL_E_INVALID},
        {"progressive flag too long",
         dd(kBase + "<progressiveDownloadFlag>" + std::string(41, 'T') + "</progressiveDownloadFlag>"),
         OMADL_E_INVALID},
        {"objectURI holding another element", dd(kType + kSize + "<objectURI><host>h</host></objectURI>"),
         OMADL_E_MALFORMED},
        {"an element holding another", dd(kBase + "<name><b>x</b></name>"), OMADL_E_MALFORMED},
        {"not well-formed", dd(kBase + "<name>open"), OMADL_E_MALFORMED, true},
        {"mismatched end tag", dd(kType + "<objectURI>http://h/</objecturi>" + kSize), OMADL_E_MALFORMED, true},
        // The parser takes no input from an empty file.
        {"empty file", "", OMADL_E_INTERNAL, true},
    };
    std::vector<std::string> paths;
    for (const Case &c : cases)
        paths.push_back(write(c.body));
    // All files are written first so that Python starts once for the whole table and not once per
    // case.
    const auto expected = etree(paths);
    // Has to be an ASSERT: the loop below indexes expected by the position of the path.
    ASSERT_EQ(expected.size(), paths.size());
    for (size_t k = 0; k < paths.size(); ++k) {
        const Case &c = cases[k];
        SCOPED_TRACE(c.what);
        DM_Status st = parse(paths[k]);
        EXPECT_EQ(st, c.expect);
        // Malformed XML is what etree refuses too; every other class is a
        // well-formed document the descriptor rules refuse.
        EXPECT_EQ(expected[k].wellFormed, !c.xmlError);
        // A refused descriptor is checked by its status only; the entries are compared just for
        // accepted ones.
        if (st != OMADL_OK)
            continue;
        EXPECT_STREQ(buffer_.dd.mediaTypes[0], "application/octet-stream");
        EXPECT_EQ(buffer_.parsed, 1);
        for (const auto &e : kEntries) {
            SCOPED_TRACE(e.element);
            auto it = expected[k].values.find(e.element);
            // An element etree did not report is compared as an empty string. Where the parser
            // cuts a text, as with the name of 300 bytes, the script's value has to be cut the
            // same way for the two to match.
            EXPECT_EQ(std::string(value(e.entry)), it == expected[k].values.end() ? std::string() : it->second);
        }
        // strtoull gives at least 64 bits, so the expected value itself cannot be clipped at the
        // largest size, 4294967295.
        EXPECT_EQ(buffer_.dd.size, std::strtoull(value(OMADL_DD_SIZE), nullptr, 10));
    }
}

TEST_F(OmaDL, SummaryCarriesTheRecordAndTheTimes)
{
    ASSERT_EQ(parse(write(dd(kBase + "<name>Pkg</name><vendor>V</vendor><description>D</description>"
                                     "<installParam>estimatedDownloadTimeInSecs=120;estimatedInstallTimeInSecs=300"
                                     "</installParam><progressiveDownloadFlag>TRUE</progressiveDownloadFlag>"))),
              OMADL_OK);
    EXPECT_STREQ(summary_.name, "Pkg");
    EXPECT_STREQ(summary_.vendor, "V");
    EXPECT_STREQ(summary_.description, "D");
    // The summary's type stays empty although the descriptor has one; the accepted type is found
    // in buffer_.dd.mediaTypes.
    EXPECT_STREQ(summary_.type, "");
    EXPECT_EQ(summary_.size, 1234u);
    EXPECT_EQ(summary_.downloadTime, 120u);
    EXPECT_EQ(summary_.installTime, 300u);
    EXPECT_EQ(buffer_.dd.progressive, 1);
}

// Fixes how the two times are read. The install time counts only after a download time, so it
// stays 0 when it stands alone; digits are read up to the first other character, so "5s" gives 5;
// and a number beyond 32 bits stops at UINT32_MAX.
TEST_F(OmaDL, InstallParamTimes)
{
    const struct {
        const char *text;
        uint32_t download, install;
    } cases[] = {
        {"estimatedDownloadTimeInSecs=120;estimatedInstallTimeInSecs=300", 120, 300},
        {"estimatedDownloadTimeInSecs=7", 7, 0},
        {"estimatedInstallTimeInSecs=300", 0, 0},
        {"estimatedDownloadTimeInSecs=5s;estimatedInstallTimeInSecs=9x", 5, 9},
        {"estimatedDownloadTimeInSecs=99999999999;estimatedInstallTimeInSecs=1", UINT32_MAX, 1},
        {"estimatedDownloadTimeInSecs;x", 0, 0},
        {"", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Both start at 1 so that an expected 0 proves the function wrote it.
        uint32_t d = 1, i = 1;
        OMADL_getDLandUpdateTimeinSecs(c.text, &d, &i);
        EXPECT_EQ(d, c.download);
        EXPECT_EQ(i, c.install);
    }
}

// Ten digits reach past 32 bits: a size that does not fit is refused
// rather than wrapped into a small one that passes every later check.
TEST_F(OmaDL, TenDigitSizesOutside32BitsAreRefused)
{
    // Wrapped to 32 bits, 4294967296 would become 0 and 4294967297 would become 1. "0000000001"
    // shows that ten digits are accepted as long as the value fits.
    const struct {
        const char *size;
        DM_Status expect;
        uint32_t value;
    } cases[] = {
        {"4294967295", OMADL_OK, 4294967295u}, {"0000000001", OMADL_OK, 1u},     {"4294967296", OMADL_E_INVALID, 0},
        {"4294967297", OMADL_E_INVALID, 0},    {"9999999999", OMADL_E_INVALID, 0}, {"0", OMADL_OK, 0u},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(parse(write(dd(kType + kUri + "<size>" + c.size + "</size>"))), c.expect);
        if (c.expect == OMADL_OK) {
            EXPECT_EQ(buffer_.dd.size, c.value);
        }
    }
}

// Checks lead bytes and the number of continuation bytes, which is enough to notice a character
// cut in the middle. It does not look for overlong forms or surrogates.
bool validUtf8(const std::string &s)
{
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The length comes from the top bits of the lead byte: 0xC3 >> 5 is 6, so two bytes; 0xE2
        // >> 4 is 14, so three; 0xF0 >> 3 is 30, so four. A stray continuation byte such as 0xA9
        // matches none and gives 0.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // Also stops the loop below from reading past the end when the last character is
        // incomplete.
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

// Name, description and vendor go on to Java: a cut falling at any byte of
// a multi-byte character ends before that character.
TEST_F(OmaDL, FreeTextsAreCutAtCharacterBoundaries)
{
    // The maxima are in bytes, not characters, and have to equal the limits the parser applies
    // when an entry has no maxLength of its own.
    const struct {
        const char *element;
        int entry;
        size_t max;
    } fields[] = {{"name", OMADL_DD_NAME, 192}, {"description", OMADL_DD_DESCRIPTION, 1500}, {"vendor", OMADL_DD_VENDOR, 192}};
    const std::string chars[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    std::vector<std::string> paths, stored;
    for (const auto &f : fields) {
        for (const std::string &ch : chars) {
            // Here at is how many bytes of the first multi-byte character still fit under the
            // maximum, from none to all of them.
            for (size_t at = 0; at <= ch.size(); ++at) {
                SCOPED_TRACE(std::string(f.element) + " char of " + std::to_string(ch.size()) + " cut at byte " +
                             std::to_string(at));
                // For a name and the three-byte character with at = 2, the prefix is 190 letters
                // and only two of the three bytes fit in 192, so 190 letters remain. With at = 3
                // the prefix is 189 letters and the character ends exactly at 192, so it is kept.
                std::string prefix(f.max - at, 'a');
                std::string text = prefix + ch + ch + "tail";
                paths.push_back(write(dd(kBase + "<" + f.element + ">" + text + "</" + f.element + ">")));
                ASSERT_EQ(parse(paths.back()), OMADL_OK);
                // Copied now, because the next parse releases the buffer.
                stored.push_back(value(f.entry));
                std::string expect = at == ch.size() ? prefix + ch : prefix;
                EXPECT_EQ(stored.back(), expect);
                EXPECT_TRUE(validUtf8(stored.back()));
            }
        }
    }
    const auto expected = etree(paths);
    ASSERT_EQ(expected.size(), paths.size());
    size_t k = 0;
    // The loops must nest in the same order as those above, since k is the only link between a
    // case and its document.
    for (const auto &f : fields)
        for (const std::string &ch : chars)
            for (size_t at = 0; at <= ch.size(); ++at, ++k)
                EXPECT_EQ(expected[k].values.at(f.element), stored[k]) << f.element << " " << ch.size() << " " << at;
}

// Covers null arguments, a missing file and a record used twice. The calls to
// DM_OMA_OTA_xmlDd_parse go around parse(), so nothing is released or cleared between them.
TEST_F(OmaDL, SetUpFailures)
{
    EXPECT_EQ(DM_OMA_OTA_xmlDd_parse(nullptr, &buffer_.dd), OMADL_E_INTERNAL);
    EXPECT_EQ(DM_OMA_OTA_xmlDd_parse("x", nullptr), OMADL_E_INTERNAL);
    EXPECT_EQ(parse(dir_ + "/missing.dd"), OMADL_E_INTERNAL);
    // A null buffer is answered with 0, unlike the null arguments of the inner function above.
    EXPECT_EQ(OMADL_ParseDD(nullptr, "x", &summary_), 0u);
    EXPECT_EQ(buffer_.parsed, 0);
    // The same record parsed twice keeps no buffers of the first parse.
    ASSERT_EQ(DM_OMA_OTA_xmlDd_parse(write(dd(kBase)).c_str(), &buffer_.dd), OMADL_OK);
    // The record still holds the first parse's buffers here, so the parser itself has to replace
    // them; the new URI shows that no old value stays behind.
    ASSERT_EQ(DM_OMA_OTA_xmlDd_parse(write(dd(kType + kSize + "<objectURI>http://b/</objectURI>")).c_str(), &buffer_.dd),
              OMADL_OK);
    EXPECT_STREQ(value(OMADL_DD_OBJECTURI), "http://b/");
}

// A maximum already in an entry is kept.
TEST_F(OmaDL, PresetMaximumIsKept)
{
    // Set on the zeroed record and parsed without parse(), which would clear it. With a maximum of
    // 4, "abcdefg" is cut to "abcd" and the usual 192 bytes do not apply.
    buffer_.dd.entries[OMADL_DD_NAME].maxLength = 4;
    ASSERT_EQ(DM_OMA_OTA_xmlDd_parse(write(dd(kBase + "<name>abcdefg</name>")).c_str(), &buffer_.dd), OMADL_OK);
    EXPECT_STREQ(value(OMADL_DD_NAME), "abcd");
}

} // namespace
