/*
 * Provides point, size and rectangle value types, each a plain struct with a class on top that
 * adds constructors and operators. Sums and differences go through VAdd and VSub, and long
 * arguments are cut to 32 bits by VWrap, so results wrap instead of overflowing. The operand type
 * selects the rectangle operation: a point or size moves the rectangle, while a rectangle acts as
 * four edge margins. Edges are not kept in order automatically; NormalizeRect does that on
 * request.
 */
#ifndef ZMENGINE_VGEOMETRY_H
#define ZMENGINE_VGEOMETRY_H

#include <cstdint>

// Integer screen and map geometry. Fields are signed 32-bit and all
// arithmetic wraps as signed 32-bit values.
namespace zmengine {

// Keeps the low 32 bits and reads them as signed: 0x100000001 becomes 1.
inline int32_t VWrap(long long v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(v))); }
// Adds as unsigned 64-bit values because signed overflow is undefined in C++. VAdd(2147483647, 1)
// gives -2147483648.
inline int32_t VAdd(long long a, long long b) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(a) + static_cast<unsigned long long>(b)));
}
inline int32_t VSub(long long a, long long b) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(a) - static_cast<unsigned long long>(b)));
}

struct _VPoint {
    int32_t x;
    int32_t y;
    bool operator==(const _VPoint& p) const { return x == p.x && y == p.y; }
};

struct _VSize {
    int32_t cx;
    int32_t cy;
};

struct _VRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

class CVSize;
class CVRect;

class CVPoint : public _VPoint {
public:
    CVPoint() { x = y = 0; }
    // long is 64 bits wide on some platforms, hence the wrap to the field width.
    CVPoint(long px, long py) { x = VWrap(px); y = VWrap(py); }
    CVPoint(_VPoint p) { x = p.x; y = p.y; }
    CVPoint(_VSize s) { x = s.cx; y = s.cy; }
    // Takes x from the low 16 bits and y from the next 16, each sign-extended: 0xFFFF0005 gives x
    // = 5 and y = -1. Explicit, so that an integer does not silently turn into a point.
    explicit CVPoint(unsigned long packed) {
        x = static_cast<int16_t>(static_cast<uint16_t>(packed & 0xFFFF));
        y = static_cast<int16_t>(static_cast<uint16_t>((packed >> 16) & 0xFFFF));
    }

    void Offset(long dx, long dy) { x = VAdd(x, dx); y = VAdd(y, dy); }
    void Offset(_VPoint p) { Offset(p.x, p.y); }
    void Offset(_VSize s) { Offset(s.cx, s.cy); }
    void operator+=(_VPoint p) { Offset(p.x, p.y); }
    void operator+=(_VSize s) { Offset(s.cx, s.cy); }
    void operator-=(_VPoint p) { x = VSub(x, p.x); y = VSub(y, p.y); }
    void operator-=(_VSize s) { x = VSub(x, s.cx); y = VSub(y, s.cy); }
    bool operator==(_VPoint p) const { return x == p.x && y == p.y; }
    bool operator!=(_VPoint p) const { return !(*this == p); }
    CVPoint operator+(_VPoint p) const { return CVPoint(VAdd(x, p.x), VAdd(y, p.y)); }
    CVPoint operator+(_VSize s) const { return CVPoint(VAdd(x, s.cx), VAdd(y, s.cy)); }
    CVPoint operator-(_VSize s) const { return CVPoint(VSub(x, s.cx), VSub(y, s.cy)); }
    // The difference of two points is a size. CVSize is still incomplete here, so the body cannot
    // be written in place.
    CVSize operator-(_VPoint p) const;
    // The lowest value, -2147483648, has no positive counterpart and wraps to itself.
    CVPoint operator-() const { return CVPoint(VSub(0, x), VSub(0, y)); }
    CVRect operator+(const _VRect* r) const;
    CVRect operator-(const _VRect* r) const;
};

class CVSize : public _VSize {
public:
    CVSize() { cx = cy = 0; }
    CVSize(long w, long h) { cx = VWrap(w); cy = VWrap(h); }
    CVSize(_VSize s) { cx = s.cx; cy = s.cy; }
    CVSize(_VPoint p) { cx = p.x; cy = p.y; }

    bool operator==(_VSize s) const { return cx == s.cx && cy == s.cy; }
    bool operator!=(_VSize s) const { return !(*this == s); }
    void operator+=(_VSize s) { cx = VAdd(cx, s.cx); cy = VAdd(cy, s.cy); }
    void operator-=(_VSize s) { cx = VSub(cx, s.cx); cy = VSub(cy, s.cy); }
    CVSize operator+(_VSize s) const { return CVSize(VAdd(cx, s.cx), VAdd(cy, s.cy)); }
    CVSize operator-(_VSize s) const { return CVSize(VSub(cx, s.cx), VSub(cy, s.cy)); }
    CVSize operator-() const { return CVSize(VSub(0, cx), VSub(0, cy)); }
    CVPoint operator+(_VPoint p) const { return CVPoint(VAdd(p.x, cx), VAdd(p.y, cy)); }
    // Yields the point moved back by this size, not the size minus the point: size (2, 3) with
    // point (10, 10) gives (8, 7).
    CVPoint operator-(_VPoint p) const { return CVPoint(VSub(p.x, cx), VSub(p.y, cy)); }
    CVRect operator+(const _VRect* r) const;
    CVRect operator-(const _VRect* r) const;
};

class CVRect : public _VRect {
public:
    CVRect() { left = top = right = bottom = 0; }
    CVRect(long l, long t, long r, long b) { SetRect(l, t, r, b); }
    CVRect(const _VRect& r) { CopyFrom(r); }
    // A null pointer gives the all-zero rectangle, whereas CopyRect ignores null and keeps the
    // current edges.
    CVRect(const _VRect* r) {
        if (r)
            CopyFrom(*r);
        else
            SetRectEmpty();
    }
    CVRect(_VPoint topLeft, _VPoint bottomRight) { SetRect(topLeft, bottomRight); }
    CVRect(_VPoint topLeft, _VSize size) {
        SetRect(topLeft.x, topLeft.y, VAdd(topLeft.x, size.cx), VAdd(topLeft.y, size.cy));
    }

    // Negative when right is less than left; the edges are not reordered first.
    int32_t Width() const { return VSub(right, left); }
    int32_t Height() const { return VSub(bottom, top); }
    CVSize Size() const { return CVSize(Width(), Height()); }
    CVPoint TopLeft() const { return CVPoint(left, top); }
    CVPoint BottomRight() const { return CVPoint(right, bottom); }
    // The division rounds towards zero, so edges -3 and 0 have their centre at -1.
    CVPoint CenterPoint() const {
        return CVPoint(VAdd(left, right) / 2, VAdd(top, bottom) / 2);
    }
    // Lets a rectangle be passed where a pointer is expected. The pointer refers to this object,
    // so writes through it change the rectangle.
    operator _VRect*() { return this; }
    operator const _VRect*() const { return this; }

    // Looks for equal edges only, so a rectangle with right below left does not count as empty.
    bool IsRectEmpty() const { return left == right || top == bottom; }
    // Stricter than empty: (5, 5, 5, 5) is empty but not null.
    bool IsRectNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    // The left and top edges belong to the rectangle, the right and bottom ones do not: with left
    // 0 and right 10, x = 9 is inside and x = 10 is outside.
    bool PtInRect(_VPoint p) const { return left <= p.x && p.x < right && top <= p.y && p.y < bottom; }

    void SetRect(long l, long t, long r, long b) {
        left = VWrap(l);
        top = VWrap(t);
        right = VWrap(r);
        bottom = VWrap(b);
    }
    void SetRect(_VPoint topLeft, _VPoint bottomRight) {
        SetRect(topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
    }
    void SetRectEmpty() { left = top = right = bottom = 0; }
    CVRect& operator=(const _VRect& r) {
        CopyFrom(r);
        return *this;
    }
    void CopyRect(const _VRect* r) {
        if (r) CopyFrom(*r);
    }
    // A null pointer compares as unequal, even to an all-zero rectangle.
    bool EqualRect(const _VRect* r) const {
        return r && left == r->left && top == r->top && right == r->right && bottom == r->bottom;
    }
    bool operator==(const _VRect& r) const { return EqualRect(&r); }
    bool operator!=(const _VRect& r) const { return !EqualRect(&r); }

    void InflateRect(long dx, long dy) { InflateRect(dx, dy, dx, dy); }
    void InflateRect(_VSize s) { InflateRect(s.cx, s.cy, s.cx, s.cy); }
    // Positive amounts push each edge outwards: (10, 10, 20, 20) inflated by 2 and 3 on both sides
    // becomes (8, 7, 22, 23). Negative amounts pull the edges in.
    void InflateRect(long l, long t, long r, long b) {
        left = VSub(left, l);
        top = VSub(top, t);
        right = VAdd(right, r);
        bottom = VAdd(bottom, b);
    }
    // The fields of r are read as margins for the four edges, not as a position. Null changes
    // nothing.
    void InflateRect(const _VRect* r) {
        if (r) InflateRect(r->left, r->top, r->right, r->bottom);
    }
    void operator+=(const _VRect* r) { InflateRect(r); }
    void DeflateRect(long dx, long dy) { DeflateRect(dx, dy, dx, dy); }
    void DeflateRect(_VSize s) { DeflateRect(s.cx, s.cy, s.cx, s.cy); }
    // Edges may cross when the margins exceed the size: (0, 0, 4, 4) deflated by 3 becomes (3, 3,
    // 1, 1) and stays so until it is normalized.
    void DeflateRect(long l, long t, long r, long b) {
        left = VAdd(left, l);
        top = VAdd(top, t);
        right = VSub(right, r);
        bottom = VSub(bottom, b);
    }
    void DeflateRect(const _VRect* r) {
        if (r) DeflateRect(r->left, r->top, r->right, r->bottom);
    }
    void operator-=(const _VRect* r) { DeflateRect(r); }

    // Adds the same amount to opposite edges, so width and height are kept even when an edge
    // wraps.
    void OffsetRect(long dx, long dy) {
        left = VAdd(left, dx);
        top = VAdd(top, dy);
        right = VAdd(right, dx);
        bottom = VAdd(bottom, dy);
    }
    void OffsetRect(_VSize s) { OffsetRect(s.cx, s.cy); }
    void OffsetRect(_VPoint p) { OffsetRect(p.x, p.y); }
    void operator+=(_VPoint p) { OffsetRect(p.x, p.y); }
    void operator+=(_VSize s) { OffsetRect(s.cx, s.cy); }
    // Negating with VSub stays defined for the lowest value, and adding the wrapped result equals
    // subtracting the original in 32-bit arithmetic.
    void operator-=(_VPoint p) { OffsetRect(VSub(0, p.x), VSub(0, p.y)); }
    void operator-=(_VSize s) { OffsetRect(VSub(0, s.cx), VSub(0, s.cy)); }
    CVRect operator+(_VPoint p) const { CVRect r(*this); r.OffsetRect(p); return r; }
    CVRect operator+(_VSize s) const { CVRect r(*this); r.OffsetRect(s); return r; }
    CVRect operator-(_VPoint p) const { CVRect r(*this); r -= p; return r; }
    CVRect operator-(_VSize s) const { CVRect r(*this); r -= s; return r; }
    // Unlike the += form, which ignores null, a null operand here gives the all-zero rectangle
    // instead of a copy of this one.
    CVRect operator+(const _VRect* o) const {
        if (!o) return CVRect();
        CVRect r(*this);
        r.InflateRect(o);
        return r;
    }
    CVRect operator-(const _VRect* o) const {
        if (!o) return CVRect();
        CVRect r(*this);
        r.DeflateRect(o);
        return r;
    }
    // A rectangle operand binds here directly and is then treated as margins by the pointer form.
    CVRect operator-(const _VRect& o) const { return *this - &o; }

    // Handles each axis on its own: (9, 1, 2, 5) becomes (2, 1, 9, 5). PtInRect finds no point in
    // a rectangle whose edges are reversed, so normalize before testing.
    void NormalizeRect() {
        if (right < left) SwapLeftRight();
        if (bottom < top) SwapTopBottom();
    }
    void SwapLeftRight() { SwapLeftRight(this); }
    void SwapTopBottom() { SwapTopBottom(this); }
    // The static form also serves plain _VRect values and ignores null; the member form passes its
    // own address.
    static void SwapLeftRight(_VRect* r) {
        if (!r) return;
        int32_t t = r->left;
        r->left = r->right;
        r->right = t;
    }
    static void SwapTopBottom(_VRect* r) {
        if (!r) return;
        int32_t t = r->top;
        r->top = r->bottom;
        r->bottom = t;
    }

    static bool IsIntersect(const _VRect* a, const _VRect* b);
    int IntersectRect(const _VRect* a, const _VRect* b);
    int UnionRect(const _VRect* a, const _VRect* b);
    // True when a lies inside b.
    static bool IsEqual(const _VRect* a, const _VRect* b);
    int SubtractRect(const _VRect* a, const _VRect* b);

    // Present for completeness; nothing in the engine uses them, and they
    // leave the rectangle as it is or give the all-zero rectangle.
    void operator&=(const _VRect&) {}
    void operator|=(const _VRect&) {}
    CVRect operator&(const _VRect&) const { return CVRect(); }
    CVRect operator|(const _VRect&) const { return CVRect(); }
    CVRect MulDiv(long, long) const { return CVRect(); }

private:
    void CopyFrom(const _VRect& r) {
        left = r.left;
        top = r.top;
        right = r.right;
        bottom = r.bottom;
    }
};

}  // namespace zmengine

#endif
