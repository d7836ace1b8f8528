// The FOTA app-tools agent's test fixture: recording stand-ins of the
// integration layer and the client adaptor (fotaapp_doubles.cpp), and a
// FOTA server service stand-in that records what the FOTA service proxy
// sends and routes the setting requests to the real FOTA settings server
// over a fresh registry.
#pragma once
#include <cstdlib>
#include <string>
#include <vector>

#include "JniAppAdaptor.h"
#include "PDS_DMAppToolsAgent.h"
#include "PDS_FOTASettingSvrSvcHandler.h"
#include "PDS_FotaAppToolsAgent.h"
#include "PLang_Status.h"
#include "PPMS_ISvrContext.h"
#include "dmsettings_fixture.hpp"

// The FOTA server service's class, a double here.
extern "C" DM_Status PDS_FOTASvrSvc_getClassInfo(DM_PBase_ClassInfo **out);

namespace fotaapp {

struct Offer {
    uint32_t code, group, eventId; // eventId 0: no data
    uint8_t error;
};

struct Sent {
    uint32_t coreEventId;
    bool hasRecord;
    PDS_PendingReqInfo info;
};

// What the stand-ins saw; reset by each test.
struct Seen {
    std::vector<Offer> offers;     // handleFOTAResponse
    std::vector<Sent> sent;        // DMClientAdaptor_sendResp
    std::vector<uint32_t> freed;   // PDS_DMMemory_destroyBaseEvent, by event id
    std::vector<uint32_t> offered; // handleFotaRequest, by command code
    uint32_t takeCommand = 0;      // the code handleFotaRequest takes, 0 none
    int inits = 0, uninits = 0;
    void *initService = nullptr, *initSetting = reinterpret_cast<void *>(1);
    bool failSettingProxy = false;
};
extern Seen g_seen;

using dmset::ustr;

struct Arrival {
    uint16_t kind;
    uint32_t id;
    uintptr_t word0, word1, word2;
};

class FotaAgent : public dmset::Store {
protected:
    void SetUp() override
    {
        g_seen = Seen{};
        dmset::Store::SetUp();
        dmtest::setHandler(PPMS_PLUGIN_FOTASVRSVC, [this](PPMS_IPlugin *self, PPMS_SvrSvcEvent *req) {
            bool setting = req->eventId >= PDS_FOTASettingSvc_GET_ALL_PKGINFO_REQ &&
                           req->eventId <= PDS_FOTASettingSvc_DELETE_PKGINFO_REQ;
            if (!setting)
                arrivals_.push_back({req->type, req->eventId, req->payload[0], word(req, 1), word(req, 2)});
            DM_Status st = setting ? PDS_FOTASettingSvrSvcHandler_handleEvent(self, req) : PLANG_OK;
            PPMS_SvrSvcEvent_destroy(req);
            return st;
        });
        PPMS_ISvrMgr_getSvr(svrMgr_, PPMS_PLUGIN_DMSVR, &server_);
        ASSERT_NE(server_, nullptr);
        start();
    }
    void TearDown() override
    {
        stop();
        dmset::Store::TearDown();
    }
    void start()
    {
        ASSERT_EQ(PDS_FOTAFunGroup_createPlugin(PPMS_PLUGIN_FOTAATAPP, &plugin_), 0u);
        agent_ = static_cast<PDS_FotaAppToolsAgent *>(plugin_);
        ASSERT_EQ(PDS_FotaAppToolsAgent_startImpl(agent_), 0u);
    }
    void stop()
    {
        if (agent_ == nullptr)
            return;
        PDS_FotaAppToolsAgent_stopImpl(agent_);
        DM_PBase_Object_destoryInsSelf(agent_);
        agent_ = nullptr;
    }
    // Only the sizes a request was made with are read.
    static uintptr_t word(const PPMS_SvrSvcEvent *ev, int i)
    {
        return ev->eventId == PDS_FOTASVC_HANDLEUSERALERT_RES ? ev->payload[i] : 0;
    }
    void pump()
    {
        for (int i = 0; i < 50 && q_cnt(&server_->eventQueue) > 0; ++i)
            PPMS_ISvrContext_handleEvent(server_);
    }
    // A command event as the FOTA senders post it.
    static PPMS_SvrSvcEvent *commandEvent(uint32_t code, uintptr_t data, uint32_t kind)
    {
        auto *cmd = static_cast<PDS_FOTA_APP_CmdInfo_S *>(calloc(1, sizeof(PDS_FOTA_APP_CmdInfo_S)));
        *cmd = {code, 1, data};
        PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_SERVICE_REQUEST, code, 2);
        ev->payload[PDS_DMATTA_WORD_CLASS] = kind;
        ev->payload[PDS_DMATTA_WORD_RECORD] = reinterpret_cast<uintptr_t>(cmd);
        return ev;
    }
    DM_Status handle(PPMS_SvrSvcEvent *ev)
    {
        DM_Status st = PDS_FotaAppToolsAgent_FotaAppHandler(agent_, ev);
        pump();
        return st;
    }
    DM_Status sendCommand(uint32_t code, uintptr_t data, uint32_t kind = 1)
    {
        return handle(commandEvent(code, data, kind));
    }
    DM_Status userAnswer(uint32_t answer, uint32_t deferral)
    {
        auto *r = static_cast<PDS_FOTA_UserResp_S *>(calloc(1, sizeof(PDS_FOTA_UserResp_S)));
        *r = {answer, deferral};
        return sendCommand(110, reinterpret_cast<uintptr_t>(r));
    }
    DM_Status serviceEvent(uint32_t id, uint16_t type = PPMS_EVT_INDICATION, uintptr_t word0 = 0)
    {
        PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(type, id, 2);
        ev->payload[0] = word0;
        return PDS_FotaAppToolsAgent_FOTASvcCallback(agent_, ev);
    }
    void storePending(const std::string &name, uint32_t dldType, uint32_t state, uint32_t retries)
    {
        PDS_FOTAPkgInfo p = {};
        p.pkgName = ustr(name);
        p.ePkgState = state;
        p.eDldType = dldType;
        ASSERT_EQ(PDS_FOTASettingSvc_setPkgInfo(agent_->settingProxy, &p), 0u);
        free(p.pkgName);
        PDS_FOTAPendingReq q = {};
        q.pkgName = ustr(name);
        q.retryCount = retries;
        q.eDldType = dldType;
        q.usPkgID = p.usPkgID;
        ASSERT_EQ(PDS_FOTASettingSvc_setPendingReq(agent_->settingProxy, p.usPkgID, &q), 0u);
        free(q.pkgName);
    }
    PPMS_ISvrContext *server_ = nullptr;
    PPMS_IPlugin *plugin_ = nullptr;
    PDS_FotaAppToolsAgent *agent_ = nullptr;
    std::vector<Arrival> arrivals_;
};

} // namespace fotaapp
