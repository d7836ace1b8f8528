// Paths and host names arrive from Java: a path is either refused or its GBK
// form is an exact, terminated image of it that fits its buffer; a socket
// host is kept only whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "AndroidSocket.h"
#include "VCMMap.h"
#include "VFile.h"
#include "VGlobalMan.h"

using namespace zmengine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CVGlobalMan* man = [] {
        CVGlobalMan* m = new (std::calloc(1, sizeof(CVGlobalMan))) CVGlobalMan();
        m->InitCVGlobalMan(nullptr, 0);
        CVGlobalMan::SetInstance(m);
        m->m_pCMMap->InitVCMMap(nullptr);
        return m;
    }();
    (void)man;
    if (size < 1) return 0;
    const int capacity = 1 + data[0] % 300;
    std::vector<unsigned short> units((size - 1) / 2 + 1, 0);
    std::memcpy(units.data(), data + 1, (size - 1) / 2 * 2);

    std::vector<char> out(size_t(capacity) + 1, '\x7f');
    const int spare = data[0] & 1;
    if (CVFile::NarrowPath(units.data(), out.data(), capacity, spare)) {
        const size_t n = std::strlen(out.data());
        if (int(n) + spare + 1 > capacity) std::abort();
        std::vector<unsigned short> back(n + 1, 0);
        const int m = VUtil_MultiByteToWideChar(0, out.data(), int(n), back.data(), int(n) + 1);
        int len = 0;
        while (units[size_t(len)]) ++len;
        if (m != len || std::memcmp(back.data(), units.data(), size_t(len) * 2) != 0) std::abort();
    }
    if (out[size_t(capacity)] != '\x7f') std::abort();  // never past the buffer

    CVSocket s;
    CVString host(units.data());
    s.Connect(host, 80);
    const size_t kept = std::strlen(s.m_szHost);
    if (kept != 0 && int(kept) != host.GetLength()) std::abort();
    return 0;
}
