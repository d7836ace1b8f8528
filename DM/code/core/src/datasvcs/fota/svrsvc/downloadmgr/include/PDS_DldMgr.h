/* The download manager: OMA Download of a firmware package for the package
 * manager. It fetches and checks the download descriptor, keeps the resume
 * information, asks the user with the descriptor's summary, downloads the
 * package into "package_temp.app" through the FOTA porting adaptor (resuming
 * with a Range request), validates it against the descriptor and posts the
 * install-notification report. Everything it reports goes to one owner
 * callback. Everything runs on the DM thread; nothing is locked. */
#ifndef PDS_DLDMGR_H
#define PDS_DLDMGR_H
#include "DM_Types.h"
#include "PComm_HTTPSvc.h"
#include "PDS_OmaDL.h"

DM_BEGIN_DECLS

/* Download states. */
enum {
    PDS_DLD_STATE_IDLE = 0,
    PDS_DLD_STATE_QUERY_CONTENTTYPE = 1,
    PDS_DLD_STATE_USR_CONFIRMATION_WAIT = 2,
    PDS_DLD_STATE_DL_INPROGRESS = 3,
    PDS_DLD_STATE_REPORT = 5,
    PDS_DLD_STATE_CLOSE_WAIT = 6
};

/* PDS_DLD_RESP_TYPE */
enum {
    PDS_DLD_RESP_TYPE_NONE = 0,
    PDS_DLD_RESP_TYPE_GET_CONTENTTYPE = 1,
    PDS_DLD_RESP_TYPE_DLD_INPROGRESS = 2,
    PDS_DLD_RESP_TYPE_DLD_COMPLETE = 3,
    PDS_DLD_RESP_TYPE_DLD_FAIL = 4,
    PDS_DLD_RESP_TYPE_GET_CONTENTTYPE_FAIL = 6,
    PDS_DLD_RESP_TYPE_USER_PROMPT = 7,
    PDS_DLD_RESP_TYPE_REPORT_SEND = 8,
    PDS_DLD_RESP_TYPE_DLD_SUSPEND = 9,
    PDS_DLD_RESP_TYPE_DLD_ALREADY_COMPLETE = 10
};

/* Failure reasons (eFailStatus). */
enum {
    PDS_DLD_OK = 0,
    PDS_DLD_FAIL_CONNECT = 1,
    PDS_DLD_FAIL_HOST = 3,
    PDS_DLD_FAIL_NO_SPACE = 4,
    PDS_DLD_FAIL_SEND = 5,
    PDS_DLD_FAIL_HTTP_ERROR = 6,
    PDS_DLD_FAIL_UNKNOWN = 7,
    PDS_DLD_FAIL_USER_CANCEL = 8,
    PDS_DLD_FAIL_CONTENT_TYPE = 9,
    PDS_DLD_FAIL_ATTR_MISMATCH = 10,
    PDS_DLD_FAIL_INVALID_DD = 11,
    PDS_DLD_FAIL_LOSS_OF_SERVICE = 12,
    PDS_DLD_FAIL_CONNECT_IN_DOWNLOAD = 13
};

/* User answers to the prompt. */
enum { PDS_DLD_USER_ACCEPT = 0, PDS_DLD_USER_ABORT = 1, PDS_DLD_USER_SUSPEND = 2 };

/* Request kinds. */
enum { PDS_DLD_REQ_DOWNLOAD = 0, PDS_DLD_REQ_REPORT = 1, PDS_DLD_REQ_CONTENTTYPE = 2 };

/* The response record, on the caller's stack. */
typedef struct PDS_DldRespRecord {
    uint32_t contentType[2];      /* not filled here */
    uint32_t downloadedLength;
    uint32_t totalLength;
    PLang_UChar *filePath;        /* type 3: "package_temp.app", owned by the receiver */
    uint32_t failReason;
    OMADL_DDSummary *summary;     /* type 7, owned by the receiver (free) */
} PDS_DldRespRecord;

typedef DM_Status (*PDS_DldMgr_CallbackFn)(void *context, uint32_t type, PDS_DldRespRecord *record);

/* The package manager's download options (taken by the download manager). */
typedef struct PDS_DldOptions {
    char *proxyAddress[3]; /* UTF-8 */
    char *strings[3];
    uint16_t accessPoint;
    uint16_t proxyProfile;
    uint16_t proxyPort;
} PDS_DldOptions;

struct PDS_DldDeferred;

typedef struct PDS_DldMgr {
    PComm_HTTPSvc *httpSvc;
    PComm_IConnection *connection;
    PComm_IHTTPReqMsg *request;
    PDS_DldOptions *options;
    void *ownerContext;
    uint32_t spare;
    PDS_DldMgr_CallbackFn callback;
    uint32_t kind;
    uint8_t resume;
    uint32_t state;
    uint32_t savedState;
    OMADL_DDBuffer *dd;
    uint32_t resumeOffset;
    uint32_t respType;
    uint32_t failReason;
    OMADL_DDSummary *summary;
    PLang_UChar *url;
    struct PDS_DldDeferred *deferred; /* calls posted and not yet run */
    uint32_t uiDldedContentLen;
    uint8_t bCalSeq;
    /* The descriptor came over https: its URIs may not go back to http. */
    uint8_t secureOrigin;
    /* The first reply of a package request has been judged (206, 200 or refused). */
    uint8_t replyJudged;
    /* Inside a callback of the HTTP service: what would close or free the
     * connection under it is deferred. */
    uint8_t busy;
    uint8_t destroyPending;
} PDS_DldMgr;

DM_Status PDS_DldMgr_createIns(PDS_DldMgr_CallbackFn callback, void *context, PDS_DldMgr **out);
DM_Status PDS_DldMgr_destroyIns(PDS_DldMgr *dm);
DM_Status PDS_DldMgr_setDownloadOptions(PDS_DldMgr *dm, PDS_DldOptions *options);
void PDS_DldMgr_destroyDownloadOptions(PDS_DldOptions *options);
DM_Status PDS_DldMgr_startDownload(PDS_DldMgr *dm, const PLang_UChar *url);
DM_Status PDS_DldMgr_HandleUserResponse(PDS_DldMgr *dm, uint32_t answer);
DM_Status PDS_DldMgr_suspendDownload(PDS_DldMgr *dm);
DM_Status PDS_DldMgr_abortDownload(PDS_DldMgr *dm);
DM_Status PDS_DldMgr_sendUpdateStatustoSvr(PDS_DldMgr *dm, uint32_t reason);
DM_Status PDS_DldMgr_mapOMADLDownloadStatus(PDS_DldMgr *dm, uint32_t status, uint32_t errorType,
                                            const PLang_UChar *filePath);
DM_Status PDS_DldMgr_deleteFile(void);
DM_Status PDS_DldMgr_getContentType(PDS_DldMgr *dm, const PLang_UChar *url);
DM_Status PDS_DldMgr_handleResponse(void *dm, PComm_HTTPSvcRes *record);
/* The install-notification status text for a response type and reason. */
const char *PDS_DldMgr_mapstatus(uint32_t type, uint32_t reason);

/* The HTTP helpers. */
DM_Status PDS_Http_Dld_connectReq(PComm_IConnection *connection, const PLang_UChar *url, uint16_t accessPoint,
                                  uint16_t proxyProfile);
DM_Status PDS_Http_Dld_sendMessageHandler(PComm_IConnection *connection, PComm_IHTTPReqMsg **message, uint32_t kind,
                                          uint8_t resume, const char *spoolFile, const char *bodyFile,
                                          const char *bodyText, uint32_t resumeOffset);

/* The resume record "dlmgrurl.txt": "url=" URL "$size=" size "$" in UTF-16
 * units, at most 300 of them. */
#define PDS_DLD_URLFILE_UNITS 300u
#define PDS_DLD_URLFILE_READ_BYTES 600u

DM_END_DECLS
#endif
