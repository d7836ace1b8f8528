#ifndef ANDROIDHOST_BINDER_PARCEL_H
#define ANDROIDHOST_BINDER_PARCEL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/String16.h>
#include <utils/String8.h>

namespace android {

class IBinder;
class IPCThreadState;

namespace binder_host {
struct ParcelAccess;
}

// The container of a transaction's request or reply. Values are written one
// after another, each padded to 4 bytes; reading walks them in the same
// order. Reading past the end is defined: numbers read as 0, strings as
// empty, binders as null, file descriptors as BAD_TYPE, buffers as null.
class Parcel {
public:
    Parcel();
    ~Parcel();

    const uint8_t* data() const;
    size_t dataSize() const;
    size_t dataAvail() const;
    size_t dataPosition() const;
    size_t dataCapacity() const;

    status_t setDataSize(size_t size);
    // Any position is allowed; reads beyond the end find nothing.
    void setDataPosition(size_t pos) const;
    status_t setDataCapacity(size_t size);
    // Empties the parcel (closing the descriptors it owns).
    void freeData();
    status_t errorCheck() const { return mError; }

    // Interface token: a header word and the interface's descriptor.
    status_t writeInterfaceToken(const String16& interface);
    // Reads a token and answers whether it names the interface.
    bool enforceInterface(const String16& interface, IPCThreadState* threadState = nullptr) const;
    // enforceInterface against the binder's own descriptor.
    bool checkInterface(IBinder* binder) const;

    status_t write(const void* data, size_t len);
    void* writeInplace(size_t len);
    status_t writeInt32(int32_t val);
    status_t writeUint32(uint32_t val);
    status_t writeInt64(int64_t val);
    status_t writeUint64(uint64_t val);
    status_t writeFloat(float val);
    status_t writeDouble(double val);
    status_t writeBool(bool val);
    status_t writeCString(const char* str);
    status_t writeString8(const String8& str);
    status_t writeString16(const String16& str);
    status_t writeString16(const char16_t* str, size_t len);
    status_t writeStrongBinder(const sp<IBinder>& val);
    // The parcel keeps fd as it is (it closes it on destruction only when
    // takeOwnership); the receiving process gets its own descriptor.
    status_t writeFileDescriptor(int fd, bool takeOwnership = false);
    status_t writeDupFileDescriptor(int fd);

    status_t read(void* outData, size_t len) const;
    // A pointer to the next len bytes where they lie in the parcel, or null
    // when fewer are left.
    const void* readInplace(size_t len) const;
    int32_t readInt32() const;
    status_t readInt32(int32_t* pArg) const;
    uint32_t readUint32() const;
    status_t readUint32(uint32_t* pArg) const;
    int64_t readInt64() const;
    status_t readInt64(int64_t* pArg) const;
    uint64_t readUint64() const;
    status_t readUint64(uint64_t* pArg) const;
    float readFloat() const;
    double readDouble() const;
    bool readBool() const;
    const char* readCString() const;
    String8 readString8() const;
    status_t readString8(String8* pArg) const;
    String16 readString16() const;
    status_t readString16(String16* pArg) const;
    sp<IBinder> readStrongBinder() const;
    status_t readStrongBinder(sp<IBinder>* val) const;
    // The descriptor stays owned by the parcel: dup it to keep it.
    int readFileDescriptor() const;

    // Number of binders and descriptors the parcel carries.
    size_t objectsCount() const { return mObjects.size(); }

private:
    friend struct binder_host::ParcelAccess;

    Parcel(const Parcel&) = delete;
    Parcel& operator=(const Parcel&) = delete;

    struct Object {
        enum Kind : uint32_t { BINDER = 1, FD = 2 } kind;
        sp<IBinder> binder;
        int fd;
        bool ownsFd;
    };

    uint8_t* grow(size_t len);
    template <typename T> status_t writeAligned(T val);
    template <typename T> status_t readAligned(T* out) const;
    template <typename T> T readAligned() const;
    status_t writeObject(uint32_t type, uint32_t index);
    // Reads an object word pair; answers the index of an object of the kind,
    // or -1.
    ssize_t readObject(uint32_t wantType) const;
    void closeOwnedFds();

    std::vector<uint8_t> mData;
    mutable size_t mDataPos;
    std::vector<Object> mObjects;
    status_t mError;
};

}  // namespace android

#endif
