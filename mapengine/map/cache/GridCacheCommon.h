#ifndef ZMENGINE_GRIDCACHECOMMON_H
#define ZMENGINE_GRIDCACHECOMMON_H

#include <cstdint>
#include <cstring>

#include "VMutex.h"
#include "VString.h"

namespace zmengine {

// One tile slot of the memory cache, and the record of the file index.
struct tagMemIndex {
    unsigned short key[32];
    uint32_t nFirstBlock;
    unsigned char* pData;
    int32_t nLength;
    tagMemIndex* pNewer;
    tagMemIndex* pOlder;
};

namespace gridcache {

typedef CVMutexHold Locked;

// The recency list both caches keep over their slot arrays.
struct Recency {
    tagMemIndex* newest = nullptr;
    tagMemIndex* oldest = nullptr;

    // Slot 0 newest, the last slot oldest.
    void Relink(tagMemIndex* slots, int n) {
        for (int i = 0; i < n; ++i) {
            slots[i].pNewer = i > 0 ? &slots[i - 1] : nullptr;
            slots[i].pOlder = i + 1 < n ? &slots[i + 1] : nullptr;
        }
        newest = n ? &slots[0] : nullptr;
        oldest = n ? &slots[n - 1] : nullptr;
    }
    void Unlink(tagMemIndex* s) {
        if (s->pNewer) s->pNewer->pOlder = s->pOlder; else newest = s->pOlder;
        if (s->pOlder) s->pOlder->pNewer = s->pNewer; else oldest = s->pNewer;
        s->pNewer = s->pOlder = nullptr;
    }
    void PushNewest(tagMemIndex* s) {
        Unlink(s);
        s->pOlder = newest;
        if (newest) newest->pNewer = s; else oldest = s;
        newest = s;
    }
    void PushOldest(tagMemIndex* s) {
        Unlink(s);
        s->pNewer = oldest;
        if (oldest) oldest->pOlder = s; else newest = s;
        oldest = s;
    }
};

inline void PutLE32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

inline uint32_t GetLE32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Keys longer than 31 units are cut, so that every stored key ends in NUL.
inline void CopyKey(unsigned short (&dst)[32], const unsigned short* src) {
    std::memset(dst, 0, sizeof dst);
    if (!src) return;
    for (int i = 0; i < 31 && src[i]; ++i) dst[i] = src[i];
}

inline void PutKey(unsigned char* p, const unsigned short (&key)[32]) {
    for (int i = 0; i < 32; ++i) {
        p[2 * i] = static_cast<unsigned char>(key[i]);
        p[2 * i + 1] = static_cast<unsigned char>(key[i] >> 8);
    }
}

// 0 when the 64 bytes hold no NUL-terminated, non-empty key.
inline int GetKey(const unsigned char* p, unsigned short (&key)[32]) {
    int end = -1;
    for (int i = 0; i < 32; ++i) {
        key[i] = static_cast<unsigned short>(p[2 * i] | (p[2 * i + 1] << 8));
        if (end < 0 && key[i] == 0) end = i;
    }
    if (end <= 0) return 0;
    for (int i = end; i < 32; ++i) key[i] = 0;
    return 1;
}

}  // namespace gridcache
}  // namespace zmengine

#endif
