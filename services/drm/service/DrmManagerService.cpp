#include "service/DrmManagerService.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <android/log.h>

namespace drm {

using android::String8;
using android::status_t;

namespace {

const uid_t kTrustedUids[] = {1013, 1000};

DrmCaller callingProcess() {
    android::IPCThreadState* ipc = android::IPCThreadState::self();
    return DrmCaller{ipc->getCallingUid(), ipc->getCallingPid()};
}

}  // namespace

// Forgets the ids and sessions of a client whose process died.
class DrmManagerService::ClientDeath : public android::IBinder::DeathRecipient {
public:
    ClientDeath(DrmManagerCore* core, const DrmCaller& caller) : mCore(core), mCaller(caller) {}
    void binderDied(const android::wp<android::IBinder>&) override {
        mCore->ReclaimCaller(mCaller);
        died = true;
    }
    std::atomic<bool> died{false};

private:
    DrmManagerCore* mCore;
    DrmCaller mCaller;
};

void DrmManagerService::WatchClient(const android::sp<android::IBinder>& binder, const DrmCaller& caller) {
    android::sp<ClientDeath> watch = new ClientDeath(mCore.get(), caller);
    if (binder->linkToDeath(watch) != android::NO_ERROR) return;
    std::lock_guard<std::mutex> lock(mWatchLock);
    // Recipients are held weakly by the binder layer: keep them here until
    // they have fired.
    for (size_t i = mWatches.size(); i > 0; --i) {
        if (mWatches[i - 1]->died) mWatches.erase(mWatches.begin() + static_cast<long>(i - 1));
    }
    mWatches.push_back(watch);
}

DrmManagerService::DrmManagerService(const android::Vector<String8>& pluginDirectories, uid_t trustedOwner,
                                     int64_t listenerDeadlineMs)
    : mCore(new DrmManagerCore(pluginDirectories, trustedOwner, listenerDeadlineMs)) {
    mCore->LoadAllPlugins();
}

DrmManagerService::~DrmManagerService() { mCore->UnloadAllPlugins(); }

bool DrmManagerService::IsDecryptCallerAllowed() const {
    const uid_t uid = android::IPCThreadState::self()->getCallingUid();
    bool allowed = uid > 10000;
    for (uid_t trusted : kTrustedUids) allowed = allowed || uid == trusted;
    __android_log_print(ANDROID_LOG_DEBUG, "DrmManagerService(Native)", "DrmManagerService uid = %d",
                        static_cast<int>(uid));
    return allowed;
}

status_t DrmManagerService::dump(int fd, const android::Vector<android::String16>&) {
    char text[256] = {};
    if (!android::checkCallingPermission(android::String16("android.permission.DUMP"))) {
        android::IPCThreadState* ipc = android::IPCThreadState::self();
        snprintf(text, sizeof text, "Permission Denial: can't dump DrmManagerService from pid=%d, uid=%d\n",
                 static_cast<int>(ipc->getCallingPid()), static_cast<int>(ipc->getCallingUid()));
    }
    const ssize_t written = write(fd, text, strlen(text));
    (void)written;
    return android::NO_ERROR;
}

int32_t DrmManagerService::AllocateUniqueId(bool isNative) {
    return mCore->AllocateUniqueId(callingProcess(), isNative);
}

void DrmManagerService::ReleaseUniqueId(int32_t uniqueId) { mCore->ReleaseUniqueId(callingProcess(), uniqueId); }

void DrmManagerService::AttachClient(int32_t uniqueId) { mCore->AttachClient(callingProcess(), uniqueId); }

void DrmManagerService::DetachClient(int32_t uniqueId) { mCore->DetachClient(callingProcess(), uniqueId); }

int32_t DrmManagerService::SetListener(int32_t uniqueId, const android::sp<IDrmServiceListener>& listener) {
    const DrmCaller caller = callingProcess();
    if (mCore->SetListener(caller, uniqueId, listener) != 0 || listener == nullptr) return 0;
    const android::sp<android::IBinder> binder = android::IInterface::asBinder(listener);
    if (binder != nullptr && binder->remoteBinder() != nullptr) WatchClient(binder, caller);
    return 0;
}

int32_t DrmManagerService::InstallPlugin(int32_t uniqueId, const String8& path) {
    return mCore->InstallPlugin(callingProcess(), uniqueId, path);
}

DrmConstraintsRecord* DrmManagerService::GetConstraints(int32_t uniqueId, const String8& path, int32_t action) {
    return mCore->GetConstraints(uniqueId, path, action);
}

DrmMetadataRecord* DrmManagerService::GetMetadata(int32_t uniqueId, const String8& path) {
    return mCore->GetMetadata(uniqueId, path);
}

bool DrmManagerService::CanHandle(int32_t uniqueId, const String8& path, const String8& mimeType) {
    return mCore->CanHandle(uniqueId, path, mimeType);
}

DrmInfoStatusRecord* DrmManagerService::ProcessInfo(int32_t uniqueId, const DrmInfoRecord* info) {
    return mCore->ProcessInfo(uniqueId, info);
}

DrmInfoRecord* DrmManagerService::AcquireInfo(int32_t uniqueId, const DrmInfoRequestRecord* request) {
    return mCore->AcquireInfo(uniqueId, request);
}

int32_t DrmManagerService::SaveRights(int32_t uniqueId, const DrmRightsRecord& rights, const String8& rightsPath,
                                      const String8& contentPath) {
    return mCore->SaveRights(uniqueId, rights, rightsPath, contentPath);
}

String8 DrmManagerService::GetOriginalMimeType(int32_t uniqueId, const String8& path) {
    return mCore->GetOriginalMimeType(uniqueId, path);
}

int32_t DrmManagerService::GetObjectType(int32_t uniqueId, const String8& path, const String8& mimeType) {
    return mCore->GetObjectType(uniqueId, path, mimeType);
}

int32_t DrmManagerService::CheckRightsStatus(int32_t uniqueId, const String8& path, int32_t action) {
    return mCore->CheckRightsStatus(uniqueId, path, action);
}

int32_t DrmManagerService::ConsumeRights(int32_t uniqueId, DrmDecryptHandle* handle, int32_t action, bool reserve) {
    return mCore->ConsumeRights(callingProcess(), uniqueId, handle, action, reserve);
}

int32_t DrmManagerService::SetPlaybackStatus(int32_t uniqueId, DrmDecryptHandle* handle, int32_t playbackStatus,
                                             int64_t position) {
    return mCore->SetPlaybackStatus(callingProcess(), uniqueId, handle, playbackStatus, position);
}

bool DrmManagerService::ValidateAction(int32_t uniqueId, const String8& path, int32_t action,
                                       const DrmActionDescription& description) {
    return mCore->ValidateAction(uniqueId, path, action, description);
}

int32_t DrmManagerService::RemoveRights(int32_t uniqueId, const String8& path) {
    return mCore->RemoveRights(uniqueId, path);
}

int32_t DrmManagerService::RemoveAllRights(int32_t uniqueId) {
    return mCore->RemoveAllRights(callingProcess(), uniqueId);
}

int32_t DrmManagerService::OpenConvertSession(int32_t uniqueId, const String8& mimeType) {
    return mCore->OpenConvertSession(callingProcess(), uniqueId, mimeType);
}

DrmConvertedStatusRecord* DrmManagerService::ConvertData(int32_t uniqueId, int32_t convertId,
                                                         const DrmDataBuffer* input) {
    return mCore->ConvertData(callingProcess(), uniqueId, convertId, input);
}

DrmConvertedStatusRecord* DrmManagerService::CloseConvertSession(int32_t uniqueId, int32_t convertId) {
    return mCore->CloseConvertSession(callingProcess(), uniqueId, convertId);
}

int32_t DrmManagerService::GetAllSupportInfo(int32_t uniqueId, int32_t* count, DrmPluginSupportInfo** array) {
    return mCore->GetAllSupportInfo(uniqueId, count, array);
}

DrmDecryptHandle* DrmManagerService::OpenDecryptSessionFd(int32_t uniqueId, int fd, int64_t offset,
                                                         int64_t length) {
    if (!IsDecryptCallerAllowed()) return nullptr;
    return mCore->OpenDecryptSessionFd(callingProcess(), uniqueId, fd, offset, length);
}

DrmDecryptHandle* DrmManagerService::OpenDecryptSessionUri(int32_t uniqueId, const char* uri) {
    if (!IsDecryptCallerAllowed()) return nullptr;
    return mCore->OpenDecryptSessionUri(callingProcess(), uniqueId, uri);
}

int32_t DrmManagerService::CloseDecryptSession(int32_t uniqueId, DrmDecryptHandle* handle) {
    return mCore->CloseDecryptSession(callingProcess(), uniqueId, handle);
}

int32_t DrmManagerService::InitDecryptUnit(int32_t uniqueId, DrmDecryptHandle* handle, int32_t unitId,
                                           const DrmDataBuffer* header) {
    return mCore->InitDecryptUnit(callingProcess(), uniqueId, handle, unitId, header);
}

int32_t DrmManagerService::Decrypt(int32_t uniqueId, DrmDecryptHandle* handle, int32_t unitId,
                                   const DrmDataBuffer* input, DrmDataBuffer** output, DrmDataBuffer* iv) {
    return mCore->Decrypt(callingProcess(), uniqueId, handle, unitId, input, output, iv);
}

int32_t DrmManagerService::FinalizeDecryptUnit(int32_t uniqueId, DrmDecryptHandle* handle, int32_t unitId) {
    return mCore->FinalizeDecryptUnit(callingProcess(), uniqueId, handle, unitId);
}

int32_t DrmManagerService::ReadDecrypted(int32_t uniqueId, DrmDecryptHandle* handle, void* buffer,
                                         int32_t byteCount, int64_t offset) {
    return mCore->ReadDecrypted(callingProcess(), uniqueId, handle, buffer, byteCount, offset);
}

status_t RegisterDrmManagerService(const android::Vector<String8>& pluginDirectories, uid_t trustedOwner,
                                   int64_t listenerDeadlineMs) {
    android::sp<DrmManagerService> service =
        new DrmManagerService(pluginDirectories, trustedOwner, listenerDeadlineMs);
    return android::defaultServiceManager()->addService(android::String16("drm.drmManager"), service);
}

}  // namespace drm
