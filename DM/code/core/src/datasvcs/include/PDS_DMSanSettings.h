/* The queue of server-alerted notifications that wait for a session: one
 * 800-byte blob (key 2 of "DM/SESSIONMGR"), ten entries of 80 bytes, used
 * slots always a prefix. Read and written whole by every call; DM thread
 * only. */
#ifndef PDS_DMSANSETTINGS_H
#define PDS_DMSANSETTINGS_H
#include "DM_Types.h"
#include "PDS_DMProfile.h"
#include "PDS_ISyncSAN.h"
#include "PPMS_Event.h"

DM_BEGIN_DECLS

struct PPMS_IRegFolder;

#define PDS_SAN_SLOTS 10u
#define PDS_SAN_ENTRY_SIZE 80u
#define PDS_SAN_QUEUE_SIZE 800u
#define PDS_SAN_KEY_QUEUE 2u
#define PDS_SAN_SERVERID_UNITS 32u /* 31 units and a terminator */
#define PDS_SAN_UI_BACKGROUND 0x10u
#define PDS_SAN_UI_INFORMATIVE 0x20u
#define PDS_SAN_UI_INTERACTION 0x30u
#define PDS_SAN_IND_FIRST 2067u
#define PDS_SAN_KIND_INDICATION 0x700Du
/* A refused notification, a full queue included. */
#define PDS_SAN_E_REFUSED 1u

typedef struct PDS_DMSanInfo {
    PLang_UChar serverId[PDS_SAN_SERVERID_UNITS];
    int64_t time;
    uint16_t sessionId;
    uint16_t profileId;
    uint8_t uiMode;
    uint8_t retryCount;
    uint8_t inUse;
    uint8_t userInitiated;
} PDS_DMSanInfo;

/* What the queue needs of the session manager: whether a session runs and
 * was started from a notification, and the way to the application side
 * (takes the event; the DM server service's when null). */
typedef DM_Status (*PDS_DMSanSendFn)(void *svc, PPMS_SvrSvcEvent *event);
typedef struct PDS_DMSanSessionState {
    int32_t sessionRunning;
    int32_t startedFromSan;
    uint32_t profileSessionId;
    void *svc;
    PDS_DMSanSendFn send;
} PDS_DMSanSessionState;

/* One entry to and from its 80 stored bytes. */
void PDS_DMSanSettings_encodeEntry(const PDS_DMSanInfo *entry, uint8_t out[PDS_SAN_ENTRY_SIZE]);
void PDS_DMSanSettings_decodeEntry(const uint8_t in[PDS_SAN_ENTRY_SIZE], PDS_DMSanInfo *entry);

DM_Status PDS_DMSanSettings_getAllSanInfo(uint8_t buffer[PDS_SAN_QUEUE_SIZE], struct PPMS_IRegFolder **folder);
DM_Status PDS_DMSanSettings_InsertSan(PDS_DMSanSessionState *sessionManager, const PDS_ISyncSAN *san);
DM_Status PDS_DMSanSettings_getFirstSanInfo(PDS_DMSanInfo *entry);
int32_t PDS_DMSanSettings_isFirstSanExists(void);
int32_t PDS_DMSanSettings_isNextSanExists(void);
DM_Status PDS_DMSanSettings_ResetSanInfo(void);
DM_Status PDS_DMSanSettings_UpdateSanInfo(void);
DM_Status PDS_DMSanSettings_GetSanRetryCount(uint32_t *count);
DM_Status PDS_DMSanSettings_DeleteSanInfo(uint16_t profileId);
/* May change the entry's UI mode (the caller's copy). */
int32_t PDS_DMSanSettings_isValidSan(const PDS_DMProfile *profile, PDS_DMSanInfo *entry);

DM_END_DECLS
#endif
