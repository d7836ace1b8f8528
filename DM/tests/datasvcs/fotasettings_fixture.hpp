// The FOTA settings server's requests sent synchronously through the
// framework to service 0x4020001 over a fresh registry, and the stored
// records read back with the sqlite3 tool.
#pragma once
#include <string>

#include "PDS_FOTASettingSvrSvcHandler.h"
#include "PLang_Status.h"
#include "PPMS_ISvrContext.h"
#include "dmsettings_fixture.hpp"

namespace fotaset {

using dmset::narrow;
using dmset::ustr;

// The answer's kind and words; the caller frees what they carry.
struct Answer {
    // Stays 0, like both words, when no reply came back.
    uint16_t kind = 0;
    // In an answer w[0] is 0 and w[1] may point to a record or list; in an error answer w[0] is
    // the status and w[1] is 0.
    uintptr_t w[2] = {};
};

// The rest is appended as it stands, so it needs its own slash: path("/1") is package 1's folder,
// path() the folder that holds the id keys.
inline std::string path(const std::string &rest = "")
{
    return "./16777216/16908288/FOTASettings/PACKAGEDATA" + rest;
}

class Requests : public dmset::Store {
protected:
    static DM_Status serve(PPMS_IPlugin *self, PPMS_SvrSvcEvent *req)
    {
        return PDS_FOTASettingSvrSvcHandler_handleEvent(self, req); // the sender frees req
    }
    static DM_Status ignore(void *, PPMS_SvrSvcEvent *ev)
    {
        PPMS_SvrSvcEvent_destroy(ev);
        return 0;
    }
    // The base set-up must come first, because openSession looks up the running server through
    // svrMgr_.
    void SetUp() override
    {
        dmset::Store::SetUp();
        openSession();
    }
    void TearDown() override
    {
        PPMS_IAppSession_close(app_);
        dmset::Store::TearDown();
    }
    // The restart test calls this a second time, as app_ belongs to the server it has stopped. It
    // returns void because the ASSERT macros need that.
    void openSession()
    {
        dmtest::setHandler(PPMS_PLUGIN_FOTASVRSVC, serve);
        PPMS_ISvrContext *server = nullptr;
        PPMS_ISvrMgr_getSvr(svrMgr_, PPMS_PLUGIN_DMSVR, &server);
        ASSERT_NE(server, nullptr);
        ASSERT_EQ(PPMS_ISvrSvcMgr_createSession(server->pluginContext->svcMgr, PPMS_PLUGIN_DMSVR,
                                                PPMS_PLUGIN_FOTASVRSVC, ignore, nullptr, &app_),
                  0u);
    }
    Answer request(uint32_t id, uintptr_t word0 = 0, uintptr_t word1 = 0)
    {
        PPMS_SvrSvcEvent *req = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, id, 2);
        req->payload[0] = word0;
        req->payload[1] = word1;
        PPMS_SvrSvcEvent *reply = nullptr;
        Answer a;
        // The send is synchronous: the reply is set on return, and both events are then destroyed
        // here.
        EXPECT_EQ(PPMS_IAppSession_send(app_, req, nullptr, nullptr, nullptr, &reply), 0u) << id;
        PPMS_SvrSvcEvent_destroy(req);
        if (reply == nullptr)
            return a;
        EXPECT_EQ(reply->eventId, id);
        a.kind = reply->type;
        // The words are copied out before the reply goes; data behind w[1] outlives it and belongs
        // to the caller.
        memcpy(a.w, reply->payload, sizeof a.w);
        PPMS_SvrSvcEvent_destroy(reply);
        return a;
    }
    // Note the order: word1 comes last, after the expected status, unlike in request().
    void expectFailure(uint32_t id, uintptr_t word0, DM_Status status, uintptr_t word1 = 0)
    {
        Answer a = request(id, word0, word1);
        EXPECT_EQ(a.kind, PPMS_EVT_ERROR_ANSWER) << id;
        EXPECT_EQ(a.w[0], status) << id;
        EXPECT_EQ(a.w[1], 0u) << id;
    }
    void expectDone(uint32_t id, uintptr_t word0, uintptr_t word1 = 0)
    {
        Answer a = request(id, word0, word1);
        EXPECT_EQ(a.kind, PPMS_EVT_ANSWER) << id;
        EXPECT_EQ(a.w[0], 0u) << id;
    }
    // Stores the package through request 3039; its id (0 on failure).
    uint16_t store(PDS_FOTAPkgInfo &p)
    {
        // The handler gets the address of p itself and writes a new id into p.usPkgID. An id of 0
        // adds a package, another id updates that one. The strings stay the caller's.
        Answer a = request(PDS_FOTASettingSvc_SET_PKGINFO_REQ, reinterpret_cast<uintptr_t>(&p));
        EXPECT_EQ(a.kind, PPMS_EVT_ANSWER) << std::hex << a.w[0];
        return a.kind == PPMS_EVT_ANSWER ? p.usPkgID : 0;
    }
    uint16_t storeNew(const std::string &name)
    {
        PDS_FOTAPkgInfo p = {};
        p.pkgName = ustr(name);
        p.deferralTime = PDS_FOTASETTING_NEW_DEFERRAL;
        uint16_t id = store(p);
        free(p.pkgName);
        return id;
    }
    // The package's record, read through request 3038 (null on failure).
    PDS_FOTAPkgInfo *get(uint16_t id)
    {
        // The caller frees the record with PDS_FotaSettingSvc_DestroyPkgInfo.
        Answer a = request(PDS_FOTASettingSvc_GET_PKGINFO_REQ, id);
        return a.kind == PPMS_EVT_ANSWER ? reinterpret_cast<PDS_FOTAPkgInfo *>(a.w[1]) : nullptr;
    }
    // The stored record as hex, without the tool's line end.
    std::string blob(int id)
    {
        std::string hex = sql("select hex(value) from registry_table where path='" + path("/" + std::to_string(id)) +
                              "' and keyId=1;");
        if (!hex.empty() && hex.back() == '\n')
            hex.pop_back();
        return hex;
    }
    // The count keeps the tool's line end, so it serves to compare the table before and after a
    // step.
    std::string rows() { return sql("select count(*) from registry_table;"); }
    PPMS_IAppSession *app_ = nullptr;
};

} // namespace fotaset
