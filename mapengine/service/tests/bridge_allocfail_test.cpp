// The natives when memory runs out, in SQLite's manner: each native runs
// once counting its allocations, then again and again with the k-th
// allocation failing, once and from k on, for every k. No run may let an
// exception out; each answers what the whole run answers or its failure
// value, and a failed one leaves nothing half-made. The engine is torn down
// after every run, so the AddressSanitizer build's leak check sees anything a
// failure lost. Java is a fake JNI environment (FakeJni.h).
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>

#include "BridgeState.h"
#include "FakeJni.h"
#include "MapControl.h"
#include "MapLayer.h"
#include "SearchControl.h"
#include "allocfail.h"

extern "C" {
jint Java_com_zorvan_mapapi_Mj_InitMapApiEngine(JNIEnv*, jobject);
jint Java_com_zorvan_mapapi_Mj_initClass(JNIEnv*, jobject, jobject, jint);
jint Java_com_zorvan_mapapi_Mj_InitMapControlCC(JNIEnv*, jobject, jint, jint);
jint Java_com_zorvan_mapapi_Mj_initSearchCC(JNIEnv*, jobject);
jint Java_com_zorvan_mapapi_Mj_InitLocationCC(JNIEnv*, jobject);
jint Java_com_zorvan_mapapi_Mj_StartApiEngineCC(JNIEnv*, jobject, jstring, jstring);
jint Java_com_zorvan_mapapi_Mj_SetCacheDirectoryCC(JNIEnv*, jobject, jstring);
void Java_com_zorvan_mapapi_Mj_SetProxyInfo(JNIEnv*, jobject, jstring, jint);
jint Java_com_zorvan_mapapi_Mj_sendBundle(JNIEnv*, jobject, jobject);
void Java_com_zorvan_mapapi_Mj_SetCellData(JNIEnv*, jobject, jint, jint, jint, jint, jstring, jstring, jstring);
jobject Java_com_zorvan_mapapi_Mj_getNewBundle(JNIEnv*, jobject, jint, jint, jint);
jobject Java_com_zorvan_mapapi_Mj_GetMapStatus(JNIEnv*, jobject);
jobject Java_com_zorvan_mapapi_Mj_GetNoitifyInternal(JNIEnv*, jobject);
jint Java_com_zorvan_mapapi_Mj_UnInitMapApiEngine(JNIEnv*, jobject);
void Java_com_zorvan_mapapi_Mj_renderUpdateScreen(JNIEnv*, jobject, jshortArray, jint, jint);
jint Java_com_zorvan_mapapi_Mj_MapProc(JNIEnv*, jobject, jint, jint, jint);
jint Java_com_zorvan_mapapi_Mj_MsgMapProc(JNIEnv*, jobject, jint, jint, jint, jint);
jobject Java_com_zorvan_mapapi_Mj_GetGPSStatus(JNIEnv*, jobject);
jint Java_com_zorvan_mapapi_Mj_initOfflineCC(JNIEnv*, jobject);
jint Java_com_zorvan_mapapi_Mj_EnableProviderCC(JNIEnv*, jobject, jint);
jint Java_com_zorvan_mapapi_Mj_DisableProviderCC(JNIEnv*, jobject, jint);
jint Java_com_zorvan_mapapi_Mj_SetNoitifyInternal(JNIEnv*, jobject, jint, jint);
}

using namespace zmengine;

namespace {

constexpr jobject kSelf = nullptr;

class BridgeAllocFail : public ::testing::Test {
protected:
    void SetUp() override { SetEngineMakers(nullptr); }
    void TearDown() override { EndEngine(); }

    JNIEnv* env() { return jni.env(); }

    // What the natives leave behind for good, ended as a process end would.
    void EndEngine() {
        if (g_pSDK) {
            g_pSDK->UnInit();
            g_pSDK->~CZorvanMapsSDKUI();
            std::free(g_pSDK);
            g_pSDK = nullptr;
        }
        g_strProxyName.Empty();
        jni.Reset();
    }

    void StartEngine() {
        ASSERT_EQ(1, Java_com_zorvan_mapapi_Mj_initClass(env(), kSelf, jni.NewBundle(), 0));
        ASSERT_EQ(1, Java_com_zorvan_mapapi_Mj_InitMapApiEngine(env(), kSelf));
    }

    static std::string Outcome(jint r) { return std::to_string(r); }

    // The walk: `setup` and `undo` run uncounted around each run of `op`,
    // which describes its outcome; a run with a failure must describe the
    // whole run's outcome or `failed`, and `consistent` holds after it.
    // Without `undo` the engine is ended after each run.
    void Walk(const std::function<void()>& setup, const std::function<std::string()>& op, const std::string& failed,
              const std::function<std::string()>& consistent = nullptr, const std::function<void()>& undo = nullptr) {
        const std::function<void()> after = undo ? undo : [this] { EndEngine(); };
        setup();
        allocfail_arm(LONG_MAX, 0);
        const std::string full = op();
        const long total = allocfail_disarm();
        const std::string fullState = consistent ? consistent() : "";
        after();
        ASSERT_NE(full, failed) << "the whole run succeeds";
        ASSERT_GT(total, 0);
        long runs = 0;
        for (int persistent = 0; persistent < 2; ++persistent) {
            for (long k = 1; k <= total; ++k) {
                setup();
                std::string got;
                allocfail_arm(k, persistent);
                try {
                    got = op();
                } catch (...) {
                    allocfail_disarm();
                    ADD_FAILURE() << "an exception left the native at allocation " << k;
                    after();
                    return;
                }
                const bool hit = allocfail_failed() != 0;
                allocfail_disarm();
                ++runs;
                if (got != full) {
                    EXPECT_TRUE(hit) << "k " << k << ": " << got;
                    EXPECT_EQ(failed, got) << "k " << k << (persistent ? " and on" : " once");
                    if (consistent) {
                        EXPECT_EQ(consistent(), "") << "k " << k << ": left half-made";
                    }
                } else if (consistent) {
                    EXPECT_EQ(fullState, consistent()) << "k " << k;
                }
                after();
                if (HasFailure()) return;
            }
        }
        RecordProperty("runs", static_cast<int>(runs));
    }

    CSDKAppMan* App() { return g_pSDK ? g_pSDK->m_pAppMan : nullptr; }
    CMapControl* Map() {
        CSDKAppMan* app = App();
        return app && app->m_pMapControl ? app->m_pMapControl->Control() : nullptr;
    }

    // The controls a run made, destroyed as the engine's end destroys them;
    // the engine itself stays, as ending it takes its socket thread a while.
    void DropMap() {
        CSDKAppMan* app = App();
        if (!app) return;
        delete app->m_pMapControl;
        app->m_pMapControl = nullptr;
    }
    void DropSearch() {
        CSDKAppMan* app = App();
        if (!app) return;
        if (CMapControl* map = Map()) map->m_core.SetSearchControl(nullptr);
        delete app->m_pSearch;
        app->m_pSearch = nullptr;
    }
    void DropLocation() {
        CSDKAppMan* app = App();
        if (!app) return;
        delete app->m_pLocation;
        app->m_pLocation = nullptr;
    }

    zmtest::FakeJni jni;
    // The stored results: the search control keeps pointers to them.
    tag_PoiRst places;
    tag_CarRouteRst route;
};

TEST_F(BridgeAllocFail, InitMapApiEngineMakesAllOrNothing) {
    Walk([] {},
         [&] {
             Java_com_zorvan_mapapi_Mj_initClass(env(), kSelf, jni.NewBundle(), 0);
             return Outcome(Java_com_zorvan_mapapi_Mj_InitMapApiEngine(env(), kSelf));
         },
         "0",
         [&] {
             // After a failure nothing is left; a second call would start
             // afresh instead of answering 1 for a half-made engine.
             return std::string(g_pSDK ? "sdk " : "") + (GetGlobalMan() ? "manager " : "") + (App() ? "app" : "");
         });
}

TEST_F(BridgeAllocFail, InitMapControlCCMakesAllOrNothing) {
    StartEngine();
    // The window is made with the first map control and kept.
    ASSERT_EQ(1, Java_com_zorvan_mapapi_Mj_InitMapControlCC(env(), kSelf, 256, 256));
    DropMap();
    Walk([] {}, [&] { return Outcome(Java_com_zorvan_mapapi_Mj_InitMapControlCC(env(), kSelf, 256, 256)); }, "0",
         [&] {
             CMapControl* map = Map();
             if (!map) return std::string(App()->m_pMapControl ? "a receiver without its map" : "");
             return "map with " + std::to_string(map->m_core.m_layers.GetCount()) + " layers";
         },
         [&] { DropMap(); });
}

TEST_F(BridgeAllocFail, SearchAndLocationControlsAreMadeWholeOrNotAtAll) {
    StartEngine();
    ASSERT_EQ(1, Java_com_zorvan_mapapi_Mj_InitMapControlCC(env(), kSelf, 256, 256));
    const struct {
        const char* name;
        jint (*native)(JNIEnv*, jobject);
    } natives[] = {{"initSearchCC", Java_com_zorvan_mapapi_Mj_initSearchCC},
                   {"InitLocationCC", Java_com_zorvan_mapapi_Mj_InitLocationCC}};
    for (const auto& n : natives) {
        SCOPED_TRACE(n.name);
        Walk([] {}, [&] { return Outcome(n.native(env(), kSelf)); }, "0",
             [&] {
                 CSDKAppMan* app = App();
                 return std::string(app->m_pSearch ? "search " : "") + (app->m_pLocation ? "location" : "");
             },
             [&] {
                 DropSearch();
                 DropLocation();
             });
    }
}

TEST_F(BridgeAllocFail, StringsFromJavaAreTakenWholeOrRefused) {
    StartEngine();
    Walk([] {},
         [&] {
             const jint r = Java_com_zorvan_mapapi_Mj_SetCacheDirectoryCC(env(), kSelf, jni.NewString("/tmp/zm-cache/maps/"));
             return Outcome(r);
         },
         "0", nullptr, [] {});
    // A proxy that could not be stored leaves the one before it, in the
    // bridge and in the socket manager.
    Walk([&] { Java_com_zorvan_mapapi_Mj_SetProxyInfo(env(), kSelf, jni.NewString("10.0.0.1"), 8080); },
         [&] {
             Java_com_zorvan_mapapi_Mj_SetProxyInfo(env(), kSelf, jni.NewString("proxy.example.test"), 3128);
             allocfail::Pause uncounted;
             std::string s, t;
             const CVString kept = GetGlobalMan()->m_pSocketMan->GetProxyName();
             for (int i = 0; i < g_strProxyName.GetLength(); ++i) s += char(g_strProxyName[i]);
             for (int i = 0; i < kept.GetLength(); ++i) t += char(kept[i]);
             return s == t ? s : s + " but sockets use " + t;
         },
         "10.0.0.1:8080", nullptr, [] {});
    // Cell inputs are taken whole: numbers and texts, or what was there.
    auto cell = [] {
        allocfail::Pause uncounted;
        std::string s = std::to_string(g_CellInfo.nCellId) + "/" + std::to_string(g_CellInfo.nLac);
        for (const CVString* t : {&g_CellInfo.strDataA, &g_CellInfo.strDataB, &g_CellInfo.strDataC}) {
            s += "/";
            for (int i = 0; i < t->GetLength(); ++i) s += char((*t)[i]);
        }
        return s;
    };
    Walk([&] {
             Java_com_zorvan_mapapi_Mj_SetCellData(env(), kSelf, 1, 2, 460, 0, jni.NewString("a"), jni.NewString("b"),
                                                   jni.NewString("c"));
         },
         [&] {
             Java_com_zorvan_mapapi_Mj_SetCellData(env(), kSelf, 7, 8, 460, 1, jni.NewString("first text"),
                                                   jni.NewString("second text"), jni.NewString("third text"));
             return cell();
         },
         "1/2/a/b/c", nullptr, [] {});
    Walk([] {},
         [&] { return Outcome(Java_com_zorvan_mapapi_Mj_StartApiEngineCC(env(), kSelf, jni.NewString("key"), nullptr)); },
         "0", nullptr, [] { g_pSDK->stop(); });
}

// Stored results in Bundles: a Bundle is whole or not given at all.
TEST_F(BridgeAllocFail, ResultBundlesAreWholeOrNull) {
    StartEngine();
    ASSERT_EQ(1, Java_com_zorvan_mapapi_Mj_InitMapControlCC(env(), kSelf, 256, 256));
    ASSERT_EQ(1, Java_com_zorvan_mapapi_Mj_initSearchCC(env(), kSelf));
    CSearchControl* search = dynamic_cast<CSearchControl*>(App()->m_pSearch);
    ASSERT_NE(nullptr, search);
    for (int i = 0; i < 4; ++i) {
        tag_PoiInfo p;
        std::snprintf(p.name, sizeof p.name, "Cafe %d", i);
        std::snprintf(p.uid, sizeof p.uid, "uid%d", i);
        p.geo = CComplexPt(_VPoint{(12958162 + i * 500) * 100, (4825907 - i * 300) * 100});
        places.pois.SetAtGrow(i, p);
    }
    ASSERT_EQ(1, search->TransDataAndSave(&places, 11));
    route.total = 1;
    _VPoint at = {12958162, 4825907};
    for (int s = 0; s < 3; ++s) {
        tag_Link step;
        CVArray<_VPoint, _VPoint> pts;
        pts.SetAtGrow(0, _VPoint{at.x * 100, at.y * 100});
        at.x += 700;
        pts.SetAtGrow(1, _VPoint{at.x * 100, at.y * 100});
        step.geo.AddPart(&pts);
        route.route.steps.SetAtGrow(s, step);
        tag_CarRouteKeyPt kp;
        kp.geo = CComplexPt(pts[0]);
        kp.turn = s + 1;
        route.route.keyPoints.SetAtGrow(s, kp);
    }
    ASSERT_EQ(1, search->TransDataAndSave(&route, 20));
    const struct {
        int bundleType, resultType;
    } cases[] = {{11010204, 11}, {11020204, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resultType);
        Walk([] {},
             [&] {
                 return zmtest::FakeJni::Dump(
                     Java_com_zorvan_mapapi_Mj_getNewBundle(env(), kSelf, c.bundleType, c.resultType, 0));
             },
             "null", nullptr, [] {});
    }
}

TEST_F(BridgeAllocFail, CommandsAndStatusAnswerOrFail) {
    StartEngine();
    ASSERT_EQ(1, Java_com_zorvan_mapapi_Mj_InitMapControlCC(env(), kSelf, 256, 256));
    // A zoom by Bundle command on a fresh map, then the map's status.
    Walk([&] {
             DropMap();
             Java_com_zorvan_mapapi_Mj_InitMapControlCC(env(), kSelf, 256, 256);
         },
         [&] {
             jobject cmd = jni.NewBundle();
             jni.PutInt(cmd, "act", 1001);
             jni.PutInt(cmd, "opt", 10020600);
             jni.PutInt(cmd, "level", 2);
             jni.PutInt(cmd, "x", 100);
             jni.PutInt(cmd, "y", 200);
             // The zoom happens even when a tile batch could not be asked
             // for (the next pass asks again), so either answer may come.
             const jint r = Java_com_zorvan_mapapi_Mj_sendBundle(env(), kSelf, cmd);
             jobject status = Java_com_zorvan_mapapi_Mj_GetMapStatus(env(), kSelf);
             allocfail::Pause uncounted;
             return (r == 0 || r == 1 ? "answered " : "answered out of range ") + zmtest::FakeJni::Dump(status);
         },
         "answered null", nullptr, [] {});
    Walk([] {}, [&] { return zmtest::FakeJni::Dump(Java_com_zorvan_mapapi_Mj_GetNoitifyInternal(env(), kSelf)); },
         "null", nullptr, [&] { DropLocation(); });
}

// The map's input, the screen, the location settings and the offline
// engines: each native answers what a run with memory to spare answers or
// its failure value, lets no exception out, and what a failed run made is
// ended with the engine (the leak check). A native that makes nothing has
// nothing to walk.
TEST_F(BridgeAllocFail, InputScreenLocationAndOfflineNativesAnswerOrFail) {
    StartEngine();
    ASSERT_EQ(1, Java_com_zorvan_mapapi_Mj_InitMapControlCC(env(), kSelf, 256, 256));
    ASSERT_EQ(1, Java_com_zorvan_mapapi_Mj_InitLocationCC(env(), kSelf));
    const auto bundle = [](jobject b) { return std::string(b ? "bundle" : "null"); };
    const struct {
        const char* name;
        std::function<std::string()> op;
        std::string failed;
    } cases[] = {
        {"MapProc move", [&] { return Outcome(Java_com_zorvan_mapapi_Mj_MapProc(env(), kSelf, 3, 10, 20)); }, "0"},
        {"MapProc down", [&] { return Outcome(Java_com_zorvan_mapapi_Mj_MapProc(env(), kSelf, 4, 10, 20)); }, "0"},
        {"MapProc up", [&] { return Outcome(Java_com_zorvan_mapapi_Mj_MapProc(env(), kSelf, 5, 12, 22)); }, "0"},
        {"MapProc zoom", [&] { return Outcome(Java_com_zorvan_mapapi_Mj_MapProc(env(), kSelf, 4098, 12, 0)); }, "1"},
        {"MapProc centre",
         [&] { return Outcome(Java_com_zorvan_mapapi_Mj_MapProc(env(), kSelf, 4102, 116400000, 39900000)); }, "0"},
        {"MapProc bound",
         [&] { return Outcome(Java_com_zorvan_mapapi_Mj_MapProc(env(), kSelf, 4354, 100000, 100000)); }, "0"},
        {"MsgMapProc", [&] { return Outcome(Java_com_zorvan_mapapi_Mj_MsgMapProc(env(), kSelf, 1, 9, 0, 0)); }, "1"},
        {"renderUpdateScreen",
         [&] {
             Java_com_zorvan_mapapi_Mj_renderUpdateScreen(env(), kSelf, nullptr, 320, 240);
             return std::string("done");
         },
         "done"},
        {"GetGPSStatus", [&] { return bundle(Java_com_zorvan_mapapi_Mj_GetGPSStatus(env(), kSelf)); }, "null"},
        {"EnableProviderCC", [&] { return Outcome(Java_com_zorvan_mapapi_Mj_EnableProviderCC(env(), kSelf, 1)); }, "0"},
        {"DisableProviderCC", [&] { return Outcome(Java_com_zorvan_mapapi_Mj_DisableProviderCC(env(), kSelf, 1)); },
         "0"},
        {"SetNoitifyInternal",
         [&] { return Outcome(Java_com_zorvan_mapapi_Mj_SetNoitifyInternal(env(), kSelf, 5000, 1000)); }, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        allocfail_arm(LONG_MAX, 0);
        const std::string full = c.op();
        const long total = allocfail_disarm();
        for (int persistent = 0; persistent < 2; ++persistent)
            for (long k = 1; k <= total; ++k) {
                std::string got;
                allocfail_arm(k, persistent);
                try {
                    got = c.op();
                } catch (...) {
                    allocfail_disarm();
                    ADD_FAILURE() << "an exception left the native at allocation " << k;
                    return;
                }
                allocfail_disarm();
                EXPECT_TRUE(got == full || got == c.failed) << "k " << k << ": " << got;
                jni.Reset();
                if (HasFailure()) return;
            }
        jni.Reset();
    }
    // The offline engines: all four or a failure, ended with the engine (or
    // by the next call); the engine's end leaves none of them.
    const auto dropOffline = [&] {
        UninitOfflineCC();
        DropSearch();
    };
    for (int persistent = 0; persistent < 2; ++persistent)
        for (long k = 1;; ++k) {
            allocfail_arm(k, persistent);
            jint r = 0;
            try {
                r = Java_com_zorvan_mapapi_Mj_initOfflineCC(env(), kSelf);
            } catch (...) {
                allocfail_disarm();
                ADD_FAILURE() << "an exception left initOfflineCC at allocation " << k;
                return;
            }
            const bool hit = allocfail_failed() != 0;
            allocfail_disarm();
            if (!hit) {
                EXPECT_EQ(1, r) << "k " << k;
                dropOffline();
                break;
            }
            // A maker may get by without what it could not have.
            CSDKAppMan* app = App();
            const bool whole = app->m_pUserData && app->m_pOffline && app->m_pCommon && app->m_pSearch;
            EXPECT_EQ(whole ? 1 : 0, r) << "k " << k;
            EXPECT_EQ(1, Java_com_zorvan_mapapi_Mj_initOfflineCC(env(), kSelf)) << "k " << k << ": a second call";
            dropOffline();
            if (HasFailure()) return;
        }
    ASSERT_EQ(1, Java_com_zorvan_mapapi_Mj_initOfflineCC(env(), kSelf));
    allocfail_arm(1, 1);
    EXPECT_EQ(0, Java_com_zorvan_mapapi_Mj_UnInitMapApiEngine(env(), kSelf));
    allocfail_disarm();
    EXPECT_TRUE(App() && !App()->m_pOffline && !App()->m_pCommon && !App()->m_pUserData) << "offline engines left";
    DropSearch();
}

}  // namespace

