// The DM server service's dispatcher behind plug-in 0x4010002: log
// information through a nested settings request, refused parsed
// notifications and ids that are not its own.
#include <vector>

#include "PDS_DMSvrSvc.h"
#include "PLang_Status.h"
#include "PPMS_ISvrContext.h"
#include "dmsettings_fixture.hpp"

namespace {

using dmset::fill;
using dmset::narrow;

struct Seen {
    uint16_t kind;
    uint32_t id;
    uintptr_t word0;
};
std::vector<Seen> g_seen;

DM_Status dispatch(PPMS_IPlugin *self, PPMS_SvrSvcEvent *req) { return PDS_DMSvrSvc_handleEventImpl(self, req); }

DM_Status collect(void *, PPMS_SvrSvcEvent *ev)
{
    g_seen.push_back({ev->type, ev->eventId, ev->payload[0]});
    PPMS_SvrSvcEvent_destroy(ev);
    return 0;
}

class SvrSvc : public dmset::Store {
protected:
    void SetUp() override
    {
        dmset::Store::SetUp();
        g_seen.clear();
        dmtest::setHandler(PPMS_PLUGIN_DMSVRSVC, dispatch);
        PPMS_ISvrContext *server = nullptr;
        PPMS_ISvrMgr_getSvr(svrMgr_, PPMS_PLUGIN_DMSVR, &server);
        ASSERT_NE(server, nullptr);
        ASSERT_EQ(PPMS_ISvrSvcMgr_createSession(server->pluginContext->svcMgr, PPMS_PLUGIN_DMSVR,
                                                PPMS_PLUGIN_DMSVRSVC, collect, nullptr, &app_),
                  0u);
    }
    void TearDown() override
    {
        PPMS_IAppSession_close(app_);
        dmset::Store::TearDown();
    }
    // Sends synchronously; the reply (or null) is the caller's.
    PPMS_SvrSvcEvent *send(uint32_t id, uintptr_t word0)
    {
        PPMS_SvrSvcEvent *req = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, id, 1);
        req->payload[0] = word0;
        PPMS_SvrSvcEvent *reply = nullptr;
        PPMS_IAppSession_send(app_, req, nullptr, nullptr, nullptr, &reply);
        return reply;
    }
    PPMS_IAppSession *app_ = nullptr;
};

TEST_F(SvrSvc, LogInformationComesFromTheProfileThroughANestedRequest)
{
    PDS_DMProfile p;
    fill(p, "srv.log", "Log");
    p.lastSessionStatus = 200;
    p.lastSessionResultDetail = 3;
    p.lastSessionStartTime = 1000;
    p.lastSessionEndTime = 2000;
    int32_t isNew = 0;
    ASSERT_EQ(PDS_DMSettingSvrSvc_setProfile(&p, &isNew), 0u);
    PDS_DMProfile_clear(&p);

    PPMS_SvrSvcEvent *reply = send(PDS_DMSVRSVC_LOGINFO, 1);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type, PPMS_EVT_ANSWER);
    EXPECT_EQ(reply->eventId, PDS_DMSVRSVC_LOGINFO);
    auto *info = reinterpret_cast<PDS_DMSvrSvcLogInfo *>(reply->payload[1]);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->profileId, 1u);
    EXPECT_EQ(narrow(info->pwcServerID), "srv.log");
    EXPECT_EQ(narrow(info->pwcProfileName), "Log");
    EXPECT_EQ(info->lastSessionStatus, 200u);
    EXPECT_EQ(info->lastSessionResultDetail, 3u);
    EXPECT_EQ(info->lastSessionStartTime, 1000);
    EXPECT_EQ(info->lastSessionEndTime, 2000);
    PDS_DMSvrSvc_destroyLoginfo(info);
    PPMS_SvrSvcEvent_destroy(reply);
    EXPECT_TRUE(g_seen.empty()) << "nothing strayed to the session's callback";

    reply = send(PDS_DMSVRSVC_LOGINFO, 4);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type, PPMS_EVT_ERROR_ANSWER);
    EXPECT_EQ(reply->payload[0], PDS_DMPROFILE_E_NOT_FOUND);
    PPMS_SvrSvcEvent_destroy(reply);
}

TEST_F(SvrSvc, ParsedNotificationsAreRefusedAndOtherIdsFreed)
{
    // A parsed notification is freed, and nothing is queued.
    auto *san = static_cast<PDS_ISyncSAN *>(calloc(1, sizeof(PDS_ISyncSAN)));
    san->serverId = strdup("srv.log");
    san->message = static_cast<uint8_t *>(malloc(24));
    EXPECT_EQ(send(PDS_DMSVRSVC_PARSEDSAN, reinterpret_cast<uintptr_t>(san)), nullptr);
    EXPECT_EQ(sql("select count(*) from registry_table where path like '%SESSIONMGR';"), "0\n");
    for (uint32_t id : {2007u, 2026u, 2057u})
        EXPECT_EQ(send(id, 0), nullptr) << id;
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(PDS_DMSvrSvc_handleEventImpl(nullptr, nullptr), 1u);
}

} // namespace
