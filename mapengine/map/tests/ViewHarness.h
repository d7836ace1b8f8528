#ifndef ZMENGINE_TEST_VIEWHARNESS_H
#define ZMENGINE_TEST_VIEWHARNESS_H

#include <gtest/gtest.h>

#include <vector>

#include "AndroidScheduler.h"
#include "EngineEnv.h"
#include "MapCore.h"
#include "MapLayer.h"
#include "VJavaBridge.h"

namespace zmtest {

// What reached the Java side and the buses during one test: posted messages
// (which Java would hand back), sent messages and callbacks.
struct ViewRecord {
    struct Msg {
        int bus;
        unsigned int message, wparam;
        long lparam;
    };
    std::vector<Msg> posts;
    std::vector<Msg> sends;
    std::vector<std::vector<int>> calls;
    unsigned int now = 10000;
    unsigned int tickStep = 0;  // added after each reading of the clock
    int layerReqs = 0;

    int Sent(unsigned int message) const {
        int n = 0;
        for (const Msg& m : sends) n += m.message == message;
        return n;
    }
    int Posted(unsigned int message) const {
        int n = 0;
        for (const Msg& m : posts) n += m.message == message;
        return n;
    }
    void Clear() {
        posts.clear();
        sends.clear();
        calls.clear();
        layerReqs = 0;
    }
};

inline ViewRecord* g_view = nullptr;

inline void RecPost(int bus, int m, int w, int l) {
    g_view->posts.push_back({bus, unsigned(m), unsigned(w), l});
}
inline void RecCall(int c, int a, int b) { g_view->calls.push_back({c, a, b}); }
inline void RecDetach() {}
inline int RecVmKnown() { return 1; }
inline long RecUi(void*, unsigned int m, unsigned int w, unsigned long l) {
    g_view->sends.push_back({2, m, w, long(l)});
    return 1;
}
inline long RecEngine(void*, unsigned int m, unsigned int w, unsigned long l) {
    g_view->sends.push_back({1, m, w, long(l)});
    return 1;
}
inline unsigned int FakeTick() {
    const unsigned int t = g_view->now;
    g_view->now += g_view->tickStep;
    return t;
}

// Counts the requests of the vector layers.
struct CountingVectorReq : zmengine::CVectorReq {
    void Req() override { ++g_view->layerReqs; }
};

// A core on 480 x 800 at a chosen centre and level, with the buses, the Java
// side and the clock recorded.
class ViewHarness : public ::testing::Test {
protected:
    void SetUp() override {
        g_view = &rec;
        zmengine::VJavaBridgeHooks hooks = {RecPost, RecCall, RecDetach, RecVmKnown};
        zmengine::VJava_InstallHooks(&hooks);
        zmengine::SetMapTickSource(FakeTick);
        sched.Init();
        sched.start(RecEngine, RecUi);
        env.man()->m_pScheduler = &sched;
    }
    void TearDown() override {
        env.man()->m_pScheduler = nullptr;
        sched.stop();
        sched.UnInit();
        zmengine::SetMapTickSource(nullptr);
        zmengine::VJava_InstallHooks(nullptr);
        g_view = nullptr;
    }
    // Sets the view up; the vector layers are shown and count their
    // requests.
    void Start(zmengine::CMapCore& core, zmengine::CVPoint centre, int level) {
        core.Init(centre, zmengine::CVRect(0, 0, kW, kH), level);
        for (zmengine::CVectorLayer* l : {core.m_pPoiLayer, core.m_pRouteLayer, core.m_pRgcLayer}) {
            if (!l) continue;
            l->SetReqObj(zmengine::V_New<CountingVectorReq>(), nullptr);
            l->m_bShow = 1;
        }
        rec.Clear();
    }
    static zmengine::CMapStates& St() { return zmengine::CMapCore::m_mapStates; }

    static const int kW = 480, kH = 800;
    EngineEnv env;
    zmengine::CVScheduler sched;
    ViewRecord rec;
};

}  // namespace zmtest

#endif
