// The DM app-tools agent: the application's DM requests carried out
// through the DM service proxy and the setting proxy, and the service's
// answers and indications turned into responses for the integration layer.
#include "PDS_DMAppToolsAgent.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "MHA_ILogger.h"
#include "PDS_DMSvrSvc.h"
#include "PDS_IME.h"
#include "PLang_Status.h"
#include "PLang_UString.h"
#include "PSec_MsgDigest.h"

namespace {

// The application's answer comes as {text, alert code, kind}; the engine
// takes it as one result record in word 0.
DM_Status userInput(PDS_DMSvc *proxy, PPMS_SvrSvcEvent *event)
{
    // On lack of memory both the text and the event are released here, so the caller must not
    // touch the event after the call whatever is returned. A null event is passed on as it is.
    if (event != nullptr) {
        auto *r = static_cast<PDS_MEAlertResult *>(calloc(1, sizeof(PDS_MEAlertResult)));
        if (r == nullptr) {
            free(reinterpret_cast<void *>(event->payload[0]));
            PPMS_SvrSvcEvent_destroy(event);
            return 1;
        }
        r->text = reinterpret_cast<PLang_UString>(event->payload[0]);
        r->alertCode = static_cast<uint32_t>(event->payload[1]);
        r->kind = static_cast<uint32_t>(event->payload[2]);
        event->payload[0] = reinterpret_cast<uintptr_t>(r);
    }
    return PDS_DMSvc_HandleUserInputRes(proxy, event);
}

// Application request codes.
enum : uint32_t {
    kGetAllProfiles = 2,
    kGetProfile = 4,
    kDeleteProfile = 5,
    kSetProfile = 7,
    kSetProfileStatus = 8,
    kViewerRead = 9,
    kViewerWrite = 10,
    kStartSession = 14,
    kActiveSession = 15,
    kRegister = 16,
    kStopSession = 17,
    kLogInfo = 19,
    kWait = 20,
    kSanAnswer = 21,
    kUserInput = 22,
    kBackground = 25,
    kSanFromAndroid = 35,
    kPluginResponse = 43,
};

const uint32_t kUserAlertEvent = 2009u;
// Word 0 of this event is a single allocated block, which dropHeld frees along with the event.
const uint32_t kSessionStatus = 2019u;

PDS_DMAppToolsAgent *agentOf(void *p) { return static_cast<PDS_DMAppToolsAgent *>(p); }

// The response comes zeroed, so error and result read as success until they are set. If it returns
// null, data still belongs to the caller.
PDS_DMResponseEvent *newResponse(uint32_t code, uint32_t type, void *data)
{
    auto *r = static_cast<PDS_DMResponseEvent *>(calloc(1, sizeof(PDS_DMResponseEvent)));
    if (r != nullptr) {
        r->source = PDS_DMATTA_PLUGIN_ID;
        r->requestCode = code;
        r->type = type;
        r->data = data;
    }
    return r;
}

// Tells the integration layer that a request failed, without data and with the status translated
// to a result code.
DM_Status reportFailure(uint32_t code, DM_Status status)
{
    PDS_DMResponseEvent *r = newResponse(code, 1, nullptr);
    if (r == nullptr)
        return 1;
    r->error = 1;
    r->result = PDS_DMAppToolsAgent_resultCode(status);
    return PDS_DMIVLayer_handleDMResponse(r);
}

// The adaptor reads the core event id from the data record: a response
// without one is never handed to it.
DM_Status toAdaptor(PDS_DMResponseEvent *r)
{
    if (r->data == nullptr) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "response %u without data not sent, result %u", r->requestCode,
               r->result);
        free(r);
        return 1;
    }
    return DMClientAdaptor_sendResp(r);
}

// Request 43: the data word names a plug-in of the running engine by the
// handle the engine gave out; a plug-in that is gone hears nothing.
DM_Status pluginResponse(uintptr_t handle)
{
    PDS_IME *me = nullptr;
    // The result is judged by the pointer, which stays null when no engine is handed out.
    PDS_DMSvrSvc_getRunningME(&me);
    PDS_IDMPlugin *plugin = nullptr;
    if (me == nullptr || PDS_IME_getPluginByHandle(me, static_cast<uint32_t>(handle), &plugin) != PLANG_OK ||
        plugin == nullptr) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "plug-in response dropped: handle %u has no plug-in",
               static_cast<uint32_t>(handle));
        return 1;
    }
    auto respond = DM_PBASE_SLOT(plugin, PDS_DMPLUGIN_SLOT_HANDLE_RESPONSE, PDS_DMPlugin_HandleResponseFn);
    // A plug-in may leave this slot empty, which counts as failure.
    return respond == nullptr ? 1 : respond(plugin, nullptr);
}

// Passes a request to the service proxy. Codes marked as answered put the agent into the waiting
// state until the service calls back through PDS_DMAppToolsAgent_DMSvcCallback; the others return
// their status directly. An unknown code is ignored and gives OK.
DM_Status serviceRequest(PDS_DMAppToolsAgent *a, const PDS_AppBaseEvt *req)
{
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "PDS_DMAppToolsAgent_DMAppHandler : EvtType received is %d",
           static_cast<int>(req->code));
    // Ids use only the low 16 bits of the data word: 0x12345 is passed on as 0x2345.
    uint16_t low = static_cast<uint16_t>(req->data & 0xFFFFu);
    DM_Status st = PLANG_OK;
    bool answered = false;
    switch (req->code) {
    case kStartSession:
        st = PDS_DMSvc_StartSessionReq(a->serviceProxy, req->profileId, reinterpret_cast<PLang_UChar *>(req->data),
                                       req->sessionType);
        answered = true;
        break;
    case kActiveSession:
        st = PDS_DMSvc_GetActiveSessionReq(a->serviceProxy);
        answered = true;
        break;
    case kRegister:
        st = PDS_DMSvc_RegToActiveSessionReq(a->serviceProxy, low);
        answered = true;
        break;
    // A data word of 2 is passed to the service as 0, any other value as its low 32 bits.
    case kStopSession:
        // Its answer (2001) comes back like the others, and while it is
        // awaited the notifications of the ending session are dropped.
        st = PDS_DMSvc_StopSessionReq(a->serviceProxy, req->data == 2 ? 0 : static_cast<uint32_t>(req->data));
        answered = true;
        break;
    case kLogInfo:
        st = PDS_DMSvc_GetLogInfoReq(a->serviceProxy, low);
        answered = true;
        break;
    // Nothing is asked of the service here. The agent just holds back indications until the next
    // response goes through send.
    case kWait:
        a->waiting = 1;
        a->awaitedCode = kWait;
        return PLANG_OK;
    case kSanAnswer:
        return PDS_DMSvc_HandleSANRes(a->serviceProxy, reinterpret_cast<PPMS_SvrSvcEvent *>(req->data));
    case kUserInput:
        return userInput(a->serviceProxy, reinterpret_cast<PPMS_SvrSvcEvent *>(req->data));
    case kBackground:
        st = PDS_DMSvc_RunInBackGroundReq(a->serviceProxy);
        a->waiting = 1;
        a->awaitedCode = kBackground;
        return st;
    case kSanFromAndroid:
        return PDS_DMSvc_HandleSANFromAndroid(a->serviceProxy, reinterpret_cast<PDS_DMSvc_SANHolder *>(req->data));
    case kPluginResponse:
        return pluginResponse(req->data);
    default:
        return PLANG_OK;
    }
    if (!answered)
        return st;
    // The wait begins only once the service has accepted the request. After a refusal no answer
    // would come to end it, so the failure is reported at once and indications keep flowing.
    if (st == PLANG_OK) {
        a->waiting = 1;
        a->awaitedCode = req->code;
        return st;
    }
    reportFailure(req->code, st);
    return st;
}

// Carries out a settings request and answers it within the call, without the waiting state. Codes
// 4, 5 and 7 report a failure to the integration layer without data. The others go to the adaptor
// even after a failure: 8 and 10 carry the status in their data, 2 and 9 carry null data.
DM_Status settingsRequest(PDS_DMAppToolsAgent *a, const PDS_AppBaseEvt *req)
{
    uint16_t low = static_cast<uint16_t>(req->data & 0xFFFFu);
    // Both records are allocated before the operation, so no profile is changed that could not be
    // answered for.
    auto *resp = static_cast<PDS_AppRespEvt *>(calloc(1, sizeof(PDS_AppRespEvt)));
    PDS_DMResponseEvent *r = newResponse(req->code, 1, resp);
    if (resp == nullptr || r == nullptr) {
        free(resp);
        free(r);
        return 1;
    }
    DM_Status st = PLANG_OK;
    bool failureReported = false; // codes 4, 5 and 7 report their failure
    switch (req->code) {
    case kGetAllProfiles: {
        PDS_DMProfileInfoList *list = nullptr;
        st = PDS_DMSettingSvc_getAllProfileInfo(a->settingProxy, static_cast<uint32_t>(req->data), &list);
        resp->coreEventId = 1020;
        resp->data = st == PLANG_OK ? list : nullptr;
        // A failed call may have left part of a list behind; the response must not point at it.
        if (st != PLANG_OK)
            PDS_DMSettingSvc_DestroyAllProfileInfo(list);
        break;
    }
    case kGetProfile: {
        PDS_DMProfile *profile = nullptr;
        st = PDS_DMSettingSvc_getProfilebyID(a->settingProxy, low, &profile);
        resp->coreEventId = 2014;
        // Stored even when the call failed, because the failure branch below finds the profile
        // here and destroys it.
        resp->data = profile;
        failureReported = true;
        break;
    }
    case kDeleteProfile:
        st = PDS_DMSettingSvc_deleteProfilebyID(a->settingProxy, low);
        resp->coreEventId = 2041;
        failureReported = true;
        break;
    case kSetProfile:
    case kSetProfileStatus: {
        auto *info = reinterpret_cast<PDS_DMProfileInfo *>(req->data);
        st = PDS_DMSettingSvc_setProfileInfoFromApp(a->settingProxy, info);
        // The id has to be saved before the record is destroyed on the next step. This request
        // owns the record, so it is released whether or not the change succeeded.
        if (info != nullptr)
            r->result = info->profileId;
        PDS_DMSettingSvc_DestroyPfInfo(info);
        if (req->code == kSetProfile) {
            resp->coreEventId = 2015;
            failureReported = true;
        } else {
            DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "ErrCode = %d", static_cast<int>(st));
            resp->coreEventId = 1027;
            resp->data = reinterpret_cast<void *>(static_cast<uintptr_t>(st));
        }
        break;
    }
    case kViewerRead: {
        void *record = nullptr;
        st = PDS_DMProfileViewer_getProfile(a->settingProxy, &record);
        resp->coreEventId = 1026;
        resp->data = st == PLANG_OK ? record : nullptr;
        break;
    }
    case kViewerWrite:
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "received PDS_DM_APP_REQ_PST_PROFILE_WRITE req");
        st = PDS_DMProfileViewer_updateProfile(a->settingProxy, reinterpret_cast<void *>(req->data));
        // The viewer's record came with the request and is released here after use, also when the
        // update failed.
        PDS_DMProfileViewer_destroyPSTProfileInfo(reinterpret_cast<void *>(req->data));
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "End of PDS_DM_APP_REQ_PST_PROFILE_WRITE req");
        resp->coreEventId = 1027;
        resp->data = reinterpret_cast<void *>(static_cast<uintptr_t>(st));
        break;
    default:
        // No core event answers an unknown code, and the adaptor takes
        // nothing without one.
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "settings request %u has no answer", req->code);
        free(resp);
        free(r);
        return PLANG_OK;
    }
    // The profile goes first, since its only pointer is in resp. Then resp is freed and r->data
    // cleared, so the response does not leave with a pointer to freed memory.
    if (failureReported && st != PLANG_OK) {
        if (req->code == kGetProfile)
            PDS_DMSettingSvc_DestroyProfile(static_cast<PDS_DMProfile *>(resp->data));
        free(resp);
        r->data = nullptr;
        r->error = 1;
        r->result = PDS_DMAppToolsAgent_resultCode(st);
        PDS_DMIVLayer_handleDMResponse(r);
        return st;
    }
    r->error = 0;
    toAdaptor(r);
    return st;
}

// Measures the converted bytes, not the characters. Null counts as 0, and a failed conversion
// gives the largest value, so that it fails each length limit it is compared with.
uint32_t utf8Length(const PLang_UChar *s)
{
    if (s == nullptr)
        return 0;
    PLang_Char *bytes = nullptr;
    uint32_t n = 0;
    if (PLang_UString_getBytes(s, PLANG_TO_END, 0, &bytes, &n) != PLANG_OK)
        return UINT32_MAX;
    free(bytes);
    return n;
}

// Limits are in bytes: 100 for the default response, 256 for the message and, for types 1103 and
// 1104 only, 31 for an option. The loop covers the whole options array, not just the first
// optionCount entries.
bool alertValid(const PDS_DMAppTA_UserAlert *alert)
{
    if (alert == nullptr)
        return false;
    if (utf8Length(alert->defaultResponse) > 100 || utf8Length(alert->displayMessage) > 256)
        return false;
    if (alert->alertType == 1103 || alert->alertType == 1104) {
        if (alert->optionCount > PDS_DMATTA_MAX_OPTIONS)
            return false;
        for (const PLang_UChar *o : alert->options)
            if (utf8Length(o) > 31)
                return false;
    }
    return true;
}

// A refused alert is answered at once, so the session does not wait for
// the user.
DM_Status refuseAlert(PDS_DMAppToolsAgent *a, PPMS_SvrSvcEvent *event)
{
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "Generic alert validation failed");
    // The alert's type has to be copied into the answer before the event that owns the alert is
    // destroyed.
    auto *alert = reinterpret_cast<PDS_DMAppTA_UserAlert *>(event->payload[0]);
    PPMS_SvrSvcEvent *answer = PPMS_SvrSvcEvent_create(PPMS_EVT_ANSWER, kUserAlertEvent, 3);
    DM_Status st = 1;
    if (answer != nullptr) {
        answer->payload[1] = alert != nullptr ? alert->alertType : 0;
        answer->payload[2] = 0;
        // userInput turns words 1 and 2 into the alert code and kind of the result record and
        // takes over the answer event.
        st = userInput(a->serviceProxy, answer);
    }
    PDS_DMAppTA_destroyGenericAlertReqEvt(event);
    return st;
}

// Releases a response together with the event it carries. What hangs on the event depends on its
// id: an alert with all its texts for 2009, one block for 2019, and nothing further for the rest.
void dropHeld(PDS_DMResponseEvent *r, PPMS_SvrSvcEvent *event)
{
    if (event->eventId == kUserAlertEvent) {
        PDS_DMAppTA_destroyGenericAlertReqEvt(event);
    } else {
        if (event->eventId == kSessionStatus)
            free(reinterpret_cast<void *>(event->payload[0]));
        PPMS_SvrSvcEvent_destroy(event);
    }
    free(r);
}

// The map's keys are small numbers stored as pointers, so they are compared by value and never
// dereferenced; the hash is likewise taken from the number.
int32_t sameKey(const void *x, const void *y) { return x == y ? 1 : 0; }
DM_Status keyHash(const void *key, uint32_t *hash)
{
    return PLang_UString_intGetHashcode(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key)), hash);
}

// Keeps a response under the next number, starting from 1, in a map made on first use. On failure
// the response and its event are already released, so the caller must not touch them.
DM_Status hold(PDS_DMAppToolsAgent *a, PDS_DMResponseEvent *r)
{
    if (a->held == nullptr && PUtil_HashMap_createHashMap(5, 80, sameKey, keyHash, nullptr, &a->held) != PLANG_OK) {
        dropHeld(r, static_cast<PPMS_SvrSvcEvent *>(r->data));
        return 1;
    }
    ++a->heldCount;
    DM_Status st = PUtil_HashMap_put(a->held, reinterpret_cast<void *>(static_cast<uintptr_t>(a->heldCount)), r);
    if (st != PLANG_OK) {
        // The number is taken back so that it stays equal to the count of stored responses.
        --a->heldCount;
        dropHeld(r, static_cast<PPMS_SvrSvcEvent *>(r->data));
    }
    return st;
}

// Delivers a response, ends the waiting state and then passes on what was held. With three held,
// the keys 1, 2 and 3 go out in that order, which is the order of arrival. The status returned is
// that of the last delivery.
DM_Status send(PDS_DMAppToolsAgent *a, PDS_DMResponseEvent *r)
{
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "%s %d", "Send app event", static_cast<int>(r->type));
    r->error = 0;
    a->waiting = 0;
    DM_Status st = PDS_DMIVLayer_handleDMResponse(r);
    a->awaitedCode = 0;
    if (a->held == nullptr)
        return st;
    for (uint32_t k = 1; k <= a->heldCount; ++k) {
        void *found = nullptr;
        void *key = reinterpret_cast<void *>(static_cast<uintptr_t>(k));
        // A number without an entry is skipped, and the rest are still delivered.
        if (PUtil_HashMap_removeElement(a->held, key, &found) != PLANG_OK || found == nullptr)
            continue;
        auto *h = static_cast<PDS_DMResponseEvent *>(found);
        h->error = 0;
        st = PDS_DMIVLayer_handleDMResponse(h);
    }
    PUtil_HashMap_destroyHashMap(a->held);
    // With the map gone and the count at 0, the next hold starts again from key 1.
    a->held = nullptr;
    a->heldCount = 0;
    return st;
}

// Says how a service event appears to the integration layer: as which response type, for which
// request code, and whether it may be delayed.
struct Route {
    uint32_t eventId, type, code;
    // True for indications that may wait while an answer is due. Answers themselves must be false
    // here, since it is their passage through send that ends the wait.
    bool holdable;
};
// The code column ties an answer to its request: event 2001 goes out as type 1 with code 17, which
// is kStopSession, and 2002 with 14, which is kStartSession.
const Route kRoutes[] = {
    {1001, 4, 0, true},  {1002, 4, 0, true},   {2001, 1, 17, false}, {2002, 1, 14, false}, {2005, 1, 15, false},
    {2009, 6, 24, true}, {2010, 1, 16, false}, {2012, 1, 19, false}, {2017, 2, 0, true},   {2019, 5, 0, true},
    {2024, 5, 0, true},  {2032, 1, 18, false}, {2033, 1, 26, false}, {2056, 1, 29, false}, {2060, 1, 12, false},
    {2063, 0, 31, false}, {2067, 0, 0, false},
};

// Returns the instance itself whichever class is asked for; the class argument is not looked at.
DM_Status queryImpl(void *instance, DM_PBase_ClassInfo *, void **out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    *out = instance;
    return PLANG_OK;
}

static_assert(offsetof(PDS_DMAppToolsAgent, svrSession) == offsetof(PPMS_ServicePlugin, svrSession),
              "the framework keeps the session in the plug-in's head");

// The session slots use the framework's own functions; only start, stop and the request handler
// are the agent's.
const PPMS_ServicePluginSlots kSlots = {PDS_DMAppToolsAgent_startImpl, PDS_DMAppToolsAgent_stopImpl,
                                        PPMS_ServicePlugin_sessionCreated, PPMS_ServicePlugin_sessionClosed,
                                        PDS_DMAppToolsAgent_DMAppHandler};

DM_Status initClass(DM_PBase_ObjectClass *block, DM_PBase_ClassInfo *)
{
    return PPMS_ServicePlugin_initClass(block, &kSlots);
}

template <typename Fn> DM_Status create(Fn getClassInfo, PPMS_IPlugin **out)
{
    return DM_PBase_Object_createIns(getClassInfo, out);
}

} // namespace

extern "C" {

DM_PBASE_DEFINE_CLASS(PDS_DMAppToolsAgent, .slotCount = PPMS_PLUGIN_SLOTS,
                      .instanceSize = sizeof(PDS_DMAppToolsAgent), .parent = nullptr, .initClass = initClass,
                      .uninitClass = nullptr, .queryIns = queryImpl, .queryInterface = queryImpl)

uint32_t PDS_DMAppToolsAgent_resultCode(DM_Status status)
{
    // Several statuses share a result: a duplicate server id and a duplicate name both give 20. A
    // status not listed gives 1, so a failure does not turn into 0.
    switch (status) {
    case 0:
        return 0;
    case PDS_DMPROFILE_E_LOCKED:
        return 15;
    case PDS_DMPROFILE_E_DUP_SERVERID:
    case PDS_DMPROFILE_E_DUP_NAME:
        return 20;
    case PDS_DMPROFILE_E_NO_FREE_ID:
        return 21;
    case PDS_DMPROFILE_E_NOT_FOUND:
        return 11;
    case PDS_DMPROFILE_E_NONE:
        return 12;
    default:
        return 1;
    }
}

// Both bits of a mask must be set for a group to match. The DM group is tested first, so an id
// such as 0x4030000, which matches both masks, goes there.
DM_Status PDS_DataSvcsPluginModule_createPlugin(uint32_t id, PPMS_IPlugin **out)
{
    if ((id & 0x4010000u) == 0x4010000u)
        return PDS_DMFunGroup_createPlugin(id, out);
    if ((id & 0x4020000u) == 0x4020000u)
        return PDS_FOTAFunGroup_createPlugin(id, out);
    return PPMS_E_NOT_SUPPORTED;
}

// An id outside this list is refused without writing to out.
DM_Status PDS_DMFunGroup_createPlugin(uint32_t id, PPMS_IPlugin **out)
{
    switch (id) {
    case PPMS_PLUGIN_DMSVR:
        return create(PDS_DMSvr_getClassInfo, out);
    case PPMS_PLUGIN_DMSVRSVC:
        return create(PDS_DMSvrSvc_getClassInfo, out);
    case PPMS_PLUGIN_DMATTA:
        return create(PDS_DMAppToolsAgent_getClassInfo, out);
    default:
        return PPMS_E_NOT_SUPPORTED;
    }
}

DM_Status PDS_SecurityPluginModule_createPlugin(uint32_t id, PPMS_IPlugin **out)
{
    // Ids below this one are answered with OK and out stays unwritten, so OK alone does not tell a
    // caller that a plug-in was made.
    if (id < PPMS_PLUGIN_MD5)
        return PLANG_OK;
    return PDS_SECFunGroup_createPlugin(id, out);
}

DM_Status PDS_SECFunGroup_createPlugin(uint32_t id, PPMS_IPlugin **out)
{
    switch (id) {
    case PPMS_PLUGIN_MD5:
        return create(DM_PSec_MD5_getClassInfo, out);
    case PPMS_PLUGIN_BASIC:
        return create(PSec_BasicAuth_getClassInfo, out);
    default:
        return PPMS_E_NOT_SUPPORTED;
    }
}

// Creates the service proxy and then the setting proxy. If the second fails, the first is
// destroyed again, so a failed start leaves neither behind and the integration layer is not told
// of them.
DM_Status PDS_DMAppToolsAgent_startImpl(void *agent)
{
    if (agent == nullptr)
        return 1;
    PDS_DMAppToolsAgent *a = agentOf(agent);
    // The agent itself is the callback's context and must therefore outlive the service proxy.
    DM_Status st = PDS_DMSvc_createIns(&a->serviceProxy, PDS_DMAppToolsAgent_DMSvcCallback, a);
    if (st != PLANG_OK)
        return st;
    st = PDS_DMSettingSvc_createIns(&a->settingProxy);
    if (st != PLANG_OK) {
        PDS_DMSvc_destroy(a->serviceProxy);
        a->serviceProxy = nullptr;
        return st;
    }
    PDS_DMIVLayer_setDMSvc(a->serviceProxy, a->settingProxy);
    a->heldCount = 0;
    a->awaitedCode = 0;
    a->waiting = 0;
    return PLANG_OK;
}

DM_Status PDS_DMAppToolsAgent_stopImpl(void *agent)
{
    if (agent == nullptr)
        return PLANG_OK;
    PDS_DMAppToolsAgent *a = agentOf(agent);
    // The integration layer forgets the proxies before they go.
    PDS_DMIVLayer_setDMSvc(nullptr, nullptr);
    PDS_DMSvc_destroy(a->serviceProxy);
    a->serviceProxy = nullptr;
    PDS_DMSettingSvc_destroy(a->settingProxy);
    a->settingProxy = nullptr;
    // Held responses have nobody left to go to.
    for (uint32_t k = 1; a->held != nullptr && k <= a->heldCount; ++k) {
        void *found = nullptr;
        if (PUtil_HashMap_removeElement(a->held, reinterpret_cast<void *>(static_cast<uintptr_t>(k)), &found) ==
                PLANG_OK &&
            found != nullptr) {
            auto *r = static_cast<PDS_DMResponseEvent *>(found);
            // The data of a held response is its service event, because
            // PDS_DMAppToolsAgent_DMSvcCallback is the only caller of hold and stores the event
            // there first.
            dropHeld(r, static_cast<PPMS_SvrSvcEvent *>(r->data));
        }
    }
    PUtil_HashMap_destroyHashMap(a->held);
    a->held = nullptr;
    a->heldCount = 0;
    return PLANG_OK;
}

// Takes a request from the application and owns both the event and the record in it: they are
// released at the end on each path past the null check. The request functions must not free the
// record itself, only what its data word points to.
DM_Status PDS_DMAppToolsAgent_DMAppHandler(void *agent, PPMS_SvrSvcEvent *event)
{
    if (agent == nullptr || event == nullptr)
        return 1;
    auto *req = reinterpret_cast<PDS_AppBaseEvt *>(event->payload[PDS_DMATTA_WORD_RECORD]);
    DM_Status st = PLANG_OK;
    // The integration layer sees the request first, and only its 0 lets the request through.
    // Otherwise the request is dropped here and the status stays OK.
    if (req != nullptr && PDS_DMIVLayer_handleDMRequest(req) == 0) {
        if (event->payload[PDS_DMATTA_WORD_CLASS] == PDS_DMATTA_CLASS_SETTINGS)
            st = settingsRequest(agentOf(agent), req);
        else
            st = serviceRequest(agentOf(agent), req);
    }
    free(req);
    PPMS_SvrSvcEvent_destroy(event);
    return st;
}

// Turns an event from the service into a response. The event either travels on in the response's
// data or is destroyed here, so the service must not use it after a normal return.
DM_Status PDS_DMAppToolsAgent_DMSvcCallback(void *agent, PPMS_SvrSvcEvent *event)
{
    if (agent == nullptr || event == nullptr)
        return PPMS_E_NULL;
    PDS_DMAppToolsAgent *a = agentOf(agent);
    PDS_DMResponseEvent *r = newResponse(0, 0, nullptr);
    if (r == nullptr)
        return 1;
    if (event->type == PPMS_EVT_ERROR_ANSWER) {
        // Read before the event is destroyed, since the status lives in its payload.
        DM_Status status = static_cast<DM_Status>(event->payload[0]);
        PPMS_SvrSvcEvent_destroy(event);
        if (status != PLANG_OK) {
            r->type = 1;
            r->error = 1;
            r->result = PDS_DMAppToolsAgent_resultCode(status);
            return toAdaptor(r);
        }
        // An OK status goes out as an empty response of type 0. Passing through send, it still
        // ends the wait and releases what was held.
        return send(a, r);
    }
    const Route *route = nullptr;
    for (const Route &candidate : kRoutes)
        if (candidate.eventId == event->eventId)
            route = &candidate;
    // An event without a route is reduced to an empty response, which also ends the wait.
    if (route == nullptr) {
        PPMS_SvrSvcEvent_destroy(event);
        return send(a, r);
    }
    r->type = route->type;
    r->requestCode = route->code;
    r->data = event;
    // An alert is checked before the waiting test, so a bad one is refused at once instead of
    // being held. Only the response is freed here, because refuseAlert disposes of the event.
    if (event->eventId == kUserAlertEvent) {
        if (!alertValid(reinterpret_cast<PDS_DMAppTA_UserAlert *>(event->payload[0]))) {
            free(r);
            return refuseAlert(a, event);
        }
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "Generic alert validation success");
    }
    if (route->holdable && a->waiting) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "ToolsAgent wait state, cannot process indication");
        // If 2019 arrives while the answer to code 14 is due, it is held and follows that answer.
        // If code 17 is awaited, it is dropped, since it concerns a session that is ending.
        if (a->awaitedCode == kStopSession) {
            dropHeld(r, event);
            return PLANG_OK;
        }
        // The result can be ignored, because hold has released the response and its event if it
        // could not keep them.
        hold(a, r);
        return PLANG_OK;
    }
    return send(a, r);
}

// Frees the alert's texts, then the alert, then the event that carries it. The whole options array
// is freed whatever optionCount says, so unused entries must be null.
void PDS_DMAppTA_destroyGenericAlertReqEvt(PPMS_SvrSvcEvent *event)
{
    if (event == nullptr)
        return;
    auto *alert = reinterpret_cast<PDS_DMAppTA_UserAlert *>(event->payload[0]);
    if (alert != nullptr) {
        free(alert->defaultResponse);
        free(alert->displayMessage);
        for (PLang_UChar *o : alert->options)
            free(o);
        free(alert);
    }
    PPMS_SvrSvcEvent_destroy(event);
}

} // extern "C"
