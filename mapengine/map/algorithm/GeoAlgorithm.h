#ifndef ZMENGINE_GEOALGORITHM_H
#define ZMENGINE_GEOALGORITHM_H

#include "ComplexPt.h"

namespace zmengine {

struct MinDistResult {
    double dist2;
    _VPoint query;
    _VPoint nearest;
};

// Tolerance rules of level_to_precision.
enum SmoothMethod { SMOOTH_SQUARED_LOG = 0, SMOOTH_LINEAR_LOG = 1, SMOOTH_POWER_OF_TWO = 2 };

// Thinning by Douglas-Peucker with a tolerance of 4 * 2^(18 - level) map
// units. On a geometry: the number of parts of out (0 for a null pointer or
// a level outside 1..18); out is neither cleaned nor typed here.
int smooth_dp(const CComplexPt* in, int level, CComplexPt* out);
int smooth_dp(const CVPointArray& in, CVPointArray& out, int level);
// Points kept (two kept points come back as three, the last repeated), or -1.
int douglas_peucker(const CVPointArray& in, CVPointArray& out, double tolerance);
// Clears keep[i] of every dropped point strictly between first and last.
// 0, or -1 when its work stack cannot be had (keep is then untouched).
int _douglas_peucker(const CVPointArray& pts, int* keep, int first, int last, double tolerance);
double _distance2(const _VPoint& p, const _VPoint& a, const _VPoint& b, MinDistResult& r);
double level_to_precision(int level, SmoothMethod m);

// Clipping to a box (geometry units). Liang-Barsky codes: -1 outside, 0
// inside, 1 enters, 10 leaves, 11 crosses.
int point_clip(const CComplexPt* in, const tagMBR& box, CComplexPt* out);
int line_clip(const CComplexPt* in, const tagMBR& box, CComplexPt* out);
int line_clip(const CVPointArray* in, const tagMBR& box, CVPointArray* out);
int liang_barsky(const _VPoint& p0, const _VPoint& p1, const tagMBR& box, _VPoint* c0, _VPoint* c1);
void _get_status_(int code, int& entered, int& left);

// Metres between two (longitude, latitude) points in degrees on WGS-84.
double distance_between(_VDPoint a, _VDPoint b);

}  // namespace zmengine

#endif
