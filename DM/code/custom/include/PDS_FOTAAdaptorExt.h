/* The FOTA porting adaptor's entries beyond the engine's view of it. */
#ifndef PDS_FOTAADAPTOREXT_H
#define PDS_FOTAADAPTOREXT_H
#include "DM_Types.h"

DM_BEGIN_DECLS

/* startFotaUpdate with the JNI environment of the calling thread for the
 * event to Java (null on the DM thread). */
uint32_t PDS_FOTAAdaptor_startFotaUpdateEnv(void *env, const PLang_UChar *path);

DM_END_DECLS
#endif
