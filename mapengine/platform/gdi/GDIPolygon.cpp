/*
 * Fills polygons with smooth edges on 16-bit bitmaps, draws polygons, ellipses and round
 * rectangles through that filler, and clips lines, copies and polygons to rectangles. A fill sends
 * its sides through EdgeClipper into CellRaster, which records signed coverage per pixel; the
 * cells are then bucketed by row, sorted by x and swept from left to right into blended spans.
 * Buffers belong to the context's GDIWorkPool and are reused between draws. Shape points, line
 * outlines and cells have separate blocks there, because one drawing step reads its input while
 * the next fills its own block.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "GDIInternal.h"
#include "GDIWork.h"
#include "VMem.h"

namespace zmengine {

using namespace gdi;

// ---- work memory -----------------------------------------------------------------

namespace {

// Doubles from 256 elements until need fits: cap 256 and need 600 give 1024. Old contents are
// copied and the new part is left unset. On failure p and cap stay as they were, so the old block
// is still owned; on success it may have moved, and earlier pointers into it are dead. cap counts
// elements, not bytes.
template <class T>
bool Grow(T*& p, size_t& cap, size_t need) {
    if (need <= cap) return true;
    size_t n = cap ? cap : 256;
    while (n < need) n *= 2;
    if (n * sizeof(T) > 0x7FFFFFF0u) return false;
    T* q = static_cast<T*>(CVMem::Allocate(static_cast<unsigned long>(n * sizeof(T))));
    if (!q) return false;
    if (p) {
        std::memcpy(static_cast<void*>(q), static_cast<const void*>(p), cap * sizeof(T));
        CVMem::Deallocate(p);
    }
    p = q;
    cap = n;
    return true;
}

}  // namespace

GDIWorkPool* GDIWorkPool::Of(tagGDIDC* dc) {
    if (!dc->pWork) {
        dc->pWork = static_cast<GDIWorkPool*>(CVMem::Allocate(sizeof(GDIWorkPool)));
        if (dc->pWork) {
            // Zeroing gives null buffers with zero capacities, the state Grow starts from. A
            // tableAlpha of -1 matches no alpha, so the first fill builds its table.
            std::memset(static_cast<void*>(dc->pWork), 0, sizeof(GDIWorkPool));
            dc->pWork->tableAlpha = -1;
        }
    }
    return dc->pWork;
}

// Frees the buffers before the pool that holds their pointers. A context's pWork is not cleared
// here, so it must not be used afterwards.
void GDIWorkPool::Destroy(GDIWorkPool* pool) {
    if (!pool) return;
    CVMem::Deallocate(pool->cells);
    CVMem::Deallocate(pool->sorted);
    CVMem::Deallocate(pool->rows);
    CVMem::Deallocate(pool->scratch);
    CVMem::Deallocate(pool->outline);
    CVMem::Deallocate(pool);
}

// Grow keeps the old contents, which matters here: the raster calls this in mid-polygon with cells
// already stored.
bool GDIWorkPool::GrowCells(size_t need) { return Grow(cells, cellCap, need); }

bool GDIWorkPool::Reserve(size_t cellsNeeded, size_t rowsNeeded) {
    return Grow(sorted, sortedCap, cellsNeeded) && Grow(rows, rowCap, rowsNeeded);
}

// Successive calls return the same block, so a second request overwrites the first and may move
// it. The field is void*, so Grow works on a typed copy and the result is written back.
void* GDIWorkPool::Scratch(size_t bytes) {
    char* p = static_cast<char*>(scratch);
    if (!Grow(p, scratchCap, bytes)) return nullptr;
    scratch = p;
    return p;
}

// Kept apart from Scratch because WidePolyline builds its outline here while it still reads an
// ellipse's or round rectangle's points from Scratch.
void* GDIWorkPool::Outline(size_t bytes) {
    char* p = static_cast<char*>(outline);
    if (!Grow(p, outlineCap, bytes)) return nullptr;
    outline = p;
    return p;
}

// ---- rasteriser ----------------------------------------------------------------

namespace {

// Coordinates are 24.8 fixed point: 256 units make one pixel, the high bits name the cell and the
// low 8 bits the place within it.
const int kShift = 8;
const int kScale = 1 << kShift;
const int kMask = kScale - 1;

// Accumulates the cells of all edges; consecutive contributions to one cell
// are merged before the cell is stored.
class CellRaster {
public:
    // A cell's cover is the signed height its edges cross, positive downwards. Its area is twice
    // the signed area between the edges and the cell's left side. A downward edge at x 10.5
    // through a whole row gives cell 10 a cover of 256 and an area of (128 + 128) * 256 = 65536.
    explicit CellRaster(GDIWorkPool* pool) : m_pool(pool) {}

    bool ok() const { return m_ok; }
    size_t count() const { return m_count; }

    void Flush() {
        // A cell with neither cover nor area changes no pixel and is dropped. After a failed
        // growth m_ok stays false and nothing more is stored, though the walk may go on. The
        // current cell is not cleared here, so a second Flush in a row would store it twice.
        if (m_cur.cover | m_cur.area) {
            if (m_count == m_pool->cellCap && !m_pool->GrowCells(m_count + 1)) {
                m_ok = false;
            } else if (m_ok) {
                m_pool->cells[m_count++] = m_cur;
            }
        }
    }

    void SetCell(int x, int y) {
        // Returning to a cell after leaving it makes a second record with the same coordinates;
        // the sweep in FillCore adds them up.
        if (x != m_cur.x || y != m_cur.y) {
            Flush();
            m_cur.x = x;
            m_cur.y = y;
            m_cur.cover = 0;
            m_cur.area = 0;
        }
    }

    // Adds the part of an edge that lies within pixel row ey. y1 and y2 run from 0 to 256 inside
    // that row, while x is a full 24.8 coordinate. The current cell must already be the one
    // holding x1, since the first contribution goes in without a SetCell.
    void HLine(int ey, long long x1, int y1, long long x2, int y2) {
        const int ex1 = static_cast<int>(x1 >> kShift), ex2 = static_cast<int>(x2 >> kShift);
        const int fx1 = static_cast<int>(x1 & kMask), fx2 = static_cast<int>(x2 & kMask);
        // A level piece crosses no height, so it only moves the current cell to its end.
        if (y1 == y2) {
            SetCell(ex2, ey);
            return;
        }
        if (ex1 == ex2) {
            const int delta = y2 - y1;
            m_cur.cover += delta;
            m_cur.area += (fx1 + fx2) * delta;
            return;
        }
        // p / dx is the height gained up to the first cell border. From x 128 to 640 with y 0 to
        // 256, p is 128 * 256 and dx 512, so cell 0 takes cover 64; the loop gives cell 1 128 and
        // cell 2 gets the remaining 64.
        long long p = static_cast<long long>(kScale - fx1) * (y2 - y1);
        int first = kScale, incr = 1;
        long long dx = x2 - x1;
        if (dx < 0) {
            p = static_cast<long long>(fx1) * (y2 - y1);
            first = 0;
            incr = -1;
            dx = -dx;
        }
        long long delta = p / dx, mod = p % dx;
        // Division truncates toward zero; this turns it into a floor, so the remainder is never
        // negative and upward edges step as evenly as downward ones.
        if (mod < 0) {
            --delta;
            mod += dx;
        }
        m_cur.cover += static_cast<int>(delta);
        m_cur.area += static_cast<int>((fx1 + first) * delta);
        int ex = ex1 + incr;
        SetCell(ex, ey);
        y1 += static_cast<int>(delta);
        if (ex != ex2) {
            // y1 has already moved by delta, so y2 - y1 + delta is again the full height of the
            // piece.
            p = static_cast<long long>(kScale) * (y2 - y1 + delta);
            long long lift = p / dx, rem = p % dx;
            if (rem < 0) {
                --lift;
                rem += dx;
            }
            // mod now runs below zero and collects the remainders. Each time it reaches zero, one
            // extra unit of height is given out, which spreads the rounding over the cells.
            mod -= dx;
            while (ex != ex2) {
                delta = lift;
                mod += rem;
                if (mod >= 0) {
                    mod -= dx;
                    ++delta;
                }
                m_cur.cover += static_cast<int>(delta);
                m_cur.area += static_cast<int>(kScale * delta);
                y1 += static_cast<int>(delta);
                ex += incr;
                SetCell(ex, ey);
            }
        }
        // The last cell takes whatever height is left, so the covers of the piece sum to exactly
        // y2 - y1.
        const int d = y2 - y1;
        m_cur.cover += d;
        // Moving right the cell is entered at 0, and first = 256 leaves fx2; moving left it is
        // entered at 256, and first = 0 leaves fx2 + 256.
        m_cur.area += (fx2 + kScale - first) * d;
    }

    // Splits an edge at the pixel rows and passes each row's piece to HLine. Both ends must
    // already lie inside the clip box, which keeps the cell arithmetic within int.
    void Line(int x1, int y1, int x2, int y2) {
        const long long dx = static_cast<long long>(x2) - x1;
        const int ey1 = y1 >> kShift, ey2 = y2 >> kShift;
        const int fy1 = y1 & kMask, fy2 = y2 & kMask;
        if (ey1 == ey2) {
            SetCell(x1 >> kShift, ey1);
            HLine(ey1, x1, fy1, x2, fy2);
            return;
        }
        int incr = 1;
        if (dx == 0) {
            const int ex = x1 >> kShift;
            // An upright edge has the same doubled x fraction in every row, so its cells are
            // written directly without HLine.
            const int twoFx = (x1 - (ex << kShift)) << 1;
            int first = kScale;
            if (y2 < y1) {
                first = 0;
                incr = -1;
            }
            int ey = ey1;
            SetCell(ex, ey);
            int delta = first - fy1;
            m_cur.cover += delta;
            m_cur.area += twoFx * delta;
            ey += incr;
            SetCell(ex, ey);
            // A full row counts +256 downwards and -256 upwards. From y 64 to 640 the rows take
            // 192, 256 and 128, which sum to 576.
            delta = first + first - kScale;
            const int area = twoFx * delta;
            while (ey != ey2) {
                // Plain assignment is enough: the row has just changed, so SetCell has cleared the
                // cell.
                m_cur.cover = delta;
                m_cur.area = area;
                ey += incr;
                SetCell(ex, ey);
            }
            delta = fy2 - kScale + first;
            m_cur.cover += delta;
            m_cur.area += twoFx * delta;
            return;
        }
        long long dy = static_cast<long long>(y2) - y1;
        // p / dy is the x travelled up to the first row border, floored like the heights in HLine.
        long long p = static_cast<long long>(kScale - fy1) * dx;
        int first = kScale;
        if (dy < 0) {
            p = static_cast<long long>(fy1) * dx;
            first = 0;
            incr = -1;
            dy = -dy;
        }
        long long delta = p / dy, mod = p % dy;
        if (mod < 0) {
            --delta;
            mod += dy;
        }
        long long xFrom = x1 + delta;
        SetCell(x1 >> kShift, ey1);
        HLine(ey1, x1, fy1, xFrom, first);
        int ey = ey1 + incr;
        SetCell(static_cast<int>(xFrom >> kShift), ey);
        if (ey != ey2) {
            p = static_cast<long long>(kScale) * dx;
            long long lift = p / dy, rem = p % dy;
            if (rem < 0) {
                --lift;
                rem += dy;
            }
            mod -= dy;
            while (ey != ey2) {
                delta = lift;
                mod += rem;
                if (mod >= 0) {
                    mod -= dy;
                    ++delta;
                }
                const long long xTo = xFrom + delta;
                // Going down a row is entered at 0 and left at 256, going up the reverse; kScale -
                // first is the entry side.
                HLine(ey, xFrom, kScale - first, xTo, first);
                xFrom = xTo;
                ey += incr;
                // HLine expects its starting cell to be current, so the next row's cell is set
                // before the next call.
                SetCell(static_cast<int>(xFrom >> kShift), ey);
            }
        }
        HLine(ey, xFrom, kScale - first, x2, fy2);
    }

private:
    GDIWorkPool* m_pool;
    // The starting coordinates match no cell inside a clip box, and with zero cover and area the
    // first Flush drops this entry.
    GDICell m_cur{0x7FFFFFFF, 0x7FFFFFFF, 0, 0};
    size_t m_count = 0;
    bool m_ok = true;
};

// a * b / c rounded, in floating point: the operands are wide coordinates
// whose product does not fit 64 bits.
long long MulDiv(long long a, long long b, long long c) {
    // c must not be 0. The callers divide by the extent between two ends on different sides of a
    // border, which cannot be 0.
    return RoundHalfAway(static_cast<double>(a) * static_cast<double>(b) / static_cast<double>(c));
}

// Clips the polygon's sides to the clip box without changing the winding:
// parts beyond the left or right side become vertical edges on that side.
class EdgeClipper {
public:
    EdgeClipper(CellRaster& ras, int x1, int y1, int x2, int y2)
        : m_ras(ras), m_cx1(x1), m_cy1(y1), m_cx2(x2), m_cy2(y2) {}

    // Bit 1 is right of the box, 2 below, 4 left and 8 above, so mask 5 selects the x flags and 10
    // the y flags. Points exactly on a border count as inside. The codes made by Encode use other
    // bits.
    unsigned Flags(long long x, long long y) const {
        return (x > m_cx2) | ((y > m_cy2) << 1) | ((x < m_cx1) << 2) | ((y < m_cy1) << 3);
    }
    unsigned FlagsY(long long y) const { return ((y > m_cy2) << 1) | ((y < m_cy1) << 3); }

    void MoveTo(long long x, long long y) {
        m_x1 = x;
        m_y1 = y;
        m_f1 = Flags(x, y);
    }

    void LineTo(long long x2, long long y2) {
        const unsigned f2 = Flags(x2, y2);
        // Both ends above, or both below: the side crosses no visible row and can go. Sides beyond
        // the left border may not be dropped this way, since their cover fills the pixels to their
        // right.
        if ((m_f1 & 10) == (f2 & 10) && (m_f1 & 10) != 0) {
            m_x1 = x2;
            m_y1 = y2;
            m_f1 = f2;
            return;
        }
        const long long x1 = m_x1, y1 = m_y1;
        const unsigned f1 = m_f1;
        // y where the side crosses the vertical line at x, and its flags.
        auto yAt = [&](long long x) { return ClampFar(y1 + MulDiv(x - x1, y2 - y1, x2 - x1)); };
        const int L = m_cx1, R = m_cx2;
        // The key holds the start's x flags shifted by one and the end's as they are: start right
        // is 2, start left 8, end right 1, end left 4. A point is never both left and right, so
        // the other values do not occur.
        switch (((f1 & 5) << 1) | (f2 & 5)) {
            case 0:  // inside by x
                ClipY(x1, y1, x2, y2, f1, f2);
                break;
            case 1: {  // x2 right of the box
                const long long y3 = yAt(R);
                ClipY(x1, y1, R, y3, f1, FlagsY(y3));
                ClipY(R, y3, R, y2, FlagsY(y3), f2);
                break;
            }
            case 2: {  // x1 right of the box
                const long long y3 = yAt(R);
                ClipY(R, y1, R, y3, f1, FlagsY(y3));
                ClipY(R, y3, x2, y2, FlagsY(y3), f2);
                break;
            }
            case 3:  // both right
                ClipY(R, y1, R, y2, f1, f2);
                break;
            case 4: {  // x2 left of the box
                const long long y3 = yAt(L);
                ClipY(x1, y1, L, y3, f1, FlagsY(y3));
                ClipY(L, y3, L, y2, FlagsY(y3), f2);
                break;
            }
            case 6: {  // x1 right, x2 left
                const long long y3 = yAt(R), y4 = yAt(L);
                ClipY(R, y1, R, y3, f1, FlagsY(y3));
                ClipY(R, y3, L, y4, FlagsY(y3), FlagsY(y4));
                ClipY(L, y4, L, y2, FlagsY(y4), f2);
                break;
            }
            case 8: {  // x1 left of the box
                const long long y3 = yAt(L);
                // The outside part becomes an upright edge on L with the same height, so no cover
                // is lost. With L = 0, a side from (-256, 0) to (256, 512) crosses at y 256 and
                // yields (0,0) to (0,256) and (0,256) to (256,512).
                ClipY(L, y1, L, y3, f1, FlagsY(y3));
                ClipY(L, y3, x2, y2, FlagsY(y3), f2);
                break;
            }
            case 9: {  // x1 left, x2 right
                const long long y3 = yAt(L), y4 = yAt(R);
                ClipY(L, y1, L, y3, f1, FlagsY(y3));
                ClipY(L, y3, R, y4, FlagsY(y3), FlagsY(y4));
                ClipY(R, y4, R, y2, FlagsY(y4), f2);
                break;
            }
            case 12:  // both left
                ClipY(L, y1, L, y2, f1, f2);
                break;
        }
        // The previous point stays unclipped, so the next side starts from the true vertex.
        m_x1 = x2;
        m_y1 = y2;
        m_f1 = f2;
    }

private:
    // line_clip_y: cut a piece at the top and bottom sides.
    // The pieces that reach the rasteriser lie inside the box, so their
    // coordinates fit its int arithmetic.
    void ClipY(long long x1, long long y1, long long x2, long long y2, unsigned f1, unsigned f2) {
        // The caller's flags may carry x bits too; only the y bits count here. A piece wholly
        // above or wholly below is dropped.
        f1 &= 10;
        f2 &= 10;
        if (f1 == f2 && f1 != 0) return;
        long long tx1 = x1, ty1 = y1, tx2 = x2, ty2 = y2;
        const long long ddx = x2 - x1, ddy = y2 - y1;
        // Called only when the ends have different y flags, so ddy is not 0. Both cuts are
        // measured from the uncut piece, so the second does not inherit the rounding of the first.
        auto xAt = [&](long long y) { return x1 + MulDiv(y - y1, ddx, ddy); };
        if (f1 & 8) {
            tx1 = xAt(m_cy1);
            ty1 = m_cy1;
        }
        if (f1 & 2) {
            tx1 = xAt(m_cy2);
            ty1 = m_cy2;
        }
        if (f2 & 8) {
            tx2 = xAt(m_cy1);
            ty2 = m_cy1;
        }
        if (f2 & 2) {
            tx2 = xAt(m_cy2);
            ty2 = m_cy2;
        }
        // Rounding in the crossings can overshoot the box by a little; clamping makes the
        // narrowing to int hold.
        m_ras.Line(InBox(tx1, m_cx1, m_cx2), InBox(ty1, m_cy1, m_cy2), InBox(tx2, m_cx1, m_cx2),
                   InBox(ty2, m_cy1, m_cy2));
    }

    static int InBox(long long v, int lo, int hi) { return static_cast<int>(v < lo ? lo : (v > hi ? hi : v)); }

    CellRaster& m_ras;
    int m_cx1, m_cy1, m_cx2, m_cy2;
    // The last vertex given and its flags, in unclipped 24.8 coordinates; MoveTo must set them
    // before the first LineTo.
    long long m_x1 = 0, m_y1 = 0;
    unsigned m_f1 = 0;
};

void InsertionSortByX(GDICell* a, int n) {
    for (int i = 1; i < n; ++i) {
        GDICell c = a[i];
        int j = i - 1;
        while (j >= 0 && a[j].x > c.x) {
            a[j + 1] = a[j];
            --j;
        }
        a[j + 1] = c;
    }
}

void SortRowByX(GDICell* a, int n) {
    // Short rows avoid the overhead of std::sort. The order of cells with equal x does not matter,
    // because the sweep adds them together.
    if (n < 10)
        InsertionSortByX(a, n);
    else
        std::sort(a, a + n, [](const GDICell& l, const GDICell& r) { return l.x < r.x; });
}

}  // namespace

namespace {

template <class Point>
int FillCore(tagGDIDC* dc, const Point* points, int count, unsigned long colour, unsigned char alpha) {
    // Points are in 24.8 and the polygon closes itself. 0 means bad input, no overlap with the
    // clip box or no memory; 1 also covers an outline without any area. Nothing is painted before
    // all cells are collected, so a failure leaves the bitmap as it was.
    if (!dc || !points || count < 3) return 0;
    tagGDIBITMAP* bmp = dc->pBitmap;
    if (!bmp || bmp->bmBitsPixel != 16) return 0;
    int clipL = std::max(dc->nClipLeft, 0), clipT = std::max(dc->nClipTop, 0);
    int clipR = std::min(dc->nClipRight, static_cast<int>(bmp->bmWidth));
    int clipB = std::min(dc->nClipBottom, static_cast<int>(bmp->bmHeight));
    if (clipL >= clipR || clipT >= clipB) return 0;
    long long minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
    for (int i = 1; i < count; ++i) {
        minX = std::min<long long>(minX, points[i].x);
        maxX = std::max<long long>(maxX, points[i].x);
        minY = std::min<long long>(minY, points[i].y);
        maxY = std::max<long long>(maxY, points[i].y);
    }
    // The box in 24.8 includes its right and bottom borders, so cells at x = clipR or y = clipB
    // can arise; the row range and the span limits below discard them.
    const int cx1 = clipL << kShift, cy1 = clipT << kShift, cx2 = clipR << kShift, cy2 = clipB << kShift;
    if (maxX < cx1 || minX > cx2 || maxY < cy1 || minY > cy2) return 0;

    GDIWorkPool* pool = GDIWorkPool::Of(dc);
    if (!pool) return 0;
    CellRaster ras(pool);
    EdgeClipper clip(ras, cx1, cy1, cx2, cy2);
    clip.MoveTo(points[0].x, points[0].y);
    for (int i = 1; i < count; ++i) clip.LineTo(points[i].x, points[i].y);
    clip.LineTo(points[0].x, points[0].y);
    // The last cell is still pending in the raster and would be lost without this.
    ras.Flush();
    if (!ras.ok()) return 0;
    const size_t n = ras.count();
    if (n == 0) return 1;

    // Bucket the cells by row, then sort each row by x.
    const int rowFirst = static_cast<int>(std::max<long long>(minY >> kShift, clipT));
    const int rowLast = static_cast<int>(std::min<long long>(maxY >> kShift, clipB - 1));
    if (rowLast < rowFirst) return 1;
    const size_t rows = static_cast<size_t>(rowLast - rowFirst + 1);
    // One entry more than there are rows, so that start[r + 1] also closes the last row.
    if (!pool->Reserve(n, rows + 1)) return 0;
    int32_t* start = pool->rows;
    std::memset(start, 0, (rows + 1) * sizeof(int32_t));
    for (size_t i = 0; i < n; ++i) {
        const int y = pool->cells[i].y;
        // Counting one place further on makes the running sum below give each row's first index.
        // Rows with 2, 0 and 3 cells give counts {0, 2, 0, 3} and starts {0, 2, 2, 5}.
        if (y >= rowFirst && y <= rowLast) ++start[y - rowFirst + 1];
    }
    for (size_t r = 1; r <= rows; ++r) start[r] += start[r - 1];
    {
        // Scatter with a moving cursor per row kept in the sorted array's
        // positions: reuse the counts as cursors, then rebuild them.
        for (size_t i = 0; i < n; ++i) {
            const GDICell& c = pool->cells[i];
            if (c.y < rowFirst || c.y > rowLast) continue;
            pool->sorted[start[c.y - rowFirst]++] = c;
        }
        // Scattering has moved each cursor to the start of the next row, here {2, 2, 5, 5};
        // shifting by one place restores {0, 2, 2, 5}.
        for (size_t r = rows; r > 0; --r) start[r] = start[r - 1];
        start[0] = 0;
    }

    // Pixel alpha of every coverage, as coverage * (alpha / 255) truncated.
    unsigned* table = pool->alphaTable;
    // The table is kept between fills and rebuilt when alpha changes. With alpha 100, coverage 128
    // becomes 128 * 100 / 255, truncated to 50.
    if (pool->tableAlpha != alpha) {
        const double factor = alpha / 255.0;
        for (int c = 0; c < 256; ++c) table[c] = static_cast<unsigned>(c * factor);
        pool->tableAlpha = alpha;
    }
    const uint16_t col = static_cast<uint16_t>(colour);

    for (size_t r = 0; r < rows; ++r) {
        GDICell* cells = pool->sorted + start[r];
        const int m = start[r + 1] - start[r];
        if (m == 0) continue;
        SortRowByX(cells, m);
        uint16_t* row = Row(bmp, rowFirst + static_cast<int>(r));
        // The running sum of the heights crossed so far; it starts at 0 because each row is swept
        // on its own.
        int cover = 0;
        for (int i = 0; i < m;) {
            const int x = cells[i].x;
            int area = 0;
            do {
                area += cells[i].area;
                cover += cells[i].cover;
                ++i;
            } while (i < m && cells[i].x == x);
            int from = x;
            // With no area the pixel has the same coverage as the span after it, so from stays at
            // x and the span takes it in.
            if (area) {
                // area >> 9 turns the doubled area into 256ths of a pixel. For the edge at x 10.5,
                // 256 - (65536 >> 9) = 128, half coverage. A full 256 is capped to 255, the last
                // table index, and a winding of 2 is capped the same way.
                int cov = std::abs(cover - (area >> 9));
                if (cov > 255) cov = 255;
                if (x >= clipL && x < clipR) Mix8(col, table[cov]).Span(row, x, x + 1);
                ++from;
            }
            // Between two cells no edge is crossed, so the whole gap shares the coverage in cover.
            // Nothing follows the last cell, since a closed outline brings cover back to 0.
            if (i < m && cells[i].x > from) {
                int cov = std::abs(cover);
                if (cov > 255) cov = 255;
                Mix8(col, table[cov]).Span(row, std::max(from, clipL), std::min(cells[i].x, clipR));
            }
        }
    }
    return 1;
}

}  // namespace

int gdi::FillPolygon64(tagGDIDC* dc, const P64* points, int count, unsigned long colour, unsigned char alpha) {
    return FillCore(dc, points, count, colour, alpha);
}

// Takes int points that are already in 24.8, not pixels.
int GDIFillPolygonSmoothAlpha(void* handle, _VPoint* points, int count, unsigned long colour, unsigned char alpha) {
    return FillCore(DC(handle), points, count, colour, alpha);
}

// ---- shapes --------------------------------------------------------------------

namespace {


// Work memory of the shapes' points, kept by the context.
void* PointBuffer(tagGDIDC* dc, size_t bytes) {
    GDIWorkPool* pool = GDIWorkPool::Of(dc);
    return pool ? pool->Scratch(bytes) : nullptr;
}

// More points than a 16-bit bitmap can show apart: a round rect's corners
// are drawn with at most this many.
const long long kMaxRoundPoints = 1 << 16;

}  // namespace

// Points are in pixels. The outline is drawn after the fill and so lies over it. With neither
// brush nor pen the result is 0; otherwise it is 1 whatever the drawing calls report.
int GDIPolygon(void* handle, _VPoint* points, int count, unsigned char alpha) {
    if (!handle || !points || count < 3) return 0;
    tagGDIDC* dc = DC(handle);
    const bool fill = !NullBrush(dc->pBrush), outline = !NullPen(dc->pPen);
    if (!fill && !outline) return 0;
    // The fill in 24.8, the closed outline (count + 1 points) in pixels.
    const size_t n = static_cast<size_t>(count);
    // One block holds both arrays, with the wider P64 entries first so that both parts stay
    // aligned.
    char* buf = static_cast<char*>(PointBuffer(dc, n * sizeof(P64) + (n + 1) * sizeof(_VPoint)));
    if (!buf) return 0;
    P64* pts = reinterpret_cast<P64*>(buf);
    _VPoint* closed = reinterpret_cast<_VPoint*>(buf + n * sizeof(P64));
    for (int i = 0; i < count; ++i) {
        pts[i] = P64{static_cast<long long>(points[i].x) * 256, static_cast<long long>(points[i].y) * 256};
        closed[i] = points[i];
    }
    closed[count] = points[0];
    // The filler and the line code use other work memory than these points.
    if (fill) FillPolygon64(dc, pts, count, dc->pBrush->nColor, alpha);
    if (outline) GDIPolyline(dc, closed, count + 1, alpha);
    return 1;
}

int GDIEllipse(void* handle, int left, int top, int right, int bottom, unsigned char alpha) {
    if (!handle) return 0;
    tagGDIDC* dc = DC(handle);
    // Half axes in whole pixels; the absolute value accepts swapped corners. A box less than 2
    // pixels wide or high has a zero axis and draws nothing.
    const long long a = std::llabs(static_cast<long long>(right) - left) >> 1;
    const long long b = std::llabs(static_cast<long long>(bottom) - top) >> 1;
    if (a == 0 || b == 0) return 0;
    const long long cx = (static_cast<long long>(left) + right) >> 1, cy = (static_cast<long long>(top) + bottom) >> 1;
    // One point per pixel of a + b, held between 4 and 500: a 200 x 100 box gives 100 + 50 = 150
    // points.
    const int n = a + b < 4 ? 4 : (a + b <= 500 ? static_cast<int>(a + b) : 500);
    P64* pts = static_cast<P64*>(PointBuffer(dc, (static_cast<size_t>(n) + 1) * sizeof(P64)));
    if (!pts) return 0;
    for (int k = 0; k < n; ++k) {
        const double t = 2 * M_PI * k / n;
        pts[k].x = TruncFar(cx * 256.0 + a * 256.0 * std::cos(t));
        pts[k].y = TruncFar(cy * 256.0 + b * 256.0 * std::sin(t));
    }
    // The repeated first point closes the outline for the polyline. The filler closes by itself
    // and is given n points.
    pts[n] = pts[0];
    if (!NullBrush(dc->pBrush)) FillPolygon64(dc, pts, n, dc->pBrush->nColor, alpha);
    if (!NullPen(dc->pPen)) WidePolyline64(dc, pts, n + 1, TruncFar(dc->pPen->nWidth * 0.5 * 256), dc->pPen->nColor, alpha);
    return 1;
}

// Takes a circle of radius r about the centre and pushes its four quarters outwards to the
// corners. Colours and alphas come as arguments, so the context's pen and brush play no part.
int GDIFillRoundRect(void* handle, int left, int top, int right, int bottom, int radius, unsigned long fillColour,
                     int fillAlpha, int outline, int outlineWidth, unsigned long outlineColour, int outlineAlpha) {
    if (!handle || radius < 1) return 0;
    tagGDIDC* dc = DC(handle);
    const long long halfW = (static_cast<long long>(right) - left) >> 1, halfH = (static_cast<long long>(bottom) - top) >> 1;
    // A radius beyond half the shorter side would turn the corners inside out.
    long long r = radius;
    const long long half = std::min(std::llabs(halfW), std::llabs(halfH));
    if (r > half) r = half;
    const int n = static_cast<int>(std::min(std::max(2 * r, 4LL), kMaxRoundPoints));
    // The distance from the centre to the corner circles' centres. For (0,0) to (100,60) and
    // radius 10 it is 40 and 20 pixels, so the point at angle 0 lands at x 50 + 10 + 40 = 100 and
    // y 30 + 20 = 50.
    const long long ox = (halfW - r) * 256, oy = (halfH - r) * 256;
    const double ccx = ((static_cast<long long>(left) + right) >> 1) * 256.0;
    const double ccy = ((static_cast<long long>(top) + bottom) >> 1) * 256.0;
    P64* pts = static_cast<P64*>(PointBuffer(dc, (static_cast<size_t>(n) + 1) * sizeof(P64)));
    if (!pts) return 0;
    for (int k = 0; k < n; ++k) {
        const double t = 2 * M_PI * k / n;
        // The quarter is picked with integer arithmetic, so rounding in the cosine cannot assign a
        // point at 90 or 180 degrees to the wrong corner.
        const int deg = static_cast<int>(360LL * k / n);
        const long long qx = deg < 90 || deg >= 270 ? ox : -ox;
        const long long qy = deg < 180 ? oy : -oy;
        pts[k].x = TruncFar(ccx + r * 256.0 * std::cos(t)) + qx;
        pts[k].y = TruncFar(ccy + r * 256.0 * std::sin(t)) + qy;
    }
    pts[n] = pts[0];
    FillPolygon64(dc, pts, n, fillColour, static_cast<unsigned char>(fillAlpha));
    if (outline)
        WidePolyline64(dc, pts, n + 1, TruncFar(outlineWidth * 0.5 * 256), outlineColour,
                       static_cast<unsigned char>(outlineAlpha));
    return 1;
}

// ---- clipping helpers ---------------------------------------------------------------

int GDIClipRect(_VRect clip, _VRect rect, _VRect* out) {
    // Rectangles that merely touch count as meeting: clip.right 10 and rect.left 10 return 1 with
    // an output of zero width. out may be null when just the test is wanted, and is left alone on
    // a miss.
    if (rect.bottom < clip.top || clip.bottom < rect.top || clip.right < rect.left || rect.right < clip.left) return 0;
    if (out) {
        out->left = std::max(clip.left, rect.left);
        out->top = std::max(clip.top, rect.top);
        out->right = std::min(clip.right, rect.right);
        out->bottom = std::min(clip.bottom, rect.bottom);
    }
    return 1;
}

// Region codes for line clipping: 1 left, 2 right, 8 above, 4 below, with points on the border
// inside. Two ends sharing a bit lie beyond the same side.
void Encode(_VRect clip, int x, int y, int* code) {
    int c = 0;
    if (x < clip.left) c |= 1;
    if (x > clip.right) c |= 2;
    if (y < clip.top) c |= 8;
    if (y > clip.bottom) c |= 4;
    if (code) *code = c;
}

void EncodeEx(_VRect clip, float x, float y, int* code) {
    int c = 0;
    if (x < clip.left) c |= 1;
    if (x > clip.right) c |= 2;
    if (y < clip.top) c |= 8;
    if (y > clip.bottom) c |= 4;
    if (code) *code = c;
}

namespace {

int Encode64(const _VRect& clip, long long x, long long y) {
    int c = 0;
    if (x < clip.left) c |= 1;
    if (x > clip.right) c |= 2;
    if (y < clip.top) c |= 8;
    if (y > clip.bottom) c |= 4;
    return c;
}

}  // namespace

// The integer form keeps the slope in 20 fraction bits, which holds for short
// extents only: a long line whose slope would truncate (to 0, for a long
// near-horizontal one) is clipped in floating point like a tall one.
int gdi::ClipLine64(const _VRect& clip, P64 p0, P64 p1, P64* out0, P64* out1) {
    // Limits the ends first, so that the differences below are taken between bounded values.
    long long x0 = ClampFar(p0.x), y0 = ClampFar(p0.y), x1 = ClampFar(p1.x), y1 = ClampFar(p1.y);
    const long long ddx = x1 - x0, ddy = y1 - y0;
    const bool useFloat = std::llabs(ddy) > 2046 || std::llabs(ddx) > 2046;
    const bool vertical = ddx == 0;
    const double fslope = vertical ? ddy / 0.000001 : static_cast<double>(ddy) / static_cast<double>(ddx);
    // From (-10, 0) to (10, 10) the slope is 10 * 2^20 / 20 = 524288; cutting at x 0 gives y = (10
    // * 524288) >> 20 = 5.
    const long long islope = vertical || useFloat ? 0 : (ddy * (1LL << 20)) / ddx;
    int c0 = Encode64(clip, x0, y0), c1 = Encode64(clip, x1, y1);
    // Every cut is measured from the original start, so the rounding of one cut does not shift the
    // next.
    const long long ox = x0, oy = y0;
    for (int round = 0;; ++round) {
        if ((c0 | c1) == 0) break;
        // A shared bit means the line misses the box. Two ends need at most two cuts each; the
        // limit of four also ends a case where rounding keeps a point outside, and reports it as a
        // miss.
        if ((c0 & c1) != 0 || round >= 4) return 0;
        const int c = c0 ? c0 : c1;
        long long x, y;
        if (c & (1 | 2)) {
            x = (c & 1) ? clip.left : clip.right;
            if (useFloat)
                y = TruncFar(static_cast<double>(x - ox) * fslope + static_cast<double>(oy));
            else
                y = oy + (((x - ox) * islope) >> 20);
        } else {
            y = (c & 8) ? clip.top : clip.bottom;
            if (vertical)
                x = ox;
            else if (useFloat)
                x = TruncFar(static_cast<double>(y - oy) / fslope + static_cast<double>(ox));
            else if (islope == 0)
                return 0;
            else
                x = ox + ((y - oy) * (1LL << 20)) / islope;
        }
        // c equals c0 only when the start was the end being cut: with c0 zero, c is the non-zero
        // c1.
        if (c == c0) {
            x0 = x;
            y0 = y;
            c0 = Encode64(clip, x0, y0);
        } else {
            x1 = x;
            y1 = y;
            c1 = Encode64(clip, x1, y1);
        }
    }
    if (out0) *out0 = P64{x0, y0};
    if (out1) *out1 = P64{x1, y1};
    return 1;
}

// The outputs may be null and are not written when the line misses. Points on the right and bottom
// edges of clip count as visible.
int GDIClipLine(_VRect clip, _VPoint p0, _VPoint p1, _VPoint* out0, _VPoint* out1) {
    P64 a, b;
    if (!ClipLine64(clip, P64{p0.x, p0.y}, P64{p1.x, p1.y}, &a, &b)) return 0;
    if (out0) *out0 = _VPoint{ClampInt(a.x), ClampInt(a.y)};
    if (out1) *out1 = _VPoint{ClampInt(b.x), ClampInt(b.y)};
    return 1;
}

int gdi::ClipBitBlt64(R64 s, R64 d, const R64& sb, const R64& db, R64* srcOut, R64* dstOut) {
    // For an unscaled copy the same cut is taken from both rectangles, namely the larger excess of
    // the two. With d.left -5, s.left 2 and both bounds 0 the cut is 5, giving d.left 0 and s.left
    // 7.
    long long cut = std::max({0LL, db.left - d.left, sb.left - s.left});
    d.left += cut;
    s.left += cut;
    cut = std::max({0LL, db.top - d.top, sb.top - s.top});
    d.top += cut;
    s.top += cut;
    cut = std::max({0LL, d.right - db.right, s.right - sb.right});
    d.right -= cut;
    s.right -= cut;
    cut = std::max({0LL, d.bottom - db.bottom, s.bottom - sb.bottom});
    d.bottom -= cut;
    s.bottom -= cut;
    // Testing the destination is enough when both rectangles came in at the same size, since they
    // lose equal amounts.
    if (d.right - d.left <= 0 || d.bottom - d.top <= 0) return 0;
    if (srcOut) *srcOut = s;
    if (dstOut) *dstOut = d;
    return 1;
}

namespace {

R64 WideRect(const _VRect& r) { return R64{r.left, r.top, r.right, r.bottom}; }
_VRect NarrowRect(const R64& r) { return _VRect{ClampInt(r.left), ClampInt(r.top), ClampInt(r.right), ClampInt(r.bottom)}; }

// The int forms of the blit clippers.
template <class Clip64>
int ClipNarrow(Clip64 clip, _VRect s, _VRect d, _VRect sb, _VRect db, _VRect* srcOut, _VRect* dstOut) {
    R64 so, dout;
    if (!clip(WideRect(s), WideRect(d), WideRect(sb), WideRect(db), &so, &dout)) return 0;
    if (srcOut) *srcOut = NarrowRect(so);
    if (dstOut) *dstOut = NarrowRect(dout);
    return 1;
}

}  // namespace

int GDIClipBitBlt(_VRect s, _VRect d, _VRect sb, _VRect db, _VRect* srcOut, _VRect* dstOut) {
    return ClipNarrow(ClipBitBlt64, s, d, sb, db, srcOut, dstOut);
}

namespace {

// a * b / c truncated toward zero, with the product kept exact past 64 bits
// (the 32-bit target has no 128-bit integer type). c > 0; the quotient fits.
long long MulDivTruncate(long long a, long long b, long long c) {
#ifdef __SIZEOF_INT128__
    return static_cast<long long>(static_cast<__int128>(a) * b / c);
#else
    const bool negative = (a < 0) != (b < 0);
    // Negating in unsigned arithmetic keeps the lowest long long from overflowing.
    const uint64_t ua = a < 0 ? 0 - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
    const uint64_t ub = b < 0 ? 0 - static_cast<uint64_t>(b) : static_cast<uint64_t>(b);
    const uint64_t uc = static_cast<uint64_t>(c);
    // 128-bit product from 32-bit halves.
    const uint64_t aLo = ua & 0xFFFFFFFFu, aHi = ua >> 32, bLo = ub & 0xFFFFFFFFu, bHi = ub >> 32;
    const uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
    // Three values below 2^32 cannot overflow 64 bits; what passes bit 32 is carried into hi.
    const uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
    uint64_t lo = (ll & 0xFFFFFFFFu) | (mid << 32);
    uint64_t hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
    // Long division of hi:lo by uc, one bit at a time.
    uint64_t q = 0, r = 0;
    for (int bit = 127; bit >= 0; --bit) {
        const uint64_t next = bit >= 64 ? (hi >> (bit - 64)) & 1u : (lo >> bit) & 1u;
        // The shift pushes the top bit of r out. If it was set, the true remainder exceeds uc, and
        // the wrapping subtraction still gives the right 64-bit value.
        const bool carry = (r >> 63) != 0;
        r = (r << 1) | next;
        q <<= 1;
        if (carry || r >= uc) {
            r -= uc;
            q |= 1u;
        }
    }
    // The sign is applied to the finished magnitude, which truncates toward zero as the 128-bit
    // branch does: -7 * 1 / 2 gives -3.
    return negative ? -static_cast<long long>(q) : static_cast<long long>(q);
#endif
}

}  // namespace

int gdi::ClipStretch64(R64 s, R64 d, const R64& sb, const R64& db, R64* srcOut, R64* dstOut) {
    // The sizes are taken before any cut and used throughout, so every cut scales by the original
    // ratio and not by one already changed by rounding.
    const long long w = d.right - d.left, h = d.bottom - d.top;
    const long long sw = s.right - s.left, sh = s.bottom - s.top;
    // Empty and mirrored rectangles are refused, which also keeps the divisors positive as
    // MulDivTruncate needs.
    if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return 0;
    // A cut on one side moves the matching side of the other rectangle by the
    // cut scaled to its size (truncating); the product may pass 64 bits.
    auto scaled = [](long long cut, long long num, long long den) { return MulDivTruncate(cut, num, den); };
    auto low = [&](long long& v, long long bound, long long& other, long long num, long long den) {
        if (v < bound) {
            other += scaled(bound - v, num, den);
            v = bound;
        }
    };
    auto high = [&](long long& v, long long bound, long long& other, long long num, long long den) {
        if (v > bound) {
            other -= scaled(v - bound, num, den);
            v = bound;
        }
    };
    // With a source 100 wide, a destination 200 wide and 50 cut from the destination's left,
    // s.left moves by 50 * 100 / 200 = 25.
    low(d.left, db.left, s.left, sw, w);
    high(d.right, db.right, s.right, sw, w);
    low(d.top, db.top, s.top, sh, h);
    high(d.bottom, db.bottom, s.bottom, sh, h);
    // The source is fitted after the destination. Each cut moves sides inwards, so this round
    // cannot push the destination back over its bounds.
    low(s.left, sb.left, d.left, w, sw);
    high(s.right, sb.right, d.right, w, sw);
    low(s.top, sb.top, d.top, h, sh);
    high(s.bottom, sb.bottom, d.bottom, h, sh);
    // The cuts can leave nothing of either rectangle, so both are tested before the outputs are
    // written.
    if (d.right <= d.left || d.bottom <= d.top || s.right <= s.left || s.bottom <= s.top) return 0;
    if (srcOut) *srcOut = s;
    if (dstOut) *dstOut = d;
    return 1;
}

int GDIClipStretch(_VRect s, _VRect d, _VRect sb, _VRect db, _VRect* srcOut, _VRect* dstOut) {
    return ClipNarrow(ClipStretch64, s, d, sb, db, srcOut, dstOut);
}

// Sutherland-Hodgman between two engine blocks: a side emits at most two
// points per point it takes, so each pass makes sure of twice its input.
int GDIClipPolygon(_VRect clip, _VPoint* points, _VPoint** out, int count) {
    if (!points || !out || count < 3) return 0;
    *out = nullptr;
    _VPoint* a = nullptr;
    _VPoint* b = nullptr;
    size_t na = static_cast<size_t>(count), capA = 0, capB = 0;
    // Unlike Grow this does not keep the old contents, so it suits a buffer about to be
    // overwritten. On failure the old block stays in place for the caller to free.
    auto ensure = [](_VPoint*& buf, size_t& cap, size_t need) {
        if (need <= cap) return true;
        if (need > 0x7FFFFFF0u / sizeof(_VPoint)) return false;
        _VPoint* fresh = static_cast<_VPoint*>(CVMem::Allocate(static_cast<unsigned long>(need * sizeof(_VPoint))));
        if (!fresh) return false;
        CVMem::Deallocate(buf);
        buf = fresh;
        cap = need;
        return true;
    };
    if (!ensure(a, capA, na)) return 0;
    // Working on a copy leaves the caller's points unchanged.
    std::memcpy(a, points, na * sizeof(_VPoint));
    for (int side = 0; side < 4 && na > 0; ++side) {
        auto inside = [&](const _VPoint& p) {
            switch (side) {
                case 0: return p.x >= clip.left;
                case 1: return p.y >= clip.top;
                case 2: return p.x <= clip.right;
                default: return p.y <= clip.bottom;
            }
        };
        // The crossing lies between the two ends, so it fits int; the
        // differences do not.
        auto cross = [&](const _VPoint& p, const _VPoint& q) {
            if (side == 0 || side == 2) {
                const int x = side == 0 ? clip.left : clip.right;
                const double t = (static_cast<double>(x) - p.x) / (static_cast<double>(q.x) - p.x);
                return _VPoint{x, ClampInt(TruncFar(p.y + (static_cast<double>(q.y) - p.y) * t))};
            }
            const int y = side == 1 ? clip.top : clip.bottom;
            const double t = (static_cast<double>(y) - p.y) / (static_cast<double>(q.y) - p.y);
            return _VPoint{ClampInt(TruncFar(p.x + (static_cast<double>(q.x) - p.x) * t)), y};
        };
        if (!ensure(b, capB, 2 * na)) {
            CVMem::Deallocate(a);
            CVMem::Deallocate(b);
            return 0;
        }
        size_t nb = 0;
        for (size_t i = 0; i < na; ++i) {
            const _VPoint& p = a[i];
            // The last point is paired with the first, so the polygon need not arrive closed.
            const _VPoint& q = a[i + 1 == na ? 0 : i + 1];
            const bool pi = inside(p), qi = inside(q);
            // An inside point is kept before the crossing that leaves the border, which preserves
            // the order round the polygon. An edge coming in adds just its crossing; its end
            // follows as the next p.
            if (pi) b[nb++] = p;
            if (pi != qi) b[nb++] = cross(p, q);
        }
        // This side's output becomes the next side's input. The capacities must swap with their
        // buffers, or ensure would trust the wrong size.
        std::swap(a, b);
        std::swap(capA, capB);
        na = nb;
    }
    CVMem::Deallocate(b);
    // Nothing is left inside clip: *out stays null and there is no block for the caller to free.
    if (na == 0) {
        CVMem::Deallocate(a);
        return 0;
    }
    *out = a;  // the caller frees it
    return static_cast<int>(na);
}

}  // namespace zmengine
