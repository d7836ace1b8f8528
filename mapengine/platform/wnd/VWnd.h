#ifndef ZMENGINE_VWND_H
#define ZMENGINE_VWND_H

#include <cstdint>

#include "VDraw.h"

namespace zmengine {

// The engine's window: no native window, only a memory context whose 16-bit
// frame bitmap the map is drawn into and whose pixels go to the Java frame
// array.
class CVWnd {
public:
    CVWnd();
    virtual ~CVWnd();

    int CreateVWindow(void* handle, int argc, char** argv);
    int SetVWindowParam(CVPoint origin, CVSize& size);
    CVDC* GetVDC() { return &m_dc; }
    // Destroys an engine array of contexts.
    void ReleaseVDC(CVDC* array);
    void GetWindowRect(_VRect* out);
    void GetOSWindowRect(_VRect* out);
    int SetBitsToDevice();
    int SetBitsToDevice(CVRect& rect);

    CVWnd(const CVWnd&) = delete;
    CVWnd& operator=(const CVWnd&) = delete;

private:
    tagGDIBITMAP* Frame() const { return static_cast<tagGDIBITMAP*>(m_dc.GetCurrentBitmap()); }

    void* m_hWnd;
    CVDC m_dc;
    [[maybe_unused]] int m_nSpare;  // keeps the window record's layout
    CVPoint m_origin;
};

struct tagCVTime {
    uint32_t nHigh;
    uint32_t nLow;
    tagCVTime() : nHigh(0), nLow(0) {}
};

// The record is left as it is.
int VTime_GetCurrentTime(tagCVTime* time);

}  // namespace zmengine

#endif
