// The offline start-up native creating its engines through the makers, with
// the built-in system user-data manager and recording stand-ins for the rest.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "BridgeState.h"
#include "EngineAdapters.h"

// Runs the offline start-up native and checks which engines it makes, what version list the
// user-data manager loads and how the map's grid downloader picks up a stored task. The list
// travels from a file in the offline directory through InitOffline into the manager, where
// LocalVersion reads it. SetEngineMakers chooses the functions that create the engines, and null
// puts the built-in ones back. Engines live until UninitOfflineCC, so a test that wants a new load
// or other makers has to call that first.
extern "C" jint Java_com_zorvan_mapapi_Mj_initOfflineCC(JNIEnv*, jobject);

using namespace zmengine;

namespace {

int InitOffline() { return Java_com_zorvan_mapapi_Mj_initOfflineCC(nullptr, nullptr); }

// Cuts each character to one byte, so it suits ASCII text only.
std::string Narrow(const CVString& s) {
    std::string out;
    for (int i = 0; i < s.GetLength(); ++i) out += char(s[i]);
    return out;
}

struct Stub : IVEngineReceiver {
    long MsgProc(unsigned int, unsigned int, unsigned long) override { return 0; }
};
struct SearchStub : IVSearchReceiver {
    long MsgProc(unsigned int, unsigned int, unsigned long) override { return 0; }
    void RepeatLastReq() override {}
};

IVEngineReceiver* MakeStub() { return new Stub; }
IVSearchReceiver* MakeSearch() { return new SearchStub; }
// A maker that is present but fails, as opposed to a null entry in the table of makers.
IVEngineReceiver* MakeNothing() { return nullptr; }

class OfflineStart : public ::testing::Test {
protected:
    void SetUp() override {
        SetEngineMakers(nullptr);
        ASSERT_EQ(1, sdk.Init());
        app = sdk.m_pAppMan;
        ASSERT_NE(nullptr, app);
        dir = Narrow(app->m_sysInfo.m_strOfflineDir);
        // Removes a list left by an earlier run, so that a test which writes none gets the
        // defaults.
        std::remove((dir + "VerDatset.dat").c_str());
    }
    void TearDown() override {
        UninitOfflineCC();
        // The search engine is freed while the SDK is still up, and its pointer cleared so that
        // UnInit does not meet a freed engine.
        if (app->m_pSearch) DestroyEngine(app->m_pSearch);
        app->m_pSearch = nullptr;
        sdk.UnInit();
        SetEngineMakers(nullptr);
    }
    void WriteLocal(const std::string& text) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the next start reads it.
        std::ofstream(dir + "VerDatset.dat", std::ios::binary) << text;
    }
    std::string LocalVersion(int i) {
        // The cast holds only while the user-data engine came from MakeSysUserData; the pointer
        // must not be null or a Stub.
        auto* r = static_cast<CSysUserDataReceiver*>(app->m_pUserData);
        const auto& list = r->Man().Engine().LocalVersions();
        return i < list.GetSize() ? Narrow(list[i].fileName) + "=" + Narrow(list[i].version) : "<none>";
    }

    CZorvanMapsSDKUI sdk;
    CSDKAppMan* app = nullptr;
    std::string dir;
};

TEST_F(OfflineStart, BuiltInUserDataManagerLoadsTheOfflineDirectorysList) {
    WriteLocal("[{\"f\":\"OfflineHotcity.dat\",\"a\":\"3.1\"}]");
    EXPECT_EQ(1, InitOffline());
    ASSERT_NE(nullptr, app->m_pUserData);
    EXPECT_NE(nullptr, app->m_pOffline);
    EXPECT_NE(nullptr, app->m_pCommon);
    EXPECT_EQ("OfflineHotcity.dat=3.1", LocalVersion(0));
    EXPECT_EQ("<none>", LocalVersion(1));

    // A second call keeps the manager it made and does not reload.
    IVEngineReceiver* first = app->m_pUserData;
    WriteLocal("[{\"f\":\"OfflineHotcity.dat\",\"a\":\"4\"}]");
    EXPECT_EQ(1, InitOffline());
    EXPECT_EQ(first, app->m_pUserData);
    EXPECT_EQ("OfflineHotcity.dat=3.1", LocalVersion(0));

    // Dropping the engines is what makes the next start read the file again and find version 4.
    EXPECT_EQ(1, UninitOfflineCC());
    EXPECT_EQ(nullptr, app->m_pUserData);
    EXPECT_EQ(1, InitOffline());
    EXPECT_EQ("OfflineHotcity.dat=4", LocalVersion(0));
}

TEST_F(OfflineStart, WithoutALocalListTheDefaultsCount) {
    EXPECT_EQ(1, InitOffline());
    ASSERT_NE(nullptr, app->m_pUserData);
    EXPECT_EQ("OfflineHotcity.dat=1.0.0", LocalVersion(0));
}

TEST_F(OfflineStart, EveryEngineMustExist) {
    // A null maker and a maker that returns null count alike as a missing engine, and one missing
    // engine is enough for a result of 0.
    const struct {
        IVEngineReceiver* (*userData)();
        IVEngineReceiver* (*offline)();
        int want;
    } cases[] = {
        {MakeSysUserData, MakeStub, 1},
        {nullptr, MakeStub, 0},
        {MakeNothing, MakeStub, 0},
        {MakeSysUserData, MakeNothing, 0},
    };
    for (const auto& c : cases) {
        // Clears the engines of the row before, which a new start would otherwise keep instead of
        // calling this row's makers.
        UninitOfflineCC();
        // The entries go by position: search, one left null, offline, user data, common, and the
        // function that frees them. The null second entry does not keep the first row from
        // returning 1.
        const tagEngineMakers makers = {MakeSearch, nullptr, c.offline, c.userData, MakeStub, DestroyEngine};
        SetEngineMakers(&makers);
        EXPECT_EQ(c.want, InitOffline());
        // A missing engine does not keep the others from being made.
        EXPECT_EQ(c.userData == MakeSysUserData, app->m_pUserData != nullptr);
        EXPECT_EQ(c.offline == MakeStub, app->m_pOffline != nullptr);
        EXPECT_NE(nullptr, app->m_pCommon);
        EXPECT_NE(nullptr, app->m_pSearch);
    }
}

TEST_F(OfflineStart, UserDataMakerNeedsTheApplicationManager) {
    sdk.UnInit();
    EXPECT_EQ(nullptr, MakeSysUserData());
    EXPECT_EQ(0, InitOffline());
    // TearDown works through app, so the SDK has to be up again and app has to point to the new
    // manager.
    ASSERT_EQ(1, sdk.Init());
    app = sdk.m_pAppMan;
}

}  // namespace

namespace {

// Gives the local and the server side the same values, versions included, so the record stands for
// a download still waiting and not for an update.
COLUpdateRecord Waiting(int id, const char* grid) {
    COLUpdateRecord r;
    for (COLUpdateElement* e : {&r.local, &r.server}) {
        e->id = id;
        e->name = CVString("city");
        e->gridKind = 11;
        e->firstLevel = 11;
        e->lastLevel = 17;
        e->cityVersion = e->picVersion = e->taskVersion = CVString("1");
        CVString g(grid);
        e->grids.SetAtGrow(0, g);
        e->state = COLUpdateElement::kWaiting;
    }
    return r;
}

}  // namespace

// The map's grid downloader takes the offline engine's tasks through engine
// message 8013, starts with the stored permission, and a clean of the records
// drops what it was downloading.
TEST_F(OfflineStart, MapsGridDownloaderIsWiredToTheOfflineEngine) {
    COLUpdate stored;
    stored.m_dir = app->m_sysInfo.m_strOfflineDir;
    COLUpdateRecord city = Waiting(7, "1_2");
    stored.m_records.SetAtGrow(0, city);
    // The record has to be on disk before InitOffline, as the engine learns of city 7 from this
    // file.
    ASSERT_EQ(1, stored.Save());
    app->m_sysInfo.m_nOfflinePermission = 1;
    EXPECT_EQ(nullptr, AppGridMan());
    // The downloader comes with the map control: AppGridMan is null just before this call.
    ASSERT_EQ(1, InitMapControlCC(480, 800));
    ASSERT_EQ(1, InitOffline());
    COLGridMan* grid = AppGridMan();
    ASSERT_NE(nullptr, grid);
    EXPECT_EQ(1, grid->Permission());
    // Held, so that nothing is asked of the network.
    grid->OnCommand(12, 0);
    EXPECT_EQ(0, grid->Permission());

    // Engine message 8013 (1, 0) as the scheduler delivers it.
    CSDKAppMan::EngineMsgProc(nullptr, COLEngine::kMsgGrid, 1, 0);
    // The message hands over the one waiting record; its single grid 1_2 gives the count of 1
    // below.
    EXPECT_EQ(7, grid->Current().local.id);
    EXPECT_EQ(1, grid->RiskCount());
    void* out = nullptr;
    int id = 7;
    // The id goes in by address and the record comes back through out, now moved from waiting to
    // downloading.
    ASSERT_EQ(1, AppOfflineEngine()->OnCommand(OL_RECORD_GET_AT, &id, &out));
    EXPECT_EQ(COLUpdateElement::kDownloading, static_cast<COLUpdateRecord*>(out)->local.state);

    EXPECT_EQ(1, AppOfflineEngine()->OnCommand(OL_RECORD_CLEAN, nullptr, nullptr));
    EXPECT_EQ(0, grid->RiskCount());
    // What this case stored goes: the engine saves its records when freed.
    UninitOfflineCC();
    // Files come before folders and inner folders before outer ones, because remove fails on a
    // folder that is not empty.
    for (const char* f : {"OfflineUpdate.dat", "data/0_0/1_2.dat", "data/0_0", "data"})
        std::remove((dir + f).c_str());
}
