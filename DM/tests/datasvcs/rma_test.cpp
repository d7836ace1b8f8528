// Server messages in XML, read by the SyncML reader, through the message
// adapter, the engine and a test plug-in; the reply's Status and Results
// commands are checked by table.
#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "PDS_IRMAdapter.h"
#include "PLang_Charset.h"
#include "PLang_UString.h"
#include "dm_doubles.hpp"
#include "me_doubles.hpp"
#include "rma_messages.hpp"

using namespace metest;
using namespace rmatest;

namespace {

// Runs XML requests through one adapter, one engine and a scripted plug-in, and compares the
// replies as text lines. Most tests go through exchange, which sends a message, drives the engine
// until it stops, flattens the reply and frees it; tests that need the journal, the alert shown to
// the application or more engine steps call the adapter themselves. The test doubles keep their
// state outside the fixture (script, journal, requests, sent alerts), so a test clears what it is
// about to count. The adapter keeps state between messages too, which the large object tests build
// on and others avoid by creating a new one.
int dmfFiles(const std::string &dir)
{
    int n = 0;
    // A directory that can't be opened counts as zero files, so a zero is meaningful only where an
    // earlier count in the same test found one.
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return 0;
    while (dirent *e = readdir(d))
        n += strstr(e->d_name, ".dmf") != nullptr;
    closedir(d);
    return n;
}

// Serves one plug-in with the subtree DevInfo and its leaves DevId, Mod and Big; several tests
// replace that script while the engine lives. After a test the engine must have let go of its
// plug-ins, which TearDown checks.
class Adapter : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = dmtest::makeRoot();
        // Chunk files of large objects land in this directory, so it has to exist before the first
        // chunk arrives.
        dataDir = root + "/data/data/com.quenor.android.dmclient";
        system(("mkdir -p '" + dataDir + "'").c_str());
        reset();
        PluginScript s;
        s.root = desc("DevInfo", PDS_ME_CMD_GET, PDS_ME_FORMAT_NODE,
                      {desc("DevId", PDS_ME_CMD_GET, 3), desc("Mod", PDS_ME_CMD_GET | PDS_ME_CMD_REPLACE, 3),
                       desc("Big", PDS_ME_CMD_GET | PDS_ME_CMD_REPLACE, 3)},
                      0, nullptr);
        // These two names are missing from the description above; a request for them ends in 404
        // through the script.
        s.fail = {{"Gone1", 404}, {"Gone2", 404}};
        setPlugin(0x5010001, s);
        ASSERT_EQ(0u, PDS_ME_createMEInstance(&service, reinterpret_cast<const PLang_UChar *>(u"srv"), &me));
        ASSERT_EQ(0u, PDS_RMAdapter_createRMA(reinterpret_cast<PDS_ISession *>(&session), me, nullptr, &rma));
    }
    void TearDown() override
    {
        // A reply that a test left behind is taken and freed here, while adapter and engine still
        // exist.
        PDS_ISyncMsg_destroyMsg(takeReply());
        PDS_IRMAdapter_destroyRMA(rma);
        PDS_IME_destroyMEInstance(me);
        // Counted after the engine is gone, since until then it may hold plug-ins, and before
        // reset clears the doubles.
        EXPECT_EQ(0, livePlugins());
        reset();
        dmtest::removeTree(root);
    }
    // Runs one server message; the plug-ins' continuations come back as 2051.
    // Runs one server message; the plug-ins' continuations come back as 2051.
    PDS_ISyncMsg *send(const std::string &xml)
    {
        PDS_ISyncMsg *in = parse(xml);
        EXPECT_NE(nullptr, in);
        PDS_ISyncMsg *out = nullptr;
        PDS_ISyncMsg_createMessage(&out);
        DM_Status st = PDS_IRMAdapter_processMessage(rma, in, out);
        EXPECT_EQ(0u, st);
        // An engine that waits for the application is left alone: further continuations are not
        // what it waits for, and the test has to send the event that ends the wait. The cap of 20
        // stops an engine that would otherwise run on.
        for (int i = 0; i < 20 && PDS_IRMAdapter_getState(rma) == PDS_RMA_ENGINE_RUNNING && !PDS_IME_isWait(me); ++i)
            PDS_IME_handleEvent(me, PPMS_SvrSvcEvent_create(PPMS_EVT_SERVICE_REQUEST, PDS_ME_EVT_CONTINUE, 0));
        // After send the journal is empty, so a test that checks it has to call the adapter
        // directly.
        journal().clear();
        return takeReply();
    }
    // Frees a part of a reply; unless it was the last, asks for the next one
    // with an Alert 1222 of that CmdID and returns it.
    PDS_ISyncMsg *nextPart(PDS_ISyncMsg *part, int id)
    {
        // The Final mark has to be read before the part is destroyed. The caller's pointer is dead
        // after this call in either case, and only the returned part may be used.
        uint8_t final = 0;
        PDS_ISyncBody_getFinal(part->SyncBody, &final);
        PDS_ISyncMsg_destroyMsg(part);
        if (final)
            return nullptr;
        // Having sent a part without Final, the adapter must be expecting the server's request for
        // the rest.
        EXPECT_EQ(PDS_RMA_NEXT_MESSAGE, PDS_IRMAdapter_getState(rma));
        return send(message("<Alert><CmdID>" + std::to_string(id) + "</CmdID><Data>1222</Data></Alert>"));
    }
    // The lines are copies, so the reply can be freed before they are compared.
    std::vector<std::string> exchange(const std::string &xml)
    {
        PDS_ISyncMsg *reply = send(xml);
        std::vector<std::string> l = lines(reply);
        PDS_ISyncMsg_destroyMsg(reply);
        return l;
    }

    std::string root, dataDir;
    int service = 0, session = 0;
    PDS_IME *me = nullptr;
    PDS_IRMAdapter *rma = nullptr;
};

TEST_F(Adapter, GetsByTable)
{
    std::string u300(300, 'a');
    // Ten characters of prefix and the 290 left of the 300 make a path of 300 characters with one
    // very long segment.
    u300 = "./DevInfo/" + u300.substr(10);
    std::string deep = ".";
    // The path is "." and 16 segments, 33 characters in all: it is short, so its 414 comes from
    // the number of segments and not from the length.
    for (int i = 0; i < 16; ++i)
        deep += "/s";
    // Malformed paths and queries get 500, while well-formed requests for something unsupported
    // get 406: "TNDS+ACL+Format" is a valid list and gives 406, but "TNDS+ACL-Size" mixes the two
    // signs and gives 500. The script sets no formats, so the Format property of DevId comes back
    // as a Results with nothing after the "=".
    struct Row {
        std::string uri;
        std::vector<std::string> expected;
    } rows[] = {
        {"./DevInfo/DevId", {"Status 3 Get ./DevInfo/DevId 200", "Results 3 ./DevInfo/DevId=v:DevId"}},
        {"./Nowhere", {"Status 3 Get ./Nowhere 404"}},
        {"./DevInfo/DevId?prop=Format", {"Status 3 Get ./DevInfo/DevId?prop=Format 200",
                                          "Results 3 ./DevInfo/DevId?prop=Format="}},
        {"./DevInfo,x", {"Status 3 Get ./DevInfo,x 500"}},
        {"./DevInfo/", {"Status 3 Get ./DevInfo/ 500"}},
        {"?list=Struct", {"Status 3 Get ?list=Struct 500"}},
        {u300, {"Status 3 Get " + u300 + " 414"}},
        {deep, {"Status 3 Get " + deep + " 414"}},
        {"./DevInfo?list=TNDS", {"Status 3 Get ./DevInfo?list=TNDS 406"}},
        {"./DevInfo?list=Bogus", {"Status 3 Get ./DevInfo?list=Bogus 500"}},
        {"./DevInfo?list=TNDS+ACL+Format", {"Status 3 Get ./DevInfo?list=TNDS+ACL+Format 406"}},
        {"./DevInfo?list=TNDS-Title-Value", {"Status 3 Get ./DevInfo?list=TNDS-Title-Value 406"}},
        {"./DevInfo?list=TNDS+Bogus", {"Status 3 Get ./DevInfo?list=TNDS+Bogus 500"}},
        {"./DevInfo?list=TNDS+ACL-Size", {"Status 3 Get ./DevInfo?list=TNDS+ACL-Size 500"}},
        {"./DevInfo?list=TNDS+", {"Status 3 Get ./DevInfo?list=TNDS+ 500"}},
        {"./DevInfo?list=TNDSx", {"Status 3 Get ./DevInfo?list=TNDSx 500"}},
        {"./Settings?prop=Size", {"Status 3 Get ./Settings?prop=Size 406"}},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(r.expected, exchange(message(get("3", {r.uri})))) << r.uri;
    }
}

// A value in the Results is the UTF-8 decoder's text of the plug-in's
// bytes, whether they are plain ASCII (widened directly) or not.
TEST_F(Adapter, ResultsDataIsTheDecodedValue)
{
    // The value with a zero byte needs its length of 3 spelled out, as the literal alone would end
    // at the "a".
    const std::string values[] = {"x", "plain value of some length", std::string(40, 'q') + "\x7F",
                                  "caf\xC3\xA9", std::string(20, 'a') + "\xE2\x82\xAC" + "b",
                                  std::string("a\0b", 3), "\xF0\x9F\x98\x80",
                                  // Bytes the decoder refuses or replaces: the Results
                                  // goes without data, or with what the decoder gives.
                                  "\xFF", "ab\xC3", "\xED\xA0\x80", std::string(30, 'z') + "\x80\x80",
                                  std::string(300, 'l') + "\xE2\x82"};
    for (const std::string &v : values) {
        PluginScript s;
        s.root = desc("DevInfo", PDS_ME_CMD_GET, PDS_ME_FORMAT_NODE, {desc("DevId", PDS_ME_CMD_GET, 3)}, 0, nullptr);
        s.values = {{"DevId", v}};
        setPlugin(0x5010001, s);
        PLang_UString expected = nullptr;
        uint32_t units = 0;
        // The expectation comes from the same decoder, called directly. A refused value, or one
        // whose text begins with a zero unit, counts as undecodable, and then the item must have
        // no data at all, not an empty string.
        bool decodes = PLang_UString_createUStringFromCharset(v.data(), static_cast<uint32_t>(v.size()),
                                                              PLANG_CHARSET_UTF8, &expected, &units) == 0 &&
                       expected != nullptr && expected[0] != 0;
        PDS_ISyncMsg *reply = send(message(get("3", {"./DevInfo/DevId"})));
        ASSERT_NE(nullptr, reply);
        const PLang_UChar *data = nullptr;
        // The walk looks for the Results by type, so it does not depend on its place in the list.
        for (PUtil_LinkNode *l = reply->SyncBody->commandList->head; l != nullptr; l = l->next) {
            auto *c = static_cast<PDS_ICommand *>(l->element);
            if (c->type == PDS_CMD_RESULTS)
                data = static_cast<PDS_IItem *>(c->items->head->element)->Data;
        }
        if (!decodes) {
            EXPECT_EQ(nullptr, data) << v;
        } else {
            ASSERT_NE(nullptr, data) << v;
            // Both strings are built up to the first zero unit, so the value "a", zero, "b" is
            // compared as "a".
            EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(expected)),
                      std::u16string(reinterpret_cast<const char16_t *>(data)))
                << v;
        }
        free(expected);
        PDS_ISyncMsg_destroyMsg(reply);
    }
}

TEST_F(Adapter, StatusesAggregatePerCommand)
{
    // Items that all end with the same code share one Status without a TargetRef, which leaves two
    // blanks between the command and the code.
    EXPECT_EQ(std::vector<std::string>({"Status 4 Get  404"}),
              exchange(message(get("4", {"./DevInfo/Gone1", "./DevInfo/Gone2"}))));
    std::vector<std::string> mixed = exchange(message(get("5", {"./DevInfo/Gone1", "./DevInfo/DevId"})));
    // With different codes each item gets its own Status, in the order of the request: two Status
    // lines and, for the one item that was read, a Results.
    ASSERT_EQ(3u, mixed.size());
    EXPECT_EQ("Results 5 ./DevInfo/DevId=v:DevId", mixed[2]);
    EXPECT_EQ("Status 5 Get ./DevInfo/Gone1 404", mixed[0]);
    EXPECT_EQ("Status 5 Get ./DevInfo/DevId 200", mixed[1]);
}

TEST_F(Adapter, AStructListTellsEachNodeByADatalessResults)
{
    PluginScript s;
    s.root = desc("DevInfo", PDS_ME_CMD_GET, PDS_ME_FORMAT_NODE,
                  {desc("DevId", PDS_ME_CMD_GET, 3), desc("Mod", PDS_ME_CMD_GET, 3)}, 0, nullptr);
    // An inner node's value is the list of its children's names parted by "/", which is how the
    // list request learns what to visit below DevInfo.
    s.values = {{"DevInfo", "DevId/Mod"}};
    s.formats = {{"DevInfo", "node"}, {"DevId", "chr"}, {"Mod", "chr"}};
    setPlugin(0x5010001, s);
    PDS_ISyncMsg *reply = send(message(get("7", {"./DevInfo?list=Struct"})));
    std::vector<std::string> l = lines(reply);
    ASSERT_FALSE(l.empty());
    EXPECT_EQ("Status 7 Get ./DevInfo?list=Struct 200", l[0]);
    // Skipping the first line relies on the check above that there is one.
    std::vector<std::string> results(l.begin() + 1, l.end());
    EXPECT_EQ(std::vector<std::string>({"Results 7 ./DevInfo=", "Results 7 ./DevInfo/DevId=", "Results 7 ./DevInfo/Mod="}),
              results);
    // Each carries its node's Format in the Meta.
    std::vector<std::string> formats;
    // The text lines don't show a Meta, so the formats are read from the reply itself, in the
    // order of its commands. A missing Meta would show as "-".
    uint32_t count = 0;
    PUtil_LinkList_getSize(reply->SyncBody->commandList, &count);
    for (uint32_t i = 0; i < count; ++i) {
        PDS_ICommand *r = nullptr;
        PDS_IItem *item = nullptr;
        PUtil_LinkList_get(reply->SyncBody->commandList, i, reinterpret_cast<void **>(&r));
        PUtil_LinkList_get(r->items, 0, reinterpret_cast<void **>(&item));
        formats.push_back(item->Meta != nullptr ? text(item->Meta->Format) : "-");
    }
    EXPECT_EQ(std::vector<std::string>({"node", "chr", "chr"}), formats);
    // With the data of each node, a StructData list answers the leaves' values.
    EXPECT_EQ(std::vector<std::string>({"Status 8 Get ./DevInfo?list=StructData 200", "Results 8 ./DevInfo=",
                                        "Results 8 ./DevInfo/DevId=v:DevId", "Results 8 ./DevInfo/Mod=v:Mod"}),
              exchange(message(get("8", {"./DevInfo?list=StructData"}))));
    // This is still the reply to the first request; the exchange above freed its own.
    PDS_ISyncMsg_destroyMsg(reply);
}

// Target paths whose cuts and query marks fall where the form checks and
// the tree walk look for them: units just below and above the letters, a
// "?" after a ".", a "/" inside the query, more segments than cuts are
// kept, and items of one Get that share their first segments.
TEST_F(Adapter, TargetPathsByTable)
{
    // Thirty segments after the ".", far more than the 16 that are already refused.
    std::string many = ".";
    for (int i = 0; i < 30; ++i)
        many += "/s";
    // A path may leave out the leading "./": the Status repeats the target as it was sent, but the
    // Results names it with "./". In "DevId.?prop=Format" the dot belongs to the name, giving an
    // unknown node and 404, whereas a segment that is just "." inside the path is malformed and
    // gives 500. In the three-item row that is all 200 a single Status answers the whole Get.
    struct Row {
        std::vector<std::string> uris;
        std::vector<std::string> expected;
    } rows[] = {
        {{"./DevInfo/D3v:;=@"}, {"Status 3 Get ./DevInfo/D3v:;=@ 404"}},
        {{"./DevInfo/0123456789-_~"}, {"Status 3 Get ./DevInfo/0123456789-_~ 404"}},
        {{"./DevInfo/DevId.?prop=Format"}, {"Status 3 Get ./DevInfo/DevId.?prop=Format 404"}},
        {{"./DevInfo/./DevId"}, {"Status 3 Get ./DevInfo/./DevId 500"}},
        {{"DevInfo/DevId"}, {"Status 3 Get DevInfo/DevId 200", "Results 3 ./DevInfo/DevId=v:DevId"}},
        {{"./DevInfo/DevId?list=Struct/x"}, {"Status 3 Get ./DevInfo/DevId?list=Struct/x 500"}},
        {{"./DevInfo/DevId?prop=Format/Type"}, {"Status 3 Get ./DevInfo/DevId?prop=Format/Type 500"}},
        {{many}, {"Status 3 Get " + many + " 414"}},
        {{many + "?prop=Format"}, {"Status 3 Get " + many + "?prop=Format 414"}},
        {{"./DevInfo/DevId", "./DevInfo/Mod", "DevInfo/Big"},
         {"Status 3 Get  200", "Results 3 ./DevInfo/DevId=v:DevId", "Results 3 ./DevInfo/Mod=v:Mod",
          "Results 3 ./DevInfo/Big=v:Big"}},
        {{"./DevInfo/DevId", "./DevInfo/DevId/Deeper", "./DevInfo/Mod?prop=Format"},
         {"Status 3 Get ./DevInfo/DevId 200", "Status 3 Get ./DevInfo/DevId/Deeper 404",
          "Status 3 Get ./DevInfo/Mod?prop=Format 200", "Results 3 ./DevInfo/DevId=v:DevId",
          "Results 3 ./DevInfo/Mod?prop=Format="}},
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.expected, exchange(message(get("3", r.uris)))) << r.uris[0];
}

// One unit other than a letter at each place of a segment of 31 units and
// of 32, where the form checks take letters in runs: the segment's length
// decides between 404 and 414 unless the unit makes the path malformed
// (500) or cuts the segment.
TEST_F(Adapter, UnitsAtEachPlaceOfASegment)
{
    // The two codes are those expected for 31 and for 32 units. With "/" both are 404, because the
    // cut leaves pieces of at most 31 units: at place 5 of 32 there are 5 letters before it and 26
    // after it. A "./" is refused at each place tried, as a segment may not end in a dot before a
    // "/".
    struct Row {
        std::string unit;
        std::string of31, of32;
    } rows[] = {
        {".", "404", "414"}, {"./", "500", "500"}, {"-", "404", "414"}, {"0", "404", "414"},
        {",", "500", "500"}, {"*", "500", "500"}, {"/", "404", "404"}, {"?", "500", "500"},
        {"\xEF\xBC\x81", "404", "414"}, // U+FF01, above the signed range of a unit
        {"\xC3\xA9", "404", "414"},
    };
    for (const Row &r : rows)
        for (size_t length : {31, 32})
            for (size_t at = 0; at < 24; ++at) {
                // The tested unit takes one place and letters fill the rest, so at = 5 and length
                // = 32 give 5 + 1 + 26 units. Length is counted in units, not bytes: U+FF01 has
                // three bytes in UTF-8 but still takes one place.
                std::string uri = "./DevInfo/" + std::string(at, 'a') + r.unit + std::string(length - 1 - at, 'b');
                // The lines show a unit by its low byte, so only the code is compared.
                std::vector<std::string> got = exchange(message(get("3", {uri})));
                ASSERT_EQ(1u, got.size()) << r.unit << " at " << at;
                // The last three characters of a Status line are its code.
                EXPECT_EQ(length == 31 ? r.of31 : r.of32, got[0].substr(got[0].size() - 3)) << r.unit << " at " << at;
            }
}

// A later item of a Get whose target is refused at once (414, 500) shares
// the command's tree, but the tree's engine command still runs for the
// items before it: only the first item's refusal marks it handled.
TEST_F(Adapter, ARefusedLaterItemLeavesTheOthersAnswered)
{
    // Seventeen segments are one more than the 16 that already give 414.
    std::string deep = ".";
    for (int i = 0; i < 17; ++i)
        deep += "/s";
    // At 32 units the segment is one longer than the longest accepted.
    const std::string longSeg = "./DevInfo/" + std::string(32, 'x');
    // Refusals are known before the plug-in is asked, yet the statuses keep the order of the
    // items. When the first item is refused, one Status without a target answers the whole
    // command, and the good item after it gets no Results.
    struct Row {
        std::vector<std::string> uris;
        std::vector<std::string> expected;
    } rows[] = {
        {{"./DevInfo/DevId", deep},
         {"Status 3 Get ./DevInfo/DevId 200", "Status 3 Get " + deep + " 414", "Results 3 ./DevInfo/DevId=v:DevId"}},
        {{"./DevInfo/DevId", longSeg},
         {"Status 3 Get ./DevInfo/DevId 200", "Status 3 Get " + longSeg + " 414",
          "Results 3 ./DevInfo/DevId=v:DevId"}},
        {{"./DevInfo/DevId", "./DevInfo,x", "./DevInfo/Mod"},
         {"Status 3 Get ./DevInfo/DevId 200", "Status 3 Get ./DevInfo,x 500", "Status 3 Get ./DevInfo/Mod 200",
          "Results 3 ./DevInfo/DevId=v:DevId", "Results 3 ./DevInfo/Mod=v:Mod"}},
        // The first item's refusal is the command's.
        {{deep, "./DevInfo/DevId"}, {"Status 3 Get  414"}},
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.expected, exchange(message(get("3", r.uris)))) << r.uris[0] << " " << r.uris[1];
}

TEST_F(Adapter, TwoItemsOnOneLeafBecomeTwoEngineCommands)
{
    // One request tree holds a leaf once, so the second item on Mod needs a request of its own.
    // The server doesn't see the split: one Status for both items and two Results, hence three
    // lines and two recorded requests.
    std::vector<std::string> l = exchange(message(get("6", {"./DevInfo/Mod", "./DevInfo/Mod"})));
    EXPECT_EQ("Status 6 Get  200", l[0]);
    EXPECT_EQ(3u, l.size());
    EXPECT_EQ(2u, requests().size());
}

TEST_F(Adapter, RefusalsAnsweredAtOnce)
{
    EXPECT_EQ(std::vector<std::string>({"Status 7 Copy ./DevInfo/Mod 406"}),
              exchange(message(get("7", {"./DevInfo/Mod"}, "Copy"))));
    // A Get inside an Atomic refuses the Atomic; a later Replace is refused too.
    std::vector<std::string> l = exchange(message("<Atomic><CmdID>8</CmdID>" + get("9", {"./DevInfo/Mod"}) +
                                                  "</Atomic>" + replace("10", "./DevInfo/Mod", "x")));
    EXPECT_EQ(std::vector<std::string>({"Status 8 Atomic  500", "Status 9 Get ./DevInfo/Mod 500",
                                        "Status 10 Replace ./DevInfo/Mod 500"}),
              l);
    // Nothing was cleared in between, so this covers both messages: neither Copy nor Atomic got as
    // far as the plug-in.
    EXPECT_TRUE(requests().empty());
}

TEST_F(Adapter, AnUnknownAlertIsAnswered406AndTheEngineDoesNotWait)
{
    std::vector<std::string> l =
        exchange(message("<Alert><CmdID>11</CmdID><Data>1150</Data></Alert>" + get("12", {"./DevInfo/DevId"})));
    // An engine left waiting for an answer to the alert would have held back the Get that follows
    // it.
    EXPECT_EQ(0u, PDS_IME_isWait(me));
    ASSERT_EQ(3u, l.size());
    EXPECT_EQ("Status 11 Alert  406", l[0]);
    EXPECT_EQ("Status 12 Get ./DevInfo/DevId 200", l[1]);
}

// Messages that end the session without a reply: the adapter, which owns
// both messages, frees them (the leak checker of the sanitizer build
// watches).
TEST_F(Adapter, AStatusOnlyMessageOrAServerAbortEndsTheSessionAndFreesTheMessages)
{
    // The number at the end of the journal entry tells the two endings apart: 2 when the message
    // holds nothing but a Status, 1 when the server itself aborts with Alert 1223.
    struct Case {
        const char *body, *journal;
    } cases[] = {
        {"<Status><CmdID>1</CmdID><MsgRef>1</MsgRef><CmdRef>0</CmdRef><Cmd>SyncHdr</Cmd><Data>212</Data></Status>",
         "session abort 2"},
        {"<Alert><CmdID>2</CmdID><Data>1223</Data></Alert>", "session abort 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.journal);
        journal().clear();
        PDS_ISyncMsg *in = parse(message(c.body));
        ASSERT_NE(nullptr, in);
        PDS_ISyncMsg *out = nullptr;
        PDS_ISyncMsg_createMessage(&out);
        // The adapter is called directly because send would clear the journal before it could be
        // checked. Neither message is freed here, on success they belong to the adapter.
        EXPECT_EQ(0u, PDS_IRMAdapter_processMessage(rma, in, out));
        EXPECT_TRUE(journalHas(c.journal));
        EXPECT_EQ(nullptr, takeReply());
    }
}

TEST_F(Adapter, LargeObjectsArriveInAChunkFileWithinTheirDeclaredSize)
{
    // The size of the whole object is declared with the first chunk only: three chunks of 3 bytes
    // make the declared 9.
    const std::string size = "<Format xmlns=\"syncml:metinf\">chr</Format><Size xmlns=\"syncml:metinf\">9</Size>";
    // Each chunk but the last is answered 213, and an Alert 1222 asks the server for the next one.
    EXPECT_EQ(std::vector<std::string>({"Status 20 Replace ./DevInfo/Big 213", "Alert 1222"}),
              exchange(message(replace("20", "./DevInfo/Big", "abc", size, true))));
    EXPECT_EQ(1, dmfFiles(dataDir));
    // The path is copied while the object is still open, for use after the last chunk has closed
    // it.
    std::string file = PDS_IRMAdapter_getChunkFile(rma);
    exchange(message(replace("21", "./DevInfo/Big", "def", "", true)));
    // Without MoreData this chunk is the last: the object is complete, its 9 bytes match the
    // declared size, and the plug-in is asked to store it.
    std::vector<std::string> l = exchange(message(replace("22", "./DevInfo/Big", "ghi", "")));
    EXPECT_EQ(std::vector<std::string>({"Status 22 Replace ./DevInfo/Big 200"}), l);
    ASSERT_FALSE(requests().empty());
    FILE *f = fopen(file.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    // The buffer is zeroed and larger than the object, so the 9 bytes read end in a zero, and a
    // longer file would give a larger count.
    char buf[16] = {};
    EXPECT_EQ(9u, fread(buf, 1, sizeof buf, f));
    fclose(f);
    EXPECT_EQ("abcdefghi", std::string(buf));

    // Declared above the maximum object size.
    const std::string tooBig = "<Size xmlns=\"syncml:metinf\">40001</Size>";
    // The declared size alone decides, though just 3 bytes have come: 40001 is one above the
    // maximum of 40000. The adapter is then ready for other commands, with no object left open.
    EXPECT_EQ(std::vector<std::string>({"Status 23 Replace ./DevInfo/Big 413"}),
              exchange(message(replace("23", "./DevInfo/Big", "abc", tooBig, true))));
    EXPECT_EQ(PDS_RMA_READY, PDS_IRMAdapter_getState(rma));
}

TEST_F(Adapter, ChunksPastTheDeclaredSizeAreRefusedAndLeaveNoFile)
{
    // The first chunk brings 3 of the 4 declared bytes and is kept; the second would make 7 and is
    // refused. The refusal ends the object although that chunk announces more, so the reply has no
    // Alert 1222 and the partial file is gone.
    const std::string size = "<Size xmlns=\"syncml:metinf\">4</Size>";
    exchange(message(replace("30", "./DevInfo/Big", "abc", size, true)));
    EXPECT_EQ(1, dmfFiles(dataDir));
    EXPECT_EQ(std::vector<std::string>({"Status 31 Replace ./DevInfo/Big 413"}),
              exchange(message(replace("31", "./DevInfo/Big", "defg", "", true))));
    EXPECT_EQ(0, dmfFiles(dataDir));
    EXPECT_EQ(PDS_RMA_READY, PDS_IRMAdapter_getState(rma));
}

TEST_F(Adapter, AnAbandonedLargeObjectIsRemovedWithTheAdapter)
{
    const std::string size = "<Size xmlns=\"syncml:metinf\">9</Size>";
    exchange(message(replace("40", "./DevInfo/Big", "abc", size, true)));
    EXPECT_EQ(1, dmfFiles(dataDir));
    PDS_IRMAdapter_destroyRMA(rma);
    // Keeps TearDown from destroying the same adapter a second time.
    rma = nullptr;
    EXPECT_EQ(0, dmfFiles(dataDir));
}

TEST_F(Adapter, DefaultResponsesAreForwardedOnlyWhenTheySuitTheAlert)
{
    // A "-" means that no default was passed on. A choice has to lie within the number of choices
    // offered: with two of them "2" and "1-2" pass, "3" and "1-5" don't. For text input the IT
    // option decides: 29022001 fails as a date because 2001 had no 29 February, and 1.2.3 is not a
    // number. A "+" turns into a blank in alphanumeric text but stays in a phone number. Option
    // names may be in lower case.
    struct Row {
        const char *code;
        const char *options;
        int choices;
        const char *forwarded;
    } rows[] = {
        {"1101", "DR= 1 ", 0, " 1 "},          {"1101", "DR=2", 0, "-"},
        {"1103", "DR=2", 2, "2"},              {"1103", "DR=3", 2, "-"},
        {"1104", "DR=1-2", 2, "1-2"},          {"1104", "DR=1-5", 2, "-"},
        {"1102", "DR=a+b&IT=A", 0, "a b"}, {"1102", "DR=12", 0, "-"},
        {"1102", "IT=N&DR=-1.5", 0, "-1.5"}, {"1102", "IT=N&DR=1.2.3", 0, "-"},
        {"1102", "IT=D&DR=29022001", 0, "-"}, {"1102", "it=t&dr=2359", 0, "2359"},
        {"1102", "IT=I&DR=10.0.0.1", 0, "10.0.0.1"}, {"1102", "IT=P&DR=+4930p12", 0, "+4930p12"},
    };
    for (const Row &r : rows) {
        // CDATA: the reader keeps only the text before an entity reference.
        std::string items = "<Item><Data><![CDATA[" + std::string(r.options) +
                            "]]></Data></Item><Item><Data>Text</Data></Item>";
        // The items of an alert are, in order, the options, the text to show, and then the
        // choices.
        for (int i = 0; i < r.choices; ++i)
            items += "<Item><Data>c" + std::to_string(i) + "</Data></Item>";
        // Each row must add exactly one alert, so those of the row before are dropped.
        sent().clear();
        PDS_ISyncMsg *in = parse(message("<Alert><CmdID>50</CmdID><Data>" + std::string(r.code) + "</Data>" + items +
                                         "</Alert>"));
        PDS_ISyncMsg *out = nullptr;
        PDS_ISyncMsg_createMessage(&out);
        EXPECT_EQ(0u, PDS_IRMAdapter_processMessage(rma, in, out));
        ASSERT_EQ(1u, sent().size()) << r.code << " " << r.options;
        EXPECT_EQ(r.forwarded, sent()[0].defaultResponse) << r.code << " " << r.options;
        // The application stays silent: the alert is cancelled and the reply goes out.
        PDS_IME_handleEvent(me, PPMS_SvrSvcEvent_create(PPMS_EVT_SERVICE_REQUEST, PDS_ME_EVT_APP_SILENT, 0));
        PDS_ISyncMsg *reply = takeReply();
        std::vector<std::string> l = lines(reply);
        PDS_ISyncMsg_destroyMsg(reply);
        ASSERT_FALSE(l.empty());
        // An alert that gets no answer from the user is reported as cancelled, 214, whatever
        // became of its default.
        EXPECT_EQ("Status 50 Alert  214", l[0]);
    }
}

TEST_F(Adapter, ALongResultsIsSplitOverMessagesThatTheServerAsksFor)
{
    // Below the maximum object size (40000), above any message size here.
    const std::string big(30000, 'x');
    // One limit needs few parts for the 30000 characters, the other at least 30, so both a short
    // and a long chain of parts are followed.
    for (const char *limit : {"19999", "1000"}) {
        PluginScript s;
        s.root = desc("DevInfo", PDS_ME_CMD_GET, PDS_ME_FORMAT_NODE, {desc("Big", PDS_ME_CMD_GET, 3)}, 0, nullptr);
        s.values = {{"Big", big}};
        setPlugin(0x5010001, s);
        // A new adapter for each limit, so that nothing kept from the messages of the round before
        // plays a part.
        PDS_IRMAdapter_destroyRMA(rma);
        ASSERT_EQ(0u, PDS_RMAdapter_createRMA(reinterpret_cast<PDS_ISession *>(&session), me, nullptr, &rma));
        PDS_ISyncMsg *reply = send(message(get("3", {"./DevInfo/Big"}),
                                           "<MaxMsgSize xmlns=\"syncml:metinf\">" + std::string(limit) + "</MaxMsgSize>"));
        std::string got;
        int parts = 0;
        // The loop ends when nextPart has freed a part marked Final and returns null. The cap of
        // 400 is well above the parts needed and stops a reply that never ends.
        for (int n = 0; reply != nullptr && n < 400; ++n) {
            for (const std::string &l : lines(reply))
                if (l.rfind("Results 3 ./DevInfo/Big=", 0) == 0) {
                    std::string piece = l.substr(strlen("Results 3 ./DevInfo/Big="));
                    EXPECT_FALSE(piece.empty()) << limit;
                    // The first piece must announce the whole: MoreData is set and Size gives the
                    // full 30000, not the length of the piece. It is taken at place 0, since this
                    // Get produces a single Results.
                    if (parts == 0) {
                        PDS_ICommand *r = nullptr;
                        PUtil_LinkList_get(reply->SyncBody->commandList, 0, reinterpret_cast<void **>(&r));
                        EXPECT_EQ(1, r->largeObj) << limit;
                        PDS_IItem *item = nullptr;
                        PUtil_LinkList_get(r->items, 0, reinterpret_cast<void **>(&item));
                        EXPECT_TRUE(item->MoreData);
                        ASSERT_NE(nullptr, item->Meta);
                        EXPECT_EQ("30000", text(item->Meta->Size));
                    }
                    got += piece;
                    parts++;
                }
            // The old part is freed in here, so nothing taken from it may be used afterwards. The
            // CmdIDs start at 10 and stay apart from the Get's 3.
            reply = nextPart(reply, 10 + n);
        }
        EXPECT_EQ(big.size(), got.size()) << limit;
        // Compared as a truth value, so that a failure doesn't print two strings of 30000
        // characters.
        EXPECT_TRUE(got == big) << limit;
        EXPECT_GT(parts, 1) << limit;
        EXPECT_EQ(PDS_RMA_READY, PDS_IRMAdapter_getState(rma)) << limit;
    }
    // A value shorter than the message size is an ordinary Results.
    PluginScript small;
    small.root = desc("DevInfo", PDS_ME_CMD_GET, PDS_ME_FORMAT_NODE, {desc("Big", PDS_ME_CMD_GET, 3)}, 0, nullptr);
    small.values = {{"Big", std::string(999, 'z')}};
    setPlugin(0x5010001, small);
    // The adapter that was told a limit of 1000 is replaced, as this part of the test sends no
    // limit of its own.
    PDS_IRMAdapter_destroyRMA(rma);
    ASSERT_EQ(0u, PDS_RMAdapter_createRMA(reinterpret_cast<PDS_ISession *>(&session), me, nullptr, &rma));
    PDS_ISyncMsg *shortReply = send(message(get("5", {"./DevInfo/Big"})));
    ASSERT_NE(nullptr, shortReply);
    PDS_ICommand *r = nullptr;
    PUtil_LinkList_get(shortReply->SyncBody->commandList, 0, reinterpret_cast<void **>(&r));
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(PDS_CMD_RESULTS, r->type);
    EXPECT_EQ(0, r->largeObj);
    PDS_ISyncMsg_destroyMsg(shortReply);
    // A value above the maximum object size is answered 413 and not sent.
    PluginScript s;
    s.root = desc("DevInfo", PDS_ME_CMD_GET, PDS_ME_FORMAT_NODE, {desc("Big", PDS_ME_CMD_GET, 3)}, 0, nullptr);
    // One character above the maximum of 40000.
    s.values = {{"Big", std::string(40001, 'y')}};
    setPlugin(0x5010001, s);
    EXPECT_EQ(std::vector<std::string>({"Status 4 Get ./DevInfo/Big 413"}), exchange(message(get("4", {"./DevInfo/Big"}))));
}

// A property is held to the server's maximum object size as a value is.
TEST_F(Adapter, APropertyLongerThanTheMaximumObjectSizeIsAnswered413AndNotSent)
{
    PluginScript s;
    s.root = desc("DevInfo", PDS_ME_CMD_GET, PDS_ME_FORMAT_NODE,
                  {desc("DevId", PDS_ME_CMD_GET, 3), desc("Mod", PDS_ME_CMD_GET, 3)}, 0, nullptr);
    // One format is a single character over the limit of 100 set below and the other just meets
    // it: 101 is refused and 100 goes out, so the limit itself is still allowed.
    s.formats = {{"DevId", std::string(101, 'f')}, {"Mod", std::string(100, 'f')}};
    setPlugin(0x5010001, s);
    const std::string limit = "<MaxObjSize xmlns=\"syncml:metinf\">100</MaxObjSize>";
    EXPECT_EQ(std::vector<std::string>({"Status 3 Get ./DevInfo/DevId?prop=Format 413"}),
              exchange(message(get("3", {"./DevInfo/DevId?prop=Format"}), limit)));
    EXPECT_EQ(std::vector<std::string>({"Status 4 Get ./DevInfo/Mod?prop=Format 200",
                                        "Results 4 ./DevInfo/Mod?prop=Format=" + std::string(100, 'f')}),
              exchange(message(get("4", {"./DevInfo/Mod?prop=Format"}), limit)));
}

// Item data is held to the maximum object size the client declared (or the
// server lowered), as a large object's declared size is: beyond it the item
// is answered 413 and never reaches the plug-in.
TEST_F(Adapter, DataBeyondTheMaximumObjectSizeIsAnswered413AndNotStored)
{
    const std::string lowered = "<MaxObjSize xmlns=\"syncml:metinf\">100</MaxObjSize>";
    // 51 units of two UTF-8 bytes each: 102 bytes.
    std::string accented;
    // If units were counted instead of bytes, 51 would pass the limit of 100; the 413 in the table
    // shows that bytes count.
    for (int i = 0; i < 51; ++i)
        accented += "\xC3\xA9";
    // The rows stand on both sides of each limit: 40000 and 100 bytes are stored, 40001 and 102
    // are refused.
    struct Row {
        std::string data, hdrMeta;
        const char *code;
    } rows[] = {
        {std::string(40001, 'd'), "", "413"},
        {std::string(40000, 'd'), "", "200"},
        {accented, lowered, "413"},
        {std::string(100, 'd'), lowered, "200"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.data.size()) + " bytes, " + (r.hdrMeta.empty() ? "default" : "lowered"));
        // Each row starts with a new adapter, so a limit lowered by one row can't reach the next.
        PDS_IRMAdapter_destroyRMA(rma);
        ASSERT_EQ(0u, PDS_RMAdapter_createRMA(reinterpret_cast<PDS_ISession *>(&session), me, nullptr, &rma));
        requests().clear();
        EXPECT_EQ(std::vector<std::string>({std::string("Status 5 Replace ./DevInfo/Mod ") + r.code}),
                  exchange(message(replace("5", "./DevInfo/Mod", r.data), r.hdrMeta)));
        // The plug-in must have been asked exactly when the code is not 413.
        EXPECT_EQ(std::string(r.code) == "413", requests().empty());
    }
}

// Ten thousand Gets in one message: the reply runs over the messages the
// server asks for with Alert 1222, each of which acknowledges that alert
// with 200; every Get is answered by exactly one Status and one Results.
TEST_F(Adapter, TenThousandGetsAreEachAnsweredOnceOverTheMessagesTheServerAsksFor)
{
    PluginScript s;
    s.root = desc("DevInfo", PDS_ME_CMD_GET, PDS_ME_FORMAT_NODE,
                  {desc("DevId", PDS_ME_CMD_GET, 3), desc("Mod", PDS_ME_CMD_GET, 3)}, 0, nullptr);
    s.quiet = true;
    setPlugin(0x5010001, s);
    const int n = 10000;
    std::string body;
    // The ids run from 1 to 10000, and neighbouring Gets ask for different leaves, odd ids for
    // DevId and even ones for Mod.
    for (int i = 1; i <= n; ++i)
        body += get(std::to_string(i), {i % 2 != 0 ? "./DevInfo/DevId" : "./DevInfo/Mod"});
    PDS_ISyncMsg *in = parse(message(body));
    ASSERT_NE(nullptr, in);
    PDS_ISyncMsg *out = nullptr;
    PDS_ISyncMsg_createMessage(&out);
    ASSERT_EQ(0u, PDS_IRMAdapter_processMessage(rma, in, out));
    // The 20 steps that send allows would not do for this many commands, so the engine is driven
    // here, with room for four events to each Get.
    for (int i = 0; i < 4 * n && PDS_IRMAdapter_getState(rma) == PDS_RMA_ENGINE_RUNNING; ++i)
        PDS_IME_handleEvent(me, PPMS_SvrSvcEvent_create(PPMS_EVT_SERVICE_REQUEST, PDS_ME_EVT_CONTINUE, 0));
    journal().clear();
    PDS_ISyncMsg *reply = takeReply();
    std::map<std::string, int> statuses, results;
    int parts = 0, acks = 0;
    while (reply != nullptr && parts < 1000) {
        parts++;
        for (const std::string &l : lines(reply)) {
            // A line such as "Status 17 Get ./DevInfo/DevId 200" gives the kind, the id and the
            // command. The command is needed because id 1 is used both by the first Get and by the
            // alerts that ask for the next part.
            std::istringstream words(l);
            std::string kind, ref, cmd, rest;
            words >> kind >> ref >> cmd;
            if (kind == "Status" && cmd == "Get")
                statuses[ref]++;
            else if (kind == "Results")
                results[ref]++;
            else if (l == "Status 1 Alert  200")
                acks++;
        }
        // Asks with CmdID 1 each time, which is what the acknowledgement line above expects.
        reply = nextPart(reply, 1);
    }
    EXPECT_EQ(PDS_RMA_READY, PDS_IRMAdapter_getState(rma));
    EXPECT_GT(parts, 2);
    // The first part answers the Gets' own message and acknowledges no alert; every later one
    // acknowledges the alert that asked for it, so three parts would hold two acknowledgements.
    EXPECT_EQ(parts, acks + 1);
    // The sizes are compared before the loop, because looking up a missing id with [] would add
    // it. Together with a count of 1 for each id they rule out lost, repeated and foreign ids.
    EXPECT_EQ(static_cast<size_t>(n), statuses.size());
    EXPECT_EQ(static_cast<size_t>(n), results.size());
    for (int i = 1; i <= n; ++i) {
        EXPECT_EQ(1, statuses[std::to_string(i)]) << i;
        EXPECT_EQ(1, results[std::to_string(i)]) << i;
    }
}

TEST_F(Adapter, OpaqueAlertTextsReadAsUtf8OrElseEucCn)
{
    // The same two characters in both encodings, six bytes and four. The second row can't be read
    // as UTF-8, since 0xC4 has to be followed by a byte from 0x80 to 0xBF and 0xE3 is not one, so
    // the fallback must take it.
    struct Row {
        std::string bytes;
        std::u16string shown;
    } rows[] = {{"\xE4\xBD\xA0\xE5\xA5\xBD", u"\u4F60\u597D"}, {"\xC4\xE3\xBA\xC3", u"\u4F60\u597D"}};
    for (const Row &r : rows) {
        sent().clear();
        PDS_ISyncMsg *in = parse(message("<Alert><CmdID>60</CmdID><Data>1100</Data><Item><Data>MINDT=5</Data></Item>"
                                         "<Item><Data>x</Data></Item></Alert>"));
        ASSERT_NE(nullptr, in);
        // The display text as opaque bytes, as a WBXML message carries it.
        PDS_ICommand *alert = nullptr;
        // The reader files an Alert in the status list, not in the command list.
        PUtil_LinkList_get(in->SyncBody->statusList, 0, reinterpret_cast<void **>(&alert));
        PDS_IItem *item = nullptr;
        // Item 0 holds the options, item 1 the text to show, whose "x" is replaced by the bytes of
        // the row.
        PUtil_LinkList_get(alert->items, 1, reinterpret_cast<void **>(&item));
        // The buffer goes to the item and is not freed here, so it has to come from the heap.
        auto *bytes = static_cast<uint8_t *>(malloc(r.bytes.size()));
        memcpy(bytes, r.bytes.data(), r.bytes.size());
        PDS_IItem_setDataBytes(item, bytes, static_cast<uint32_t>(r.bytes.size()));
        PDS_ISyncMsg *out = nullptr;
        PDS_ISyncMsg_createMessage(&out);
        EXPECT_EQ(0u, PDS_IRMAdapter_processMessage(rma, in, out));
        ASSERT_EQ(1u, sent().size());
        EXPECT_TRUE(r.shown == sent()[0].displayText);
        // The application's silence ends the alert; only then is there a reply to take and free.
        PDS_IME_handleEvent(me, PPMS_SvrSvcEvent_create(PPMS_EVT_SERVICE_REQUEST, PDS_ME_EVT_APP_SILENT, 0));
        PDS_ISyncMsg_destroyMsg(takeReply());
    }
}

} // namespace

// The whole request tree a plug-in is asked with, children in order, each
// leaf with its bits: a node found twice or under the wrong parent shows.
static std::string treeOf(PDS_IMENode *n)
{
    // Only a node without children shows its bits, as in ".(DevInfo(DevId=322))"; the bits of an
    // inner node don't appear, even when it was asked for itself. The order of the children is
    // that in which the items added them.
    std::string s = n->name != nullptr ? text(n->name) : "?";
    if (n->children == nullptr || n->children->head == nullptr)
        return s + "=" + std::to_string(n->propertyFlags);
    s += "(";
    for (PUtil_LinkNode *l = n->children->head; l != nullptr; l = l->next)
        s += treeOf(static_cast<PDS_IMENode *>(l->element)) + (l->next != nullptr ? "," : "");
    return s + ")";
}

TEST_F(Adapter, ItemsSharingPartsOfTheirPathsGrowOneTreeAsWalkingEachFromTheRoot)
{
    std::vector<std::string> trees;
    PluginScript s;
    s.root = desc("DevInfo", PDS_ME_CMD_GET, PDS_ME_FORMAT_NODE,
                  {desc("DevId", PDS_ME_CMD_GET, 3), desc("Mod", PDS_ME_CMD_GET, 3),
                   desc("Ext", PDS_ME_CMD_GET, PDS_ME_FORMAT_NODE,
                        {desc("A", PDS_ME_CMD_GET, 3), desc("B", PDS_ME_CMD_GET, 3)})},
                  0, nullptr);
    s.onRequest = [&trees](uint32_t, PDS_IMENode *tree) {
        // The plug-in may be handed a node inside the tree, so the walk goes up to the root first
        // to record all of it.
        while (tree->parent != nullptr)
            tree = tree->parent;
        trees.push_back(treeOf(tree));
    };
    setPlugin(0x5010001, s);
    const std::string longSeg = "./DevInfo/Ext/" + std::string(32, 'x');
    // Expected are the trees, one for each request, and then the reply's lines. In the second row
    // the repeated Mod starts a second tree, and the items after it join that one. A segment that
    // is too long leaves a node with no bits behind, whereas the malformed "Ext,x" leaves none.
    // The "." is answered with the names below the root and adds nothing to the plug-in's tree.
    // The row with Ext and DevInfo themselves is all 200, hence its single Status.
    struct Row {
        std::vector<std::string> uris;
        std::vector<std::string> expected; // as walking each path from the root gave them
    } rows[] = {
        // Shared parents, then a different branch, then back.
        {{"./DevInfo/Ext/A", "./DevInfo/Ext/B", "./DevInfo/DevId", "./DevInfo/Ext/A/x"},
         {".(DevInfo(Ext(A(x=0),B=322),DevId=322))",
          "Status 3 Get ./DevInfo/Ext/A 200",
          "Status 3 Get ./DevInfo/Ext/B 200",
          "Status 3 Get ./DevInfo/DevId 200",
          "Status 3 Get ./DevInfo/Ext/A/x 404",
          "Results 3 ./DevInfo/Ext/A=v:A",
          "Results 3 ./DevInfo/Ext/B=v:B",
          "Results 3 ./DevInfo/DevId=v:DevId"}},
        // The same path again, and one a prefix of the other.
        {{"./DevInfo/Mod", "./DevInfo/Mod", "./DevInfo/Mo", "./DevInfo/Modx"},
         {".(DevInfo(Mod=322))",
          ".(DevInfo(Mod=322,Mo=0,Modx=0))",
          "Status 3 Get ./DevInfo/Mod 200",
          "Status 3 Get ./DevInfo/Mod 200",
          "Status 3 Get ./DevInfo/Mo 404",
          "Status 3 Get ./DevInfo/Modx 404",
          "Results 3 ./DevInfo/Mod=v:Mod",
          "Results 3 ./DevInfo/Mod=v:Mod"}},
        // Deeper and shallower, with and without the leading ".".
        {{"./DevInfo/Ext", "DevInfo/Ext/A", "./DevInfo", "./DevInfo/Ext/B", "DevInfo/DevId"},
         {".(DevInfo(Ext(A=322,B=322),DevId=322))",
          "Status 3 Get  200",
          "Results 3 ./DevInfo/Ext=v:Ext",
          "Results 3 ./DevInfo/Ext/A=v:A",
          "Results 3 ./DevInfo=v:DevInfo",
          "Results 3 ./DevInfo/Ext/B=v:B",
          "Results 3 ./DevInfo/DevId=v:DevId"}},
        // A refused item between those sharing a parent.
        {{"./DevInfo/Ext/A", longSeg, "./DevInfo/Ext/B"},
         {".(DevInfo(Ext(A=322," + std::string(32, 'x') + "=0,B=322)))",
          "Status 3 Get ./DevInfo/Ext/A 200",
          "Status 3 Get ./DevInfo/Ext/" + std::string(32, 'x') + " 414",
          "Status 3 Get ./DevInfo/Ext/B 200",
          "Results 3 ./DevInfo/Ext/A=v:A",
          "Results 3 ./DevInfo/Ext/B=v:B"}},
        {{"./DevInfo/Ext/A", "./DevInfo/Ext,x", "./DevInfo/Ext/B", "./DevInfo/Ext/./A"},
         {".(DevInfo(Ext(A=322,B=322)))",
          "Status 3 Get ./DevInfo/Ext/A 200",
          "Status 3 Get ./DevInfo/Ext,x 500",
          "Status 3 Get ./DevInfo/Ext/B 200",
          "Status 3 Get ./DevInfo/Ext/./A 500",
          "Results 3 ./DevInfo/Ext/A=v:A",
          "Results 3 ./DevInfo/Ext/B=v:B"}},
        {{"./DevInfo/Ext/A", ".", "./DevInfo/Ext/B"},
         {".(DevInfo(Ext(A=322,B=322)))",
          "Status 3 Get  200",
          "Results 3 ./DevInfo/Ext/A=v:A",
          "Results 3 .=DevInfo/DevDetail/DMAcc/Settings",
          "Results 3 ./DevInfo/Ext/B=v:B"}},
    };
    for (const Row &r : rows) {
        // The trees are gathered by the callback during exchange, so they are emptied before each
        // row and copied only after it.
        trees.clear();
        std::vector<std::string> reply = exchange(message(get("3", r.uris)));
        std::vector<std::string> got = trees;
        got.insert(got.end(), reply.begin(), reply.end());
        EXPECT_EQ(r.expected, got) << r.uris[0] << " " << r.uris[1];
    }
}
