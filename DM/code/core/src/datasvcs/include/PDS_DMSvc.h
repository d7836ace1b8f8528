/* The DM service proxy: an app session from the DM server to the DM server
 * service. Every request posts one event and returns at once; answers and
 * indications come back through the owner's callback, which then owns
 * them. DM thread only. */
#ifndef PDS_DMSVC_H
#define PDS_DMSVC_H
#include "PPMS_Framework.h"

DM_BEGIN_DECLS

typedef DM_Status (*PDS_DMSvc_Callback)(void *context, PPMS_SvrSvcEvent *event);

typedef struct PDS_DMSvc {
    PPMS_IAppSession *session;
    PDS_DMSvc_Callback callback;
    void *context;
} PDS_DMSvc;

/* A raw notification handed over by the application side. */
typedef struct PDS_DMSvc_SANHolder {
    uint8_t *bytes;
    uint32_t length;
} PDS_DMSvc_SANHolder;

DM_Status PDS_DMSvc_createIns(PDS_DMSvc **proxy, PDS_DMSvc_Callback callback, void *context);
DM_Status PDS_DMSvc_destroy(PDS_DMSvc *proxy);
/* The app session's event callback. */
DM_Status PDS_DMSvc_CallbackHandler(void *proxy, PPMS_SvrSvcEvent *event);

DM_Status PDS_DMSvc_Bootstrap(PDS_DMSvc *proxy);
DM_Status PDS_DMSvc_StopSessionReq(PDS_DMSvc *proxy, uint32_t profileId);
/* The server id (may be null) is handed over. */
DM_Status PDS_DMSvc_StartSessionReq(PDS_DMSvc *proxy, uint32_t profileId, PLang_UChar *serverId,
                                    uint32_t sessionType);
/* The caller's filled record becomes the receiver's (freed when the
 * proxy is null). */
DM_Status PDS_DMSvc_HandleSANRes(PDS_DMSvc *proxy, PPMS_SvrSvcEvent *event);
DM_Status PDS_DMSvc_GetActiveSessionReq(PDS_DMSvc *proxy);
DM_Status PDS_DMSvc_RunInBackGroundReq(PDS_DMSvc *proxy);
DM_Status PDS_DMSvc_HandleUserInputRes(PDS_DMSvc *proxy, PPMS_SvrSvcEvent *event);
DM_Status PDS_DMSvc_RegToActiveSessionReq(PDS_DMSvc *proxy, uint16_t value);
DM_Status PDS_DMSvc_GetLogInfoReq(PDS_DMSvc *proxy, uint16_t profileId);
/* Takes the holder and its bytes over on every path. */
DM_Status PDS_DMSvc_HandleSANFromAndroid(PDS_DMSvc *proxy, PDS_DMSvc_SANHolder *holder);

DM_END_DECLS
#endif
