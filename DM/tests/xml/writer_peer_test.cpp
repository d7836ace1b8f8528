// Both writers against outside readers: every XML document we write passes
// xmllint and reads back under expat to the calls made; a DM message
// written as WBXML reads under kXML2 (one JVM for the suite) as the same
// calls written as XML read under expat.
#include "PXML_WBStreamWriter.h"
#include "wbxml_test_util.hpp"
#include "writer_test_util.hpp"
#include "peer_util.hpp"
#include "xml_events.hpp"

using namespace writertest;

namespace {

using peerutil::dataDir;
using peerutil::expatEvents;
using peerutil::namesAndTexts;

// The exit status carries the verdict, as xmllint ends with 0 when the document parsed. --noout
// keeps it from printing the tree, --nonet from fetching anything over the network. Its messages
// are thrown away, so the caller prints the file on a failure. The path is set in single quotes
// for the shell and must hold none itself.
bool xmllintAccepts(const std::string &file)
{
    return xmltest::run("xmllint --noout --nonet '" + file + "' 2>/dev/null").exitCode == 0;
}

struct Setting {
    const char *name;
    uint32_t format;
    uint8_t escape;
    PLang_UChar quote;
};

class WriterPeers : public xmltest::CharsetFixture {};

TEST_F(WriterPeers, XmlDocumentsPassXmllintAndReadBackToTheCalls)
{
    // Every setting meets every sequence, so 4 times 4 gives 16 documents.
    const Setting settings[] = {
        {"indented", 1, 1, '"'}, {"compact-syncml", 0, 0, '\''}, {"compact", 0, 1, '\''}, {"canonical", 2, 1, '"'}};
    // Each sequence drives the writer and at the same time notes what a reader should report. The
    // contents are chosen to need work on the way: markup characters, "]]>" in text and in a
    // value, and characters of two, three and four UTF-8 bytes. Calls must be balanced, since the
    // recorder takes the names of its end events from its own stack.
    const std::vector<std::function<void(Recorder &)>> sequences = {
        [](Recorder &r) {
            r.start("SyncML", {{"xmlns", "SYNCML:SYNCML1.2"}}).start("Data").chars("a<b>&c\"d'e").end();
            r.start("Item", {{"v", "<&\"'>"}, {"w", "]]>"}}).chars("]]>").end().start("Final").end().end();
        },
        [](Recorder &r) {
            r.start("a").start("t").chars("x \xC3\xA9 \xF0\x9F\x98\x80").end().start("b", {{"k", "1 2"}}).end().end();
        },
        [](Recorder &r) { r.start("r").comment(" note ").pi("target", "some data").cdata("in <cdata> & ]").end(); },
        [](Recorder &r) { r.start("p:r", {{"xmlns:p", "urn:x"}, {"p:a", "\xE2\x82\xAC"}}).start("p:c").end().end(); },
    };
    xmltest::TempDir dir;
    int n = 0;
    for (const Setting &s : settings) {
        for (size_t k = 0; k < sequences.size(); ++k) {
            // Each document gets a new writer, and its parameters are set before the first write
            // call.
            BufferWriter b(PXML_StreamWriter_createStreamWriter);
            auto *p = b.params<PXML_StreamWriter_Params>();
            p->format = s.format;
            p->escape = s.escape;
            p->quote = s.quote;
            b.w->ops->writeStartDocument(b.w, nullptr, nullptr, nullptr);
            Recorder r{b.w, {}, {}, {}, 0};
            sequences[k](r);
            r.flush();
            ASSERT_EQ(0u, r.failed) << s.name << " " << k;
            // The counter runs on across the settings, so the names doc0.xml to doc15.xml never
            // collide and a later document cannot overwrite an earlier one.
            std::string file = dir / ("doc" + std::to_string(n++) + ".xml");
            xmltest::writeFile(file, b.out());
            EXPECT_TRUE(xmllintAccepts(file)) << s.name << " " << k << "\n" << xmltest::readFile(file);
            // The canonical form changes what a reader sees, so the expected lines are adapted on
            // a copy. The comment line is removed here, and below "D in <cdata> & ]" becomes "T in
            // <cdata> & ]". Neighbouring T lines are not merged by this, so a new sequence should
            // not put CDATA or a comment directly beside text.
            std::vector<std::string> want = r.lines;
            if (s.format == PXML_WRITER_FORMAT_CANONICAL) // comments are left out there, CDATA becomes text
                want.erase(std::remove_if(want.begin(), want.end(),
                                          [](const std::string &l) { return l.rfind("C ", 0) == 0; }),
                           want.end());
            if (s.format == PXML_WRITER_FORMAT_CANONICAL)
                for (auto &l : want)
                    if (l.rfind("D ", 0) == 0)
                        l[0] = 'T';
            EXPECT_EQ(want, expatEvents(file)) << s.name << " " << k << "\n" << xmltest::readFile(file);
        }
    }
}

TEST_F(WriterPeers, CDataHoldingItsEndReadsBackWhole)
{
    BufferWriter b(PXML_StreamWriter_createStreamWriter);
    b.params<PXML_StreamWriter_Params>()->format = 0;
    b.start("a");
    ASSERT_EQ(0u, b.w->ops->writeCData(b.w, u("x]]>y<z>]]").c_str()));
    xmltest::TempDir dir;
    xmltest::writeFile(dir / "c.xml", b.out());
    // Canonical XML turns CDATA sections into plain text. However many sections the writer needs
    // for the inner "]]>", the result must be one escaped run, with the closing "]]" kept.
    EXPECT_EQ("<a>x]]&gt;y&lt;z&gt;]]</a>", xmltest::run("xmllint --c14n '" + (dir / "c.xml") + "'").out);
}

TEST_F(WriterPeers, DmMessageAsWbxmlReadsUnderKxml2AsTheXmlUnderExpat)
{
    // The events are read once and replayed into both writers, so both outputs stand for the same
    // calls.
    std::vector<xmlevents::Event> events;
    ASSERT_EQ(0u, xmlevents::readEvents(xmltest::readFile(dataDir() + "/wbxml/dm12.xml"), events));
    xmltest::TempDir dir;
    // XML with the SyncML writer's settings.
    BufferWriter x(PXML_StreamWriter_createStreamWriter);
    auto *xp = x.params<PXML_StreamWriter_Params>();
    xp->format = 0;
    xp->escape = 0;
    xp->quote = '\'';
    x.w->ops->writeStartDocument(x.w, u("1.0").c_str(), u("UTF-8").c_str(), nullptr);
    ASSERT_EQ(0u, xmlevents::replay(events, x.w));
    xmltest::writeFile(dir / "dm.xml", x.out());
    // WBXML as the DM sessions write it.
    BufferWriter w(PXML_WBStreamWriter_createWBStreamWriter);
    auto *wp = w.params<PXML_WBStreamWriter_Params>();
    wp->version = 1;
    wp->languageTableSet = PXML_wbxmlTablesGetDMSyncML12();
    w.w->ops->writeStartDocument(w.w, nullptr, u("UTF-8").c_str(), nullptr);
    ASSERT_EQ(0u, w.w->ops->writeDTD(w.w, u("SyncML").c_str(), nullptr, u("-//SYNCML//DTD SyncML 1.2//EN").c_str(),
                                     nullptr));
    ASSERT_EQ(0u, xmlevents::replay(events, w.w));
    std::string wbxml = w.out();
    // The WBXML header: version 01, the public identifier as the multi-byte integer A4 01 (0x24 *
    // 128 + 1 = 0x1201), and 6A, the charset number of UTF-8.
    EXPECT_EQ("01A4016A", wbxmltest::hex(wbxml.substr(0, 4)));
    xmltest::writeFile(dir / "dm.wbxml", wbxml);
    // The peer puts its events into a file, so its messages on the other streams cannot mix with
    // them.
    ASSERT_EQ(0, xmltest::run(std::string(DM_WBXML_PEER) + " events dm '" + (dir / "dm.wbxml") + "' '" +
                              (dir / "dm.events") + "' 2>&1")
                     .exitCode);
    std::istringstream in(xmltest::readFile(dir / "dm.events"));
    std::vector<std::string> peer;
    for (std::string l; std::getline(in, l);)
        peer.push_back(l);
    std::vector<std::string> want = namesAndTexts(expatEvents(dir / "dm.xml"));
    // Guards the comparison below, because two nearly empty lists could agree without showing
    // anything.
    ASSERT_GT(want.size(), 50u);
    // kXML2's DM tables spell two of these tags their own way.
    for (std::string &l : peer)
        for (auto fix : {std::make_pair("DDFFormat", "DFFormat"), std::make_pair("Occurence", "Occurrence")})
            if (l.size() > 2 && l.substr(2) == fix.first)
                l = l.substr(0, 2) + fix.second;
    // The spellings are changed on the full lines first. The loop above compares all that follows
    // the two-character prefix, so "S DDFFormat" becomes "S DFFormat", while a line with
    // attributes would not match.
    std::vector<std::string> got = namesAndTexts(peer);
    // Going event by event names the first place where the two differ. The whole comparison after
    // it catches lists that agree up to the end of the shorter one.
    for (size_t i = 0; i < std::min(want.size(), got.size()); ++i)
        ASSERT_EQ(want[i], got[i]) << "event " << i;
    EXPECT_EQ(want, got);
    // And our own WBXML parser reads the same.
    EXPECT_EQ(want, namesAndTexts(wbxmltest::wbxmlEvents(wbxml, PXML_wbxmlTablesGetDMSyncML12()).lines));
}

} // namespace
