// The DM service proxy: requests posted on an app session to the DM server
// service, answers and indications passed to the owner unchanged.
#include "PDS_DMSvc.h"

#include <cstdlib>
#include <initializer_list>

#include "MHA_ILogger.h"
#include "PDS_DMSvrSvc.h"
#include "PLang_Status.h"

namespace {

const uint32_t kRunInBackground = 2007u;
const uint32_t kUserInput = 2009u;

// Both request and answer end here, and neither touches the event after this call, which also gets
// the function that destroys it.
DM_Status post(PDS_DMSvc *proxy, PPMS_SvrSvcEvent *event)
{
    return PPMS_IAppSession_sendReq(proxy->session, event, PPMS_ISvrSvc_serializeSvrSvcEvent,
                                    PPMS_ISvrSvc_destorySvrSvcEvent, nullptr);
}

// Both early returns happen before an event exists, so any pointer among the words still belongs
// to the caller, which has to free it.
DM_Status request(PDS_DMSvc *proxy, uint32_t id, std::initializer_list<uintptr_t> words, uint32_t room = 0)
{
    if (proxy == nullptr)
        return PPMS_E_NULL;
    uint32_t n = static_cast<uint32_t>(words.size());
    // The payload gets the larger of the two counts: four words with no room give 4 slots, and no
    // words with a room of 4 also give 4, none of them filled here.
    PPMS_SvrSvcEvent *event = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, id, n > room ? n : room);
    if (event == nullptr) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "PDS_DMSvc: no memory for request %u", id);
        return 1;
    }
    uint32_t i = 0;
    for (uintptr_t w : words)
        event->payload[i++] = w;
    return post(proxy, event);
}

// Turns the event that came in into its own answer by changing type and id, so its payload goes
// back as the owner left it. The event is consumed even when the proxy is null.
DM_Status answer(PDS_DMSvc *proxy, uint32_t id, PPMS_SvrSvcEvent *event)
{
    if (proxy == nullptr) {
        PPMS_SvrSvcEvent_destroy(event);
        return PPMS_E_NULL;
    }
    if (event == nullptr)
        return 1;
    event->type = PPMS_EVT_ANSWER;
    event->eventId = id;
    return post(proxy, event);
}

} // namespace

extern "C" {

DM_Status PDS_DMSvc_createIns(PDS_DMSvc **proxy, PDS_DMSvc_Callback callback, void *context)
{
    // A null out pointer counts as success, with nothing created.
    if (proxy == nullptr)
        return PLANG_OK;
    auto *p = static_cast<PDS_DMSvc *>(calloc(1, sizeof(PDS_DMSvc)));
    if (p == nullptr) {
        *proxy = nullptr;
        return 1;
    }
    // The owner's callback is set before the session opens, because the handler reads it from this
    // same object for every event it gets.
    p->callback = callback;
    p->context = context;
    DM_Status st = PPMS_ISvrSvcMgr_openDMServerSession(PPMS_PLUGIN_DMSVRSVC, PDS_DMSvc_CallbackHandler, p, &p->session);
    if (st != PLANG_OK) {
        free(p);
        *proxy = nullptr;
        return st;
    }
    *proxy = p;
    return PLANG_OK;
}

DM_Status PDS_DMSvc_destroy(PDS_DMSvc *proxy)
{
    if (proxy == nullptr)
        return PLANG_OK;
    // The session was opened with this proxy as its handler's context, so it is closed before the
    // memory goes.
    PPMS_IAppSession_close(proxy->session);
    free(proxy);
    return PLANG_OK;
}

DM_Status PDS_DMSvc_CallbackHandler(void *proxy, PPMS_SvrSvcEvent *event)
{
    if (proxy == nullptr || event == nullptr)
        return PPMS_E_NULL;
    auto *p = static_cast<PDS_DMSvc *>(proxy);
    // With a callback set, the event becomes the owner's, who may hand it back through one of the
    // Handle...Res calls; without one it is destroyed here.
    if (p->callback != nullptr)
        p->callback(p->context, event);
    else
        PPMS_SvrSvcEvent_destroy(event);
    return PLANG_OK;
}

DM_Status PDS_DMSvc_Bootstrap(PDS_DMSvc *proxy)
{
    return request(proxy, PDS_DMSVRSVC_FACTORY_BOOTSTRAP, {});
}

DM_Status PDS_DMSvc_StopSessionReq(PDS_DMSvc *proxy, uint32_t profileId)
{
    return request(proxy, PDS_DMSVRSVC_CLOSEDMSESSION, {profileId});
}

// Takes over serverId: the pointer itself, not a copy, travels in payload word 2, so the caller
// must not use or free it afterwards, whatever the status.
DM_Status PDS_DMSvc_StartSessionReq(PDS_DMSvc *proxy, uint32_t profileId, PLang_UChar *serverId,
                                    uint32_t sessionType)
{
    DM_Status st = request(proxy, PDS_DMSVRSVC_SESSIONCONNECT,
                           {profileId, 0, reinterpret_cast<uintptr_t>(serverId), sessionType});
    // A request that was never made leaves the server id with nobody.
    if (st == 1 || st == PPMS_E_NULL)
        free(serverId);
    return st;
}

DM_Status PDS_DMSvc_HandleSANRes(PDS_DMSvc *proxy, PPMS_SvrSvcEvent *event)
{
    return answer(proxy, PDS_DMSVRSVC_SANRESPONSE, event);
}

DM_Status PDS_DMSvc_GetActiveSessionReq(PDS_DMSvc *proxy)
{
    return request(proxy, PDS_DMSVRSVC_GETACTIVESESSION, {});
}

DM_Status PDS_DMSvc_RunInBackGroundReq(PDS_DMSvc *proxy)
{
    // Asks for four payload slots although no word is written to them.
    return request(proxy, kRunInBackground, {}, 4);
}

DM_Status PDS_DMSvc_HandleUserInputRes(PDS_DMSvc *proxy, PPMS_SvrSvcEvent *event)
{
    return answer(proxy, kUserInput, event);
}

DM_Status PDS_DMSvc_RegToActiveSessionReq(PDS_DMSvc *proxy, uint16_t value)
{
    return request(proxy, PDS_DMSVRSVC_REGTOACTSESSION, {value});
}

DM_Status PDS_DMSvc_GetLogInfoReq(PDS_DMSvc *proxy, uint16_t profileId)
{
    return request(proxy, PDS_DMSVRSVC_LOGINFO, {profileId});
}

// Takes over the holder and its bytes, also when the proxy is null. The holder is freed at once,
// while the bytes move into the request as word 0 with their length in word 1.
DM_Status PDS_DMSvc_HandleSANFromAndroid(PDS_DMSvc *proxy, PDS_DMSvc_SANHolder *holder)
{
    if (holder == nullptr)
        return proxy == nullptr ? PPMS_E_NULL : 1;
    uint8_t *bytes = holder->bytes;
    uint32_t length = holder->length;
    holder->bytes = nullptr;
    free(holder);
    DM_Status st = request(proxy, PDS_DMSVRSVC_SANIND, {reinterpret_cast<uintptr_t>(bytes), length});
    if (st == 1 || st == PPMS_E_NULL)
        free(bytes);
    return st;
}

} // extern "C"
