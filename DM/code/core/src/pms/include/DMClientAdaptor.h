/* What the runtime needs of the client adaptor and the Java integration.
 * Those live with the JNI side of the library; the runtime only calls them. */
#ifndef DMCLIENTADAPTOR_H
#define DMCLIENTADAPTOR_H
#include "DM_Types.h"

DM_BEGIN_DECLS
struct PPMS_ISvrMgr;
struct PPMS_ISvrContext;

DM_Status DMClientAdaptor_init(void);
DM_Status DMClientAdaptor_uninit(void);
DM_Status DMClientAdaptor_startSvr(uint32_t serverId);
DM_Status DMClientAdaptor_stopSvr(uint32_t serverId);
DM_Status DMClientAdaptor_getSvrMgr(struct PPMS_ISvrMgr **out);
DM_Status DMClientAdaptor_getCurrentSvr(struct PPMS_ISvrContext **out);
DM_Status DMClientAdaptor_delete_database(const char *path);
/* env 0 selects the DM thread's cached environment. */
DM_Status jniappadaptorHandleAppResp(void *env, uint32_t coreEventId, void *data);
DM_END_DECLS
#endif
