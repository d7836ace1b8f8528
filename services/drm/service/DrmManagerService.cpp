/*
 * Passes binder calls on to the manager core in the name of the process that made them. An
 * operation reads the caller's uid and pid from the binder thread, has the core confirm that the
 * unique id is that caller's, and then hands over the arguments. The watcher closes a second loop:
 * the core reports which processes hold something, the process watch reports their deaths, and the
 * core reclaims what they held. Registration builds the service first, so the plug-ins are loaded
 * before clients can find it by name.
 */
#include "service/DrmManagerService.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <android/log.h>

namespace drm {

using android::String8;
using android::status_t;

namespace {

// Uids let through to the decrypt openings although they are not above the application bound in
// IsDecryptCallerAllowed.
const uid_t kTrustedUids[] = {1013, 1000};

// The identity comes from the binder state of the current thread, so this must run on the thread
// that serves the call. On another thread, or outside a call, it would name this process instead
// of the client.
DrmCaller callingProcess() {
    android::IPCThreadState* ipc = android::IPCThreadState::self();
    return DrmCaller{ipc->getCallingUid(), ipc->getCallingPid()};
}

}  // namespace

// Watches each process while it holds an id or a session, and has the
// core reclaim what it held when it dies.
class DrmManagerService::Watcher : public DrmHoldingsObserver {
public:
    // The death callback captures the core pointer and not the watcher, so it depends only on the
    // core, which has to outlive the watcher.
    explicit Watcher(DrmManagerCore* core)
        : mCore(core), mProcesses([core](const DrmCaller& caller) { core->ReclaimCaller(caller); }) {
        // Done in the body, when mProcesses is already built: from here on the core may call
        // Holding and NotHolding.
        mCore->SetHoldingsObserver(this);
    }
    // The body runs before the members are destroyed, so the core stops reporting to this object
    // while mProcesses still exists. In the other order a report could reach a destroyed watch.
    ~Watcher() override { mCore->SetHoldingsObserver(nullptr); }
    void Holding(const DrmCaller& caller) override { mProcesses.Watch(caller); }
    void NotHolding(const DrmCaller& caller) override { mProcesses.Unwatch(caller); }

private:
    DrmManagerCore* const mCore;
    DrmProcessWatch mProcesses;
};

// The watcher takes the raw pointer of mCore, so mCore must stay declared before mWatcher in the
// class: members are initialized in the order of declaration.
DrmManagerService::DrmManagerService(const android::Vector<String8>& pluginDirectories, uid_t trustedOwner,
                                     int64_t listenerDeadlineMs)
    : mCore(new DrmManagerCore(pluginDirectories, trustedOwner, listenerDeadlineMs)),
      mWatcher(new Watcher(mCore.get())) {
    mCore->LoadAllPlugins();
}

DrmManagerService::~DrmManagerService() {
    // The watcher must end before the plug-ins are unloaded, since a death reported meanwhile
    // makes the core close sessions in the engines. Leaving this to the member destructors would
    // be too late: they run after this body, and so after UnloadAllPlugins.
    mWatcher.reset();
    mCore->UnloadAllPlugins();
}

bool DrmManagerService::IsDecryptCallerAllowed() const {
    const uid_t uid = android::IPCThreadState::self()->getCallingUid();
    // Either rule is enough, and the loop keeps an earlier yes. Uid 10001 passes by the bound and
    // 1000 by the table, while 0 passes by neither.
    bool allowed = uid > 10000;
    for (uid_t trusted : kTrustedUids) allowed = allowed || uid == trusted;
    __android_log_print(ANDROID_LOG_DEBUG, "DrmManagerService(Native)", "DrmManagerService uid = %d",
                        static_cast<int>(uid));
    return allowed;
}

status_t DrmManagerService::dump(int fd, const android::Vector<android::String16>&) {
    // Starts as an empty text, so strlen below is 0 unless the refusal is written into it.
    // snprintf cuts an overlong message to the buffer and still terminates it.
    char text[256] = {};
    if (!android::checkCallingPermission(android::String16("android.permission.DUMP"))) {
        android::IPCThreadState* ipc = android::IPCThreadState::self();
        snprintf(text, sizeof text, "Permission Denial: can't dump DrmManagerService from pid=%d, uid=%d\n",
                 static_cast<int>(ipc->getCallingPid()), static_cast<int>(ipc->getCallingUid()));
    }
    // The result is taken and dropped on purpose: a reader that closed its end does not turn the
    // dump into an error.
    const ssize_t written = write(fd, text, strlen(text));
    (void)written;
    return android::NO_ERROR;
}

// The calls for ids and clients do without the ownership macro. Here there is no id yet to check,
// and the others hand the caller to the core together with the id.
int32_t DrmManagerService::AllocateUniqueId(bool isNative) {
    return mCore->AllocateUniqueId(callingProcess(), isNative);
}

void DrmManagerService::ReleaseUniqueId(int32_t uniqueId) { mCore->ReleaseUniqueId(callingProcess(), uniqueId); }

void DrmManagerService::AttachClient(int32_t uniqueId) { mCore->AttachClient(callingProcess(), uniqueId); }

void DrmManagerService::DetachClient(int32_t uniqueId) { mCore->DetachClient(callingProcess(), uniqueId); }

int32_t DrmManagerService::SetListener(int32_t uniqueId, const android::sp<IDrmServiceListener>& listener) {
    mCore->SetListener(callingProcess(), uniqueId, listener);
    return 0;
}

// Every call that names a unique id is made only with an id of the calling
// process: another's would have engines act, and raise events, in its name.
#define DRM_OWN_ID_OR(failure)                                     \
    const DrmCaller caller = callingProcess();                     \
    if (!mCore->OwnsUniqueId(caller, uniqueId)) return failure

// The macro declares caller and may return, so it stands once, as a statement of its own, at the
// top level of a method whose parameter is called uniqueId. Its argument is what a process gets
// for an id it does not hold, and so has to fit the return type.
int32_t DrmManagerService::InstallPlugin(int32_t uniqueId, const String8& path) {
    DRM_OWN_ID_OR(-1);
    return mCore->InstallPlugin(caller, uniqueId, path);
}

DrmConstraintsRecord* DrmManagerService::GetConstraints(int32_t uniqueId, const String8& path, int32_t action) {
    DRM_OWN_ID_OR(nullptr);
    return mCore->GetConstraints(uniqueId, path, action);
}

DrmMetadataRecord* DrmManagerService::GetMetadata(int32_t uniqueId, const String8& path) {
    DRM_OWN_ID_OR(nullptr);
    return mCore->GetMetadata(uniqueId, path);
}

bool DrmManagerService::CanHandle(int32_t uniqueId, const String8& path, const String8& mimeType) {
    DRM_OWN_ID_OR(false);
    return mCore->CanHandle(uniqueId, path, mimeType);
}

DrmInfoStatusRecord* DrmManagerService::ProcessInfo(int32_t uniqueId, const DrmInfoRecord* info) {
    DRM_OWN_ID_OR(nullptr);
    return mCore->ProcessInfo(uniqueId, info);
}

DrmInfoRecord* DrmManagerService::AcquireInfo(int32_t uniqueId, const DrmInfoRequestRecord* request) {
    DRM_OWN_ID_OR(nullptr);
    return mCore->AcquireInfo(uniqueId, request);
}

int32_t DrmManagerService::SaveRights(int32_t uniqueId, const DrmRightsRecord& rights, const String8& rightsPath,
                                      const String8& contentPath) {
    DRM_OWN_ID_OR(DrmManagerCore::kUnknownFailure);
    return mCore->SaveRights(uniqueId, rights, rightsPath, contentPath);
}

String8 DrmManagerService::GetOriginalMimeType(int32_t uniqueId, const String8& path) {
    DRM_OWN_ID_OR(String8());
    return mCore->GetOriginalMimeType(uniqueId, path);
}

int32_t DrmManagerService::GetObjectType(int32_t uniqueId, const String8& path, const String8& mimeType) {
    DRM_OWN_ID_OR(0);
    return mCore->GetObjectType(uniqueId, path, mimeType);
}

// A refused id gets 1 and not 0, which is also the core's answer when no plug-in serves the path.
// GetObjectType likewise shares its 0 with the core's default.
int32_t DrmManagerService::CheckRightsStatus(int32_t uniqueId, const String8& path, int32_t action) {
    DRM_OWN_ID_OR(1);
    return mCore->CheckRightsStatus(uniqueId, path, action);
}

// Holding the unique id is not enough for a session: the caller goes along so that the core can
// also check who opened the handle. The convert and decrypt operations below do the same.
int32_t DrmManagerService::ConsumeRights(int32_t uniqueId, DrmDecryptHandle* handle, int32_t action, bool reserve) {
    DRM_OWN_ID_OR(DrmManagerCore::kUnknownFailure);
    return mCore->ConsumeRights(caller, uniqueId, handle, action, reserve);
}

int32_t DrmManagerService::SetPlaybackStatus(int32_t uniqueId, DrmDecryptHandle* handle, int32_t playbackStatus,
                                             int64_t position) {
    DRM_OWN_ID_OR(DrmManagerCore::kUnknownFailure);
    return mCore->SetPlaybackStatus(caller, uniqueId, handle, playbackStatus, position);
}

bool DrmManagerService::ValidateAction(int32_t uniqueId, const String8& path, int32_t action,
                                       const DrmActionDescription& description) {
    DRM_OWN_ID_OR(false);
    return mCore->ValidateAction(uniqueId, path, action, description);
}

int32_t DrmManagerService::RemoveRights(int32_t uniqueId, const String8& path) {
    DRM_OWN_ID_OR(DrmManagerCore::kUnknownFailure);
    return mCore->RemoveRights(uniqueId, path);
}

int32_t DrmManagerService::RemoveAllRights(int32_t uniqueId) {
    DRM_OWN_ID_OR(DrmManagerCore::kUnknownFailure);
    return mCore->RemoveAllRights(caller, uniqueId);
}

int32_t DrmManagerService::OpenConvertSession(int32_t uniqueId, const String8& mimeType) {
    DRM_OWN_ID_OR(-1);
    return mCore->OpenConvertSession(caller, uniqueId, mimeType);
}

DrmConvertedStatusRecord* DrmManagerService::ConvertData(int32_t uniqueId, int32_t convertId,
                                                         const DrmDataBuffer* input) {
    DRM_OWN_ID_OR(nullptr);
    return mCore->ConvertData(caller, uniqueId, convertId, input);
}

DrmConvertedStatusRecord* DrmManagerService::CloseConvertSession(int32_t uniqueId, int32_t convertId) {
    DRM_OWN_ID_OR(nullptr);
    return mCore->CloseConvertSession(caller, uniqueId, convertId);
}

// The count is cleared before the ownership check, so a refused caller reads zero entries. The
// answer is 0 in that case too, so it cannot tell a refusal apart; array is left as it was.
int32_t DrmManagerService::GetAllSupportInfo(int32_t uniqueId, int32_t* count, DrmPluginSupportInfo** array) {
    *count = 0;
    DRM_OWN_ID_OR(0);
    return mCore->GetAllSupportInfo(uniqueId, count, array);
}

DrmDecryptHandle* DrmManagerService::OpenDecryptSessionFd(int32_t uniqueId, int fd, int64_t offset,
                                                         int64_t length) {
    // The uid rule comes first, so a refused uid learns nothing about whether the id is held. The
    // operations on an open session do not repeat this rule: they need a handle, which only an
    // opening gives.
    if (!IsDecryptCallerAllowed()) return nullptr;
    DRM_OWN_ID_OR(nullptr);
    return mCore->OpenDecryptSessionFd(caller, uniqueId, fd, offset, length);
}

DrmDecryptHandle* DrmManagerService::OpenDecryptSessionUri(int32_t uniqueId, const char* uri) {
    if (!IsDecryptCallerAllowed()) return nullptr;
    DRM_OWN_ID_OR(nullptr);
    return mCore->OpenDecryptSessionUri(caller, uniqueId, uri);
}

int32_t DrmManagerService::CloseDecryptSession(int32_t uniqueId, DrmDecryptHandle* handle) {
    DRM_OWN_ID_OR(DrmManagerCore::kUnknownFailure);
    return mCore->CloseDecryptSession(caller, uniqueId, handle);
}

int32_t DrmManagerService::InitDecryptUnit(int32_t uniqueId, DrmDecryptHandle* handle, int32_t unitId,
                                           const DrmDataBuffer* header) {
    DRM_OWN_ID_OR(DrmManagerCore::kUnknownFailure);
    return mCore->InitDecryptUnit(caller, uniqueId, handle, unitId, header);
}

int32_t DrmManagerService::Decrypt(int32_t uniqueId, DrmDecryptHandle* handle, int32_t unitId,
                                   const DrmDataBuffer* input, DrmDataBuffer** output, DrmDataBuffer* iv) {
    DRM_OWN_ID_OR(DrmManagerCore::kUnknownFailure);
    return mCore->Decrypt(caller, uniqueId, handle, unitId, input, output, iv);
}

int32_t DrmManagerService::FinalizeDecryptUnit(int32_t uniqueId, DrmDecryptHandle* handle, int32_t unitId) {
    DRM_OWN_ID_OR(DrmManagerCore::kUnknownFailure);
    return mCore->FinalizeDecryptUnit(caller, uniqueId, handle, unitId);
}

int32_t DrmManagerService::ReadDecrypted(int32_t uniqueId, DrmDecryptHandle* handle, void* buffer,
                                         int32_t byteCount, int64_t offset) {
    DRM_OWN_ID_OR(-1);
    return mCore->ReadDecrypted(caller, uniqueId, handle, buffer, byteCount, offset);
}

#undef DRM_OWN_ID_OR

status_t RegisterDrmManagerService(const android::Vector<String8>& pluginDirectories, uid_t trustedOwner,
                                   int64_t listenerDeadlineMs) {
    // Held by a strong pointer from the start, because binder objects are reference counted. If
    // the registration leaves no other reference, the service is destroyed on return and unloads
    // its plug-ins again.
    android::sp<DrmManagerService> service =
        new DrmManagerService(pluginDirectories, trustedOwner, listenerDeadlineMs);
    return android::defaultServiceManager()->addService(android::String16("drm.drmManager"), service);
}

}  // namespace drm
