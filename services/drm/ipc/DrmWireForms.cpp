/*
 * Lays out the service's records as parcel data and rebuilds them. Writers and readers must agree
 * field by field, since nothing in a parcel names what comes next. A reader takes a count or
 * length first, compares it with the bytes left, and only then loops, allocates or points into the
 * parcel. In the status forms absence is shown by the parcel ending: an empty reply is a null
 * record, and one that stops after the fixed fields has no data buffer.
 */
#include "ipc/DrmWireForms.h"

#include <cstring>
#include <new>

namespace drm {

using android::Parcel;
using android::String8;

namespace {

// A count of entries each at least four bytes long.
bool countFits(const Parcel& parcel, int32_t n) {
    // Dividing the bytes left avoids the overflow that multiplying n could bring. With 40 bytes
    // left, 10 entries pass and 11 are refused. For longer entries the bound is loose, but it
    // still limits loops and allocations before an entry is read.
    return n >= 0 && static_cast<size_t>(n) <= parcel.dataAvail() / 4;
}

// Suffixes and mime types share one layout, so the flag only picks the list that receives the
// items. A false answer can leave some items already added; ReadSupportInfos then drops the whole
// array.
bool readList(const Parcel& parcel, DrmPluginSupportInfo* info, bool suffixes) {
    const int32_t n = parcel.readInt32();
    if (!countFits(parcel, n)) return false;
    for (int32_t i = 0; i < n; ++i) {
        const String8 item = parcel.readString8();
        if (suffixes) {
            info->AddFileSuffix(item);
        } else {
            info->AddMimeType(item);
        }
    }
    return parcel.errorCheck() == android::NO_ERROR;
}

// A status reply's data, present only when the reply goes on; false for a
// reply that cannot be read.
bool readTrailingBlock(const Parcel& parcel, DrmDataBuffer** out) {
    *out = nullptr;
    // Tested before the length, since a bad parcel with nothing left would otherwise pass as a
    // status without data.
    if (parcel.errorCheck() != android::NO_ERROR) return false;
    if (parcel.dataAvail() == 0) return true;
    auto* data = new DrmDataBuffer();
    if (!ReadBlockCopy(parcel, data)) {
        // ReadBlockCopy never fails with an array in hand, so deleting the buffer object is
        // enough.
        delete data;
        return false;
    }
    *out = data;
    return true;
}

// The count is not checked against the items: it must equal what the iterator yields, or the
// reader loses its place.
void writeList(Parcel* parcel, DrmKeyIterator items, int32_t count) {
    parcel->writeInt32(count);
    while (items.HasNext()) parcel->writeString8(items.Next());
}

}  // namespace

void WriteBlock(Parcel* parcel, const DrmDataBuffer& buffer) {
    parcel->writeInt32(buffer.length);
    // Parcel pads written bytes to a multiple of four: a block of 5 takes 4 bytes for the length
    // and 8 for the data, while the length still says 5.
    if (buffer.length > 0 && buffer.data != nullptr) parcel->write(buffer.data, static_cast<size_t>(buffer.length));
}

// The result borrows the parcel's memory: it must not be freed and is good only as long as the
// parcel is.
bool ReadBlockInPlace(const Parcel& parcel, DrmDataBuffer* out) {
    const int32_t n = parcel.readInt32();
    if (n < 0 || static_cast<size_t>(n) > parcel.dataAvail()) return false;
    out->length = n;
    // An empty block skips readInplace, so null data with length 0 is a success and null with a
    // positive length is a failure.
    out->data = n == 0 ? nullptr : static_cast<char*>(const_cast<void*>(parcel.readInplace(static_cast<size_t>(n))));
    return n == 0 || out->data != nullptr;
}

bool ReadBlockCopy(const Parcel& parcel, DrmDataBuffer* out) {
    DrmDataBuffer inPlace;
    if (!ReadBlockInPlace(parcel, &inPlace)) return false;
    out->length = inPlace.length;
    // Cleared before the allocation, so a caller never sees a stale pointer if that fails, though
    // the length is already set.
    out->data = nullptr;
    if (inPlace.length == 0) return true;
    out->data = new (std::nothrow) char[inPlace.length];
    if (out->data == nullptr) return false;
    memcpy(out->data, inPlace.data, static_cast<size_t>(inPlace.length));
    return true;
}

// An empty text and the four letters NULL are the same on the wire; both come back as the empty
// text.
String8 ReadNullable(const Parcel& parcel) {
    const String8 s = parcel.readString8();
    return s == "NULL" ? String8() : s;
}

void WriteNullable(Parcel* parcel, const String8& text) {
    parcel->writeString8(text.isEmpty() ? String8("NULL") : text);
}

void WriteKeyValues(Parcel* parcel, const DrmTextMapRecord& record) {
    parcel->writeInt32(record.GetCount());
    DrmKeyIterator keys = record.Keys();
    while (keys.HasNext()) {
        const String8 key = keys.Next();
        parcel->writeString8(key);
        const char* value = record.GetValue(&key);
        if (value == nullptr) {
            parcel->writeInt32(0);
            continue;
        }
        // The value "abc" travels as length 4 and an empty value as length 1, which keeps it apart
        // from an absent one at length 0.
        const size_t len = strlen(value) + 1;
        parcel->writeInt32(static_cast<int32_t>(len));
        parcel->write(value, len);
    }
}

// Entries read before a failure stay in the record, so a caller must discard it when the answer is
// false.
bool ReadKeyValues(const Parcel& parcel, DrmTextMapRecord* record) {
    const int32_t n = parcel.readInt32();
    if (!countFits(parcel, n)) return false;
    for (int32_t i = 0; i < n; ++i) {
        const String8 key = parcel.readString8();
        const int32_t len = parcel.readInt32();
        if (len < 0 || static_cast<size_t>(len) > parcel.dataAvail()) return false;
        // Length 0 becomes the empty text without touching the parcel, so absent and empty values
        // look alike after reading.
        const char* chars = len == 0 ? "" : static_cast<const char*>(parcel.readInplace(static_cast<size_t>(len)));
        if (chars == nullptr) return false;
        // The terminating zero is part of the length; a value is its
        // characters up to the first zero.
        record->Put(key, String8(chars, len == 0 ? 0 : strnlen(chars, static_cast<size_t>(len))));
    }
    return parcel.errorCheck() == android::NO_ERROR;
}

void WriteHandle(Parcel* parcel, const DrmDecryptHandle& handle) {
    parcel->writeInt32(handle.decryptId);
    parcel->writeString8(handle.mimeType);
    parcel->writeInt32(handle.decryptApiType);
    parcel->writeInt32(handle.status);
    parcel->writeInt32(static_cast<int32_t>(handle.copyControl.size()));
    for (size_t i = 0; i < handle.copyControl.size(); ++i) {
        parcel->writeInt32(handle.copyControl.keyAt(i));
        parcel->writeInt32(handle.copyControl.valueAt(i));
    }
    parcel->writeInt32(static_cast<int32_t>(handle.extendedData.size()));
    for (size_t i = 0; i < handle.extendedData.size(); ++i) {
        parcel->writeString8(handle.extendedData.keyAt(i));
        parcel->writeString8(handle.extendedData.valueAt(i));
    }
    // The info length ends the form, with -1 for no info, so that an info of length 0 can still be
    // told from none.
    parcel->writeInt32(handle.decryptInfo ? handle.decryptInfo->decryptBufferLength : -1);
}

bool ReadHandle(const Parcel& parcel, DrmDecryptHandle* handle) {
    if (parcel.dataAvail() == 0) return true;
    handle->decryptId = parcel.readInt32();
    handle->mimeType = parcel.readString8();
    handle->decryptApiType = parcel.readInt32();
    handle->status = parcel.readInt32();
    const int32_t n = parcel.readInt32();
    if (!countFits(parcel, n)) return false;
    for (int32_t i = 0; i < n; ++i) {
        // The key is read into a local first because C++ does not fix the order in which arguments
        // are evaluated; two reads inside add() could swap key and value.
        const int32_t key = parcel.readInt32();
        handle->copyControl.add(key, parcel.readInt32());
    }
    const int32_t m = parcel.readInt32();
    if (!countFits(parcel, m)) return false;
    for (int32_t i = 0; i < m; ++i) {
        const String8 key = parcel.readString8();
        handle->extendedData.add(key, parcel.readString8());
    }
    const int32_t infoLength = parcel.readInt32();
    if (infoLength != -1) {
        // Any info the handle already holds is freed before the new one takes its place.
        delete handle->decryptInfo;
        handle->decryptInfo = new DrmDecryptInfo{infoLength};
    }
    return parcel.errorCheck() == android::NO_ERROR;
}

void WriteInfoStatus(Parcel* parcel, const DrmInfoStatusRecord& status) {
    parcel->writeInt32(status.statusCode);
    parcel->writeInt32(status.infoType);
    parcel->writeString8(status.mimeType);
    // The block has no presence flag, so it must stay the last field: anything written after it
    // would be read as a block when data is null.
    if (status.data != nullptr) WriteBlock(parcel, *status.data);
}

DrmInfoStatusRecord* ReadInfoStatus(const Parcel& parcel) {
    if (parcel.dataAvail() == 0) return nullptr;
    const int32_t code = parcel.readInt32();
    const int32_t type = parcel.readInt32();
    const String8 mime = parcel.readString8();
    DrmDataBuffer* data = nullptr;
    // A damaged reply also ends as null, so callers cannot tell it from a null record.
    if (!readTrailingBlock(parcel, &data)) return nullptr;
    return new DrmInfoStatusRecord(code, type, data, mime);
}

void WriteConvertedStatus(Parcel* parcel, const DrmConvertedStatusRecord& status) {
    parcel->writeInt32(status.statusCode);
    parcel->writeInt64(status.offset);
    if (status.convertedData != nullptr) WriteBlock(parcel, *status.convertedData);
}

DrmConvertedStatusRecord* ReadConvertedStatus(const Parcel& parcel) {
    if (parcel.dataAvail() == 0) return nullptr;
    const int32_t code = parcel.readInt32();
    const int64_t offset = parcel.readInt64();
    DrmDataBuffer* data = nullptr;
    if (!readTrailingBlock(parcel, &data)) return nullptr;
    return new DrmConvertedStatusRecord(code, data, static_cast<int32_t>(offset));
}

void WriteSupportInfos(Parcel* parcel, const DrmPluginSupportInfo* infos, int32_t count) {
    parcel->writeInt32(count);
    for (int32_t i = 0; i < count; ++i) {
        // Suffixes go before mime types, the order in which ReadSupportInfos calls readList. With
        // a count of 0 the array is not touched and may be null.
        writeList(parcel, infos[i].FileSuffixes(), infos[i].GetFileSuffixCount());
        writeList(parcel, infos[i].MimeTypes(), infos[i].GetMimeTypeCount());
        parcel->writeString8(infos[i].GetDescription());
    }
}

bool ReadSupportInfos(const Parcel& parcel, int32_t* count, DrmPluginSupportInfo** infos) {
    *count = 0;
    *infos = nullptr;
    const int32_t n = parcel.readInt32();
    if (!countFits(parcel, n)) return false;
    if (n == 0) return true;
    auto* array = new (std::nothrow) DrmPluginSupportInfo[n];
    if (array == nullptr) return false;
    for (int32_t i = 0; i < n; ++i) {
        // The outputs are set only after the last entry, so a failure part way frees the array and
        // leaves the caller with count 0 and null.
        if (!readList(parcel, &array[i], true) || !readList(parcel, &array[i], false)) {
            delete[] array;
            return false;
        }
        array[i].SetDescription(parcel.readString8());
    }
    *count = n;
    *infos = array;
    return true;
}

void WipeAndFree(char* bytes, int32_t size) {
    if (bytes == nullptr) return;
    // Writing through a volatile pointer keeps the compiler from dropping the zeroing as useless
    // just before delete[]. The array must come from new[], and size must not exceed its length.
    volatile char* p = bytes;
    for (int32_t i = 0; i < size; ++i) p[i] = 0;
    delete[] bytes;
}

}  // namespace drm
