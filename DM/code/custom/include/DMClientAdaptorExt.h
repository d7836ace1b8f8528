/* The DM client adaptor beyond what the runtime calls (DMClientAdaptor.h):
 * device events from Java, the configuration file, time and device
 * information. The device events may be called on any thread after init;
 * everything else runs on the DM thread. */
#ifndef DMCLIENTADAPTOREXT_H
#define DMCLIENTADAPTOREXT_H
#include "DMClientAdaptor.h"
#include "DM_Types.h"
#include "PDS_PortingAdaptor.h"
#include "PXML_PullParser.h"

DM_BEGIN_DECLS

/* The retry configuration of "Config.xml". */
typedef struct DMClientAdaptor_ConfigParams {
    uint32_t retryCount;
    uint32_t retryTime;               /* ms */
    uint32_t sessionDefaultRetryTime; /* ms */
    uint32_t maxUpdatePostpone;
} DMClientAdaptor_ConfigParams;

#define DMCLIENTADAPTOR_CONFIG_FILE "Config.xml"

/* 0 with the defaults when there is no file; otherwise what the file gives
 * (missing elements leave their word as it was) and the parser's status. */
DM_Status DMClientAdaptor_getConfigParams(DMClientAdaptor_ConfigParams *config);
/* A parser ready to read the file at path (a platform path), or null. */
PXML_PullParser *DMClientAdaptor_initParser(const PLang_UChar *path);
/* Reads the document; destroys the parser. */
DM_Status DMClientAdaptor_parseConfigFile(PXML_PullParser *parser, DMClientAdaptor_ConfigParams *config);
/* 1 RetryCount, 2 RetryTime, 3 SessionDefaultRetryTime, 4 AppDisplayTime,
 * 5 MaxUpdatePostpone, 0 any other name. */
uint32_t DMClientAdaptor_getElementIndex(const PLang_UChar *name);
DM_Status DMClientAdaptor_HandleParamValue(uint32_t index, const PLang_UChar *text,
                                           DMClientAdaptor_ConfigParams *config);

/* Device events: one app request each. */
DM_Status DMClientAdaptor_handleDeviceStartup(void);
DM_Status DMClientAdaptor_handleDeviceReady(uint32_t requestType, uint32_t startStatus, uint32_t failStatus);
DM_Status DMClientAdaptor_SetAPNStatus(uint32_t status);
DM_Status DMClientAdaptor_UnsetAPNStatus(uint32_t status);
DM_Status DMClientAdaptor_suspendDataSession(uint32_t failStatus);
/* The bytes are copied. */
DM_Status DMClientAdaptor_processSAN(const uint8_t *bytes, uint32_t length);

int64_t DMClientAdaptor_GetCurrentSystemTime(void);
DM_Status DMClientAdaptor_getDeviceId(PLang_Char **out, uint8_t *outFlag);
DM_Status DMClientAdaptor_getDevInfo(PLang_UString record[5]);
DM_Status DMClientAdaptor_getDevDetail(PDS_DMDevDetailRecord *out);

/* The default DM user name and password derived from text (such as the
 * device id): one new UTF-16 string each (the same text). The prefix comes
 * from the property "persist.dm.credential_prefix". Never logged. */
DM_Status DMClientAdaptor_createCredentials(const PLang_UChar *text, PLang_UChar **userName,
                                            PLang_UChar **password);

DM_END_DECLS
#endif
