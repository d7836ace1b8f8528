/* The FOTA setting-service proxy: synchronous reads and writes of the
 * firmware package records that the FOTA server service keeps. */
#ifndef PDS_FOTASETTINGSVC_H
#define PDS_FOTASETTINGSVC_H
#include "DM_Types.h"

DM_BEGIN_DECLS

/* The package record seen by clients; UTF-16 strings owned by the record. */
typedef struct PDS_FOTAPkgInfo {
    uint64_t timeStamp;
    uint32_t askCountBeforeDownload;
    uint32_t askIntervalBeforeDownload;
    uint32_t askTimeoutBeforeDownload;
    uint32_t askCountBeforeInstall;
    uint32_t askIntervalBeforeInstall;
    uint32_t askTimeoutBeforeInstall;
    uint32_t deferralTime;
    uint32_t spare1;
    uint64_t postponementTime;
    uint32_t ePkgState;
    uint32_t severity;
    uint32_t mandatory;
    uint32_t execType;
    uint32_t fwType;
    uint32_t spare2;
    PLang_UChar *pkgName;
    PLang_UChar *nodeName;
    PLang_UChar *pkgVersion;
    PLang_UChar *downloadUrl;
    PLang_UChar *downloadAndUpdateUrl;
    PLang_UChar *pkgPath;
    PLang_UChar *promptBeforeDownload;
    PLang_UChar *promptBeforeInstall;
    PLang_UChar *correlator;
    uint16_t usPkgID;
    uint16_t dmProfileId;
    uint32_t eDldType;
    uint32_t estimatedDownloadTime;
    uint32_t estimatedInstallTime;
    uint32_t spare3;
} PDS_FOTAPkgInfo;

/* A pending request seen by clients: a view of the package's stored
 * record; the name is owned by the record. */
typedef struct PDS_FOTAPendingReq {
    uint64_t requestTime;
    uint64_t lastAttemptTime;
    uint32_t retryCount;
    uint32_t reservedCounter;
    uint32_t deferralTime;
    uint32_t execType;
    uint32_t mandatory;
    uint32_t ePkgState; /* read only: never written back */
    PLang_UChar *pkgName;
    uint16_t usPkgID;
    uint64_t postponementTime;
    uint32_t eDldType;
    uint32_t spare;
} PDS_FOTAPendingReq;

/* The lists handed out for "all": the records lie in one block that begins
 * at records[0]. */
typedef struct PDS_FOTAPkgInfoList {
    uint32_t count;
    PDS_FOTAPkgInfo **records;
} PDS_FOTAPkgInfoList;

typedef struct PDS_FOTAPendingReqList {
    uint32_t count;
    PDS_FOTAPendingReq **records;
} PDS_FOTAPendingReqList;

/* Release what the setting service hands out; null is accepted. */
DM_Status PDS_FotaSettingSvc_DestroyPkgInfo(PDS_FOTAPkgInfo *record);
DM_Status PDS_FotaSettingSvc_DestroyAllPkgInfo(PDS_FOTAPkgInfoList *list);
DM_Status PDS_FotaSettingSvc_DestroyPendingReq(PDS_FOTAPendingReq *record);
DM_Status PDS_FotaSettingSvc_DestroyAllPendingReq(PDS_FOTAPendingReqList *list);

typedef struct PDS_FOTASettingSvc PDS_FOTASettingSvc;

/* Statuses of the proxy's own checks. */
#define PDS_FOTASETTINGSVC_E_NULL 114u      /* null proxy, out pointer or record */
#define PDS_FOTASETTINGSVC_E_NO_MEMORY 119u /* the request could not be allocated */

/* Synchronous: each call waits on the DM thread for the service's answer,
 * running other framework events meanwhile. A 0x700C answer's status is
 * the result; a call that gets no answer fails with the framework's status
 * and leaves its out pointer untouched, as does every failure. A read hands
 * the record or list over to the caller (free it with the release
 * functions above). */
DM_Status PDS_FOTASettingSvc_createIns(PDS_FOTASettingSvc **proxy);
DM_Status PDS_FOTASettingSvc_destroy(PDS_FOTASettingSvc *proxy);
DM_Status PDS_FOTASettingSvc_getAllPkgInfo(PDS_FOTASettingSvc *proxy, PDS_FOTAPkgInfoList **list);
DM_Status PDS_FOTASettingSvc_getPkgInfo(PDS_FOTASettingSvc *proxy, uint16_t packageId, PDS_FOTAPkgInfo **package);
/* The record stays the caller's; a package id of 0 stores a new package. */
DM_Status PDS_FOTASettingSvc_setPkgInfo(PDS_FOTASettingSvc *proxy, PDS_FOTAPkgInfo *package);
DM_Status PDS_FOTASettingSvc_deletePkgInfo(PDS_FOTASettingSvc *proxy, uint16_t packageId);
DM_Status PDS_FOTASettingSvc_getAllPendingReq(PDS_FOTASettingSvc *proxy, PDS_FOTAPendingReqList **list);
DM_Status PDS_FOTASettingSvc_getPendingReq(PDS_FOTASettingSvc *proxy, uint16_t packageId,
                                           PDS_FOTAPendingReq **request);
/* The record stays the caller's. */
DM_Status PDS_FOTASettingSvc_setPendingReq(PDS_FOTASettingSvc *proxy, uint16_t packageId, PDS_FOTAPendingReq *request);
DM_Status PDS_FOTASettingSvc_deletePendingReq(PDS_FOTASettingSvc *proxy, uint16_t packageId);
/* The session's callback: answers are taken by the waiting call. */
DM_Status PDS_FOTASettingSvc_handleEvent(void *context, struct PPMS_SvrSvcEvent *event);

DM_END_DECLS
#endif
