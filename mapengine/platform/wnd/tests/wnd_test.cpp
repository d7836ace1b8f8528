/*
 * Drives CVWnd through its life without a device: no handle, a handle with the starting frame, a
 * sized frame, and a frame replaced by another. A recording hook stands in for the Java side, so a
 * push can be checked by its pointer, size and count in g_pushed. The fixture resets that record
 * and installs the hook before each test, and removes the hook afterwards.
 */
#include <gtest/gtest.h>
#include "VMem.h"

#include <vector>

#include "EngineEnv.h"
#include "VJavaBridge.h"
#include "VWnd.h"

using namespace zmengine;

namespace {

struct Pushed {
    const unsigned short* pixels = nullptr;
    int width = 0, height = 0, calls = 0;
} g_pushed;

// Keeps the pointer and copies no pixels, so g_pushed.pixels can be compared with the frame's
// address but is only good while that frame lives.
int RecordPush(const unsigned short* p, int w, int h) {
    g_pushed.pixels = p;
    g_pushed.width = w;
    g_pushed.height = h;
    g_pushed.calls++;
    return 1;
}

class WndTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_env.man()->m_nBitsPerPixel = 16;
        VJavaDeviceHooks hooks = {nullptr, nullptr, nullptr, RecordPush};
        VJava_InstallDeviceHooks(&hooks);
        g_pushed = Pushed();
    }
    void TearDown() override { VJava_InstallDeviceHooks(nullptr); }
    zmtest::EngineEnv m_env;
    // CVWnd only tests its handle for null, so the address of any object will do.
    int m_handle = 1;
};

TEST_F(WndTest, NothingBeforeTheWindowExists) {
    CVWnd w;
    CVSize size(320, 480);
    EXPECT_EQ(w.SetVWindowParam(CVPoint(10, 20), size), 0);
    // The -1 values show whether a getter wrote anything: without a handle both must return with
    // the record untouched.
    _VRect r = {-1, -1, -1, -1};
    w.GetWindowRect(&r);
    w.GetOSWindowRect(&r);
    EXPECT_EQ(r.left, -1);
    EXPECT_EQ(w.SetBitsToDevice(), 0);
    EXPECT_EQ(w.GetVDC()->IsValid(), 0);
    EXPECT_EQ(w.CreateVWindow(nullptr, 0, nullptr), 0);
    EXPECT_EQ(g_pushed.calls, 0);
}

TEST_F(WndTest, RectanglesFollowTheFrame) {
    CVWnd w;
    ASSERT_EQ(w.CreateVWindow(&m_handle, 0, nullptr), 1);
    _VRect r;
    w.GetOSWindowRect(&r);
    EXPECT_EQ(r.right, 1) << "a 1 x 1 frame until sized";
    CVSize size(320, 480);
    ASSERT_EQ(w.SetVWindowParam(CVPoint(10, 20), size), 1);
    w.GetWindowRect(&r);
    // Origin plus frame size: 10 + 320 = 330 and 20 + 480 = 500. The OS rectangle below leaves the
    // origin out and starts at 0, 0.
    EXPECT_EQ((std::vector<long>{r.left, r.top, r.right, r.bottom}), (std::vector<long>{10, 20, 330, 500}));
    w.GetOSWindowRect(&r);
    EXPECT_EQ((std::vector<long>{r.left, r.top, r.right, r.bottom}), (std::vector<long>{0, 0, 320, 480}));
    CVSize flat(320, 0);
    EXPECT_EQ(w.SetVWindowParam(CVPoint(0, 0), flat), 0);
    w.GetWindowRect(&r);
    EXPECT_EQ(r.right, 330) << "a refused size changes nothing";
    CVSize again(100, 50);  // the old frame goes with the old context (LSan)
    ASSERT_EQ(w.SetVWindowParam(CVPoint(0, 0), again), 1);
    w.GetOSWindowRect(&r);
    EXPECT_EQ(r.right, 100);
}

TEST_F(WndTest, TheWholePaddedFrameIsPushed) {
    CVWnd w;
    ASSERT_EQ(w.CreateVWindow(&m_handle, 0, nullptr), 1);
    CVSize size(321, 480);
    ASSERT_EQ(w.SetVWindowParam(CVPoint(0, 0), size), 1);
    CVDC* dc = w.GetVDC();
    CVRect all(0, 0, 321, 480);
    dc->EraseBackgrond(all, GDIRGB(0, 0, 255));
    CVBrush brush;
    brush.CreateSolidBrush(GDIRGB(255, 128, 0));
    CVBrush old;
    // The previous brush is held in old so that it can be selected back before brush is destroyed;
    // w was declared earlier and outlives both.
    old.Attach(dc->SelectObject(&brush));
    dc->Rectangle(20, 30, 200, 100, 255);
    dc->SelectObject(&old);
    const tagGDIBITMAP* frame = static_cast<tagGDIBITMAP*>(dc->GetCurrentBitmap());
    // 321 pixels of 2 bytes make 642, rounded up to a multiple of 4. The width pushed below is
    // still 321 pixels, without the padding.
    ASSERT_EQ(frame->bmWidthBytes, 644);
    ASSERT_EQ(w.SetBitsToDevice(), 1);
    EXPECT_EQ(g_pushed.calls, 1);
    EXPECT_EQ(g_pushed.pixels, reinterpret_cast<const unsigned short*>(frame->pBits));
    EXPECT_EQ(g_pushed.width, 321);
    EXPECT_EQ(g_pushed.height, 480);
    CVRect part(0, 0, 5, 5);
    EXPECT_EQ(w.SetBitsToDevice(part), 1);
    EXPECT_EQ(g_pushed.calls, 2);
}

TEST_F(WndTest, ReleaseVDCDestroysAnEngineArray) {
    CVWnd w;
    CVDC* dcs = V_New<CVDC>(3);
    ASSERT_TRUE(dcs);
    for (int i = 0; i < 3; ++i) dcs[i].CreateDC();
    w.ReleaseVDC(dcs);  // LSan reports the contexts if they were not deleted
    w.ReleaseVDC(nullptr);
}

TEST_F(WndTest, TimeRecordStub) {
    tagCVTime t;
    EXPECT_EQ(t.nHigh, 0u);
    EXPECT_EQ(t.nLow, 0u);
    t.nLow = 5;
    EXPECT_EQ(VTime_GetCurrentTime(&t), 1);
    EXPECT_EQ(t.nLow, 5u);
}

}  // namespace
