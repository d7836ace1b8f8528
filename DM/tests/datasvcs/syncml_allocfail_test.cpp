// The SyncML reader when memory runs out, in SQLite's manner: the events of
// the fixture messages, recorded once from the XML pull parser, are read
// again and again from a replaying parser with the k-th allocation failing
// in run k (the reader's, the message records', the strings' and the
// replaying parser's own copies), until a run makes fewer than k. Each run
// must either give the whole message or fail with no message, and free
// everything (the AddressSanitizer build's leak check). The XML parser
// itself has its own such test; here it only records.
#include <climits>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PDS_ISyncReader.h"
#include "PLang_UString.h"
#include "PXML_Error.h"
#include "allocfail.h"
#include "syncml_read_util.hpp"

namespace {

struct Event {
    uint32_t type;              // 1 start, 2 end, 3 text, 4 opaque bytes
    std::vector<PLang_UChar> s; // the name or the text, NUL-terminated
    std::string bytes;          // for 4: the text as UTF-8
};

// Every other text comes as opaque bytes, as WBXML gives them, so that
// both of the reader's value paths run.
std::vector<Event> record(const std::vector<uint8_t> &xml)
{
    std::vector<Event> out;
    PXML_PullParser *p = nullptr;
    if (PXML_XML_PullParser_createPullParser(0, nullptr, &p) != 0)
        return out;
    p->ops->setInputSourceBuffer(p, xml.data(), static_cast<uint32_t>(xml.size()), 1);
    bool asBytes = false;
    while (p->ops->hasNext(p) != 0) {
        uint32_t ev = 0;
        if (p->ops->next(p, &ev) != 0)
            break;
        if (ev != 1 && ev != 2 && ev != 3)
            continue;
        PLang_UChar *s = nullptr;
        if (ev == 1)
            p->ops->getName(p, &s);
        else if (ev == 3)
            p->ops->getText(p, &s);
        Event e{ev, {}, {}};
        for (const PLang_UChar *q = s; q != nullptr && *q != 0; ++q)
            e.s.push_back(*q);
        e.s.push_back(0);
        if (ev == 3 && (asBytes = !asBytes)) {
            e.type = 4;
            e.bytes = syncml_test::utf8(s);
        }
        PLang_UString_destoryUString(s);
        out.push_back(e);
    }
    p->ops->destroyPullParser(p);
    return out;
}

// A pull parser that gives the recorded events; its copies allocate, and
// fail as the XML parser's do.
struct Replay {
    PXML_PullParser head;
    const std::vector<Event> *events;
    size_t next;
};

const Event &current(PXML_PullParser *p)
{
    auto *r = reinterpret_cast<Replay *>(p);
    return (*r->events)[r->next - 1];
}

uint32_t replayHasNext(PXML_PullParser *p)
{
    auto *r = reinterpret_cast<Replay *>(p);
    return r->next < r->events->size() ? 1 : 0;
}

DM_Status replayNext(PXML_PullParser *p, uint32_t *event)
{
    auto *r = reinterpret_cast<Replay *>(p);
    *event = (*r->events)[r->next++].type;
    return 0;
}

DM_Status copyOut(const Event &e, PLang_UChar **out)
{
    *out = static_cast<PLang_UChar *>(malloc(e.s.size() * sizeof(PLang_UChar)));
    if (*out == nullptr)
        return PXML_E_NO_MEMORY;
    memcpy(*out, e.s.data(), e.s.size() * sizeof(PLang_UChar));
    return 0;
}

DM_Status replayName(PXML_PullParser *p, PLang_UChar **out) { return copyOut(current(p), out); }
DM_Status replayText(PXML_PullParser *p, PLang_UChar **out) { return copyOut(current(p), out); }

DM_Status replayBytes(PXML_PullParser *p, PLang_Char **out, uint32_t *length)
{
    const Event &e = current(p);
    *out = static_cast<PLang_Char *>(malloc(e.bytes.size() + 1));
    if (*out == nullptr)
        return PXML_E_NO_MEMORY;
    memcpy(*out, e.bytes.c_str(), e.bytes.size() + 1);
    *length = static_cast<uint32_t>(e.bytes.size());
    return 0;
}

PXML_PullParserOps replayOps()
{
    PXML_PullParserOps ops;
    memset(&ops, 0, sizeof ops);
    ops.hasNext = replayHasNext;
    ops.next = replayNext;
    ops.getName = replayName;
    ops.getText = replayText;
    ops.getTextBytes = replayBytes;
    return ops;
}

const PXML_PullParserOps kReplayOps = replayOps();

struct Result {
    DM_Status status;
    std::string dump;
    bool messageOnFailure;
};

// One read; with dumpIt false it allocates nothing but through the reader.
Result readOnce(const std::vector<Event> &events, long k, bool persistent, long *made)
{
    Replay r;
    memset(&r, 0, sizeof r);
    r.head.kind = 1;
    r.head.ops = &kReplayOps;
    r.events = &events;
    PDS_ISyncReaderContext ctx = {};
    ctx.parser = &r.head;
    PUtil_LLStack_createLLStack(nullptr, nullptr, &ctx.stack);
    allocfail_arm(k > 0 ? k : LONG_MAX, persistent ? 1 : 0);
    DM_Status st = PDS_ISyncReader_parseMessage(&ctx);
    long n = allocfail_disarm();
    if (made != nullptr)
        *made = n;
    Result out{st, st == 0 ? syncml_test::dump(ctx.message) : std::string(), st != 0 && ctx.message != nullptr};
    PDS_ISyncMsg_destroyMsg(ctx.message);
    PUtil_LLStack_destroyLLStack(ctx.stack);
    return out;
}

TEST(SyncReaderAllocFail, EachAllocationFailingGivesTheWholeMessageOrNone)
{
    for (const char *name : {"server1.xml", "server2.xml", "twotext.xml"}) {
        std::vector<Event> events = record(syncml_test::readFile(syncml_test::dataPath(name)));
        ASSERT_GT(events.size(), 10u) << name;
        long total = 0;
        Result full = readOnce(events, 0, false, &total);
        ASSERT_EQ(full.status, 0u) << name;
        ASSERT_GT(total, 20) << name;
        for (int persistent = 0; persistent < 2; ++persistent)
            for (long k = 1; k <= total; ++k) {
                Result r = readOnce(events, k, persistent != 0, nullptr);
                const std::string at = std::string(name) + ", failing allocation " + std::to_string(k) +
                                       (persistent ? " and on" : "");
                ASSERT_FALSE(r.messageOnFailure) << at;
                if (r.status == 0) {
                    ASSERT_EQ(r.dump, full.dump) << at << ": a success must be the whole message";
                }
            }
    }
}

} // namespace
