// The SyncML object model: list placement and order, copies and builders,
// and ownership (every test runs under the leak checker in the ASan build).
#include <gtest/gtest.h>

#include <vector>

#include "PDS_ISyncMsg.h"
#include "PUtil_Common.h"
#include "PUtil_LinkList.h"
#include "syncml_test_util.hpp"

using namespace syncml_test;

namespace {

// Reads the nodes directly, without touching the list's iteration state. A null list and an empty
// one both give an empty result, so a test that cares about the difference must check the pointer
// itself.
std::vector<std::u16string> cmdIds(PUtil_LinkList *list)
{
    std::vector<std::u16string> ids;
    for (PUtil_LinkNode *n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next)
        ids.push_back(str(static_cast<PDS_ICommand *>(n->element)->CmdID));
    return ids;
}

// Collects the ids through the body's own iteration instead of the nodes. After the init the first
// command is already current, so it is read with getCurrentCommand before any step. Zero means
// success here, also for hasCommandNext, where it says that another command follows.
std::vector<std::u16string> iterateBody(PDS_ISyncBody *b)
{
    std::vector<std::u16string> ids;
    PDS_ICommand *c = nullptr;
    if (PDS_ISyncBody_iterateCommandInit(b) != 0 || PDS_ISyncBody_getCurrentCommand(b, &c) != 0)
        return ids;
    ids.push_back(str(c->CmdID));
    while (PDS_ISyncBody_hasCommandNext(b) == 0 && PDS_ISyncBody_getNextCommand(b, &c) == 0)
        ids.push_back(str(c->CmdID));
    return ids;
}

// The tests use the header and body straight after createMessage, without making them. TearDown
// destroys the message with everything handed to it, so a test frees only what it has taken out
// again.
struct Message : ::testing::Test {
    PDS_ISyncMsg *msg = nullptr;
    void SetUp() override { ASSERT_EQ(0u, PDS_ISyncMsg_createMessage(&msg)); }
    void TearDown() override { PDS_ISyncMsg_destroyMsg(msg); }
    PDS_ISyncBody *body() { return msg->SyncBody; }
};

// Status "0" is added last but must come out ahead of "1", because addSyncHdrStatus puts it at the
// front. The alert goes to the other list.
TEST_F(Message, StatusAndCommandListsAndSyncHdrStatusFirst)
{
    ASSERT_EQ(0u, PDS_ISyncBody_addCommand(body(), command(PDS_CMD_STATUS, u"1")));
    ASSERT_EQ(0u, PDS_ISyncBody_addCommand(body(), command(PDS_CMD_ALERT, u"2")));
    ASSERT_EQ(0u, PDS_ISyncBody_addSyncHdrStatus(body(), command(PDS_CMD_STATUS, u"0")));
    EXPECT_EQ((std::vector<std::u16string>{u"0", u"1"}), cmdIds(body()->statusList));
    EXPECT_EQ((std::vector<std::u16string>{u"2"}), cmdIds(body()->commandList));
}

// The third argument of the command helper marks the command as received. Such commands go to the
// status list whatever their type, which keeps a mixed sequence such as 3, 4, 5, 6 in order. The
// command list is not even created.
TEST_F(Message, ReceivedCommandsKeepDocumentOrderInTheStatusList)
{
    const struct {
        uint32_t type;
        const char16_t *id;
    } rows[] = {{PDS_CMD_GET, u"3"}, {PDS_CMD_STATUS, u"4"}, {PDS_CMD_REPLACE, u"5"}, {PDS_CMD_ALERT, u"6"}};
    for (auto &r : rows)
        ASSERT_EQ(0u, PDS_ISyncBody_addCommand(body(), command(r.type, r.id, 1)));
    EXPECT_EQ((std::vector<std::u16string>{u"3", u"4", u"5", u"6"}), iterateBody(body()));
    EXPECT_EQ(nullptr, body()->commandList);
}

// Removing a command does not free it: ownership returns to the caller, who destroys both at the
// end. The second removal of the same command must fail, since it is in neither list by then.
TEST_F(Message, RemoveTakesTheCommandOutOfEitherList)
{
    PDS_ICommand *a = command(PDS_CMD_ALERT, u"7");
    PDS_ICommand *s = command(PDS_CMD_STATUS, u"8");
    PDS_ISyncBody_addCommand(body(), a);
    PDS_ISyncBody_addCommand(body(), s);
    EXPECT_EQ(0u, PDS_ISyncBody_removeCommand(body(), a));
    EXPECT_EQ(0u, PDS_ISyncBody_removeCommand(body(), s));
    EXPECT_NE(0u, PDS_ISyncBody_removeCommand(body(), s));
    EXPECT_TRUE(cmdIds(body()->statusList).empty());
    EXPECT_TRUE(cmdIds(body()->commandList).empty());
    PDS_ICommand_destroyCommand(a);
    PDS_ICommand_destroyCommand(s);
}

// Each record made here is handed to its holder, and the test destroys none of them. TearDown has
// to reach them all through the message: header strings, source, credentials, and the item inside
// a command inside another command.
TEST_F(Message, DestroyFreesNestedCommandsItemsAndHeader)
{
    PDS_ISyncHdr *h = msg->SyncHdr;
    h->MsgID = u(u"1");
    PDS_ISource *src = nullptr;
    PDS_ISyncMsg_createSource(&src);
    PDS_ISource_setLocURI(src, u(u"IMEI:1"));
    PDS_ISyncHdr_setSource(h, src);
    PDS_ICred *cred = nullptr;
    PDS_ISyncMsg_createCred(&cred);
    PDS_ICred_setData(cred, u(u"secret"));
    PDS_ISyncHdr_setCred(h, cred);
    PDS_ICommand *atomic = command(PDS_CMD_ATOMIC, u"1", 1);
    PDS_ICommand *rep = command(PDS_CMD_REPLACE, u"2", 1);
    PDS_IItem *item = nullptr;
    PDS_ISyncMsg_createItem(&item);
    PDS_IItem_setData(item, u(u"x"));
    // Only ownership of the buffer matters, so its three bytes are never filled or read.
    uint8_t *bytes = static_cast<uint8_t *>(malloc(3));
    PDS_IItem_setDataBytes(item, bytes, 3);
    ASSERT_EQ(0u, PDS_ICommand_addItem(rep, item));
    ASSERT_EQ(0u, PDS_ICommand_addCommand(atomic, rep));
    PDS_ICommand_setParent(rep, atomic);
    ASSERT_EQ(0u, PDS_ISyncBody_addCommand(body(), atomic));
    PDS_ICommand *child = nullptr;
    ASSERT_EQ(0u, PDS_ICommand_iterateCommandInit(atomic));
    ASSERT_EQ(0u, PDS_ICommand_getCurrentCommand(atomic, &child));
    EXPECT_EQ(rep, child);
    // The first child is already current after the init, and with one child there is no next.
    EXPECT_NE(0u, PDS_ICommand_hasCommandNext(atomic));
    uint32_t count = 99;
    PDS_ICommand_getItemCount(atomic, &count);
    EXPECT_EQ(99u, count) << "no item list leaves the output alone";
    PDS_ICommand_getItemCount(rep, &count);
    EXPECT_EQ(1u, count);
}

// Setters free what they replace; the leak checker fails the old behaviour.
TEST(SyncMsgSetters, ReplacedValuesAreFreed)
{
    // The id given here is itself replaced on the next line, so the string set by the helper must
    // be freed too.
    PDS_ICommand *c = command(PDS_CMD_STATUS, u"1");
    PDS_ICommand_setCmdID(c, u(u"2"));
    PDS_ICommand_setData(c, u(u"200"));
    PDS_ICommand_setData(c, u(u"401"));
    PDS_ICommand_setSourceRef(c, u(u"a"));
    PDS_ICommand_setSourceRef(c, u(u"b"));
    PDS_ICommand_setData(c, c->Data); // handing back the stored value keeps it
    // The second pass replaces the Meta and Chal of the first, so whole records must be freed as
    // well as strings. Within each pass the Type "t" is replaced too.
    for (int i = 0; i < 2; ++i) {
        PDS_IMeta *m = nullptr;
        PDS_ISyncMsg_createMeta(&m);
        PDS_IMeta_setType(m, u(u"t"));
        PDS_IMeta_setType(m, u(u"syncml:auth-md5"));
        PDS_ICommand_setMeta(c, m);
        PDS_IChal *ch = nullptr;
        PDS_ISyncMsg_createChal(&ch);
        PDS_ICommand_setChal(c, ch);
    }
    EXPECT_EQ(u"2", str(c->CmdID));
    EXPECT_EQ(u"401", str(c->Data));
    EXPECT_EQ(u"b", str(c->SourceRef));
    EXPECT_EQ(u"syncml:auth-md5", str(c->Meta->Type));
    PDS_ICommand_destroyCommand(c);
}

// An empty string leaves the stored data as it was and is not taken over, so the caller still owns
// it and frees it. That differs from a non-empty value, which the item keeps.
TEST(SyncMsgSetters, EmptyItemDataIsNotStoredAndNullObjectsAreIgnored)
{
    PDS_IItem *i = nullptr;
    PDS_ISyncMsg_createItem(&i);
    PDS_IItem_setData(i, u(u"keep"));
    PLang_UString empty = u(u"");
    PDS_IItem_setData(i, empty);
    EXPECT_EQ(u"keep", str(i->Data));
    free(empty);
    PDS_IItem_destroyItem(i);

    PLang_UString out = nullptr;
    PDS_ICommand_getCmdID(nullptr, &out);
    EXPECT_EQ(nullptr, out);
    PDS_ICommand_setCmdID(nullptr, nullptr);
    EXPECT_EQ(1u, PDS_ISyncBody_addCommand(nullptr, nullptr));
}

// The refs keep the header's own direction: its Source becomes SourceRef and its Target becomes
// TargetRef, with no swap. CmdRef "0" refers to the header. Status and header are destroyed
// separately, so they must not share strings.
TEST(SyncMsgBuilders, SyncHdrStatusTakesTheServerHeader)
{
    PDS_ISyncHdr *h = nullptr;
    PDS_ISyncHdr_create(&h);
    h->MsgID = u(u"3");
    PDS_ISource *s = nullptr;
    PDS_ITarget *t = nullptr;
    PDS_ISyncMsg_createSource(&s);
    PDS_ISyncMsg_createTarget(&t);
    PDS_ISource_setLocURI(s, u(u"http://server/"));
    PDS_ITarget_setLocURI(t, u(u"IMEI:1"));
    PDS_ISyncHdr_setSource(h, s);
    PDS_ISyncHdr_setTarget(h, t);
    PDS_ICommand *st = nullptr;
    ASSERT_EQ(0u, PDS_ISyncMsg_createSyncHdrStatus(h, &st));
    EXPECT_EQ(PDS_CMD_STATUS, st->type);
    EXPECT_EQ(u"0", str(st->CmdRef));
    EXPECT_EQ(u"3", str(st->MsgRef));
    EXPECT_EQ(u"SyncHdr", str(st->Cmd));
    EXPECT_EQ(u"http://server/", str(st->SourceRef));
    EXPECT_EQ(u"IMEI:1", str(st->TargetRef));
    PDS_ICommand_destroyCommand(st);
    PDS_ISyncHdr_destroy(h);
}

TEST(SyncMsgBuilders, StatusResultsAndCopies)
{
    PDS_ISyncMsg *m = nullptr;
    PDS_ISyncMsg_createMessage(&m);
    PDS_ICommand *get = command(PDS_CMD_GET, u"5", 1);
    get->largeObj = 1;
    PDS_ICommand_setCorrelator(get, u(u"c"));
    // This text tells the builders apart: the status takes "Get" from the command's type and
    // ignores it, and the copy leaves Cmd null.
    PDS_ICommand_setCmd(get, u(u"not copied"));
    PDS_ICommand *out = nullptr;
    // The message has no MsgID yet, and a status needs one for its MsgRef, so the call fails and
    // leaves the output null. Once the id is set below, the same call succeeds.
    EXPECT_EQ(PDS_SYNCML_E_INVALID, PDS_ISyncMsg_createStatusCommand(m, get, &out));
    EXPECT_EQ(nullptr, out);
    m->SyncHdr->MsgID = u(u"2");
    ASSERT_EQ(0u, PDS_ISyncMsg_createStatusCommand(m, get, &out));
    EXPECT_EQ(u"5", str(out->CmdRef));
    EXPECT_EQ(u"2", str(out->MsgRef));
    EXPECT_EQ(u"Get", str(out->Cmd));
    PDS_ICommand_destroyCommand(out);

    ASSERT_EQ(0u, PDS_ISyncMsg_createResultCommand(get, &out));
    EXPECT_EQ(PDS_CMD_RESULTS, out->type);
    EXPECT_EQ(u"5", str(out->CmdRef));
    PDS_ICommand_destroyCommand(out);

    ASSERT_EQ(0u, PDS_ISyncMsg_copyCommand(get, &out));
    EXPECT_EQ(PDS_CMD_GET, out->type);
    EXPECT_EQ(1, out->received);
    EXPECT_EQ(1, out->largeObj);
    EXPECT_EQ(u"5", str(out->CmdID));
    // The text is equal but the pointer differs: the copy owns its strings, so both commands can
    // be destroyed.
    EXPECT_NE(get->CmdID, out->CmdID);
    EXPECT_EQ(u"c", str(out->Correlator));
    EXPECT_EQ(nullptr, out->Cmd);
    PDS_ICommand_destroyCommand(out);
    PDS_ICommand_destroyCommand(get);
    PDS_ISyncMsg_destroyMsg(m);
}

// The target is copied with both its parts, a missing Source stays missing, and the text data is
// left out. The two items are destroyed separately, so the target must be a new record.
TEST(SyncMsgBuilders, CopyItemTakesBothLocationPartsAndFlags)
{
    PDS_IItem *from = nullptr;
    PDS_IItem *into = nullptr;
    PDS_ISyncMsg_createItem(&from);
    PDS_ISyncMsg_createItem(&into);
    PDS_ITarget *t = nullptr;
    PDS_ISyncMsg_createTarget(&t);
    PDS_ITarget_setLocURI(t, u(u"./DevInfo/Lang"));
    PDS_ITarget_setLocName(t, u(u"lang"));
    PDS_IItem_setTarget(from, t);
    PDS_IItem_setData(from, u(u"not copied"));
    from->binaryLength = 4;
    from->emptyData = 1;
    from->binary = 1;
    ASSERT_EQ(0u, PDS_ISyncMsg_copyItem(from, into));
    ASSERT_NE(nullptr, into->Target);
    EXPECT_EQ(u"./DevInfo/Lang", str(into->Target->LocURI));
    EXPECT_EQ(u"lang", str(into->Target->LocName));
    EXPECT_EQ(nullptr, into->Source);
    EXPECT_EQ(nullptr, into->Data);
    EXPECT_EQ(4u, into->binaryLength);
    EXPECT_EQ(1, into->emptyData);
    EXPECT_EQ(1, into->binary);
    PDS_IItem_destroyItem(from);
    PDS_IItem_destroyItem(into);
}

// Notes each id and stops the walk at the second. The 7 differs from the 1 returned for a missing
// list, so the test can see that the callback's own value is passed back.
DM_Status countUntil(void *element, void *arg)
{
    auto *seen = static_cast<std::vector<std::u16string> *>(arg);
    seen->push_back(str(static_cast<PDS_ICommand *>(element)->CmdID));
    return seen->size() == 2 ? 7u : 0u;
}

TEST(SyncMsgLists, IterateListStopsAtTheFirstNonZeroAndRefusesEmpty)
{
    std::vector<std::u16string> seen;
    EXPECT_EQ(1u, PDS_LinkList_iterateList(nullptr, countUntil, &seen));
    PDS_ICommand *parent = command(PDS_CMD_SEQUENCE, u"1");
    for (const char16_t *id : {u"2", u"3", u"4"})
        PDS_ICommand_addCommand(parent, command(PDS_CMD_GET, id));
    PUtil_LinkList *kids = nullptr;
    PDS_ICommand_getCommandList(parent, &kids);
    EXPECT_EQ(7u, PDS_LinkList_iterateList(kids, countUntil, &seen));
    EXPECT_EQ((std::vector<std::u16string>{u"2", u"3"}), seen);

    // A separate record with the same id counts as equal, so the comparison goes by content, not
    // address. It returns 1 for a match and 0 otherwise, unlike strcmp.
    PDS_ICommand *probe = command(PDS_CMD_GET, u"3");
    EXPECT_EQ(1, PDS_LinkList_compareNodes(kids->head->next->element, probe));
    EXPECT_EQ(0, PDS_LinkList_compareNodes(kids->head->element, probe));
    PDS_ICommand_destroyCommand(probe);
    PDS_ICommand *three = static_cast<PDS_ICommand *>(kids->head->next->element);
    // The list fetched earlier is the parent's own, not a copy, so the removal shows in it. The
    // removed command then belongs to the test.
    EXPECT_EQ(0u, PDS_ICommand_removeCommand(parent, three));
    EXPECT_EQ((std::vector<std::u16string>{u"2", u"4"}), cmdIds(kids));
    PDS_ICommand_destroyCommand(three);
    PDS_ICommand_destroyCommand(parent);
}

// The records grow their lists themselves; a list must be in every field
// what the list module's own create and add would have made, also after
// removals and during an iteration, since callers walk and edit it with
// that module.
void expectSameList(PUtil_LinkList *ours, PUtil_LinkList *plain)
{
    ASSERT_NE(nullptr, ours);
    EXPECT_EQ(plain->size, ours->size);
    EXPECT_EQ(plain->equals, ours->equals);
    EXPECT_EQ(plain->destructor, ours->destructor);
    EXPECT_EQ(plain->userWord, ours->userWord);
    EXPECT_EQ(plain->iterationState, ours->iterationState);
    // Each list has nodes of its own, so node addresses can't be compared, only whether an
    // iterator is set. The elements are shared and are compared by address.
    EXPECT_EQ(plain->iteratorNode == nullptr, ours->iteratorNode == nullptr);
    std::vector<void *> a, b;
    for (PUtil_LinkNode *n = ours->head; n != nullptr; n = n->next)
        a.push_back(n->element);
    for (PUtil_LinkNode *n = plain->head; n != nullptr; n = n->next)
        b.push_back(n->element);
    EXPECT_EQ(b, a);
    // The walk from the head would not notice a stale tail, yet the next append depends on it.
    EXPECT_EQ(plain->tail != nullptr ? plain->tail->element : nullptr, ours->tail != nullptr ? ours->tail->element : nullptr);
}

TEST(SyncMsgLists, ListsGrowAsTheListModuleGrowsThem)
{
    struct Step {
        const char *what;
        int adds;   // items appended
        int remove; // index of the item taken out afterwards, -1 for none
        bool iterate; // an iteration begun before the last append
    };
    // After a removal one more item is appended. "last removed" thus ends as items 0, 1 and the
    // new one, which needs a corrected tail, and "only removed" grows again from an empty list.
    const Step steps[] = {
        {"one item", 1, -1, false},  {"three items", 3, -1, false},    {"last removed", 3, 2, false},
        {"only removed", 1, 0, false}, {"first removed", 3, 0, false}, {"append during a walk", 3, -1, true},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        PDS_ICommand *c = command(PDS_CMD_GET, u"1");
        PUtil_LinkList *plain = nullptr;
        ASSERT_EQ(0u, PUtil_LinkList_createLinkList(nullptr, PDS_LinkList_compareNodes, &plain));
        std::vector<PDS_IItem *> items;
        for (int i = 0; i < s.adds; ++i) {
            PDS_IItem *item = nullptr;
            ASSERT_EQ(0u, PDS_ISyncMsg_createItem(&item));
            items.push_back(item);
            // With three adds the walk begins when two items are in, so the third append meets a
            // list with an iteration under way.
            if (s.iterate && i == s.adds - 1) {
                EXPECT_EQ(PUtil_LinkList_iteratorInit(plain), PDS_ICommand_iterateItemInit(c));
            }
            // Both lists hold the same item pointers, but only the command owns them. The plain
            // list is destroyed first and must leave its elements alone.
            EXPECT_EQ(PUtil_LinkList_add(plain, item), PDS_ICommand_addItem(c, item));
        }
        if (s.remove >= 0) {
            EXPECT_EQ(0u, PDS_ICommand_removeItem(c, items[s.remove]));
            // Items are taken out by identity, so the plain list is asked
            // with an identity comparison.
            plain->equals = PUtil_equalsKeys;
            EXPECT_EQ(0u, PUtil_LinkList_remove(plain, items[s.remove]));
            // Put back because expectSameList also compares the equals function.
            plain->equals = PDS_LinkList_compareNodes;
            PDS_IItem_destroyItem(items[s.remove]);
            items.erase(items.begin() + s.remove);
            // Both go on growing from where they stand.
            PDS_IItem *more = nullptr;
            ASSERT_EQ(0u, PDS_ISyncMsg_createItem(&more));
            items.push_back(more);
            EXPECT_EQ(PUtil_LinkList_add(plain, more), PDS_ICommand_addItem(c, more));
        }
        expectSameList(c->items, plain);
        // Checked in every step, so the lists must also agree when no iteration was begun.
        EXPECT_EQ(PUtil_LinkList_iteratorHasNext(plain), PDS_ICommand_hasItemNext(c));
        PUtil_LinkList_destroyLinkList(plain);
        PDS_ICommand_destroyCommand(c);
    }
}

} // namespace
