// The security manager on a real registry: permission checks, the ACL
// property, the ACLs that commands and the DM accounts imply, and the
// Atomic transaction.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "PDS_ISecMgr.h"
#include "PDS_ISessionMgr.h"
#include "PLang_Status.h"
#include "secmgr_fixture.hpp"

using namespace acltest;

namespace {

// Holds copies of an event's fields, because the send function below destroys the event as soon as
// it has recorded it.
struct Answer {
    uint16_t type;
    uint32_t id;
    uint32_t sequence;
    uintptr_t word0;
};
// Global because the C function that fills it cannot reach the fixture. SetUp empties it, so
// counts and indexes start afresh in each test.
std::vector<Answer> gAnswers;

// All zero, so it has no child list. Tests pass it for a leaf and gInterior for a node with
// children; the descriptor decides whether an added node gets its own ACL.
PDS_VP_DMDFNode gLeaf{};
// The null pointer ends the list, so gInterior has exactly one child.
PDS_VP_DMDFNode *gKids[] = {&gLeaf, nullptr};
PDS_VP_DMDFNode gInterior{nullptr, 0, nullptr, PDS_ME_FORMAT_NODE, 0, 0, nullptr, nullptr, 0, gKids};

// Each command is one bit, so masks combine with | and read back as sums: Add is 1, Copy is 2, Get
// is 16, and 61 (1+4+8+16+32) is the five commands other than Copy.
constexpr uint32_t kAdd = PDS_ME_CMD_ADD, kGet = PDS_ME_CMD_GET, kReplace = PDS_ME_CMD_REPLACE,
                   kDelete = PDS_ME_CMD_DELETE, kExec = PDS_ME_CMD_EXEC, kCopy = PDS_ME_CMD_COPY;

class Acls : public Registry {
protected:
    // The registry must be ready before the manager is created. If the ASSERT fails, gtest skips
    // the test body but still runs TearDown, where sm_ may be null; destroySecurityManager accepts
    // that.
    void SetUp() override
    {
        Registry::SetUp();
        gAnswers.clear();
        ASSERT_EQ(PDS_SecMgr_createSecurityManager(&sm_), 0u);
    }
    // Undoes SetUp in reverse, so the manager goes while its registry still exists.
    void TearDown() override
    {
        PDS_ISecMgr_destroySecurityManager(sm_);
        Registry::TearDown();
    }
    // Returns the status of the permission check: 0 grants, 425 denies, and 403 means the
    // governing ACL could not be read. The flags say which property the command addresses, its
    // value or its ACL.
    uint32_t check(const std::string &server, uint32_t type, const std::string &uri, uint32_t flags = PDS_ME_PROP_VALUE,
                   PDS_VP_DMDFNode *desc = &gLeaf)
    {
        return PDS_ISecMgr_validateACL(sm_, u(server).c_str(), type, nodes_.at(uri, flags), desc);
    }
    // The manager writes the ACL text into the node's props, so it is read from there after the
    // call. "<unset>" keeps a node without ACL text apart from one whose text is empty.
    std::string property(const std::string &uri, DM_Status *st = nullptr)
    {
        PDS_IMENode *n = nodes_.at(uri, PDS_ME_PROP_ACL);
        DM_Status s = PDS_ISecMgr_getACLValue(sm_, n);
        if (st != nullptr)
            *st = s;
        return n->props == nullptr || n->props->ACL == nullptr ? "<unset>" : narrow(n->props->ACL);
    }
    // Goes straight to updateAcl without a check() first, so the parsing is tested alone: srv1 can
    // replace an ACL that names only "old".
    DM_Status replaceAcl(const std::string &uri, const char *text, const std::string &server = "srv1")
    {
        return PDS_ISecMgr_updateAcl(sm_, nodes_.withAcl(uri, text), u(server).c_str(), &gLeaf, kReplace);
    }
    // The descriptor defaults to an interior node, because an added leaf gets no ACL of its own.
    DM_Status addNode(const std::string &uri, const std::string &server, PDS_VP_DMDFNode *desc = &gInterior)
    {
        return PDS_ISecMgr_updateAcl(sm_, nodes_.at(uri), u(server).c_str(), desc, kAdd);
    }
    PDS_ISecMgr *sm_ = nullptr;
    Nodes nodes_;
};

// Event records as the DM setting service sends them; the strings are the
// receiver's to free.
PPMS_SvrSvcEvent *masterEvent(const std::string &server, uint32_t profile, const std::string &account,
                              bool remove, uint32_t sequence = 7)
{
    // The same event id serves adding and removing an account; word 4 tells them apart. Words 0
    // and 3 carry string pointers, word 2 the plain profile number.
    PPMS_SvrSvcEvent *e = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, PDS_ME_EVT_DELETE_SERVER_ACL, 5);
    // The answer repeats this number, so a test can match an answer to its request.
    e->sequence = sequence;
    e->payload[0] = reinterpret_cast<uintptr_t>(owned(server));
    e->payload[2] = profile;
    e->payload[3] = reinterpret_cast<uintptr_t>(owned(account));
    e->payload[4] = remove ? 1 : 0;
    return e;
}

PPMS_SvrSvcEvent *accountEvent(const std::string &server, const std::string &account)
{
    // Both words are string pointers: the server id first, then the account name.
    PPMS_SvrSvcEvent *e = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, 2055, 2);
    e->payload[0] = reinterpret_cast<uintptr_t>(owned(server));
    e->payload[1] = reinterpret_cast<uintptr_t>(owned(account));
    return e;
}

// Caller frees with freeRename.
PPMS_SvrSvcEvent *renameEvent(const char *from, const char *to, uint32_t profile)
{
    PPMS_SvrSvcEvent *e = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, PDS_ME_EVT_UPDATE_SERVER_ACL, 3);
    e->payload[0] = reinterpret_cast<uintptr_t>(owned(from));
    // A null name becomes a zero word, which lets a test send a rename without a new id.
    e->payload[1] = to == nullptr ? 0 : reinterpret_cast<uintptr_t>(owned(to));
    e->payload[2] = profile;
    return e;
}
// For calls that leave the event with the caller. The words to free must be listed, because a
// payload mixes pointers with plain numbers: freeing word 2 of a rename would pass the profile
// number 5 to free().
void freeEvent(PPMS_SvrSvcEvent *e, std::initializer_list<int> words)
{
    for (int w : words)
        free(reinterpret_cast<void *>(e->payload[w]));
    PPMS_SvrSvcEvent_destroy(e);
}

} // namespace

// Receives the answers the security manager sends, in place of the real service. It needs C
// linkage and a place outside the unnamed namespace to be found by the linker. It owns the event,
// so it records the fields before destroying it.
extern "C" DM_Status PDS_DMSvrSvc_sendSvcData(void *, PPMS_SvrSvcEvent *event)
{
    gAnswers.push_back({event->type, event->eventId, event->sequence, event->payload[0]});
    PPMS_SvrSvcEvent_destroy(event);
    return 0;
}

TEST_F(Acls, WithoutAnyAclAddIsOpenAndOtherCommandsNeedABootstrapServer)
{
    // Key 3 holds plug-in data and key 8 the ACL, so this node has a registry entry but no ACL.
    putRaw("./Vendor/Other", 3, "plug-in data");
    EXPECT_EQ(0u, check("srv2", kAdd, "./Vendor/Other/New"));
    EXPECT_EQ(425u, check("srv2", kGet, "./Vendor/Other"));
    putBootstrap(1, "boot");
    EXPECT_EQ(0u, check("boot", kGet, "./Vendor/Other"));
    // A bootstrap server may command even the root while no ACL exists; the next check shows that
    // its presence opens nothing to other servers.
    EXPECT_EQ(0u, check("boot", kReplace, "."));
    EXPECT_EQ(425u, check("srv2", kDelete, "./Vendor"));
}

// The lookup climbs from the target to the first ACL that has entries and stops there. For
// ./A/B/C/D/E it passes the empty ACLs of ./A/B/C/D and ./A and is decided by the root, which
// grants srv1 Get.
TEST_F(Acls, NodesWithoutOrWithEmptyAclsInheritUpToTheRoot)
{
    putAcl(".", {{"srv1", kGet | kAdd}});
    putRaw("./A", 8, "");           // an empty ACL inherits
    putAcl("./A/B/C/D", {});        // so does a deeper empty one
    putAcl("./X", {{"srv2", kGet}}); // the nearest ACL with entries governs
    struct Row {
        const char *server;
        uint32_t type;
        const char *uri;
        uint32_t expected;
    } rows[] = {
        {"srv1", kGet, "./A", 0},        {"srv2", kGet, "./A", 425},         {"srv1", kGet, "./A/B/C/D/E", 0},
        {"srv1", kReplace, "./A/B", 425}, {"srv1", kAdd, "./A/B/New", 0},     {"srv2", kAdd, "./A/B/New", 425},
        {"srv1", kGet, "./X/Y", 425},     {"srv2", kGet, "./X/Y", 0},         {"srv1", kGet, ".", 0},
    };
    // Being a bootstrap server counts only while no ACL governs the node: srv2 is one here and is
    // still refused Get on ./A, because the root's ACL does not name it.
    putBootstrap(1, "srv2");
    for (const Row &r : rows)
        EXPECT_EQ(r.expected, check(r.server, r.type, r.uri)) << r.server << " " << r.type << " " << r.uri;
}

TEST_F(Acls, StarEntriesGrantEveryServerAndTheLastOneCounts)
{
    // A server's own entry and the "*" entry add up: srv1 has Replace from its own and Get from
    // "*", while srv2 has Get alone.
    putAcl("./P", {{"*", kGet}, {"srv1", kReplace}});
    EXPECT_EQ(0u, check("srv1", kGet, "./P"));
    EXPECT_EQ(0u, check("srv1", kReplace, "./P"));
    EXPECT_EQ(0u, check("srv2", kGet, "./P"));
    EXPECT_EQ(425u, check("srv2", kReplace, "./P"));
    EXPECT_EQ(425u, check("SRV1", kReplace, "./P")); // ids are case-sensitive
    // Two "*" entries are not merged. The second replaces the first, so Replace is granted and Get
    // is lost.
    putAcl("./Q", {{"*", kGet}, {"*", kReplace}});
    EXPECT_EQ(425u, check("srv2", kGet, "./Q"));
    EXPECT_EQ(0u, check("srv2", kReplace, "./Q"));
}

TEST_F(Acls, AReplaceOfALeafsAclIsJudgedByItsParent)
{
    putAcl("./P", {{"srv1", kReplace | kGet}});
    putAcl("./P/L", {{"srv2", kReplace}});
    // Only the parent names srv1 and only the leaf names srv2, so the two results show which ACL
    // was consulted.
    EXPECT_EQ(0u, check("srv1", kReplace, "./P/L", PDS_ME_PROP_ACL, &gLeaf));
    EXPECT_EQ(425u, check("srv2", kReplace, "./P/L", PDS_ME_PROP_ACL, &gLeaf));
    // The value of the leaf, and the ACL of an interior node, go by the node's own ACL.
    EXPECT_EQ(0u, check("srv2", kReplace, "./P/L"));
    EXPECT_EQ(425u, check("srv1", kReplace, "./P/L"));
    EXPECT_EQ(425u, check("srv2", kReplace, "./P", PDS_ME_PROP_ACL, &gInterior));
}

TEST_F(Acls, AnUnreadableAclRefusesAndAnAddBelowItStoresNothing)
{
    // One well-formed record, which the rows below damage in different ways.
    std::string good = aclBytes({{"srv1", 0x3F}});
    // The length field follows the first 12 bytes, low byte first. Ids are 16-bit units, so a
    // length of 3 cannot be right, and the 4 bytes "abcd" are two units with no zero at the end.
    // The explicit size 6 keeps the zero bytes in the string, and the split literals stop \x00
    // from taking "ab" as further hex digits.
    const std::string values[] = {
        good.substr(0, good.size() - 2),               // last record runs past the end
        good + std::string(10, '\0'),                  // a record head cut short
        good.substr(0, 12) + std::string("\x03\x00" "ab\0\0", 6), // odd id length
        good.substr(0, 12) + std::string("\x04\x00" "abcd", 6),     // no zero unit
    };
    for (const std::string &v : values) {
        putRaw("./Bad", 8, v);
        EXPECT_EQ(403u, check("srv1", kGet, "./Bad"));
        // Add is open where no ACL exists, so this 403 shows that an unreadable ACL is not treated
        // as a missing one.
        EXPECT_EQ(403u, check("srv1", kAdd, "./Bad/New"));
        EXPECT_EQ(403u, addNode("./Bad/New", "srv1"));
        EXPECT_TRUE(acl("./Bad/New").empty());
        // Starts at 0, so a non-zero value can only come from the call.
        DM_Status st = 0;
        property("./Bad", &st);
        EXPECT_NE(0u, st);
    }
}

TEST_F(Acls, ReplaceOfTheAclPropertyParsesTheText)
{
    putAcl("./N", {{"old", kGet}});
    // 31 characters is the longest id the parser takes; 32 gives 415.
    const std::string id31(31, 'i'), id32(32, 'i');
    // The entries are compared sorted, so the order in which they are stored is not fixed by this
    // test. That is also why "end=ok" comes before the id of 31 "i" characters but after "a 1".
    struct Row {
        std::string text;
        DM_Status status;
        std::vector<std::string> stored; // sorted
    } rows[] = {
        {"Add=a+b&Get=*", 0, {"* 16", "a 1", "b 1", "end=ok"}},
        {"Get=a+*&Add=a", 0, {"* 16", "a 1", "end=ok"}},
        {"Add=a&Get=a&Copy=b&Exec=a&Delete=a&Replace=a", 0, {"a 61", "b 2", "end=ok"}},
        {"Get=" + id31, 0, {"end=ok", id31 + " 16"}},
        {"Get=" + id32, 415, {}},
        {"Get=", 415, {}},
        {"Get=&Add=a", 415, {}},
        {"Get=a++b", 415, {}},
        {"Get=+a", 415, {}},
        {"Get=a+", 415, {}},
        {"Fetch=a", 415, {}},
        {"get=a", 415, {}},
        {"Get", 415, {}},
        {"Get=a&", 415, {}},
        {"", 415, {}},
    };
    for (const Row &r : rows) {
        // Restores the starting ACL for each row, so a refused text must leave "old 16" and an
        // accepted one must replace it entirely.
        putAcl("./N", {{"old", kGet}});
        EXPECT_EQ(r.status, replaceAcl("./N", r.text.c_str())) << r.text;
        if (r.status == 0) {
            EXPECT_EQ(r.stored, sortedAcl("./N")) << r.text;
            // An ACL set by a command is stored with key type 5; those implied by DM accounts get
            // type 1.
            EXPECT_EQ("5", keyType("./N")) << r.text;
        } else {
            EXPECT_EQ((std::vector<std::string>{"old 16", "end=ok"}), acl("./N")) << r.text;
        }
    }
    // A null text has its own status, while an empty text is a parse error with 415.
    EXPECT_EQ(PLANG_E_NULL, replaceAcl("./N", nullptr));
    EXPECT_EQ((std::vector<std::string>{"old 16", "end=ok"}), acl("./N"));
}

TEST_F(Acls, TheAclPropertyShowsNamedListsAndTheRootShowsTheBootstrapServers)
{
    // With neither an ACL nor a bootstrap server, the root shows a fixed text.
    EXPECT_EQ("Add=*&Get=*&Replace=*", property("."));
    // Stored in the order 2, 1 but shown as srvA+srvB: the list follows the profile number, not
    // the order of writing.
    putBootstrap(2, "srvB");
    putBootstrap(1, "srvA");
    EXPECT_EQ("Add=srvA+srvB&Delete=srvA+srvB&Replace=srvA+srvB&Get=*&Exec=srvA+srvB", property("."));
    // Copy is never shown, so "c", whose only right it is, does not appear at all. The commands
    // come in a fixed order, whatever the order of the entries.
    putAcl("./N", {{"a", kAdd | kGet | kExec}, {"b", kGet | kCopy}, {"c", kCopy}, {"d", kDelete | kReplace}});
    EXPECT_EQ("Add=a&Delete=d&Replace=d&Get=a+b&Exec=a", property("./N"));
    // Starts at 1 to prove that the call reports success. A node without its own ACL is no error,
    // and the inherited ACL is not shown in its place.
    DM_Status st = 1;
    EXPECT_EQ("<unset>", property("./N/NoAcl", &st));
    EXPECT_EQ(0u, st);
}

TEST_F(Acls, AnAddedInteriorNodeGetsTheAddersRightsWhenTheParentGrantsReplace)
{
    // srv1 holds only Replace and Get here, yet N1 stores 53 (1+4+16+32): the adder gets a fixed
    // set of rights, not a copy of the parent's mask.
    putAcl("./P", {{"srv1", kReplace | kGet}, {"*", kGet}});
    EXPECT_EQ(0u, addNode("./P/N1", "srv1"));
    EXPECT_EQ((std::vector<std::string>{"srv1 53", "end=ok"}), acl("./P/N1"));
    EXPECT_EQ("5", keyType("./P/N1"));
    // Replace for someone else only: nothing stored, the new node inherits.
    EXPECT_EQ(0u, addNode("./P/N2", "srv2"));
    EXPECT_TRUE(acl("./P/N2").empty());
    // A leaf never gets its own ACL.
    EXPECT_EQ(0u, addNode("./P/Leaf", "srv1", &gLeaf));
    EXPECT_TRUE(acl("./P/Leaf").empty());
    // "*" with Replace, and no ACL anywhere above, both let the adder in.
    putAcl("./S", {{"*", kReplace}});
    EXPECT_EQ(0u, addNode("./S/N", "srv3"));
    EXPECT_EQ((std::vector<std::string>{"srv3 53", "end=ok"}), acl("./S/N"));
    EXPECT_EQ(0u, addNode("./Free/N", "srv4"));
    EXPECT_EQ((std::vector<std::string>{"srv4 53", "end=ok"}), acl("./Free/N"));
}

TEST_F(Acls, DeleteClearsTheNodesOwnKeysOnly)
{
    putAcl("./P/N", {{"srv1", kGet}});
    putRaw("./P/N", 3, "plug-in value");
    putAcl("./P/N/Kid", {{"srv1", kGet}});
    // Delete removes the plug-in value along with the ACL, but matches the exact path, so the
    // child keeps its own.
    EXPECT_EQ(0u, PDS_ISecMgr_updateAcl(sm_, nodes_.at("./P/N"), u("srv1").c_str(), &gInterior, kDelete));
    EXPECT_EQ("", sql("select keyId from registry_table where path='" + full("./P/N") + "';"));
    EXPECT_FALSE(acl("./P/N/Kid").empty());
    // A node with nothing stored is deleted successfully.
    EXPECT_EQ(0u, PDS_ISecMgr_updateAcl(sm_, nodes_.at("./Gone"), u("srv1").c_str(), &gInterior, kDelete));
}

TEST_F(Acls, MasterAndNonMasterAccountsKeepTheAclsInStep)
{
    EXPECT_EQ(0u, PDS_ISecMgr_updateDMAccACLInfo(nullptr, masterEvent("srvM", 5, "accM", false, 41)));
    // An ASSERT, because the lines below index the first answer.
    ASSERT_EQ(1u, gAnswers.size());
    EXPECT_EQ(PPMS_EVT_ANSWER, gAnswers[0].type);
    EXPECT_EQ(PDS_ME_EVT_DELETE_SERVER_ACL, gAnswers[0].id);
    EXPECT_EQ(41u, gAnswers[0].sequence);
    EXPECT_EQ(0u, gAnswers[0].word0);
    // The first master account creates the root ACL: its server with 61, then "*" with Get.
    EXPECT_EQ((std::vector<std::string>{"srvM 61", "* 16", "end=ok"}), acl("."));
    EXPECT_EQ("1", keyType("."));
    EXPECT_EQ((std::vector<std::string>{"srvM 61", "end=ok"}), acl("./DMAcc/accM"));
    EXPECT_EQ("1", keyType("./DMAcc/accM"));
    // The profile number 5 is the key id, and the value is "srvM" in little-endian 16-bit units
    // without a closing zero.
    EXPECT_EQ("8|7300720076004D00\n", sql("select keyType, hex(value) from registry_table where path='" +
                                          full("DM/BOOTSTRAPPROFILES") + "' and keyId=5;"));

    EXPECT_EQ(0u, PDS_ISecMgr_updateDMAccACLInfo(nullptr, masterEvent("srvN", 6, "accN", false)));
    // Writing a master profile again leaves one root entry for its server.
    EXPECT_EQ(0u, PDS_ISecMgr_updateDMAccACLInfo(nullptr, masterEvent("srvM", 5, "accM", false)));
    EXPECT_EQ((std::vector<std::string>{"srvM 61", "srvN 61", "* 16", "end=ok"}), acl("."));

    EXPECT_EQ(0u, PDS_ISecMgr_AddSvrIDinACLInfo(accountEvent("srvX", "accX")));
    // A non-master account's ACL names its own server first and then the master servers from the
    // root ACL, without the "*" entry.
    EXPECT_EQ((std::vector<std::string>{"srvX 61", "srvM 61", "srvN 61", "end=ok"}), acl("./DMAcc/accX"));
    PDS_ACLInfo *list = nullptr;
    ASSERT_EQ(0u, PDS_ISecMgr_getMasterBootstrapSvrIDAclInfo(&list));
    ASSERT_NE(nullptr, list);
    EXPECT_EQ("srvM", narrow(list->serverId));
    EXPECT_EQ(61u, list->mask);
    ASSERT_NE(nullptr, list->next);
    EXPECT_EQ(nullptr, list->next->next);
    // The list is the caller's to destroy.
    PDS_ACLInfo_destroy(list);
}

TEST_F(Acls, ANonMasterAccountWithoutARootAclStoresNothing)
{
    EXPECT_EQ(PPMS_REG_E_NO_KEY, PDS_ISecMgr_AddSvrIDinACLInfo(accountEvent("srvX", "accX")));
    EXPECT_TRUE(acl("./DMAcc/accX").empty());
    // Any non-null address will do; it is only compared, never read, to show that a failed call
    // leaves the output pointer alone.
    PDS_ACLInfo *untouched = reinterpret_cast<PDS_ACLInfo *>(&gLeaf);
    EXPECT_EQ(PPMS_REG_E_NO_KEY, PDS_ISecMgr_getMasterBootstrapSvrIDAclInfo(&untouched));
    EXPECT_EQ(reinterpret_cast<PDS_ACLInfo *>(&gLeaf), untouched);
}

TEST_F(Acls, ARemovedServerLeavesEveryAclBelowTheRoot)
{
    EXPECT_EQ(0u, PDS_ISecMgr_updateDMAccACLInfo(nullptr, masterEvent("srvM", 5, "accM", false)));
    // ./Deep and ./Deep/X have no ACL, so the removal must reach entries below nodes that have
    // none.
    putAcl("./Deep/X/Y", {{"srvM", kGet}, {"srv2", kGet}});
    putAcl("./Only", {{"srvM", kGet}});
    putRaw("./Deep/X/Y/Z", 3, "value");
    // Without an engine: the account folder keeps its (now empty) ACL.
    EXPECT_EQ(0u, PDS_ISecMgr_updateDMAccACLInfo(nullptr, masterEvent("srvM", 5, "accM", true, 9)));
    ASSERT_EQ(2u, gAnswers.size());
    EXPECT_EQ(9u, gAnswers[1].sequence);
    EXPECT_EQ((std::vector<std::string>{"* 16", "end=ok"}), acl("."));
    EXPECT_EQ((std::vector<std::string>{"srv2 16", "end=ok"}), acl("./Deep/X/Y"));
    // The row stays with an empty value instead of being deleted, and an empty ACL inherits from
    // above.
    EXPECT_EQ("|1\n", sql("select hex(value), keyType from registry_table where path='" + full("./Only") +
                          "' and keyId=8;"));
    EXPECT_EQ("", sql("select keyId from registry_table where path='" + full("DM/BOOTSTRAPPROFILES") + "';"));

    // The engine's path also clears the account node.
    EXPECT_EQ(0u, PDS_ISecMgr_updateDMAccACLInfo(nullptr, masterEvent("srvN", 6, "accN", false)));
    PPMS_SvrSvcEvent *e = masterEvent("srvN", 6, "accN", true);
    EXPECT_EQ(0u, PDS_ISecMgr_deleteServerFromACL(sm_, nullptr, e));
    // Unlike updateDMAccACLInfo, this call leaves the event and its two strings with the caller.
    freeEvent(e, {0, 3});
    EXPECT_EQ("", sql("select keyId from registry_table where path='" + full("./DMAcc/accN") + "';"));
    EXPECT_EQ((std::vector<std::string>{"* 16", "end=ok"}), acl("."));
}

TEST_F(Acls, ARenamedServerKeepsItsRightsEverywhere)
{
    EXPECT_EQ(0u, PDS_ISecMgr_updateDMAccACLInfo(nullptr, masterEvent("srvM", 5, "accM", false)));
    // srvM is listed twice to show that entries are renamed in place: both become srvR with masks
    // 16 and 1, neither merged nor moved.
    putAcl("./Deep/X/Y", {{"srvM", kGet}, {"srv2", kGet}, {"srvM", kAdd}});
    PPMS_SvrSvcEvent *e = renameEvent("srvM", "srvR", 5);
    EXPECT_EQ(0u, PDS_ISecMgr_updateServerinACL(sm_, e));
    freeEvent(e, {0, 1});
    EXPECT_EQ((std::vector<std::string>{"srvR 61", "* 16", "end=ok"}), acl("."));
    EXPECT_EQ((std::vector<std::string>{"srvR 16", "srv2 16", "srvR 1", "end=ok"}), acl("./Deep/X/Y"));
    EXPECT_EQ((std::vector<std::string>{"srvR 61", "end=ok"}), acl("./DMAcc/accM"));
    EXPECT_EQ("8|7300720076005200\n", sql("select keyType, hex(value) from registry_table where path='" +
                                          full("DM/BOOTSTRAPPROFILES") + "' and keyId=5;"));
}

TEST_F(Acls, ARenameToAnIdThatIsNoServerIdIsRefusedAndChangesNothing)
{
    EXPECT_EQ(0u, PDS_ISecMgr_updateDMAccACLInfo(nullptr, masterEvent("srvM", 5, "accM", false)));
    std::string before = rows();
    // These characters have a meaning in ACL texts or node paths, or are white space. An id "a+b",
    // for example, would read back from an ACL text as two servers.
    for (const char *to : {"", "*", "a=b", "a&b", "a+b", "a/b", "a.b", "a b", "a\tb"}) {
        PPMS_SvrSvcEvent *e = renameEvent("srvM", to, 5);
        EXPECT_EQ(PDS_SECMGR_BAD_SERVER_ID, PDS_ISecMgr_updateServerinACL(sm_, e)) << to;
        freeEvent(e, {0, 1});
    }
    PPMS_SvrSvcEvent *e = renameEvent("srvM", nullptr, 5);
    EXPECT_EQ(PDS_SECMGR_BAD_SERVER_ID, PDS_ISecMgr_updateServerinACL(sm_, e));
    freeEvent(e, {0});
    // Compares the whole table, so a refused rename must not have written even part of the change.
    EXPECT_EQ(before, rows());
    EXPECT_EQ(1, PDS_ISecMgr_isAcceptableServerID(u("srv-1_x").c_str()));
    EXPECT_EQ(0, PDS_ISecMgr_isAcceptableServerID(nullptr));
}

TEST_F(Acls, AnAtomicRolledBackLeavesNoRegistryWriteBehind)
{
    putAcl("./P", {{"srv1", kGet}});
    std::string before = rows();
    ASSERT_EQ(0u, PDS_ISecMgr_beginAtomic(sm_));
    // Written past the manager, as a plug-in would; the rollback has to cover this as well as the
    // manager's own writes.
    putRaw("./P/Plugin", 3, "written inside the Atomic");
    EXPECT_EQ(0u, replaceAcl("./P", "Get=srv2"));
    EXPECT_EQ(0u, addNode("./P/N", "srv9"));
    // The last argument chooses the outcome: 0 rolls back and 1 commits. A requested rollback also
    // returns 0.
    EXPECT_EQ(0u, PDS_ISecMgr_endAtomic(sm_, 0));
    EXPECT_EQ(before, rows());

    // A new Atomic can begin after a rollback, and its commit keeps the write.
    ASSERT_EQ(0u, PDS_ISecMgr_beginAtomic(sm_));
    putRaw("./P/Plugin", 3, "kept");
    EXPECT_EQ(0u, PDS_ISecMgr_endAtomic(sm_, 1));
    EXPECT_NE(before, rows());
}

TEST_F(Acls, NullArgumentsAreRefused)
{
    EXPECT_EQ(PDS_ME_E_NULL, PDS_SecMgr_createSecurityManager(nullptr));
    // Destroying null succeeds, which TearDown relies on when creation has failed.
    EXPECT_EQ(0u, PDS_ISecMgr_destroySecurityManager(nullptr));
    EXPECT_EQ(1u, PDS_ISecMgr_beginAtomic(nullptr));
    EXPECT_EQ(1u, PDS_ISecMgr_endAtomic(nullptr, 1));
    EXPECT_EQ(1u, PDS_ISecMgr_updateAcl(sm_, nodes_.at("./N"), nullptr, &gLeaf, kAdd));
    EXPECT_EQ(1u, PDS_ISecMgr_updateAcl(nullptr, nodes_.at("./N"), u("s").c_str(), &gLeaf, kAdd));
    EXPECT_EQ(1u, PDS_ISecMgr_getMasterBootstrapSvrIDAclInfo(nullptr));
}
