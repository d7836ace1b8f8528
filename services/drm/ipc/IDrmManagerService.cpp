/*
 * Serves the manager's binder calls: onTransact checks the code and interface token, Serve decodes
 * the arguments, calls the matching virtual operation and encodes its answer, and calls that use
 * an open session without closing it go on to ServeOnHandle. All of them advance the one read
 * position of the request parcel, so arguments must be read in exactly the order they were
 * written. Records returned by operations belong to this code, which frees them once they are in
 * the reply. No state is kept here between calls.
 */
#include "ipc/IDrmManagerService.h"

#include <cstring>
#include <new>

#include "ipc/BpDrmManagerService.h"
#include "ipc/DrmWireForms.h"

namespace drm {

// Defines the descriptor that checkInterface compares, and asInterface, which gives back the local
// object within the same process and otherwise wraps the binder in a BpDrmManagerService; that is
// why its header is included.
IMPLEMENT_META_INTERFACE(DrmManagerService, "drm.IDrmManagerService")

using android::Parcel;
using android::String8;
using android::status_t;

status_t BnDrmManagerService::onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    // The range test relies on the codes being contiguous, 1 to 31. An operation added after the
    // last one must also move this upper bound, or its code goes to BBinder, which handles the
    // codes common to all binders.
    if (code < DRM_TXN_ALLOCATE_UNIQUE_ID || code > DRM_TXN_READ_DECRYPTED) {
        return BBinder::onTransact(code, data, reply, flags);
    }
    // The check also reads past the token, leaving the parcel at the first argument.
    if (!data.checkInterface(this)) return -1;
    // A one-way call does the same work and answers nothing.
    Parcel discarded;
    Parcel* out = reply != nullptr ? reply : &discarded;
    // The size on entry is remembered so that a refusal cuts off only what Serve added.
    const size_t start = out->dataSize();
    const status_t status = Serve(code, data, out);
    // A refused request leaves no half-written answer behind.
    if (status != android::NO_ERROR) out->setDataSize(start);
    return status;
}

// Nothing is read before the switch, because the default case hands the request on with its first
// argument still unread. Where a call has several arguments, all but the last are read into
// locals, since two reads within one argument list could run in either order.
status_t BnDrmManagerService::Serve(uint32_t code, const Parcel& data, Parcel* reply) {
    switch (code) {
    case DRM_TXN_ALLOCATE_UNIQUE_ID:
        reply->writeInt32(AllocateUniqueId(data.readInt32() != 0));
        return android::NO_ERROR;
    case DRM_TXN_RELEASE_UNIQUE_ID:
        ReleaseUniqueId(data.readInt32());
        return android::NO_ERROR;
    case DRM_TXN_ATTACH_CLIENT:
        AttachClient(data.readInt32());
        return android::NO_ERROR;
    case DRM_TXN_DETACH_CLIENT:
        DetachClient(data.readInt32());
        return android::NO_ERROR;
    case DRM_TXN_SET_LISTENER: {
        const int32_t id = data.readInt32();
        SetListener(id, IDrmServiceListener::asInterface(data.readStrongBinder()));
        reply->writeInt32(0);
        return android::NO_ERROR;
    }
    case DRM_TXN_INSTALL_PLUGIN: {
        const int32_t id = data.readInt32();
        reply->writeInt32(InstallPlugin(id, data.readString8()));
        return android::NO_ERROR;
    }
    case DRM_TXN_GET_CONSTRAINTS: {
        const int32_t id = data.readInt32();
        const String8 path = data.readString8();
        DrmConstraintsRecord* record = GetConstraints(id, path, data.readInt32());
        // A null record leaves the reply empty, while a record without entries still writes its
        // count of 0, so the two remain distinct.
        if (record != nullptr) WriteKeyValues(reply, *record);
        delete record;
        return android::NO_ERROR;
    }
    case DRM_TXN_GET_METADATA: {
        const int32_t id = data.readInt32();
        DrmMetadataRecord* record = GetMetadata(id, data.readString8());
        if (record != nullptr) WriteKeyValues(reply, *record);
        delete record;
        return android::NO_ERROR;
    }
    case DRM_TXN_CAN_HANDLE: {
        const int32_t id = data.readInt32();
        const String8 path = data.readString8();
        reply->writeInt32(CanHandle(id, path, data.readString8()) ? 1 : 0);
        return android::NO_ERROR;
    }
    case DRM_TXN_PROCESS_INFO: {
        const int32_t id = data.readInt32();
        const int32_t type = data.readInt32();
        DrmDataBuffer bytes;
        // bytes points into the request and is not freed here.
        if (!ReadBlockInPlace(data, &bytes)) return android::BAD_VALUE;
        DrmInfoRecord info(type, bytes, data.readString8());
        if (!ReadAttributes(data, &info)) return android::BAD_VALUE;
        DrmInfoStatusRecord* status = ProcessInfo(id, &info);
        if (status != nullptr) {
            WriteInfoStatus(reply, *status);
            // The data buffer is released first, as its pointer is reached through the record
            // deleted next.
            DrmFreeDataBuffer(status->data);
            delete status;
        }
        return android::NO_ERROR;
    }
    case DRM_TXN_ACQUIRE_INFO: {
        const int32_t id = data.readInt32();
        const int32_t type = data.readInt32();
        DrmInfoRequestRecord request(type, data.readString8());
        if (!ReadAttributes(data, &request)) return android::BAD_VALUE;
        DrmInfoRecord* info = AcquireInfo(id, &request);
        if (info != nullptr) {
            // Type, block, mime type and attributes go out in the same order in which
            // DRM_TXN_PROCESS_INFO reads an info.
            reply->writeInt32(info->GetInfoType());
            WriteBlock(reply, info->GetData());
            reply->writeString8(info->GetMimeType());
            WriteAttributes(reply, *info);
            // The data array is freed separately because it belongs to the caller along with the
            // info. It can go only after WriteBlock has copied it into the reply.
            delete[] info->GetData().data;
            delete info;
        }
        return android::NO_ERROR;
    }
    case DRM_TXN_SAVE_RIGHTS: {
        const int32_t id = data.readInt32();
        DrmDataBuffer bytes;
        if (!ReadBlockInPlace(data, &bytes)) return android::BAD_VALUE;
        // These five texts use the form in which "NULL" means empty, and their order is fixed by
        // the wire, not by the order in which SaveRights takes them.
        const String8 mime = ReadNullable(data);
        const String8 account = ReadNullable(data);
        const String8 subscription = ReadNullable(data);
        const String8 rightsPath = ReadNullable(data);
        const String8 contentPath = ReadNullable(data);
        const DrmRightsRecord rights(bytes, mime, account, subscription);
        reply->writeInt32(SaveRights(id, rights, rightsPath, contentPath));
        return android::NO_ERROR;
    }
    case DRM_TXN_GET_ORIGINAL_MIME_TYPE: {
        const int32_t id = data.readInt32();
        reply->writeString8(GetOriginalMimeType(id, data.readString8()));
        return android::NO_ERROR;
    }
    case DRM_TXN_GET_OBJECT_TYPE: {
        const int32_t id = data.readInt32();
        const String8 path = data.readString8();
        reply->writeInt32(GetObjectType(id, path, data.readString8()));
        return android::NO_ERROR;
    }
    case DRM_TXN_CHECK_RIGHTS_STATUS: {
        const int32_t id = data.readInt32();
        const String8 path = data.readString8();
        reply->writeInt32(CheckRightsStatus(id, path, data.readInt32()));
        return android::NO_ERROR;
    }
    case DRM_TXN_VALIDATE_ACTION: {
        const int32_t id = data.readInt32();
        const String8 path = data.readString8();
        const int32_t action = data.readInt32();
        const int32_t output = data.readInt32();
        const DrmActionDescription description(output, data.readInt32());
        reply->writeInt32(ValidateAction(id, path, action, description) ? 1 : 0);
        return android::NO_ERROR;
    }
    case DRM_TXN_REMOVE_RIGHTS: {
        const int32_t id = data.readInt32();
        reply->writeInt32(RemoveRights(id, data.readString8()));
        return android::NO_ERROR;
    }
    case DRM_TXN_REMOVE_ALL_RIGHTS:
        reply->writeInt32(RemoveAllRights(data.readInt32()));
        return android::NO_ERROR;
    case DRM_TXN_OPEN_CONVERT_SESSION: {
        const int32_t id = data.readInt32();
        reply->writeInt32(OpenConvertSession(id, data.readString8()));
        return android::NO_ERROR;
    }
    case DRM_TXN_CONVERT_DATA:
    case DRM_TXN_CLOSE_CONVERT_SESSION: {
        const int32_t id = data.readInt32();
        const int32_t convertId = data.readInt32();
        DrmConvertedStatusRecord* status = nullptr;
        // Both calls answer a converted status and share its encoding; only ConvertData has an
        // input block after the two ids.
        if (code == DRM_TXN_CONVERT_DATA) {
            DrmDataBuffer input;
            if (!ReadBlockInPlace(data, &input)) return android::BAD_VALUE;
            status = ConvertData(id, convertId, &input);
        } else {
            status = CloseConvertSession(id, convertId);
        }
        if (status != nullptr) {
            WriteConvertedStatus(reply, *status);
            DrmFreeDataBuffer(status->convertedData);
            delete status;
        }
        return android::NO_ERROR;
    }
    case DRM_TXN_GET_ALL_SUPPORT_INFO: {
        int32_t count = 0;
        DrmPluginSupportInfo* infos = nullptr;
        const int32_t status = GetAllSupportInfo(data.readInt32(), &count, &infos);
        // A null array is sent as an empty list whatever count says, so WriteSupportInfos never
        // indexes into null. The status follows the list, so a reader must get through the whole
        // list to reach it.
        WriteSupportInfos(reply, infos, infos != nullptr ? count : 0);
        delete[] infos;
        reply->writeInt32(status);
        return android::NO_ERROR;
    }
    case DRM_TXN_OPEN_DECRYPT_SESSION_FD:
    case DRM_TXN_OPEN_DECRYPT_SESSION_URI: {
        const int32_t id = data.readInt32();
        DrmDecryptHandle* handle = nullptr;
        if (code == DRM_TXN_OPEN_DECRYPT_SESSION_FD) {
            // The descriptor still belongs to the request parcel, which closes it when it is
            // released; an operation that needs it after the call must dup it.
            const int fd = data.readFileDescriptor();
            const int64_t offset = data.readInt64();
            handle = OpenDecryptSessionFd(id, fd, offset, data.readInt64());
        } else {
            // The text is a temporary that lives until this statement ends, so the pointer is good
            // only during the call.
            handle = OpenDecryptSessionUri(id, data.readString8().string());
        }
        if (handle != nullptr) WriteHandle(reply, *handle);
        delete handle;
        return android::NO_ERROR;
    }
    case DRM_TXN_CLOSE_DECRYPT_SESSION: {
        const int32_t id = data.readInt32();
        // Allocated on the heap because a successful close takes ownership of the handle; the
        // calls in ServeOnHandle leave it with the caller and can use one on the stack.
        auto* handle = new DrmDecryptHandle();
        if (!ReadHandle(data, handle)) {
            delete handle;
            return android::BAD_VALUE;
        }
        // An operation that closes the session takes the handle; any other
        // answer leaves it here.
        const int32_t status = CloseDecryptSession(id, handle);
        if (status != 0) delete handle;
        reply->writeInt32(status);
        return android::NO_ERROR;
    }
    default:
        return ServeOnHandle(code, data, reply);
    }
}

// The calls on a session named by a handle form.
status_t BnDrmManagerService::ServeOnHandle(uint32_t code, const Parcel& data, Parcel* reply) {
    const int32_t id = data.readInt32();
    DrmDecryptHandle handle;
    // The handle is rebuilt from the request for each call and is not sent back, so changes an
    // operation makes to it are lost when the call ends. A request that stops after the id passes
    // with a default handle.
    if (!ReadHandle(data, &handle)) return android::BAD_VALUE;
    switch (code) {
    case DRM_TXN_CONSUME_RIGHTS: {
        const int32_t action = data.readInt32();
        reply->writeInt32(ConsumeRights(id, &handle, action, data.readInt32() != 0));
        return android::NO_ERROR;
    }
    case DRM_TXN_SET_PLAYBACK_STATUS: {
        const int32_t playback = data.readInt32();
        reply->writeInt32(SetPlaybackStatus(id, &handle, playback, data.readInt64()));
        return android::NO_ERROR;
    }
    case DRM_TXN_INIT_DECRYPT_UNIT: {
        const int32_t unit = data.readInt32();
        DrmDataBuffer header;
        if (!ReadBlockInPlace(data, &header)) return android::BAD_VALUE;
        reply->writeInt32(InitDecryptUnit(id, &handle, unit, &header));
        return android::NO_ERROR;
    }
    case DRM_TXN_DECRYPT:
        return ServeDecrypt(id, &handle, data, reply);
    case DRM_TXN_FINALIZE_DECRYPT_UNIT:
        reply->writeInt32(FinalizeDecryptUnit(id, &handle, data.readInt32()));
        return android::NO_ERROR;
    case DRM_TXN_READ_DECRYPTED: {
        const int32_t count = data.readInt32();
        const int64_t offset = data.readInt64();
        // Checked before allocating, so one request can claim at most 1048576 bytes here.
        if (count < 0 || count > kMaxOutputSize) return android::BAD_VALUE;
        // The trailing parentheses zero the array, so bytes the operation did not fill reach the
        // client as zeros and not as old heap contents. A count of 0 still gets one byte.
        char* plain = new (std::nothrow) char[count > 0 ? count : 1]();
        if (plain == nullptr) return android::NO_MEMORY;
        int32_t result = ReadDecrypted(id, &handle, plain, count, offset);
        // For a count of 4096, an answer of 5000 is cut to 4096 and that many bytes follow; an
        // answer of -1 is sent alone.
        if (result > count) result = count;
        reply->writeInt32(result);
        if (result > 0) reply->write(plain, static_cast<size_t>(result));
        // Wipes the full count and not just result bytes, since the operation may have written
        // more than it reported.
        WipeAndFree(plain, count);
        return android::NO_ERROR;
    }
    default:
        return android::BAD_VALUE;
    }
}

// Reads the unit, the output size, the input block and an optional iv, then answers the status
// followed by one output block, which is present even when the status reports failure.
status_t BnDrmManagerService::ServeDecrypt(int32_t id, DrmDecryptHandle* handle, const Parcel& data,
                                           Parcel* reply) {
    const int32_t unit = data.readInt32();
    const int32_t outputSize = data.readInt32();
    if (outputSize < 0 || outputSize > kMaxOutputSize) return android::BAD_VALUE;
    DrmDataBuffer input, iv;
    if (!ReadBlockInPlace(data, &input)) return android::BAD_VALUE;
    // The iv has no flag: any bytes left after the input mean it is there, so it must remain the
    // last argument. Without it the operation gets null.
    const bool hasIv = data.dataAvail() > 0;
    if (hasIv && !ReadBlockInPlace(data, &iv)) return android::BAD_VALUE;
    char* plain = new (std::nothrow) char[outputSize > 0 ? outputSize : 1]();
    if (plain == nullptr) return android::NO_MEMORY;
    // This descriptor is on the stack and must not be deleted. Comparing output with its address
    // after the call tells whether the operation put another buffer in its place.
    DrmDataBuffer ours(plain, outputSize);
    DrmDataBuffer* output = &ours;
    reply->writeInt32(Decrypt(id, handle, unit, &input, &output, hasIv ? &iv : nullptr));
    // With room for 1024 bytes, a reported length of 1000 sends 1000 bytes, while 2000 or -1 sends
    // an empty block. The bytes are taken from plain, so a changed ours.data has no effect.
    if (output == &ours) {
        // The reported length is trusted only within the array that was given.
        WriteBlock(reply, DrmDataBuffer(plain, ours.length < 0 || ours.length > outputSize ? 0 : ours.length));
    } else {
        // A replacement comes with its own bytes, which are freed with it.
        const bool usable = output != nullptr && output->length >= 0 && (output->data || output->length == 0);
        WriteBlock(reply, usable ? *output : DrmDataBuffer());
        if (output != nullptr) {
            // A replacement may still point at plain, which is freed below, so freeing it here as
            // well would be a double free. If its length cannot be used, its bytes are freed
            // without wiping, as their extent is unknown.
            if (output->data != plain) WipeAndFree(output->data, usable ? output->length : 0);
            delete output;
        }
    }
    // Reached on both branches, because plain stays owned here even when the operation answered
    // with another buffer.
    WipeAndFree(plain, outputSize);
    return android::NO_ERROR;
}

}  // namespace drm
