// The real FOTA server service behind a running DM server over a fresh
// registry, driven without the DM thread: the application side is an app
// session that records what the service sends, the FOTA porting adaptor a
// recording double (fotasvr_doubles.cpp).
#pragma once
#include <string>
#include <vector>

#include "PDS_FOTASettingSvrSvcHandler.h"
#include "PDS_FOTASvrSvc.h"
#include "PIO_File.h"
#include "PPMS_ISvrContext.h"
#include "dmsettings_fixture.hpp"

namespace fotasvr {

using dmset::narrow;
using dmset::ustr;

// What the double of the porting adaptor saw and answers.
struct Adaptor {
    std::vector<std::string> calls; // "start <path>", "status", "reset", "clear", ...
    uint32_t updateCode = 200;
};
Adaptor &adaptor();
// The running service (created by the test's data-services module).
PDS_FOTASvrSvc *service();

// One event the application side received; the texts it carried.
struct Sent {
    uint16_t kind = 0;
    uint32_t id = 0;
    uintptr_t w[8] = {};
    std::vector<std::string> texts;
};

inline std::vector<uint32_t> idsOf(const std::vector<Sent> &sent)
{
    std::vector<uint32_t> ids;
    for (const Sent &s : sent)
        ids.push_back(s.id);
    return ids;
}

class Service : public dmset::Store {
protected:
    void SetUp() override;
    void TearDown() override;
    // Handles what is queued on the DM server, as the DM thread would.
    void pump()
    {
        for (int i = 0; i < 200 && q_cnt(&server_->eventQueue) > 0; ++i)
            PPMS_ISvrContext_handleEvent(server_);
    }
    // Posts a request from the application side and handles it.
    void post(uint32_t id, std::initializer_list<uintptr_t> words = {})
    {
        PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, id, 4);
        size_t i = 0;
        for (uintptr_t w : words)
            ev->payload[i++] = w;
        ASSERT_EQ(PPMS_IAppSession_sendReq(app_, ev, PPMS_ISvrSvc_serializeSvrSvcEvent,
                                           PPMS_ISvrSvc_destorySvrSvcEvent, nullptr),
                  0u);
        pump();
    }
    // A package as the FUMO object stores it (package `id` rewritten, or a
    // new one for 0), with a pending request when asked; its id.
    uint16_t storePackage(uint32_t execType, uint32_t state, bool pending, const std::string &node = "FwPkg1",
                          const std::string &pkgPath = "", uint16_t id = 0);
    // Package 1 as the cases of a table start from.
    void resetPackage1(uint32_t execType, uint32_t state, const std::string &node = "FwPkg1",
                       const std::string &pkgPath = "")
    {
        storePackage(execType, state, true, node, pkgPath, package1Exists() ? 1 : 0);
    }
    bool package1Exists()
    {
        PDS_FOTAPkgInfo *p = package(1);
        PDS_FotaSettingSvc_DestroyPkgInfo(p);
        return p != nullptr;
    }
    PDS_FOTAPkgInfo *package(uint16_t id)
    {
        PDS_FOTAPkgInfo *p = nullptr;
        PDS_FOTASettingSvc_getPkgInfo(settings_, id, &p);
        return p;
    }
    bool hasPending(uint16_t id)
    {
        PDS_FOTAPendingReq *q = nullptr;
        DM_Status st = PDS_FOTASettingSvc_getPendingReq(settings_, id, &q);
        PDS_FotaSettingSvc_DestroyPendingReq(q);
        return st == 0;
    }
    uint32_t stateOf(uint16_t id)
    {
        PDS_FOTAPkgInfo *p = package(id);
        uint32_t s = p != nullptr ? p->ePkgState : 99;
        PDS_FotaSettingSvc_DestroyPkgInfo(p);
        return s;
    }
    std::vector<Sent> take()
    {
        std::vector<Sent> out;
        out.swap(sent_);
        return out;
    }
    std::string data(const char *name)
    {
        PLang_Char *p = nullptr;
        PIO_DataDir_getPath(name, &p);
        std::string out = p != nullptr ? p : "";
        free(p);
        return out;
    }
    static DM_Status record(void *self, PPMS_SvrSvcEvent *ev);

    PPMS_ISvrContext *server_ = nullptr;
    PPMS_IAppSession *app_ = nullptr;
    PDS_FOTASettingSvc *settings_ = nullptr;
    std::vector<Sent> sent_;
};

} // namespace fotasvr
