/* What the DM engine asks of the integration layer and the client adaptor. */
#ifndef PDS_DMIVLAYER_H
#define PDS_DMIVLAYER_H
#include "DM_Types.h"

DM_BEGIN_DECLS

struct PDS_DMSvc;
struct PDS_DMSettingSvc;

/* An application request as the client adaptor builds it. */
typedef struct PDS_AppBaseEvt {
    uint32_t code;       /* PDS_DM_APP_REQ */
    uintptr_t data;      /* a pointer, or a 16-bit number in its low half */
    uint32_t profileId;
    uint32_t sessionType;
} PDS_AppBaseEvt;

/* A response for the Java side: its core event id and data record. */
typedef struct PDS_AppRespEvt {
    uint32_t coreEventId;
    void *data;
} PDS_AppRespEvt;

/* What the app-tools agent hands to the integration layer or the adaptor. */
typedef struct PDS_DMResponseEvent {
    uint32_t source;     /* 0x4010003 */
    uint32_t spare;
    void *data;          /* the service's event, or a PDS_AppRespEvt */
    uint32_t requestCode;
    uint32_t type;       /* 1 answer, 2 notification, 4 events 1001/1002, 5 status or error, 6 user alert */
    uint8_t error;
    uint32_t result;
} PDS_DMResponseEvent;

DM_Status PDS_DMIVLayer_setDMSvc(struct PDS_DMSvc *serviceProxy, struct PDS_DMSettingSvc *settingProxy);
/* Non-zero: the request was consumed (the caller still frees it). */
DM_Status PDS_DMIVLayer_handleDMRequest(PDS_AppBaseEvt *request);
/* Takes the response over. */
DM_Status PDS_DMIVLayer_handleDMResponse(PDS_DMResponseEvent *response);
/* Takes the response over; its data record must be a PDS_AppRespEvt. */
DM_Status DMClientAdaptor_sendResp(PDS_DMResponseEvent *response);

/* A new UTF-8 string of the device identifier without its first five
 * characters; *outFlag is set to 0. */
DM_Status PDS_DMIVLayer_getDeviceId(PLang_Char **out, uint8_t *outFlag);
/* The current software version text, borrowed. */
const PLang_UChar *PDS_DMIVLayer_getCurrSWversion(void);

/* The device information cached from Java at start-up (event 5001). The
 * DevInfo form is the five strings of PDS_IME.h's PDS_DMIVLayer_GetDevInfo;
 * every string handed out is a new copy the caller frees with the matching
 * destroy function (null records are accepted). */
struct PDS_DMDevDetailRecord;
DM_Status PDS_DMIVLayer_GetDevDetail(struct PDS_DMDevDetailRecord *out);
void PDS_DMIVLayer_DestroyDevInfo(PLang_UString record[5]);
void PDS_DMIVLayer_DestroyDevDetail(struct PDS_DMDevDetailRecord *record);
/* The "User-Agent: ...\n" header line, a new UTF-8 string. */
DM_Status PDS_DMIVLayer_GetUserAgent(char **out);

DM_END_DECLS
#endif
