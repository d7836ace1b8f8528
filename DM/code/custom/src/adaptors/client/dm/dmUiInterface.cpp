// The DM user-interface interface: each sender wraps one app request in a
// framework event for the DM app-tools agent and posts it. They run on Java
// threads and only allocate and post; the agent (or the integration layer
// it offers the request to) frees the request and what it carries.
#include <cstdlib>
#include <cstring>

#include "CustomUtil.h"
#include "MHA_ILogger.h"
#include "PDS_AppRequests.h"
#include "PDS_DMAppToolsAgent.h"
#include "PDS_DMProfile.h"
#include "PDS_DMSvc.h"
#include "PDS_DMSvrSvc.h"
#include "PLang_Status.h"
#include "PPMS_Framework.h"

namespace {

// Zeroed, so that profileId and sessionType read as 0 unless the sender sets them. data is a plain
// number or a pointer cast to one, depending on the code. A null result may go straight to post.
PDS_AppBaseEvt *newRequest(uint32_t code, uintptr_t data)
{
    auto *r = static_cast<PDS_AppBaseEvt *>(calloc(1, sizeof(PDS_AppBaseEvt)));
    if (r != nullptr) {
        r->code = code;
        r->data = data;
    }
    return r;
}

// Posts a request record; a refused one is freed here (what its data
// points to stays the caller's).
DM_Status post(uint32_t code, PDS_AppBaseEvt *r)
{
    // With a failed allocation reported here, a sender has one failure status to test, whether the
    // record could not be made or was refused.
    if (r == nullptr)
        return PPMS_E_NULL;
    // Once this succeeds the record belongs to the receiver and r must not be touched again.
    DM_Status st = PDS_DMATAdaptor_sendRequest(PDS_DMATTA_PLUGIN_ID, code, r);
    if (st != PLANG_OK)
        free(r);
    return st;
}

DM_Status send(uint32_t code, uintptr_t data) { return post(code, newRequest(code, data)); }

// A request whose data is a record of n words.
DM_Status sendWords(uint32_t code, const uint32_t *words, size_t n)
{
    // The words go to the heap because the request outlives the call: handleDeviceReady, for one,
    // passes an array on its stack. After a failed send the request is gone already, but this
    // record is still ours to free.
    auto *rec = static_cast<uint32_t *>(calloc(n, sizeof(uint32_t)));
    if (rec == nullptr)
        return PPMS_E_NULL;
    memcpy(rec, words, n * sizeof(uint32_t));
    DM_Status st = send(code, reinterpret_cast<uintptr_t>(rec));
    if (st != PLANG_OK)
        free(rec);
    return st;
}

} // namespace

extern "C" {

// Codes 1 to 10 and 101 are of kind 2, the rest of kind 1: 9 gives 2, 13 gives 1. The FOTA sender
// uses the same rule for its events.
uint32_t PDS_AppRequests_kind(uint32_t code) { return (code >= 1 && code <= 10) || code == 101 ? 2u : 1u; }

// On every failure the record stays with the caller, which is what lets post and the plug-in
// adaptor free it after a status other than PLANG_OK.
DM_Status PDS_DMATAdaptor_sendRequest(uint32_t pluginId, uint32_t code, PDS_AppBaseEvt *record)
{
    if (pluginId != PDS_DMATTA_PLUGIN_ID)
        return 1;
    PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_SERVICE_REQUEST, code, 2);
    if (ev == nullptr)
        return 1;
    ev->payload[PDS_DMATTA_WORD_CLASS] = PDS_AppRequests_kind(code);
    ev->payload[PDS_DMATTA_WORD_RECORD] = reinterpret_cast<uintptr_t>(record);
    // A refused post has destroyed the event already; the record is left.
    return PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, pluginId, ev);
}

DM_Status DmUiInterface_getAllProfileInfo(uint32_t arg) { return send(2, arg); }
DM_Status DmUiInterface_getAllProfiles(uint32_t arg) { return send(2, arg); }
DM_Status DmUiInterface_getProfilebyID(uint32_t id) { return send(4, id); }
DM_Status DmUiInterface_deleteProfilebyID(uint32_t id) { return send(5, id); }

// The profile is posted by pointer, not copied. If the post is refused it still belongs to the
// caller; after PLANG_OK it must be left alone.
DM_Status DmUiInterface_addProfilebyID(void *profile)
{
    return profile == nullptr ? PPMS_E_NULL : send(7, reinterpret_cast<uintptr_t>(profile));
}

DM_Status DmUiInterface_setProfilebyID(void *profile)
{
    return profile == nullptr ? PPMS_E_NULL : send(8, reinterpret_cast<uintptr_t>(profile));
}

DM_Status DmUiInterface_readPSTProfileInfo(uint32_t arg)
{
    send(9, arg);
    return 1;
}

DM_Status DmUiInterface_writePSTProfileInfo(void *profile)
{
    if (profile == nullptr)
        return 1;
    PDS_AppBaseEvt *r = newRequest(10, reinterpret_cast<uintptr_t>(profile));
    if (r == nullptr) {
        PDS_DMProfileViewer_destroyPSTProfileInfo(profile);
        return PPMS_E_NULL;
    }
    return post(10, r);
}

DM_Status DmUiInterface_RegToSANReq(uint32_t value) { return send(13, value); }

// The server id is copied, so the caller keeps its own string. A null id is allowed and travels as
// data 0.
DM_Status DmUiInterface_StartSessionReq(uint32_t profileId, const PLang_UChar *serverId, uint32_t sessionType)
{
    PLang_UChar *id = nullptr;
    // The copy is made inside the condition so that a null id passes while a failed copy of a real
    // one ends the call.
    if (serverId != nullptr && (id = dmcustom::udup(serverId)) == nullptr)
        return PPMS_E_NULL;
    PDS_AppBaseEvt *r = newRequest(14, reinterpret_cast<uintptr_t>(id));
    // A null record is not handled here: post turns it into PPMS_E_NULL, and the check below then
    // frees the id for both kinds of failure.
    if (r != nullptr) {
        r->profileId = profileId;
        r->sessionType = sessionType;
    }
    DM_Status st = post(14, r);
    if (st != PLANG_OK)
        free(id);
    return st;
}

DM_Status DmUiInterface_GetActiveSessionReq(void) { return send(15, 0); }
DM_Status DmUiInterface_RegToActiveSessionReq(uint32_t value) { return send(16, value); }
DM_Status DmUiInterface_StopSessionReq(uint32_t reason) { return send(17, reason); }
DM_Status DmUiInterface_GetLogInfoReq(uint32_t value) { return send(19, value); }

// The answer travels in a service event as the DM server service reads it.
DM_Status DmUiInterface_HandleSANRes(uint32_t answer)
{
    // This event is not posted itself. It rides as the data of app request 21, which is wrapped in
    // an event of its own, so a refused send must destroy this inner one separately.
    PPMS_SvrSvcEvent *rec = PPMS_SvrSvcEvent_create(PPMS_EVT_ANSWER, PDS_DMSVRSVC_SANRESPONSE, 8);
    if (rec == nullptr)
        return PPMS_E_NULL;
    rec->payload[5] = answer;
    DM_Status st = send(21, reinterpret_cast<uintptr_t>(rec));
    if (st != PLANG_OK)
        PPMS_SvrSvcEvent_destroy(rec);
    return st;
}

DM_Status DmUiInterface_HandleUserInputRes(uintptr_t a, uintptr_t b, uintptr_t c)
{
    PPMS_SvrSvcEvent *rec = PPMS_SvrSvcEvent_create(PPMS_EVT_ANSWER, 2009u, 3);
    if (rec == nullptr)
        return PPMS_E_NULL;
    // The words are not in parameter order: a call with (1, 2, 3) stores 3, 1, 2.
    rec->payload[0] = c;
    rec->payload[1] = a;
    rec->payload[2] = b;
    DM_Status st = send(22, reinterpret_cast<uintptr_t>(rec));
    if (st != PLANG_OK)
        PPMS_SvrSvcEvent_destroy(rec);
    return st;
}

DM_Status DmUiInterface_RunInBackGroundReq(void) { return send(25, 0); }

// Record code 32, posted as 17: nobody serves it.
DM_Status DmUiInterface_GenericAlertAck(void) { return post(17, newRequest(32, 0)); }

// Takes over language whatever the outcome: it is freed here when the send fails, so it must come
// from malloc and the caller must not free it.
DM_Status DmUiInterface_updateLangChange(PLang_UChar *language)
{
    DM_Status st = send(40, reinterpret_cast<uintptr_t>(language));
    if (st != PLANG_OK)
        free(language);
    return st;
}

DM_Status DmUiInterface_handleUserResp(uint32_t value)
{
    sendWords(42, &value, 1);
    return 0;
}

// Goes straight to the DM server service instead of through the app-tools agent, so there is no
// request record, only the event and the copied text. A refused post destroys the event but not
// the text its third word points to.
DM_Status DmUiInterface_AtSendSanReq(const char *text, uint16_t a, uint16_t b)
{
    PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, 2061u, 3);
    if (ev == nullptr)
        return 0;
    char *copy = text != nullptr ? strdup(text) : nullptr;
    ev->payload[0] = a;
    ev->payload[1] = b;
    ev->payload[2] = reinterpret_cast<uintptr_t>(copy);
    if (PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_DMSVRSVC, ev) != PLANG_OK)
        free(copy);
    return 0;
}

// Device events of the client adaptor.
DM_Status DMClientAdaptor_handleDeviceStartup(void) { return send(28, 0); }

DM_Status DMClientAdaptor_handleDeviceReady(uint32_t requestType, uint32_t startStatus, uint32_t failStatus)
{
    // startStatus comes first in the record although requestType is the first parameter: a call
    // with (7, 0, 5) sends 0, 7, 5.
    const uint32_t rec[3] = {startStatus, requestType, failStatus};
    return sendWords(30, rec, 3);
}

// Any failure is reduced to 1 here and in the next sender, while suspendDataSession passes the
// status on unchanged.
DM_Status DMClientAdaptor_SetAPNStatus(uint32_t status) { return sendWords(36, &status, 1) == PLANG_OK ? 0 : 1; }
DM_Status DMClientAdaptor_UnsetAPNStatus(uint32_t status) { return sendWords(37, &status, 1) == PLANG_OK ? 0 : 1; }
DM_Status DMClientAdaptor_suspendDataSession(uint32_t failStatus) { return sendWords(38, &failStatus, 1); }

DM_Status DMClientAdaptor_processSAN(const uint8_t *bytes, uint32_t length)
{
    if (bytes == nullptr)
        return PPMS_E_NULL;
    auto *holder = static_cast<PDS_DMSvc_SANHolder *>(calloc(1, sizeof(PDS_DMSvc_SANHolder)));
    // malloc(0) may return null, which would look like lack of memory, so an empty message still
    // asks for one byte. Its length is sent as 0.
    auto *copy = static_cast<uint8_t *>(malloc(length > 0 ? length : 1));
    if (holder == nullptr || copy == nullptr) {
        // Either allocation may be the one that failed; free accepts null, so both can be released
        // without asking which.
        free(holder);
        free(copy);
        return PPMS_E_NULL;
    }
    memcpy(copy, bytes, length);
    holder->bytes = copy;
    holder->length = length;
    DM_Status st = send(35, reinterpret_cast<uintptr_t>(holder));
    // The holder and its bytes are two blocks, and post has freed only the request around them.
    if (st != PLANG_OK) {
        free(copy);
        free(holder);
    }
    return st;
}

} // extern "C"
