/*
 * Converts a GPS fix in two stages: first through the national offset transform, then through the
 * service's own offset, with an optional last step into map units. Both functions return the point
 * by value, and the process shares one flag that records whether the transform's setup call was
 * made.
 */
#include "CoordinateEncrypt.h"

#include <atomic>

#include "CoordTrans.h"

namespace zmengine {

namespace {

std::atomic<int> g_wgsStarted{0};

}  // namespace

_VDPoint CoordinateEncryptWcj02(const CGpsDetailInfo& fix) {
    // The transform takes integers of 1/1024 arc second, 3600 * 1024 = 3686400 to a degree: 1.5
    // degrees becomes 5529600. The division at the end undoes this scale.
    const unsigned lon = static_cast<unsigned>(static_cast<double>(fix.fLongitude) * 3600 * 1024);
    const unsigned lat = static_cast<unsigned>(static_cast<double>(fix.fLatitude) * 3600 * 1024);
    const int height = static_cast<int>(fix.nAltitude);
    unsigned outLon = 0, outLat = 0;
    int r;
    // exchange returns the old value, so just one caller sees 0 and makes the setup call.
    if (g_wgsStarted.exchange(1) == 0) {
        // Flag 0 only sets the transform up (and hands the input back).
        wgtochina_lb(0, lon, lat, height, 0, 0, &outLon, &outLat);
    }
    r = wgtochina_lb(1, lon, lat, height, 0, 0, &outLon, &outLat);
    if (r != 0) return _VDPoint{fix.fLongitude, fix.fLatitude};
    return _VDPoint{static_cast<float>(outLon / 3686400.0), static_cast<float>(outLat / 3686400.0)};
}

_VDPoint Coordinate_encrypt(const CGpsDetailInfo& fix, bool toMapUnits) {
    const _VDPoint gcj = CoordinateEncryptWcj02(fix);
    _VDPoint out{0, 0};
    zvn_encrypt(gcj, &out);
    return toMapUnits ? ll2mc(out) : out;
}

}  // namespace zmengine
