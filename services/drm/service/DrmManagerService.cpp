#include "service/DrmManagerService.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <android/log.h>

namespace drm {

using android::Parcel;
using android::String8;
using android::status_t;

const android::String16 DrmManagerService::descriptor("drm.IDrmManagerService");

namespace {

const uid_t kTrustedUids[] = {1013, 1000};

DrmCaller callingProcess() {
    android::IPCThreadState* ipc = android::IPCThreadState::self();
    return DrmCaller{ipc->getCallingUid(), ipc->getCallingPid()};
}

// A byte block over the request's bytes; false for a length that is
// negative or beyond what the request holds.
bool readBlock(const Parcel& data, DrmDataBuffer* out) {
    const int32_t n = data.readInt32();
    if (n < 0 || static_cast<size_t>(n) > data.dataAvail()) return false;
    out->length = n;
    out->data = n == 0 ? nullptr : static_cast<char*>(const_cast<void*>(data.readInplace(static_cast<size_t>(n))));
    return n == 0 || out->data != nullptr;
}

void writeBlock(Parcel* reply, const DrmDataBuffer& buffer) {
    reply->writeInt32(buffer.length);
    if (buffer.length > 0) reply->write(buffer.data, static_cast<size_t>(buffer.length));
}

String8 readNullable(const Parcel& data) {
    const String8 s = data.readString8();
    return s == "NULL" ? String8() : s;
}

// Attributes into a record; false for a count that cannot be there.
template <typename Record>
bool readAttributes(const Parcel& data, Record* record) {
    const int32_t n = data.readInt32();
    if (n < 0 || static_cast<size_t>(n) > data.dataAvail()) return false;
    for (int32_t i = 0; i < n; ++i) {
        const String8 key = data.readString8();
        record->Put(key, readNullable(data));
    }
    return data.errorCheck() == android::NO_ERROR;
}

void writeKeyValues(Parcel* reply, const DrmTextMapRecord& record) {
    reply->writeInt32(record.GetCount());
    DrmKeyIterator keys = record.Keys();
    while (keys.HasNext()) {
        const String8 key = keys.Next();
        reply->writeString8(key);
        const char* value = record.GetValue(&key);
        if (value == nullptr) {
            reply->writeInt32(0);
            continue;
        }
        const size_t len = strlen(value) + 1;
        reply->writeInt32(static_cast<int32_t>(len));
        reply->write(value, len);
    }
}

// False when the form's counts cannot be there.
bool readHandle(const Parcel& data, DrmDecryptHandle* handle) {
    if (data.dataAvail() == 0) return true;
    handle->decryptId = data.readInt32();
    handle->mimeType = data.readString8();
    handle->decryptApiType = data.readInt32();
    handle->status = data.readInt32();
    const int32_t n = data.readInt32();
    if (n < 0 || static_cast<size_t>(n) > data.dataAvail()) return false;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t key = data.readInt32();
        handle->copyControl.add(key, data.readInt32());
    }
    const int32_t m = data.readInt32();
    if (m < 0 || static_cast<size_t>(m) > data.dataAvail()) return false;
    for (int32_t i = 0; i < m; ++i) {
        const String8 key = data.readString8();
        handle->extendedData.add(key, data.readString8());
    }
    const int32_t infoLength = data.readInt32();
    if (infoLength != -1) handle->decryptInfo = new DrmDecryptInfo{infoLength};
    return data.errorCheck() == android::NO_ERROR;
}

void writeHandle(Parcel* reply, const DrmDecryptHandle& handle) {
    reply->writeInt32(handle.decryptId);
    reply->writeString8(handle.mimeType);
    reply->writeInt32(handle.decryptApiType);
    reply->writeInt32(handle.status);
    reply->writeInt32(static_cast<int32_t>(handle.copyControl.size()));
    for (size_t i = 0; i < handle.copyControl.size(); ++i) {
        reply->writeInt32(handle.copyControl.keyAt(i));
        reply->writeInt32(handle.copyControl.valueAt(i));
    }
    reply->writeInt32(static_cast<int32_t>(handle.extendedData.size()));
    for (size_t i = 0; i < handle.extendedData.size(); ++i) {
        reply->writeString8(handle.extendedData.keyAt(i));
        reply->writeString8(handle.extendedData.valueAt(i));
    }
    reply->writeInt32(handle.decryptInfo ? handle.decryptInfo->decryptBufferLength : -1);
}

void writeConverted(Parcel* reply, DrmConvertedStatusRecord* status) {
    if (status == nullptr) return;
    reply->writeInt32(status->statusCode);
    reply->writeInt64(status->offset);
    if (status->convertedData != nullptr) writeBlock(reply, *status->convertedData);
    DrmFreeDataBuffer(status->convertedData);
    delete status;
}

void writeList(Parcel* reply, DrmKeyIterator items, int32_t count) {
    reply->writeInt32(count);
    while (items.HasNext()) reply->writeString8(items.Next());
}

// Plain bytes never outlive their use in memory.
void wipeAndFree(char* bytes, int32_t size) {
    if (bytes == nullptr) return;
    volatile char* p = bytes;
    for (int32_t i = 0; i < size; ++i) p[i] = 0;
    delete[] bytes;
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

const android::String16& DrmManagerService::getInterfaceDescriptor() const { return descriptor; }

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

status_t DrmManagerService::onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    if (code < DRM_TXN_ALLOCATE_UNIQUE_ID || code > DRM_TXN_READ_DECRYPTED) {
        return BBinder::onTransact(code, data, reply, flags);
    }
    if (!data.checkInterface(this)) return -1;
    const size_t start = reply->dataSize();
    const status_t status = Serve(code, data, reply);
    // A refused request leaves no half-written answer behind.
    if (status != android::NO_ERROR) reply->setDataSize(start);
    return status;
}

status_t DrmManagerService::Serve(uint32_t code, const Parcel& data, Parcel* reply) {
    DrmManagerCore& core = *mCore;
    const DrmCaller caller = callingProcess();
    switch (code) {
    case DRM_TXN_ALLOCATE_UNIQUE_ID:
        reply->writeInt32(core.AllocateUniqueId(caller, data.readInt32() != 0));
        return android::NO_ERROR;
    case DRM_TXN_RELEASE_UNIQUE_ID:
        core.ReleaseUniqueId(caller, data.readInt32());
        return android::NO_ERROR;
    case DRM_TXN_ATTACH_CLIENT:
        core.AttachClient(caller, data.readInt32());
        return android::NO_ERROR;
    case DRM_TXN_DETACH_CLIENT:
        core.DetachClient(caller, data.readInt32());
        return android::NO_ERROR;
    case DRM_TXN_SET_LISTENER: {
        const int32_t id = data.readInt32();
        const android::sp<android::IBinder> binder = data.readStrongBinder();
        if (core.SetListener(caller, id, IDrmServiceListener::asInterface(binder)) == 0 && binder != nullptr &&
            binder->remoteBinder() != nullptr) {
            WatchClient(binder, caller);
        }
        reply->writeInt32(0);
        return android::NO_ERROR;
    }
    case DRM_TXN_INSTALL_PLUGIN: {
        const int32_t id = data.readInt32();
        reply->writeInt32(core.InstallPlugin(caller, id, data.readString8()));
        return android::NO_ERROR;
    }
    case DRM_TXN_GET_CONSTRAINTS: {
        const int32_t id = data.readInt32();
        const String8 path = data.readString8();
        DrmConstraintsRecord* record = core.GetConstraints(id, path, data.readInt32());
        if (record != nullptr) writeKeyValues(reply, *record);
        delete record;
        return android::NO_ERROR;
    }
    case DRM_TXN_GET_METADATA: {
        const int32_t id = data.readInt32();
        DrmMetadataRecord* record = core.GetMetadata(id, data.readString8());
        if (record != nullptr) writeKeyValues(reply, *record);
        delete record;
        return android::NO_ERROR;
    }
    case DRM_TXN_CAN_HANDLE: {
        const int32_t id = data.readInt32();
        const String8 path = data.readString8();
        reply->writeInt32(core.CanHandle(id, path, data.readString8()) ? 1 : 0);
        return android::NO_ERROR;
    }
    case DRM_TXN_PROCESS_INFO: {
        const int32_t id = data.readInt32();
        const int32_t type = data.readInt32();
        DrmDataBuffer bytes;
        if (!readBlock(data, &bytes)) return android::BAD_VALUE;
        DrmInfoRecord info(type, bytes, data.readString8());
        if (!readAttributes(data, &info)) return android::BAD_VALUE;
        DrmInfoStatusRecord* status = core.ProcessInfo(id, &info);
        if (status != nullptr) {
            reply->writeInt32(status->statusCode);
            reply->writeInt32(status->infoType);
            reply->writeString8(status->mimeType);
            if (status->data != nullptr) writeBlock(reply, *status->data);
            DrmFreeDataBuffer(status->data);
            delete status;
        }
        return android::NO_ERROR;
    }
    case DRM_TXN_ACQUIRE_INFO: {
        const int32_t id = data.readInt32();
        const int32_t type = data.readInt32();
        DrmInfoRequestRecord request(type, data.readString8());
        if (!readAttributes(data, &request)) return android::BAD_VALUE;
        DrmInfoRecord* info = core.AcquireInfo(id, &request);
        if (info != nullptr) {
            reply->writeInt32(info->GetInfoType());
            writeBlock(reply, info->GetData());
            reply->writeString8(info->GetMimeType());
            reply->writeInt32(info->GetCount());
            DrmKeyIterator keys = info->Keys();
            while (keys.HasNext()) {
                const String8 key = keys.Next();
                const String8 value = info->Get(key);
                reply->writeString8(key);
                reply->writeString8(value.isEmpty() ? String8("NULL") : value);
            }
            delete[] info->GetData().data;
            delete info;
        }
        return android::NO_ERROR;
    }
    case DRM_TXN_SAVE_RIGHTS: {
        const int32_t id = data.readInt32();
        DrmDataBuffer bytes;
        if (!readBlock(data, &bytes)) return android::BAD_VALUE;
        const String8 mime = readNullable(data);
        const String8 account = readNullable(data);
        const String8 subscription = readNullable(data);
        const String8 rightsPath = readNullable(data);
        const String8 contentPath = readNullable(data);
        DrmRightsRecord rights(bytes, mime, account, subscription);
        reply->writeInt32(core.SaveRights(id, rights, rightsPath, contentPath));
        return android::NO_ERROR;
    }
    case DRM_TXN_GET_ORIGINAL_MIME_TYPE: {
        const int32_t id = data.readInt32();
        reply->writeString8(core.GetOriginalMimeType(id, data.readString8()));
        return android::NO_ERROR;
    }
    case DRM_TXN_GET_OBJECT_TYPE: {
        const int32_t id = data.readInt32();
        const String8 path = data.readString8();
        reply->writeInt32(core.GetObjectType(id, path, data.readString8()));
        return android::NO_ERROR;
    }
    case DRM_TXN_CHECK_RIGHTS_STATUS: {
        const int32_t id = data.readInt32();
        const String8 path = data.readString8();
        reply->writeInt32(core.CheckRightsStatus(id, path, data.readInt32()));
        return android::NO_ERROR;
    }
    case DRM_TXN_VALIDATE_ACTION: {
        const int32_t id = data.readInt32();
        const String8 path = data.readString8();
        const int32_t action = data.readInt32();
        const int32_t output = data.readInt32();
        const DrmActionDescription description(output, data.readInt32());
        reply->writeInt32(core.ValidateAction(id, path, action, description) ? 1 : 0);
        return android::NO_ERROR;
    }
    case DRM_TXN_REMOVE_RIGHTS: {
        const int32_t id = data.readInt32();
        reply->writeInt32(core.RemoveRights(id, data.readString8()));
        return android::NO_ERROR;
    }
    case DRM_TXN_REMOVE_ALL_RIGHTS:
        reply->writeInt32(core.RemoveAllRights(caller, data.readInt32()));
        return android::NO_ERROR;
    case DRM_TXN_OPEN_CONVERT_SESSION: {
        const int32_t id = data.readInt32();
        reply->writeInt32(core.OpenConvertSession(caller, id, data.readString8()));
        return android::NO_ERROR;
    }
    case DRM_TXN_CONVERT_DATA: {
        const int32_t id = data.readInt32();
        const int32_t convertId = data.readInt32();
        DrmDataBuffer input;
        if (!readBlock(data, &input)) return android::BAD_VALUE;
        writeConverted(reply, core.ConvertData(caller, id, convertId, &input));
        return android::NO_ERROR;
    }
    case DRM_TXN_CLOSE_CONVERT_SESSION: {
        const int32_t id = data.readInt32();
        writeConverted(reply, core.CloseConvertSession(caller, id, data.readInt32()));
        return android::NO_ERROR;
    }
    case DRM_TXN_GET_ALL_SUPPORT_INFO: {
        int32_t count = 0;
        DrmPluginSupportInfo* infos = nullptr;
        const int32_t status = core.GetAllSupportInfo(data.readInt32(), &count, &infos);
        reply->writeInt32(count);
        for (int32_t i = 0; i < count; ++i) {
            writeList(reply, infos[i].FileSuffixes(), infos[i].GetFileSuffixCount());
            writeList(reply, infos[i].MimeTypes(), infos[i].GetMimeTypeCount());
            reply->writeString8(infos[i].GetDescription());
        }
        delete[] infos;
        reply->writeInt32(status);
        return android::NO_ERROR;
    }
    case DRM_TXN_OPEN_DECRYPT_SESSION_FD:
    case DRM_TXN_OPEN_DECRYPT_SESSION_URI: {
        const int32_t id = data.readInt32();
        DrmDecryptHandle* handle = nullptr;
        if (code == DRM_TXN_OPEN_DECRYPT_SESSION_FD) {
            const int fd = data.readFileDescriptor();
            const int64_t offset = data.readInt64();
            const int64_t length = data.readInt64();
            if (IsDecryptCallerAllowed()) handle = core.OpenDecryptSessionFd(caller, id, fd, offset, length);
        } else {
            const String8 uri = data.readString8();
            if (IsDecryptCallerAllowed()) handle = core.OpenDecryptSessionUri(caller, id, uri.string());
        }
        if (handle != nullptr) writeHandle(reply, *handle);
        delete handle;
        return android::NO_ERROR;
    }
    case DRM_TXN_CLOSE_DECRYPT_SESSION: {
        const int32_t id = data.readInt32();
        auto* handle = new DrmDecryptHandle();
        if (!readHandle(data, handle)) {
            delete handle;
            return android::BAD_VALUE;
        }
        // An engine that closes the session takes the handle; any other answer
        // leaves it here.
        const int32_t status = core.CloseDecryptSession(caller, id, handle);
        if (status != 0) delete handle;
        reply->writeInt32(status);
        return android::NO_ERROR;
    }
    default:
        break;
    }

    // The calls on a session named by a handle form.
    const int32_t id = data.readInt32();
    DrmDecryptHandle handle;
    if (!readHandle(data, &handle)) return android::BAD_VALUE;
    switch (code) {
    case DRM_TXN_CONSUME_RIGHTS: {
        const int32_t action = data.readInt32();
        reply->writeInt32(core.ConsumeRights(caller, id, &handle, action, data.readInt32() != 0));
        return android::NO_ERROR;
    }
    case DRM_TXN_SET_PLAYBACK_STATUS: {
        const int32_t playback = data.readInt32();
        reply->writeInt32(core.SetPlaybackStatus(caller, id, &handle, playback, data.readInt64()));
        return android::NO_ERROR;
    }
    case DRM_TXN_INIT_DECRYPT_UNIT: {
        const int32_t unit = data.readInt32();
        DrmDataBuffer header;
        if (!readBlock(data, &header)) return android::BAD_VALUE;
        reply->writeInt32(core.InitDecryptUnit(caller, id, &handle, unit, &header));
        return android::NO_ERROR;
    }
    case DRM_TXN_DECRYPT: {
        const int32_t unit = data.readInt32();
        const int32_t outputSize = data.readInt32();
        if (outputSize < 0 || outputSize > kMaxOutputSize) return android::BAD_VALUE;
        DrmDataBuffer input, iv;
        if (!readBlock(data, &input)) return android::BAD_VALUE;
        const bool hasIv = data.dataAvail() > 0;
        if (hasIv && !readBlock(data, &iv)) return android::BAD_VALUE;
        char* plain = new (std::nothrow) char[outputSize > 0 ? outputSize : 1]();
        if (plain == nullptr) return android::NO_MEMORY;
        DrmDataBuffer ours(plain, outputSize);
        DrmDataBuffer* output = &ours;
        const int32_t status = core.Decrypt(caller, id, &handle, unit, &input, &output, hasIv ? &iv : nullptr);
        reply->writeInt32(status);
        if (output == &ours) {
            // The engine's length is trusted only within the array it was given.
            DrmDataBuffer checked(plain, ours.length < 0 || ours.length > outputSize ? 0 : ours.length);
            reply->writeInt32(checked.length);
            if (checked.length > 0) reply->write(plain, static_cast<size_t>(checked.length));
        } else {
            // A replacement comes with its own bytes, which are freed with it.
            const bool usable = output != nullptr && output->length >= 0 && (output->data || output->length == 0);
            reply->writeInt32(usable ? output->length : 0);
            if (usable && output->length > 0) reply->write(output->data, static_cast<size_t>(output->length));
            if (output != nullptr) {
                if (output->data != plain) wipeAndFree(output->data, usable ? output->length : 0);
                delete output;
            }
        }
        wipeAndFree(plain, outputSize);
        return android::NO_ERROR;
    }
    case DRM_TXN_FINALIZE_DECRYPT_UNIT:
        reply->writeInt32(core.FinalizeDecryptUnit(caller, id, &handle, data.readInt32()));
        return android::NO_ERROR;
    case DRM_TXN_READ_DECRYPTED: {
        const int32_t count = data.readInt32();
        const int64_t offset = data.readInt64();
        if (count < 0 || count > kMaxOutputSize) return android::BAD_VALUE;
        char* plain = new (std::nothrow) char[count > 0 ? count : 1]();
        if (plain == nullptr) return android::NO_MEMORY;
        int32_t result = core.ReadDecrypted(caller, id, &handle, plain, count, offset);
        if (result > count) result = count;
        reply->writeInt32(result);
        if (result > 0) reply->write(plain, static_cast<size_t>(result));
        wipeAndFree(plain, count);
        return android::NO_ERROR;
    }
    default:
        return android::BAD_VALUE;
    }
}

status_t RegisterDrmManagerService(const android::Vector<String8>& pluginDirectories, uid_t trustedOwner,
                                   int64_t listenerDeadlineMs) {
    android::sp<DrmManagerService> service =
        new DrmManagerService(pluginDirectories, trustedOwner, listenerDeadlineMs);
    return android::defaultServiceManager()->addService(android::String16("drm.drmManager"), service);
}

}  // namespace drm
