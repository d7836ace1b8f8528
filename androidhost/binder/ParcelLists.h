#ifndef ANDROIDHOST_BINDER_PARCELLISTS_H
#define ANDROIDHOST_BINDER_PARCELLISTS_H

#include <binder/Parcel.h>
#include <utils/String16.h>
#include <utils/Vector.h>

namespace android {

// Reads an i32 count and that many UTF-16 strings, as a dump request and
// the service list carry them. BAD_VALUE for a count the parcel cannot hold
// or a string that does not read; out then holds what came before.
status_t readStringList(const Parcel& data, Vector<String16>* out);

}  // namespace android

#endif
