/* What the engine asks of the device through the porting adaptors: time,
 * free space, device information, the access point and the permission to
 * use a data connection, and the firmware package file with the restart
 * that installs it. The implementation lives with the custom layers; the
 * engine only sees these declarations. */
#ifndef PDS_PORTINGADAPTOR_H
#define PDS_PORTINGADAPTOR_H
#include "DM_Types.h"

DM_BEGIN_DECLS

/* Cached DevInfo: DevId ("IMEI:..."), manufacturer, model, DM version, language. */
typedef struct PDS_DMDevInfoRecord {
    PLang_UString devId;
    PLang_UString manufacturer;
    PLang_UString model;
    PLang_UString dmVersion;
    PLang_UString language;
} PDS_DMDevInfoRecord;

/* Cached DevDetail: URI limits, device type, OEM, firmware, software and
 * hardware versions, large-object support. */
typedef struct PDS_DMDevDetailRecord {
    PLang_UString uriMaxDepth;
    PLang_UString uriMaxTotalLength;
    PLang_UString uriMaxSegmentLength;
    PLang_UString deviceType;
    PLang_UString oem;
    PLang_UString fwVersion;
    PLang_UString swVersion;
    PLang_UString hwVersion;
    uint32_t largeObjectSupport;
} PDS_DMDevDetailRecord;

/* DM porting adaptor. */
/* The "User-Agent: ...\n" line for the DM server: it carries the device id. */
DM_Status PDS_DMAdaptor_GetUserAgent(char **out);
/* The same line without the device id, for the hosts a download descriptor
 * names (download and notify URLs): they are not the DM server. */
DM_Status PDS_DMAdaptor_GetDownloadUserAgent(char **out);
void PDS_DMAdaptor_kickDog(void);
DM_Status PDS_DMAdaptor_getNAPName(void);
DM_Status PDS_DMAdaptor_getNAPID(const PLang_UChar *profile, uint16_t *out);
/* 1 when `bytes` is below the free space of the file system holding the
 * application's data directory, else 0. */
uint32_t PDS_DMAdaptor_isFreeSpaceAvailable(uint64_t bytes);
void PDS_DMAdaptor_SessionStartIntimation(uint32_t type);
void PDS_DMAdaptor_canStartDataSession(void);
void PDS_DMAdaptor_SessionStopIntimation(void);
DM_Status PDS_DMAdaptor_GetDevInfo(PDS_DMDevInfoRecord *record);
DM_Status PDS_DMAdaptor_GetDevDetail(PDS_DMDevDetailRecord *record);
int64_t PDS_DMAdaptor_GetCurrentSystemTime(void);

/* FOTA porting adaptor: the package files in the data directory. */
uint32_t PDS_FOTAAdaptor_initDownload(void);
uint32_t PDS_FOTAAdaptor_writeDownloadedContent(const uint8_t *bytes, uint32_t length);
uint32_t PDS_FOTAAdaptor_getDownloadedPkgsize(uint64_t *out);
uint64_t PDS_FOTAAdaptor_getAvailableSize(void);
int32_t PDS_FOTAAdaptor_clearDownloadContent(void);
void PDS_FOTAAdaptor_downloadComplete(uint32_t x);
void PDS_FOTAAdaptor_canStartDownload(void);
void PDS_FOTAAdaptor_canStartUpdate(void);
/* Records the size the download descriptor announces for the package
 * (kept in the data directory, so that it outlives a restart of the
 * client): the restart below happens only for a package of exactly this
 * length. 0, or 1 when it cannot be recorded. */
uint32_t PDS_FOTAAdaptor_setExpectedPackageSize(uint64_t size);
/* 1 when the staged package was handed to the platform's restart, 0 otherwise. */
uint32_t PDS_FOTAAdaptor_startFotaUpdate(const PLang_UChar *path);
/* 1 with *out the FUMO result code the updater left (200, 402..405, 410,
 * 411); without a result, 410 (failed). */
uint32_t PDS_FOTAAdaptor_getFotaUpdateStatus(uint32_t *out);
uint32_t PDS_FOTAAdaptor_resetFOTAUpdateStatus(void);

DM_END_DECLS
#endif
