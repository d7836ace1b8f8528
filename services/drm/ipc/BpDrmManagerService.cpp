/*
 * Client side of the DRM service: each method packs its arguments into a parcel, sends one
 * transaction over the remote binder and unpacks the reply. The local Call class holds both
 * parcels and writes the common start of the request; the two read helpers build the objects that
 * come back. Fields carry no names on the wire, so the order of the writes and reads here must
 * match the service's. A call that gets no answer yields a failure value, null or an empty string,
 * depending on the method. Records, handles and arrays returned are newly allocated and belong to
 * the caller.
 */
#include "ipc/BpDrmManagerService.h"

#include <cstring>

#include "ipc/DrmWireForms.h"

namespace drm {

using android::Parcel;
using android::String8;

namespace {

// What a call answers when the service could not be asked.
constexpr int32_t kUnknownFailure = -2000;

// One transaction: the request starts with the token and the unique id.
class Call {
public:
    // Writing the token and id here means a method's own arguments can only come after them.
    Call(android::IBinder* remote, int32_t uniqueId) : mRemote(remote) {
        data.writeInterfaceToken(IDrmManagerService::descriptor);
        data.writeInt32(uniqueId);
    }
    // Whether the service answered.
    bool Send(uint32_t code) {
        // No one-way flag is passed, so transact blocks until the service has replied. A null
        // remote counts as no answer.
        mSent = mRemote != nullptr && mRemote->transact(code, data, &reply) == android::NO_ERROR;
        return mSent;
    }
    // The reply's first i32, or the failure value when there is none.
    int32_t Answer(uint32_t code, int32_t failure) {
        // The size is checked first because readInt32 yields 0 on an empty parcel, which many
        // callers would take for success.
        if (!Send(code) || reply.dataAvail() < sizeof(int32_t)) return failure;
        return reply.readInt32();
    }
    Parcel data;
    Parcel reply;

private:
    android::IBinder* mRemote;
    bool mSent = false;
};

// Null stands both for a failed call and for an empty reply. A record that could be read only in
// part is deleted, so the caller gets a whole one or none.
template <typename Record>
Record* readRecord(Call& call, uint32_t code) {
    if (!call.Send(code) || call.reply.dataAvail() == 0) return nullptr;
    auto* record = new Record();
    if (!ReadKeyValues(call.reply, record)) {
        delete record;
        return nullptr;
    }
    return record;
}

// Builds the client's own copy of the handle. Later calls send its contents back to name the
// session, so it must be kept until CloseDecryptSession deletes it.
DrmDecryptHandle* readNewHandle(Call& call, uint32_t code) {
    if (!call.Send(code) || call.reply.dataAvail() == 0) return nullptr;
    auto* handle = new DrmDecryptHandle();
    if (!ReadHandle(call.reply, handle)) {
        delete handle;
        return nullptr;
    }
    return handle;
}

}  // namespace

BpDrmManagerService::BpDrmManagerService(const android::sp<android::IBinder>& remote)
    : android::BpInterface<IDrmManagerService>(remote) {}

BpDrmManagerService::~BpDrmManagerService() = default;

int32_t BpDrmManagerService::AllocateUniqueId(bool isNative) {
    // There is no id yet, so the id's place in the request carries the native flag, 1 or 0.
    return Call(remote(), isNative ? 1 : 0).Answer(DRM_TXN_ALLOCATE_UNIQUE_ID, -1);
}

void BpDrmManagerService::ReleaseUniqueId(int32_t uniqueId) {
    // The outcome is dropped: the caller does not learn whether the service was reached. The same
    // holds for attaching and detaching.
    Call(remote(), uniqueId).Send(DRM_TXN_RELEASE_UNIQUE_ID);
}

void BpDrmManagerService::AttachClient(int32_t uniqueId) { Call(remote(), uniqueId).Send(DRM_TXN_ATTACH_CLIENT); }

void BpDrmManagerService::DetachClient(int32_t uniqueId) { Call(remote(), uniqueId).Send(DRM_TXN_DETACH_CLIENT); }

int32_t BpDrmManagerService::SetListener(int32_t uniqueId, const android::sp<IDrmServiceListener>& listener) {
    Call call(remote(), uniqueId);
    // A null listener is still sent, as a null binder, so the service gets to see the request.
    call.data.writeStrongBinder(listener != nullptr ? android::IInterface::asBinder(listener) : nullptr);
    return call.Answer(DRM_TXN_SET_LISTENER, -1);
}

int32_t BpDrmManagerService::InstallPlugin(int32_t uniqueId, const String8& path) {
    Call call(remote(), uniqueId);
    call.data.writeString8(path);
    return call.Answer(DRM_TXN_INSTALL_PLUGIN, -1);
}

DrmConstraintsRecord* BpDrmManagerService::GetConstraints(int32_t uniqueId, const String8& path, int32_t action) {
    Call call(remote(), uniqueId);
    call.data.writeString8(path);
    call.data.writeInt32(action);
    return readRecord<DrmConstraintsRecord>(call, DRM_TXN_GET_CONSTRAINTS);
}

DrmMetadataRecord* BpDrmManagerService::GetMetadata(int32_t uniqueId, const String8& path) {
    Call call(remote(), uniqueId);
    call.data.writeString8(path);
    return readRecord<DrmMetadataRecord>(call, DRM_TXN_GET_METADATA);
}

bool BpDrmManagerService::CanHandle(int32_t uniqueId, const String8& path, const String8& mimeType) {
    Call call(remote(), uniqueId);
    call.data.writeString8(path);
    call.data.writeString8(mimeType);
    // Failure counts as 0, so a service that cannot be reached is reported as unable to handle the
    // content.
    return call.Answer(DRM_TXN_CAN_HANDLE, 0) != 0;
}

// Request order: type, data block, mime type, attributes. A null info is refused before any
// transaction.
DrmInfoStatusRecord* BpDrmManagerService::ProcessInfo(int32_t uniqueId, const DrmInfoRecord* info) {
    if (info == nullptr) return nullptr;
    Call call(remote(), uniqueId);
    call.data.writeInt32(info->GetInfoType());
    WriteBlock(&call.data, info->GetData());
    call.data.writeString8(info->GetMimeType());
    WriteAttributes(&call.data, *info);
    if (!call.Send(DRM_TXN_PROCESS_INFO)) return nullptr;
    return ReadInfoStatus(call.reply);
}

DrmInfoRecord* BpDrmManagerService::AcquireInfo(int32_t uniqueId, const DrmInfoRequestRecord* request) {
    if (request == nullptr) return nullptr;
    Call call(remote(), uniqueId);
    // Unlike ProcessInfo, a request has no data block: the mime type follows the type directly.
    call.data.writeInt32(request->GetInfoType());
    call.data.writeString8(request->GetMimeType());
    WriteAttributes(&call.data, *request);
    if (!call.Send(DRM_TXN_ACQUIRE_INFO) || call.reply.dataAvail() == 0) return nullptr;
    const Parcel& reply = call.reply;
    const int32_t type = reply.readInt32();
    DrmDataBuffer bytes;
    // ReadBlockCopy makes a copy that does not depend on the reply parcel, since the record
    // outlives this call.
    if (!ReadBlockCopy(reply, &bytes)) return nullptr;
    auto* info = new DrmInfoRecord(type, bytes, reply.readString8());
    if (!ReadAttributes(reply, info)) {
        // The copied bytes are freed separately from the record when the attributes cannot be
        // read. On success they stay with the record that is returned.
        delete[] bytes.data;
        delete info;
        return nullptr;
    }
    return info;
}

int32_t BpDrmManagerService::SaveRights(int32_t uniqueId, const DrmRightsRecord& rights, const String8& rightsPath,
                                        const String8& contentPath) {
    Call call(remote(), uniqueId);
    WriteBlock(&call.data, rights.GetData());
    // The service can tell these five strings apart only by their position, so a new one or a
    // change of order has to be made on both sides.
    for (const String8& text : {rights.GetMimeType(), rights.GetAccountId(), rights.GetSubscriptionId(),
                                rightsPath, contentPath}) {
        WriteNullable(&call.data, text);
    }
    return call.Answer(DRM_TXN_SAVE_RIGHTS, kUnknownFailure);
}

String8 BpDrmManagerService::GetOriginalMimeType(int32_t uniqueId, const String8& path) {
    Call call(remote(), uniqueId);
    call.data.writeString8(path);
    // An unanswered call and an empty answer look the same to the caller.
    if (!call.Send(DRM_TXN_GET_ORIGINAL_MIME_TYPE)) return String8();
    return call.reply.readString8();
}

int32_t BpDrmManagerService::GetObjectType(int32_t uniqueId, const String8& path, const String8& mimeType) {
    Call call(remote(), uniqueId);
    call.data.writeString8(path);
    call.data.writeString8(mimeType);
    // Failure is 0 here, not kUnknownFailure, so it cannot be told from a 0 sent by the service.
    return call.Answer(DRM_TXN_GET_OBJECT_TYPE, 0);
}

int32_t BpDrmManagerService::CheckRightsStatus(int32_t uniqueId, const String8& path, int32_t action) {
    Call call(remote(), uniqueId);
    call.data.writeString8(path);
    call.data.writeInt32(action);
    return call.Answer(DRM_TXN_CHECK_RIGHTS_STATUS, kUnknownFailure);
}

int32_t BpDrmManagerService::ConsumeRights(int32_t uniqueId, DrmDecryptHandle* handle, int32_t action,
                                           bool reserve) {
    // WriteHandle is given the object itself, so a null handle has to be turned away first. The
    // other methods that take a handle do the same.
    if (handle == nullptr) return kUnknownFailure;
    Call call(remote(), uniqueId);
    WriteHandle(&call.data, *handle);
    call.data.writeInt32(action);
    call.data.writeInt32(reserve ? 1 : 0);
    return call.Answer(DRM_TXN_CONSUME_RIGHTS, kUnknownFailure);
}

int32_t BpDrmManagerService::SetPlaybackStatus(int32_t uniqueId, DrmDecryptHandle* handle, int32_t playbackStatus,
                                               int64_t position) {
    if (handle == nullptr) return kUnknownFailure;
    Call call(remote(), uniqueId);
    WriteHandle(&call.data, *handle);
    call.data.writeInt32(playbackStatus);
    call.data.writeInt64(position);
    return call.Answer(DRM_TXN_SET_PLAYBACK_STATUS, kUnknownFailure);
}

bool BpDrmManagerService::ValidateAction(int32_t uniqueId, const String8& path, int32_t action,
                                         const DrmActionDescription& description) {
    Call call(remote(), uniqueId);
    call.data.writeString8(path);
    call.data.writeInt32(action);
    // The description travels as its two plain integers, output type first.
    call.data.writeInt32(description.outputType);
    call.data.writeInt32(description.configuration);
    return call.Answer(DRM_TXN_VALIDATE_ACTION, 0) != 0;
}

int32_t BpDrmManagerService::RemoveRights(int32_t uniqueId, const String8& path) {
    Call call(remote(), uniqueId);
    call.data.writeString8(path);
    return call.Answer(DRM_TXN_REMOVE_RIGHTS, kUnknownFailure);
}

int32_t BpDrmManagerService::RemoveAllRights(int32_t uniqueId) {
    return Call(remote(), uniqueId).Answer(DRM_TXN_REMOVE_ALL_RIGHTS, kUnknownFailure);
}

int32_t BpDrmManagerService::OpenConvertSession(int32_t uniqueId, const String8& mimeType) {
    Call call(remote(), uniqueId);
    call.data.writeString8(mimeType);
    // -1 is the failure value here, as the result is otherwise a session id.
    return call.Answer(DRM_TXN_OPEN_CONVERT_SESSION, -1);
}

DrmConvertedStatusRecord* BpDrmManagerService::ConvertData(int32_t uniqueId, int32_t convertId,
                                                           const DrmDataBuffer* input) {
    Call call(remote(), uniqueId);
    call.data.writeInt32(convertId);
    // A null input goes out as a default, empty buffer, so the request keeps its shape.
    WriteBlock(&call.data, input != nullptr ? *input : DrmDataBuffer());
    if (!call.Send(DRM_TXN_CONVERT_DATA)) return nullptr;
    return ReadConvertedStatus(call.reply);
}

DrmConvertedStatusRecord* BpDrmManagerService::CloseConvertSession(int32_t uniqueId, int32_t convertId) {
    Call call(remote(), uniqueId);
    call.data.writeInt32(convertId);
    if (!call.Send(DRM_TXN_CLOSE_CONVERT_SESSION)) return nullptr;
    return ReadConvertedStatus(call.reply);
}

// Both outputs are cleared before sending, so an unanswered call leaves a count of 0 and a null
// array. Neither pointer may be null.
int32_t BpDrmManagerService::GetAllSupportInfo(int32_t uniqueId, int32_t* count, DrmPluginSupportInfo** array) {
    *count = 0;
    *array = nullptr;
    Call call(remote(), uniqueId);
    if (!call.Send(DRM_TXN_GET_ALL_SUPPORT_INFO)) return kUnknownFailure;
    if (!ReadSupportInfos(call.reply, count, array)) return kUnknownFailure;
    // The status comes after the array in the reply, so it can be read only once ReadSupportInfos
    // has succeeded.
    return call.reply.readInt32();
}

DrmDecryptHandle* BpDrmManagerService::OpenDecryptSessionFd(int32_t uniqueId, int fd, int64_t offset,
                                                           int64_t length) {
    Call call(remote(), uniqueId);
    // The parcel does not take ownership: the caller still has to close its fd, and binder gives
    // the service a descriptor of its own.
    call.data.writeFileDescriptor(fd);
    call.data.writeInt64(offset);
    call.data.writeInt64(length);
    return readNewHandle(call, DRM_TXN_OPEN_DECRYPT_SESSION_FD);
}

DrmDecryptHandle* BpDrmManagerService::OpenDecryptSessionUri(int32_t uniqueId, const char* uri) {
    Call call(remote(), uniqueId);
    // A null uri is sent as an empty string, because String8 cannot be built from a null pointer.
    call.data.writeString8(String8(uri != nullptr ? uri : ""));
    return readNewHandle(call, DRM_TXN_OPEN_DECRYPT_SESSION_URI);
}

// On 0 the handle is deleted and the caller's pointer must not be used again. On any other status,
// an unanswered call included, the handle stays valid and still belongs to the caller.
int32_t BpDrmManagerService::CloseDecryptSession(int32_t uniqueId, DrmDecryptHandle* handle) {
    if (handle == nullptr) return kUnknownFailure;
    Call call(remote(), uniqueId);
    WriteHandle(&call.data, *handle);
    const int32_t status = call.Answer(DRM_TXN_CLOSE_DECRYPT_SESSION, kUnknownFailure);
    // The session is gone and so is the handle, as on the service's side.
    if (status == 0) delete handle;
    return status;
}

int32_t BpDrmManagerService::InitDecryptUnit(int32_t uniqueId, DrmDecryptHandle* handle, int32_t unitId,
                                             const DrmDataBuffer* header) {
    if (handle == nullptr) return kUnknownFailure;
    Call call(remote(), uniqueId);
    WriteHandle(&call.data, *handle);
    call.data.writeInt32(unitId);
    WriteBlock(&call.data, header != nullptr ? *header : DrmDataBuffer());
    return call.Answer(DRM_TXN_INIT_DECRYPT_UNIT, kUnknownFailure);
}

// The caller supplies the output buffer, and its length works both ways: the room available on
// entry, the bytes written on return. The service is told the room, and the result is cut to it
// here as well.
int32_t BpDrmManagerService::Decrypt(int32_t uniqueId, DrmDecryptHandle* handle, int32_t unitId,
                                     const DrmDataBuffer* input, DrmDataBuffer** output, DrmDataBuffer* iv) {
    if (handle == nullptr || output == nullptr || *output == nullptr) return kUnknownFailure;
    DrmDataBuffer* out = *output;
    // Taken before out->length is cleared below. A buffer without data counts as no room, whatever
    // length it states.
    const int32_t room = out->length > 0 && out->data != nullptr ? out->length : 0;
    Call call(remote(), uniqueId);
    WriteHandle(&call.data, *handle);
    call.data.writeInt32(unitId);
    call.data.writeInt32(room);
    WriteBlock(&call.data, input != nullptr ? *input : DrmDataBuffer());
    // The iv is optional and goes last, so leaving it out shifts no other field.
    if (iv != nullptr) WriteBlock(&call.data, *iv);
    // From here on a failed call leaves the length at 0, so old contents cannot pass for decrypted
    // data.
    out->length = 0;
    if (!call.Send(DRM_TXN_DECRYPT) || call.reply.dataAvail() < sizeof(int32_t)) return kUnknownFailure;
    const int32_t status = call.reply.readInt32();
    DrmDataBuffer plain;
    // plain points into the reply parcel: it must be copied out before call goes out of scope, and
    // is not freed.
    if (!ReadBlockInPlace(call.reply, &plain)) return kUnknownFailure;
    // With room for 16 bytes, a block of 20 gives 16 and a block of 12 gives 12.
    const int32_t n = plain.length < room ? plain.length : room;
    if (n > 0) memcpy(out->data, plain.data, static_cast<size_t>(n));
    out->length = n;
    return status;
}

int32_t BpDrmManagerService::FinalizeDecryptUnit(int32_t uniqueId, DrmDecryptHandle* handle, int32_t unitId) {
    if (handle == nullptr) return kUnknownFailure;
    Call call(remote(), uniqueId);
    WriteHandle(&call.data, *handle);
    call.data.writeInt32(unitId);
    return call.Answer(DRM_TXN_FINALIZE_DECRYPT_UNIT, kUnknownFailure);
}

int32_t BpDrmManagerService::ReadDecrypted(int32_t uniqueId, DrmDecryptHandle* handle, void* buffer,
                                           int32_t byteCount, int64_t offset) {
    // Failures are -1 here because results from 0 up are byte counts. A null buffer is accepted
    // only when no bytes are asked for.
    if (handle == nullptr || (buffer == nullptr && byteCount > 0)) return -1;
    Call call(remote(), uniqueId);
    WriteHandle(&call.data, *handle);
    call.data.writeInt32(byteCount);
    call.data.writeInt64(offset);
    const int32_t result = call.Answer(DRM_TXN_READ_DECRYPTED, -1);
    if (result <= 0) return result;
    // The count is cut to what the buffer holds: for 4096 bytes asked, an answer of 100 copies
    // 100, and one of 5000 copies 4096.
    const int32_t n = result < byteCount ? result : byteCount;
    // The bytes follow the count directly, without a length of their own. If the reply holds fewer
    // than n, readInplace gives null and the caller's buffer is left untouched.
    const void* bytes = call.reply.readInplace(static_cast<size_t>(n));
    if (bytes == nullptr) return -1;
    memcpy(buffer, bytes, static_cast<size_t>(n));
    return n;
}

}  // namespace drm
