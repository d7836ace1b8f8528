/*
 * Ties a handle, a memory context and a frame bitmap together. CreateVWindow has to succeed first,
 * because sizing, the rectangle getters and the push all refuse to work while the handle is null.
 * SetVWindowParam then replaces the context and its frame together, and the getters and
 * SetBitsToDevice read the size from the bitmap selected at that moment, so no second copy of it
 * can go stale.
 */
#include "VWnd.h"

#include "VGlobalMan.h"
#include "VJavaBridge.h"
#include "VMem.h"

namespace zmengine {

CVWnd::CVWnd() : m_hWnd(nullptr), m_nSpare(0), m_origin(0, 0) {}

CVWnd::~CVWnd() {}

int CVWnd::CreateVWindow(void* handle, int, char**) {
    if (!handle) return 0;
    m_hWnd = handle;
    if (!m_dc.IsValid()) m_dc.CreateDC();
    return m_dc.IsValid();
}

int CVWnd::SetVWindowParam(CVPoint origin, CVSize& size) {
    // Checked before the old context is dropped, so a refused size leaves the previous frame and
    // origin in place.
    if (!m_hWnd || size.cx <= 0 || size.cy <= 0) return 0;
    m_origin = origin;
    m_dc.DeleteDC();
    if (!m_dc.CreateDC()) return 0;
    CVGlobalMan* man = CVGlobalMan::GetInstance();
    const unsigned bpp = man && man->m_nBitsPerPixel > 0 ? static_cast<unsigned>(man->m_nBitsPerPixel) : 16;
    CVBitmap frame;
    if (!frame.CreateBitmap(static_cast<int>(size.cx), static_cast<int>(size.cy), 1, bpp, nullptr)) return 0;
    // SelectObject returns the bitmap the fresh context came with, which is deleted here as the
    // frame replaces it.
    GDIDeleteBitmap(m_dc.SelectObject(&frame));
    // The wrapper's delete is refused while the frame is selected: the
    // context owns the frame from here on.
    return 1;
}

void CVWnd::ReleaseVDC(CVDC* array) { V_Delete(array); }

void CVWnd::GetWindowRect(_VRect* out) {
    const tagGDIBITMAP* f = Frame();
    if (!m_hWnd || !out || !f) return;
    out->left = m_origin.x;
    out->top = m_origin.y;
    out->right = m_origin.x + f->bmWidth;
    out->bottom = m_origin.y + f->bmHeight;
}

void CVWnd::GetOSWindowRect(_VRect* out) {
    const tagGDIBITMAP* f = Frame();
    if (!m_hWnd || !out || !f) return;
    out->left = 0;
    out->top = 0;
    out->right = f->bmWidth;
    out->bottom = f->bmHeight;
}

int CVWnd::SetBitsToDevice() {
    const tagGDIBITMAP* f = Frame();
    if (!m_hWnd || !f) return 0;
    JNI_Invalidate(reinterpret_cast<const unsigned short*>(f->pBits), f->bmWidth, f->bmHeight);
    return 1;
}

int CVWnd::SetBitsToDevice(CVRect&) { return SetBitsToDevice(); }

int VTime_GetCurrentTime(tagCVTime*) { return 1; }

}  // namespace zmengine
