// What the compass daemons read from files and drivers: the settings file
// and the accelerometer driver's text. The first byte picks the chip profile
// (bit 0) and the reader (bit 1); the rest is the file or the driver's
// buffer.
//
// Holds: settings that load save and load again to the same values; the
// accelerometer text is taken only when terminated inside its buffer, and
// three hexadecimal words read as their 32-bit values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzScratch.h"
#include "daemon/ChipProfile.h"
#include "daemon/ParameterBlock.h"
#include "driver/QMD_Driver.h"
#include "settings/Settings.h"

namespace {

void settings(const uint8_t* data, size_t size) {
    static const std::string in = fuzz::scratchPath("qmvd_in.txt");
    static const std::string again = fuzz::scratchPath("qmvd_again.txt");
    if (!fuzz::writeFile(in, data, size)) std::abort();
    CompassParameterBlock first, second;
    std::memset(&first, 0x5A, sizeof first);
    std::memset(&second, 0x5A, sizeof second);
    if (!LoadParametersFrom(in.c_str(), &first)) return;
    if (!SaveParametersTo(again.c_str(), &first) || !LoadParametersFrom(again.c_str(), &second) ||
        std::memcmp(&first, &second, sizeof first) != 0) {
        std::abort();
    }
}

bool hexWord(const char* p, const char* end, uint32_t* v, const char** next) {
    const char* q = p;
    uint32_t x = 0;
    while (q < end && q - p < 8 &&
           ((*q >= '0' && *q <= '9') || (*q >= 'a' && *q <= 'f') || (*q >= 'A' && *q <= 'F'))) {
        x = x * 16 + static_cast<uint32_t>(*q <= '9' ? *q - '0' : (*q | 0x20) - 'a' + 10);
        ++q;
    }
    *v = x;
    *next = q;
    return q > p;
}

void accel(const uint8_t* data, size_t size) {
    const char* buf = reinterpret_cast<const char*>(data);
    const unsigned n = static_cast<unsigned>(size);
    int32_t out[3] = {0, 0, 0};
    const bool ok = ParseAccelText(buf, n, out);
    const char* nul = static_cast<const char*>(std::memchr(buf, '\0', size));
    if (ok && nul == nullptr) std::abort();
    // "w w w\0" with words of up to eight digits: each is its 32 bits.
    uint32_t w[3];
    const char* p = buf;
    for (int i = 0; i < 3; ++i) {
        if (nul == nullptr || !hexWord(p, nul, &w[i], &p) || (i < 2 && (p >= nul || *p++ != ' '))) return;
    }
    if (p != nul) return;
    if (!ok) std::abort();
    for (int i = 0; i < 3; ++i) {
        if (out[i] != static_cast<int32_t>(w[i])) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 16) return 0;
    CompassSetProfile((data[0] & 1) ? kQM7175Profile : kQM7163Profile);
    if (data[0] & 2)
        accel(data + 1, size - 1);
    else
        settings(data + 1, size - 1);
    return 0;
}
