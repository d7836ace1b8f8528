/*
 * Records the core events and plug-in requests it receives and answers device information requests
 * from two vectors that a test may change. reset() empties the records and restores the standard
 * answers, so a test sets its own answers after reset() and before the code under test asks. The
 * vectors carry no lock, so calls into the doubles must not overlap with a test's reads.
 */
#include "custom_doubles.hpp"

#include <cstdlib>
#include <cstring>

#include "JniAppAdaptor.h"
#include "PDS_DMIVLayer.h"
#include "PDS_FOTASettingSvc.h"
#include "PLang_Status.h"

namespace customtest {

std::vector<CoreEvent> g_coreEvents;
std::vector<std::pair<uint32_t, void *>> g_pluginRequests;
std::vector<std::u16string> g_devInfoAnswer;
std::vector<std::u16string> g_devDetailAnswer;

void reset()
{
    g_coreEvents.clear();
    g_pluginRequests.clear();
    g_devInfoAnswer = {u"IMEI:123456789012345", u"ACME", u"X1", u"en"};
    g_devDetailAnswer = {u"phone", u"ACME Corp", u"fw1", u"sw2", u"hw3"};
}

std::u16string u16(const PLang_UChar *s)
{
    std::u16string out;
    while (s != nullptr && *s != 0)
        out.push_back(static_cast<char16_t>(*s++));
    return out;
}

std::string narrow(const PLang_UChar *s)
{
    std::string out;
    for (char16_t c : u16(s))
        out.push_back(static_cast<char>(c));
    return out;
}

} // namespace customtest

using namespace customtest;

extern "C" {

DM_Status jniappadaptorHandleAppResp(void *env, uint32_t id, void *data)
{
    // Only the number in data is kept; it is neither followed nor freed, so a test can compare
    // small integers passed as pointers.
    g_coreEvents.push_back({env, id, reinterpret_cast<uintptr_t>(data)});
    return PLANG_OK;
}

void jniappadaptorHandleGenericAppRequest(PLang_UChar **record, int32_t requestId)
{
    // Any id other than the DEVINFO one gets the detail answer. The caller's record needs a slot
    // for each string of the chosen vector, 4 or 5 after reset().
    const auto &answer = requestId == static_cast<int32_t>(JNIAPPADAPTOR_REQ_DEVINFO) ? g_devInfoAnswer
                                                                                       : g_devDetailAnswer;
    for (size_t i = 0; i < answer.size(); ++i) {
        if (answer[i].empty()) {
            record[i] = nullptr;
            continue;
        }
        // Each string is a malloc block of its own that the caller has to free. The extra unit
        // copies the closing zero, so "ACME" takes 5 units.
        record[i] = static_cast<PLang_UChar *>(malloc((answer[i].size() + 1) * sizeof(PLang_UChar)));
        memcpy(record[i], answer[i].c_str(), (answer[i].size() + 1) * sizeof(PLang_UChar));
    }
}

void jniappadaptorHandlePluginRequest(uint32_t eventId, void *data) { g_pluginRequests.emplace_back(eventId, data); }

} // extern "C"

// The integration layer's entries and the FOTA settings, so that these
// tests run the custom layers without the engine under the layer.
extern "C" {
DM_Status PDS_DMIVLayer_setDMSvc(struct PDS_DMSvc *, struct PDS_DMSettingSvc *) { return PLANG_OK; }
DM_Status PDS_DMIVLayer_handleDMRequest(PDS_AppBaseEvt *) { return 0; }
DM_Status PDS_DMIVLayer_handleDMResponse(PDS_DMResponseEvent *r)
{
    // The response ends here, so a caller must not touch it after the call.
    free(r);
    return PLANG_OK;
}
DM_Status PDS_FotaSettingSvc_DestroyAllPendingReq(PDS_FOTAPendingReqList *list)
{
    free(list);
    return PLANG_OK;
}
}
