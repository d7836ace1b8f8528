// Message records are recycled within a thread: a record made after others
// were freed must come back as empty as a new one, whatever it was before,
// and a message may be made on one thread and freed on another (this binary
// also runs in the ThreadSanitizer build).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "PDS_ISyncMsg.h"
#include "syncml_read_util.hpp"
#include "syncml_test_util.hpp"

using namespace syncml_test;

namespace {

template <class T> T *record(DM_Status (*create)(T **))
{
    T *r = nullptr;
    create(&r);
    return r;
}

PDS_IMeta *fullMeta()
{
    PDS_IMeta *m = record(PDS_ISyncMsg_createMeta);
    for (PLang_UString *f : {&m->Type, &m->Format, &m->Size, &m->NextNonce, &m->MaxMsgSize, &m->MaxObjSize})
        *f = u(u"x");
    return m;
}

PDS_ISource *fullLocation()
{
    PDS_ISource *s = record(PDS_ISyncMsg_createSource);
    s->LocURI = u(u"./a");
    s->LocName = u(u"a");
    return s;
}

PDS_ICred *fullCred()
{
    PDS_ICred *c = record(PDS_ISyncMsg_createCred);
    c->Meta = fullMeta();
    c->Data = u(u"secret");
    return c;
}

PDS_IItem *fullItem()
{
    PDS_IItem *i = record(PDS_ISyncMsg_createItem);
    i->Target = fullLocation();
    i->Source = fullLocation();
    i->Meta = fullMeta();
    i->Data = u(u"value");
    i->binaryData = static_cast<uint8_t *>(malloc(4));
    i->binaryLength = 4;
    i->emptyData = i->binary = i->MoreData = 1;
    return i;
}

PDS_ICommand *fullCommand(PDS_ICommand *parent)
{
    PDS_ICommand *c = command(PDS_CMD_ATOMIC, u"7", 1);
    c->largeObj = 1;
    for (PLang_UString *f : {&c->MsgRef, &c->CmdRef, &c->Cmd, &c->SourceRef, &c->TargetRef, &c->Correlator, &c->Data})
        *f = u(u"y");
    c->Cred = fullCred();
    c->Chal = record(PDS_ISyncMsg_createChal);
    c->Chal->Meta = fullMeta();
    c->Meta = fullMeta();
    PDS_ICommand_addItem(c, fullItem());
    c->parent = parent;
    if (parent == nullptr)
        PDS_ICommand_addCommand(c, fullCommand(c));
    return c;
}

PDS_ISyncMsg *fullMessage()
{
    PDS_ISyncMsg *m = record(PDS_ISyncMsg_createMessage);
    PDS_ISyncHdr *h = m->SyncHdr;
    for (PLang_UString *f : {&h->VerDTD, &h->VerProto, &h->SessionID, &h->MsgID, &h->RespURI})
        *f = u(u"1");
    h->Target = fullLocation();
    h->Source = fullLocation();
    h->Cred = fullCred();
    h->Meta = fullMeta();
    PDS_ISyncBody_addCommand(m->SyncBody, fullCommand(nullptr));
    PDS_ISyncBody_addCommand(m->SyncBody, command(PDS_CMD_ALERT, u"8"));
    m->SyncBody->Final = 1;
    return m;
}

bool allZero(const void *p, size_t n)
{
    const auto *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0)
            return false;
    return true;
}

// One way to make a record and whether it is as empty as a new one.
struct Kind {
    const char *name;
    std::function<void *()> make;
    std::function<bool(void *)> empty;
    std::function<void(void *)> destroy;
};

template <class T> Kind kind(const char *name, DM_Status (*create)(T **), void (*destroy)(T *))
{
    return {name, [create] {
                T *r = nullptr;
                return create(&r) == 0 ? static_cast<void *>(r) : nullptr;
            },
            [](void *r) { return allZero(r, sizeof(T)); }, [destroy](void *r) { destroy(static_cast<T *>(r)); }};
}

std::vector<Kind> kinds()
{
    std::vector<Kind> k = {
        kind("Item", PDS_ISyncMsg_createItem, PDS_IItem_destroyItem),
        kind("Source", PDS_ISyncMsg_createSource, PDS_ISource_destroySource),
        kind("Target", PDS_ISyncMsg_createTarget, PDS_ITarget_destroyTarget),
        kind("Meta", PDS_ISyncMsg_createMeta, PDS_IMeta_destroyMeta),
        kind("Cred", PDS_ISyncMsg_createCred, PDS_ICred_destroyCred),
        kind("Chal", PDS_ISyncMsg_createChal, PDS_IChal_destroyChal),
        kind("SyncHdr", PDS_ISyncHdr_create, PDS_ISyncHdr_destroy),
        kind("SyncBody", PDS_ISyncBody_create, PDS_ISyncBody_destroy),
    };
    k.push_back({"Command",
                 [] {
                     PDS_ICommand *c = nullptr;
                     return PDS_ISyncMsg_createCommand(PDS_CMD_GET, &c) == 0 ? static_cast<void *>(c) : nullptr;
                 },
                 [](void *r) {
                     PDS_ICommand c = *static_cast<PDS_ICommand *>(r);
                     bool typed = c.type == PDS_CMD_GET;
                     c.type = 0;
                     return typed && allZero(&c, sizeof c);
                 },
                 [](void *r) { PDS_ICommand_destroyCommand(static_cast<PDS_ICommand *>(r)); }});
    k.push_back({"message",
                 [] {
                     PDS_ISyncMsg *m = nullptr;
                     return PDS_ISyncMsg_createMessage(&m) == 0 ? static_cast<void *>(m) : nullptr;
                 },
                 [](void *r) {
                     auto *m = static_cast<PDS_ISyncMsg *>(r);
                     return m->SyncHdr != nullptr && m->SyncBody != nullptr && allZero(m->SyncHdr, sizeof *m->SyncHdr) &&
                            allZero(m->SyncBody, sizeof *m->SyncBody);
                 },
                 [](void *r) { PDS_ISyncMsg_destroyMsg(static_cast<PDS_ISyncMsg *>(r)); }});
    return k;
}

TEST(SyncMLRecords, RecordsMadeAfterFullOnesWereFreedAreEmpty)
{
    // Enough full messages that every kind of record is freed many times
    // over, and a message read from the fixtures for the reader's records.
    std::vector<PDS_ISyncMsg *> full;
    for (int i = 0; i < 200; ++i)
        full.push_back(fullMessage());
    for (PDS_ISyncMsg *m : full)
        PDS_ISyncMsg_destroyMsg(m);
    for (const Kind &k : kinds()) {
        SCOPED_TRACE(k.name);
        std::vector<void *> made;
        for (int i = 0; i < 400; ++i) {
            void *r = k.make();
            ASSERT_NE(nullptr, r);
            made.push_back(r);
            EXPECT_TRUE(k.empty(r)) << "record " << i;
        }
        for (void *r : made)
            k.destroy(r);
        // Refill with full records for the next kind, whose records may
        // share their size.
        for (int i = 0; i < 50; ++i)
            PDS_ISyncMsg_destroyMsg(fullMessage());
    }
}

TEST(SyncMLRecords, MessagesReadOnOneThreadAndFreedOnAnotherReadTheSame)
{
    const std::vector<uint8_t> xml = readFile(dataPath("server1.xml"));
    ASSERT_FALSE(xml.empty());
    std::string expected;
    readMessage(xml, false, [&](PDS_ISyncMsg *m) { expected = dump(m); });
    ASSERT_FALSE(expected.empty());

    // Each thread reads messages and frees those the other has read, so
    // records pass from one thread's spares to the other's; both compare
    // what they read with the first reading.
    const int kRounds = 60;
    std::mutex lock;
    std::vector<PDS_ISyncMsg *> handed[2];
    int mismatches = 0;
    auto worker = [&](int self) {
        for (int i = 0; i < kRounds; ++i) {
            std::vector<PDS_ISyncMsg *> mine;
            {
                std::lock_guard<std::mutex> g(lock);
                mine.swap(handed[self]);
            }
            for (PDS_ISyncMsg *m : mine)
                PDS_ISyncMsg_destroyMsg(m);
            PDS_ISyncMsg *kept = nullptr;
            Parsed p = readMessage(xml, false, [&](PDS_ISyncMsg *m) {
                // A copy of the message's records to hand over: the reader
                // frees its own message when the inspection ends.
                kept = fullMessage();
                PDS_ICommand *c = nullptr;
                PUtil_LinkList *read = m->SyncBody->statusList;
                if (read != nullptr && read->head != nullptr &&
                    PDS_ISyncMsg_copyCommand(static_cast<PDS_ICommand *>(read->head->element), &c) == 0)
                    PDS_ISyncBody_addCommand(kept->SyncBody, c);
            });
            std::lock_guard<std::mutex> g(lock);
            if (p.status != 0 || p.dump != expected)
                ++mismatches;
            handed[1 - self].push_back(kept);
        }
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();
    for (auto &list : handed)
        for (PDS_ISyncMsg *m : list)
            PDS_ISyncMsg_destroyMsg(m);
    EXPECT_EQ(0, mismatches);
}

} // namespace
