/* The integration layer's entries for the FOTA app-tools agent: the agent's
 * start creates the layer with its two proxies and its stop ends it; FOTA
 * commands and the FOTA server service's answers are offered to the layer
 * before the agent acts on them. DM thread only. */
#ifndef PDS_DMIVLAYERFOTA_H
#define PDS_DMIVLAYERFOTA_H
#include "DM_Types.h"
#include "PDS_AppRequests.h"
#include "PDS_DMIVLayer.h"

DM_BEGIN_DECLS

struct PDS_FOTASvc;
struct PDS_FOTASettingSvc;

/* 1 when an argument is null or memory runs out, else 0; a FOTA service
 * proxy is kept even without the setting proxy. */
DM_Status PDS_DMIVLayer_init(struct PDS_FOTASvc *fotaSvc, struct PDS_FOTASettingSvc *fotaSettingSvc);
/* Cancels the layer's timers and frees it; the proxies stay their owners'. */
void PDS_DMIVLayer_uninit(void);
/* 1 when the layer took the command (102 and 110 only) with what it
 * carries: the caller frees the command record only and does not act on
 * it; 0 otherwise. */
DM_Status PDS_DMIVLayer_handleFotaRequest(PDS_FOTA_APP_CmdInfo_S *command);
/* Takes the wrapper over (its data is the service's event); 1 without the
 * layer or a wrapper. */
DM_Status PDS_DMIVLayer_handleFOTAResponse(PDS_DMResponseEvent *wrapper);

/* The answer to the FOTA server service's network-details request (3017),
 * handed to the request's callback, which owns it. The callback is the
 * package manager's and reads the record as its own (PDS_PkgMgrNwDetails),
 * so the layout is that one, field for field: the three string slots hold
 * the DM profile's proxy address, user name and password (copies, absent
 * when empty), then the proxy's port, the proxy profile, the access point
 * (none here) and the DM profile named. */
typedef struct PDS_DMIVLayer_NetworkDetails {
    PLang_UChar *proxyAddress;
    PLang_UChar *proxyUserName;
    PLang_UChar *proxyPassword;
    uint16_t proxyPort;
    uint16_t proxyRef;
    uint16_t accessPoint;
    uint16_t profileId;
} PDS_DMIVLayer_NetworkDetails;
typedef void (*PDS_DMIVLayer_NetworkDetailsFn)(void *context, PDS_DMIVLayer_NetworkDetails *details, uint32_t one);

DM_END_DECLS
#endif
