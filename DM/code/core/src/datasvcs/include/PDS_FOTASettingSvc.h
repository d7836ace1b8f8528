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

typedef struct PDS_FOTASettingSvc PDS_FOTASettingSvc;

DM_Status PDS_FOTASettingSvc_createIns(PDS_FOTASettingSvc **proxy);
DM_Status PDS_FOTASettingSvc_destroy(PDS_FOTASettingSvc *proxy);
DM_Status PDS_FOTASettingSvc_deletePkgInfo(PDS_FOTASettingSvc *proxy, uint16_t packageId);
/* The record stays the caller's; a package id of 0 stores a new package. */
DM_Status PDS_FOTASettingSvc_setPkgInfo(PDS_FOTASettingSvc *proxy, PDS_FOTAPkgInfo *package);

DM_END_DECLS
#endif
