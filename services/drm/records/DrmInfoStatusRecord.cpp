/*
 * Gives the status record its destructor, which frees no data buffer.
 */
#include "records/DrmInfoStatusRecord.h"

namespace drm {

DrmInfoStatusRecord::~DrmInfoStatusRecord() = default;

}  // namespace drm
