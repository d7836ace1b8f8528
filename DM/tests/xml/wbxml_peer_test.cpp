// Our WBXML parser against kXML2 in a JVM: the peer encodes SyncML messages
// and our parser must read the events the landed XML parser reads from the
// source; the peer reads our hand-made documents as we do. The JVM runs once
// for the whole suite, on a batch of conversions.
#include <set>

#include "PLang_Status.h"
#include "wbxml_fixtures.hpp"

using namespace wbxmltest;

namespace {

std::string dataDir()
{
    const char *d = getenv("DM_XML_TEST_DATA");
    return d != nullptr ? d : "DM/tests/xml/data";
}

struct Source {
    const char *file;   // under data/wbxml
    const char *kind;   // the peer's tables
    const PXML_WbxmlLanguage *(*set)();
};

const Source kSources[] = {
    {"dm12", "dm", PXML_wbxmlTablesGetDMSyncML12},
    {"metinf", "dm", PXML_wbxmlTablesGetDMSyncML12},
    {"syncml11", "syncml", PXML_wbxmlTablesGetDMSyncML11},
};

class WbxmlPeer : public xmltest::CharsetFixture {
protected:
    static iotest::TempDir *dir;
    static int peerExit;

    static void SetUpTestSuite()
    {
        dir = new iotest::TempDir();
        std::string batch;
        for (const Source &s : kSources)
            batch += std::string("encode\t") + s.kind + "\t" + dataDir() + "/wbxml/" + s.file + ".xml\t" +
                     (*dir / (std::string(s.file) + ".wbxml")) + "\n";
        for (const Fixture &f : syncMLFixtures()) {
            std::string in = *dir / (std::string(f.name) + ".wbxml");
            iotest::writeFile(in, f.bytes);
            batch += "events\tdm\t" + in + "\t" + (*dir / (std::string(f.name) + ".events")) + "\n";
        }
        iotest::writeFile(*dir / "batch.txt", batch);
        peerExit = xmltest::run(std::string(DM_WBXML_PEER) + " batch '" + (*dir / "batch.txt") + "' 2>&1").exitCode;
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
};

iotest::TempDir *WbxmlPeer::dir = nullptr;
int WbxmlPeer::peerExit = -1;

// Lines without their attributes, without the DOCTYPE.
std::vector<std::string> bare(const std::vector<std::string> &lines)
{
    std::vector<std::string> out;
    for (const std::string &l : lines) {
        if (l.rfind("DOCTYPE", 0) == 0)
            continue;
        out.push_back(l[0] == 'S' ? l.substr(0, l.find(' ', 2)) : l);
    }
    return out;
}

// The elements that carry a namespace attribute, and its value.
std::set<std::string> namespaced(const std::vector<std::string> &lines)
{
    std::set<std::string> out;
    for (const std::string &l : lines) {
        size_t at = l.find(" xmlns=");
        if (l[0] == 'S' && at != std::string::npos)
            out.insert(l.substr(2, at - 2) + " " + l.substr(at + 7));
    }
    return out;
}

TEST_F(WbxmlPeer, MessagesEncodedByThePeerReadAsTheirXml)
{
    ASSERT_EQ(peerExit, 0);
    // Where the namespace attributes differ: the WBXML carries none, the
    // parser names the namespace of a code page when the document switches to
    // it (and the root's), the DM DDF page never. The peer puts names that
    // several pages share (VerDTD, Format, Type...) on the DM DDF page, so the
    // switches fall where its choices put them.
    const std::set<std::string> ours[] = {
        {"SyncML syncml:SYNCML1.2", "VerProto syncml:SYNCML1.2", "MaxMsgSize syncml:metinf", "Data syncml:SYNCML1.2",
         "SyncBody syncml:SYNCML1.2", "CmdID syncml:SYNCML1.2", "Final syncml:SYNCML1.2"},
        {"SyncML syncml:SYNCML1.2", "VerProto syncml:SYNCML1.2", "Mark syncml:metinf", "Version syncml:metinf",
         "Data syncml:SYNCML1.2"},
        {"MaxMsgSize syncml:metinf", "Type syncml:metinf"},
    };
    for (size_t i = 0; i < sizeof kSources / sizeof kSources[0]; ++i) {
        const Source &s = kSources[i];
        std::string xml = iotest::readFile(dataDir() + "/wbxml/" + s.file + ".xml");
        std::string wbxml = iotest::readFile(*dir / (std::string(s.file) + ".wbxml"));
        ASSERT_FALSE(wbxml.empty()) << s.file;
        Parse want = xmltest::parseEvents(xml, xmltest::peerOptions);
        Parse got = wbxmlEvents(wbxml, s.set());
        ASSERT_EQ(got.status, 0u) << s.file << "\n" << got.joined();
        EXPECT_EQ(bare(got.lines), bare(want.lines)) << s.file << "\n" << got.joined();
        EXPECT_EQ(namespaced(got.lines), ours[i]) << s.file << "\n" << got.joined();
    }
}

TEST_F(WbxmlPeer, ReadsOurHandMadeDocumentsAsWeDo)
{
    ASSERT_EQ(peerExit, 0);
    for (const Fixture &f : syncMLFixtures()) {
        std::string peer = iotest::readFile(*dir / (std::string(f.name) + ".events"));
        Parse ours = wbxmlEvents(f.bytes, PXML_wbxmlTablesGetDMSyncML12());
        ASSERT_EQ(ours.status, 0u) << f.name;
        std::string mine;
        for (const std::string &l : bare(ours.lines))
            mine += l + "\n";
        EXPECT_EQ(mine, peer) << f.name;
    }
}

} // namespace
