// Map tiles and display resources arrive from the network as PNG data, and
// BMP resources from files: both decoders take whatever comes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "VCMMap.h"
#include "VGDI.h"
#include "VGlobalMan.h"
#include "VMem.h"

using namespace zmengine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CVGlobalMan* man = [] {
        CVGlobalMan* m = new (std::calloc(1, sizeof(CVGlobalMan))) CVGlobalMan();
        m->InitCVGlobalMan(nullptr, 0);
        m->m_nBitsPerPixel = 16;
        CVGlobalMan::SetInstance(m);
        return m;
    }();
    (void)man;
    std::vector<unsigned char> copy(data, data + size);
    int n = 0;
    if (char* buf = TranslatePng2BmpData(reinterpret_cast<char*>(copy.data()), copy.size(), &n)) {
        if (CVMem::BlockSize(buf) != static_cast<uint32_t>(n) + 4) std::abort();
        CVMem::Deallocate(buf);
    }
    if (void* b = TranslatePng2Bmp(copy.data(), copy.size(), &n)) GDIDeleteBitmap(b);
    if (void* b = GDILoadBitmap(copy.data(), copy.size())) GDIDeleteBitmap(b);
    return 0;
}
