/*
 * Creates, empties and destroys a decrypt handle, which owns its decryptInfo.
 */
#include "records/DrmDecryptHandle.h"

namespace drm {

DrmDecryptHandle::DrmDecryptHandle()
    : decryptId(-1), decryptApiType(-1), status(-1), decryptInfo(nullptr) {}

DrmDecryptHandle::~DrmDecryptHandle() { delete decryptInfo; }

void DrmDecryptHandle::Clear() {
    delete decryptInfo;
    // Without this, a second Clear or the destructor would delete the info twice.
    decryptInfo = nullptr;
    copyControl.clear();
    extendedData.clear();
}

}  // namespace drm
