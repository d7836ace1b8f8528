// The reader over XML messages: hand-made server messages and the message
// dumps they must give.
#include <gtest/gtest.h>

#include "syncml_read_util.hpp"
#include "syncml_write_util.hpp"

using namespace syncml_test;

namespace {

const char kServer1[] = R"(SyncHdr
  VerDTD=1.2
  VerProto=DM/1.2
  SessionID=1A
  MsgID=1
  Target
    LocURI=IMEI:000000011234564
  Source
    LocURI=http://dm.example.test/
    LocName=server
  RespURI=http://dm.example.test/s/1
  Cred
    Meta
      Type=syncml:auth-md5
      Format=b64
    Data=bWQ1ZGlnZXN0
  Meta
    MaxMsgSize=10000
    MaxObjSize=500000
SyncBody Final
  Command 48 received
    CmdID=1
    MsgRef=1
    CmdRef=0
    Cmd=SyncHdr
    Chal
      Meta
        Type=syncml:auth-md5
        Format=b64
        NextNonce=Tm9uY2U=
    SourceRef=IMEI:000000011234564
    TargetRef=http://dm.example.test/
    Data=401
  Command 40 received
    CmdID=2
    Item
      Target
        LocURI=./DevInfo/Lang
  Command 44 received
    CmdID=3
    Meta
      Format=chr
    Item
      Target
        LocURI=./DMAcc/1/Name
      Data=one
    Item
      Target
        LocURI=./DMAcc/1/Port
      Meta
        Type=text/plain
        Size=4
      Data=8080
      MoreData
    Item
      Target
        LocURI=./DMAcc/1/Empty
      EmptyData
  Command 35 received
    CmdID=4
    Data=1223
)";

// Put and the unknown Foo (holding a known Get) leave nothing behind; the
// Sequence after them still lands in the body.
const char kServer2[] = R"(SyncHdr
  VerDTD=1.2
  VerProto=DM/1.2
  SessionID=2
  MsgID=2
  Target
    LocURI=IMEI:1
  Source
    LocURI=srv
SyncBody Final
  Command 36 received
    CmdID=5
    Command 34 received parent=5
      CmdID=6
      Item
        Target
          LocURI=./A
        Data=a
    Command 38 received parent=5
      CmdID=7
      Item
        Target
          LocURI=./B
  Command 47 received
    CmdID=9
    Command 39 received parent=9
      CmdID=10
      Correlator=c1
      Item
        Target
          LocURI=./FUMO/Update
    Command 40 received parent=9
      CmdID=11
      Item
        Target
          LocURI=./C
)";

const char kTwoText[] = R"(SyncHdr
  VerDTD=1.2
  MsgID=3
SyncBody
  Command 44 received
    CmdID=1
    Item
      Target
        LocURI=./T
      Data=first
    Item
      Target
        LocURI=./B
      Bytes=bin
)";

TEST(SyncReaderXml, ServerMessagesGiveTheirDumps)
{
    const struct {
        const char *file;
        const char *expected;
    } rows[] = {{"server1.xml", kServer1}, {"server2.xml", kServer2}, {"twotext.xml", kTwoText}};
    for (auto &r : rows) {
        Parsed p = readMessage(readFile(dataPath(r.file)), false);
        EXPECT_EQ(0u, p.status) << r.file;
        EXPECT_EQ(r.expected, p.dump) << r.file;
    }
}

// The body's command iteration walks its status list, where a received
// message keeps its commands; a command put into the other list would drop
// out of every walk although the dump, which prints both, stays the same.
TEST(SyncReaderXml, ReceivedCommandsAreWhereTheBodysIterationFindsThem)
{
    for (const char *file : {"server1.xml", "server2.xml", "twotext.xml"}) {
        const std::vector<uint8_t> xml = readFile(dataPath(file));
        std::vector<uint8_t> wbxml;
        readMessage(xml, false, [&](PDS_ISyncMsg *m) { wbxml = writeMessage(m, false).bytes; });
        ASSERT_FALSE(wbxml.empty()) << file;
        for (bool isWbxml : {false, true}) {
            Parsed p = readMessage(isWbxml ? wbxml : xml, isWbxml, [&](PDS_ISyncMsg *m) {
                ASSERT_NE(nullptr, m->SyncBody) << file;
                EXPECT_TRUE(m->SyncBody->commandList == nullptr || m->SyncBody->commandList->size == 0) << file;
                ASSERT_NE(nullptr, m->SyncBody->statusList) << file;
                // The iteration starts on the first command and steps on.
                uint32_t walked = 0;
                ASSERT_EQ(0u, PDS_ISyncBody_iterateCommandInit(m->SyncBody)) << file;
                PDS_ICommand *c = nullptr;
                ASSERT_EQ(0u, PDS_ISyncBody_getCurrentCommand(m->SyncBody, &c)) << file;
                do {
                    ASSERT_NE(nullptr, c) << file;
                    EXPECT_EQ(1, c->received) << file;
                    ++walked;
                } while (PDS_ISyncBody_getNextCommand(m->SyncBody, &c) == 0);
                EXPECT_EQ(m->SyncBody->statusList->size, walked) << file;
                EXPECT_GT(walked, 0u) << file;
            });
            EXPECT_EQ(0u, p.status) << file << (isWbxml ? " wbxml" : " xml");
        }
    }
}

TEST(SyncReaderXml, BinaryDataIsFlagged)
{
    Parsed p = readMessage(readFile(dataPath("twotext.xml")), false, [](PDS_ISyncMsg *m) {
        PDS_ICommand *rep = static_cast<PDS_ICommand *>(m->SyncBody->statusList->head->element);
        PDS_IItem *bin = static_cast<PDS_IItem *>(rep->items->head->next->element);
        EXPECT_EQ(1, bin->binary);
        EXPECT_EQ(3u, bin->binaryLength);
    });
    EXPECT_EQ(0u, p.status);
}

TEST(SyncReaderXml, BrokenOrMisplacedInputLeavesNoMessageOrNothingWrong)
{
    const struct {
        const char *xml;
        bool ok;
        const char *expected;
    } rows[] = {
        // a parse failure: no message
        {"<SyncML><SyncHdr><MsgID>1</MsgID></SyncBody></SyncML>", false, "(no message)\n"},
        // a SyncHdr child under SyncBody and an Item under SyncBody are dropped
        {"<SyncML><SyncBody><MsgID>9</MsgID><Item><Data>x</Data></Item><Final/></SyncBody></SyncML>", true,
         "SyncHdr\nSyncBody Final\n"},
        // a SyncML element below the root makes nothing
        {"<SyncML><SyncBody><SyncML><SyncHdr/></SyncML></SyncBody></SyncML>", true, "SyncHdr\nSyncBody\n"},
        // unknown elements nested in unknown ones, with known ones inside
        {"<SyncML><Foo><Foo><SyncBody/></Foo><Status/></Foo><SyncHdr><MsgID>4</MsgID></SyncHdr></SyncML>", true,
         "SyncHdr\n  MsgID=4\nSyncBody\n"},
        // a text value from a later duplicate replaces the earlier one
        {"<SyncML><SyncBody><Get><CmdID>1</CmdID><CmdID>2</CmdID></Get></SyncBody></SyncML>", true,
         "SyncHdr\nSyncBody\n  Command 40 received\n    CmdID=2\n"},
        // a later duplicate record or item value replaces the earlier one,
        // which is freed
        {"<SyncML><SyncHdr><Cred><Data>a</Data></Cred><Cred><Data>b</Data></Cred><Source><LocURI>s1</LocURI>"
         "</Source><Source><LocURI>s2</LocURI></Source></SyncHdr><SyncBody><Get><CmdID>1</CmdID><Meta><Type>t1</Type>"
         "</Meta><Meta><Type>t2</Type></Meta><Item><Target><LocURI>a</LocURI></Target><Target><LocURI>b</LocURI>"
         "</Target><Meta><Type>x</Type></Meta><Meta><Format>y</Format></Meta><Data>one</Data><Data>two</Data></Item>"
         "</Get></SyncBody></SyncML>",
         true,
         "SyncHdr\n  Source\n    LocURI=s2\n  Cred\n    Data=b\nSyncBody\n  Command 40 received\n    CmdID=1\n    Meta\n"
         "      Type=t2\n    Item\n      Target\n        LocURI=b\n      Meta\n        Format=y\n      Data=two\n"},
        // each record keeps only its own children's texts, whatever another
        // record would make of the same element
        {"<SyncML><SyncHdr><CmdID>1</CmdID><LocURI>u</LocURI><Data>d</Data><Format>f</Format><Cred><Data>c</Data>"
         "<Type>x</Type><LocURI>l</LocURI></Cred><Target><LocURI>t</LocURI><Data>no</Data><MsgID>no</MsgID></Target>"
         "<Meta><Type>m</Type><Data>no</Data><LocName>no</LocName></Meta></SyncHdr></SyncML>",
         true, "SyncHdr\n  Target\n    LocURI=t\n  Cred\n    Data=c\n  Meta\n    Type=m\nSyncBody\n"},
        {"<SyncML><SyncBody><Status><CmdID>1</CmdID><MsgID>9</MsgID><VerDTD>1</VerDTD><LocURI>x</LocURI><Type>t</Type>"
         "<Data>200</Data><Item><CmdID>2</CmdID><LocURI>y</LocURI><Data>v</Data></Item></Status></SyncBody></SyncML>",
         true, "SyncHdr\nSyncBody\n  Command 48 received\n    CmdID=1\n    Data=200\n    Item\n      Data=v\n"},
    };
    for (auto &r : rows) {
        std::string xml = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + r.xml;
        Parsed p = readMessage(std::vector<uint8_t>(xml.begin(), xml.end()), false);
        EXPECT_EQ(r.ok, p.status == 0) << r.xml << " status " << p.status;
        EXPECT_EQ(r.expected, p.dump) << r.xml;
    }
}

// A parser whose table holds a hasNext of its own is asked through it for
// every event; the library's own parsers are read from the record. Both must
// give the same message, status and dump, in either encoding.
uint32_t gTableHasNextCalls = 0;
PXML_PullParserOps gTableOps;
uint32_t (*gSharedHasNext)(PXML_PullParser *) = nullptr;

uint32_t tableHasNext(PXML_PullParser *p)
{
    ++gTableHasNextCalls;
    return gSharedHasNext(p);
}

void askThroughTheTable(PXML_PullParser *p)
{
    gTableOps = *p->ops;
    gSharedHasNext = gTableOps.hasNext;
    gTableOps.hasNext = tableHasNext;
    p->ops = &gTableOps;
}

TEST(SyncReader, AParserAskedThroughItsTableGivesTheSameMessage)
{
    const char *rows[] = {"server1.xml", "server2.xml", "twotext.xml"};
    for (const char *file : rows) {
        std::vector<uint8_t> xml = readFile(dataPath(file));
        Parsed fromXml = readMessage(xml, false);
        ASSERT_EQ(0u, fromXml.status) << file;
        std::vector<uint8_t> wbxml;
        readMessage(xml, false, [&](PDS_ISyncMsg *m) { wbxml = writeMessage(m, false).bytes; });
        ASSERT_FALSE(wbxml.empty()) << file;
        for (bool isWbxml : {false, true}) {
            const std::vector<uint8_t> &bytes = isWbxml ? wbxml : xml;
            Parsed shared = readMessage(bytes, isWbxml);
            gTableHasNextCalls = 0;
            Parsed table = readMessage(bytes, isWbxml, nullptr, askThroughTheTable);
            EXPECT_GT(gTableHasNextCalls, 0u) << file;
            EXPECT_EQ(shared.status, table.status) << file << " wbxml " << isWbxml;
            EXPECT_EQ(shared.dump, table.dump) << file << " wbxml " << isWbxml;
            EXPECT_NE("(no message)\n", shared.dump) << file << " wbxml " << isWbxml;
        }
    }
}

TEST(SyncReaderTags, NamesAndTypesBothWays)
{
    const PLang_UChar *name = nullptr;
    PDS_ISyncReader_getTagName(49, &name);
    EXPECT_EQ("Sync", utf8(name));
    PDS_ISyncReader_getTagName(1, &name);
    EXPECT_EQ("SyncML", utf8(name));
    const PLang_UChar *untouched = name;
    PDS_ISyncReader_getTagName(50, &name);
    EXPECT_EQ(untouched, name);
    EXPECT_EQ(30u, ISyncReader_getTagType(name == nullptr ? nullptr : reinterpret_cast<const PLang_UChar *>(u"MetInf")));
    EXPECT_EQ(0u, ISyncReader_getTagType(reinterpret_cast<const PLang_UChar *>(u"syncml")));
}

} // namespace
