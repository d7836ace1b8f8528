#ifndef ZMENGINE_GDISPAN_H
#define ZMENGINE_GDISPAN_H

#include <cstdint>

#include "VGDI.h"

// The one place where the raster library reads, mixes and writes engine
// pixels: every blit, fill, line and rotation goes through these, so the
// rules for exact ends hold everywhere alike.
namespace zmengine {
namespace gdi {

// Engine pixel from 8-bit channels (the low bits are dropped).
inline unsigned Narrow(unsigned r8, unsigned g8, unsigned b8) { return (r8 >> 3) << 11 | (g8 >> 3) << 6 | (b8 >> 3); }

// A mix of src over dst with weight w of Full, per 8-bit channel:
// (src * w + dst * (Full - w)) >> Shift. Full weight stores src and no
// weight leaves dst, whatever the rounding in between would do.
//   Mix<255, 8>: the PNG rule of blits, stretches, fills and rotation;
//   Mix<1024, 10>: the coverage of one-pixel lines.
template <unsigned Full, unsigned Shift>
class Mix {
public:
    // The share of one colour, fixed for a run of pixels.
    Mix(unsigned src, unsigned w)
        : m_src(static_cast<uint16_t>(src)),
          m_w(w >= Full ? Full : w),
          m_r(GDIRed8(src) * m_w),
          m_g(GDIGreen8(src) * m_w),
          m_b(GDIBlue8(src) * m_w) {}

    bool Stores() const { return m_w == Full; }
    bool Keeps() const { return m_w == 0; }

    uint16_t Over(unsigned dst) const {
        if (m_w == Full) return m_src;
        if (m_w == 0) return static_cast<uint16_t>(dst);
        const unsigned nw = Full - m_w;
        return static_cast<uint16_t>(Narrow((m_r + GDIRed8(dst) * nw) >> Shift, (m_g + GDIGreen8(dst) * nw) >> Shift,
                                            (m_b + GDIBlue8(dst) * nw) >> Shift));
    }

    // Pixels [x0, x1) of a row.
    void Span(uint16_t* row, int x0, int x1) const {
        if (m_w == 0 || x0 >= x1) return;
        if (m_w == Full) {
            for (int x = x0; x < x1; ++x) row[x] = m_src;
            return;
        }
        for (int x = x0; x < x1; ++x) row[x] = Over(row[x]);
    }

private:
    uint16_t m_src;
    unsigned m_w, m_r, m_g, m_b;
};

typedef Mix<255, 8> Mix8;
typedef Mix<1024, 10> Mix1024;

// src over dst with alpha a (0..255), by the PNG rule.
inline uint16_t BlendPixel(unsigned src, unsigned dst, unsigned a) { return Mix8(src, a).Over(dst); }

// Pens and brushes that draw nothing.
inline bool NullPen(const tagGDIPEN* p) { return !p || p->nStyle == 5 || p->nWidth == 0; }
inline bool NullBrush(const tagGDIBRUSH* b) { return !b || b->nStyle == 1; }

}  // namespace gdi
}  // namespace zmengine

#endif
