// The DM server service's dispatch of the requests that need no session.
#include "PDS_DMSvrSvc.h"

#include <cstdlib>
#include <cstring>

#include "MHA_ILogger.h"
#include "PDS_DMSettingSvc.h"
#include "PDS_DMSettingSvrSvcHandler.h"
#include "PDS_DMSettingsUtil.hpp"
#include "PLang_Status.h"
#include "PPMS_Framework.h"

using namespace dmsettings;

namespace {

DM_Status logInfo(void *svc, PPMS_SvrSvcEvent *event)
{
    PDS_DMSettingSvc *proxy = nullptr;
    DM_Status st = PDS_DMSettingSvc_createIns(&proxy);
    if (st != PLANG_OK)
        return st;
    PDS_DMProfile *profile = nullptr;
    st = PDS_DMSettingSvc_getProfilebyID(proxy, static_cast<uint32_t>(event->payload[0]), &profile);
    PDS_DMSvrSvcLogInfo *info = nullptr;
    if (st == PLANG_OK && profile != nullptr) {
        info = static_cast<PDS_DMSvrSvcLogInfo *>(calloc(1, sizeof(PDS_DMSvrSvcLogInfo)));
        if (info != nullptr) {
            info->profileId = profile->profileId;
            info->pwcProfileName = copyOf(profile->pwcProfileName);
            info->pwcServerID = copyOf(profile->pwcServerID);
            info->lastSessionStatus = profile->lastSessionStatus;
            info->lastSessionResultDetail = profile->lastSessionResultDetail;
            info->lastSessionStartTime = profile->lastSessionStartTime;
            info->lastSessionEndTime = profile->lastSessionEndTime;
        }
    }
    PDS_DMSettingSvc_DestroyProfile(profile);
    // Closing the proxy waits on this server's queue: done before the answer
    // is posted, so that the close's wait cannot take the answer away.
    PDS_DMSettingSvc_destroy(proxy);
    bool ok = st == PLANG_OK && info != nullptr;
    PPMS_SvrSvcEvent *answer =
        PPMS_SvrSvcEvent_create(ok ? PPMS_EVT_ANSWER : PPMS_EVT_ERROR_ANSWER, PDS_DMSVRSVC_LOGINFO, 2);
    DM_Status sent = 1;
    if (answer != nullptr) {
        answer->sequence = event->sequence;
        answer->payload[0] = ok ? 0 : (st != PLANG_OK ? st : PLANG_E_NO_MEMORY);
        answer->payload[1] = reinterpret_cast<uintptr_t>(ok ? info : nullptr);
        sent = PDS_DMSvrSvc_sendSvcData(svc, answer);
    }
    // A record that did not go out with an answer stays nobody's.
    if (!ok || answer == nullptr || sent != PLANG_OK)
        PDS_DMSvrSvc_destroyLoginfo(info);
    return sent;
}

DM_Status forwardProvisioned(void *svc, const PPMS_SvrSvcEvent *event)
{
    PPMS_SvrSvcEvent *out = PPMS_SvrSvcEvent_create(0, PDS_DMSVRSVC_CPBOOTSTRAP, 1);
    if (out == nullptr) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "Memory Allocation Fails");
        return 1;
    }
    out->payload[0] = event->payload[0];
    return PDS_DMSvrSvc_sendSvcData(svc, out);
}

} // namespace

DM_Status PDS_DMSvrSvc_sendSvcData(void *, PPMS_SvrSvcEvent *event)
{
    if (event == nullptr)
        return PPMS_E_NULL;
    PPMS_ISvrSession *session = nullptr;
    PPMS_ISvrSession_getSession(&session);
    if (session == nullptr) {
        PPMS_SvrSvcEvent_destroy(event);
        return PPMS_E_NULL;
    }
    return PPMS_ISvrSession_sendReq(session, event, nullptr, nullptr, nullptr);
}

void PDS_DMSvrSvc_destroyLoginfo(PDS_DMSvrSvcLogInfo *record)
{
    if (record == nullptr)
        return;
    free(record->pwcProfileName);
    free(record->pwcServerID);
    free(record);
}

void PDS_ISyncSAN_destroySANContent(PDS_ISyncSAN *san)
{
    if (san == nullptr)
        return;
    free(san->serverId);
    free(san->message);
    free(san);
}

DM_Status PDS_DMSvrSvc_handleEventImpl(void *svc, PPMS_SvrSvcEvent *event)
{
    if (svc == nullptr || event == nullptr)
        return 1;
    DM_Status st = PLANG_OK;
    switch (event->eventId) {
    case PDS_DMSETTING_GET_ALL_INFO:
    case PDS_DMSETTING_GET_PROFILE:
    case PDS_DMSETTING_SET_PROFILE:
    case PDS_DMSETTING_DEL_PROFILE:
    case PDS_DMSETTING_GET_ALL:
    case PDS_DMSETTING_SET_FROM_APP:
        // The synchronous sender frees its request after the answer.
        return PDS_DMSettingSvrSvcHandler_handleEvent(svc, event);
    case PDS_DMSVRSVC_LOGINFO:
        st = logInfo(svc, event);
        break;
    case PDS_DMSVRSVC_CPBOOTSTRAP:
        st = forwardProvisioned(svc, event);
        break;
    case PDS_DMSVRSVC_PARSEDSAN:
        // A parsed notification skipped the digest check of the raw path.
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "parsed SAN refused; notifications enter raw");
        PDS_ISyncSAN_destroySANContent(reinterpret_cast<PDS_ISyncSAN *>(event->payload[0]));
        st = 1;
        break;
    default:
        break;
    }
    PPMS_SvrSvcEvent_destroy(event);
    return st;
}
