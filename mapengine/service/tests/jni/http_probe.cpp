// The bridge with one more native, for the JVM test of the HTTP client: it
// starts a GET of the common download client, whose events travel through
// Java and come back through MsgMapProc to the receiver kept here.
#include <jni.h>

#include <mutex>
#include <string>
#include <vector>

#include "BridgeState.h"
#include "HttpClient.h"
#include "ServiceHosts.h"
#include "VMem.h"

using namespace zmengine;

namespace {

class NetRecorder : public IVEngineReceiver {
public:
    long MsgProc(unsigned int message, unsigned int wparam, unsigned long lparam) override {
        std::lock_guard<std::mutex> g(mu);
        events.push_back(static_cast<int>(message));
        events.push_back(static_cast<int>(wparam));
        events.push_back(static_cast<int>(lparam));
        return 0;
    }
    std::mutex mu;
    std::vector<int> events;
};

NetRecorder g_recorder;
CHttpClient* g_client = nullptr;
std::vector<char> g_buffer(256000);
unsigned int g_length = 0;

std::string Utf(JNIEnv* env, jstring s) {
    const char* c = env->GetStringUTFChars(s, nullptr);
    std::string out = c ? c : "";
    if (c) env->ReleaseStringUTFChars(s, c);
    return out;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_zorvan_mapapi_bridge_HttpProbe_startGet(JNIEnv* env, jclass, jstring gateway,
                                                                          jstring target) {
    CVMainGlobalMan* man = GetGlobalMan();
    if (!man || !man->m_pAppMan) return -1;
    SetServiceHost(SERVICE_GATEWAY, Utf(env, gateway).c_str());
    man->m_pAppMan->m_pCommon = &g_recorder;
    if (!g_client) {
        g_client = V_New<CHttpClient>(1);
        if (!g_client) return -1;
        g_client->RegsiterBuffer(g_buffer.data(), &g_length, static_cast<int>(g_buffer.size()));
        g_client->SetRequestType(EN_HTTP_REQ_COMMON);
        g_client->SetUseGzip(1);
        g_client->SetNeedReceicedMSG(1);
        g_client->Init();
    }
    CVString url(Utf(env, target).c_str());
    unsigned long id = 321;
    return g_client->RequestGet(url, id, 0, 0, nullptr);
}

JNIEXPORT jintArray JNICALL Java_com_zorvan_mapapi_bridge_HttpProbe_netEvents(JNIEnv* env, jclass) {
    std::lock_guard<std::mutex> g(g_recorder.mu);
    jintArray a = env->NewIntArray(static_cast<jsize>(g_recorder.events.size()));
    if (a && !g_recorder.events.empty())
        env->SetIntArrayRegion(a, 0, static_cast<jsize>(g_recorder.events.size()), g_recorder.events.data());
    return a;
}

JNIEXPORT jint JNICALL Java_com_zorvan_mapapi_bridge_HttpProbe_bodyLength(JNIEnv*, jclass) {
    return static_cast<jint>(g_length);
}

// The client leaves the socket and net managers, then the socket thread
// ends as it does when the engine goes.
JNIEXPORT void JNICALL Java_com_zorvan_mapapi_bridge_HttpProbe_stop(JNIEnv*, jclass) {
    CVMainGlobalMan* man = GetGlobalMan();
    if (g_client) {
        g_client->UnInit();
        V_Delete(g_client);
        g_client = nullptr;
    }
    if (man && man->m_pAppMan) {
        man->m_pAppMan->m_pCommon = nullptr;
        man->m_pAppMan->m_socketMan.UnInitSocketMan();
    }
    SetServiceHost(SERVICE_GATEWAY, nullptr);
}
}
