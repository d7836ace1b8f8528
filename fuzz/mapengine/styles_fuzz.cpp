// The style and image configuration files are read from the module
// directory, which anything on the phone may write: each of the three
// readers must take any text without a fault. The first byte picks one.
#include <cstddef>
#include <cstdint>

#include "../../mapengine/platform/tests/EngineEnv.h"
#include "DrawParam.h"

using namespace zmengine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static zmtest::EngineEnv env;
    if (size < 1 || size > (1u << 20)) return 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const unsigned n = static_cast<unsigned>(size - 1);
    switch (data[0] % 3) {
        case 0: {
            CVArray<PointStyle, PointStyle&> points;
            CDrawParam::ParsePointStyles(text, n, points);
            break;
        }
        case 1: {
            CVArray<tagLineStyle, tagLineStyle&> lines;
            CDrawParam::ParseLineStyles(text, n, lines);
            break;
        }
        default: {
            // Without a directory no image file is opened.
            CDispImgResMan man;
            man.ParseImgRes(text, n);
            int w = 0, h = 0;
            ERESTYPE type = RES_BMP;
            for (unsigned long id = 0; id < 4; ++id) man.GetImgResHandle(id, w, h, type);
            man.UnLoadImgRes();
            break;
        }
    }
    return 0;
}
