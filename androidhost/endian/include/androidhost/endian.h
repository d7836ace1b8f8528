#ifndef ANDROIDHOST_ENDIAN_H
#define ANDROIDHOST_ENDIAN_H

// Little-endian fields of the host wire formats, written and read byte by
// byte so that neither the host's byte order nor alignment matters.
#include <cstdint>
#include <vector>

namespace androidhost {

inline void putLe32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

inline void putLe64(std::vector<uint8_t>& v, uint64_t x) {
    for (int i = 0; i < 8; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

inline uint32_t getLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t getLe64(const uint8_t* p) {
    return static_cast<uint64_t>(getLe32(p)) | (static_cast<uint64_t>(getLe32(p + 4)) << 32);
}

}  // namespace androidhost

#endif
