// Stand-ins for the neighbours a notification never reaches: the bootstrap,
// the integration layer and the static tree. Each answers "not here".
#include "PDS_IME.h"
#include "PDS_ISessionMgr.h"
#include "PDS_ITransport.h"

extern "C" {

DM_Status PDS_DMBootstrap_handleFactoryBootstrap(uint8_t *done)
{
    *done = 0;
    return 1;
}
DM_Status PDS_DMClientProvisioning(uint8_t, PDS_DMProfile *, void *) { return 1; }
DM_Status PDS_DMIVLayer_GetUserAgent(char **) { return 1; }
DM_Status PDS_DMIVLayer_GetDevInfo(PLang_UString *) { return 1; }
DM_Status PDS_IME_getMgmtTree(PDS_IME_MgmtTree **out)
{
    *out = nullptr;
    return 1;
}
void PDS_DMAdaptor_kickDog(void) {}
int64_t DMClientAdaptor_GetCurrentSystemTime(void) { return 0; }

} // extern "C"
