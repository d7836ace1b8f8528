/*
 * Converts coordinates between degrees, Mercator map units and two offset datums. ll2mc and mc2ll
 * pick a row of coefficients by latitude band and evaluate the same polynomial. wgtochina_lb
 * shifts a WGS-84 position by sums of sines plus noise, turns the shift into degrees and returns
 * integer units. It keeps its base position, base time and noise state in the casm_ globals, so a
 * call with flag 0 has to come first and the result depends on the calls before it. zvn_encrypt is
 * a separate step without state.
 */
#include "CoordTrans.h"

#include <cmath>

namespace zmengine {

uint32_t casm_t1 = 0, casm_t2 = 0;
// casm_x1 and casm_y1 belong to the base time casm_t1; the speed check compares a new position
// with them. casm_f must be exactly 3 for that check to run, and casm_rr is the last noise value.
double casm_x1 = 0, casm_x2 = 0, casm_y1 = 0, casm_y2 = 0, casm_f = 0, casm_rr = 0;

namespace {

// Lower edges of the bands, highest first. Row i of LL2MC belongs to LLBAND[i], and MC2LL pairs
// with MCBAND in the same way, so the order cannot change in one table alone.
const double LLBAND[6] = {75, 60, 45, 30, 15, 0};
const double MCBAND[6] = {12890594.86, 8362377.87, 5591021, 3481989.83, 1678043.12, 0};

const double LL2MC[6][10] = {
    {-0.0015702102444, 111320.7020616939, 1704480524535203.0, -1.033898737604234e+16, 2.611266785660388e+16,
     -3.51496691766537e+16, 2.659570071840392e+16, -1.072501245418824e+16, 1800819912950474.0, 82.5},
    {0.0008277824516172526, 111320.7020463578, 647795574.6671607, -4082003173.641316, 10774905663.51142,
     -15171875531.51559, 12053065338.62167, -5124939663.577472, 913311935.9512032, 67.5},
    {0.00337398766765, 111320.7020202162, 4481351.045890365, -23393751.19931662, 79682215.47186455,
     -115964993.2797253, 97236711.15602145, -43661946.33752821, 8477230.501135234, 52.5},
    {0.00220636496208, 111320.7020209128, 51751.86112841131, 3796837.749470245, 992013.7397791013,
     -1221952.21711287, 1340652.697009075, -620943.6990984312, 144416.9293806241, 37.5},
    {-0.0003441963504368392, 111320.7020576856, 278.2353980772752, 2485758.690035394, 6070.750963243378,
     54821.18345352118, 9540.606633304236, -2710.55326746645, 1405.483844121726, 22.5},
    {-0.0003218135878613132, 111320.7020701615, 0.00369383431289, 823725.6402795718, 0.46104986909093,
     2351.343141331292, 1.58060784298199, 8.77738589078284, 0.37238884252424, 7.45},
};

const double MC2LL[6][10] = {
    {1.410526172116255e-08, 8.98305509648872e-06, -1.9939833816331, 200.9824383106796, -187.2403703815547,
     91.6087516669843, -23.38765649603339, 2.57121317296198, -0.03801003308653, 17337981.2},
    {-7.435856389565537e-09, 8.983055097726239e-06, -0.78625201886289, 96.32687599759846, -1.85204757529826,
     -59.36935905485877, 47.40033549296737, -16.50741931063887, 2.28786674699375, 10260144.86},
    {-3.030883460898826e-08, 8.98305509983578e-06, 0.30071316287616, 59.74293618442277, 7.357984074871,
     -25.38371002664745, 13.45380521110908, -3.29883767235584, 0.32710905363475, 6856817.37},
    {-1.981981304930552e-08, 8.983055099779535e-06, 0.03278182852591, 40.31678527705744, 0.65659298677277,
     -4.44255534477492, 0.85341911805263, 0.12923347998204, -0.04625736007561, 4482777.06},
    {3.09191371068437e-09, 8.983055096812155e-06, 6.995724062e-05, 23.10934304144901, -0.00023663490511,
     -0.6321817810242, -0.00663494467273, 0.03430082397953, -0.00466043876332, 2555164.4},
    {2.890871144776878e-09, 8.983055095805407e-06, -3.068298e-08, 7.47137025468032, -3.53937994e-06,
     -0.02145144861037, -1.234426596e-05, 0.00010322952773, -3.23890364e-06, 826088.5},
};

const double kMcLimit = 20037508.342;

double Sign(double v) { return v < 0 ? -1.0 : 1.0; }

// x is linear and y is a polynomial of degree six in |y| / c[9]. Both work on absolute values and
// put the sign back, so the hemispheres mirror each other. Longitude 1 at the equator gives
// 111320.70207 - 0.00032, about 111320.7017.
_VDPoint BandPolynomial(const _VDPoint& in, const double* c) {
    const double g = std::fabs(in.y) / c[9];
    const double g2 = g * g, g3 = g2 * g, g4 = g3 * g, g5 = g4 * g, g6 = g5 * g;
    _VDPoint out;
    out.x = Sign(in.x) * (c[0] + c[1] * std::fabs(in.x));
    out.y = Sign(in.y) * (c[2] + c[3] * g + c[4] * g2 + c[5] * g3 + c[6] * g4 + c[7] * g5 + c[8] * g6);
    return out;
}

// The comparison is strict, so exactly 75 falls in band 1. Zero and NaN pass every edge and get
// the last band.
int Band(double v, const double* edges) {
    for (int i = 0; i < 6; ++i)
        if (v > edges[i]) return i;
    return 5;
}

// The degree factor of the WGS-84 transform; zvn_encrypt keeps its own,
// shorter one.
const double kDegree = 0.0174532925199433;
const double kZvnDegree = 0.0174532925194;
const double kPi = 3.141592653589793;
const double kTwoPi = 6.28318530717959;
const double kUnitsPerDegree = 3686400.0;

// The noise generator: x <- frac((x * kMul + kAdd) / 2), seeded from the
// time modulo kPeriod.
const double kMul = 7499.0;
const double kAdd = 0.7071067811865476;
const uint32_t kPeriod = 65521;
const double kZeroTimeSeed = 0.3183098861837907;

// Converting a double outside the range of unsigned is undefined in C++, so values are limited
// first. The negated test also sends NaN to 0. The fraction is cut off, not rounded.
unsigned ToUnits(double degrees) {
    const double v = degrees * kUnitsPerDegree;
    if (!(v > 0.0)) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<unsigned>(v);
}

int Refuse(unsigned* out_lon, unsigned* out_lat) {
    if (out_lon) *out_lon = 0;
    if (out_lat) *out_lat = 0;
    return kWgsRefused;
}

}  // namespace

_VDPoint ll2mc(const _VDPoint& ll) {
    double lat = std::fabs(ll.y);
    // The raised value only chooses the band; the polynomial still gets the latitude as given.
    if (lat < 1e-7) lat = 1e-7;
    return BandPolynomial(ll, LL2MC[Band(lat, LLBAND)]);
}

_VDPoint mc2ll(const _VDPoint& mc) {
    _VDPoint p = mc;
    if (p.x > kMcLimit) p.x = kMcLimit;
    if (p.x < -kMcLimit) p.x = -kMcLimit;
    // Near zero y is moved to 1e-6 with its sign kept. Both axes are then limited to kMcLimit, so
    // far input gives the result for the edge.
    if (p.y >= 0 && p.y < 1e-6) p.y = 1e-6;
    if (p.y < 0 && p.y > -1e-6) p.y = -1e-6;
    if (p.y > kMcLimit) p.y = kMcLimit;
    if (p.y < -kMcLimit) p.y = -kMcLimit;
    return BandPolynomial(p, MC2LL[Band(std::fabs(p.y), MCBAND)]);
}

int zvn_encrypt(const _VDPoint& in, _VDPoint* out) {
    if (!out) return 0;
    // The input is copied before out is written, so both may be the same object. It is then bent
    // in polar form and shifted: (0, 0) gives radius 0 and so exactly (0.0065, 0.006).
    const double x = in.x, y = in.y;
    const double z = std::sqrt(x * x + y * y) + 2e-5 * std::sin(y * 3000 * kZvnDegree);
    const double theta = std::atan2(y, x) + 3e-6 * std::cos(x * 3000 * kZvnDegree);
    out->x = z * std::cos(theta) + 0.0065;
    out->y = z * std::sin(theta) + 0.006;
    return 1;
}

// Sine by a series up to the 11th power. The angle is first brought into 0 to pi, using sin(r) =
// -sin(r - pi) for the upper half. Near pi the first dropped term is about 0.0005, so std::sin
// would give slightly different shifts.
double yj_sin2(double a) {
    double sign = a < 0 ? -1.0 : 1.0;
    double r = std::fabs(a);
    r -= kTwoPi * std::trunc(r / kTwoPi);
    if (r > kPi) {
        r -= kPi;
        sign = -sign;
    }
    const double r2 = r * r, r3 = r2 * r, r5 = r3 * r2, r7 = r5 * r2, r9 = r7 * r2, r11 = r9 * r2;
    return sign * (r - r3 * 0.166666666666667 + r5 * 0.00833333333333333 - r7 * 0.000198412698412698 +
                   r9 * 2.75573192239859e-6 - r11 * 2.50521083854417e-8);
}

// East shift before noise, for x and y in degrees from the centre point. At (0, 0) the sines
// vanish and 300 remains; Transform_yjy5 gives -100 there.
double Transform_yj5(double x, double y) {
    double t = 300 + x + 2 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * std::sqrt(std::fabs(x));
    t += 0.6667 * (20 * yj_sin2(18.849555921538762 * x) + 20 * yj_sin2(6.283185307179588 * x));
    t += 0.6667 * (20 * yj_sin2(3.141592653589794 * x) + 40 * yj_sin2(1.047197551196598 * x));
    t += 0.6667 * (150 * yj_sin2(0.2617993877991495 * x) + 300 * yj_sin2(0.1047197551196598 * x));
    return t;
}

double Transform_yjy5(double x, double y) {
    double t = -100 + 2 * x + 3 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * std::sqrt(std::fabs(x));
    t += 0.6667 * (20 * yj_sin2(18.849555921538762 * x) + 20 * yj_sin2(6.283185307179588 * x));
    t += 0.6667 * (20 * yj_sin2(3.141592653589794 * y) + 40 * yj_sin2(1.047197551196598 * y));
    t += 0.6667 * (160 * yj_sin2(0.2617993877991495 * y) + 320 * yj_sin2(0.1047197551196598 * y));
    return t;
}

// Turns an east shift into degrees of longitude with the ellipsoid radius at this latitude. At the
// equator one degree is about 111321. The divisor nears 0 at the poles, which the latitude limits
// in wgtochina_lb keep away.
double Transform_jy5(double lat, double dx) {
    const double phi = lat * kDegree;
    const double s = yj_sin2(phi);
    return dx * 180 / ((6378245 / std::sqrt(1 - 0.00669342 * s * s)) * std::cos(phi) * 3.1415926);
}

// The north shift uses the meridian radius; the constant is 6378245 * (1 - 0.00669342).
double Transform_jyj5(double lat, double dy) {
    const double s = yj_sin2(lat * kDegree);
    const double w = 1 - 0.00669342 * s * s;
    return dy * 180 / ((6335552.7273521 / (w * std::sqrt(w))) * 3.1415926);
}

void IniCasm(unsigned time, unsigned lon, unsigned lat) {
    casm_t1 = casm_t2 = time;
    casm_x1 = casm_x2 = lon;
    casm_y1 = casm_y2 = lat;
    casm_f = 3;
    const uint32_t r = time % kPeriod;
    casm_rr = r == 0 ? kZeroTimeSeed : static_cast<double>(r) / kPeriod;
}

double random_yj() {
#ifdef ZMENGINE_CASM_QUIET
    // Reference builds compare the transform without its noise.
    return 0.0;
#else
    const double half = (casm_rr * kMul + kAdd) / 2.0;
    // Keeping only the fraction holds the state in [0, 1). From 0.5 the step is (3749.5 + 0.7071)
    // / 2 = 1875.1036, so the next value is about 0.1036.
    casm_rr = half - std::floor(half);
    return casm_rr;
#endif
}

int r_yj() { return 0; }

int wgtochina_lb(int flag, unsigned lon, unsigned lat, int height, int week, unsigned time, unsigned* out_lon,
                 unsigned* out_lat) {
    (void)week;
    const double L = lon / kUnitsPerDegree, B = lat / kUnitsPerDegree;
    // This comes before the flag test, so a first call outside the area is refused without setting
    // up any state.
    if (height > 5000 || L < 72.004 || L > 137.8347 || B < 0.8293 || B > 55.8271) return Refuse(out_lon, out_lat);
    if (flag == 0) {
        // The first call only records the base and hands the position back without a shift.
        IniCasm(time, lon, lat);
        if (out_lon) *out_lon = lon;
        if (out_lat) *out_lat = lat;
        return 0;
    }
    casm_t2 = time;
    // The unsigned difference survives a wrap of the clock: base 4294967000 and time 704 differ by
    // 1000, so t is 1.
    const double t = static_cast<uint32_t>(time - casm_t1) / 1000.0;
    if (t > 120) {
        if (casm_f == 3) {
            casm_f = 0;
            casm_x2 = lon;
            casm_y2 = lat;
            const double moved = std::sqrt((casm_x2 - casm_x1) * (casm_x2 - casm_x1) + (casm_y2 - casm_y1) * (casm_y2 - casm_y1));
            // The limit is in coordinate units per unit of t. A move of 400000 in 125 is 3200 and
            // is refused. The base time stays as it was, because the return comes before the
            // update below.
            if (moved / t > 3185) return Refuse(out_lon, out_lat);
        }
    }
    if (t <= 0 || t > 120) {
        casm_t1 = casm_t2;
        casm_x1 = casm_x2;
        casm_y1 = casm_y2;
        casm_f += 3;
    }
    // The shift formulas count degrees from 105 east and 35 north.
    const double x = L - 105, y = B - 35;
    const double s = yj_sin2(time * kDegree);
    const double h = height * 0.001;
    // Each call draws noise twice, first for dx and then for dy. Swapping these lines would change
    // both results, and repeating a call gives a slightly different position.
    const double dx = Transform_yj5(x, y) + h + s + random_yj();
    const double dy = Transform_yjy5(x, y) + h + s + random_yj();
    const unsigned ox = ToUnits(L + Transform_jy5(B, dx));
    const unsigned oy = ToUnits(B + Transform_jyj5(B, dy));
    if (out_lon) *out_lon = ox;
    if (out_lat) *out_lat = oy;
    return 0;
}

}  // namespace zmengine
