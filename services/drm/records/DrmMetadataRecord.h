#ifndef DRM_RECORDS_DRMMETADATARECORD_H
#define DRM_RECORDS_DRMMETADATARECORD_H

#include "records/DrmTextMap.h"

namespace drm {

// The metadata an engine reports for content.
class DrmMetadataRecord : public DrmTextMapRecord {
public:
    DrmMetadataRecord();
    ~DrmMetadataRecord() override;
};

}  // namespace drm

#endif
