// Recording stand-ins for the bootstrap, for the DM server service's tests.
#include "PDS_ISessionMgr.h"
#include "dmsvrsvc_doubles.hpp"

extern "C" {

DM_Status PDS_DMBootstrap_handleFactoryBootstrap(uint8_t *done)
{
    svrdbl::rec().calls.push_back("bootstrap");
    *done = svrdbl::rec().bootstrapDone;
    return svrdbl::rec().bootstrapStatus;
}

DM_Status PDS_DMClientProvisioning(uint8_t mode, PDS_DMProfile *profile, void *proxyProfile)
{
    auto &r = svrdbl::rec();
    r.calls.push_back("provision");
    r.provisionMode = mode;
    r.provisioned = profile;
    r.proxyProfile = proxyProfile;
    return r.provisionStatus;
}

} // extern "C"
