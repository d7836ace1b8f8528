// drm_request: a small client of "drm.drmManager" for the demo, speaking to
// the daemon through the manager's interface proxy.
//   drm_request --check            exit 0 when the service is registered
//   drm_request [--uid N] [--text T]
//                                  allocate an id, open a decrypt session,
//                                  decrypt T (sent XOR 0x5a), close
//   drm_request [--uid N] --wipe   ask every plug-in to remove all rights
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <binder/IServiceManager.h>

#include "ipc/IDrmManagerService.h"

namespace {

using android::String16;
using drm::DrmDataBuffer;
using drm::DrmDecryptHandle;
using drm::IDrmManagerService;

// The id has to be allocated first, because AttachClient takes it. Both the round trip and the
// wipe start here, so their later calls pass an id that is already attached.
int32_t allocate(IDrmManagerService& service) {
    const int32_t id = service.AllocateUniqueId(false);
    service.AttachClient(id);
    return id;
}

int roundTrip(IDrmManagerService& service, const std::string& text) {
    const int32_t id = allocate(service);
    printf("unique id %d\n", id);
    DrmDecryptHandle* handle = service.OpenDecryptSessionUri(id, "file:///sdcard/movie.alp");
    // A null handle ends the run with 2, which keeps a refused session apart from the 1 used for
    // bad arguments, a failed uid switch or a missing service.
    if (handle == nullptr) {
        printf("decrypt session refused (empty reply)\n");
        return 2;
    }
    printf("decrypt session opened\n");
    std::string cipher = text;
    // XOR is its own inverse, so applying 0x5a again restores the text: 'p' (0x70) is sent as
    // 0x2a, and 0x2a ^ 0x5a is 0x70.
    for (char& c : cipher) c = static_cast<char>(c ^ 0x5a);
    // Empty text still gets one byte of room, so data() points at real storage, while both buffers
    // are given length 0.
    std::vector<char> room(cipher.size() > 0 ? cipher.size() : 1);
    const DrmDataBuffer input(&cipher[0], static_cast<int32_t>(cipher.size()));
    DrmDataBuffer plain(room.data(), static_cast<int32_t>(cipher.size()));
    DrmDataBuffer* output = &plain;
    const int32_t status = service.Decrypt(id, handle, 1, &input, &output, nullptr);
    printf("decrypt status %d: \"%.*s\"\n", status, plain.length, room.data());
    const int32_t closed = service.CloseDecryptSession(id, handle);
    // The handle is deleted here just when the close reports a non-zero status; after a 0 this
    // function must not touch it again.
    if (closed != 0) delete handle;
    printf("close status %d\n", closed);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string text = "plain words";
    bool wipe = false;
    for (int i = 1; i < argc; ++i) {
        // Options act in the order given: "--uid 1000 --check" looks the service up as uid 1000,
        // while anything after --check is never read.
        if (strcmp(argv[i], "--check") == 0) {
            return android::defaultServiceManager()->checkService(String16("drm.drmManager")) != nullptr ? 0 : 1;
        } else if (strcmp(argv[i], "--uid") == 0 && i + 1 < argc) {
            const uid_t uid = static_cast<uid_t>(strtoul(argv[++i], nullptr, 10));
            // The group ids change first, since a process that has given up root may no longer set
            // them. Both switches come before the getService call below, so the requests are made
            // under the new uid.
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
    const android::sp<IDrmManagerService> service = android::interface_cast<IDrmManagerService>(
        android::defaultServiceManager()->getService(String16("drm.drmManager")));
    if (service == nullptr) {
        fprintf(stderr, "drm.drmManager is not registered\n");
        return 1;
    }
    // With --wipe any --text is ignored and no session is opened.
    if (!wipe) return roundTrip(*service, text);
    printf("remove all rights: %d\n", service->RemoveAllRights(allocate(*service)));
    return 0;
}
