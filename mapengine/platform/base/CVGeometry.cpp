/*
 * Shifts, intersects, unites, compares and cuts rectangles. The shifting operators share one
 * helper, while the set operations write into the object and return 0 or 1. A null rectangle
 * pointer yields a default rectangle, false or 0.
 */
#include "VGeometry.h"

namespace zmengine {

namespace {

CVRect Moved(const _VRect* r, long long dx, long long dy) {
    if (!r) return CVRect();
    CVRect moved(*r);
    moved.OffsetRect(static_cast<long>(VWrap(dx)), static_cast<long>(VWrap(dy)));
    return moved;
}

}  // namespace

CVSize CVPoint::operator-(_VPoint p) const { return CVSize(VSub(x, p.x), VSub(y, p.y)); }
CVRect CVPoint::operator+(const _VRect* r) const { return Moved(r, x, y); }
CVRect CVPoint::operator-(const _VRect* r) const { return Moved(r, VSub(0, x), VSub(0, y)); }
CVRect CVSize::operator+(const _VRect* r) const { return Moved(r, cx, cy); }
CVRect CVSize::operator-(const _VRect* r) const { return Moved(r, VSub(0, cx), VSub(0, cy)); }

// The strict comparisons keep rectangles that merely share an edge apart: a right of 10 against a
// left of 10 gives false.
bool CVRect::IsIntersect(const _VRect* a, const _VRect* b) {
    return a && b && b->left < a->right && a->left < b->right && a->top < b->bottom && b->top < a->bottom;
}

int CVRect::IntersectRect(const _VRect* a, const _VRect* b) {
    // Without an overlap the object keeps its old value, so the result must be checked first.
    if (!IsIntersect(a, b)) return 0;
    SetRect(a->left > b->left ? a->left : b->left, a->top > b->top ? a->top : b->top,
            a->right < b->right ? a->right : b->right, a->bottom < b->bottom ? a->bottom : b->bottom);
    return 1;
}

int CVRect::UnionRect(const _VRect* a, const _VRect* b) {
    if (!a || !b) return 0;
    if (CVRect(a).IsRectEmpty()) {
        *this = *b;
        return 1;
    }
    if (CVRect(b).IsRectEmpty()) {
        *this = *a;
        return 1;
    }
    SetRect(a->left < b->left ? a->left : b->left, a->top < b->top ? a->top : b->top,
            a->right > b->right ? a->right : b->right, a->bottom > b->bottom ? a->bottom : b->bottom);
    return IsRectEmpty() ? 0 : 1;
}

// True when a lies within b, shared edges allowed, so swapping the operands can change the answer.
bool CVRect::IsEqual(const _VRect* a, const _VRect* b) {
    return a && b && a->left >= b->left && a->top >= b->top && a->right <= b->right && a->bottom <= b->bottom;
}

int CVRect::SubtractRect(const _VRect* a, const _VRect* b) {
    if (!a || !b) return 0;
    *this = *a;
    const CVRect cut(b);
    // A side moves only when b covers both its corners: 0,0,10,10 less 0,0,10,4 becomes 0,4,10,10.
    // With one corner or none covered, a stays whole.
    const bool tl = cut.PtInRect(CVPoint(left, top));
    const bool tr = cut.PtInRect(CVPoint(VSub(right, 1), top));
    const bool bl = cut.PtInRect(CVPoint(left, VSub(bottom, 1)));
    const bool br = cut.PtInRect(CVPoint(VSub(right, 1), VSub(bottom, 1)));
    if (tl && tr && !br)
        top = b->bottom;
    else if (tl && bl && !br)
        left = b->right;
    else if (bl && br && !tr)
        bottom = b->top;
    else if (tr && br && !tl)
        right = b->left;
    return IsRectEmpty() ? 0 : 1;
}

}  // namespace zmengine
