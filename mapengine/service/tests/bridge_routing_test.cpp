// The engine bus router and the network router, with recording receivers in
// place of the engines and a recording hook in place of Java.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <android/log.h>

#include "BridgeState.h"
#include "ServiceHosts.h"
#include "VJavaBridge.h"

using namespace zmengine;

namespace {

// Sends messages to the engine bus router and the notifier and checks who receives them, in what
// order and with what values. Recording receivers fill the application manager's engine slots and
// add a Hit to g_hits for each call, while the hook for Java adds to g_posts. Both lists are
// global, so they are cleared before the steps being measured. Comparing whole lists catches an
// extra, missing or misplaced call as well as a wrong value.
struct Hit {
    std::string who;
    unsigned int message, wparam;
    unsigned long lparam;
    // Compares all four fields; the comparisons of whole hit lists rest on it.
    bool operator==(const Hit& o) const {
        return who == o.who && message == o.message && wparam == o.wparam && lparam == o.lparam;
    }
};

std::vector<Hit> g_hits;
// One row per post to Java: bus, message, wparam, lparam.
std::vector<std::vector<int>> g_posts;

std::string Ascii(const CVString& s) {
    std::string out;
    for (int i = 0; i < s.GetLength(); ++i) out += char(s[i]);
    return out;
}

void Record(const char* who, unsigned int m, unsigned int w, unsigned long l) { g_hits.push_back({who, m, w, l}); }

struct MapRec : IVMapReceiver {
    long MsgProc(unsigned int m, unsigned int w, unsigned long l) override {
        Record("map", m, w, l);
        return 0;
    }
    // Has its own name in the record, so a test can tell this entry from MsgProc.
    void UpDateBKG(unsigned int m, unsigned int w, unsigned long l) override { Record("map.bkg", m, w, l); }
    void ReqFirstLayer() override { Record("map.reqFirst", 0, 0, 0); }
    void Req() override { Record("map.req", 0, 0, 0); }
    void DrawMap(CVDC*) override { Record("map.draw", 0, 0, 0); }
    void OnMoveSlowDown() override { Record("map.slow", 0, 0, 0); }
    void OnMoveTo() override { Record("map.moveTo", 0, 0, 0); }
    void OnLineMoveTo(unsigned int w, unsigned long l) override { Record("map.line", 0, w, l); }
    // Draws places (11) and car routes (20).
    int ShowResult(int type) override {
        Record("map.show", 0, static_cast<unsigned int>(type), 0);
        return type == 11 || type == 20;
    }
};
struct SearchRec : IVSearchReceiver {
    long MsgProc(unsigned int m, unsigned int w, unsigned long l) override {
        Record("search", m, w, l);
        return 0;
    }
    void RepeatLastReq() override { Record("search.repeat", 0, 0, 0); }
};
struct LocRec : IVLocationReceiver {
    long MsgProc(unsigned int m, unsigned int w, unsigned long l) override {
        Record("loc", m, w, l);
        return 0;
    }
    void ResetLocation() override { Record("loc.reset", 0, 0, 0); }
};
struct CommonRec : IVEngineReceiver {
    long MsgProc(unsigned int m, unsigned int w, unsigned long l) override {
        Record("common", m, w, l);
        return 0;
    }
};

void PostHook(int bus, int m, int w, int l) { g_posts.push_back({bus, m, w, l}); }
void CodeHook(int, int, int) {}
void NoDetach() {}
int NoVm() { return 0; }

class Routing : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(1, sdk.Init());
        app = sdk.m_pAppMan;
        ASSERT_NE(nullptr, app);
        VJavaBridgeHooks hooks = {PostHook, CodeHook, NoDetach, NoVm};
        VJava_InstallHooks(&hooks);
        // The slots are filled before start, because start already calls the map and location
        // receivers. Those hits are wiped at the end of this set-up.
        app->m_pMapControl = &map;
        app->m_pSearch = &search;
        app->m_pLocation = &loc;
        app->m_pCommon = &common;
        ASSERT_EQ(1, app->start("a", nullptr));
        g_hits.clear();
        g_posts.clear();
    }
    void TearDown() override {
        // The receivers belong to the fixture, so the manager has to let go of them before it
        // stops and before they are destroyed.
        app->m_pMapControl = nullptr;
        app->m_pSearch = nullptr;
        app->m_pLocation = nullptr;
        app->m_pCommon = nullptr;
        app->stop();
        VJava_InstallHooks(nullptr);
    }
    // Calls the router directly rather than through the scheduler, so the hits can be checked on
    // the next line.
    static void Engine(unsigned int m, unsigned int w, unsigned long l = 0) {
        CSDKAppMan::EngineMsgProc(nullptr, m, w, l);
    }

    // Declared before the receivers and therefore destroyed after them; by then TearDown has
    // emptied the slots that pointed to them.
    CZorvanMapsSDKUI sdk;
    CSDKAppMan* app = nullptr;
    MapRec map;
    SearchRec search;
    LocRec loc;
    CommonRec common;
};

// The network failure notice: message 2000 on bus 2 with type -1 and error 2.
// ResultsReachTheMapBeforeJava feeds the same pair to the notifier, which neither shows nor
// redraws anything for it.
const std::vector<int> kNotice = {2, 2000, -1, 2};

TEST_F(Routing, StartRequestsTheFirstLayerAndResetsLocation) {
    // SetUp has already started the manager and cleared its hits, so a second start is needed to
    // see the calls. The list also fixes their order, map first.
    app->stop();
    g_hits.clear();
    ASSERT_EQ(1, app->start("a", "b"));
    const std::vector<Hit> want = {{"map.reqFirst", 0, 0, 0}, {"loc.reset", 0, 0, 0}};
    EXPECT_EQ(want, g_hits);
    EXPECT_EQ(1, app->m_bNetErrorNotice);
}

TEST_F(Routing, TimersAndMapMessages) {
    // Message 8 is shared out by its wparam: 1000 goes to location, 1004 to common, 1005 to the
    // map and 1001 to nobody. The 8000 messages here go to the map by their number, with 8010
    // taking the UpDateBKG entry. The lparam of 77 must arrive unchanged.
    const struct {
        unsigned int m, w;
        const char* who;  // null: nobody
    } cases[] = {
        {8, 1000, "loc"}, {8, 1004, "common"}, {8, 1005, "map"}, {8, 1001, nullptr},
        {8008, 3, "map"}, {8009, 4, "map"},    {8013, 1, "map"}, {8010, 0, "map.bkg"},
        {1101, 0, nullptr}, {1102, 1, nullptr}, {4242, 0, nullptr},
    };
    for (const auto& c : cases) {
        g_hits.clear();
        Engine(c.m, c.w, 77);
        if (c.who) {
            const std::vector<Hit> want = {{c.who, c.m, c.w, 77}};
            EXPECT_EQ(want, g_hits) << c.m << "/" << c.w;
        } else {
            EXPECT_TRUE(g_hits.empty()) << c.m << "/" << c.w;
        }
    }
    EXPECT_TRUE(g_posts.empty());
}

// A result that arrived whole is put on the map before Java hears of it, and
// the map redrawn through Java when it shows the result.
TEST_F(Routing, ResultsReachTheMapBeforeJava) {
    // Type 7 arrives whole and is offered to the map, but ShowResult returns 0 for it, so no
    // redraw follows. A non-zero error keeps even type 11 away from the map.
    const struct {
        int type, error;
        bool shown, redrawn;
    } cases[] = {
        {11, 0, true, true}, {20, 0, true, true}, {7, 0, true, false}, {11, 11, false, false}, {-1, 2, false, false},
    };
    for (const auto& c : cases) {
        g_hits.clear();
        g_posts.clear();
        // Type -1 passes through an unsigned parameter. The call returns 1 whether or not the map
        // took the result.
        EXPECT_EQ(1, CVNotifier::SdkUIMsgProc(nullptr, 2000, static_cast<unsigned int>(c.type), c.error));
        const std::vector<Hit> shown = {{"map.show", 0, static_cast<unsigned int>(c.type), 0}};
        EXPECT_EQ(c.shown ? shown : std::vector<Hit>(), g_hits) << c.type << "/" << c.error;
        // A redraw is message 9 on bus 2, with both parameters zero.
        const std::vector<std::vector<int>> redraw = {{2, 9, 0, 0}};
        EXPECT_EQ(c.redrawn ? redraw : std::vector<std::vector<int>>(), g_posts) << c.type << "/" << c.error;
    }
}

TEST_F(Routing, DataEventsByRequestType) {
    // The wparam holds the request type and picks the receiver; type 4 has none. 0x100 has a low
    // byte of 0 and goes to search just as 0 does.
    const struct {
        unsigned int type;
        const char* who;
    } cases[] = {{0, "search"}, {3, "search"}, {1, "map"}, {11, "map"}, {2, "loc"},
                 {5, "loc"},    {9, "common"}, {4, nullptr}, {0x100, "search"}};
    // Six messages with nine types each, 54 pairs, all follow the same table: the message number
    // does not change the receiver.
    for (unsigned int m : {1000u, 1001u, 1002u, 1003u, 1007u, 1120u}) {
        for (const auto& c : cases) {
            g_hits.clear();
            Engine(m, c.type, 5);
            if (c.who) {
                // Search and city-update replies never reach the map control.
                const std::vector<Hit> want = {{c.who, m, c.type, 5}};
                EXPECT_EQ(want, g_hits) << m << " type " << c.type;
            } else {
                EXPECT_TRUE(g_hits.empty()) << m << " type " << c.type;
            }
        }
    }
    EXPECT_TRUE(g_posts.empty());
}

TEST_F(Routing, FailureEventsByRequestType) {
    for (unsigned int m : {1004u, 1005u, 1006u}) {
        g_hits.clear();
        g_posts.clear();
        // Only type 0 posts the notice here. It does so for all three failure messages though no
        // data event comes between them, so the once-only rule of map images does not apply to it.
        Engine(m, 0, 9);
        EXPECT_EQ((std::vector<Hit>{{"search", m, 0, 9}}), g_hits);
        EXPECT_EQ(std::vector<std::vector<int>>{kNotice}, g_posts);

        g_hits.clear();
        g_posts.clear();
        Engine(m, 3, 9);
        EXPECT_EQ((std::vector<Hit>{{"search", m, 3, 9}}), g_hits);
        Engine(m, 11, 9);
        Engine(m, 2, 9);
        Engine(m, 5, 9);
        // Types 9 and 7 are absent from the expected list: a failure of type 9 is dropped,
        // although its data events reach the common engine.
        Engine(m, 9, 9);
        Engine(m, 7, 9);
        const std::vector<Hit> want = {
            {"search", m, 3, 9}, {"map", m, 11, 9}, {"loc", m, 2, 9}, {"loc", m, 5, 9}};
        EXPECT_EQ(want, g_hits);
        EXPECT_TRUE(g_posts.empty());
    }
}

TEST_F(Routing, MapImageFailureNoticeOnceUntilNextData) {
    // Start leaves the notice armed. The first failure posts it and disarms it, so the second
    // stays silent, yet both failures reach the map.
    Engine(1004, 1);
    Engine(1005, 1);
    EXPECT_EQ(std::vector<std::vector<int>>{kNotice}, g_posts);
    EXPECT_EQ(2u, g_hits.size());
    // A data event arms the notice again: of the two failures that follow, only the first posts,
    // which makes two notices so far.
    Engine(1003, 1);
    Engine(1006, 1);
    Engine(1006, 1);
    EXPECT_EQ((std::vector<std::vector<int>>{kNotice, kNotice}), g_posts);
    // A data event of another request type re-arms the notice as well.
    Engine(1002, 9);
    Engine(1004, 1);
    EXPECT_EQ(3u, g_posts.size());
}

TEST_F(Routing, NetworkRestart) {
    // Search repeats its last request, then the map requests its data, and only location gets the
    // message itself with both parameters.
    Engine(1100, 6, 8);
    const std::vector<Hit> want = {{"search.repeat", 0, 0, 0}, {"map.req", 0, 0, 0}, {"loc", 1100, 6, 8}};
    EXPECT_EQ(want, g_hits);
}

TEST_F(Routing, MissingEnginesDropEvents) {
    // The receivers still exist and only the slots are empty, so a hit would show that the router
    // had kept an old pointer.
    app->m_pMapControl = nullptr;
    app->m_pSearch = nullptr;
    app->m_pLocation = nullptr;
    app->m_pCommon = nullptr;
    for (unsigned int m : {8u, 1003u, 1004u, 1100u, 8008u, 8010u})
        for (unsigned int w : {0u, 1u, 2u, 3u, 9u, 11u, 1000u, 1004u, 1005u}) Engine(m, w);
    EXPECT_TRUE(g_hits.empty());
}

TEST_F(Routing, Directories) {
    // Backslashes become slashes and a missing final slash is added. The second path already ends
    // in one and must not gain another; null is refused with 0.
    const unsigned short back[] = {'c', ':', '\\', 'x', '\\', 'y', 0};
    EXPECT_EQ(1, app->SetCacheDirectory(back));
    EXPECT_EQ("c:/x/y/", Ascii(app->m_sysInfo.m_strCacheDir));
    const unsigned short done[] = {'/', 'a', '/', 0};
    EXPECT_EQ(1, app->SetCacheDirectory(done));
    EXPECT_EQ("/a/", Ascii(app->m_sysInfo.m_strCacheDir));
    EXPECT_EQ(0, app->SetCacheDirectory(nullptr));
    EXPECT_EQ(0, app->SetOfflineCacheDirectory(nullptr));
}

std::vector<std::string> g_log;
void LogHook(int prio, const char* tag, const char* text, void*) {
    g_log.push_back(std::to_string(prio) + "/" + tag + "/" + text);
}

TEST_F(Routing, PrintGoesToTheLogAtDebug) {
    androidhost_log_set_hook(LogHook, nullptr);
    __VPrint("hello");
    // A null text is logged as an empty line under the same tag and priority.
    __VPrint(nullptr);
    // The hook goes before the comparison, so nothing logged later is added to g_log.
    androidhost_log_set_hook(nullptr, nullptr);
    EXPECT_EQ((std::vector<std::string>{"3/zorvanmap/hello", "3/zorvanmap/"}), g_log);
}

TEST_F(Routing, GlobalManagerSlots) {
    CVMainGlobalMan* man = GetGlobalMan();
    ASSERT_NE(nullptr, man);
    // The slots hold the addresses of the manager's own members, not copies, so they are good only
    // as long as the manager lives.
    EXPECT_EQ(app, man->m_pAppMan);
    EXPECT_EQ(&app->m_socketMan, man->m_pSocketMan);
    EXPECT_EQ(&app->m_sysInfo, man->m_pSysInfo);
    EXPECT_EQ(&app->m_scheduler, man->m_pScheduler);
    EXPECT_EQ(&app->m_urlTrans, man->m_pUrlTranslater);
    EXPECT_EQ(&app->m_urlTrans, GetUrlTransMan());
    EXPECT_EQ(&app->m_netMan, man->m_pNetMan);
    EXPECT_EQ(&app->m_dnsCache, man->m_pDNSCache);
    EXPECT_EQ(30, app->m_socketMan.m_nMax);
}

}  // namespace

namespace {

// The map start gives the URL builder its image base and the style by the
// screen density.
TEST_F(Routing, MapStartGivesTheUrlBuilderItsImageBaseAndStyle) {
    // The host is shared by all tests, which is why it is set back to null at the end.
    SetServiceHost(SERVICE_IMAGE, "img.test");
    // A density of 180 down still gives m256 and 181 gives m256H. The last row exceeds the limit
    // across only, so one direction is enough.
    const struct {
        int dpiX, dpiY;
        const char* want;
    } cases[] = {
        {160, 180, "http://img.test/?type=m256&l=3&c=t&os=android"},
        {160, 181, "http://img.test/?type=m256H&l=3&c=t&os=android"},
        {240, 160, "http://img.test/?type=m256H&l=3&c=t&os=android"},
    };
    for (const auto& k : cases) {
        // The density must be in place before InitMapControl, which derives the style from it.
        app->m_sysInfo.m_screenDensity = CVSize(k.dpiX, k.dpiY);
        CVWnd wnd;
        ASSERT_EQ(1, app->InitMapControl(&wnd, CVPoint(0, 0), CVRect(0, 0, 8, 8), 12));
        // The window lives for one pass of the loop, so the global pointer to it is cleared before
        // it goes out of scope.
        GetGlobalMan()->m_pWnd = nullptr;
        tag_MapReq req;
        req.level = 3;
        CVString key("t");
        req.keys.SetAtGrow(0, key);
        CVString out;
        ASSERT_EQ(1, app->m_urlTrans.GetMapImgReqUrl(out, req, 1));
        std::string got;
        for (int i = 0; i < out.GetLength(); ++i) got += static_cast<char>(out[i]);
        EXPECT_EQ(k.want, got);
    }
    SetServiceHost(SERVICE_IMAGE, nullptr);
}

}  // namespace
