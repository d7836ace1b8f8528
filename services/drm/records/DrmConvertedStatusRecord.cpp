/*
 * Defines the virtual destructor out of line; convertedData outlives the record.
 */
#include "records/DrmConvertedStatusRecord.h"

namespace drm {

DrmConvertedStatusRecord::~DrmConvertedStatusRecord() = default;

}  // namespace drm
