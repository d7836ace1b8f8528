/* The FOTA settings server: the firmware packages the DM server announced
 * and, for each, at most one pending request, kept in the registry under
 * "FOTASettings/PACKAGEDATA" (key <id> holds the subfolder's name, the
 * subfolder's key 1 the stored record). At most ten packages exist.
 * Requests come from the FOTA setting-service proxy through the FOTA server
 * service and are answered on the server session that carried them: kind
 * 0x700B with the status in payload word 0 and the data in word 1, or
 * 0x700C with the status alone. The request stays the sender's. Everything
 * runs on the DM thread. */
#ifndef PDS_FOTASETTINGSVRSVCHANDLER_H
#define PDS_FOTASETTINGSVRSVCHANDLER_H
#include "PDS_FOTASettingSvc.h"
#include "PPMS_Event.h"

DM_BEGIN_DECLS

#define PDS_FOTASettingSvc_GET_ALL_PKGINFO_REQ 3037u   /* -> PDS_FOTAPkgInfoList* */
#define PDS_FOTASettingSvc_GET_PKGINFO_REQ 3038u       /* word 0 id -> PDS_FOTAPkgInfo* */
#define PDS_FOTASettingSvc_SET_PKGINFO_REQ 3039u       /* word 0 PDS_FOTAPkgInfo*, its id written back */
#define PDS_FOTASettingSvc_GET_ALL_PENDINGREQ_REQ 3040u /* -> PDS_FOTAPendingReqList* */
#define PDS_FOTASettingSvc_GET_PENDINGREQ_REQ 3041u    /* word 0 id -> PDS_FOTAPendingReq* */
#define PDS_FOTASettingSvc_SET_PENDINGREQ_REQ 3042u    /* word 0 id, word 1 PDS_FOTAPendingReq* */
#define PDS_FOTASettingSvc_DELETE_PENDINGREQ_REQ 3043u /* word 0 id */
#define PDS_FOTASettingSvc_DELETE_PKGINFO_REQ 3044u    /* word 0 id */
#define PDS_FOTASETTING_ANSWER_WORDS 2u

#define PDS_FOTASETTING_E_FULL 0x4010011u       /* no free package slot */
#define PDS_FOTASETTING_E_NO_PENDING 0x4010014u /* the package has no pending request */
#define PDS_FOTASETTING_E_TOO_LONG 0x4010016u   /* the record would not fit its stored form */
#define PDS_FOTASETTING_E_NONE 0x4010018u       /* no package stored, or a damaged record */
#define PDS_FOTASETTING_E_NO_ID 0x4010019u      /* the id search failed */

#define PDS_FOTASETTING_MAX_PKGS 10u
#define PDS_FOTASETTING_KEY_RECORD 1u
#define PDS_FOTASETTING_TAIL_SIZE 104u
/* The writer's buffer: a record whose value would be longer is refused
 * before anything is written. */
#define PDS_FOTASETTING_BUFFER_SIZE 3500u
#define PDS_FOTASETTING_NEW_DEFERRAL 60000u

/* The stored record: the client's package record with the pending
 * request's own fields; strings in their stored order, owned. */
typedef struct PDS_FOTACompletePkgInfo {
    PLang_UChar *pkgName;
    PLang_UChar *pkgPath;
    PLang_UChar *downloadUrl;
    PLang_UChar *promptBeforeDownload;
    PLang_UChar *promptBeforeInstall;
    PLang_UChar *nodeName;
    PLang_UChar *downloadAndUpdateUrl;
    PLang_UChar *pkgVersion;
    PLang_UChar *correlator;
    uint16_t usPkgID;
    uint16_t dmProfileId;
    uint32_t askCountBeforeDownload;
    uint32_t askIntervalBeforeDownload;
    uint32_t askTimeoutBeforeDownload;
    uint32_t askCountBeforeInstall;
    uint32_t askIntervalBeforeInstall;
    uint32_t askTimeoutBeforeInstall;
    uint32_t retryCount;
    uint32_t reservedCounter;
    uint32_t deferralTime;
    uint32_t estimatedDownloadTime;
    uint32_t estimatedInstallTime;
    uint32_t ePkgState;
    uint32_t severity;
    uint32_t mandatory;
    uint32_t execType;
    uint32_t fwType;
    uint32_t noPendingReq; /* 1: no pending request */
    uint32_t reserved;
    uint64_t postponementTime;
    uint64_t timeStamp;
    uint64_t lastAttemptTime;
    uint32_t eDldType;
} PDS_FOTACompletePkgInfo;

/* Frees the strings and zeroes the record; null accepted. */
void PDS_FOTACompletePkgInfo_clear(PDS_FOTACompletePkgInfo *record);

/* The stored value: nine strings (16-bit length n, n units, the unit
 * 0x0030), the 104-byte tail and a zero byte, 2 * sum(n + 2) + 105 bytes
 * long. 0x4010016 when it would exceed the writer's buffer. */
DM_Status PDS_FOTASettingSvrSvc_encodePkgInfo(const PDS_FOTACompletePkgInfo *record, uint8_t **value,
                                              uint32_t *size);
/* A value whose lengths run past its end is refused with 0x4010018. */
DM_Status PDS_FOTASettingSvrSvc_decodePkgInfo(const uint8_t *value, uint32_t size, PDS_FOTACompletePkgInfo *record);

/* Reads package `id` into `record` (cleared first). A package id without a
 * key fails with the registry's status. */
DM_Status PDS_FOTASettingSvrSvc_getCompletePkgInfo(PDS_FOTACompletePkgInfo *record, uint16_t id);
/* Writes the record; with `add` 1 a new id (the lowest free of 1-10) is
 * taken into record->usPkgID first. Nothing is written when the record
 * would not fit, or when ten packages exist (0x4010011). */
DM_Status PDS_FOTASettingSvrSvc_setCompletePkgInfo(PDS_FOTACompletePkgInfo *record, int32_t add);
/* Removes key <id> and clears the package's subfolder. */
DM_Status PDS_FOTASettingSvrSvc_deleteCompletePkgInfo(uint16_t id);

/* Requests 3037-3044; 1 for a null event, 0 for other ids (no answer). */
DM_Status PDS_FOTASettingSvrSvcHandler_handleEvent(void *svc, PPMS_SvrSvcEvent *event);

DM_END_DECLS
#endif
