// The plug-in porting adaptor's answer path, until it is in the library:
// the answers are refused (the plug-ins that ask are not in it either).
#include "JniAppAdaptor.h"
#include "PLang_Status.h"

extern "C" {

DM_Status PDS_pluginAdaptor_handleResponse(void *, PDS_PluginParamInfo **, uint32_t, uint32_t)
{
    return PLANG_FAILURE;
}

DM_Status PDS_pluginAdaptor_writeGenericAlert(PDS_DM_PLUGIN_GENERICALERT_S *) { return PLANG_FAILURE; }

} // extern "C"
