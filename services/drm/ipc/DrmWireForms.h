#ifndef DRM_IPC_DRMWIREFORMS_H
#define DRM_IPC_DRMWIREFORMS_H

#include <cstdint>

#include <binder/Parcel.h>
#include <utils/String8.h>

#include "records/DrmConvertedStatusRecord.h"
#include "records/DrmDataBuffer.h"
#include "records/DrmDecryptHandle.h"
#include "records/DrmInfoRecord.h"
#include "records/DrmInfoRequestRecord.h"
#include "records/DrmInfoStatusRecord.h"
#include "records/DrmPluginSupportInfo.h"
#include "records/DrmTextMap.h"

// The parcel forms both sides of "drm.IDrmManagerService" write and read.
// Every reader checks each count and length against what the parcel really
// holds and answers false when it cannot be there.
namespace drm {

// Byte block: i32 n, then n bytes (none when n <= 0).
void WriteBlock(android::Parcel* parcel, const DrmDataBuffer& buffer);
// A block left where it lies in the parcel.
bool ReadBlockInPlace(const android::Parcel& parcel, DrmDataBuffer* out);
// A block copied into a new[] array (null for an empty block).
bool ReadBlockCopy(const android::Parcel& parcel, DrmDataBuffer* out);

// "NULL" stands for the empty text.
android::String8 ReadNullable(const android::Parcel& parcel);
void WriteNullable(android::Parcel* parcel, const android::String8& text);

// Attribute list: i32 n, then n times (key, value), an empty value as "NULL".
template <typename Record>
void WriteAttributes(android::Parcel* parcel, const Record& record) {
    parcel->writeInt32(record.GetCount());
    DrmKeyIterator keys = record.Keys();
    while (keys.HasNext()) {
        const android::String8 key = keys.Next();
        parcel->writeString8(key);
        WriteNullable(parcel, record.Get(key));
    }
}
template <typename Record>
bool ReadAttributes(const android::Parcel& parcel, Record* record) {
    const int32_t n = parcel.readInt32();
    if (n < 0 || static_cast<size_t>(n) > parcel.dataAvail()) return false;
    for (int32_t i = 0; i < n; ++i) {
        const android::String8 key = parcel.readString8();
        record->Put(key, ReadNullable(parcel));
    }
    return parcel.errorCheck() == android::NO_ERROR;
}

// Key/value reply list of a constraints or metadata record: each value's
// characters with their terminating zero, an absent value as length 0.
void WriteKeyValues(android::Parcel* parcel, const DrmTextMapRecord& record);
bool ReadKeyValues(const android::Parcel& parcel, DrmTextMapRecord* record);

// Handle form. Reading from a parcel with nothing left keeps the defaults.
void WriteHandle(android::Parcel* parcel, const DrmDecryptHandle& handle);
bool ReadHandle(const android::Parcel& parcel, DrmDecryptHandle* handle);

// Info status reply; the data buffer and its bytes go with the record.
void WriteInfoStatus(android::Parcel* parcel, const DrmInfoStatusRecord& status);
DrmInfoStatusRecord* ReadInfoStatus(const android::Parcel& parcel);

// Converted status reply (the offset travels as i64); the converted data
// and its bytes go with the record.
void WriteConvertedStatus(android::Parcel* parcel, const DrmConvertedStatusRecord& status);
DrmConvertedStatusRecord* ReadConvertedStatus(const android::Parcel& parcel);

// Support info list: i32 count, then suffixes, mime types and description.
void WriteSupportInfos(android::Parcel* parcel, const DrmPluginSupportInfo* infos, int32_t count);
// A new[] array, or null for none; false for a list that cannot be there.
bool ReadSupportInfos(const android::Parcel& parcel, int32_t* count, DrmPluginSupportInfo** infos);

// Plain bytes never outlive their use in memory.
void WipeAndFree(char* bytes, int32_t size);

}  // namespace drm

#endif
