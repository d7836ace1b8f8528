// What the core needs of the layers that sit between it and the JNI side
// (the FOTA server service and the settings and firmware objects) for as
// long as those are not in the library: the FOTA function group refuses.
#include "PDS_DMAppToolsAgent.h"
#include "PPMS_Framework.h"

extern "C" {

DM_Status PDS_FOTAFunGroup_createPlugin(uint32_t, PPMS_IPlugin **) { return PPMS_E_NOT_SUPPORTED; }

} // extern "C"
