#ifndef MISCAGENT_MISCAGENTSERVICE_H
#define MISCAGENT_MISCAGENTSERVICE_H

#include <cstdint>

#include <binder/Binder.h>
#include <binder/IInterface.h>

namespace miscagent {

// The agent's one operation: arm a factory data wipe through recovery.
class IMiscAgent : public android::IInterface {
public:
    enum { MISC_AGENT_WIPE_DATA = android::IBinder::FIRST_CALL_TRANSACTION };

    // The service name and the interface descriptor, "MiscAgent".
    static const android::String16& descriptor();

    // 1 when the recovery command reached the misc partition, 0 otherwise.
    virtual int32_t RequestWipeData() = 0;
};

class MiscAgentService : public android::BBinder, public IMiscAgent {
public:
    MiscAgentService();

    const android::String16& getInterfaceDescriptor() const override;
    // Only the system and root may arm a wipe; anyone else gets 0 and the
    // partition is left alone. The caller is the binder layer's calling uid.
    int32_t RequestWipeData() override;
    android::sp<android::IInterface> queryLocalInterface(const android::String16& descriptor) override;

protected:
    ~MiscAgentService() override;
    android::IBinder* onAsBinder() override;
    android::status_t onTransact(uint32_t code, const android::Parcel& data, android::Parcel* reply,
                                 uint32_t flags) override;
};

// Adds a new MiscAgentService to the service manager under "MiscAgent";
// answers the service manager's status.
android::status_t RegisterMiscAgent();

}  // namespace miscagent

#endif
