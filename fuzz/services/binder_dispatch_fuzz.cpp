// A transaction as a service process receives it: the caller's uid (the
// first four bytes, little-endian: what the kernel reports for the
// connection), then one frame as it arrives on the socket. The frame is
// decoded, turned into a parcel with the descriptors it names, and delivered
// as the runtime's transaction handling delivers it (a one-way call gets no
// reply parcel) to the service manager, the misc agent's service or a test
// service, chosen by the frame's target token. A successful reply is put on
// the wire as the runtime would.
//
// Holds: no crash; no descriptor handed in stays open; the misc partition is
// only written for root and system callers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <binder/Binder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>

#include "Descriptors.h"
#include "FuzzScratch.h"
#include "MiscAgentService.h"
#include "Runtime.h"
#include "ServiceManager.h"
#include "Wire.h"

using namespace android;

namespace {

constexpr pid_t kCallerPid = 4242;  // never this process
constexpr size_t kMiscSize = 4096;

// Reads what it is sent in an order the data picks and answers it back;
// every reply write is guarded, as every onTransact in the tree must be.
class TestService : public BBinder {
public:
    const String16& getInterfaceDescriptor() const override {
        static const String16 d("androidhost.test.IFuzz");
        return d;
    }

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        switch (code) {
        case 1:
            if (!data.checkInterface(this)) return PERMISSION_DENIED;
            for (int i = 0; i < 256 && data.dataAvail() >= 4; ++i) echoOne(data, reply);
            return NO_ERROR;
        case 2:
            if (reply != nullptr) {
                reply->writeInt32(IPCThreadState::self()->getCallingPid());
                reply->writeInt32(static_cast<int32_t>(IPCThreadState::self()->getCallingUid()));
            }
            return NO_ERROR;
        case 3: {
            const bool granted = checkCallingPermission(data.readString16());
            if (reply != nullptr) reply->writeInt32(granted ? 1 : 0);
            return NO_ERROR;
        }
        default:
            return BBinder::onTransact(code, data, reply, flags);
        }
    }

private:
    static void echoOne(const Parcel& data, Parcel* reply) {
        switch (static_cast<uint32_t>(data.readInt32()) % 8) {
        case 0: {
            const int32_t v = data.readInt32();
            if (reply != nullptr) reply->writeInt32(v);
            break;
        }
        case 1: {
            const int64_t v = data.readInt64();
            if (reply != nullptr) reply->writeInt64(v);
            break;
        }
        case 2: {
            const String8 s = data.readString8();
            if (reply != nullptr) reply->writeString8(s);
            break;
        }
        case 3: {
            const String16 s = data.readString16();
            if (reply != nullptr) reply->writeString16(s);
            break;
        }
        case 4: {
            const char* s = data.readCString();
            if (reply != nullptr && s != nullptr) reply->writeCString(s);
            break;
        }
        case 5: {
            const sp<IBinder> b = data.readStrongBinder();
            if (reply != nullptr) reply->writeStrongBinder(b);
            break;
        }
        case 6: {
            const int fd = data.readFileDescriptor();
            if (reply != nullptr && fd >= 0) reply->writeDupFileDescriptor(fd);
            break;
        }
        default: {
            const int32_t n = data.readInt32();
            const void* p = data.readInplace(static_cast<size_t>(n));
            if (reply != nullptr && p != nullptr) reply->write(p, static_cast<size_t>(n));
            break;
        }
        }
    }
};

struct World {
    std::string misc;
    std::vector<uint8_t> pristine = std::vector<uint8_t>(kMiscSize, 0xFF);
    sp<IBinder> agent;
    sp<IBinder> test;

    World() {
        // Every device path, socket and table inside the scratch folder.
        setenv("ANDROIDHOST_ROOT", fuzz::scratchDir().c_str(), 1);
        setenv("ANDROIDHOST_BINDER_DIR", fuzz::scratchPath("binder").c_str(), 1);
        const std::string table = fuzz::scratchPath("permissions.table");
        const char grants[] = "1000 android.permission.DUMP\n10001 fuzz.granted\n";
        if (!fuzz::writeFile(table, grants, sizeof grants - 1)) std::abort();
        setenv("ANDROIDHOST_PERMISSIONS", table.c_str(), 1);
        misc = fuzz::scratchPath("dev/misc");
        restoreMisc();
        agent = new miscagent::MiscAgentService();
        test = new TestService();
    }

    void restoreMisc() const {
        if (!fuzz::writeFile(misc, pristine.data(), pristine.size())) std::abort();
    }

    bool miscUntouched() const {
        std::vector<uint8_t> now(kMiscSize + 1);
        FILE* f = std::fopen(misc.c_str(), "rb");
        if (f == nullptr) return false;
        const size_t n = std::fread(now.data(), 1, now.size(), f);
        std::fclose(f);
        return n == kMiscSize && std::memcmp(now.data(), pristine.data(), kMiscSize) == 0;
    }
};

World& world() {
    static World* w = new World();
    return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = world();
    if (size < 4) return 0;
    const uid_t uid = static_cast<uid_t>(data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24);
    binder_host::Frame f;
    size_t consumed = 0;
    uint32_t fdCount = 0;
    if (binder_host::decodeFrame(data + 4, size - 4, &consumed, &f, &fdCount) != binder_host::DecodeResult::Ok ||
        f.type != binder_host::kFrameTransaction) {
        return 0;
    }
    const std::vector<int> given = fuzz::openDescriptors(fdCount);
    f.fds = given;

    // A registry of its own per input, holding the two services.
    sp<ServiceManager> manager = new ServiceManager();
    const std::map<uint64_t, sp<IBinder>> exported = {{0, manager}, {1, w.agent}, {2, w.test}};
    {
        IPCThreadState* self = IPCThreadState::self();
        const int64_t saved = self->clearCallingIdentity();
        self->setCallingIdentity(kCallerPid, 1000);
        Parcel add;
        for (const auto& named : {std::make_pair("MiscAgent", w.agent), std::make_pair("androidhost.test.fuzz", w.test)}) {
            add.freeData();
            add.writeInterfaceToken(IServiceManager::descriptor);
            add.writeString16(String16(named.first));
            add.writeStrongBinder(named.second);
            add.writeInt32(0);
            add.setDataPosition(0);
            Parcel reply;
            manager->transact(IServiceManager::ADD_SERVICE_TRANSACTION, add, &reply, 0);
        }
        self->restoreCallingIdentity(saved);
    }

    const bool oneway = (f.flags & IBinder::FLAG_ONEWAY) != 0;
    status_t status = DEAD_OBJECT;
    Parcel reply;
    auto target = exported.find(f.target);
    if (target != exported.end()) {
        Parcel in;
        binder_host::ParcelAccess::fromWire(&in, f);
        IPCThreadState* self = IPCThreadState::self();
        const int64_t saved = self->clearCallingIdentity();
        self->setCallingIdentity(kCallerPid, uid);
        status = target->second->transact(f.code, in, oneway ? nullptr : &reply, f.flags);
        self->restoreCallingIdentity(saved);
    }
    if (!oneway && status == NO_ERROR) {
        binder_host::Frame out;
        out.type = binder_host::kFrameReply;
        out.code = f.code;
        if (binder_host::ParcelAccess::toWire(reply, kCallerPid, &out.objects, &out.fds) == NO_ERROR) {
            std::vector<uint8_t> header, table;
            binder_host::encodeFrame(out, reply.dataSize(), &header, &table);
        }
        out.fds.clear();  // the reply parcel owns them
    }
    reply.freeData();
    binder_host::closeFds(f.fds);
    fuzz::expectClosed(given);

    if (!w.miscUntouched()) {
        if (uid != 0 && uid != 1000) std::abort();  // an app armed the wipe
        w.restoreMisc();
    }
    return 0;
}
