#ifndef ZMENGINE_VIEWTESTUTIL_H
#define ZMENGINE_VIEWTESTUTIL_H

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "GridReq.h"
#include "MapCore.h"

namespace zmtest {

// One view of the process-wide state, set up and recomputed as the core does.
inline zmengine::CMapStates& SetTestView(zmengine::CMapCore& core, zmengine::CVPoint centre, int level, int w,
                                         int h) {
    core.SetScreen(zmengine::CVRect(0, 0, w, h));
    zmengine::CMapStates& st = zmengine::CMapCore::m_mapStates;
    st.m_center = centre;
    st.m_nLevel = level;
    st.m_nZoomUnits = core.GetZoomUnits();
    core.CalTheBound();
    core.CalScreeDif();
    return st;
}

using zmengine::CVBitmap;
using zmengine::CVDC;
using zmengine::CVRect;
using zmengine::CVSize;
using zmengine::CVString;
using zmengine::GridReq;
using zmengine::SaveBmp2Png;
using zmengine::tagGDIBITMAP;

inline std::string Narrow(const CVString& s) {
    std::string out;
    for (int i = 0; i < s.GetLength(); ++i) out += static_cast<char>(s.GetBuffer(0)[i]);
    return out;
}

inline std::string Key(int x, int y) { return std::to_string(x) + "_" + std::to_string(y); }

// Engine pixels keep bit 5 clear; the code tells tiles apart.
inline uint16_t Code(int level, int x, int y) {
    return static_cast<uint16_t>((((x * 7 + level) & 31) << 11) | (((y * 5 + level) & 31) << 6) | ((x + y) & 31));
}

// A PNG of the given pixels (side x side, 256 as the service sends them).
inline std::vector<unsigned char> Png(const std::vector<uint16_t>& pixels, int side = 256) {
    // Test processes run side by side: each writes its own file.
    std::string path = ::testing::TempDir() + "/grid_test_tileXXXXXX";
    const int fd = mkstemp(&path[0]);
    if (fd >= 0) close(fd);
    std::vector<uint16_t> copy(pixels);
    EXPECT_EQ(SaveBmp2Png(reinterpret_cast<char*>(copy.data()), side, side, 16, CVString(path.c_str())), 1);
    std::vector<unsigned char> data;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return data;
    unsigned char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    std::remove(path.c_str());
    return data;
}

inline std::vector<unsigned char> UniformPng(uint16_t colour) { return Png(std::vector<uint16_t>(65536, colour)); }

// The service's tiles for the keys arrive, each of its own colour.
inline void Arrive(GridReq& req, const std::vector<std::string>& keys, int level) {
    for (const std::string& k : keys) {
        int x = 0, y = 0;
        CVString key(k.c_str());
        GridReq::UnFormatXYKey(key, x, y);
        const std::vector<unsigned char> png = UniformPng(Code(level, x, y));
        req.NewPic(png.data(), static_cast<int>(png.size()), key, level, 0);
    }
}

// A drawing target of the view's size, filled with a colour no tile has.
struct Target {
    Target(int w, int h) {
        CVSize size(w, h);
        bitmap.CreateCompatibleBitmap(size);
        dc.CreateDC();
        if (void* own = dc.SelectObject(&bitmap)) zmengine::GDIDeleteBitmap(own);
        CVRect all(0, 0, w, h);
        dc.EraseBackgrond(all, 0x0001);
    }
    ~Target() { bitmap.DeleteBitmap(); }
    uint16_t At(int x, int y) const {
        const tagGDIBITMAP* b = bitmap.Bitmap();
        return reinterpret_cast<const uint16_t*>(b->pBits + y * b->bmWidthBytes)[x];
    }
    CVBitmap bitmap;
    CVDC dc;
};

}  // namespace zmtest

#endif
