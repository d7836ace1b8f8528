// "Java" for the management objects' sessions: the JNI adaptor's answer to
// the custom layers' device-information requests, which fill the cache that
// DevInfo and DevDetail serve, and to the plug-in requests of the objects
// that keep their values in Java (the rest of the JNI side comes with
// dm_test_doubles).
#include "mos_java_double.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "JniAppAdaptor.h"
#include "PDS_AppRequests.h"
#include "PDS_DMIVLayer.h"
#include "session_e2e_devid.hpp"

namespace mostest {
namespace {

// Guards everything here: the DM thread writes, the test reads.
std::mutex gLock;
std::vector<JavaCall> gCalls;
std::map<uint32_t, std::pair<uint32_t, std::string>> gAnswers;
std::vector<std::pair<uint32_t, uintptr_t>> gBehaviours;

std::string ascii(const PLang_UChar *s)
{
    std::string out;
    for (; s != nullptr && *s != 0; ++s)
        out.push_back(static_cast<char>(*s));
    return out;
}

std::pair<uint32_t, std::string> answerFor(uint32_t id, bool exec)
{
    std::lock_guard<std::mutex> g(gLock);
    auto it = gAnswers.find(id);
    if (it != gAnswers.end())
        return it->second;
    return {exec ? 202u : 200u, "v" + std::to_string(id)};
}

} // namespace

std::vector<JavaCall> javaCalls()
{
    std::lock_guard<std::mutex> g(gLock);
    return gCalls;
}

void javaAnswer(uint32_t id, uint32_t status, const std::string &value)
{
    std::lock_guard<std::mutex> g(gLock);
    gAnswers[id] = {status, value};
}

std::vector<std::pair<uint32_t, uintptr_t>> behaviours()
{
    std::lock_guard<std::mutex> g(gLock);
    return gBehaviours;
}

void resetJava()
{
    std::lock_guard<std::mutex> g(gLock);
    gCalls.clear();
    gAnswers.clear();
    gBehaviours.clear();
}

} // namespace mostest

// The JNI dispatcher: records the request, answers it at once (as Java may,
// inside the callback) and frees the request record as the dispatcher does.
extern "C" void jniappadaptorHandlePluginRequest(uint32_t eventId, void *data)
{
    using namespace mostest;
    JavaCall call{eventId, {}, {}, "", ""};
    if (eventId == 208 && data != nullptr) {
        auto *req = static_cast<PDS_PluginExecReq *>(data);
        call.ids.push_back(req->eParameterID);
        call.uri = ascii(req->pusLocURI);
        call.correlator = ascii(req->pusCorrelator);
        std::pair<uint32_t, std::string> a = answerFor(req->eParameterID, true);
        PDS_PluginParamInfo answer{req->eParameterID, nullptr, nullptr, a.first};
        PDS_PluginParamInfo *answers[1] = {&answer};
        {
            std::lock_guard<std::mutex> g(gLock);
            gCalls.push_back(call);
        }
        PDS_pluginAdaptor_handleResponse(req->pluginReference, answers, 1, eventId);
        free(req->pusLocURI);
        free(req->pusCorrelator);
        free(req->pszEvtData);
        free(req);
        return;
    }
    if (data == nullptr || eventId >= 227) {
        std::lock_guard<std::mutex> g(gLock);
        gCalls.push_back(call);
        return;
    }
    auto *req = static_cast<PDS_PluginReqData *>(data);
    std::vector<PDS_PluginParamInfo> records(req->count);
    std::vector<PDS_PluginParamInfo *> answers(req->count);
    std::vector<std::string> values(req->count);
    for (uint32_t i = 0; i < req->count; ++i) {
        const PDS_PluginParamInfo *p = req->params[i];
        call.ids.push_back(p->uiParameterID);
        call.values.push_back(p->pszParamValue != nullptr ? p->pszParamValue : "");
        std::pair<uint32_t, std::string> a = answerFor(p->uiParameterID, false);
        values[i] = a.second;
        records[i] = PDS_PluginParamInfo{p->uiParameterID, nullptr, &values[i][0], a.first};
        answers[i] = &records[i];
    }
    {
        std::lock_guard<std::mutex> g(gLock);
        gCalls.push_back(call);
    }
    PDS_pluginAdaptor_handleResponse(req->pluginReference, answers.empty() ? nullptr : answers.data(), req->count,
                                     eventId);
    free(req);
}

// The integration layer's part of the app requests: request 44 queues the
// operation (kept here) and frees its record; the others are not its.
extern "C" DM_Status PDS_DMIVLayer_handleDMRequest(PDS_AppBaseEvt *req)
{
    if (req == nullptr || req->code != 44)
        return 0;
    auto *record = reinterpret_cast<PDS_PluginBehaviorRecord *>(req->data);
    {
        std::lock_guard<std::mutex> g(mostest::gLock);
        mostest::gBehaviours.emplace_back(record->execType, record->argument);
    }
    free(record);
    return 1;
}

extern "C" void jniappadaptorHandleGenericAppRequest(PLang_UChar **record, int32_t requestId)
{
    static const std::u16string devInfo[] = {std::u16string(e2e::kDevId, e2e::kDevId + strlen(e2e::kDevId)), u"Quenor",
                                             u"Q7", u"en-US"};
    static const std::u16string devDetail[] = {u"phone", u"Quenor", u"fw-1.0.7", u"sw-2.3.4", u"hw-B"};
    const bool info = requestId == static_cast<int32_t>(JNIAPPADAPTOR_REQ_DEVINFO);
    const std::u16string *answer = info ? devInfo : devDetail;
    const size_t count = info ? 4 : 5;
    for (size_t i = 0; i < count; ++i) {
        record[i] = static_cast<PLang_UChar *>(malloc((answer[i].size() + 1) * sizeof(PLang_UChar)));
        if (record[i] != nullptr)
            memcpy(record[i], answer[i].c_str(), (answer[i].size() + 1) * sizeof(PLang_UChar));
    }
}
