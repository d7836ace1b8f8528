#ifndef ZMENGINE_TEST_GDITESTENV_H
#define ZMENGINE_TEST_GDITESTENV_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "EngineEnv.h"
#include "VGDI.h"
#include "VString.h"

namespace zmtest {

// A device context drawing into a fresh bitmap of the given size, inside a
// set-up engine (global manager with 16 bits per pixel).
class Canvas {
public:
    Canvas(int w, int h, unsigned short fill = 0) {
        env.man()->m_nBitsPerPixel = 16;
        dc = zmengine::GDICreateDC();
        bmp = static_cast<zmengine::tagGDIBITMAP*>(zmengine::GDICreateBitmap(w, h, 16, nullptr));
        old = static_cast<zmengine::tagGDIBITMAP*>(zmengine::GDISelectBitmap(dc, bmp));
        Fill(fill);
    }
    ~Canvas() {
        zmengine::GDISelectBitmap(dc, old);
        zmengine::GDIDeleteDC(dc);  // frees the 1x1 bitmap it selected back
        zmengine::GDIDeleteBitmap(bmp);
    }
    void Fill(unsigned short c) {
        for (int y = 0; y < bmp->bmHeight; ++y)
            for (int x = 0; x < bmp->bmWidth; ++x) At(x, y) = c;
    }
    uint16_t& At(int x, int y) { return reinterpret_cast<uint16_t*>(bmp->pBits + size_t(y) * bmp->bmWidthBytes)[x]; }
    int Red5(int x, int y) { return At(x, y) >> 11; }
    // Writes the frame as PNG into the build tree for people to look at.
    void Save(const std::string& name) {
        zmengine::SaveBmp2Png(reinterpret_cast<char*>(bmp->pBits), bmp->bmWidth, bmp->bmHeight, 16,
                              zmengine::CVString((std::string(ZM_FRAME_DIR) + "/" + name + ".png").c_str()));
    }

    EngineEnv env;
    void* dc;
    zmengine::tagGDIBITMAP* bmp;
    zmengine::tagGDIBITMAP* old;
};

inline std::vector<zmengine::_VPoint> Fixed(std::initializer_list<std::pair<double, double>> pts) {
    std::vector<zmengine::_VPoint> v;
    for (auto& p : pts) v.push_back({int(p.first * 256), int(p.second * 256)});
    return v;
}

}  // namespace zmtest

#endif
