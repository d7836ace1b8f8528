// Server messages through the adapter, the engine and a test plug-in; each
// reply is written as WBXML, decoded by the WBXML peer and checked with
// xmllint --xpath.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "PDS_IRMAdapter.h"
#include "dm_doubles.hpp"
#include "me_doubles.hpp"
#include "syncml_write_util.hpp"

using namespace metest;

namespace {

// Checks the adapter's replies after a round trip through an independent decoder, so that an error
// in the written WBXML shows even when the reply objects are right. The fixture sends a request
// through adapter and engine and returns the written reply; the test stores these replies as
// files, has the peer turn them all into event lines in one run, rebuilds XML from the lines and
// queries it by XPath. The steps depend on files left by the step before, so their order is fixed.
std::string message(const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SyncML xmlns=\"SYNCML:SYNCML1.2\"><SyncHdr><VerDTD>1.2</VerDTD>"
           "<VerProto>DM/1.2</VerProto><SessionID>1</SessionID><MsgID>2</MsgID><Target><LocURI>IMEI:1</LocURI>"
           "</Target><Source><LocURI>srv</LocURI></Source></SyncHdr><SyncBody>" +
           body + "<Final/></SyncBody></SyncML>";
}

std::string get(const std::string &id, const std::string &uri)
{
    return "<Get><CmdID>" + id + "</CmdID><Item><Target><LocURI>" + uri + "</LocURI></Target></Item></Get>";
}

// Decoded text can hold markup characters; left raw, they would make the rebuilt document
// malformed and each query on it come back empty.
std::string escape(const std::string &t)
{
    std::string out;
    for (char c : t)
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    return out;
}

// The peer's "S name" / "E name" / "T text" lines as an XML document.
std::string eventsToXml(const std::string &path)
{
    // The lines "S Data", "T 200", "E Data" become <Data>200</Data>; other lines are skipped.
    // Element names are written without a namespace, which lets the queries say //Status without a
    // prefix. A file that can't be opened yields just the XML declaration, so the queries fail
    // later.
    std::ifstream in(path);
    std::string xml = "<?xml version=\"1.0\"?>", line;
    while (std::getline(in, line)) {
        if (line.rfind("S ", 0) == 0)
            xml += "<" + line.substr(2) + ">";
        else if (line.rfind("E ", 0) == 0)
            xml += "</" + line.substr(2) + ">";
        else if (line.rfind("T ", 0) == 0)
            xml += escape(line.substr(2));
    }
    return xml;
}

// The expression is put between double quotes for the shell, so it has to use single quotes for
// its own strings. Errors from xmllint are dropped and show as an empty result; the line end it
// prints is trimmed before the comparison.
std::string xpath(const std::string &file, const std::string &expr)
{
    std::string out = dmtest::commandOutput("xmllint --xpath \"" + expr + "\" '" + file + "' 2>/dev/null");
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

class AdapterPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = dmtest::makeRoot();
        reset();
        PluginScript s;
        s.root = desc("DevInfo", PDS_ME_CMD_GET, PDS_ME_FORMAT_NODE,
                      {desc("DevId", PDS_ME_CMD_GET, 3), desc("Mod", PDS_ME_CMD_GET | PDS_ME_CMD_REPLACE, 3)}, 0,
                      nullptr);
        setPlugin(0x5010001, s);
        ASSERT_EQ(0u, PDS_ME_createMEInstance(&service, reinterpret_cast<const PLang_UChar *>(u"srv"), &me));
        ASSERT_EQ(0u, PDS_RMAdapter_createRMA(reinterpret_cast<PDS_ISession *>(&session), me, nullptr, &rma));
    }
    void TearDown() override
    {
        // The adapter was created on the engine, so it goes first.
        PDS_IRMAdapter_destroyRMA(rma);
        PDS_IME_destroyMEInstance(me);
        reset();
        dmtest::removeTree(root);
    }
    // The reply to one server message, as WBXML.
    std::vector<uint8_t> replyTo(const std::string &xml)
    {
        PDS_ISyncMsg *in = parseXml(reinterpret_cast<const uint8_t *>(xml.data()), xml.size());
        EXPECT_NE(nullptr, in);
        PDS_ISyncMsg *out = nullptr;
        PDS_ISyncMsg_createMessage(&out);
        EXPECT_EQ(0u, PDS_IRMAdapter_processMessage(rma, in, out));
        // Each event lets the engine take one more step. The cap of 20 turns an engine that never
        // finishes into a failed expectation instead of a hang.
        for (int i = 0; i < 20 && PDS_IRMAdapter_getState(rma) == PDS_RMA_ENGINE_RUNNING; ++i)
            PDS_IME_handleEvent(me, PPMS_SvrSvcEvent_create(PPMS_EVT_SERVICE_REQUEST, PDS_ME_EVT_CONTINUE, 0));
        PDS_ISyncMsg *reply = takeReply();
        EXPECT_NE(nullptr, reply);
        syncml_test::Written w = syncml_test::writeMessage(reply, false);
        EXPECT_EQ(0u, w.status);
        PDS_ISyncMsg_destroyMsg(reply);
        return w.bytes;
    }

    std::string root;
    int service = 0, session = 0;
    PDS_IME *me = nullptr;
    PDS_IRMAdapter *rma = nullptr;
};

TEST_F(AdapterPeer, RepliesDecodedByThePeerCarryTheStatusesAndResults)
{
    // In the Atomic row the Delete names a missing node and gets 404, so the Atomic as a whole
    // fails with 507 and the Replace before it is reported as rolled back with 216.
    struct Row {
        std::string body;
        std::vector<std::pair<std::string, std::string>> checks; // xpath -> text
    } rows[] = {
        {get("3", "./DevInfo/DevId"),
         {{"string(//Status[CmdRef='3']/Data)", "200"},
          {"string(//Status[CmdRef='3']/Cmd)", "Get"},
          {"string(//Results[CmdRef='3']/Item/Source/LocURI)", "./DevInfo/DevId"},
          {"string(//Results[CmdRef='3']/Item/Data)", "v:DevId"}}},
        {get("4", "./Nowhere"), {{"string(//Status[CmdRef='4']/Data)", "404"}, {"count(//Results)", "0"}}},
        {"<Atomic><CmdID>5</CmdID><Replace><CmdID>6</CmdID><Item><Target><LocURI>./DevInfo/Mod</LocURI></Target>"
         "<Meta><Format xmlns=\"syncml:metinf\">chr</Format></Meta><Data>m</Data></Item></Replace>"
         "<Delete><CmdID>7</CmdID><Item><Target><LocURI>./DevInfo/Nope</LocURI></Target></Item></Delete></Atomic>",
         {{"string(//Status[CmdRef='5']/Data)", "507"},
          {"string(//Status[CmdRef='6']/Data)", "216"},
          {"string(//Status[CmdRef='7']/Data)", "404"}}},
        {"<Copy><CmdID>8</CmdID><Item><Target><LocURI>./DevInfo/Mod</LocURI></Target></Item></Copy>",
         {{"string(//Status[CmdRef='8']/Data)", "406"}, {"string(//Status[CmdRef='8']/TargetRef)", "./DevInfo/Mod"}}},
        {"<Alert><CmdID>9</CmdID><Data>1150</Data></Alert>", {{"string(//Status[CmdRef='9']/Data)", "406"}}},
    };
    char dirTemplate[] = "/tmp/rma_peerXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dirTemplate));
    const std::string dir = dirTemplate;
    // The peer takes pairs of input and output paths, and the loop below appends one pair for each
    // row.
    std::string cmd = std::string(DM_WBXML_PEER) + " events dm";
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        std::vector<uint8_t> w = replyTo(message(rows[i].body));
        std::string f = dir + "/r" + std::to_string(i);
        std::ofstream(f + ".wbxml", std::ios::binary).write(reinterpret_cast<const char *>(w.data()), w.size());
        cmd += " '" + f + ".wbxml' '" + f + ".events'";
    }
    ASSERT_EQ(0, system((cmd + " >/dev/null 2>&1").c_str())) << cmd;
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        std::string f = dir + "/r" + std::to_string(i);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before xmllint reads it.
        std::ofstream(f + ".xml") << eventsToXml(f + ".events");
        for (const auto &c : rows[i].checks)
            EXPECT_EQ(c.second, xpath(f + ".xml", c.first)) << rows[i].body << "\n" << c.first;
        for (const char *ext : {".wbxml", ".events", ".xml"})
            unlink((f + ext).c_str());
    }
    // A directory can be removed only when empty, hence the unlinks before.
    rmdir(dir.c_str());
}

} // namespace
