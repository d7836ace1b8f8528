// The DM app-tools agent's release of a user-interaction alert, as the
// agent does it: the alert with its strings, then the event.
#include <cstdlib>
#include <iterator>
#include <vector>

#include "PDS_DMAppToolsAgent.h"

extern "C" void PDS_DMAppTA_destroyGenericAlertReqEvt(PPMS_SvrSvcEvent *event)
{
    auto *alert = event != nullptr ? reinterpret_cast<PDS_DMAppTA_UserAlert *>(event->payload[0]) : nullptr;
    if (alert != nullptr) {
        std::vector<PLang_UChar *> texts(std::begin(alert->options), std::end(alert->options));
        texts.push_back(alert->displayMessage);
        texts.push_back(alert->defaultResponse);
        for (PLang_UChar *t : texts)
            free(t);
    }
    free(alert);
    free(event);
}

// The framework's module table names the engine's factories; this test
// starts no server, so none is made.
extern "C" {
DM_Status PDS_CustomPluginModule_createPlugin(uint32_t, PPMS_IPlugin **) { return PPMS_E_NOT_SUPPORTED; }
DM_Status PDS_SecurityPluginModule_createPlugin(uint32_t, PPMS_IPlugin **) { return PPMS_E_NOT_SUPPORTED; }
DM_Status PDS_DataSvcsPluginModule_createPlugin(uint32_t, PPMS_IPlugin **) { return PPMS_E_NOT_SUPPORTED; }
DM_Status PDS_DMSvrSvc_sendSvcData(void *, PPMS_SvrSvcEvent *event)
{
    PPMS_SvrSvcEvent_destroy(event);
    return 1;
}
}
