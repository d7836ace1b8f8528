// drm_request: a small client of "drm.drmManager" for the demo.
//   drm_request --check            exit 0 when the service is registered
//   drm_request [--uid N] [--text T]
//                                  allocate an id, open a decrypt session,
//                                  decrypt T (sent XOR 0x5a), read, close
//   drm_request [--uid N] --wipe   ask every plug-in to remove all rights
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <binder/IServiceManager.h>
#include <binder/Parcel.h>

namespace {

using android::Parcel;
using android::String16;
using android::String8;

enum { ALLOCATE = 1, ATTACH = 3, REMOVE_ALL_RIGHTS = 20, OPEN_URI = 26, CLOSE_DECRYPT = 27, DECRYPT = 29 };

android::sp<android::IBinder> gService;

android::status_t call(uint32_t code, Parcel& data, Parcel* reply) {
    return gService->transact(code, data, reply);
}

Parcel* request(Parcel& p) {
    p.writeInterfaceToken(String16("drm.IDrmManagerService"));
    return &p;
}

void writeHandle(Parcel& p, int32_t decryptId) {
    p.writeInt32(decryptId);
    p.writeString8(String8());
    for (int i = 0; i < 4; ++i) p.writeInt32(0);
    p.writeInt32(-1);
}

int32_t allocate() {
    Parcel data, reply, none;
    request(data)->writeInt32(0);
    call(ALLOCATE, data, &reply);
    const int32_t id = reply.readInt32();
    Parcel attach;
    request(attach)->writeInt32(id);
    call(ATTACH, attach, &none);
    return id;
}

int roundTrip(const std::string& text) {
    const int32_t id = allocate();
    printf("unique id %d\n", id);
    Parcel open, opened;
    request(open)->writeInt32(id);
    open.writeString8(String8("file:///sdcard/movie.alp"));
    call(OPEN_URI, open, &opened);
    if (opened.dataSize() == 0) {
        printf("decrypt session refused (empty reply)\n");
        return 2;
    }
    const int32_t session = opened.readInt32();
    printf("decrypt session opened\n");
    std::string cipher = text;
    for (char& c : cipher) c = static_cast<char>(c ^ 0x5a);
    Parcel dec, plain;
    request(dec)->writeInt32(id);
    writeHandle(dec, session);
    dec.writeInt32(1);
    dec.writeInt32(static_cast<int32_t>(cipher.size()));
    dec.writeInt32(static_cast<int32_t>(cipher.size()));
    dec.write(cipher.data(), cipher.size());
    call(DECRYPT, dec, &plain);
    const int32_t status = plain.readInt32();
    const int32_t n = plain.readInt32();
    const char* bytes = n > 0 ? static_cast<const char*>(plain.readInplace(static_cast<size_t>(n))) : "";
    printf("decrypt status %d: \"%.*s\"\n", status, n > 0 ? n : 0, bytes);
    Parcel close, closed;
    request(close)->writeInt32(id);
    writeHandle(close, session);
    call(CLOSE_DECRYPT, close, &closed);
    printf("close status %d\n", closed.readInt32());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string text = "plain words";
    bool wipe = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--check") == 0) {
            return android::defaultServiceManager()->checkService(String16("drm.drmManager")) != nullptr ? 0 : 1;
        } else if (strcmp(argv[i], "--uid") == 0 && i + 1 < argc) {
            const uid_t uid = static_cast<uid_t>(strtoul(argv[++i], nullptr, 10));
            if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) {
                perror("setresuid");
                return 1;
            }
        } else if (strcmp(argv[i], "--text") == 0 && i + 1 < argc) {
            text = argv[++i];
        } else if (strcmp(argv[i], "--wipe") == 0) {
            wipe = true;
        } else {
            fprintf(stderr, "usage: drm_request --check | [--uid N] [--text T | --wipe]\n");
            return 1;
        }
    }
    gService = android::defaultServiceManager()->getService(String16("drm.drmManager"));
    if (gService == nullptr) {
        fprintf(stderr, "drm.drmManager is not registered\n");
        return 1;
    }
    if (!wipe) return roundTrip(text);
    Parcel data, reply;
    request(data)->writeInt32(allocate());
    call(REMOVE_ALL_RIGHTS, data, &reply);
    printf("remove all rights: %d\n", reply.readInt32());
    return 0;
}
