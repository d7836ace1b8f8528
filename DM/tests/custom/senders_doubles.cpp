// What the senders' failure and release paths call in neighbours that this
// test does not link (they would bring the whole engine): each records the
// call and frees the record.
#include <cstdlib>

#include "PDS_DMAppToolsAgent.h"
#include "PDS_DMProfile.h"
#include "PDS_DMSettingSvc.h"
#include "PDS_FOTASettingSvc.h"
#include "senders_doubles.hpp"

namespace senderstest {
std::vector<std::string> g_released;
}

extern "C" {

void PDS_DMProfileViewer_destroyPSTProfileInfo(void *record)
{
    senderstest::g_released.push_back("pst");
    free(record);
}
void PDS_DMAppTA_destroyGenericAlertReqEvt(PPMS_SvrSvcEvent *event)
{
    senderstest::g_released.push_back("alert");
    free(event);
}
DM_Status PDS_DMSettingSvc_DestroyAllProfileInfo(PDS_DMProfileInfoList *list)
{
    senderstest::g_released.push_back("profiles");
    free(list);
    return 0;
}
DM_Status PDS_DMSettingSvc_DestroyProfile(PDS_DMProfile *profile)
{
    senderstest::g_released.push_back("profile");
    free(profile);
    return 0;
}
DM_Status PDS_FotaSettingSvc_DestroyAllPendingReq(PDS_FOTAPendingReqList *list)
{
    senderstest::g_released.push_back("pending");
    free(list);
    return 0;
}

} // extern "C"
