#include "MiscAgentService.h"

#include <sys/types.h>

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>

#include "RecoveryBootMessage.h"

using android::IBinder;
using android::IInterface;
using android::IPCThreadState;
using android::Parcel;
using android::sp;
using android::status_t;
using android::String16;

namespace miscagent {

namespace {

constexpr uid_t kRootUid = 0;
constexpr uid_t kSystemUid = 1000;

bool mayArmWipe(uid_t uid) { return uid == kRootUid || uid == kSystemUid; }

}  // namespace

const String16& IMiscAgent::descriptor() {
    static const String16 name("MiscAgent");
    return name;
}

MiscAgentService::MiscAgentService() = default;
MiscAgentService::~MiscAgentService() = default;

const String16& MiscAgentService::getInterfaceDescriptor() const { return descriptor(); }

IBinder* MiscAgentService::onAsBinder() { return this; }

sp<IInterface> MiscAgentService::queryLocalInterface(const String16& asked) {
    if (asked == descriptor()) return sp<IInterface>(static_cast<IMiscAgent*>(this));
    return nullptr;
}

int32_t MiscAgentService::RequestWipeData() {
    // Wiping the phone is not for applications: the identity is the one the
    // binder layer took from the connection, never anything in the request.
    if (!mayArmWipe(IPCThreadState::self()->getCallingUid())) return 0;
    return WriteRecoveryCommand("--wipe_data_factory\n");
}

status_t MiscAgentService::onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    if (code != MISC_AGENT_WIPE_DATA) return BBinder::onTransact(code, data, reply, flags);
    if (!data.enforceInterface(descriptor())) return -1;
    // A one-way request has no reply to write into, but is a request all
    // the same: the caller check and the write happen either way.
    const int32_t written = RequestWipeData();
    if (reply != nullptr) reply->writeInt32(written);
    return android::NO_ERROR;
}

status_t RegisterMiscAgent() {
    return android::defaultServiceManager()->addService(IMiscAgent::descriptor(), new MiscAgentService());
}

}  // namespace miscagent
