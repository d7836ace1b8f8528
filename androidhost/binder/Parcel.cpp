/*
 * A Parcel is a byte buffer with one shared read and write position, plus a side table of binders
 * and file descriptors that the bytes refer to by index. Values are padded to four bytes: writes
 * go through grow, and reads check what is left before they move the position. ParcelAccess turns
 * the side table into wire objects for sending and rebuilds it from a received frame. A descriptor
 * is closed with the parcel only if its table entry owns it.
 */
#include <binder/Parcel.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <binder/BpBinder.h>
#include <binder/IBinder.h>

#include "Runtime.h"

namespace android {

namespace {

// Object words in the data: a type word, then the object's index.
constexpr uint32_t kTypeBinder = 0x73622a85;
constexpr uint32_t kTypeNullBinder = 0x6e622a85;
constexpr uint32_t kTypeFd = 0x66642a85;

// Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
constexpr size_t pad4(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

}  // namespace

Parcel::Parcel() : mDataPos(0), mError(NO_ERROR) {}

Parcel::~Parcel() { closeOwnedFds(); }

void Parcel::closeOwnedFds() {
    for (Object& o : mObjects) {
        if (o.kind == Object::FD && o.ownsFd && o.fd >= 0) {
            ::close(o.fd);
            // Marking the entry keeps a second pass from closing a number that the system may have
            // given to another file since.
            o.fd = -1;
        }
    }
}

const uint8_t* Parcel::data() const { return mData.data(); }
size_t Parcel::dataSize() const { return mData.size(); }
size_t Parcel::dataAvail() const { return mDataPos < mData.size() ? mData.size() - mDataPos : 0; }
size_t Parcel::dataPosition() const { return mDataPos; }
size_t Parcel::dataCapacity() const { return mData.capacity(); }

status_t Parcel::setDataSize(size_t size) {
    mData.resize(size);
    if (mDataPos > size) mDataPos = size;
    return NO_ERROR;
}

// The position may lie past the end: dataAvail then reports 0, and the next write pulls it back to
// the end.
void Parcel::setDataPosition(size_t pos) const { mDataPos = pos; }

status_t Parcel::setDataCapacity(size_t size) {
    if (size > mData.capacity()) mData.reserve(size);
    return NO_ERROR;
}

void Parcel::freeData() {
    // This must come before the table is cleared, since the entries are the record of which
    // descriptors to close.
    closeOwnedFds();
    mObjects.clear();
    mData.clear();
    mDataPos = 0;
    mError = NO_ERROR;
}

uint8_t* Parcel::grow(size_t len) {
    // Writing happens at the position, as reading does; past the end the
    // parcel grows.
    const size_t padded = pad4(len);
    if (mDataPos > mData.size()) mDataPos = mData.size();
    if (mDataPos + padded > mData.size()) mData.resize(mDataPos + padded);
    uint8_t* p = mData.data() + mDataPos;
    // The padding is zeroed so that no stale bytes are sent. Writing 5 bytes at position 4 fills 4
    // to 8, clears 9 to 11 and leaves the position at 12.
    if (padded > len) std::memset(p + len, 0, padded - len);
    mDataPos += padded;
    return p;
}

template <typename T>
status_t Parcel::writeAligned(T val) {
    std::memcpy(grow(sizeof(T)), &val, sizeof(T));
    return NO_ERROR;
}

template <typename T>
status_t Parcel::readAligned(T* out) const {
    // Short data yields a zero value and leaves the position where it was. The overload that
    // returns the value drops the status, so its callers cannot tell this from a real zero.
    if (dataAvail() < sizeof(T)) {
        *out = T();
        return NOT_ENOUGH_DATA;
    }
    // Copied bytewise because the position is a multiple of four at best, which is not enough
    // alignment for an 8-byte type.
    std::memcpy(out, mData.data() + mDataPos, sizeof(T));
    mDataPos += pad4(sizeof(T));
    return NO_ERROR;
}

template <typename T>
T Parcel::readAligned() const {
    T v;
    readAligned(&v);
    return v;
}

status_t Parcel::write(const void* data, size_t len) {
    if (len > INT32_MAX) return BAD_VALUE;
    void* p = writeInplace(len);
    if (p == nullptr) return BAD_VALUE;
    if (len > 0) std::memcpy(p, data, len);
    return NO_ERROR;
}

// The pointer leads into the parcel's own buffer, so it must be filled before the next write,
// which may move that buffer.
void* Parcel::writeInplace(size_t len) {
    if (len > INT32_MAX) return nullptr;
    return grow(len);
}

status_t Parcel::writeInt32(int32_t val) { return writeAligned(val); }
status_t Parcel::writeUint32(uint32_t val) { return writeAligned(val); }
status_t Parcel::writeInt64(int64_t val) { return writeAligned(val); }
status_t Parcel::writeUint64(uint64_t val) { return writeAligned(val); }
status_t Parcel::writeFloat(float val) { return writeAligned(val); }
status_t Parcel::writeDouble(double val) { return writeAligned(val); }
status_t Parcel::writeBool(bool val) { return writeInt32(val ? 1 : 0); }

status_t Parcel::writeCString(const char* str) {
    if (str == nullptr) return BAD_VALUE;
    return write(str, std::strlen(str) + 1);
}

status_t Parcel::writeString8(const String8& str) {
    writeInt32(static_cast<int32_t>(str.size()));
    // The characters and their terminating zero.
    return write(str.string(), str.size() + 1);
}

status_t Parcel::writeString16(const String16& str) { return writeString16(str.string(), str.size()); }

status_t Parcel::writeString16(const char16_t* str, size_t len) {
    // A null string is a lone length of -1, without characters or terminator; readString16 reports
    // it as BAD_VALUE.
    if (str == nullptr) return writeInt32(-1);
    // The largest length let through is 1073741822, which needs 2147483646 bytes with its
    // terminator. That is within writeInplace's limit, so the pointer below is not null.
    if (len > INT32_MAX / 2 - 1) return BAD_VALUE;
    writeInt32(static_cast<int32_t>(len));
    const size_t bytes = len * sizeof(char16_t);
    uint8_t* p = static_cast<uint8_t*>(writeInplace(bytes + sizeof(char16_t)));
    std::memcpy(p, str, bytes);
    std::memset(p + bytes, 0, sizeof(char16_t));
    return NO_ERROR;
}

status_t Parcel::writeObject(uint32_t type, uint32_t index) {
    writeUint32(type);
    return writeUint32(index);
}

status_t Parcel::writeStrongBinder(const sp<IBinder>& val) {
    // Null takes the same 8 bytes as a real binder but no table entry, so the values after it stay
    // in place for the reader.
    if (val == nullptr) return writeObject(kTypeNullBinder, 0);
    Object o{Object::BINDER, val, -1, false};
    mObjects.push_back(o);
    // The index is that of the entry just pushed: 0 for the first object, 1 for the second.
    return writeObject(kTypeBinder, static_cast<uint32_t>(mObjects.size() - 1));
}

// With takeOwnership the parcel closes fd later; without it the caller must keep fd open for as
// long as the parcel is used. A negative fd is refused before anything is recorded.
status_t Parcel::writeFileDescriptor(int fd, bool takeOwnership) {
    if (fd < 0) return BAD_VALUE;
    Object o{Object::FD, nullptr, fd, takeOwnership};
    mObjects.push_back(o);
    return writeObject(kTypeFd, static_cast<uint32_t>(mObjects.size() - 1));
}

status_t Parcel::writeDupFileDescriptor(int fd) {
    const int dupFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dupFd < 0) return -errno;
    const status_t err = writeFileDescriptor(dupFd, true);
    // The parcel did not take the duplicate, so it is closed here or it would leak.
    if (err != NO_ERROR) ::close(dupFd);
    return err;
}

status_t Parcel::writeInterfaceToken(const String16& interface) {
    // The header word stands where the platform keeps its strict-mode policy.
    writeInt32(0);
    return writeString16(interface);
}

// Consumes the header word and the name that writeInterfaceToken wrote, which leaves the position
// at the first argument. It must therefore run before the arguments are read.
bool Parcel::enforceInterface(const String16& interface, IPCThreadState*) const {
    readInt32();
    if (dataAvail() < sizeof(int32_t)) return false;
    String16 str;
    if (readString16(&str) != NO_ERROR) return false;
    return str == interface;
}

bool Parcel::checkInterface(IBinder* binder) const {
    if (binder == nullptr) return false;
    return enforceInterface(binder->getInterfaceDescriptor());
}

status_t Parcel::read(void* outData, size_t len) const {
    const void* p = readInplace(len);
    if (p == nullptr) return NOT_ENOUGH_DATA;
    if (len > 0) std::memcpy(outData, p, len);
    return NO_ERROR;
}

const void* Parcel::readInplace(size_t len) const {
    const size_t avail = dataAvail();
    if (len > avail) return nullptr;
    const size_t padded = pad4(len);
    // The padding has to be present too: 5 bytes with only 6 left fail, and the position does not
    // move.
    if (padded > avail) return nullptr;
    const void* p = mData.data() + mDataPos;
    mDataPos += padded;
    return p;
}

int32_t Parcel::readInt32() const { return readAligned<int32_t>(); }
status_t Parcel::readInt32(int32_t* pArg) const { return readAligned(pArg); }
uint32_t Parcel::readUint32() const { return readAligned<uint32_t>(); }
status_t Parcel::readUint32(uint32_t* pArg) const { return readAligned(pArg); }
int64_t Parcel::readInt64() const { return readAligned<int64_t>(); }
status_t Parcel::readInt64(int64_t* pArg) const { return readAligned(pArg); }
uint64_t Parcel::readUint64() const { return readAligned<uint64_t>(); }
status_t Parcel::readUint64(uint64_t* pArg) const { return readAligned(pArg); }
float Parcel::readFloat() const { return readAligned<float>(); }
double Parcel::readDouble() const { return readAligned<double>(); }
bool Parcel::readBool() const { return readInt32() != 0; }

const char* Parcel::readCString() const {
    const size_t avail = dataAvail();
    if (avail == 0) return nullptr;
    const char* s = reinterpret_cast<const char*>(mData.data() + mDataPos);
    const void* nul = std::memchr(s, 0, avail);
    // The search stops at the end of the data, so an unterminated string gives null instead of a
    // read past the buffer.
    if (nul == nullptr) return nullptr;
    const size_t len = static_cast<size_t>(static_cast<const char*>(nul) - s);
    readInplace(len + 1);
    return s;
}

status_t Parcel::readString8(String8* pArg) const {
    const size_t start = mDataPos;
    int32_t len = 0;
    if (readInt32(&len) != NO_ERROR || len < 0) {
        pArg->clear();
        // readInt32 stores 0 when data runs out, so a negative len here was really in the parcel.
        return len < 0 ? BAD_VALUE : NOT_ENOUGH_DATA;
    }
    const char* s = static_cast<const char*>(readInplace(static_cast<size_t>(len) + 1));
    if (s == nullptr || s[len] != '\0') {
        // A broken string moves the position to the end, or leaves it if already beyond, so that
        // later reads fail rather than take its bytes for other values.
        mDataPos = start > mData.size() ? start : mData.size();
        pArg->clear();
        return NOT_ENOUGH_DATA;
    }
    pArg->setTo(s, static_cast<size_t>(len));
    return NO_ERROR;
}

String8 Parcel::readString8() const {
    String8 s;
    readString8(&s);
    return s;
}

status_t Parcel::readString16(String16* pArg) const {
    const size_t start = mDataPos;
    int32_t len = 0;
    if (readInt32(&len) != NO_ERROR || len < 0) {
        pArg->setTo(u"", 0);
        return len < 0 ? BAD_VALUE : NOT_ENOUGH_DATA;
    }
    const size_t units = static_cast<size_t>(len) + 1;
    // Dividing what is left avoids multiplying an untested length. For len 3, units is 4 and 8
    // bytes must remain.
    if (units > dataAvail() / sizeof(char16_t)) {
        mDataPos = start > mData.size() ? start : mData.size();
        pArg->setTo(u"", 0);
        return NOT_ENOUGH_DATA;
    }
    const uint8_t* p = static_cast<const uint8_t*>(readInplace(units * sizeof(char16_t)));
    // Still possible after the test above, because of padding: len 2 needs 6 bytes, but
    // readInplace wants 8.
    if (p == nullptr) {
        mDataPos = start > mData.size() ? start : mData.size();
        pArg->setTo(u"", 0);
        return NOT_ENOUGH_DATA;
    }
    std::u16string tmp(static_cast<size_t>(len), u'\0');
    std::memcpy(&tmp[0], p, static_cast<size_t>(len) * sizeof(char16_t));
    pArg->setTo(tmp.data(), tmp.size());
    return NO_ERROR;
}

String16 Parcel::readString16() const {
    String16 s;
    readString16(&s);
    return s;
}

// Returns a table index, or -1 on a mismatch. Once both words are read the position stays behind
// them, even if the object is refused.
ssize_t Parcel::readObject(uint32_t wantType) const {
    if (dataAvail() < 8) {
        mDataPos = mData.size() > mDataPos ? mData.size() : mDataPos;
        return -1;
    }
    const uint32_t type = readUint32();
    const uint32_t index = readUint32();
    if (type != wantType || index >= mObjects.size()) return -1;
    const Object& o = mObjects[index];
    // The type word comes from the data, so it is checked against the entry itself: a binder word
    // that points at a descriptor is refused, and the reverse.
    if ((wantType == kTypeBinder) != (o.kind == Object::BINDER)) return -1;
    return static_cast<ssize_t>(index);
}

sp<IBinder> Parcel::readStrongBinder() const {
    sp<IBinder> b;
    readStrongBinder(&b);
    return b;
}

status_t Parcel::readStrongBinder(sp<IBinder>* val) const {
    if (dataAvail() >= 8) {
        uint32_t type;
        std::memcpy(&type, mData.data() + mDataPos, sizeof type);
        // Null is looked for first because it is a valid value, returned with NO_ERROR, while
        // readObject would refuse its type word.
        if (type == kTypeNullBinder) {
            mDataPos += 8;
            val->clear();
            return NO_ERROR;
        }
    }
    const ssize_t i = readObject(kTypeBinder);
    if (i < 0) {
        val->clear();
        return BAD_TYPE;
    }
    *val = mObjects[static_cast<size_t>(i)].binder;
    return NO_ERROR;
}

int Parcel::readFileDescriptor() const {
    const ssize_t i = readObject(kTypeFd);
    if (i < 0) return BAD_TYPE;
    // The parcel keeps its ownership: a caller that needs an owned descriptor beyond the parcel's
    // life must duplicate it.
    return mObjects[static_cast<size_t>(i)].fd;
}

namespace binder_host {

status_t ParcelAccess::toWire(const Parcel& p, pid_t recipient, std::vector<WireObject>* objects,
                              std::vector<int>* fds) {
    objects->clear();
    fds->clear();
    // The limits are tested before the main loop, so an oversized parcel is refused before any
    // binder is exported.
    if (p.mObjects.size() > kMaxObjects) return BAD_VALUE;
    size_t fdCount = 0;
    for (const Parcel::Object& o : p.mObjects) {
        if (o.kind == Parcel::Object::FD) ++fdCount;
    }
    if (fdCount > kMaxFds) return BAD_VALUE;
    if (p.mData.size() > kMaxDataSize) return BAD_VALUE;
    objects->reserve(p.mObjects.size());
    for (const Parcel::Object& o : p.mObjects) {
        WireObject w;
        w.kind = o.kind == Parcel::Object::FD ? kWireFd : kWireBinder;
        if (o.kind == Parcel::Object::FD) {
            // Only the number is passed on, so the parcel must stay alive until the frame is sent.
            // The order of fds follows the order of the descriptor objects, which fromWire relies
            // on.
            fds->push_back(o.fd);
        } else if (BpBinder* remote = o.binder->remoteBinder()) {
            // A proxy is sent as its owner's endpoint and token, so the recipient is pointed at
            // the owner and not at this process.
            w.endpoint = remote->endpoint();
            w.token = remote->token();
            remote->mForwarded.store(true);
        } else {
            const status_t err = Runtime::get().exportBinder(o.binder, recipient, &w.endpoint, &w.token);
            if (err != NO_ERROR) return err;
        }
        objects->push_back(std::move(w));
    }
    return NO_ERROR;
}

void ParcelAccess::swapData(Parcel* p, std::vector<uint8_t>* bytes) { p->mData.swap(*bytes); }

// Takes over the frame's bytes and descriptors. The frame must hold one descriptor for each
// descriptor object, in the same order.
status_t ParcelAccess::fromWire(Parcel* p, Frame& f) {
    p->freeData();
    p->mData.swap(f.data);
    p->mObjects.reserve(f.objects.size());
    size_t nextFd = 0;
    for (const WireObject& w : f.objects) {
        Parcel::Object o{Parcel::Object::FD, nullptr, -1, false};
        if (w.kind == kWireFd) {
            o.fd = f.fds[nextFd];
            // Ownership moves to the parcel; clearing the frame's slot leaves a single owner to
            // close the descriptor.
            f.fds[nextFd] = -1;
            o.ownsFd = true;
            ++nextFd;
        } else {
            o.kind = Parcel::Object::BINDER;
            o.binder = Runtime::get().resolve(w.endpoint, w.token, true);
        }
        p->mObjects.push_back(std::move(o));
    }
    p->mDataPos = 0;
    return NO_ERROR;
}

}  // namespace binder_host

}  // namespace android
