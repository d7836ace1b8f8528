// Whole messages written when something fails on the way: a writer that is
// not the WBXML kind's own (its table wrapped) failing at each of its calls
// in turn, and a text that cannot be encoded in each record text in turn.
// Gathering a record's elements into one writer call must stop where the
// element by element calls stop, with their status and their bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "syncml_write_util.hpp"

using namespace syncml_test;

namespace {

constexpr DM_Status kInjected = 0x4444u;

// The wrapped writer's calls, and the call that fails (0: none). One
// wrapped writer at a time, so the state is the test's own.
struct Wrap {
    const PXML_StreamWriterOps *inner = nullptr;
    std::vector<std::string> log;
    size_t failAt = 0;

    DM_Status enter(const char *call, const PLang_UChar *arg = nullptr)
    {
        std::string line = call;
        for (const PLang_UChar *c = arg; c != nullptr && *c != 0; ++c)
            line += static_cast<char>(*c < 128 ? *c : '?');
        log.push_back(line);
        return log.size() == failAt ? kInjected : 0u;
    }
};
Wrap g;

#define WRAP_OR_FAIL(call, arg)                                                                                        \
    do {                                                                                                             \
        if (DM_Status st_ = g.enter(call, arg))                                                                      \
            return st_;                                                                                              \
    } while (0)

const PXML_StreamWriterOps kWrapped = [] {
    PXML_StreamWriterOps t{};
    t.writeStartDocument = [](PXML_StreamWriter *w, const PLang_UChar *v, const PLang_UChar *e,
                              const PLang_UChar *s) -> DM_Status {
        WRAP_OR_FAIL("doc", v);
        return g.inner->writeStartDocument(w, v, e, s);
    };
    t.writeDTD = [](PXML_StreamWriter *w, const PLang_UChar *r, const PLang_UChar *s, const PLang_UChar *p,
                    const PLang_UChar *i) -> DM_Status {
        WRAP_OR_FAIL("dtd", r);
        return g.inner->writeDTD(w, r, s, p, i);
    };
    t.writeStartElement = [](PXML_StreamWriter *w, const PLang_UChar *n) -> DM_Status {
        WRAP_OR_FAIL("<", n);
        return g.inner->writeStartElement(w, n);
    };
    t.writeStartElementNS = [](PXML_StreamWriter *w, const PLang_UChar *p, const PLang_UChar *n,
                               const PLang_UChar *u) -> DM_Status {
        WRAP_OR_FAIL("<ns ", n);
        return g.inner->writeStartElementNS(w, p, n, u);
    };
    t.writeEndElement = [](PXML_StreamWriter *w) -> DM_Status {
        WRAP_OR_FAIL(">", nullptr);
        return g.inner->writeEndElement(w);
    };
    t.writeAttribute = [](PXML_StreamWriter *w, const PLang_UChar *n, const PLang_UChar *v) -> DM_Status {
        WRAP_OR_FAIL("@", n);
        return g.inner->writeAttribute(w, n, v);
    };
    t.writeCharacters = [](PXML_StreamWriter *w, const PLang_UChar *s) -> DM_Status {
        WRAP_OR_FAIL("t ", s);
        return g.inner->writeCharacters(w, s);
    };
    t.writeCData = [](PXML_StreamWriter *w, const PLang_UChar *s) -> DM_Status {
        WRAP_OR_FAIL("cdata ", s);
        return g.inner->writeCData(w, s);
    };
    t.writeCDataBytes = [](PXML_StreamWriter *w, const uint8_t *b, uint32_t n) -> DM_Status {
        WRAP_OR_FAIL("bytes", nullptr);
        return g.inner->writeCDataBytes(w, b, n);
    };
    t.writeEndDocument = [](PXML_StreamWriter *w) -> DM_Status {
        WRAP_OR_FAIL("end", nullptr);
        return g.inner->writeEndDocument(w);
    };
    return t;
}();

// The message through a WBXML writer, its own table or the wrapped one.
Written write(PDS_ISyncMsg *m, bool wrapped, size_t failAt = 0)
{
    PXML_StreamWriter *w = nullptr;
    if (PXML_WBStreamWriter_createWBStreamWriter(&w) != 0)
        return {PLANG_E_NO_MEMORY, {}};
    uint8_t *bytes = nullptr;
    uint32_t length = 0;
    w->ops->setOutputSourceBuffer(w, &bytes, &length);
    g = Wrap{};
    g.inner = w->ops;
    g.failAt = failAt;
    if (wrapped)
        w->ops = &kWrapped;
    PDS_ISyncWriterContext ctx = {2u, 1, w, m};
    Written r{PDS_ISyncWriter_writeMessage(&ctx), {}};
    w->ops = g.inner;
    w->ops->destroy(w);
    if (bytes != nullptr)
        r.bytes.assign(bytes, bytes + length);
    free(bytes);
    return r;
}

// Every text of the message's records, in no particular order.
void textsOf(PDS_IMeta *m, std::vector<PLang_UString *> &out)
{
    if (m == nullptr)
        return;
    for (PLang_UString *s : {&m->Type, &m->Format, &m->Size, &m->NextNonce, &m->MaxMsgSize, &m->MaxObjSize})
        out.push_back(s);
}
void textsOf(PDS_ISource *s, std::vector<PLang_UString *> &out)
{
    if (s != nullptr) {
        out.push_back(&s->LocURI);
        out.push_back(&s->LocName);
    }
}
void textsOf(PDS_ICred *c, std::vector<PLang_UString *> &out)
{
    if (c != nullptr) {
        textsOf(c->Meta, out);
        out.push_back(&c->Data);
    }
}
void textsOf(PUtil_LinkList *commands, std::vector<PLang_UString *> &out);
void textsOf(PDS_ICommand *c, std::vector<PLang_UString *> &out)
{
    for (PLang_UString *s :
         {&c->CmdID, &c->MsgRef, &c->CmdRef, &c->Cmd, &c->SourceRef, &c->TargetRef, &c->Correlator, &c->Data})
        out.push_back(s);
    textsOf(c->Cred, out);
    textsOf(c->Meta, out);
    if (c->Chal != nullptr)
        textsOf(c->Chal->Meta, out);
    for (PUtil_LinkNode *n = c->items != nullptr ? c->items->head : nullptr; n != nullptr; n = n->next) {
        PDS_IItem *it = static_cast<PDS_IItem *>(n->element);
        textsOf(it->Source, out);
        textsOf(it->Target, out);
        textsOf(it->Meta, out);
        out.push_back(&it->Data);
    }
    textsOf(c->commands, out);
}
void textsOf(PUtil_LinkList *commands, std::vector<PLang_UString *> &out)
{
    for (PUtil_LinkNode *n = commands != nullptr ? commands->head : nullptr; n != nullptr; n = n->next)
        textsOf(static_cast<PDS_ICommand *>(n->element), out);
}
std::vector<PLang_UString *> textsOf(PDS_ISyncMsg *m)
{
    std::vector<PLang_UString *> out;
    PDS_ISyncHdr *h = m->SyncHdr;
    for (PLang_UString *s : {&h->VerDTD, &h->VerProto, &h->SessionID, &h->MsgID, &h->RespURI})
        out.push_back(s);
    textsOf(h->Target, out);
    textsOf(h->Source, out);
    textsOf(h->Cred, out);
    textsOf(h->Meta, out);
    textsOf(m->SyncBody->statusList, out);
    textsOf(m->SyncBody->commandList, out);
    std::vector<PLang_UString *> set;
    for (PLang_UString *s : out)
        if (*s != nullptr && **s != 0)
            set.push_back(s);
    return set;
}

// The client reply with a Results of twelve items, more steps in one
// record than are gathered before they are written.
PDS_ISyncMsg *manyItems()
{
    PDS_ISyncMsg *m = clientReply();
    PDS_ICommand *res = command(PDS_CMD_RESULTS, u"9");
    PDS_ICommand_setCmdRef(res, u(u"5"));
    for (int i = 0; i < 12; ++i) {
        PDS_IItem *it = nullptr;
        PDS_ISyncMsg_createItem(&it);
        PDS_IItem_setSource(it, location(i % 2 == 0 ? u"./DevInfo/Mod" : u"./DevInfo/Man", u"n"));
        PDS_IMeta *meta = nullptr;
        PDS_ISyncMsg_createMeta(&meta);
        PDS_IMeta_setFormat(meta, u(u"chr"));
        PDS_IItem_setMeta(it, meta);
        PDS_IItem_setData(it, u(i % 3 == 0 ? u"value \u00e9" : u"v"));
        PDS_ICommand_addItem(res, it);
    }
    PDS_ISyncBody_addCommand(m->SyncBody, res);
    return m;
}

struct Message {
    const char *name;
    PDS_ISyncMsg *(*make)();
};

class SyncWriterFailure : public ::testing::TestWithParam<Message> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0u, PLang_Charset_initCharset());
        m_ = GetParam().make();
    }
    void TearDown() override
    {
        PDS_ISyncMsg_destroyMsg(m_);
        PLang_Charset_uninitCharset();
    }
    PDS_ISyncMsg *m_ = nullptr;
};

// Gathered or not, the bytes are those of the calls one by one.
TEST_P(SyncWriterFailure, GatheredBytesAreThoseOfTheCalls)
{
    const Written ours = write(m_, false);
    const Written calls = write(m_, true);
    ASSERT_EQ(0u, ours.status);
    EXPECT_EQ(0u, calls.status);
    EXPECT_EQ(calls.bytes, ours.bytes);
}

// A writer failing at call N has seen exactly the first N calls of the
// whole message, and its status comes back.
TEST_P(SyncWriterFailure, AFailingCallStopsTheMessageThere)
{
    ASSERT_EQ(0u, write(m_, true).status);
    const std::vector<std::string> all = g.log;
    ASSERT_GT(all.size(), 40u);
    for (size_t n = 1; n <= all.size(); ++n) {
        const Written r = write(m_, true, n);
        EXPECT_EQ(kInjected, r.status) << "call " << n << " " << all[n - 1];
        ASSERT_EQ(std::vector<std::string>(all.begin(), all.begin() + static_cast<ptrdiff_t>(n)), g.log)
            << "failing at call " << n << " " << all[n - 1];
    }
}

// A lone surrogate in any one text: the conversion's status, and the same
// partial document as the calls one by one leave.
TEST_P(SyncWriterFailure, ALoneSurrogateInEachTextStopsWhereTheCallsStop)
{
    const std::vector<PLang_UString *> texts = textsOf(m_);
    ASSERT_GT(texts.size(), 10u);
    for (size_t i = 0; i < texts.size(); ++i) {
        PLang_UChar &first = (*texts[i])[0];
        const PLang_UChar kept = first;
        first = 0xD800;
        const Written ours = write(m_, false);
        const Written calls = write(m_, true);
        first = kept;
        EXPECT_EQ(PLANG_E_CONV_INVALID, ours.status) << "text " << i;
        EXPECT_EQ(calls.status, ours.status) << "text " << i;
        EXPECT_EQ(calls.bytes, ours.bytes) << "text " << i;
        EXPECT_TRUE(ours.bytes.empty()) << "text " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Messages, SyncWriterFailure,
                         ::testing::Values(Message{"ClientReply", clientReply}, Message{"ManyItems", manyItems}),
                         [](const ::testing::TestParamInfo<Message> &i) { return std::string(i.param.name); });

} // namespace
