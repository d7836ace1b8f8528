// The FOTA setting-service proxy: synchronous requests 3037-3044 to the FOTA
// server service, which routes them to the FOTA settings server.
#include "PDS_FOTASettingSvc.h"

#include <cstdlib>
#include <initializer_list>

#include "MHA_ILogger.h"
#include "PDS_FOTASettingSvrSvcHandler.h"
#include "PLang_Status.h"
#include "PPMS_Framework.h"

// One app session to the FOTA server service, over which the functions below make their requests.
// Reads go through fetch, which hands out the record or list; writes and deletes use call and keep
// just the status. createIns gives out a proxy only once its session is open, so call uses the
// session without checking it.
struct PDS_FOTASettingSvc {
    PPMS_IAppSession *session;
};

namespace {

// The outcome of one request. Data can be non-zero together with a failed status, since a normal
// answer may carry both, so whoever takes the reply has to look at both.
struct Reply {
    DM_Status status = PLANG_OK;
    uintptr_t data = 0; // payload word 1 of a 0x700B answer, now the caller's
};

// Sends request `id` and waits for its answer. The receiving service frees
// the request. `errorText` is logged for a 0x700C answer.
Reply call(PDS_FOTASettingSvc *proxy, uint32_t id, std::initializer_list<uintptr_t> payload, const char *errorText)
{
    Reply r;
    // Two words are the most a request here uses: setPendingReq fills both, with the id and the
    // record pointer. The copy loop below has no bound of its own, so a longer payload list needs
    // a larger event.
    PPMS_SvrSvcEvent *req = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, id, 2);
    if (req == nullptr) {
        r.status = PDS_FOTASETTINGSVC_E_NO_MEMORY;
        return r;
    }
    uint32_t i = 0;
    for (uintptr_t w : payload)
        req->payload[i++] = w;
    PPMS_SvrSvcEvent *answer = nullptr;
    // This blocks until the answer is there or the send gives up. The status stored here counts
    // only when no answer came; otherwise the answer's type and word 0 decide.
    r.status = PPMS_IAppSession_send(proxy->session, req, PPMS_ISvrSvc_serializeSvrSvcEvent,
                                     PPMS_ISvrSvc_destorySvrSvcEvent, PPMS_ISvrSvc_deserializeSvrSvcEvent, &answer);
    if (answer == nullptr) {
        // Callers read what a successful call handed out: no answer is no
        // success, whatever the send said.
        if (r.status == PLANG_OK)
            r.status = PPMS_E_NO_REPLY;
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "PDS_FOTASettingSvc: no answer to request %u (0x%x)", id,
               static_cast<unsigned>(r.status));
        return r;
    }
    if (answer->type == PPMS_EVT_ERROR_ANSWER) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "%s", errorText);
        // An error answer without a status is still an error.
        r.status = answer->payload[0] != 0 ? static_cast<DM_Status>(answer->payload[0]) : PLANG_E_INVALID;
    } else if (answer->type == PPMS_EVT_ANSWER) {
        r.status = static_cast<DM_Status>(answer->payload[0]);
        r.data = answer->payload[1];
    } else {
        r.status = PLANG_E_INVALID;
    }
    // Status and data were copied out above. Data is a bare pointer value in a payload word, so
    // the record it names has to be released separately by whoever receives the reply.
    PPMS_SvrSvcEvent_destroy(answer);
    return r;
}

// A read: the record or list goes to *out only with a successful answer
// that carries one.
template <typename T>
DM_Status fetch(PDS_FOTASettingSvc *proxy, uint32_t id, std::initializer_list<uintptr_t> payload, T **out,
                const char *errorText, void (*release)(T *))
{
    // Checked before call, which dereferences the proxy. This is also the answer the agent gets
    // for 101 when it runs without a setting proxy.
    if (proxy == nullptr || out == nullptr)
        return PDS_FOTASETTINGSVC_E_NULL;
    Reply r = call(proxy, id, payload, errorText);
    // On failure *out is left as it was, so callers should set it to null beforehand, as the agent
    // does for its list.
    if (r.status != PLANG_OK) {
        // A failure that still carried data must not leak it.
        if (r.data != 0)
            release(reinterpret_cast<T *>(r.data));
        return r.status;
    }
    // Success without a record is turned into an error, so PLANG_OK from a read means that *out is
    // not null.
    if (r.data == 0)
        return PPMS_E_NULL;
    *out = reinterpret_cast<T *>(r.data);
    return PLANG_OK;
}

// These four give the destroy functions the plain signature that fetch takes for release. Each
// must match the type its request returns, because fetch casts a bare word to T without any check.
void releasePkgList(PDS_FOTAPkgInfoList *l) { PDS_FotaSettingSvc_DestroyAllPkgInfo(l); }
void releasePkg(PDS_FOTAPkgInfo *p) { PDS_FotaSettingSvc_DestroyPkgInfo(p); }
void releasePendingList(PDS_FOTAPendingReqList *l) { PDS_FotaSettingSvc_DestroyAllPendingReq(l); }
void releasePending(PDS_FOTAPendingReq *p) { PDS_FotaSettingSvc_DestroyPendingReq(p); }

DM_Status ignoreEvent(void *, PPMS_SvrSvcEvent *event)
{
    // Only answers that no call waits for arrive here.
    PPMS_SvrSvcEvent_destroy(event);
    return PLANG_OK;
}

} // namespace

extern "C" {

// *out stays null until the session is open; on failure the half-made proxy is freed and the
// session's status returned. The caller ends a proxy with PDS_FOTASettingSvc_destroy.
DM_Status PDS_FOTASettingSvc_createIns(PDS_FOTASettingSvc **out)
{
    if (out == nullptr)
        return 1;
    *out = nullptr;
    auto *proxy = static_cast<PDS_FOTASettingSvc *>(calloc(1, sizeof(PDS_FOTASettingSvc)));
    if (proxy == nullptr) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "Memory allocation failure while creating FOTASettingSvc");
        return 1;
    }
    DM_Status st = PPMS_ISvrSvcMgr_openDMServerSession(PPMS_PLUGIN_FOTASVRSVC, PDS_FOTASettingSvc_handleEvent, proxy,
                                                       &proxy->session);
    if (st != PLANG_OK) {
        free(proxy);
        return st;
    }
    *out = proxy;
    return PLANG_OK;
}

DM_Status PDS_FOTASettingSvc_destroy(PDS_FOTASettingSvc *proxy)
{
    if (proxy == nullptr)
        return PLANG_OK;
    // Closed before the free, because the session was opened with this proxy as its callback
    // context.
    PPMS_IAppSession_close(proxy->session);
    free(proxy);
    return PLANG_OK;
}

DM_Status PDS_FOTASettingSvc_handleEvent(void *context, PPMS_SvrSvcEvent *event) { return ignoreEvent(context, event); }

// On success the list belongs to the caller, who releases it with
// PDS_FotaSettingSvc_DestroyAllPkgInfo.
DM_Status PDS_FOTASettingSvc_getAllPkgInfo(PDS_FOTASettingSvc *proxy, PDS_FOTAPkgInfoList **list)
{
    return fetch(proxy, PDS_FOTASettingSvc_GET_ALL_PKGINFO_REQ, {}, list, "Error has been returned from FOTASVRSVC in PDS_FOTASettingSvc_getAllPkgInfo",
                 releasePkgList);
}

// The id travels in payload word 0. The record handed out is the caller's to release with
// PDS_FotaSettingSvc_DestroyPkgInfo.
DM_Status PDS_FOTASettingSvc_getPkgInfo(PDS_FOTASettingSvc *proxy, uint16_t packageId, PDS_FOTAPkgInfo **package)
{
    return fetch(proxy, PDS_FOTASettingSvc_GET_PKGINFO_REQ, {packageId}, package, "Error recieved while getting package information", releasePkg);
}

// Takes no id and returns the whole list, which the caller must release with
// PDS_FotaSettingSvc_DestroyAllPendingReq, as settingCommand does once it has its summary.
DM_Status PDS_FOTASettingSvc_getAllPendingReq(PDS_FOTASettingSvc *proxy, PDS_FOTAPendingReqList **list)
{
    return fetch(proxy, PDS_FOTASettingSvc_GET_ALL_PENDINGREQ_REQ, {}, list, "error occured from FOTASVRSVC in PDS_FOTASettingSvc_getAllPendingReq",
                 releasePendingList);
}

DM_Status PDS_FOTASettingSvc_getPendingReq(PDS_FOTASettingSvc *proxy, uint16_t packageId,
                                           PDS_FOTAPendingReq **request)
{
    return fetch(proxy, PDS_FOTASettingSvc_GET_PENDINGREQ_REQ, {packageId}, request,
                 "error has been recieved from FOTASVRSVC PDS_FOTASettingSvc_getPendingReq", releasePending);
}

// The record goes as a pointer in word 0, not as a copy made here, so it must be valid when the
// call is made. It is not freed on this side.
DM_Status PDS_FOTASettingSvc_setPkgInfo(PDS_FOTASettingSvc *proxy, PDS_FOTAPkgInfo *package)
{
    if (proxy == nullptr || package == nullptr)
        return PDS_FOTASETTINGSVC_E_NULL;
    // Reads the record for the log, so the null check has to stay above it.
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "PDS_FOTASettingSvc_setPkgInfo called with packageType=%d",
           static_cast<int>(package->fwType));
    return call(proxy, PDS_FOTASettingSvc_SET_PKGINFO_REQ, {reinterpret_cast<uintptr_t>(package)}, "Error recieved while setting package information")
        .status;
}

DM_Status PDS_FOTASettingSvc_deletePkgInfo(PDS_FOTASettingSvc *proxy, uint16_t packageId)
{
    // call does not check the proxy itself, so each function that bypasses fetch needs this test.
    if (proxy == nullptr)
        return PDS_FOTASETTINGSVC_E_NULL;
    return call(proxy, PDS_FOTASettingSvc_DELETE_PKGINFO_REQ, {packageId}, "Error recieved while deleting package information").status;
}

// The order of the words is part of the request: the id is word 0 and the record pointer word 1.
// The pointer is passed as it is and not freed here.
DM_Status PDS_FOTASettingSvc_setPendingReq(PDS_FOTASettingSvc *proxy, uint16_t packageId, PDS_FOTAPendingReq *request)
{
    if (proxy == nullptr || request == nullptr)
        return PDS_FOTASETTINGSVC_E_NULL;
    return call(proxy, PDS_FOTASettingSvc_SET_PENDINGREQ_REQ, {packageId, reinterpret_cast<uintptr_t>(request)},
                "Error has been recieved from FOTASVRSVC in PDS_FOTASettingSvc_setPendingReq ")
        .status;
}

DM_Status PDS_FOTASettingSvc_deletePendingReq(PDS_FOTASettingSvc *proxy, uint16_t packageId)
{
    if (proxy == nullptr)
        return PDS_FOTASETTINGSVC_E_NULL;
    return call(proxy, PDS_FOTASettingSvc_DELETE_PENDINGREQ_REQ, {packageId},
                "error recieved from FOTASVRSVC in PDS_FOTASettingSvc_deletePendingReq ")
        .status;
}

} // extern "C"
