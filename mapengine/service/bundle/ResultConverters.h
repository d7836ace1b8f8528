#ifndef ZMENGINE_RESULTCONVERTERS_H
#define ZMENGINE_RESULTCONVERTERS_H

// Stored search results copied into Java Bundles. Texts go as Java strings
// from code page 0, points as degrees x 1e6, "mc" arrays as raw geometry
// units; nested results are Bundle arrays whose unfilled elements stay null.
#include <jni.h>

#include "BundleAccess.h"
#include "ResultRecords.h"

namespace zmengine {

// 0 for a null record, else 1 (a result type without a section leaves the
// Bundle empty). `index` is not used.
int PoiGetRecvRet(JNIEnv* env, jobject bundle, const void* record, int resultType, int index);
int NaviGetRecvRet(JNIEnv* env, jobject bundle, const void* record, int resultType, int index);

void NaviRec(const BundleIO& io, int resultType, const void* record);
void GetTransitRoutePlan(const BundleIO& io, const tag_BusRoute& plan, int scheme);
void GetBusLine(const BundleIO& io, const tag_BusLine& line);
void GetStationInfo(const BundleIO& io, const tag_BusTransStop& before, const tag_BusTransStop& after);
void GetBusTrans(const BundleIO& io, const tag_BusTransStop& segment);
void GetDrivingRoutePlan(const BundleIO& io, const tag_CarRoute& route);
void GetRouteInfo(const BundleIO& io, const tag_CarRoute& route);
void GetRouteAddrList(const BundleIO& io, const RecList<tag_RPAddrPoi>& candidates);
void GetRouteCityList(const BundleIO& io, const RecList<tag_CityInfo>& cities);

// Degrees x 1e6 (truncated) of a point in geometry units, and of one in map
// units.
_VPoint MicroDegreesOfGeo(const _VPoint& geo);
_VPoint MicroDegreesOfMapUnits(double x, double y);

}  // namespace zmengine

#endif
