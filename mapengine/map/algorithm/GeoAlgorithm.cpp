/*
 * Thins, clips and measures point geometry. Thinning turns a zoom level into a tolerance, clears
 * flags in a keep array for the points that may go, and copies the survivors; it shares one
 * segment-distance rule with the single-point query. Clipping tests each segment against the box
 * and joins the resulting codes into runs of points. The geometry forms work part by part and add
 * only parts that end up with points. No state is kept between calls.
 */
#include "GeoAlgorithm.h"

#include <cmath>

namespace zmengine {

namespace {

// Releases an engine block on every way out.
struct BlockGuard {
    void* p;
    ~BlockGuard() { CVMem::Deallocate(p); }
};

double Sq(double v) { return v * v; }

}  // namespace

// log(2.6^level) is level times about 0.9555, so the first rule grows with the square of the level
// and the second in proportion to it: at level 10 the linear rule gives about 721. The power rule
// gives 4 * 256 = 1024 at level 8.
double level_to_precision(int level, SmoothMethod m) {
    switch (m) {
        case SMOOTH_SQUARED_LOG: {
            const double a = std::log(std::pow(2.6, level));
            return 2.6 * a * a + 100.0;
        }
        case SMOOTH_LINEAR_LOG:
            return 65.0 * std::log(std::pow(2.6, level)) + 100.0;
        case SMOOTH_POWER_OF_TWO:
            return 4.0 * std::pow(2.0, level);
        default:
            return 100.0;
    }
}

namespace {

// A segment with its squared length, shared by every point measured against
// it; the one place where the distance rule lives.
struct Segment {
    double ax, ay, bx, by, l2;
    Segment(const _VPoint& a, const _VPoint& b)
        : ax(a.x), ay(a.y), bx(b.x), by(b.y), l2(Sq(ax - bx) + Sq(ay - by)) {}
};

enum Nearest { NEAREST_A, NEAREST_B, NEAREST_FOOT };

// Measures to the segment, not to its endless line, and returns the square. t is written only when
// the segment has length, so use it only with NEAREST_FOOT. For (0,0)-(10,0) and point (5,3), t is
// 50 / 100 = 0.5, cross is 30 and the result 900 / 100 = 9.
inline double Distance2(const Segment& s, double px, double py, Nearest& nearest, double& t) {
    if (std::fabs(s.l2) < 1e-5) {
        nearest = NEAREST_A;
        return Sq(px - s.ax) + Sq(py - s.ay);
    }
    t = ((px - s.ax) * (s.bx - s.ax) + (py - s.ay) * (s.by - s.ay)) / s.l2;
    if (t < 0.0 || t > 1.0) {
        const double da = Sq(px - s.ax) + Sq(py - s.ay);
        const double db = Sq(px - s.bx) + Sq(py - s.by);
        nearest = db > da ? NEAREST_A : NEAREST_B;
        return db > da ? da : db;
    }
    nearest = NEAREST_FOOT;
    const double cross = (s.ax - px) * (s.by - s.ay) - (s.ay - py) * (s.bx - s.ax);
    return cross * cross / s.l2;
}

}  // namespace

double _distance2(const _VPoint& p, const _VPoint& a, const _VPoint& b, MinDistResult& r) {
    const Segment s(a, b);
    Nearest nearest;
    double t = 0;
    r.query = p;
    // dist2 is taken from the exact foot, while r.nearest is cut to whole coordinates below, so
    // measuring to r.nearest again can give a different value.
    r.dist2 = Distance2(s, p.x, p.y, nearest, t);
    if (nearest == NEAREST_A)
        r.nearest = a;
    else if (nearest == NEAREST_B)
        r.nearest = b;
    else
        r.nearest = _VPoint{VTruncToInt32(s.ax + t * (s.bx - s.ax)), VTruncToInt32(s.ay + t * (s.by - s.ay))};
    return r.dist2;
}

// Only clears flags, so the caller must set keep to 1 beforehand. A span is split at its farthest
// point, which stays, or loses its whole interior.
int _douglas_peucker(const CVPointArray& pts, int* keep, int first, int last, double tolerance) {
    if (first + 1 >= last) return 0;
    // Scaled by 100 and squared to match the squared distances: a tolerance of 4 gives 160000, or
    // 400 in point coordinates.
    const double threshold = tolerance * tolerance * 100.0 * 100.0;
    // Pending spans have disjoint interiors of at least one point each, so
    // last - first of them always fit. Working through an explicit stack keeps
    // a long zig-zag line off the caller's thread stack.
    struct Span {
        int first, last;
    };
    const unsigned long slots = static_cast<unsigned long>(last - first);
    Span* stack = static_cast<Span*>(CVMem::Allocate(slots * sizeof(Span)));
    if (!stack) return -1;
    BlockGuard guard{stack};
    unsigned long top = 0;
    stack[top++] = Span{first, last};
    const _VPoint* p = pts.GetData();
    while (top > 0) {
        const Span s = stack[--top];
        const Segment chord(p[s.first], p[s.last]);
        // Starting below zero lets an interior point win even at distance 0, so index falls
        // strictly inside the span and both halves are shorter.
        double best = -1.0;
        int index = s.first;
        for (int i = s.first + 1; i < s.last; ++i) {
            Nearest nearest;
            double t;
            const double d = Distance2(chord, p[i].x, p[i].y, nearest, t);
            if (d > best) {
                best = d;
                index = i;
            }
        }
        if (best >= threshold) {
            if (s.last - index >= 2) stack[top++] = Span{index, s.last};
            if (index - s.first >= 2) stack[top++] = Span{s.first, index};
        } else {
            for (int i = s.first + 1; i < s.last; ++i) keep[i] = 0;
        }
    }
    return 0;
}

// The flags of the two end points stay set, so at least two points survive. out is resized before
// in is copied, so they must be different arrays.
int douglas_peucker(const CVPointArray& in, CVPointArray& out, double tolerance) {
    const int n = in.GetSize();
    if (n < 2) return -1;
    int* keep = static_cast<int*>(CVMem::Allocate(static_cast<unsigned long>(n) * sizeof(int)));
    if (!keep) return -1;
    BlockGuard guard{keep};
    for (int i = 0; i < n; ++i) keep[i] = 1;
    if (_douglas_peucker(in, keep, 0, n - 1, tolerance) != 0) return -1;
    int kept = 0;
    for (int i = 0; i < n; ++i) kept += keep[i];
    const int size = kept == 2 ? 3 : kept;
    if (!out.SetSize(size)) return -1;
    int o = 0;
    for (int i = 0; i < n; ++i)
        if (keep[i]) out[o++] = in[i];
    if (kept == 2) out[2] = out[1];
    return size;
}

int smooth_dp(const CVPointArray& in, CVPointArray& out, int level) {
    return douglas_peucker(in, out, level_to_precision(18 - level, SMOOTH_POWER_OF_TWO));
}

int smooth_dp(const CComplexPt* in, int level, CComplexPt* out) {
    if (!in || !out || level < 1 || level > 18) return 0;
    for (int i = 0; i < in->GetPartSize(); ++i) {
        CVPointArray thin;
        // The result is not looked at: a part of fewer than two points leaves thin empty and is
        // skipped.
        smooth_dp(*in->GetPart(i), thin, level);
        if (thin.GetSize() > 0) out->AddPart(&thin);
    }
    return out->GetPartSize();
}

int point_clip(const CComplexPt* in, const tagMBR& box, CComplexPt* out) {
    if (!in || !out) return -1;
    out->Clean();
    for (int i = 0; i < in->GetPartSize(); ++i) {
        const CVPointArray& part = *in->GetPart(i);
        CVPointArray inside;
        for (int j = 0; j < part.GetSize(); ++j) {
            const _VPoint p = part[j];
            // Strict on all four sides: with a box from 0 to 10, a point at x = 10 is dropped.
            if (box.minx < p.x && p.x < box.maxx && box.miny < p.y && p.y < box.maxy)
                inside.SetAtGrow(inside.GetSize(), p);
        }
        if (inside.GetSize() > 0) out->AddPart(&inside);
    }
    return out->GetPartSize();
}

// Treats the segment as p0 + u * (p1 - p0) and narrows u from 0..1 edge by edge. For a box of
// 0..10 and (-5,5) to (15,5), u1 becomes -5 / -20 = 0.25 and u2 15 / 20 = 0.75, giving code 11
// with ends (0,5) and (10,5). On -1 the outputs hold the input points.
int liang_barsky(const _VPoint& p0, const _VPoint& p1, const tagMBR& box, _VPoint* c0, _VPoint* c1) {
    if (c0) *c0 = p0;
    if (c1) *c1 = p1;
    const double x0 = p0.x, y0 = p0.y;
    const double dx = double(p1.x) - x0, dy = double(p1.y) - y0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - box.minx, box.maxx - x0, y0 - box.miny, box.maxy - y0};
    double u1 = 0.0, u2 = 1.0;
    for (int k = 0; k < 4; ++k) {
        if (std::fabs(p[k]) < 1e-5) {
            if (q[k] < 0.0) return -1;
        } else {
            const double r = q[k] / p[k];
            if (p[k] < 0.0) {
                if (r > u1) u1 = r;
            } else if (r < u2) {
                u2 = r;
            }
        }
        // Equal values pass, so a segment touching the box in a single point is not outside.
        if (u1 > u2) return -1;
    }
    int code = 0;
    if (u2 < 1.0) {
        if (c1) *c1 = _VPoint{VTruncToInt32(x0 + u2 * dx), VTruncToInt32(y0 + u2 * dy)};
        code = 10;
    }
    if (u1 > 0.0) {
        if (c0) *c0 = _VPoint{VTruncToInt32(x0 + u1 * dx), VTruncToInt32(y0 + u1 * dy)};
        code += 1;
    }
    return code;
}

void _get_status_(int code, int& entered, int& left) {
    entered = (code == 1 || code == 11) ? 1 : 0;
    left = (code == 10 || code == 11) ? 1 : 0;
}

// Appends the pieces inside the box to out one after another. For a box of 0..10 and (-5,5),
// (5,5), (15,5), the first segment enters and sets start to (0,5), the second leaves at (10,5),
// and emit writes (0,5), (5,5), (10,5). Returns the point count, 0 when the line lies outside.
int line_clip(const CVPointArray* in, const tagMBR& box, CVPointArray* out) {
    if (!in || !out || in->GetSize() < 2) return -1;
    out->SetSize(0);
    const CVPointArray& pts = *in;
    const int n = pts.GetSize();
    _VPoint start = pts[0];
    int begin = 0, code = -1;
    CVPointArray piece;
    // Emits start, the input points begin + 1 .. end - 1 and the closing point.
    auto emit = [&](int end, const _VPoint& close) {
        piece.SetSize(0);
        piece.SetAtGrow(0, start);
        for (int j = begin + 1; j < end; ++j) piece.SetAtGrow(piece.GetSize(), pts[j]);
        piece.SetAtGrow(piece.GetSize(), close);
        out->Append(piece);
    };
    for (int i = 2; i <= n; ++i) {
        _VPoint c0, c1;
        code = liang_barsky(pts[i - 2], pts[i - 1], box, &c0, &c1);
        if (code == -1) {
            begin = i - 1;
            continue;
        }
        int entered, left;
        _get_status_(code, entered, left);
        if (entered) {
            // Only the segment starting at begin can enter. Entering later would contradict the
            // codes before it, so the line is given up.
            if (i != begin + 2) return -2;
            start = c0;
        }
        if (left) {
            emit(i - 1, c1);
            if (i == n) return out->GetSize();
            begin = i - 1;
        }
    }
    if (code == 0 || code == 1) emit(n - 1, pts[n - 1]);
    return out->GetSize();
}

int line_clip(const CComplexPt* in, const tagMBR& box, CComplexPt* out) {
    if (!in || !out) return -1;
    out->Clean();
    for (int i = 0; i < in->GetPartSize(); ++i) {
        CVPointArray scratch;
        const int r = line_clip(in->GetPart(i), box, &scratch);
        if (r < 0) return -2;
        if (r > 0) out->AddPart(&scratch);
    }
    return out->GetPartSize();
}

// Vincenty's inverse formula: lambda is refined until it settles or 20 rounds have passed, then
// the arc sigma is scaled to the ellipsoid. One degree along the equator makes cos2Alpha 0, hence
// A 1 and dSigma 0, and gives about 111319 metres.
double distance_between(_VDPoint a, _VDPoint b) {
    // The degree factor is single-precision pi over 180, as the engine has
    // always measured.
    const double kRad = 3.1415927410125732 / 180.0;
    const double kB = 6356752.3142;
    const double kF = 0.0033528106718309896;
    const double kOneMinusF = 0.996647189328169;
    const double kEp2 = 0.006739496756586903;

    const double L = (b.x - a.x) * kRad;
    const double u1 = std::atan(kOneMinusF * std::tan(a.y * kRad));
    const double u2 = std::atan(kOneMinusF * std::tan(b.y * kRad));
    const double sinU1 = std::sin(u1), cosU1 = std::cos(u1);
    const double sinU2 = std::sin(u2), cosU2 = std::cos(u2);

    double lambda = L, sinSigma = 0, cosSigma = 1, sigma = 0, cos2Alpha = 1, cos2SigmaM = 0;
    for (int round = 0; round < 20; ++round) {
        const double sinL = std::sin(lambda), cosL = std::cos(lambda);
        sinSigma = std::sqrt(Sq(cosU2 * sinL) + Sq(cosU1 * sinU2 - sinU1 * cosU2 * cosL));
        cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosL;
        sigma = std::atan2(sinSigma, cosSigma);
        double sinAlpha;
        if (sinSigma == 0.0) {
            cos2Alpha = 1.0;
            sinAlpha = 0.0;
        } else {
            sinAlpha = cosU1 * cosU2 * sinL / sinSigma;
            cos2Alpha = 1.0 - sinAlpha * sinAlpha;
        }
        // On the equator cos^2 alpha is 0 and the term drops out.
        cos2SigmaM = cos2Alpha != 0.0 ? cosSigma - 2.0 * sinU1 * sinU2 / cos2Alpha : 0.0;
        const double C = kF / 16.0 * cos2Alpha * (4.0 + kF * (4.0 - 3.0 * cos2Alpha));
        const double next =
            L + (1.0 - C) * kF * sinAlpha *
                    (sigma + C * sinSigma * (cos2SigmaM + C * cosSigma * (-1.0 + 2.0 * cos2SigmaM * cos2SigmaM)));
        // On one meridian this is 0 / 0, which compares false below, so all 20 rounds run with
        // lambda staying 0.
        const double change = std::fabs((next - lambda) / next);
        lambda = next;
        if (change < 1e-12) break;
    }
    const double u2e = cos2Alpha * kEp2;
    const double A = 1.0 + u2e / 16384.0 * (4096.0 + u2e * (-768.0 + u2e * (320.0 - 175.0 * u2e)));
    const double B = u2e / 1024.0 * (256.0 + u2e * (-128.0 + u2e * (74.0 - 47.0 * u2e)));
    const double dSigma =
        B * sinSigma *
        (cos2SigmaM + B / 4.0 *
                          (cosSigma * (-1.0 + 2.0 * cos2SigmaM * cos2SigmaM) -
                           B / 6.0 * cos2SigmaM * (-3.0 + 4.0 * sinSigma * sinSigma) * (-3.0 + 4.0 * cos2SigmaM * cos2SigmaM)));
    return kB * A * (sigma - dSigma);
}

}  // namespace zmengine
