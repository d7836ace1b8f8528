// The writer's element order, the metinf namespace in XML, CDATA bytes and
// the empty-data marker.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "syncml_write_util.hpp"

using namespace syncml_test;

namespace {

// Writes the message built by clientReply and checks the resulting XML, with the bytes viewed as a
// string. One test compares the whole document and has xmllint parse it, one toggles the
// empty-data marker, and one appends a command of a type the writer does not know. The writer
// leaves the message alone, so the tests destroy it themselves.
std::string text(const Written &w) { return std::string(w.bytes.begin(), w.bytes.end()); }

// The order here is the writer's, not the order of the setter calls: Source precedes Target,
// Format precedes Type, and Status comes before the Alert that was added first. Command ids stay
// as set, so Alert 3 stands before Results 2. The unset SessionID gives an empty element.
const char kReplyXml[] =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="no" ?>)"
    "\r\n"
    R"(<SyncML xmlns="SYNCML:SYNCML1.2"><SyncHdr><VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto><SessionID/>)"
    R"(<MsgID>2</MsgID><Source><LocName>client</LocName><LocURI>IMEI:1</LocURI></Source>)"
    R"(<Target><LocURI>http://dm.example.test/</LocURI></Target><Cred><Meta><Format xmlns="syncml:metinf">b64</Format>)"
    R"(<Type xmlns="syncml:metinf">syncml:auth-md5</Type></Meta><Data>ZGlnZXN0</Data></Cred></SyncHdr><SyncBody>)"
    R"(<Status><CmdID>1</CmdID><MsgRef>1</MsgRef><CmdRef>0</CmdRef><Cmd>SyncHdr</Cmd><Data>212</Data>)"
    R"(<Chal><Meta><NextNonce xmlns="syncml:metinf">Tm9uY2U=</NextNonce></Meta></Chal></Status>)"
    R"(<Alert><CmdID>3</CmdID><Data>1226</Data></Alert><Results><CmdID>2</CmdID><CmdRef>4</CmdRef>)"
    R"(<Item><Source><LocURI>./DevInfo/Lang</LocURI></Source><Meta><Format xmlns="syncml:metinf">chr</Format></Meta>)"
    R"(<Data>en-US &amp; &lt;more&gt;</Data></Item><Item><Source><LocURI>./Bin</LocURI></Source>)"
    R"(<Data><![CDATA[abc]]></Data></Item><Item><Source><LocURI>./Empty</LocURI></Source><MoreData/></Item>)"
    R"(</Results><Final/></SyncBody></SyncML>)"
    "\n";

TEST(SyncWriterXml, ClientReplyInTheWritersOrderPassesXmllint)
{
    PDS_ISyncMsg *m = clientReply();
    Written w = writeMessage(m, true);
    PDS_ISyncMsg_destroyMsg(m);
    ASSERT_EQ(0u, w.status);
    std::string s = text(w);
    // The writer may or may not end with a newline; the document is the same.
    if (s.empty() || s.back() != '\n')
        s += "\n";
    EXPECT_EQ(kReplyXml, s);
    char path[] = "/tmp/syncml_replyXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // xmllint opens it.
    std::ofstream(path, std::ios::binary) << s;
    EXPECT_EQ(0, system((std::string("xmllint --noout '") + path + "'").c_str()));
    unlink(path);
}

TEST(SyncWriterXml, MarkerOnlyWithItsFlag)
{
    const std::string marker = "<Data>MarloVenity_k5820</Data>";
    for (uint8_t flag : {0, 1}) {
        PDS_ISyncMsg *m = clientReply();
        Written w = writeMessage(m, true, flag);
        PDS_ISyncMsg_destroyMsg(m);
        ASSERT_EQ(0u, w.status);
        std::string s = text(w);
        // The search string runs from Source to MoreData, which pins the marker's place as well as
        // its presence.
        EXPECT_EQ(flag == 1, s.find("<Source><LocURI>./Empty</LocURI></Source>" + marker + "<MoreData/>") !=
                                 std::string::npos)
            << s;
    }
}

TEST(SyncWriterXml, UnknownCommandTypeWritesNothingForIt)
{
    PDS_ISyncMsg *m = clientReply();
    PDS_ISyncBody_addCommand(m->SyncBody, command(33, u"9"));
    Written w = writeMessage(m, true);
    EXPECT_EQ(PDS_SYNCML_E_UNKNOWN_COMMAND, w.status);
    PDS_ISyncMsg_destroyMsg(m);
}

} // namespace
