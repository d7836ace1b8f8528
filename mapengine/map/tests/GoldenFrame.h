#ifndef ZMENGINE_TEST_GOLDENFRAME_H
#define ZMENGINE_TEST_GOLDENFRAME_H

#include <cstdint>
#include <string>
#include <vector>

#include "VDraw.h"

namespace zmtest {

// Frames are compared as the engine reads them back from PNG, so the test
// does not depend on how the encoder packs the file.
inline std::vector<uint16_t> Decoded(const std::string& path) {
    zmengine::CVBitmap b;
    std::vector<uint16_t> out;
    if (!b.LoadPng(zmengine::CVString(path.c_str()))) return out;
    const zmengine::tagGDIBITMAP* g = b.Bitmap();
    for (int y = 0; y < g->bmHeight; ++y)
        for (int x = 0; x < g->bmWidth; ++x)
            out.push_back(reinterpret_cast<const uint16_t*>(g->pBits + y * g->bmWidthBytes)[x]);
    return out;
}

}  // namespace zmtest

#endif
