#ifndef ZMENGINE_MAPCOREANIM_H
#define ZMENGINE_MAPCOREANIM_H

#include <cstdint>

#include "ComplexPt.h"
#include "VDraw.h"

namespace zmengine {

// Values from the Java side (touch points, commands) may be anything: pixel
// arithmetic on them is done in 64 bits and saturated back.
inline int32_t MapSat(long long v) {
    if (v > 0x7FFFFFFFLL) return 0x7FFFFFFF;
    if (v < -0x80000000LL) return static_cast<int32_t>(-0x80000000LL);
    return static_cast<int32_t>(v);
}

// The clock of the view's gestures and animation frames: the engine's tick
// counter unless a test sets its own. Null restores the tick counter.
typedef unsigned int (*MapTickSource)();
void SetMapTickSource(MapTickSource source);
unsigned int MapTickCount();

// The scratch frame the animations borrow (the application's shared device
// context). Without a source the core uses one of its own.
typedef CVDC* (*MapScratchSource)();
void SetMapScratchSource(MapScratchSource source);

// A device context with its own bitmap, made on demand. The context frees the
// bitmap selected into it, so the bitmap wrapper goes first.
class CMapScratchDC {
public:
    CMapScratchDC() {}
    ~CMapScratchDC() { Free(); }
    // The context with a bitmap of the given size; null when either cannot be
    // made. A bitmap of another size is replaced.
    CVDC* Get(CVSize size);
    CVDC* Current() { return m_dc.IsValid() ? &m_dc : nullptr; }
    void Free();

    CMapScratchDC(const CMapScratchDC&) = delete;
    CMapScratchDC& operator=(const CMapScratchDC&) = delete;

private:
    CVDC m_dc;
    CVBitmap m_bitmap;
    CVSize m_size;
};

// The path of a line move, made on the first line move and freed when its
// walk ends.
class CMapLinePath {
public:
    CMapLinePath() : m_pPath(nullptr) {}
    ~CMapLinePath() { Free(); }
    CComplexPt* Get();
    CComplexPt* Current() const { return m_pPath; }
    void Free();

    CMapLinePath(const CMapLinePath&) = delete;
    CMapLinePath& operator=(const CMapLinePath&) = delete;

private:
    CComplexPt* m_pPath;
};

}  // namespace zmengine

#endif
