// The bytes of whole messages, XML and WBXML: the benchmarks' replies (the
// Status reply to a server message and the engine's reply of Status and
// Results to 100 Gets) and a reply with one of each element and text kind
// (wider characters, markup characters, long and empty texts, nested
// commands, binary and empty data). Each is held against the size and hash
// of the bytes that the stream writers gave before their buffers and text
// paths were reworked, so that a faster path that writes one byte
// differently fails here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "PLang_Charset.h"
#include "syncml_write_util.hpp"

using namespace syncml_test;

namespace {

PLang_UString text(const std::string &s)
{
    std::u16string w(s.begin(), s.end());
    PLang_UString out = nullptr;
    PLang_UString_copy(reinterpret_cast<const PLang_UChar *>(w.c_str()), PLANG_TO_END, &out);
    return out;
}

// The benchmark's client reply: 40 Status commands.
PDS_ISyncMsg *statusReply()
{
    PDS_ISyncMsg *m = nullptr;
    PDS_ISyncMsg_createMessage(&m);
    m->SyncHdr->VerDTD = u(u"1.2");
    m->SyncHdr->VerProto = u(u"DM/1.2");
    m->SyncHdr->SessionID = u(u"1A");
    m->SyncHdr->MsgID = u(u"2");
    for (int i = 1; i <= 40; ++i) {
        PDS_ICommand *c = command(PDS_CMD_STATUS, nullptr);
        PDS_ICommand_setCmdID(c, text(std::to_string(i)));
        PDS_ICommand_setMsgRef(c, u(u"1"));
        PDS_ICommand_setCmdRef(c, text(std::to_string(i + 1)));
        PDS_ICommand_setCmd(c, u(u"Replace"));
        PDS_ICommand_setData(c, u(u"200"));
        PDS_ISyncBody_addCommand(m->SyncBody, c);
    }
    PDS_ISyncBody_setFinal(m->SyncBody, 1);
    return m;
}

// The engine benchmark's names: 31 letters that differ from name to name.
std::string name(const char *prefix, uint32_t seed)
{
    std::string s = prefix;
    uint32_t x = seed * 2654435761u;
    while (s.size() < 31) {
        s += static_cast<char>('a' + (x >> 16) % 26);
        x = x * 1103515245u + 12345u;
    }
    return s;
}

// The engine's reply to 100 Gets of three leaves each, in one message:
// a Status per Get, then Results of one item per leaf with an empty Meta.
PDS_ISyncMsg *resultsReply()
{
    PDS_ISyncMsg *m = nullptr;
    PDS_ISyncMsg_createMessage(&m);
    for (int i = 0; i < 100; ++i) {
        PDS_ICommand *s = command(PDS_CMD_STATUS, nullptr);
        PDS_ICommand_setMsgRef(s, u(u"2"));
        PDS_ICommand_setCmdRef(s, text(std::to_string(i + 2)));
        PDS_ICommand_setCmd(s, u(u"Get"));
        PDS_ICommand_setData(s, u(u"200"));
        PDS_ISyncBody_addCommand(m->SyncBody, s);
    }
    for (int i = 0; i < 100; ++i)
        for (int k = 0; k < 3; ++k) {
            const std::string node = name("Node", static_cast<uint32_t>(i));
            const std::string leaf = name("Parameter", static_cast<uint32_t>(1000 + i * 3 + k));
            PDS_ICommand *r = command(PDS_CMD_RESULTS, nullptr);
            PDS_ICommand_setMsgRef(r, u(u"2"));
            PDS_ICommand_setCmdRef(r, text(std::to_string(i + 2)));
            PDS_IItem *item = nullptr;
            PDS_ISyncMsg_createItem(&item);
            PDS_ISource *src = nullptr;
            PDS_ISyncMsg_createSource(&src);
            PDS_ISource_setLocURI(src, text("./DevInfo/" + node + "/" + leaf));
            PDS_IItem_setSource(item, src);
            PDS_IMeta *meta = nullptr;
            PDS_ISyncMsg_createMeta(&meta);
            PDS_IItem_setMeta(item, meta);
            PDS_IItem_setData(item, text("v:" + leaf));
            PDS_ICommand_addItem(r, item);
            PDS_ISyncBody_addCommand(m->SyncBody, r);
        }
    PDS_ISyncBody_setFinal(m->SyncBody, 1);
    return m;
}

// The client reply of the writer's tests, with texts of every kind added in
// an Atomic of a Replace and an Add.
PDS_ISyncMsg *everyKind()
{
    PDS_ISyncMsg *m = clientReply();
    PDS_ICommand *atomic = command(PDS_CMD_ATOMIC, u"7");
    const char16_t *const texts[] = {
        u"caf\u00e9 \u20ac 10",                   // two- and three-byte UTF-8
        u"smile \U0001F600 end",                  // a surrogate pair
        u"a<b & c>d \"q\" 'a'",                   // markup characters
        u"",                                      // an empty text
        u"./Vendor/Conf/a-rather-long-node-name-that-crosses-several-steps-of-the-narrowing/leaf",
        u"\u4e2d\u6587\u540d\u79f0",              // wider characters only
        u"x",
    };
    uint32_t id = 8;
    for (const char16_t *t : texts) {
        PDS_ICommand *c = command(id % 2 == 0 ? PDS_CMD_REPLACE : PDS_CMD_ADD, nullptr);
        PDS_ICommand_setCmdID(c, text(std::to_string(id++)));
        PDS_IItem *item = nullptr;
        PDS_ISyncMsg_createItem(&item);
        PDS_ISource *target = nullptr;
        PDS_ISyncMsg_createSource(&target);
        PDS_ISource_setLocURI(target, u(t[0] != 0 ? t : u"./Empty"));
        PDS_ISource_setLocName(target, u(t));
        PDS_IItem_setTarget(item, target);
        PDS_IMeta *meta = nullptr;
        PDS_ISyncMsg_createMeta(&meta);
        PDS_IMeta_setFormat(meta, u(u"chr"));
        PDS_IMeta_setType(meta, u(u"text/plain"));
        PDS_IMeta_setSize(meta, text(std::to_string(id)));
        PDS_IItem_setMeta(item, meta);
        item->Data = u(t); // the setter would leave an empty text out
        PDS_ICommand_addItem(c, item);
        PDS_ICommand_addCommand(atomic, c);
    }
    PDS_ISyncBody_addCommand(m->SyncBody, atomic);
    return m;
}

uint64_t fnv1a(const std::vector<uint8_t> &b)
{
    uint64_t h = 1469598103934665603ull;
    for (uint8_t c : b)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

struct Golden {
    const char *name;
    PDS_ISyncMsg *(*make)();
    bool xml;
    uint8_t marker;
    size_t size;
    uint64_t hash;
};

class SyncWriterGolden : public ::testing::TestWithParam<Golden> {
protected:
    void SetUp() override { ASSERT_EQ(0u, PLang_Charset_initCharset()); }
    void TearDown() override { PLang_Charset_uninitCharset(); }
};

TEST_P(SyncWriterGolden, BytesAreThoseOfTheFormerWriter)
{
    const Golden &g = GetParam();
    PDS_ISyncMsg *m = g.make();
    const Written w = writeMessage(m, g.xml, g.marker);
    PDS_ISyncMsg_destroyMsg(m);
    ASSERT_EQ(0u, w.status);
    char got[64];
    std::snprintf(got, sizeof got, "%zu, 0x%016llxull", w.bytes.size(), static_cast<unsigned long long>(fnv1a(w.bytes)));
    char want[64];
    std::snprintf(want, sizeof want, "%zu, 0x%016llxull", g.size, static_cast<unsigned long long>(g.hash));
    EXPECT_STREQ(want, got);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, SyncWriterGolden,
    ::testing::Values(Golden{"StatusWbxml", statusReply, false, 0, 1503, 0x338b1434f09b9cfeull}, Golden{"StatusXml", statusReply, true, 0, 4418, 0x6667237b4f9b4564ull},
                      Golden{"ResultsWbxml", resultsReply, false, 0, 42292, 0x715a7ffd90b798b1ull},
                      Golden{"ResultsXml", resultsReply, true, 0, 77263, 0x43e220422b20e62cull},
                      Golden{"EveryKindWbxml", everyKind, false, 1, 1156, 0x508825c07667f175ull},
                      Golden{"EveryKindXml", everyKind, true, 1, 3357, 0x63fa1893c684431cull}),
    [](const ::testing::TestParamInfo<Golden> &i) { return std::string(i.param.name); });

} // namespace
