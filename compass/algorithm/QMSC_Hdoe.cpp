/*
 * Estimates the magnetic offset as the centre of a sphere fitted to well-spaced vectors.
 * QMSC_HDOEStep feeds vectors in from oldest to newest; a first stage buffers and fits each one
 * and picks the parameter set by radius, then a second stage judges the same vectors by that set's
 * row and yields the offset. Accepted centres are averaged, and enough of them raise the level,
 * which selects other limits. Everything lasting sits in the caller's CompassHdoeState, which must
 * be set up by QMSC_HDOEChangeLevel before the first step. The last functions watch for field
 * changes and carry an offset over to a new base.
 */
#include "algorithm/QMSC_Hdoe.h"

#include <climits>
#include <utility>

#include "algorithm/QMSC_Decomp.h"
#include "algorithm/QMSC_Math.h"
#include "daemon/ChipProfile.h"

// Rows 0 to 2 are the levels of set 0, rows 3 to 5 those of set 1, and rows 6 to 8 serve the first
// stage. The last two columns are radius limits for changing set, -1 meaning none; the gap between
// 640 and 480 keeps a radius of 560 in whichever set is current.
const QMSC_HdoeRow QMSC_HdoeTable[9] = {
    {16, 3, 16, 144, 928, 80, 64, 1167, 300, 500, 3, 3, 640, -1},
    {20, 6, 48, 176, 1152, 64, 144, 833, 300, 460, 3, 3, 640, -1},
    {24, 8, 48, 208, 1248, 40, 224, 833, 300, 420, 3, 3, 640, -1},
    {16, 3, 16, 144, 928, 80, 64, 1167, 300, 500, 3, 3, -1, 480},
    {20, 6, 48, 320, 2080, 80, 240, 1167, 417, 280, 3, 3, -1, 480},
    {24, 8, 48, 384, 2240, 48, 400, 1167, 500, 280, 3, 3, -1, 480},
    {16, 3, 16, 144, 928, 80, 64, 1167, 300, 500, 255, 3, -1, -1},
    {20, 3, 48, 144, 928, 80, 64, 1167, 300, 500, 255, 3, -1, -1},
    {24, 3, 48, 144, 928, 80, 64, 1167, 300, 500, 255, 3, -1, -1},
};

namespace {

template <int N>
void fillEmpty(int16_t (&buf)[N][3]) {
    for (int i = 0; i < N; ++i)
        for (int k = 0; k < 3; ++k) buf[i][k] = kQmscEmpty;
}

// Sum of two vector components the way the chip's library does it.
int16_t addComponent(bool saturate, int32_t a, int32_t b) {
    // With a sum of 40000 saturation gives 32767, while the plain cast wraps to -25536.
    return saturate ? QMSC_Sat16(a + b) : static_cast<int16_t>(a + b);
}

// A row of the caller's table (14 values per row) or of the built-in one.
QMSC_HdoeRow rowAt(const CompassHdoeState* hdoe, bool levelTable, int index) {
    const int16_t* table = levelTable ? hdoe->levelTable : hdoe->setTable;
    if (table == nullptr) return QMSC_HdoeTable[index];
    // A caller's level table starts at its own row 0, so index 6 maps to 0 there, while the
    // built-in table holds both kinds of row.
    const int16_t* r = table + (levelTable ? index - 6 : index) * 14;
    return QMSC_HdoeRow{r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12], r[13]};
}

int32_t clamp32(int64_t v) {
    return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
}

// Rounds on the last bit shifted out, so s must be at least 1: 7 shifted by 1 gives 4.
int32_t rshiftRound(int32_t v, int s) { return (v >> s) + ((v >> (s - 1)) & 1); }

}  // namespace

// A positive level means ho is already a usable offset: it enters the history as one accepted
// centre and the level resumes at level - 1, at most 2. Otherwise estimation starts from nothing.
void QMSC_HDOEInit(CompassHdoeState* hdoe, const int16_t ho[3], int16_t level, int16_t clear) {
    if (clear != 0) {
        fillEmpty(hdoe->fit);
        fillEmpty(hdoe->fitHistory);
        fillEmpty(hdoe->offsetHistory);
        fillEmpty(hdoe->firstStageHistory);
    }
    if (level > 0) {
        hdoe->accepted = 1;
        const int16_t src[1][3] = {{ho[0], ho[1], ho[2]}};
        QMSC_ShiftBuffer(src, 16, 1, hdoe->offsetHistory);
        hdoe->level = static_cast<int16_t>(level <= 3 ? level - 1 : 2);
    } else {
        hdoe->accepted = 0;
        hdoe->level = 0;
    }
}

int16_t QMSC_HDOEChangeLevel(CompassHdoeState* hdoe, const int16_t* setTable, const int16_t* levelTable, int16_t set,
                             const int16_t ho[3], int32_t hdst) {
    // Only the pointers are kept, so caller tables must outlive hdoe; null selects the built-in
    // rows.
    hdoe->setTable = setTable;
    hdoe->levelTable = levelTable;
    // Clamped before narrowing, as a large value could otherwise wrap to a negative level.
    int16_t level = static_cast<int16_t>(hdst > 32767 ? 32767 : (hdst < -32768 ? -32768 : hdst));
    QMSC_HDOEInit(hdoe, ho, level, 1);
    hdoe->fitRadius = 0;
    hdoe->parameterSet = set;
    hdoe->radius = 0;
    hdoe->spare = 0;
    return 249;
}

// Sets up the linear equations for a sphere's centre: the scatter matrix of the vectors on the
// left, and on the right how their squared lengths vary with each component.
int16_t QMSC_ComputeMoments(const int16_t v[][3], int16_t n, int16_t matrix[3][3], int16_t right[3]) {
    if (n > 32 || n < 1) return 0;
    // One pass: the moments about the mean follow from the raw sums
    // (sum of y (x - mx) = sum of x y - mx sum of y), exactly, as every
    // product and sum is an integer well inside 64 bits. The squares and
    // cross products of int16 components fit 32 bits, which leaves three
    // wide products per vector instead of twelve.
    int32_t tx = 0, ty = 0, tz = 0, ts = 0;
    int64_t txx = 0, tyy = 0, tzz = 0, txy = 0, txz = 0, tyz = 0, tsx = 0, tsy = 0, tsz = 0;
    for (int i = 0; i < n; ++i) {
        const int32_t x = v[i][0], y = v[i][1], z = v[i][2];
        const int32_t xx = x * x, yy = y * y, zz = z * z;
        // Three squares can reach 3 * 2^30, too much for int32 but not for uint32; after the shift
        // by 11 the value is at most 1572864.
        const uint32_t square = static_cast<uint32_t>(xx) + static_cast<uint32_t>(yy) + static_cast<uint32_t>(zz);
        const int32_t s = static_cast<int32_t>(square >> 11);
        tx += x;
        ty += y;
        tz += z;
        ts += s;
        txx += xx;
        tyy += yy;
        tzz += zz;
        txy += x * y;
        txz += x * z;
        tyz += y * z;
        tsx += static_cast<int64_t>(s) * x;
        tsy += static_cast<int64_t>(s) * y;
        tsz += static_cast<int64_t>(s) * z;
    }
    // The means lie within the int16 range (plus rounding).
    const int64_t inv = QMSC_DivQ15(1, n);
    const int64_t mx = (inv * tx) >> 15, my = (inv * ty) >> 15, mz = (inv * tz) >> 15;
    const int64_t axx = txx - mx * tx, ayx = txy - mx * ty, ayy = tyy - my * ty, azx = txz - mx * tz,
                  azy = tyz - my * tz, azz = tzz - mz * tz, bx = tsx - mx * ts, by = tsy - my * ts, bz = tsz - mz * ts;
    const int64_t wa[3][3] = {{axx, 0, 0}, {ayx, ayy, 0}, {azx, azy, azz}}, wb[3] = {bx, by, bz};
    int32_t a[3][3], b[3];
    for (int r = 0; r < 3; ++r) {
        // Halved because expanding the squared distance to the centre leaves twice the centre on
        // the left side.
        b[r] = clamp32(wb[r] >> 1);
        for (int c = 0; c <= r; ++c) a[r][c] = a[c][r] = clamp32(wa[r][c]);
    }
    // One shift for all entries, set by the largest, since scaling both sides alike leaves the
    // solution unchanged.
    int16_t norm = 31;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            int16_t k = QMSC_Norm32(a[r][c]);
            if (k < norm) norm = k;
        }
        int16_t k = QMSC_Norm32(b[r]);
        if (k < norm) norm = k;
    }
    auto scale = [norm](int32_t x) {
        // Shifted as unsigned because a left shift of a negative value is not portable. With norm
        // 11, 1000000 becomes 2048000000 and then 7812.
        return static_cast<int16_t>(static_cast<int32_t>(static_cast<uint32_t>(x) << norm) >> 18);
    };
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) matrix[r][c] = scale(a[r][c]);
        right[r] = scale(b[r]);
    }
    // A tiny diagonal element means the vectors hardly vary along that axis, so the centre cannot
    // be found there. The value 4 is the success code that the fit and its checks compare against.
    return (matrix[0][0] > 5 && matrix[1][1] > 5 && matrix[2][2] > 5) ? 4 : 0;
}

// Gives the root mean square distance from centre and the gap between the farthest and nearest
// vector; a mode other than 4 leaves both at zero.
void QMSC_RadiusStats(const int16_t v[][3], int16_t n, const int16_t centre[3], int16_t mode, int16_t* radius,
                      int16_t* spread) {
    *radius = 0;
    *spread = 0;
    if (mode != 4 || n < 1) return;
    int64_t sum = 0;
    int16_t hi = -32768, lo = 32767;
    // The differences of int16 values fit 32 bits; their squares do not.
    const int32_t cx = centre[0], cy = centre[1], cz = centre[2];
    for (int i = 0; i < n; ++i) {
        const int64_t dx = v[i][0] - cx, dy = v[i][1] - cy, dz = v[i][2] - cz;
        const int64_t sq = dx * dx + dy * dy + dz * dz;
        int16_t dist = QMSC_ISqrt(static_cast<int32_t>(sq > INT32_MAX ? INT32_MAX : sq));
        sum += static_cast<int64_t>(dist) * dist;
        if (dist > hi) hi = dist;
        if (dist < lo) lo = dist;
    }
    // The shifts keep the product small and leave 16 times the mean square. For 16 vectors at
    // distance 800, s is 80000 and inv 128, the root is 3200, and dropping two bits returns 800.
    int32_t s = rshiftRound(clamp32(sum), 7);
    int32_t inv = rshiftRound(QMSC_DivQ15(1, n), 4);
    int32_t root = QMSC_ISqrt(clamp32(static_cast<int64_t>(s) * inv));
    *radius = static_cast<int16_t>(rshiftRound(root, 2));
    *spread = static_cast<int16_t>(hi - lo);
}

// The centre is relative to the origin of the vectors passed in, so the caller adds its own box
// centre back. A failed fit leaves zero centre, radius and spread.
int16_t QMSC_FitSphere(const int16_t centred[][3], int16_t n, int16_t centre[3], QMSC_Moments* moments,
                       int16_t* radius, int16_t* spread) {
    centre[0] = centre[1] = centre[2] = 0;
    *radius = 0;
    *spread = 0;
    if (QMSC_ComputeMoments(centred, n, moments->a, moments->b) != 4) return 0;
    QMSC_Factor f;
    if (!QMSC_FactorMatrix(moments->a, 3, &f)) return 0;
    int16_t x[3];
    QMSC_SolveFactored(&f, moments->b, x);
    // x is four times the centre: the squares lost 11 bits while the solution carries 13 fraction
    // bits.
    for (int k = 0; k < 3; ++k) centre[k] = static_cast<int16_t>(x[k] >> 2);
    QMSC_RadiusStats(centred, n, centre, 4, radius, spread);
    return 4;
}

// Fits a plane through the vectors and measures how far they reach across it, since nearly flat
// data leaves the sphere's centre loose along the normal.
int16_t QMSC_CheckConditioning(const int16_t centred[][3], int16_t n, const QMSC_Moments& mo, int16_t plane[4],
                               int16_t* thickness) {
    const int16_t(*m)[3] = mo.a;
    int64_t minor[3];
    for (int k = 0; k < 3; ++k) {
        int i = (k + 1) % 3, j = (k + 2) % 3;
        if (i > j) std::swap(i, j);
        minor[k] = static_cast<int64_t>(m[i][i]) * m[j][j] - static_cast<int64_t>(m[i][j]) * m[i][j];
    }
    // The largest minor marks the two axes with the best determined equations; the normal's
    // component on the third axis is fixed at 2048 and the others are solved for. If no minor is
    // positive, the vectors lie about on a line and no plane is defined.
    int k = 0;
    for (int i = 1; i < 3; ++i)
        if (minor[i] > minor[k]) k = i;
    if (minor[k] <= 0) return 0;
    int i = (k + 1) % 3, j = (k + 2) % 3;
    if (i > j) std::swap(i, j);
    const int16_t sub[2][3] = {{m[i][i], m[i][j], 0}, {m[j][i], m[j][j], 0}};
    const int16_t rhs[2] = {QMSC_Sat16(-static_cast<int32_t>(m[i][k])), QMSC_Sat16(-static_cast<int32_t>(m[j][k]))};
    QMSC_Factor f;
    if (!QMSC_FactorMatrix(sub, 2, &f)) return 0;
    int16_t u[2];
    QMSC_SolveFactored(&f, rhs, u);
    int32_t normal[3];
    normal[k] = 2048;
    normal[i] = u[0] >> 2;
    normal[j] = u[1] >> 2;
    int32_t len2 = normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2];
    int16_t e;
    int32_t inv = QMSC_InvSqrt(len2, &e);
    for (int c = 0; c < 3; ++c) {
        int64_t s = static_cast<int64_t>(normal[c]) * (inv >> 8);
        plane[c] = QMSC_Sat16(s >> 11);
    }
    // The projections on the normal give both results: their range is the thickness, and their
    // negated mean is the plane's constant term.
    int32_t hi = INT32_MIN, lo = INT32_MAX;
    int64_t sum = 0;
    for (int r = 0; r < n; ++r) {
        int32_t p = clamp32(static_cast<int64_t>(plane[0]) * centred[r][0] +
                            static_cast<int64_t>(plane[1]) * centred[r][1] +
                            static_cast<int64_t>(plane[2]) * centred[r][2]);
        if (p > hi) hi = p;
        if (p < lo) lo = p;
        sum += p;
    }
    *thickness = QMSC_Sat16((static_cast<int64_t>(hi) - lo) >> 11);
    plane[3] = QMSC_Sat16(-(sum / (n > 0 ? n : 1)) >> 11);
    return 1;
}

namespace {

// A fit's results as the acceptance tests read them; the spans of the
// centred vectors and the plane test are worked out once, when first needed.
struct FitView {
    // Borrowed, as is moments below; both must stay alive and unchanged while the view is used.
    const int16_t (*centred)[3];
    int16_t n;
    const QMSC_Moments* moments;
    int16_t fitResult, radius, spread;
    bool haveSpan;
    int16_t span[3];
    int8_t conditioning;  // -1: not yet tested
    int16_t thickness;
};

// Accepts a fit only when every test passes. The costly plane test comes last and runs only for
// fits that got through the others.
int16_t checkFit(FitView& f, const int16_t history[16][3], const QMSC_HdoeRow& r) {
    if (f.fitResult != 4) return 0;
    if (!(r.rMin < f.radius && f.radius < r.rMax)) return 0;
    // Compares spread / radius with r.spread / 2048 without dividing. With a limit of 80 and a
    // radius of 800, a spread of 31 passes and 32 fails.
    if (static_cast<int32_t>(f.spread) * 2048 >= static_cast<int32_t>(f.radius) * r.spread) return 0;
    int16_t mx[3], mn[3], c[3], span[3];
    // The newest m centres must agree on each axis. An unused slot holds 32767 and stretches the
    // span, which normally fails the test until m centres exist.
    QMSC_BufferStats(history, r.m, mx, mn, c, span);
    for (int k = 0; k < 3; ++k)
        if (span[k] >= r.agree) return 0;
    if (!f.haveSpan) {
        QMSC_BufferStats(f.centred, f.n, mx, mn, c, f.span);
        f.haveSpan = true;
    }
    int32_t total = 0;
    for (int k = 0; k < 3; ++k) {
        // The vectors must reach far enough along each axis and in total, as a small patch of the
        // sphere fixes its centre poorly.
        if (f.span[k] <= r.span) return 0;
        total += f.span[k];
    }
    if (total < r.spanSum) return 0;
    if (f.conditioning < 0) {
        int16_t plane[4];
        f.thickness = 0;
        // Kept for the second stage: it depends on the vectors alone, while the rows differ in
        // limits.
        f.conditioning = static_cast<int8_t>(QMSC_CheckConditioning(f.centred, f.n, *f.moments, plane, &f.thickness));
    }
    if (!f.conditioning) return 0;
    return f.thickness > r.thick ? 1 : 0;
}

// The fit over the first n buffered vectors. Both stages of a step fit the
// same vectors, so the second reuses the first's work while the buffer still
// holds exactly what the first one centred: nothing but the first stage's
// shift and a fit that writes its vectors back changes the buffer between
// them, and both drop the work.
struct FitWork {
    bool valid = false;
    const int16_t (*source)[3] = nullptr;
    int16_t box[3];
    int16_t centred[32][3];
    int16_t sphere[3];
    QMSC_Moments moments;
    // Points into centred and moments of this same object, so a copied FitWork would still refer
    // to the original.
    FitView view;
};

void fitBuffer(FitWork& w, int16_t fit[32][3], int16_t n) {
    // n is compared as well, because the second stage's row may come from another set with a
    // different count.
    if (w.valid && w.source == fit && w.view.n == n) return;
    const bool saturate = CompassProfile().libSaturates;
    w.valid = true;
    w.source = fit;
    int16_t mx[3], mn[3], span[3];
    QMSC_BufferStats(fit, n, mx, mn, w.box, span);
    FitView& v = w.view;
    v = FitView{w.centred, n, &w.moments, 0, 0, 0, false, {0, 0, 0}, -1, 0};
    // Within a span of 32767 no component leaves the int16 range when
    // centred, so the centring never saturates, the centred bounds are the
    // input's less the box centre and adding the centre back gives the
    // input again.
    const bool inRange = span[0] < 32767 && span[1] < 32767 && span[2] < 32767;
    if (inRange) {
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) w.centred[i][k] = static_cast<int16_t>(fit[i][k] - w.box[k]);
    } else {
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k)
                w.centred[i][k] = addComponent(saturate, fit[i][k], -static_cast<int32_t>(w.box[k]));
    }
    // The spans follow from the bounds already found, saving checkFit a pass over the vectors.
    if (inRange) {
        for (int k = 0; k < 3; ++k) v.span[k] = static_cast<int16_t>((mx[k] - w.box[k]) - (mn[k] - w.box[k]));
        v.haveSpan = true;
    }
    v.fitResult = QMSC_FitSphere(w.centred, n, w.sphere, &w.moments, &v.radius, &v.spread);
    if (inRange) return;
    // The vectors go back with the box centre added, saturating as the
    // library does (which can differ from the input at the range's ends).
    w.valid = false;
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) fit[i][k] = addComponent(saturate, w.centred[i][k], w.box[k]);
}

// One stage of a step. Stage 0 may add the vector to fit; stage 1 ignores it and works on the
// buffer as stage 0 left it. Returns 1 only for an accepted fit, while *added tells whether the
// buffer took the vector.
int16_t estimate(const int16_t vector[3], const QMSC_HdoeRow& r, int16_t fit[32][3], int16_t history[16][3],
                 int16_t centre[3], int16_t* radius, int16_t* added, int16_t stage, FitWork& w) {
    if (r.n < 1 || r.n > 32) return 0;
    *added = 0;
    if (stage == 0) {
        for (int k = 0; k < 3; ++k) {
            int32_t d = static_cast<int32_t>(vector[k]) - fit[0][k];
            if (d < 0) d = -d;
            if (d > 32767) d = 32767;
            // The vector must differ from the newest buffered one by at least step on all three
            // axes, or it adds too little to the fit.
            if (d < r.step) return 0;
        }
        const int16_t src[1][3] = {{vector[0], vector[1], vector[2]}};
        QMSC_ShiftBuffer(src, r.n, 1, fit);
        w.valid = false;
        *added = 1;
    }
    // The buffer fills from the front, so a used last slot means all n are used. When n grows from
    // 16 to 20, four more vectors must arrive before fitting resumes.
    if (QMSC_IsEmpty(fit[r.n - 1])) return 0;

    fitBuffer(w, fit, r.n);
    const bool saturate = CompassProfile().libSaturates;
    *radius = w.view.radius;
    // The sphere was fitted to centred vectors, so the box centre is added back.
    const int16_t estimate[1][3] = {{addComponent(saturate, w.sphere[0], w.box[0]),
                                     addComponent(saturate, w.sphere[1], w.box[1]),
                                     addComponent(saturate, w.sphere[2], w.box[2])}};
    // Keeps the shift and the agreement test inside the 16 history slots.
    int16_t m = r.m < 1 ? 1 : (r.m > 16 ? 16 : r.m);
    // Recorded before the checks and even when they reject it, because the agreement test compares
    // successive centres, this one included.
    QMSC_ShiftBuffer(estimate, m, 1, history);
    for (int k = 0; k < 3; ++k) centre[k] = estimate[0][k];
    QMSC_HdoeRow checked = r;
    checked.m = m;
    return checkFit(w.view, history, checked);
}

}  // namespace

int16_t QMSC_CheckFit(const int16_t centred[][3], const int16_t history[16][3], const QMSC_HdoeRow& r,
                      const QMSC_Moments& moments, int16_t fitResult, int16_t radius, int16_t spread) {
    FitView f{centred, r.n, &moments, fitResult, radius, spread, false, {0, 0, 0}, -1, 0};
    return checkFit(f, history, r);
}

int16_t QMSC_HDOEEstimate(const int16_t vector[3], const QMSC_HdoeRow& r, int16_t fit[32][3], int16_t history[16][3],
                          int16_t centre[3], int16_t* radius, int16_t* added, int16_t stage) {
    // Starts with no stored work, so a separate call refits the buffer each time.
    FitWork w;
    return estimate(vector, r, fit, history, centre, radius, added, stage, w);
}

int16_t QMSC_HDOEStep(CompassHdoeState* hdoe, const int16_t hdata[][3], int16_t hn, int16_t useSetFlag,
                      int16_t useLevelFlag, int16_t ho[3], int32_t* hdst) {
    (void)useSetFlag;
    (void)useLevelFlag;
    // Set and level index the tables, so bad state stops here, before ho or *hdst is written.
    if (hn < 1 || hn > 32 || hdoe->parameterSet > 1 || hdoe->parameterSet < 0 || hdoe->accepted > 16 ||
        hdoe->level > 2 || hdoe->level < 0)
        return 0;
    int16_t count = 0;
    FitWork work;
    // hdata[0] is the newest vector, so counting down feeds them in the order they were measured.
    for (int v = hn - 1; v >= 0; --v) {
        const QMSC_HdoeRow s = rowAt(hdoe, false, hdoe->parameterSet * 3 + hdoe->level);
        QMSC_HdoeRow f = rowAt(hdoe, true, 6 + hdoe->level);
        // Count and step come from the set's row so that both stages can share one buffer and fit.
        f.n = s.n;
        f.step = s.step;
        int16_t centre[3], added = 0;
        if (estimate(hdata[v], f, hdoe->fit, hdoe->firstStageHistory, centre, &hdoe->radius, &added, 0, work)) {
            // Both tests use the row read before any switch, so with the built-in rows a move to
            // set 1 is not undone at once by the next line.
            if (hdoe->parameterSet == 0 && s.toSet1 >= 0 && hdoe->radius >= s.toSet1) hdoe->parameterSet = 1;
            if (hdoe->parameterSet > 0 && s.toSet0 >= 0 && hdoe->radius <= s.toSet0) --hdoe->parameterSet;
        }
        if (!added) continue;
        // Read again because the set may just have changed.
        const QMSC_HdoeRow q = rowAt(hdoe, false, hdoe->parameterSet * 3 + hdoe->level);
        int16_t again = 0;
        if (!estimate(hdata[v], q, hdoe->fit, hdoe->fitHistory, centre, &hdoe->fitRadius, &again, 1, work))
            continue;
        ++count;
        if (hdoe->accepted < 16) ++hdoe->accepted;
        const int16_t src[1][3] = {{centre[0], centre[1], centre[2]}};
        QMSC_ShiftBuffer(src, 16, 1, hdoe->offsetHistory);
        // Averages the newest accepted centres, including an offset seeded by QMSC_HDOEInit. With
        // k = 4, inv is 8192 and a sum of 1200 gives 300; as inv shrinks when k grows, the product
        // stays within 32 bits.
        if (hdoe->accepted > 1 && q.avg > 1) {
            int16_t k = hdoe->accepted < q.avg ? hdoe->accepted : q.avg;
            if (k > 16) k = 16;
            int32_t inv = QMSC_DivQ15(1, k);
            for (int c = 0; c < 3; ++c) {
                int32_t sum = 0;
                for (int i = 0; i < k; ++i) sum += hdoe->offsetHistory[i][c];
                ho[c] = static_cast<int16_t>((sum * inv) >> 15);
            }
        } else {
            for (int c = 0; c < 3; ++c) ho[c] = centre[c];
        }
        // The count restarts at the new level, so its first accepted centre replaces ho without
        // averaging. *hdst does not fall: level 0 with accepted centres reports 1, and so does
        // level 1 with none yet.
        if (hdoe->accepted >= q.up && hdoe->level <= 1) {
            hdoe->accepted = 0;
            ++hdoe->level;
        }
    }
    *hdst = hdoe->accepted > 0 ? hdoe->level + 1 : hdoe->level;
    return count;
}

// A negative threshold is refused but stored as 0, after which QMSC_CheckFluctuation reports a
// change on every call.
int16_t QMSC_InitFluctuationCheck(CompassFlucState* fluc, const int16_t reference[3], int16_t threshold) {
    for (int k = 0; k < 3; ++k) fluc->reference[k] = reference[k];
    if (threshold < 0) {
        fluc->threshold = 0;
        return 0;
    }
    fluc->threshold = threshold;
    return 1;
}

// The reference moves only when a change is reported, so slow drift adds up: with a threshold of
// 100, steps of 40 are reported on the third.
int16_t QMSC_CheckFluctuation(CompassFlucState* fluc, const int16_t v[3]) {
    bool far = false;
    for (int k = 0; k < 3; ++k) {
        int32_t d = static_cast<int32_t>(v[k]) - fluc->reference[k];
        if ((d < 0 ? -d : d) >= fluc->threshold) far = true;
    }
    if (!far) return 0;
    for (int k = 0; k < 3; ++k) fluc->reference[k] = v[k];
    return 1;
}

// Keeps base plus offset constant: when the base goes from 1000 to 31000, an offset of 200 becomes
// -29800.
void QMSC_UpdateBase(const int32_t oldBase[3], const int32_t newBase[3], int16_t ho[3], int32_t ho32[3],
                     int16_t* clipped) {
    *clipped = 0;
    for (int k = 0; k < 3; ++k) {
        ho32[k] += oldBase[k] - newBase[k];
        // ho is clipped from the 32-bit offset, which itself keeps the full value: 40000 gives
        // 32767 now, and a later shift of -20000 still gives exactly 20000.
        int16_t c = QMSC_Sat16(ho32[k]);
        if (c != ho32[k]) *clipped = 1;
        ho[k] = c;
    }
}
