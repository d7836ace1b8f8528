// Replies as a client's proxies read them: the first byte picks the call
// (the service manager's look-up, registration and list, a DRM listener's
// notification; from 0xC0 on, a call of the DRM manager's proxy), the rest
// is the reply frame the peer sends. The remote
// turns the frame into the reply parcel, with the descriptors it names, as
// the runtime's two-way transaction does, and answers the frame's status.
//
// Holds: no crash, no unbounded growth, no descriptor left open; the DRM
// manager's proxy never copies more bytes than the room it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <binder/Binder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>

#include "Descriptors.h"
#include "FuzzScratch.h"
#include "Runtime.h"
#include "Wire.h"
#include "ipc/BpDrmManagerService.h"
#include "ipc/DrmServiceListenerProxy.h"
#include "records/DrmEventRecord.h"

using namespace android;

namespace {

// One call of the DRM manager's proxy; whatever it answers is disposed of as
// its caller would.
void callDrmManager(const sp<IBinder>& remote, uint8_t pick) {
    using namespace drm;
    sp<IDrmManagerService> service = new BpDrmManagerService(remote);
    switch (pick % 9) {
    case 0:
        delete service->GetConstraints(1, String8("/c"), 1);
        break;
    case 1: {
        DrmInfoRecord info(1, DrmDataBuffer(), String8("m"));
        DrmInfoStatusRecord* status = service->ProcessInfo(1, &info);
        if (status != nullptr) DrmFreeDataBuffer(status->data);
        delete status;
        break;
    }
    case 2: {
        DrmInfoRequestRecord request(1, String8("m"));
        DrmInfoRecord* info = service->AcquireInfo(1, &request);
        if (info != nullptr) delete[] info->GetData().data;
        delete info;
        break;
    }
    case 3: {
        int32_t count = 0;
        DrmPluginSupportInfo* infos = nullptr;
        service->GetAllSupportInfo(1, &count, &infos);
        delete[] infos;
        break;
    }
    case 4:
        delete service->OpenDecryptSessionUri(1, "file:///a");
        break;
    case 5: {
        DrmDecryptHandle handle;
        char room[8];
        char cipher[4] = {};
        const DrmDataBuffer input(cipher, 4);
        DrmDataBuffer plain(room, sizeof room);
        DrmDataBuffer* output = &plain;
        service->Decrypt(1, &handle, 1, &input, &output, nullptr);
        if (output != &plain || plain.length < 0 || plain.length > static_cast<int32_t>(sizeof room)) std::abort();
        break;
    }
    case 6: {
        DrmDecryptHandle handle;
        char room[8];
        if (service->ReadDecrypted(1, &handle, room, sizeof room, 0) > static_cast<int32_t>(sizeof room)) std::abort();
        break;
    }
    case 7: {
        DrmConvertedStatusRecord* status = service->ConvertData(1, 1, nullptr);
        if (status != nullptr) DrmFreeDataBuffer(status->convertedData);
        delete status;
        break;
    }
    default: {
        auto* handle = new DrmDecryptHandle();
        if (service->CloseDecryptSession(1, handle) != 0) delete handle;
        break;
    }
    }
}

class ScriptedRemote : public BBinder {
public:
    binder_host::Frame frame;
    std::vector<int> given;

    status_t transact(uint32_t, const Parcel&, Parcel* reply, uint32_t) override {
        Parcel discard;
        binder_host::ParcelAccess::fromWire(reply != nullptr ? reply : &discard, frame);
        binder_host::closeFds(frame.fds);
        return frame.status;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        setenv("ANDROIDHOST_ROOT", fuzz::scratchDir().c_str(), 1);
        setenv("ANDROIDHOST_BINDER_DIR", fuzz::scratchPath("binder").c_str(), 1);
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    sp<ScriptedRemote> remote = new ScriptedRemote();
    size_t consumed = 0;
    uint32_t fdCount = 0;
    if (binder_host::decodeFrame(data + 1, size - 1, &consumed, &remote->frame, &fdCount) !=
            binder_host::DecodeResult::Ok ||
        remote->frame.type != binder_host::kFrameReply) {
        return 0;
    }
    remote->given = fuzz::openDescriptors(fdCount);
    remote->frame.fds = remote->given;
    if (data[0] >= 0xC0) {
        callDrmManager(remote, static_cast<uint8_t>(data[0] - 0xC0));
    } else {
        switch (data[0] % 4) {
        case 0: {
            sp<IServiceManager> sm = interface_cast<IServiceManager>(sp<IBinder>(remote));
            sp<IBinder> found = sm->checkService(String16("drm.drmManager"));
            if (found != nullptr) found->isBinderAlive();
            break;
        }
        case 1: {
            sp<IServiceManager> sm = interface_cast<IServiceManager>(sp<IBinder>(remote));
            sm->addService(String16("fuzz.service"), new BBinder());
            break;
        }
        case 2: {
            sp<IServiceManager> sm = interface_cast<IServiceManager>(sp<IBinder>(remote));
            sm->listServices();
            break;
        }
        default: {
            sp<drm::DrmServiceListenerProxy> listener = new drm::DrmServiceListenerProxy(remote);
            listener->Notify(drm::DrmEventRecord(7, 1002, String8("event")));
            break;
        }
        }
    }
    const std::vector<int> given = remote->given;
    remote.clear();
    fuzz::expectClosed(given);
    return 0;
}
