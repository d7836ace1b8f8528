// The settings server's requests sent synchronously through the framework
// to service 0x4010002, answered on the session that carried them.
#include <map>

#include "PDS_DMSettingSvrSvcHandler.h"
#include "PLang_Status.h"
#include "PPMS_ISvrContext.h"
#include "dmsettings_fixture.hpp"

namespace {

using dmset::fill;
using dmset::narrow;
using dmset::ustr;

DM_Status serve(PPMS_IPlugin *self, PPMS_SvrSvcEvent *req)
{
    return PDS_DMSettingSvrSvcHandler_handleEvent(self, req); // the sender frees req
}

// Callback of the session for events handed to it; it has to destroy them. The answers that the
// tests inspect come back through the reply argument of send instead.
DM_Status ignore(void *, PPMS_SvrSvcEvent *ev)
{
    PPMS_SvrSvcEvent_destroy(ev);
    return 0;
}

// Sends requests the way a client would: request() sends on app_, serve passes the event to the
// real handler, and the answer comes back before send returns. Because of that, tests can pass
// pointers to objects on their own stack.
class Handler : public dmset::Store {
protected:
    void SetUp() override
    {
        dmset::Store::SetUp();
        // Has to follow the base SetUp, which resets the services.
        dmtest::setHandler(PPMS_PLUGIN_DMSVRSVC, serve);
        PPMS_ISvrContext *server = nullptr;
        PPMS_ISvrMgr_getSvr(svrMgr_, PPMS_PLUGIN_DMSVR, &server);
        ASSERT_NE(server, nullptr);
        // The session belongs to the service manager of the DM server's own context, so the server
        // must already be running; the base SetUp has started it.
        ASSERT_EQ(PPMS_ISvrSvcMgr_createSession(server->pluginContext->svcMgr, PPMS_PLUGIN_DMSVR,
                                                PPMS_PLUGIN_DMSVRSVC, ignore, nullptr, &app_),
                  0u);
    }
    void TearDown() override
    {
        // Closed while the server still runs, because the base TearDown stops it.
        PPMS_IAppSession_close(app_);
        dmset::Store::TearDown();
    }
    // The answer's kind and words; the caller frees what they carry.
    struct Answer {
        uint16_t kind = 0;
        uintptr_t w[3] = {};
    };
    // word0 is a plain number or the address of a structure, depending on the request. Without a
    // reply the zeroed Answer is returned.
    Answer request(uint32_t id, uintptr_t word0)
    {
        PPMS_SvrSvcEvent *req = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, id, 1);
        req->payload[0] = word0;
        PPMS_SvrSvcEvent *reply = nullptr;
        Answer a;
        EXPECT_EQ(PPMS_IAppSession_send(app_, req, nullptr, nullptr, nullptr, &reply), 0u) << id;
        if (reply == nullptr)
            return a;
        PPMS_SvrSvcEvent_destroy(req);
        EXPECT_EQ(reply->eventId, id);
        a.kind = reply->type;
        // The words are copied out before the reply is destroyed. Pointers among them stay valid
        // and now belong to the caller.
        memcpy(a.w, reply->payload, sizeof a.w);
        PPMS_SvrSvcEvent_destroy(reply);
        return a;
    }
    // A failed request is answered with the error kind and has its status in word 0, where a
    // successful store has 0.
    void expectFailure(uint32_t id, uintptr_t word0, DM_Status status)
    {
        Answer a = request(id, word0);
        EXPECT_EQ(a.kind, PPMS_EVT_ERROR_ANSWER) << id;
        EXPECT_EQ(a.w[0], status) << id;
    }
    // Gives the stored value of key 34 for one profile as hex, so two states can be compared as
    // text.
    std::string blob(int id)
    {
        return sql("select hex(value) from registry_table where path='" + settingsPath("/" + std::to_string(id)) +
                   "' and keyId=34;");
    }
    PPMS_IAppSession *app_ = nullptr;
};

TEST_F(Handler, ProfilesRoundTripThroughTheRequests)
{
    PDS_DMProfile p;
    fill(p, "srv.one", "One");
    Answer a = request(PDS_DMSETTING_SET_PROFILE, reinterpret_cast<uintptr_t>(&p));
    EXPECT_EQ(a.kind, PPMS_EVT_ANSWER);
    EXPECT_EQ(a.w[0], 0u);
    EXPECT_EQ(a.w[1], 1u);
    // The first store wrote the new id into p, so sending the same structure again replaces
    // profile 1 and the is-new word turns from 1 to 0.
    a = request(PDS_DMSETTING_SET_PROFILE, reinterpret_cast<uintptr_t>(&p));
    EXPECT_EQ(a.w[1], 0u) << "the second store replaced profile 1";
    PDS_DMProfile_clear(&p);

    a = request(PDS_DMSETTING_GET_PROFILE, 1);
    ASSERT_EQ(a.kind, PPMS_EVT_ANSWER);
    auto *got = reinterpret_cast<PDS_DMProfile *>(a.w[1]);
    EXPECT_EQ(narrow(got->pwcServerID), "srv.one");
    EXPECT_EQ(narrow(got->pwcServerNonce), "snonce");
    EXPECT_EQ(got->profileIdWords[1], 1u);
    PDS_DMProfile_destroy(got);

    a = request(PDS_DMSETTING_GET_ALL_INFO, PDS_DMPROFILE_SELECT_ALL);
    ASSERT_EQ(a.kind, PPMS_EVT_ANSWER);
    auto *infos = reinterpret_cast<PDS_DMProfileInfoList *>(a.w[1]);
    ASSERT_EQ(infos->count, 1u);
    EXPECT_EQ(narrow(infos->profiles[0]->pwcClientAuthSecret), "clipass");
    PDS_DMSettingSvc_DestroyAllProfileInfo(infos);

    a = request(PDS_DMSETTING_GET_ALL, 1);
    ASSERT_EQ(a.kind, PPMS_EVT_ANSWER);
    auto *list = reinterpret_cast<PDS_DMProfileList *>(a.w[1]);
    ASSERT_EQ(list->count, 1u);
    // This list leaves the nonce out: it is null here although fill() stored "cnonce". The two
    // kinds of list also have different destroy functions.
    EXPECT_EQ(list->profiles[0]->pwcClientNonce, nullptr);
    PDS_DMSettingSvc_DestroyAllProfiles(list);
    expectFailure(PDS_DMSETTING_GET_ALL, 0, PDS_DMPROFILE_E_NONE);

    a = request(PDS_DMSETTING_DEL_PROFILE, 1);
    ASSERT_EQ(a.kind, PPMS_EVT_ANSWER);
    // Deleting hands back the server id and the name of the removed profile as two separate
    // strings, each freed by the caller.
    EXPECT_EQ(narrow(reinterpret_cast<PLang_UChar *>(a.w[1])), "srv.one");
    EXPECT_EQ(narrow(reinterpret_cast<PLang_UChar *>(a.w[2])), "One");
    free(reinterpret_cast<void *>(a.w[1]));
    free(reinterpret_cast<void *>(a.w[2]));

    // With the profile gone, requests for one id answer "not found" while a list request answers
    // "none". A null profile pointer is also answered with "not found".
    expectFailure(PDS_DMSETTING_GET_PROFILE, 1, PDS_DMPROFILE_E_NOT_FOUND);
    expectFailure(PDS_DMSETTING_DEL_PROFILE, 1, PDS_DMPROFILE_E_NOT_FOUND);
    expectFailure(PDS_DMSETTING_GET_ALL_INFO, 2, PDS_DMPROFILE_E_NONE);
    expectFailure(PDS_DMSETTING_SET_PROFILE, 0, PDS_DMPROFILE_E_NOT_FOUND);
}

TEST_F(Handler, TheApplicationsFormIsCheckedAndCompletedBeforeItIsStored)
{
    // Each case breaks one rule and is otherwise acceptable, so the expected status identifies the
    // check that refused it. The strings of 32 characters are too long.
    struct Case {
        const char *what;
        std::string serverId, name, address;
        DM_Status expected;
    } cases[] = {
        {"name too long", "srv", std::string(32, 'n'), "http://a", PDS_DMPROFILE_E_TOO_LONG},
        {"server id too long for the queue", std::string(32, 's'), "N", "http://a", PDS_DMPROFILE_E_TOO_LONG},
        {"forbidden character", "srv&x", "N", "http://a", PDS_DMPROFILE_E_BAD_CHAR},
        {"no address", "srv", "N", "", PDS_DMPROFILE_E_MISSING},
    };
    for (const Case &c : cases) {
        PDS_DMProfileInfo info = {};
        info.pwcServerID = ustr(c.serverId);
        info.pwcProfileName = ustr(c.name);
        info.pwcServerAddress = ustr(c.address);
        expectFailure(PDS_DMSETTING_SET_FROM_APP, reinterpret_cast<uintptr_t>(&info), c.expected);
        EXPECT_EQ(info.profileId, 0) << c.what;
        PDS_DMProfileInfo_clear(&info);
        // The registry was empty at the start and has to stay so after every refused form. The
        // line break in the expected text comes from the command line tool's output.
        EXPECT_EQ(sql("select count(*) from registry_table;"), "0\n") << c.what;
    }
    expectFailure(PDS_DMSETTING_SET_FROM_APP, 0, PDS_DMPROFILE_E_NOT_FOUND);

    // An empty server credential name becomes the server id; node names,
    // port and types get their defaults.
    PDS_DMProfileInfo info = {};
    info.pwcServerID = ustr("srv.app");
    info.pwcProfileName = ustr("App");
    info.pwcServerAddress = ustr("http://127.0.0.1:8080/dm");
    info.pwcServerAuthName = ustr("");
    info.pwcClientAuthSecret = ustr("pw");
    info.enabled = 1;
    info.allowBackgroundUIMode = 2;
    Answer a = request(PDS_DMSETTING_SET_FROM_APP, reinterpret_cast<uintptr_t>(&info));
    ASSERT_EQ(a.kind, PPMS_EVT_ANSWER);
    // Only the low byte of the word is compared as the is-new flag: 1 for this first store, 0 for
    // the replacement below.
    EXPECT_EQ(a.w[1] & 0xFF, 1u);
    // The new id is written into the sender's own form, which is what makes the next request with
    // the same form a replacement.
    EXPECT_EQ(info.profileId, 1);
    a = request(PDS_DMSETTING_GET_PROFILE, 1);
    ASSERT_EQ(a.kind, PPMS_EVT_ANSWER);
    auto *got = reinterpret_cast<PDS_DMProfile *>(a.w[1]);
    EXPECT_EQ(narrow(got->pwcServerAuthName), "srv.app");
    // The client name was left null and the server name was an empty string; both are filled in
    // from the server id.
    EXPECT_EQ(narrow(got->pwcClientAuthName), "srv.app");
    EXPECT_EQ(narrow(got->pwcServerPort), "80");
    EXPECT_EQ(narrow(got->pwcAccountNodeName), "profile1");
    EXPECT_EQ(narrow(got->pwcAddrNodeName), "SvrAddr");
    EXPECT_EQ(narrow(got->pwcPortNodeName), "Port");
    EXPECT_EQ(got->serverAuthType, 2u);
    EXPECT_EQ(got->allowBackgroundUIMode, 2u);
    EXPECT_EQ(got->proxyId, 1);
    PDS_DMProfile_destroy(got);

    // A replacement keeps what the form does not carry.
    std::string before = blob(1);
    free(info.pwcProfileName);
    info.pwcProfileName = ustr("Renamed");
    a = request(PDS_DMSETTING_SET_FROM_APP, reinterpret_cast<uintptr_t>(&info));
    ASSERT_EQ(a.kind, PPMS_EVT_ANSWER);
    EXPECT_EQ(a.w[1] & 0xFF, 0u);
    EXPECT_NE(blob(1), before);
    a = request(PDS_DMSETTING_GET_PROFILE, 1);
    got = reinterpret_cast<PDS_DMProfile *>(a.w[1]);
    EXPECT_EQ(narrow(got->pwcProfileName), "Renamed");
    EXPECT_EQ(narrow(got->pwcAddrNodeName), "SvrAddr");
    PDS_DMProfile_destroy(got);
    // A second new profile with the same server id is a duplicate.
    info.profileId = 0;
    expectFailure(PDS_DMSETTING_SET_FROM_APP, reinterpret_cast<uintptr_t>(&info), PDS_DMPROFILE_E_DUP_SERVERID);
    PDS_DMProfileInfo_clear(&info);
    // An event id the handler does not know still gets an error answer, and request() checks that
    // the answer carries the same id.
    expectFailure(99, 0, PLANG_E_INVALID);
}

} // namespace
