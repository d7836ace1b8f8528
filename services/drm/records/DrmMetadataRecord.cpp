/*
 * Supplies the constructor and destructor around the inherited text map.
 */
#include "records/DrmMetadataRecord.h"

namespace drm {

DrmMetadataRecord::DrmMetadataRecord() = default;

DrmMetadataRecord::~DrmMetadataRecord() = default;

}  // namespace drm
