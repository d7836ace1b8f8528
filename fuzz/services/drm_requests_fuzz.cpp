// Requests as the DRM manager's serving side reads them: the first byte
// picks the code (0 to 32), the next eight are a script for the operations
// (an i32 answer and an i32 mode, little-endian), the rest is the request
// after the interface token, which bit 0 of the mode leaves out. The
// operations answer from the script, as an engine might: records or none,
// lengths beyond the arrays they were given, an output record of their own.
//
// Holds: no crash, no leak; a reply never carries more plain bytes than the
// array the operation was handed (or the one it put in its place).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <binder/Parcel.h>

#include "ipc/IDrmManagerService.h"

using android::Parcel;
using android::String8;
using namespace drm;

namespace {

// The top byte is widened to unsigned before the shift, because a value of 0x80 or more would not
// fit a signed int there. The bytes FE FF FF FF give -2.
int32_t le32(const uint8_t* p) {
    return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// The array is zero-filled and has at least one byte, but the record keeps n as its length. A
// length of 0 therefore still comes with a real pointer.
DrmDataBuffer* newBuffer(int32_t n) {
    char* bytes = new char[n > 0 ? n : 1]();
    return new DrmDataBuffer(bytes, n);
}

// Answers each call from two fixed numbers. mAnswer is the plain result and the source of lengths
// and ids; the bits of mMode choose the shape: 2 returns records instead of null, 4 makes Decrypt
// replace the output record, 8 attaches the optional buffers or decrypt info. Bit 1 is used by the
// entry point, not here. Decrypt and ReadDecrypted also leave their byte limit in allowed, which
// the entry point reads after the transaction.
class ScriptedService : public BnDrmManagerService {
public:
    ScriptedService(int32_t answer, int32_t mode) : mAnswer(answer), mMode(mode) {}
    // The most plain bytes the last Decrypt or ReadDecrypted may answer.
    int32_t allowed = -1;

    int32_t AllocateUniqueId(bool) override { return mAnswer; }
    void ReleaseUniqueId(int32_t) override {}
    void AttachClient(int32_t) override {}
    void DetachClient(int32_t) override {}
    int32_t SetListener(int32_t, const android::sp<IDrmServiceListener>&) override { return mAnswer; }
    int32_t InstallPlugin(int32_t, const String8&) override { return mAnswer; }
    DrmConstraintsRecord* GetConstraints(int32_t, const String8& path, int32_t) override {
        return records() ? filled(new DrmConstraintsRecord(), path) : nullptr;
    }
    DrmMetadataRecord* GetMetadata(int32_t, const String8& path) override {
        return records() ? filled(new DrmMetadataRecord(), path) : nullptr;
    }
    bool CanHandle(int32_t, const String8&, const String8&) override { return mAnswer != 0; }
    // Type and MIME type are echoed from the decoded request, so info is dereferenced once records
    // are switched on. Without bit 8 the record carries a null data pointer.
    DrmInfoStatusRecord* ProcessInfo(int32_t, const DrmInfoRecord* info) override {
        if (!records()) return nullptr;
        return new DrmInfoStatusRecord(mAnswer, info->GetInfoType(), (mMode & 8) ? newBuffer(small()) : nullptr,
                                       info->GetMimeType());
    }
    DrmInfoRecord* AcquireInfo(int32_t, const DrmInfoRequestRecord* request) override {
        if (!records()) return nullptr;
        DrmDataBuffer* bytes = newBuffer(small());
        auto* info = new DrmInfoRecord(request->GetInfoType(), *bytes, request->GetMimeType());
        // Only the buffer object is deleted here, after the info record has been built from it;
        // the array is not freed by this method.
        delete bytes;
        info->Put(String8("count"), String8::format("%d", request->GetCount()));
        // An empty value next to a filled one makes the reply carry both kinds of attribute.
        info->Put(String8("empty"), String8());
        return info;
    }
    int32_t SaveRights(int32_t, const DrmRightsRecord&, const String8&, const String8&) override { return mAnswer; }
    String8 GetOriginalMimeType(int32_t, const String8& path) override { return path; }
    int32_t GetObjectType(int32_t, const String8&, const String8&) override { return mAnswer; }
    int32_t CheckRightsStatus(int32_t, const String8&, int32_t) override { return mAnswer; }
    int32_t ConsumeRights(int32_t, DrmDecryptHandle*, int32_t, bool) override { return mAnswer; }
    int32_t SetPlaybackStatus(int32_t, DrmDecryptHandle*, int32_t, int64_t) override { return mAnswer; }
    bool ValidateAction(int32_t, const String8&, int32_t, const DrmActionDescription&) override {
        return mAnswer != 0;
    }
    int32_t RemoveRights(int32_t, const String8&) override { return mAnswer; }
    int32_t RemoveAllRights(int32_t) override { return mAnswer; }
    int32_t OpenConvertSession(int32_t, const String8&) override { return mAnswer; }
    DrmConvertedStatusRecord* ConvertData(int32_t, int32_t, const DrmDataBuffer*) override { return converted(); }
    DrmConvertedStatusRecord* CloseConvertSession(int32_t, int32_t) override { return converted(); }
    int32_t GetAllSupportInfo(int32_t, int32_t* count, DrmPluginSupportInfo** array) override {
        // With records off, count and array stay as the caller set them, though the answer may
        // still be 0. Otherwise there are 1 to 4 entries: an answer of 6 gives 6 % 4 + 1 = 3. Only
        // the first entry is filled, and the others keep their default state.
        if (!records()) return mAnswer;
        *count = small() % 4 + 1;
        *array = new DrmPluginSupportInfo[*count];
        (*array)[0].AddMimeType(String8("application/x-fuzz"));
        (*array)[0].AddFileSuffix(String8(".fz"));
        (*array)[0].SetDescription(String8("fuzz"));
        return mAnswer;
    }
    DrmDecryptHandle* OpenDecryptSessionFd(int32_t, int, int64_t, int64_t) override { return handle(); }
    DrmDecryptHandle* OpenDecryptSessionUri(int32_t, const char*) override { return handle(); }
    int32_t CloseDecryptSession(int32_t, DrmDecryptHandle* h) override {
        // The handle changes owner only on success: an answer of 0 frees it here, and with any
        // other answer it is still the caller's to free.
        if (mAnswer == 0) delete h;
        return mAnswer;
    }
    int32_t InitDecryptUnit(int32_t, DrmDecryptHandle*, int32_t, const DrmDataBuffer*) override { return mAnswer; }
    // Reports success in both modes, so the serving side goes on to write the output. Either a new
    // record of 0 to 63 bytes takes the place of the one handed in, or that record stays and its
    // length is overwritten with the scripted answer, which may be negative or far too large.
    int32_t Decrypt(int32_t, DrmDecryptHandle*, int32_t, const DrmDataBuffer*, DrmDataBuffer** output,
                    DrmDataBuffer*) override {
        if (mMode & 4) {
            *output = newBuffer(small());
            allowed = (*output)->length;
        } else {
            // The room must be noted before the length is overwritten. With room for 16 bytes and
            // an answer of 100, allowed is 16 while the record claims 100.
            allowed = (*output)->length;
            (*output)->length = mAnswer;
        }
        return 0;
    }
    int32_t FinalizeDecryptUnit(int32_t, DrmDecryptHandle*, int32_t) override { return mAnswer; }
    // Fills the whole buffer, so a buffer shorter than count shows up as an overrun, then answers
    // a number that need not match count. count must not be negative, since the cast would turn it
    // into a huge size.
    int32_t ReadDecrypted(int32_t, DrmDecryptHandle*, void* buffer, int32_t count, int64_t) override {
        allowed = count;
        memset(buffer, 'p', static_cast<size_t>(count));
        return mAnswer;
    }

private:
    bool records() const { return (mMode & 2) != 0; }
    // The unsigned cast keeps the result within 0 to 63 for negative answers too: -1 becomes
    // 4294967295, and % 64 gives 63.
    int32_t small() const { return static_cast<int32_t>(static_cast<uint32_t>(mAnswer) % 64); }
    // Hands back the pointer it was given, so a record can be created, filled and returned in one
    // expression; ownership passes on to the caller.
    template <typename Record>
    Record* filled(Record* record, const String8& path) {
        record->Put(String8("path"), path);
        record->Put(String8("empty"), String8());
        return record;
    }
    // The answer serves as both the first and the last constructor argument, so the two numbers in
    // the reply are equal.
    DrmConvertedStatusRecord* converted() {
        if (!records()) return nullptr;
        return new DrmConvertedStatusRecord(mAnswer, (mMode & 8) ? newBuffer(small()) : nullptr, mAnswer);
    }
    // Each call allocates a new handle that the receiver must dispose of; CloseDecryptSession
    // above frees one when the answer is 0. decryptInfo is set only with bit 8, so handles are
    // sent both with and without it.
    DrmDecryptHandle* handle() {
        if (!records()) return nullptr;
        auto* h = new DrmDecryptHandle();
        h->decryptId = mAnswer;
        h->copyControl.add(1, mAnswer);
        h->extendedData.add(String8("k"), String8("v"));
        if (mMode & 8) h->decryptInfo = new DrmDecryptInfo{small()};
        return h;
    }

    const int32_t mAnswer;
    const int32_t mMode;
};

}  // namespace

// Splits the input into code, script and request body, runs one transaction on a fresh service,
// and then checks the reply of the two calls that return plain bytes. For other codes, or a failed
// status, the run itself is the test.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One byte of code and two four-byte script numbers; the request body after them may be empty.
    if (size < 9) return 0;
    const uint32_t code = data[0] % 33;
    const int32_t answer = le32(data + 1);
    const int32_t mode = le32(data + 5);
    Parcel request;
    if ((mode & 1) == 0) request.writeInterfaceToken(IDrmManagerService::descriptor);
    request.write(data + 9, size - 9);
    // Writing leaves the position at the end, so without the rewind the service would find nothing
    // to read.
    request.setDataPosition(0);

    // The strong reference keeps the service alive past the transaction, since allowed is read
    // from it afterwards.
    android::sp<ScriptedService> service = new ScriptedService(answer, mode);
    Parcel reply;
    const android::status_t status = service->transact(code, request, &reply, 0);
    if (status == android::NO_ERROR &&
        (code == IDrmManagerService::DRM_TXN_DECRYPT || code == IDrmManagerService::DRM_TXN_READ_DECRYPTED)) {
        reply.setDataPosition(0);
        const int32_t first = reply.readInt32();
        // Decrypt's reply has a result and then a byte count, while ReadDecrypted's single number
        // is both result and count.
        const int32_t n = code == IDrmManagerService::DRM_TXN_DECRYPT ? reply.readInt32() : first;
        // A zero or negative count means no bytes may follow. A count of 5 must leave exactly 8
        // bytes, padding included.
        const size_t written = n > 0 ? static_cast<size_t>(n) : 0;
        // Compared as signed 64-bit, because allowed is -1 until an operation sets it; bytes in a
        // reply whose operation never ran therefore abort as well.
        if (written > 0 && static_cast<int64_t>(written) > service->allowed) std::abort();
        // The bytes, padded to a whole word, end the reply.
        if (reply.dataAvail() != ((written + 3) & ~static_cast<size_t>(3))) std::abort();
    }
    return 0;
}
