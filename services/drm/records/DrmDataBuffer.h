#ifndef DRM_RECORDS_DRMDATABUFFER_H
#define DRM_RECORDS_DRMDATABUFFER_H

#include <cstdint>

namespace drm {

// A run of bytes passed between the wire layer, the core and the engines.
// The record never owns its bytes: whoever hands one over says who frees what.
struct DrmDataBuffer {
    char* data;
    int32_t length;

    DrmDataBuffer() : data(nullptr), length(0) {}
    DrmDataBuffer(char* bytes, int32_t len) : data(bytes), length(len) {}
};

// Disposes of a buffer that an engine handed over together with its bytes:
// the byte array (array delete) and then the record. Null is ignored.
void DrmFreeDataBuffer(DrmDataBuffer* buffer);

}  // namespace drm

#endif
