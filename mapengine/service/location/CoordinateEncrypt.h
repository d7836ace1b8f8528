#ifndef ZMENGINE_COORDINATEENCRYPT_H
#define ZMENGINE_COORDINATEENCRYPT_H

// A GPS fix (WGS-84 degrees) into the national offset datum and on into the
// service's offset degrees or map units.
#include "ComplexPt.h"
#include "VSysInfo.h"

namespace zmengine {

// GCJ-02 degrees of the fix, or the fix's own degrees when the transform
// refuses it. The very first call in the process initialises the transform.
_VDPoint CoordinateEncryptWcj02(const CGpsDetailInfo& fix);
// The service's offset degrees, or with toMapUnits its map units.
_VDPoint Coordinate_encrypt(const CGpsDetailInfo& fix, bool toMapUnits);

}  // namespace zmengine

#endif
