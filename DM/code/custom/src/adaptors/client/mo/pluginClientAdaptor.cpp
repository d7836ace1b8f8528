// The plug-in client adaptor: the Java application's answers to plug-in
// requests, carried back into the engine. The natives call in on Java
// threads; a plug-in named by its engine handle may be gone by the time the
// answer comes, so nothing here touches the plug-in: the answers are kept
// in one slot (only one plug-in request is outstanding at a time) and the
// plug-in takes them on the DM thread when app request 43 reaches it.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "CustomUtil.h"
#include "MHA_ILogger.h"
#include "PDS_AppRequests.h"
#include "PDS_PluginClientAdaptor.h"
#include "PLang_Status.h"

namespace {

struct Answer {
    uint32_t status;
    char *value; // owned, may be null
};

// Guards g_pending; taken by the Java thread that answers and by the DM
// thread that takes the answers, never with another lock held.
std::mutex g_mutex;
struct Pending {
    bool present = false;
    uintptr_t handle = 0;
    uint32_t requestType = 0;
    std::vector<Answer> answers;
} g_pending;

void dropAnswers(std::vector<Answer> &answers)
{
    for (Answer &a : answers)
        free(a.value);
    answers.clear();
}

bool knownRequestType(uint32_t t)
{
    return t == 200 || t == 201 || t == 224 || t == 225 || (t >= 202 && t <= 209) || (t >= 216 && t <= 223) ||
           t == 226;
}

} // namespace

extern "C" {

DM_Status PDS_pluginAdaptor_handleResponse(void *plugin, PDS_PluginParamInfo **responses, uint32_t count,
                                           uint32_t requestType)
{
    if (plugin == nullptr || responses == nullptr)
        return PLANG_OK;
    if (!knownRequestType(requestType)) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "PDS_pluginAdaptor_handleResponse Request Type is not Present");
        return PLANG_FAILURE;
    }
    try {
        std::vector<Answer> answers;
        for (uint32_t i = 0; i < count; ++i) {
            const PDS_PluginParamInfo *r = responses[i];
            Answer a{r != nullptr ? r->uiResponseStatusCode : 500u, nullptr};
            if (r != nullptr && r->pszParamValue != nullptr && (a.value = strdup(r->pszParamValue)) == nullptr) {
                dropAnswers(answers);
                return PPMS_E_NULL;
            }
            answers.push_back(a);
        }
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            dropAnswers(g_pending.answers);
            g_pending.present = true;
            g_pending.handle = reinterpret_cast<uintptr_t>(plugin);
            g_pending.requestType = requestType;
            g_pending.answers.swap(answers);
        }
        auto *req = static_cast<PDS_AppBaseEvt *>(calloc(1, sizeof(PDS_AppBaseEvt)));
        if (req == nullptr) {
            DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "Malloc failure free all data");
            PDS_pluginAdaptor_dropAnswers();
            return PPMS_E_NULL;
        }
        req->code = 43;
        req->data = reinterpret_cast<uintptr_t>(plugin);
        DM_Status st = PDS_DMATAdaptor_sendRequest(0x4010003u, 43, req);
        if (st != PLANG_OK) {
            free(req);
            PDS_pluginAdaptor_dropAnswers();
        }
        return st;
    } catch (const std::bad_alloc &) {
        return PPMS_E_NULL;
    }
}

uint32_t PDS_pluginAdaptor_takeAnswers(uintptr_t handle, uint32_t requestType, PDS_PluginParamInfo **pending,
                                       uint32_t count)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_pending.present || g_pending.handle != handle || g_pending.requestType != requestType)
        return 0;
    uint32_t n = 0;
    for (; n < count && n < g_pending.answers.size(); ++n) {
        PDS_PluginParamInfo *p = pending != nullptr ? pending[n] : nullptr;
        Answer &a = g_pending.answers[n];
        if (p == nullptr)
            continue;
        p->uiResponseStatusCode = a.status;
        if (a.value != nullptr) {
            free(p->pszParamValue);
            p->pszParamValue = a.value;
            a.value = nullptr;
        }
    }
    dropAnswers(g_pending.answers);
    g_pending.present = false;
    return n;
}

void PDS_pluginAdaptor_dropAnswers(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    dropAnswers(g_pending.answers);
    g_pending.present = false;
}

DM_Status PDS_pluginAdaptor_writeGenericAlert(PDS_DM_PLUGIN_GENERICALERT_S *alert)
{
    if (alert == nullptr)
        return 1;
    PPMS_SvrSvcEvent *rec = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, 34, 5);
    if (rec == nullptr)
        return 1;
    const PLang_UChar *from[4] = {alert->sourceURI, alert->alertType, alert->correlator, alert->resultCode};
    for (int i = 0; i < 4; ++i)
        rec->payload[i] = reinterpret_cast<uintptr_t>(dmcustom::udup(from[i]));
    rec->payload[4] = 1; // profile id
    auto *req = static_cast<PDS_AppBaseEvt *>(calloc(1, sizeof(PDS_AppBaseEvt)));
    DM_Status st = 1;
    if (req != nullptr) {
        req->code = 34;
        req->data = reinterpret_cast<uintptr_t>(rec);
        st = PDS_DMATAdaptor_sendRequest(0x4010003u, 34, req);
        if (st != PLANG_OK)
            free(req);
    }
    if (st != PLANG_OK) {
        PDS_DMMemory_destroyBaseEvent(rec);
        return 1;
    }
    return 0;
}

DM_Status PDS_pluginAdaptor_regBehavior(void *record)
{
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "PDS_pluginAdaptor_regLockDevice() invoked");
    auto *req = static_cast<PDS_AppBaseEvt *>(calloc(1, sizeof(PDS_AppBaseEvt)));
    if (req == nullptr)
        return PPMS_E_NULL;
    req->code = 44;
    req->data = reinterpret_cast<uintptr_t>(record);
    DM_Status st = PDS_DMATAdaptor_sendRequest(0x4010003u, 44, req);
    if (st != PLANG_OK)
        free(req);
    return st;
}

} // extern "C"
