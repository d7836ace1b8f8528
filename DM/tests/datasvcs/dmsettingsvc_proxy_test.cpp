// The setting proxy against the settings server behind service 0x4010002,
// with a stand-in for the rights requests that the management engine serves.
#include <vector>

#include "PDS_DMSanSettings.h"
#include "PDS_DMSettingSvc.h"
#include "PDS_DMSettingSvrSvcHandler.h"
#include "PLang_Status.h"
#include "dmsettings_fixture.hpp"

namespace {

using dmset::fill;
using dmset::narrow;
using dmset::ustr;

struct Rights {
    uint32_t id;
    std::string serverId, name;
    uintptr_t w4;
};
std::vector<Rights> g_rights;
std::vector<uint32_t> g_requests;
DM_Status g_rightsStatus = 0; // answered with g_rightsKind when non-zero
uint16_t g_rightsKind = PPMS_EVT_ERROR_ANSWER;
bool g_rightsAnswered = true;

// Logs the id of the request, passes settings requests on to the real handler and plays the
// management engine for the two rights requests. The globals above choose how those are answered.
DM_Status serve(PPMS_IPlugin *self, PPMS_SvrSvcEvent *req)
{
    g_requests.push_back(req->eventId);
    if (req->eventId != PDS_DMSETTING_ACL_BOOTSTRAP && req->eventId != PDS_DMSETTING_ACL_ADD) {
        return PDS_DMSettingSvrSvcHandler_handleEvent(self, req); // the proxy frees req
    }
    auto *sid = reinterpret_cast<PLang_UChar *>(req->payload[0]);
    bool boot = req->eventId == PDS_DMSETTING_ACL_BOOTSTRAP;
    // The name sits in word 3 of a bootstrap request but in word 1 of an add request; reading the
    // wrong word would free something that is not the name.
    auto *name = reinterpret_cast<PLang_UChar *>(req->payload[boot ? 3 : 1]);
    g_rights.push_back({req->eventId, narrow(sid), narrow(name), boot ? req->payload[4] : 0});
    // The strings travel with the request, so the receiver frees them; destroying the event below
    // does not do it.
    free(sid);
    free(name);
    if (g_rightsAnswered) {
        // Status 0 gives a plain answer whatever g_rightsKind holds. With 0x4010099 the kind
        // decides whether the failure shows in the event type or just in word 0.
        PPMS_SvrSvcEvent *a =
            PPMS_SvrSvcEvent_create(g_rightsStatus ? g_rightsKind : static_cast<uint16_t>(PPMS_EVT_ANSWER), req->eventId, 1);
        // The answer is matched to the waiting request by its sequence number, so it has to carry
        // the same one.
        a->sequence = req->sequence;
        a->payload[0] = g_rightsStatus;
        PPMS_ISvrSession *session = nullptr;
        PPMS_ISvrSession_getSession(&session);
        PPMS_ISvrSession_sendReq(session, a, nullptr, nullptr, nullptr);
    }
    PPMS_SvrSvcEvent_destroy(req);
    return 0;
}

DM_Status dropEvent(void *, PPMS_SvrSvcEvent *event)
{
    PPMS_SvrSvcEvent_destroy(event);
    return 0;
}

class Proxy : public dmset::Store {
protected:
    void SetUp() override
    {
        // The base fixture comes first because the proxy needs a running server. The globals
        // outlive a test, so they are put back to their defaults before the handler can read them.
        dmset::Store::SetUp();
        g_rights.clear();
        g_requests.clear();
        g_rightsStatus = 0;
        g_rightsKind = PPMS_EVT_ERROR_ANSWER;
        g_rightsAnswered = true;
        dmtest::setHandler(PPMS_PLUGIN_DMSVRSVC, serve);
        ASSERT_EQ(PDS_DMSettingSvc_createIns(&proxy_), 0u);
        ASSERT_NE(proxy_, nullptr);
    }
    void TearDown() override
    {
        PDS_DMSettingSvc_destroy(proxy_);
        dmset::Store::TearDown();
    }
    // Stores one profile through the proxy. With id 0 the store picks a free id, while a given id
    // replaces that profile; set("srv.a", "A", 1) therefore overwrites the first one.
    DM_Status set(const std::string &serverId, const std::string &name, uint16_t id = 0, uint8_t master = 0,
                  uint8_t locked = 0)
    {
        PDS_DMProfile p;
        fill(p, serverId, name);
        p.profileId = id;
        p.masterProfile = master;
        p.locked = locked;
        DM_Status st = PDS_DMSettingSvc_setProfilebyID(proxy_, &p);
        last_ = st == 0 ? p.profileId : 0;
        // This has to be read before the clear below, which would make both pointers useless as
        // evidence. Null in both means the proxy gave the strings away.
        movedOut_ = p.pwcServerID == nullptr && p.pwcProfileName == nullptr;
        PDS_DMProfile_clear(&p);
        return st;
    }
    // A fixed order and hex values make two snapshots comparable as plain strings, so a rollback
    // can be checked byte for byte.
    std::string rows() { return sql("select path, keyId, hex(value) from registry_table order by path, keyId;"); }
    PDS_DMSettingSvc *proxy_ = nullptr;
    uint16_t last_ = 0;
    bool movedOut_ = false;
};

TEST_F(Proxy, ANewProfileGetsItsRightsAndAReplacementNone)
{
    ASSERT_EQ(set("srv.a", "A"), 0u);
    EXPECT_TRUE(movedOut_) << "server id and name moved into the rights request";
    ASSERT_EQ(set("srv.m", "M", 0, 1), 0u);
    ASSERT_EQ(set("srv.a", "A", 1), 0u);
    EXPECT_FALSE(movedOut_);
    // Three stores made two rights requests: the third replaced profile 1 and asked for none. The
    // master flag turned the second into a bootstrap request.
    ASSERT_EQ(g_rights.size(), 2u);
    EXPECT_EQ(g_rights[0].id, PDS_DMSETTING_ACL_ADD);
    EXPECT_EQ(g_rights[0].serverId, "srv.a");
    EXPECT_EQ(g_rights[0].name, "A");
    EXPECT_EQ(g_rights[1].id, PDS_DMSETTING_ACL_BOOTSTRAP);
    EXPECT_EQ(g_rights[1].w4, 0u);

    PDS_DMProfile *p = nullptr;
    ASSERT_EQ(PDS_DMSettingSvc_getProfilebyID(proxy_, 2, &p), 0u);
    EXPECT_EQ(narrow(p->pwcServerID), "srv.m");
    PDS_DMSettingSvc_DestroyProfile(p);
    g_requests.clear();
    for (uint32_t id : {0u, 6u})
        EXPECT_EQ(PDS_DMSettingSvc_getProfilebyID(proxy_, id, &p), PDS_DMPROFILE_E_NOT_FOUND);
    // Ids 0 and 6 are turned down inside the proxy, so no request reaches the server.
    EXPECT_TRUE(g_requests.empty());
    PDS_DMProfileInfoList *infos = nullptr;
    ASSERT_EQ(PDS_DMSettingSvc_getAllProfileInfo(proxy_, 2, &infos), 0u);
    EXPECT_EQ(infos->count, 2u);
    PDS_DMSettingSvc_DestroyAllProfileInfo(infos);
    PDS_DMProfileList *list = nullptr;
    EXPECT_EQ(PDS_DMSettingSvc_getAllProfiles(proxy_, 0, &list), PDS_DMPROFILE_E_NONE);
    EXPECT_EQ(list, nullptr);
}

// A new profile is kept when its rights request succeeds. The three ways to fail, by error kind,
// by status in word 0 and by silence, must leave the rows as they were.
TEST_F(Proxy, FailedRightsLeaveNoAccountBehind)
{
    ASSERT_EQ(set("srv.a", "A"), 0u);
    std::string before = rows();
    // The engine and the DM server service answer 0x700B with the status in
    // word 0; an error answer says it by its kind.
    for (uint16_t kind : {uint16_t{PPMS_EVT_ERROR_ANSWER}, uint16_t{PPMS_EVT_ANSWER}}) {
        g_rightsKind = kind;
        g_rightsStatus = 0x4010099;
        EXPECT_EQ(set("srv.b", "B"), 0x4010099u) << kind;
        EXPECT_EQ(rows(), before) << kind;
    }
    g_rightsKind = PPMS_EVT_ERROR_ANSWER;
    g_rightsStatus = 0;
    g_rightsAnswered = false;
    EXPECT_NE(set("srv.b", "B"), 0u) << "a rights request without an answer failed";
    EXPECT_EQ(rows(), before);
    g_rightsAnswered = true;
    EXPECT_EQ(set("srv.b", "B"), 0u);
    // The failed attempts used up no id: after profile 1 the next one stored still gets 2.
    EXPECT_EQ(last_, 2);
}

TEST_F(Proxy, DeletingPurgesTheQueueAndARefusalRollsBack)
{
    ASSERT_EQ(set("srv.a", "A"), 0u);
    // The last argument sets the lock, so profile 2 is the one that refuses deletion.
    ASSERT_EQ(set("srv.l", "L", 0, 0, 1), 0u);
    PDS_DMSanSessionState state = {};
    state.send = dropEvent;
    for (const char *sid : {"srv.a", "srv.l"}) {
        PDS_ISyncSAN san = {};
        san.serverId = const_cast<PLang_Char *>(sid);
        san.sessionId = 5;
        san.uiMode = PDS_SAN_UI_BACKGROUND;
        ASSERT_EQ(PDS_DMSanSettings_InsertSan(&state, &san), 0u);
    }
    std::string before = rows();
    EXPECT_EQ(PDS_DMSettingSvc_deleteProfilebyID(proxy_, 2), PDS_DMPROFILE_E_LOCKED);
    EXPECT_EQ(rows(), before);
    g_rights.clear();
    ASSERT_EQ(PDS_DMSettingSvc_deleteProfilebyID(proxy_, 1), 0u);
    ASSERT_EQ(g_rights.size(), 1u);
    EXPECT_EQ(g_rights[0].id, PDS_DMSETTING_ACL_BOOTSTRAP);
    EXPECT_EQ(g_rights[0].serverId, "srv.a");
    // Word 4 tells the two uses of the bootstrap request apart: 1 when a profile is deleted, 0
    // when a master profile is stored.
    EXPECT_EQ(g_rights[0].w4, 1u);
    PDS_DMSanInfo entry;
    ASSERT_EQ(PDS_DMSanSettings_getFirstSanInfo(&entry), 0u);
    EXPECT_EQ(entry.profileId, 2) << "only the locked profile's notification is left";
    EXPECT_EQ(PDS_DMSettingSvc_deleteProfilebyID(proxy_, 1), PDS_DMPROFILE_E_NOT_FOUND);
    EXPECT_EQ(PDS_DMSettingSvc_deleteProfilebyID(proxy_, 9), PDS_DMPROFILE_E_NOT_FOUND);
    // Every path closed its transaction: a new one opens and commits.
    EXPECT_EQ(PDS_DMSettingSvc_beginTransaction(), 0u);
    EXPECT_EQ(PDS_DMSettingSvc_commitTransaction(1), 0u);
    // The commit before this one closed the transaction, so a second commit has nothing to close
    // and must fail.
    EXPECT_NE(PDS_DMSettingSvc_commitTransaction(1), 0u);
}

TEST_F(Proxy, AnEmptyServerCredentialNameIsStoredAsTheServerId)
{
    PDS_DMProfile p;
    fill(p, "srv.e", "E");
    // The name set by fill is freed before it is replaced, otherwise it would leak.
    free(p.pwcServerAuthName);
    p.pwcServerAuthName = ustr("");
    ASSERT_EQ(PDS_DMSettingSvc_setProfilebyID(proxy_, &p), 0u);
    PDS_DMProfile_clear(&p);
    PDS_DMProfile *got = nullptr;
    ASSERT_EQ(PDS_DMSettingSvc_getProfilebyID(proxy_, 1, &got), 0u);
    EXPECT_EQ(narrow(got->pwcServerAuthName), "srv.e");
    PDS_DMSettingSvc_DestroyProfile(got);
}

} // namespace

namespace {

struct Rename {
    std::string oldId, newId, name;
    uintptr_t id;
};
std::vector<Rename> g_renames;
int g_renameMode = 0; // 0 answer 0x700B with word 0 = 0, 1 answer 0x700C 0x4010077, 2 no answer

// Replaces the whole handler for the rename test. Words 0, 1 and 3 are strings it owns and frees,
// while word 2 is the profile id and must not be freed.
DM_Status serveRename(PPMS_IPlugin *, PPMS_SvrSvcEvent *req)
{
    PLang_UChar *w[] = {reinterpret_cast<PLang_UChar *>(req->payload[0]),
                        reinterpret_cast<PLang_UChar *>(req->payload[1]),
                        reinterpret_cast<PLang_UChar *>(req->payload[3])};
    g_renames.push_back({narrow(w[0]), narrow(w[1]), narrow(w[2]), req->payload[2]});
    for (PLang_UChar *s : w)
        free(s);
    if (g_renameMode != 2) {
        PPMS_SvrSvcEvent *a =
            PPMS_SvrSvcEvent_create(g_renameMode == 1 ? PPMS_EVT_ERROR_ANSWER : PPMS_EVT_ANSWER, req->eventId, 1);
        a->sequence = req->sequence;
        a->payload[0] = g_renameMode == 1 ? 0x4010077u : 0u;
        PPMS_ISvrSession *session = nullptr;
        PPMS_ISvrSession_getSession(&session);
        PPMS_ISvrSession_sendReq(session, a, nullptr, nullptr, nullptr);
    }
    PPMS_SvrSvcEvent_destroy(req);
    return 0;
}

// One request is made per mode. The error status comes back unchanged as 0x4010077, and for the
// missing answer the test asks just for some failure.
TEST_F(Proxy, RenamingTheServerInTheAclsAnswersWhatCameBackAndFailsWithoutAnAnswer)
{
    dmtest::setHandler(PPMS_PLUGIN_DMSVRSVC, serveRename);
    PDS_DMProfile p;
    fill(p, "srv.new", "N");
    p.profileId = 3;
    PLang_UChar *old = ustr("srv.old");
    g_renames.clear();
    struct Case {
        int mode;
        bool ok;
    } cases[] = {{0, true}, {1, false}, {2, false}};
    for (const Case &c : cases) {
        g_renameMode = c.mode;
        DM_Status st = PDS_DMSettingSvc_updateAclServerID(proxy_, &p, old);
        EXPECT_EQ(st == 0, c.ok) << c.mode;
        if (c.mode == 1) {
            EXPECT_EQ(st, 0x4010077u);
        }
    }
    ASSERT_EQ(g_renames.size(), 3u);
    EXPECT_EQ(g_renames[0].oldId, "srv.old");
    EXPECT_EQ(g_renames[0].newId, "srv.new");
    EXPECT_EQ(g_renames[0].name, "N");
    EXPECT_EQ(g_renames[0].id, 3u);
    // The handler has freed the strings of three requests by now, so the request must have carried
    // copies and not the pointers of p.
    EXPECT_EQ(narrow(p.pwcServerID), "srv.new") << "the caller's record keeps its strings";
    free(old);
    PDS_DMProfile_clear(&p);
}

} // namespace
