#ifndef DRM_RECORDS_DRMACTIONDESCRIPTION_H
#define DRM_RECORDS_DRMACTIONDESCRIPTION_H

#include <cstdint>

namespace drm {

// Where and how an action's output goes, for validating the action.
struct DrmActionDescription {
    int32_t outputType;
    int32_t configuration;

    DrmActionDescription(int32_t output, int32_t config) : outputType(output), configuration(config) {}
};

}  // namespace drm

#endif
