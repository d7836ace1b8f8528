#ifndef ZMENGINE_COORDTRANS_H
#define ZMENGINE_COORDTRANS_H

#include <cstdint>

#include "ComplexPt.h"

namespace zmengine {

// Service degrees <-> the service's Mercator map units, by latitude bands.
_VDPoint ll2mc(const _VDPoint& ll);
_VDPoint mc2ll(const _VDPoint& mc);

// National offset datum -> the service's offset degrees; 0 for a null out.
int zvn_encrypt(const _VDPoint& in, _VDPoint* out);

// WGS-84 -> national offset datum, units of 1/3686400 degree. 0, or
// kWgsRefused with both outputs 0. week is not used.
const int kWgsRefused = -27137;
int wgtochina_lb(int flag, unsigned lon, unsigned lat, int height, int week, unsigned time, unsigned* out_lon,
                 unsigned* out_lat);
void IniCasm(unsigned time, unsigned lon, unsigned lat);
double random_yj();
double yj_sin2(double rad);
double Transform_yj5(double x, double y);
double Transform_yjy5(double x, double y);
double Transform_jy5(double lat, double dx);
double Transform_jyj5(double lat, double dy);
int r_yj();

// The WGS-84 transform's state, one per process and unlocked: the location
// code is its only user.
extern uint32_t casm_t1, casm_t2;
extern double casm_x1, casm_x2, casm_y1, casm_y2, casm_f, casm_rr;

}  // namespace zmengine

#endif
