// The plug-in porting adaptor: the settings plug-ins' requests to Java.
// DM thread.
#include <cstdlib>

#include "MHA_ILogger.h"
#include "PDS_AppRequests.h"

extern "C" {

void PDS_pluginAdaptor_handleCommand(void *plugin, uint32_t eventId, PDS_PluginParamInfo **parameters, uint32_t count)
{
    // The record holds the caller's pointers, not copies of what they point to.
    auto *req = static_cast<PDS_PluginReqData *>(calloc(1, sizeof(PDS_PluginReqData)));
    if (req == nullptr) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "Malloc failure for pstPluginReqData");
        return;
    }
    req->pluginReference = plugin;
    req->params = parameters;
    req->count = count;
    // The record is not freed here after the call.
    jniappadaptorHandlePluginRequest(eventId, req);
}

// The integration layer stores this function as an exec callback and calls it with event 210 or
// 214, so its signature must stay that of the callback.
void PDS_pluginAdaptor_handleExecCmd(uint32_t eventId, void *record) { jniappadaptorHandlePluginRequest(eventId, record); }
void PDS_pluginAdaptor_handleExecReq(uint32_t eventId, void *record) { jniappadaptorHandlePluginRequest(eventId, record); }

} // extern "C"
