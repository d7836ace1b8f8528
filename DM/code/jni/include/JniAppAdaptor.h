/* The JNI side of the client: what the core hands to Java and what it asks
 * of it. The dispatchers run on the DM thread unless a JNI environment of
 * the calling Java thread is given. */
#ifndef JNIAPPADAPTOR_H
#define JNIAPPADAPTOR_H
#include "DMClientAdaptor.h"
#include "DM_Types.h"

DM_BEGIN_DECLS

/* Core event records (data of jniappadaptorHandleAppResp), zeroed by their
 * sender and freed by the dispatcher. */
typedef struct PDS_SessionIndInfo {      /* 1000 */
    uint32_t status;
    uint32_t failReason;
    uint32_t sessionType;
    uint32_t action;
    uint8_t reachedMaxRetries;
} PDS_SessionIndInfo;

typedef struct PDS_ExecConfirmInfo {     /* 1001, 1003 */
    uint32_t maxPostponeReached;
    uint32_t downloadType;
    uint32_t spare;
} PDS_ExecConfirmInfo;

typedef struct PDS_DownloadStatusInfo {  /* 1002 */
    uint32_t status;
    uint32_t failStatus;
    uint32_t totalSize;
    uint32_t downloadedSize;
    uint32_t spare;
    uint32_t downloadType;
} PDS_DownloadStatusInfo;

typedef struct PDS_SANIndInfo {          /* 1009 */
    uint32_t sanType;
    char *serverId; /* UTF-8, kept from Java */
} PDS_SANIndInfo;

typedef struct PDS_PendingReqInfo {      /* 1018 */
    uint32_t downloadType;
    uint32_t count;
    uint32_t packageState;
    uint32_t postponeCount;
} PDS_PendingReqInfo;

typedef struct PDS_UpdateStatusInfo {    /* 1023 */
    char *spare;
    uint32_t dateAndTime; /* seconds, unsigned */
    PLang_UChar *firmwareVersion;
    uint32_t resultCode;
    uint8_t status;
} PDS_UpdateStatusInfo;

/* The 1007 record is PDS_DMAppTA_UserAlert, the 1020 record a
 * PDS_DMProfileInfoList, the 1026 record a PDS_PSTProfileInfo. */
void Java_JniAppAdaptor_freeUserAlertData(void *alert);

/* Device information (request 1013: 4 slots; 1012: 5 slots), read from the
 * Java side on the DM thread; every slot a new string or null. */
#define JNIAPPADAPTOR_REQ_DEVDETAIL 1012u
#define JNIAPPADAPTOR_REQ_DEVINFO 1013u
void jniappadaptorHandleGenericAppRequest(PLang_UChar **record, int32_t requestId);

/* Plug-in requests to Java (events 200 to 231). */
typedef struct PDS_PluginParamInfo {
    uint32_t uiParameterID;
    char *pszProfileName;
    char *pszParamValue;
    uint32_t uiResponseStatusCode;
} PDS_PluginParamInfo;

typedef struct PDS_PluginReqData {       /* parameter events: freed, not the parameters */
    void *pluginReference;
    PDS_PluginParamInfo **params;
    uint32_t count;
} PDS_PluginReqData;

typedef struct PDS_PluginExecReq {       /* exec events: freed with its strings */
    void *pluginReference;
    PLang_UChar *pusLocURI;
    PLang_UChar *pusCorrelator;
    char *pszEvtData;
    uint32_t eParameterID;
} PDS_PluginExecReq;

typedef struct PDS_DM_PLUGIN_GENERICALERT_S {
    PLang_UChar *sourceURI;
    PLang_UChar *alertType;
    PLang_UChar *correlator;
    PLang_UChar *resultCode;
} PDS_DM_PLUGIN_GENERICALERT_S;

void jniappadaptorHandlePluginRequest(uint32_t eventId, void *data);

/* Where the answers go (the plug-in porting adaptor); both copy what they
 * keep. */
DM_Status PDS_pluginAdaptor_handleResponse(void *pluginReference, PDS_PluginParamInfo **records, uint32_t count,
                                           uint32_t eventId);
DM_Status PDS_pluginAdaptor_writeGenericAlert(PDS_DM_PLUGIN_GENERICALERT_S *alert);

/* How long a plug-in request waits for Java before the plug-in gets its
 * failure answer (0 restores the default of 60 s). DM thread. */
void jniappadaptor_setPluginAnswerTimeoutMs(uint32_t milliseconds);
/* The result code a timed-out exec reports. */
#define JNIAPPADAPTOR_PLUGIN_TIMEOUT_STATUS 500u

/* A profile written from Java names a secret it leaves alone with a null
 * member (Java never sees a secret, so it sends an empty text). On the DM
 * thread, before the record is stored: fills such members from the stored
 * profile. */
struct PDS_DMSettingSvc;
struct PDS_DMProfileInfo;
DM_Status jniappadaptor_keepStoredSecrets(struct PDS_DMSettingSvc *settingProxy, struct PDS_DMProfileInfo *info);

DM_END_DECLS
#endif
