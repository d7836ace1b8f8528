/*
 * Checks the device information and the GPS, cell and Wi-Fi managers against fake Java hooks. The
 * fixture brings the engine up, makes a temporary root directory and installs hooks that return
 * fixed values or record their calls. Each test then feeds the managers through g_moduleDir,
 * g_GPSInfo or g_CellInfo and compares what comes out. TearDown removes the hooks and the
 * directory, since both would outlast the test.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "EngineEnv.h"
#include "VJavaBridge.h"
#include "VSysInfo.h"
#include "VUtil.h"

using namespace zmengine;

namespace {

// Narrows each 16-bit unit to a char, so it suits only the plain ASCII texts used here.
std::string Ascii(const CVString& s) {
    std::string out;
    for (int i = 0; i < s.GetLength(); ++i) out += char(s[i]);
    return out;
}

// The hooks are plain functions without a context argument, so the tests pass data to and from
// them through these globals.
std::string g_moduleDir;
std::vector<std::pair<int, int>> g_calls;

CVString ModuleDir() { return CVString(g_moduleDir.c_str()); }
int SystemInfo(CVString& model, CVString& os, CVSize& screen, CVSize& density) {
    model = "Z1";
    os = "android 4.0";
    screen = CVSize(480, 800);
    // The two densities differ by one so that a swap of the axes would show.
    density = CVSize(240, 241);
    return 1;
}
CVString Imei() { return CVString("350000000000001"); }
CVString Imsi() { return CVString("460000000000002"); }
void CallBack(int code, int a, int) { g_calls.push_back({code, a}); }

// Floats are compared as bits because NaN is unequal even to itself and -0.0 equals 0.0.
uint32_t Bits(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}
float Float(uint32_t v) {
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

class SysTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X letters, so the template must be a writable
        // array.
        char tmpl[] = "/tmp/zmsysXXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        m_root = tmpl;
        CVUtil::SetModuleDirSource(ModuleDir);
        VJavaDeviceHooks hooks = {SystemInfo, Imei, Imsi, nullptr};
        VJava_InstallDeviceHooks(&hooks);
        VJavaBridgeHooks bridge = {nullptr, CallBack, nullptr, nullptr};
        VJava_InstallHooks(&bridge);
        // The record is global and would otherwise still hold the calls of an earlier test.
        g_calls.clear();
    }
    void TearDown() override {
        CVUtil::SetModuleDirSource(nullptr);
        VJava_InstallDeviceHooks(nullptr);
        VJava_InstallHooks(nullptr);
        // These global texts outlive the test. They are emptied while m_env still keeps the engine
        // up, because fixture members are destroyed after TearDown.
        g_CellInfo.strDataA.Empty();
        g_CellInfo.strDataB.Empty();
        g_CellInfo.strDataC.Empty();
        std::system(("rm -rf '" + m_root + "'").c_str());
    }
    zmtest::EngineEnv m_env;
    std::string m_root;
};

TEST_F(SysTest, DeviceInformationComesFromJava) {
    std::string win = m_root + "/data/maps";
    // Turns the path into backslash form, so the expected forward slashes prove the conversion in
    // the constructor.
    for (char& c : win) c = c == '/' ? '\\' : c;
    g_moduleDir = win;
    CSysInfo info;
    EXPECT_EQ(Ascii(info.m_strModuleDir), m_root + "/data/maps/");
    EXPECT_EQ(Ascii(info.m_strCacheDir), Ascii(info.m_strModuleDir));
    EXPECT_TRUE(info.m_strOfflineDir.IsEmpty());
    EXPECT_EQ(info.m_nOfflinePermission, 255);
    struct stat st;
    // Neither data nor data/maps exists under the new root, so both levels have to be created.
    EXPECT_EQ(stat((m_root + "/data/maps").c_str(), &st), 0) << "the data directory is created";
    info.Init();
    EXPECT_EQ(Ascii(info.m_strIMEI), "350000000000001");
    EXPECT_EQ(Ascii(info.m_strIMSI), "460000000000002");
    EXPECT_EQ(Ascii(info.m_strModel), "Z1");
    EXPECT_EQ(Ascii(info.m_strOS), "android 4.0");
    EXPECT_EQ(Ascii(info.m_strVersion), "1.2.1");
    EXPECT_EQ(Ascii(info.m_strResId), "01");
    EXPECT_EQ(info.m_screenSize.cx, 480);
    EXPECT_EQ(info.m_screenDensity.cy, 241);
    EXPECT_EQ(info.m_nBitsPerPixel, 16);
}

TEST_F(SysTest, LongModuleDirectoryIsRefusedNotCut) {
    // 511 units with the slash fit; one more is refused and nothing is made.
    const std::string base = m_root + "/";
    // The path has 510 characters; with the closing slash it is 511, the most the constructor
    // accepts.
    std::string fits = base + std::string(510 - base.size(), 'f');
    g_moduleDir = fits;
    {
        CSysInfo info;
        EXPECT_EQ(info.m_strModuleDir.GetLength(), 511);
    }
    // One character more gives 512 with the slash, so the constructor returns early and both
    // directories stay empty.
    g_moduleDir = base + std::string(511 - base.size(), 'g');
    CSysInfo info;
    EXPECT_TRUE(info.m_strModuleDir.IsEmpty());
    EXPECT_TRUE(info.m_strCacheDir.IsEmpty());
    struct stat st;
    EXPECT_NE(stat(g_moduleDir.substr(0, 300).c_str(), &st), 0);
}

TEST_F(SysTest, GpsFixCopiesBitPatterns) {
    CGPSMan gps;
    EXPECT_EQ(gps.Initialize(), 1);
    EXPECT_EQ(gps.UnInitialize(), 1);
    EXPECT_EQ(g_calls, (std::vector<std::pair<int, int>>{{5000, 1}, {5000, 0}}));
    // Patterns that a float conversion or arithmetic could alter: negative zero, the smallest
    // denormal and a NaN with a payload.
    const uint32_t negZero = 0x80000000u, denormal = 0x00000001u, nan = 0x7FC01234u;
    g_GPSInfo = tagGPSInput();
    g_GPSInfo.fLongitude = Float(nan);
    g_GPSInfo.fLatitude = Float(denormal);
    g_GPSInfo.nDirection = negZero;
    g_GPSInfo.nSpeed = nan;
    g_GPSInfo.nAccuracy = denormal;
    g_GPSInfo.nCount = 0xFFFF;
    EXPECT_EQ(gps.GPSManProc(nullptr), 0);
    CGpsDetailInfo fix = gps.GetLastLocation();
    EXPECT_EQ(Bits(fix.fLongitude), nan);
    EXPECT_EQ(Bits(fix.fLatitude), denormal);
    EXPECT_EQ(fix.nDirection, negZero);
    EXPECT_EQ(fix.nSpeed, nan);
    EXPECT_EQ(fix.nAccuracy, denormal);
    EXPECT_EQ(fix.nCount, 0xFFFF);
    // A NaN longitude and a denormal latitude are both unequal to zero, hence state 3.
    EXPECT_EQ(fix.nState, 3);
    // One zero coordinate is enough for state 2, and negative zero counts as zero; only the last
    // pair has both set.
    const struct {
        uint32_t lon, lat;
        int state;
    } states[] = {{0, Bits(31.2f), 2}, {Bits(121.5f), 0, 2}, {negZero, Bits(31.2f), 2}, {Bits(121.5f), Bits(31.2f), 3}};
    for (const auto& s : states) {
        g_GPSInfo.fLongitude = Float(s.lon);
        g_GPSInfo.fLatitude = Float(s.lat);
        gps.GPSManProc(nullptr);
        EXPECT_EQ(gps.GetLastLocation().nState, s.state) << std::hex << s.lon << " " << s.lat;
    }
    // Pause hands back the previous flag: 0 at first, then the 1 just stored.
    EXPECT_EQ(gps.Pause(1), 0);
    EXPECT_EQ(gps.Pause(0), 1);
    EXPECT_EQ(gps.GetGPSState(), 0);
}

TEST_F(SysTest, CellAndWifiSources) {
    // All four numbers differ, so a mix-up of fields shows in the word order checked below.
    g_CellInfo.nCellId = 11;
    g_CellInfo.nLac = 22;
    g_CellInfo.nMcc = 460;
    g_CellInfo.nMnc = 1;
    g_CellInfo.strDataB = "param";
    g_CellInfo.strDataC = "key";
    CCellMan cell;
    EXPECT_EQ(cell.Initialize(), 1);
    RILCELLTOWERINFO r = cell.GetLastCellInfo();
    uint32_t words[6];
    std::memcpy(words, &r, sizeof words);
    // Words 2 to 5 are read by position, which pins the layout of the record and not just its
    // field names.
    EXPECT_EQ((std::vector<uint32_t>(words + 2, words + 6)), (std::vector<uint32_t>{460, 1, 22, 11}));
    EXPECT_EQ(cell.GetCellInfo(), 0);
    CWifiMan wifi;
    CVString a, b;
    tag_celldcAPList list = wifi.GetLastWifiInfo();
    for (auto& e : list.entry)
        for (uint8_t v : e) EXPECT_EQ(v, 0);
    wifi.GetWiFiDetailStr(list, a, b);
    EXPECT_EQ(Ascii(a), "param");
    EXPECT_EQ(Ascii(b), "key");
    EXPECT_EQ(wifi.GetWifiInfo(), 0);
}

}  // namespace
