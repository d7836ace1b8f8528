/*
 * Frees a handed-over buffer, bytes first because the record holds their pointer.
 */
#include "records/DrmDataBuffer.h"

namespace drm {

void DrmFreeDataBuffer(DrmDataBuffer* buffer) {
    if (buffer == nullptr) return;
    delete[] buffer->data;
    delete buffer;
}

}  // namespace drm
