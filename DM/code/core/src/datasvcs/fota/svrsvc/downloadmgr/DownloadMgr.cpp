// The download manager: descriptor fetch, resume information, the user's
// prompt, the package download in blocks, its validation and the
// install-notification report. Work that may not run inside a callback of
// the HTTP service (closing or freeing the connection, calling the owner
// who may destroy us) is posted as a deferred call that runs later on the
// DM thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "DM_NoMemory.h"
#include "DM_PSvc_Rex_Timer.h"
#include "MHA_ILogger.h"
#include "PDS_DldMgr.h"
#include "PDS_PortingAdaptor.h"
#include "PIO_File.h"
#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PLang_String.h"
#include "PLang_UString.h"
#include "TIO.h"

// A posted function gets nothing but the manager, so what it has to tell the owner must already be
// in respType, failReason, savedState or summary when it runs, not merely when it is posted.
typedef void (*PDS_DldDeferredFn)(PDS_DldMgr *dm);

// A posted call. The timer service's record comes first; the call frees
// itself when it runs. A manager destroyed before it runs leaves it
// orphaned (dm null), and then it only frees itself.
struct PDS_DldDeferred {
    PSvc_TimerClientContext record;
    PDS_DldMgr *dm;
    PDS_DldDeferredFn fn;
    // Links the pending calls of one manager from dm->deferred; reallyDestroy walks this chain to
    // orphan them.
    PDS_DldDeferred *next;
};

namespace {

using UString = std::basic_string<PLang_UChar>;

// Serves two bodies in turn: first the fetched descriptor, which acceptDescriptor renames to
// kBackupDD, then the package itself under the freed name.
const char kPackageTemp[] = "package_temp.app";
// The accepted descriptor, kept on disk so that a resume and the install report can parse it
// again.
const char kBackupDD[] = "omabackupdd.dd";
// The resume record, which ties the descriptor's URL to the package size; hasBrokenInfo and
// validateDLContent both depend on it.
const char kUrlFile[] = "dlmgrurl.txt";
const char kDescriptorSpool[] = "httpmsg.tmp";
const char kReportReply[] = "omahttppost.bin";
const char kReportSpool[] = "omahttppostmsg.tmp";

// Fixed units of the resume record around the URL: "url=", "$size=", up to
// ten digits and "$".
const uint32_t kUrlFileOverhead = 4 + 6 + 10 + 1;

// Gives an empty string when the path cannot be had, which callers take as "no file". The
// service's string is copied and released here, so nobody else has to free it.
std::string dataPath(const char *name)
{
    PLang_Char *p = nullptr;
    if (PIO_DataDir_getPath(name, &p) != PLANG_OK || p == nullptr)
        return std::string();
    std::string out(p);
    PLang_String_destoryString(p);
    return out;
}

bool exists(const std::string &path) { return !path.empty() && TIO_fcheck(path.c_str()) == 0; }

// Null, empty and unconvertible text all give an empty string, so a caller that needs a value must
// test for empty, as PDS_DldMgr_HandleUserResponse does with the object URI.
UString toU(const char *text)
{
    UString out;
    PLang_UChar *u = nullptr;
    uint32_t n = 0;
    if (text != nullptr && text[0] != '\0' &&
        PLang_UString_createUStringFromCharset(text, static_cast<uint32_t>(strlen(text)), PLANG_CHARSET_UTF8, &u, &n) ==
            PLANG_OK &&
        u != nullptr)
        out.assign(u, n);
    PLang_UString_destoryUString(u);
    return out;
}

std::string toUtf8(const UString &u)
{
    std::string out;
    PLang_Char *b = nullptr;
    uint32_t n = 0;
    if (!u.empty() && PLang_UString_getBytes(u.data(), static_cast<uint32_t>(u.size()), PLANG_CHARSET_UTF8, &b, &n) ==
                          PLANG_OK &&
        b != nullptr)
        out.assign(b, n);
    PLang_String_destoryString(b);
    return out;
}

// Returns a zero-terminated malloc copy that the receiver must free. An empty string still gives a
// buffer of one unit; null means only that memory ran out.
PLang_UChar *newU(const UString &u)
{
    auto *out = static_cast<PLang_UChar *>(malloc((u.size() + 1) * sizeof(PLang_UChar)));
    if (out != nullptr) {
        memcpy(out, u.data(), u.size() * sizeof(PLang_UChar));
        out[u.size()] = 0;
    }
    return out;
}

// Copies the units, so the result stays valid after the source buffer is freed or replaced. Null
// gives an empty string.
UString ofU(const PLang_UChar *u)
{
    uint32_t n = 0;
    if (u == nullptr || PLang_UString_length(u, &n) != PLANG_OK)
        return UString();
    return UString(u, n);
}

bool startsNoCase(const std::string &s, const char *prefix) { return strncasecmp(s.c_str(), prefix, strlen(prefix)) == 0; }

// Only http and https are followed, with a host, and never from an https
// descriptor down to http.
bool acceptableUri(const std::string &uri, bool secureOrigin)
{
    // Index of the first host character. It stays unused when no scheme matches, because the
    // function has returned false by then.
    size_t hostAt = 0;
    if (startsNoCase(uri, "https://"))
        hostAt = 8;
    else if (startsNoCase(uri, "http://") && !secureOrigin)
        hostAt = 7;
    else
        return false;
    return uri.size() > hostAt && uri[hostAt] != '/' && uri[hostAt] != ':' && uri[hostAt] != '?';
}

// ---- deferred calls ----

void runDeferred(PDS_DldDeferred *d);

// The C entry given to the timer service; data is the PDS_DldDeferred that schedule stored in
// callbackData.
DM_Status deferredTrampoline(void *data)
{
    runDeferred(static_cast<PDS_DldDeferred *>(data));
    return PLANG_OK;
}

void runDeferred(PDS_DldDeferred *d)
{
    // Both are copied out because d is freed before the function is called.
    PDS_DldMgr *dm = d->dm;
    PDS_DldDeferredFn fn = d->fn;
    if (dm != nullptr) {
        // The call must leave the manager's list before it is freed and before fn runs: fn may
        // destroy the manager, and reallyDestroy writes to every entry still on the list.
        for (PDS_DldDeferred **p = &dm->deferred; *p != nullptr; p = &(*p)->next)
            if (*p == d) {
                *p = d->next;
                break;
            }
    }
    free(d);
    // An orphaned call has a null dm and ends here. Nothing may touch dm after fn, which may have
    // freed it.
    if (dm != nullptr && fn != nullptr)
        fn(dm);
}

// Posts fn(dm) to run later on the DM thread; without the memory or the
// server for it the call stays unscheduled.
bool schedule(PDS_DldMgr *dm, PDS_DldDeferredFn fn)
{
    // Zeroed memory leaves the parts of the timer record that are not set below at null.
    auto *d = static_cast<PDS_DldDeferred *>(calloc(1, sizeof(PDS_DldDeferred)));
    if (d == nullptr)
        return false;
    d->dm = dm;
    d->fn = fn;
    // The record carries the address of the whole call, so that the trampoline can find dm and fn
    // again.
    d->record.callbackData = d;
    d->record.callback = deferredTrampoline;
    if (PSvc_ITimerSvc_getSvr(&d->record) != PLANG_OK || PSvc_ITimerSvc_getClientContext(&d->record) != PLANG_OK) {
        free(d);
        DM_LOG(MHA_MODULE_FOTA, 1, "PDS_DldMgr: no server for a deferred call");
        return false;
    }
    // The call goes on the list before it is posted, so it can be orphaned or unlinked from the
    // moment the service knows it.
    d->next = dm->deferred;
    dm->deferred = d;
    if (DM_PSvc_Rex_Timer_TimerSvc_handleExpiry(&d->record) != PLANG_OK) {
        // The call was put at the head just above, so restoring its successor as the head takes it
        // off again.
        dm->deferred = d->next;
        free(d);
        DM_LOG(MHA_MODULE_FOTA, 1, "PDS_DldMgr: a deferred call could not be posted");
        return false;
    }
    return true;
}

// ---- the owner ----

void callOwner(PDS_DldMgr *dm, uint32_t type, PDS_DldRespRecord *rec)
{
    // Progress is not logged: it comes once per block read.
    if (type != PDS_DLD_RESP_TYPE_DLD_INPROGRESS)
        DM_LOG(MHA_MODULE_FOTA, 4, "Invoking the registered Callback : PackageMgr, type %d reason %d",
               static_cast<int>(type), static_cast<int>(rec->failReason));
    // The callback is null once PDS_DldMgr_destroyIns was called from inside an HTTP callback;
    // from then on results are dropped here.
    if (dm->callback != nullptr)
        dm->callback(dm->ownerContext, type, rec);
}

// For results with no lengths, path or summary: the rest of the record stays zero.
void ownerSimple(PDS_DldMgr *dm, uint32_t type, uint32_t reason)
{
    PDS_DldRespRecord rec = {};
    rec.failReason = reason;
    callOwner(dm, type, &rec);
}

// The kept type and reason, with the package's path for a completion.
void ownerKept(PDS_DldMgr *dm)
{
    PDS_DldRespRecord rec = {};
    rec.failReason = dm->failReason;
    // Without a completion both lengths are the bytes counted so far. On completion the total is
    // replaced by the descriptor's size, when a descriptor is loaded.
    rec.downloadedLength = rec.totalLength = dm->uiDldedContentLen;
    if (dm->respType == PDS_DLD_RESP_TYPE_DLD_COMPLETE) {
        // The path is not freed after the callback; it passes to the owner with the record.
        PIO_DataDir_getUPath(kPackageTemp, &rec.filePath);
        if (dm->dd != nullptr)
            rec.totalLength = dm->dd->dd.size;
    }
    callOwner(dm, dm->respType, &rec);
}

void ownerPrompt(PDS_DldMgr *dm)
{
    PDS_DldRespRecord rec = {};
    rec.failReason = dm->failReason;
    // The summary changes hands here. Clearing the manager's pointer before the call keeps later
    // clean-up from freeing what the owner now holds, even if the owner destroys the manager
    // inside the callback.
    rec.summary = dm->summary;
    dm->summary = nullptr;
    callOwner(dm, PDS_DLD_RESP_TYPE_USER_PROMPT, &rec);
}

// ---- descriptor buffer and files ----

void freeDD(PDS_DldMgr *dm)
{
    if (dm->dd != nullptr) {
        // The parser's data sits inside the buffer, so it is torn down before the buffer is freed.
        DM_OMADL_DD_DestroyParser(&dm->dd->dd);
        free(const_cast<char *>(dm->dd->path));
        free(dm->dd);
        // Elsewhere a null dd means "no descriptor loaded", and clearing it also makes a second
        // call harmless.
        dm->dd = nullptr;
    }
}

// A new descriptor buffer parsed from the data-directory file `name`, and
// its summary when asked for.
DM_Status parseInto(PDS_DldMgr *dm, const char *name, OMADL_DDSummary **summaryOut)
{
    // The old descriptor goes first, so after any failure dm->dd is null and never a stale
    // descriptor.
    freeDD(dm);
    dm->dd = static_cast<OMADL_DDBuffer *>(calloc(1, sizeof(OMADL_DDBuffer)));
    auto *summary = static_cast<OMADL_DDSummary *>(calloc(1, sizeof(OMADL_DDSummary)));
    std::string path = dataPath(name);
    // The path needs its own heap copy because on success it is left to the descriptor buffer,
    // where freeDD releases it through dd->path.
    char *kept = path.empty() ? nullptr : strdup(path.c_str());
    if (dm->dd == nullptr || summary == nullptr || kept == nullptr) {
        free(summary);
        free(kept);
        freeDD(dm);
        return OMADL_E_INTERNAL;
    }
    DM_Status st = OMADL_ParseDD(dm->dd, kept, summary);
    if (st != OMADL_OK) {
        free(summary);
        free(kept);
        freeDD(dm);
        return st;
    }
    // A caller that passes a pointer takes over the summary and must free it or hand it on;
    // otherwise it is dropped here.
    if (summaryOut != nullptr)
        *summaryOut = summary;
    else
        free(summary);
    return OMADL_OK;
}

// The descriptor's URIs are followed only where acceptableUri allows.
bool descriptorUrisAcceptable(const PDS_DldMgr *dm)
{
    const OMADL_DD &dd = dm->dd->dd;
    const char *notify = dd.entries[OMADL_DD_INSTALLNOTIFYURI].value;
    // The object URI is required, while an empty notify URI just means that no install report is
    // wanted. Needs a loaded descriptor: dm->dd is not tested.
    return acceptableUri(dd.entries[OMADL_DD_OBJECTURI].value, dm->secureOrigin) &&
           (notify[0] == '\0' || acceptableUri(notify, dm->secureOrigin));
}

bool writeUrlFile(const UString &url, uint32_t size)
{
    UString text = toU("url=") + url + toU("$size=") + toU(std::to_string(size).c_str()) + toU("$");
    if (text.size() > PDS_DLD_URLFILE_UNITS)
        return false;
    std::string bytes;
    for (PLang_UChar u : text) {
        // Low byte first, whatever the processor's byte order; readUrlFile joins the pairs in the
        // same order, so the two must change together.
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    std::string path = dataPath(kUrlFile);
    TIO_File *f = TIO_fopen(path.c_str(), exists(path) ? TIO_MODE_WRITE : TIO_MODE_READ_WRITE_NEW);
    if (f == nullptr)
        return false;
    bool ok = TIO_fwrite(bytes.data(), 1, static_cast<uint32_t>(bytes.size()), f) == bytes.size();
    // The close comes first in the expression so that the file is closed after a short write too.
    // A failed close also counts as a failed record.
    return TIO_fclose(f) == 0 && ok;
}

// 0 with the stored URL and size; 13 when the file cannot be opened; 1 when
// it is not a resume record we wrote (longer than the bytes read, or not in
// its form).
DM_Status readUrlFile(UString *url, uint32_t *size)
{
    std::string path = dataPath(kUrlFile);
    TIO_File *f = path.empty() ? nullptr : TIO_fopen(path.c_str(), 2);
    if (f == nullptr)
        return 13;
    // One byte more than the longest record allowed, so that a file that is too long shows up as a
    // count above the limit instead of being cut unnoticed.
    unsigned char buf[PDS_DLD_URLFILE_READ_BYTES + 1];
    uint32_t n = TIO_fread(buf, 1, sizeof buf, f);
    TIO_fclose(f);
    // An odd count cannot be made of 16-bit units.
    if (n > PDS_DLD_URLFILE_READ_BYTES || n % 2 != 0)
        return 1;
    UString text;
    for (uint32_t i = 0; i + 1 < n; i += 2)
        text.push_back(static_cast<PLang_UChar>(buf[i] | (buf[i + 1] << 8)));
    if (text.compare(0, 4, toU("url=")) != 0)
        return 1;
    size_t dollar = text.find('$', 4);
    if (dollar == UString::npos)
        return 1;
    const UString sizeTag = toU("size=");
    size_t sizeAt = text.find(sizeTag, dollar);
    if (sizeAt == UString::npos)
        return 1;
    // The closing '$' proves that the number was written to its end; a record with no digits
    // before it is refused as well.
    size_t end = text.find('$', sizeAt + sizeTag.size());
    if (end == UString::npos || end == sizeAt + sizeTag.size())
        return 1;
    // Held in 64 bits so that a value beyond 32 bits is seen and refused: 4294967295 passes,
    // 4294967296 does not. The test after each digit keeps the sum itself from overflowing.
    uint64_t v = 0;
    for (size_t i = sizeAt + sizeTag.size(); i < end; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return 1;
        v = v * 10 + (text[i] - '0');
        if (v > UINT32_MAX)
            return 1;
    }
    *url = text.substr(4, dollar - 4);
    *size = static_cast<uint32_t>(v);
    return PLANG_OK;
}

// The real length of "package_temp.app"; false when it cannot be read.
bool packageLength(uint64_t *out)
{
    *out = 0;
    return PDS_FOTAAdaptor_getDownloadedPkgsize(out) == 0;
}

// ---- connection ----

void destroyHttpConnection(PDS_DldMgr *dm)
{
    // Order matters: the request goes first, then the connection, which the service has to
    // destroy, and the service last. Each pointer is cleared, so a repeated call does nothing and
    // createHttpConnection builds anew.
    if (dm->request != nullptr) {
        PComm_HTTPMsg_release(&dm->request->msg);
        dm->request = nullptr;
    }
    if (dm->connection != nullptr) {
        // The connection is disconnected while its object still exists, then handed back to the
        // service.
        PComm_IConnection_disconnectImpl(dm->connection);
        PComm_HTTPSvc_destroyConnection(dm->httpSvc, dm->connection);
        dm->connection = nullptr;
    }
    if (dm->httpSvc != nullptr) {
        PComm_HTTPSvc_destroy(dm->httpSvc);
        dm->httpSvc = nullptr;
    }
}

// Creates only what is missing, so a live service or connection is used again. After a failure the
// part that was made stays in the manager for destroyHttpConnection. Replies will arrive in
// PDS_DldMgr_handleResponse with dm as context.
DM_Status createHttpConnection(PDS_DldMgr *dm)
{
    if (dm->httpSvc == nullptr && PComm_HTTPSvc_createIns(&dm->httpSvc, PDS_DldMgr_handleResponse, dm) != PLANG_OK)
        return 1;
    if (dm->connection == nullptr && PComm_HTTPSvc_createConnection(dm->httpSvc, &dm->connection) != PLANG_OK)
        return 1;
    return PLANG_OK;
}

using CloseFn = DM_Status (*)(PComm_IConnection *);

DM_Status closeConnection(PDS_DldMgr *dm)
{
    // With no connection there is nothing to wait for, which counts as closed.
    if (dm->connection == nullptr)
        return PLANG_OK;
    // A result of 11 means that the close is still under way: callers then wait in
    // PDS_DLD_STATE_CLOSE_WAIT until a PCOMM_HTTP_CLOSED status arrives.
    return DM_PBASE_CALL(dm->connection, PCOMM_CONN_CLOSE, CloseFn)(dm->connection);
}

// ---- closing and reporting ----

void asyncDLDReportSend(PDS_DldMgr *dm)
{
    // The state returns to idle before the owner is called, because the owner may start the next
    // download from its callback and PDS_DldMgr_startDownload needs the idle state for that.
    if (dm->respType == PDS_DLD_RESP_TYPE_DLD_COMPLETE || dm->respType == PDS_DLD_RESP_TYPE_DLD_FAIL ||
        dm->respType == PDS_DLD_RESP_TYPE_DLD_SUSPEND)
        dm->state = PDS_DLD_STATE_IDLE;
    // Last statement on purpose: the owner may have destroyed dm when this returns.
    ownerKept(dm);
}

// Posts the report. Type and reason are read when the call runs, so a later change to respType or
// failReason before then is what the owner sees.
void sendStatusReport(PDS_DldMgr *dm) { schedule(dm, asyncDLDReportSend); }

void asyncDLDSendUserPrompt(PDS_DldMgr *dm)
{
    // The descriptor's connection is dropped before the prompt; the package is fetched over a new
    // one after the user accepts. The waiting state is set before the owner is asked, so an answer
    // given inside the callback is accepted.
    destroyHttpConnection(dm);
    dm->state = PDS_DLD_STATE_USR_CONFIRMATION_WAIT;
    ownerPrompt(dm);
}

// The prompt for a resumed download: PDS_DldMgr_startDownload has set the state already and opened
// no connection, so only the owner's call is left.
void asyncDLDResponseSend(PDS_DldMgr *dm) { ownerPrompt(dm); }

// The connection is closed: what was kept goes to the owner by the state
// that waited for the close.
void closed(PDS_DldMgr *dm, bool onStatus)
{
    // When the close had to be waited for, dm->state is CLOSE_WAIT, so the phase that asked for
    // the close has to come from savedState.
    uint32_t saved = dm->savedState;
    if (saved == PDS_DLD_STATE_QUERY_CONTENTTYPE && dm->respType != PDS_DLD_RESP_TYPE_USER_PROMPT) {
        dm->state = PDS_DLD_STATE_IDLE;
        ownerKept(dm);
    } else if (saved == PDS_DLD_STATE_USR_CONFIRMATION_WAIT ||
               (saved == PDS_DLD_STATE_QUERY_CONTENTTYPE && dm->respType == PDS_DLD_RESP_TYPE_USER_PROMPT)) {
        // onStatus means we are inside PDS_DldMgr_handleResponse, where the connection may not be
        // freed, so the prompt is posted. From closeHttp, itself a posted call, it can run at
        // once.
        if (onStatus) {
            schedule(dm, asyncDLDSendUserPrompt);
        } else {
            asyncDLDSendUserPrompt(dm);
        }
    } else if (dm->respType == PDS_DLD_RESP_TYPE_DLD_SUSPEND && onStatus) {
        // A suspend that had to wait for the close ends here. The files stay in place, which lets
        // the next start resume.
        dm->state = PDS_DLD_STATE_IDLE;
        ownerSimple(dm, PDS_DLD_RESP_TYPE_DLD_SUSPEND, dm->failReason);
    } else {
        // What remains, such as a package download that failed or was cancelled, is reported by a
        // posted call, which also sets the state back to idle.
        sendStatusReport(dm);
    }
}

void closeHttp(PDS_DldMgr *dm)
{
    // Cleared first, so that a failure from here on can post another close.
    dm->bCalSeq = 0;
    if (closeConnection(dm) == 11) {
        DM_LOG(MHA_MODULE_FOTA, 4, "PDS_DldMgr_closeHttp(): DM_DS_EWOULDBLOCK");
        // The rest of the work moves to handleStatus, which calls closed() when the CLOSED status
        // comes.
        dm->state = PDS_DLD_STATE_CLOSE_WAIT;
        return;
    }
    closed(dm, false);
}

void closeHttpAsync(PDS_DldMgr *dm)
{
    // One close is enough for however many failures arrive before it runs. keepAndClose has stored
    // the newest type and reason by then, and the pending call will report those.
    if (dm->bCalSeq)
        return;
    if (schedule(dm, closeHttp))
        dm->bCalSeq = 1;
}

// ---- routing ----

DM_Status validateDLContent(PDS_DldMgr *dm, uint32_t *type, uint32_t *reason);

// Keeps a prompt or a failure for the owner until the connection is closed.
void keepAndClose(PDS_DldMgr *dm, uint32_t type, uint32_t reason)
{
    // All three values have to be stored before the close is posted, as closed() works from them
    // alone. Setting savedState here also covers a close that finishes at once.
    dm->respType = type;
    dm->failReason = reason;
    dm->savedState = dm->state;
    closeHttpAsync(dm);
}

// A complete package: validated by its real length, the owner's last
// progress, then the completion (or the failure) as a deferred report.
void reportValidated(PDS_DldMgr *dm)
{
    // The result starts as a success, and validateDLContent writes to it only when it finds a
    // fault, so its return value is not needed here.
    uint32_t type = PDS_DLD_RESP_TYPE_DLD_COMPLETE, reason = PDS_DLD_OK;
    validateDLContent(dm, &type, &reason);
    if (type == PDS_DLD_RESP_TYPE_DLD_COMPLETE) {
        DM_LOG(MHA_MODULE_FOTA, 4, "Invoking the registered Callback : PackageMgr, Last PKG");
        // Equal lengths let the owner show a finished download before the completion itself
        // arrives.
        PDS_DldRespRecord last = {};
        last.downloadedLength = last.totalLength = dm->uiDldedContentLen;
        callOwner(dm, PDS_DLD_RESP_TYPE_DLD_INPROGRESS, &last);
    }
    dm->respType = type;
    dm->failReason = reason;
    sendStatusReport(dm);
}

void route(PDS_DldMgr *dm, uint32_t type, PDS_DldRespRecord *rec)
{
    // The state decides what a result means. Prompts and failures in the first three states wait
    // for the connection to close, a finished package is validated first, and the rest goes
    // straight to the owner.
    switch (dm->state) {
    case PDS_DLD_STATE_QUERY_CONTENTTYPE:
    case PDS_DLD_STATE_USR_CONFIRMATION_WAIT:
        // What a refused descriptor request left in "package_temp.app" is
        // no part of a package.
        if (type == PDS_DLD_RESP_TYPE_DLD_FAIL && dm->state == PDS_DLD_STATE_QUERY_CONTENTTYPE)
            PDS_FOTAAdaptor_clearDownloadContent();
        // A descriptor that was accepted has already moved the state to USR_CONFIRMATION_WAIT, so
        // savedState becomes that state and closed() sends the prompt.
        if (type == PDS_DLD_RESP_TYPE_USER_PROMPT || type == PDS_DLD_RESP_TYPE_DLD_FAIL) {
            keepAndClose(dm, type, rec->failReason);
        } else {
            callOwner(dm, type, rec);
        }
        break;
    case PDS_DLD_STATE_DL_INPROGRESS:
        if (type == PDS_DLD_RESP_TYPE_DLD_COMPLETE) {
            DM_LOG(MHA_MODULE_FOTA, 4, "PDS_DldMgr_OMAhttp_handler(): Download Completed");
            reportValidated(dm);
        } else if (type == PDS_DLD_RESP_TYPE_DLD_FAIL) {
            keepAndClose(dm, type, rec->failReason);
        } else {
            callOwner(dm, type, rec);
        }
        break;
    case PDS_DLD_STATE_REPORT:
        // However the report went, the owner gets the type and reason kept by
        // PDS_DldMgr_sendUpdateStatustoSvr and not the type of this reply: a report that fails to
        // get through does not change the result of the install.
        dm->state = PDS_DLD_STATE_IDLE;
        ownerKept(dm);
        break;
    default:
        // Reached when idle or while a close is pending; the result is passed on and the state
        // stays as it is.
        callOwner(dm, type, rec);
        break;
    }
}

// The real length of the package against the descriptor and the resume
// record: a reply without a length, or cut short, never passes on counts.
DM_Status validateDLContent(PDS_DldMgr *dm, uint32_t *type, uint32_t *reason)
{
    UString url;
    uint32_t stored = 0;
    if (readUrlFile(&url, &stored) != PLANG_OK) {
        DM_LOG(MHA_MODULE_FOTA, 1, "PDS_DldMgr_validateDLContent(): Failed to Write Data to URL File");
        *type = PDS_DLD_RESP_TYPE_DLD_FAIL;
        *reason = PDS_DLD_FAIL_UNKNOWN;
        return 1;
    }
    uint64_t length = 0;
    bool known = packageLength(&length);
    // The descriptor's size is the measure when one is loaded, with the stored size standing in
    // for it otherwise.
    uint32_t expected = dm->dd != nullptr ? dm->dd->dd.size : stored;
    // With 1200 in both the descriptor and the record, a file of 1100 bytes fails. A stored size
    // of 0 is not compared, but the expected size still is.
    if (!known || (stored != 0 && stored != length) || expected != length) {
        DM_LOG(MHA_MODULE_FOTA, 1, "PDS_DldMgr_validateDLContent(): package length %llu, descriptor size %u",
               static_cast<unsigned long long>(length), static_cast<unsigned>(expected));
        *type = PDS_DLD_RESP_TYPE_DLD_FAIL;
        *reason = PDS_DLD_FAIL_ATTR_MISMATCH;
        // A package of the wrong length cannot be continued, so the record and descriptor go with
        // it and the next start begins afresh.
        PDS_DldMgr_deleteFile();
        return 1;
    }
    // The count kept while receiving is replaced by the file's own length, so the lengths reported
    // afterwards are the real ones.
    dm->uiDldedContentLen = static_cast<uint32_t>(length);
    return PLANG_OK;
}

// ---- responses ----

uint32_t reasonOfStatus(uint32_t status, uint32_t responseFlag)
{
    switch (status) {
    case 1:
        return PDS_DLD_FAIL_HOST;
    case 3:
    case 12:
        return PDS_DLD_FAIL_LOSS_OF_SERVICE;
    case 5:
    case 7:
    case 9:
        return PDS_DLD_FAIL_CONNECT;
    case 8:
        return PDS_DLD_FAIL_NO_SPACE;
    case PCOMM_HTTP_E_FAILED:
        // The flag tells an error answer from the server apart from a failure with no known cause.
        if (responseFlag) {
            DM_LOG(MHA_MODULE_FOTA, 1, "Got the error response from HTTP");
            return PDS_DLD_FAIL_HTTP_ERROR;
        }
        DM_LOG(MHA_MODULE_FOTA, 1, "Unkown Error happend");
        return PDS_DLD_FAIL_UNKNOWN;
    default:
        // Statuses not listed count as no failure, so handleStatus leaves the type at NONE and
        // nothing reaches the owner.
        return PDS_DLD_OK;
    }
}

// The status code and the first byte of the Content-Range of the reply
// header the engine read.
void replyHeader(const PDS_DldMgr *dm, int *code, bool *haveRange, uint64_t *first)
{
    *code = 0;
    *haveRange = false;
    *first = 0;
    // The results were zeroed first: without a connection or an engine the caller sees code 0 and
    // no range, which judgeReply treats like any other code.
    if (dm->connection == nullptr || dm->connection->engine == nullptr)
        return;
    const char *h = dm->connection->engine->responseHeader;
    const char *sp = strchr(h, ' ');
    // "HTTP/1.1 206 Partial Content" gives 206, since atoi starts after the first space and stops
    // at the next. Text that is not a status line leaves the code at 0.
    if (strncmp(h, "HTTP/", 5) != 0 || sp == nullptr)
        return;
    *code = atoi(sp + 1);
    // Starting from each line break skips the status line and matches names only at the start of a
    // line.
    for (const char *line = strchr(h, '\n'); line != nullptr; line = strchr(line + 1, '\n')) {
        const char *name = line + 1;
        if (strncasecmp(name, "Content-Range:", 14) != 0)
            continue;
        // 14 is the length of "Content-Range:". The value "bytes 500-1199/1200" gives first 500.
        const char *v = name + 14;
        while (*v == ' ' || *v == '\t')
            ++v;
        if (strncasecmp(v, "bytes", 5) != 0)
            return;
        v += 5;
        while (*v == ' ')
            ++v;
        if (*v < '0' || *v > '9')
            return;
        *first = strtoull(v, nullptr, 10);
        *haveRange = true;
        return;
    }
}

// Judges the first reply to a package request. A resume continues the file
// only on a 206 from the offset asked for; a 200 carries the whole package,
// so the partial file is emptied and the body taken from byte 0; any other
// answer fails (10) and the partial file goes. Returns the reason.
uint32_t judgeReply(PDS_DldMgr *dm)
{
    // Only the first reply after a request carries the verdict; the blocks that follow pass
    // straight through. sendRequest clears the flag for each new request.
    if (dm->replyJudged)
        return PDS_DLD_OK;
    dm->replyJudged = 1;
    int code = 0;
    bool haveRange = false;
    uint64_t first = 0;
    replyHeader(dm, &code, &haveRange, &first);
    if (dm->resume) {
        // With 500 bytes on disk, a 206 for "bytes 500-1199/1200" may be appended. One that starts
        // at 400 or 600 would repeat or skip bytes, and a 206 without a range proves nothing.
        if (code == 206 && haveRange && first == dm->resumeOffset)
            return PDS_DLD_OK;
        if (code == 200) {
            DM_LOG(MHA_MODULE_FOTA, 3, "PDS_DldMgr: the server sent the whole package to a Range request");
            PDS_FOTAAdaptor_initDownload();
            // Count and offset return to 0 together with the file, or the totals would still
            // include the bytes thrown away.
            dm->uiDldedContentLen = 0;
            dm->resumeOffset = 0;
            return PDS_DLD_OK;
        }
    } else if (code != 206 || (haveRange && first == 0)) {
        // A fresh request is refused only for a 206 that does not clearly start at byte 0. Error
        // codes are not sorted out here; they come in as failure statuses.
        return PDS_DLD_OK;
    }
    DM_LOG(MHA_MODULE_FOTA, 1, "PDS_DldMgr: reply %d does not continue the package at %u", code,
           static_cast<unsigned>(dm->resumeOffset));
    PDS_DldMgr_deleteFile();
    dm->uiDldedContentLen = 0;
    return PDS_DLD_FAIL_ATTR_MISMATCH;
}

// Appends a block; the reason when it cannot be written.
uint32_t writeBlock(PDS_DldMgr *dm, const uint8_t *data, uint32_t length)
{
    // A reply may carry no data, as the last one can; that is no failure.
    if (data == nullptr || length == 0)
        return PDS_DLD_OK;
    uint32_t st = PDS_FOTAAdaptor_writeDownloadedContent(data, length);
    if (st == 1)
        return PDS_DLD_FAIL_INVALID_DD;
    if (st != 0)
        return PDS_DLD_FAIL_UNKNOWN;
    // Counted only after the write succeeded, so the total never runs ahead of what the adaptor
    // accepted.
    dm->uiDldedContentLen += length;
    return PDS_DLD_OK;
}

// The descriptor fetched: its type, parse, size and URIs; then the resume
// record and the prompt.
uint32_t acceptDescriptor(PDS_DldMgr *dm, PComm_HTTPSvcRes *r, PDS_DldRespRecord *rec)
{
    // Starts at 0 so that an identifier left unset by the call cannot pass the test for 3.
    uint32_t id = 0;
    if (r->message == nullptr || PComm_HTTPMsg_getContentTypeImpl(&r->message->msg, &id) != PLANG_OK || id != 3) {
        DM_LOG(MHA_MODULE_FOTA, 1, "INValid MIME Type");
        return PDS_DLD_FAIL_CONTENT_TYPE;
    }
    free(dm->summary);
    dm->summary = nullptr;
    OMADL_DDSummary *summary = nullptr;
    // sendRequest named this file as the place for the reply's body, so the descriptor is read
    // from disk and not from r->data.
    if (parseInto(dm, kPackageTemp, &summary) != OMADL_OK) {
        DM_LOG(MHA_MODULE_FOTA, 1, "Parse DD Failed");
        DM_LOG(MHA_MODULE_FOTA, 1, "PDS_DldMgr_handleResponse(): Parse Error Recieved");
        return PDS_DLD_FAIL_INVALID_DD;
    }
    dm->summary = summary;
    const uint32_t size = dm->dd->dd.size;
    uint32_t reason = PDS_DLD_OK;
    if (size == 0) {
        DM_LOG(MHA_MODULE_FOTA, 1, "DD Size Field is 0");
        reason = PDS_DLD_FAIL_INVALID_DD;
    } else if (size > PDS_FOTAAdaptor_getAvailableSize()) {
        // The limit applied is the space the adaptor reports at this moment, not a fixed number.
        DM_LOG(MHA_MODULE_FOTA, 1, "Download Package Length is more than 5MB");
        reason = PDS_DLD_FAIL_NO_SPACE;
    } else if (!descriptorUrisAcceptable(dm)) {
        DM_LOG(MHA_MODULE_FOTA, 1, "PDS_DldMgr: the descriptor names a URI that is not followed");
        reason = PDS_DLD_FAIL_INVALID_DD;
    } else if (!writeUrlFile(ofU(dm->url), size) || PDS_FOTAAdaptor_setExpectedPackageSize(size) != 0) {
        // Without the size on record the package could never be staged.
        reason = PDS_DLD_FAIL_UNKNOWN;
    } else if (TIO_frename(dataPath(kPackageTemp).c_str(), dataPath(kBackupDD).c_str()) != 0) {
        reason = PDS_DLD_FAIL_UNKNOWN;
    }
    // A refused descriptor leaves neither summary nor buffer behind, so no later step can take it
    // for a valid one.
    if (reason != PDS_DLD_OK) {
        free(dm->summary);
        dm->summary = nullptr;
        freeDD(dm);
        return reason;
    }
    DM_LOG(MHA_MODULE_FOTA, 4, "Download DD Successfully parsed");
    free(const_cast<char *>(dm->dd->path));
    // The buffer still named the file by its old path. The new one must be a heap copy, since
    // freeDD frees it.
    dm->dd->path = strdup(dataPath(kBackupDD).c_str());
    rec->totalLength = size;
    rec->summary = dm->summary;
    // The state moves on before route runs, which is how the prompt is told apart from a failed
    // query once the connection is closed.
    dm->state = PDS_DLD_STATE_USR_CONFIRMATION_WAIT;
    return PDS_DLD_OK;
}

void sendRequest(PDS_DldMgr *dm, PDS_DldRespRecord *rec, uint32_t *type)
{
    DM_LOG(MHA_MODULE_FOTA, 4, "Entering PDS_DldMgr_SendMessage(), connection is success, sending req message");
    std::string spool, body;
    const char *text = nullptr;
    if (dm->kind == PDS_DLD_REQ_REPORT) {
        spool = dataPath(kReportSpool);
        body = dataPath(kReportReply);
        // The report's text comes from the kept type and reason, and is sent only while a
        // descriptor is loaded.
        if (dm->dd != nullptr)
            text = PDS_DldMgr_mapstatus(dm->respType, dm->failReason);
    } else if (dm->state != PDS_DLD_STATE_DL_INPROGRESS) {
        // The descriptor goes straight to a file. For the package both names stay empty and are
        // passed as null; its data arrives in blocks that writeBlock appends.
        spool = dataPath(kDescriptorSpool);
        body = dataPath(kPackageTemp);
    }
    // A request left from the phase before is released first, because the pointer is about to be
    // filled again.
    if (dm->request != nullptr) {
        PComm_HTTPMsg_release(&dm->request->msg);
        dm->request = nullptr;
    }
    PIO_File_mkdir_Ex(dataPath("").c_str());
    // Set back before sending, so that the first reply to this request is judged even when an
    // earlier request had its verdict.
    dm->replyJudged = 0;
    DM_Status st = PDS_Http_Dld_sendMessageHandler(dm->connection, &dm->request, dm->kind, dm->resume,
                                                   spool.empty() ? nullptr : spool.c_str(),
                                                   body.empty() ? nullptr : body.c_str(), text, dm->resumeOffset);
    if (st != PLANG_OK) {
        *type = PDS_DLD_RESP_TYPE_DLD_FAIL;
        // A request that cannot be sent is treated like a failed reply: route keeps the reason and
        // closes the connection.
        rec->failReason = PDS_DLD_FAIL_SEND;
    }
}

void handleStatus(PDS_DldMgr *dm, PComm_HTTPSvcRes *r, PDS_DldRespRecord *rec, uint32_t *type)
{
    // The entry points only start the connection. The request goes out here, once the connection
    // stands, and by then kind, resume and resumeOffset must be set.
    if (r->status == PCOMM_HTTP_CONNECTED) {
        sendRequest(dm, rec, type);
        return;
    }
    if (r->status == PCOMM_HTTP_CLOSED) {
        // Only a close we are waiting for has a result to deliver; in other states the status is
        // just logged.
        if (dm->state == PDS_DLD_STATE_CLOSE_WAIT)
            closed(dm, true);
        else
            DM_LOG(MHA_MODULE_FOTA, 4,
                   "PDS_DldMgr_handleHttp_status(): DMHTTP_CONNECTION_CLOSE_SUCCESSFUL,Called in Invalid Dld State=%d",
                   static_cast<int>(dm->state));
        return;
    }
    uint32_t reason = reasonOfStatus(r->status, r->responseFlag);
    // A partial reply refused by the engine for its Content-Range.
    if (reason != PDS_DLD_OK && dm->state == PDS_DLD_STATE_DL_INPROGRESS && !dm->replyJudged) {
        uint32_t judged = judgeReply(dm);
        if (judged != PDS_DLD_OK)
            reason = judged;
    }
    if (reason != PDS_DLD_OK) {
        *type = PDS_DLD_RESP_TYPE_DLD_FAIL;
        rec->failReason = reason;
    }
}

// Checks a block's totals against the descriptor.
uint32_t checkTotals(PDS_DldMgr *dm, uint32_t total)
{
    // A size of 0 stands for no descriptor, which leaves the free space as the only limit.
    const uint32_t size = dm->dd != nullptr ? dm->dd->dd.size : 0;
    if (size == 0 && total > PDS_FOTAAdaptor_getAvailableSize()) {
        DM_LOG(MHA_MODULE_FOTA, 1, "PDS_DldMgr_handleHttp_Response(): Download failed Due to Memory Full");
        return PDS_DLD_FAIL_NO_SPACE;
    }
    // With a size of 1200, a server total of 1500 fails on the first block, and so does a count of
    // 1201 bytes. This stops an oversized body early, before the final validation.
    if (size != 0 && (size != total || dm->uiDldedContentLen > size)) {
        DM_LOG(MHA_MODULE_FOTA, 1, "PDS_DldMgr_handleHttp_Response():Download failed Due to Attribute mismatch");
        PDS_DldMgr_deleteFile();
        return PDS_DLD_FAIL_ATTR_MISMATCH;
    }
    return PDS_DLD_OK;
}

void handlePackageReply(PDS_DldMgr *dm, PComm_HTTPSvcRes *r, PDS_DldRespRecord *rec, uint32_t *type)
{
    const uint32_t size = dm->dd != nullptr ? dm->dd->dd.size : 0;
    // Judged before anything is written, because a verdict may empty or delete the file that this
    // block would be added to.
    uint32_t reason = judgeReply(dm);
    if (reason == PDS_DLD_OK && r->status == PCOMM_HTTP_RESPONSE && r->partial) {
        DM_LOG(MHA_MODULE_FOTA, 1,
               "PDS_DldMgr_handleHttp_Response(): isPartial is TRUE, download stopped in middle and setting peRespType to "
               "PDS_DLD_RESP_TYPE_DLD_FAIL ");
        // The files are left in place, so the bytes received so far can be continued by a later
        // start.
        reason = PDS_DLD_FAIL_LOSS_OF_SERVICE;
    }
    if (reason == PDS_DLD_OK)
        reason = writeBlock(dm, r->data, r->dataLength);
    // When the server names no total, the descriptor's size takes its place, and the total check
    // then rests on the byte count.
    const uint32_t total = r->total != 0 ? r->total : size;
    // Checked for progress blocks only; the last reply is measured by validateDLContent on the
    // real file.
    if (reason == PDS_DLD_OK && r->status == PCOMM_HTTP_PROGRESS)
        reason = checkTotals(dm, total);
    if (reason != PDS_DLD_OK) {
        *type = PDS_DLD_RESP_TYPE_DLD_FAIL;
        rec->failReason = reason;
        return;
    }
    rec->totalLength = total;
    // The count includes what was on disk at the start: resuming at 500 of 1200, a first block of
    // 100 reports 600.
    rec->downloadedLength = dm->uiDldedContentLen;
    if (r->status == PCOMM_HTTP_PROGRESS) {
        *type = PDS_DLD_RESP_TYPE_DLD_INPROGRESS;
        return;
    }
    DM_LOG(MHA_MODULE_FOTA, 4, "Download Completed with content = %d", static_cast<int>(dm->uiDldedContentLen));
    PDS_FOTAAdaptor_downloadComplete(total);
    *type = PDS_DLD_RESP_TYPE_DLD_COMPLETE;
}

void handleReply(PDS_DldMgr *dm, PComm_HTTPSvcRes *r, PDS_DldRespRecord *rec, uint32_t *type)
{
    if (dm->state == PDS_DLD_STATE_DL_INPROGRESS) {
        handlePackageReply(dm, r, rec, type);
        return;
    }
    // Descriptor and report bodies are collected in files by the request, so only their final
    // response matters.
    if (r->status == PCOMM_HTTP_PROGRESS)
        return;
    if (dm->state == PDS_DLD_STATE_QUERY_CONTENTTYPE) {
        uint32_t reason = acceptDescriptor(dm, r, rec);
        *type = reason == PDS_DLD_OK ? PDS_DLD_RESP_TYPE_USER_PROMPT : PDS_DLD_RESP_TYPE_DLD_FAIL;
        rec->failReason = reason;
        return;
    }
    DM_LOG(MHA_MODULE_FOTA, 4,
           "PDS_DldMgr_handleHttp_Response(): Download status reported successfully and peRespType is "
           "PDS_DLD_RESP_TYPE_REPORT_SEND");
    *type = PDS_DLD_RESP_TYPE_REPORT_SEND;
}

void reallyDestroy(PDS_DldMgr *dm)
{
    // Posted calls cannot be freed here, since the timer service still holds their records. With
    // dm null they only free themselves when they run.
    for (PDS_DldDeferred *d = dm->deferred; d != nullptr; d = d->next)
        d->dm = nullptr;
    dm->deferred = nullptr;
    // Comes before the frees, while the manager is still intact for a disconnect.
    destroyHttpConnection(dm);
    freeDD(dm);
    PDS_DldMgr_destroyDownloadOptions(dm->options);
    free(dm->summary);
    free(dm->url);
    free(dm);
}

void deferredDestroy(PDS_DldMgr *dm) { reallyDestroy(dm); }

// The new copy is made before the old URL is freed, so when memory runs out the manager keeps its
// old URL.
bool setUrl(PDS_DldMgr *dm, const UString &url)
{
    PLang_UChar *copy = newU(url);
    if (copy == nullptr)
        return false;
    free(dm->url);
    dm->url = copy;
    return true;
}

// Resume information for this URL: both files, the same
// URL, and a partial or whole package no longer than the descriptor says.
bool hasBrokenInfo(PDS_DldMgr *dm, const UString &url)
{
    // Without both files there is nothing to continue, and the caller starts from the descriptor.
    if (!exists(dataPath(kUrlFile)) || !exists(dataPath(kBackupDD)))
        return false;
    UString stored;
    uint32_t size = 0;
    if (readUrlFile(&stored, &size) != PLANG_OK || stored != url)
        return false;
    DM_LOG(MHA_MODULE_FOTA, 4, "PDS_DldMgr_hasBrokenInfo(): FileURL and DownloadURL are Same");
    free(dm->summary);
    dm->summary = nullptr;
    OMADL_DDSummary *summary = nullptr;
    // The tests run left to right, so the descriptor is looked at only after a good parse. A
    // record and a descriptor that disagree on the size are deleted, and the download starts over.
    if (parseInto(dm, kBackupDD, &summary) != OMADL_OK || !descriptorUrisAcceptable(dm) || dm->dd->dd.size != size) {
        free(summary);
        freeDD(dm);
        PDS_DldMgr_deleteFile();
        return false;
    }
    summary->downloadTime = summary->installTime = 0;
    dm->summary = summary;
    uint64_t length = 0;
    bool known = packageLength(&length);
    // A file longer than the descriptor allows cannot be a part of this package.
    if (!known || length > size) {
        free(dm->summary);
        dm->summary = nullptr;
        freeDD(dm);
        PDS_DldMgr_deleteFile();
        return false;
    }
    dm->dd->downloadedLength = static_cast<uint32_t>(length);
    dm->uiDldedContentLen = static_cast<uint32_t>(length);
    // For a size of 1200: 500 bytes on disk resume at 500, 0 bytes start from the beginning
    // without a Range, and 1200 bytes are marked complete, so accepting the prompt goes to
    // validation with no connection.
    if (length < size)
        dm->dd->resume = length > 0 ? 1 : 0;
    else
        dm->respType = PDS_DLD_RESP_TYPE_DLD_COMPLETE;
    return true;
}

// Runs an entry called from inside an HTTP callback later, where closing
// the connection is safe.
void deferredSuspend(PDS_DldMgr *dm) { PDS_DldMgr_suspendDownload(dm); }
// Runs the public entry again when busy has dropped to 0, so it then takes the direct path.
void deferredAbort(PDS_DldMgr *dm) { PDS_DldMgr_abortDownload(dm); }

} // namespace

extern "C" {

// Turns a result into the status line that sendRequest passes as the text of the install report. A
// completion knows just two outcomes, reason 0 or not; other types are sorted by reason, and
// unlisted reasons give 954.
const char *PDS_DldMgr_mapstatus(uint32_t type, uint32_t reason)
{
    if (type == PDS_DLD_RESP_TYPE_DLD_COMPLETE)
        return reason == 0 ? "900 Success" : "953 Non-Acceptable Content";
    switch (reason) {
    case 1:
    case 2:
    case 5:
    case 6:
    case 12:
    case 13:
        return "903 Loss of Service";
    case 3:
    case 11:
        return "906 Invalid descriptor";
    case 4:
        return "901 Insufficient memory";
    case 8:
    case 15:
        return "902 User Cancelled";
    case 10:
        return "905 Attribute mismatch";
    default:
        return "954 Loader Error";
    }
}

// The callback is required. A new manager has no options yet, and PDS_DldMgr_startDownload refuses
// to run until they are set. On failure *out is left untouched.
DM_Status PDS_DldMgr_createIns(PDS_DldMgr_CallbackFn callback, void *context, PDS_DldMgr **out)
{
    auto *dm = callback != nullptr && out != nullptr ? static_cast<PDS_DldMgr *>(calloc(1, sizeof(PDS_DldMgr)))
                                                     : nullptr;
    if (dm == nullptr) {
        DM_LOG(MHA_MODULE_FOTA, 1, "Download Mgr create failed");
        return 1;
    }
    dm->callback = callback;
    dm->ownerContext = context;
    *out = dm;
    return PLANG_OK;
}

DM_Status PDS_DldMgr_destroyIns(PDS_DldMgr *dm)
{
    if (dm == nullptr)
        return 1;
    // busy is above 0 exactly while PDS_DldMgr_handleResponse is on the stack, and it still uses
    // dm after the owner returns.
    if (dm->busy) {
        // Called from the owner's callback inside the HTTP service's: the
        // connection is still in use below us.
        if (!dm->destroyPending && schedule(dm, deferredDestroy))
            dm->destroyPending = 1;
        // The owner counts as gone from here, so nothing may call it again. With destroyPending
        // set, replies that still arrive are freed unread.
        dm->callback = nullptr;
        return PLANG_OK;
    }
    reallyDestroy(dm);
    return PLANG_OK;
}

// The options own their strings; each one has to be a heap copy, because it is freed here.
void PDS_DldMgr_destroyDownloadOptions(PDS_DldOptions *options)
{
    if (options == nullptr)
        return;
    for (char *s : options->proxyAddress)
        free(s);
    for (char *s : options->strings)
        free(s);
    free(options);
}

// The manager takes over the options and frees them when it is destroyed or when others replace
// them. Passing the same pointer again keeps it, and null drops the current ones.
DM_Status PDS_DldMgr_setDownloadOptions(PDS_DldMgr *dm, PDS_DldOptions *options)
{
    if (dm == nullptr)
        return 1;
    if (dm->options != options)
        PDS_DldMgr_destroyDownloadOptions(dm->options);
    dm->options = options;
    return PLANG_OK;
}

// Called twice for one download: when idle it fetches the descriptor, and while the user's answer
// is awaited it fetches the package. In other states it returns 1 and changes nothing.
DM_Status PDS_DldMgr_startDownload(PDS_DldMgr *dm, const PLang_UChar *url)
{
    if (dm == nullptr || dm->options == nullptr || url == nullptr)
        return 1;
    if (dm->state == PDS_DLD_STATE_IDLE) {
        UString u = ofU(url);
        if (!setUrl(dm, u))
            return 7;
        // Remembered from the descriptor's own URL, so that an https origin goes on binding the
        // package and notify URIs after dm->url has been replaced.
        dm->secureOrigin = startsNoCase(toUtf8(u), "https://") ? 1 : 0;
        dm->respType = PDS_DLD_RESP_TYPE_NONE;
        dm->failReason = PDS_DLD_OK;
        // The resume record holds the URL in a fixed room: one that does not
        // fit could never be resumed or validated.
        if (u.empty() || u.size() + kUrlFileOverhead > PDS_DLD_URLFILE_UNITS) {
            // The fixed parts take 21 units of the record. This refusal reaches the owner as a
            // posted failure while the call itself returns success.
            DM_LOG(MHA_MODULE_FOTA, 1, "PDS_DldMgr_startDownload(): descriptor URL of %u units refused",
                   static_cast<unsigned>(u.size()));
            dm->respType = PDS_DLD_RESP_TYPE_DLD_FAIL;
            dm->failReason = PDS_DLD_FAIL_INVALID_DD;
            sendStatusReport(dm);
            return PLANG_OK;
        }
        if (hasBrokenInfo(dm, u)) {
            dm->state = PDS_DLD_STATE_USR_CONFIRMATION_WAIT;
            // Posted rather than called, because the owner is still inside
            // PDS_DldMgr_startDownload. No connection is opened until the user accepts.
            schedule(dm, asyncDLDResponseSend);
            return PLANG_OK;
        }
        PDS_FOTAAdaptor_initDownload();
        dm->resume = 0;
        dm->resumeOffset = 0;
        dm->uiDldedContentLen = 0;
        dm->kind = PDS_DLD_REQ_DOWNLOAD;
        dm->state = PDS_DLD_STATE_QUERY_CONTENTTYPE;
    } else if (dm->state == PDS_DLD_STATE_USR_CONFIRMATION_WAIT) {
        // In this phase the url argument is not used: PDS_DldMgr_HandleUserResponse has already
        // put the object URI in dm->url.
        dm->kind = PDS_DLD_REQ_DOWNLOAD;
        dm->state = PDS_DLD_STATE_DL_INPROGRESS;
        dm->resume = dm->dd != nullptr ? dm->dd->resume : 0;
        dm->resumeOffset = dm->dd != nullptr ? dm->dd->downloadedLength : 0;
        // Counting starts at the offset, so progress and the total checks speak of the whole
        // package: with 500 bytes on disk it starts at 500, not 0.
        dm->uiDldedContentLen = dm->resumeOffset;
        DM_LOG(MHA_MODULE_FOTA, 4, "PDS_DldMgr_userConfirmDownload_handler(): uiDldedContentLen is %d",
               static_cast<int>(dm->uiDldedContentLen));
    } else {
        return 1;
    }
    DM_Status st = createHttpConnection(dm);
    if (st == PLANG_OK)
        st = PDS_Http_Dld_connectReq(dm->connection, dm->url, dm->options->accessPoint, dm->options->proxyProfile);
    if (st != PLANG_OK) {
        // In the package phase the owner also gets a posted report, which brings the state back to
        // idle. In the descriptor phase the return value is the only sign, so everything is undone
        // here.
        if (dm->state == PDS_DLD_STATE_DL_INPROGRESS) {
            dm->respType = PDS_DLD_RESP_TYPE_DLD_FAIL;
            dm->failReason = PDS_DLD_FAIL_CONNECT_IN_DOWNLOAD;
            sendStatusReport(dm);
        } else {
            destroyHttpConnection(dm);
            dm->state = PDS_DLD_STATE_IDLE;
        }
    }
    return st;
}

DM_Status PDS_DldMgr_HandleUserResponse(PDS_DldMgr *dm, uint32_t answer)
{
    if (dm == nullptr)
        return 1;
    if (answer == PDS_DLD_USER_ABORT)
        return PDS_DldMgr_abortDownload(dm);
    if (answer == PDS_DLD_USER_SUSPEND)
        return PDS_DldMgr_suspendDownload(dm);
    // An acceptance counts only while the prompt is open, so a late or repeated one cannot start a
    // second transfer. Abort and suspend were dealt with above in any state.
    if (answer != PDS_DLD_USER_ACCEPT || dm->state != PDS_DLD_STATE_USR_CONFIRMATION_WAIT)
        return 1;
    if (dm->respType == PDS_DLD_RESP_TYPE_DLD_COMPLETE) {
        // The package was already whole when the download was resumed.
        reportValidated(dm);
        return PLANG_OK;
    }
    if (dm->dd == nullptr)
        return 1;
    // Shows the owner where the transfer begins, for example 500 of 1200, before the first block
    // arrives.
    if (dm->dd->downloadedLength < dm->dd->dd.size) {
        PDS_DldRespRecord rec = {};
        rec.downloadedLength = dm->dd->downloadedLength;
        rec.totalLength = dm->dd->dd.size;
        callOwner(dm, PDS_DLD_RESP_TYPE_DLD_INPROGRESS, &rec);
    }
    // From here dm->url is the package's address. The descriptor's address lives on in the resume
    // record, which is what a later start is compared with.
    UString object = toU(dm->dd->dd.entries[OMADL_DD_OBJECTURI].value);
    if (object.empty() || !setUrl(dm, object))
        return 7;
    return PDS_DldMgr_startDownload(dm, dm->url);
}

// Stops without deleting anything: the partial package, the resume record and the descriptor stay,
// and the next start with the same URL can continue from them.
DM_Status PDS_DldMgr_suspendDownload(PDS_DldMgr *dm)
{
    if (dm == nullptr)
        return 1;
    if (dm->busy)
        return schedule(dm, deferredSuspend) ? PLANG_OK : 1;
    dm->respType = PDS_DLD_RESP_TYPE_DLD_SUSPEND;
    dm->failReason = PDS_DLD_OK;
    // While the prompt is open no close is tried. Otherwise a close still under way leaves the
    // owner's call to closed(), with the type set above.
    if (dm->state != PDS_DLD_STATE_USR_CONFIRMATION_WAIT && closeConnection(dm) == 11) {
        dm->savedState = dm->state;
        dm->state = PDS_DLD_STATE_CLOSE_WAIT;
        return PLANG_OK;
    }
    // Idle before the owner is told, so that it may start again from the callback.
    dm->state = PDS_DLD_STATE_IDLE;
    ownerSimple(dm, PDS_DLD_RESP_TYPE_DLD_SUSPEND, PDS_DLD_OK);
    return PLANG_OK;
}

// Unlike a suspend, this deletes the files, so the next start begins from nothing. The exception
// is a running install report, which is merely given up.
DM_Status PDS_DldMgr_abortDownload(PDS_DldMgr *dm)
{
    if (dm == nullptr)
        return 2;
    if (dm->busy)
        return schedule(dm, deferredAbort) ? PLANG_OK : 1;
    switch (dm->state) {
    case PDS_DLD_STATE_REPORT:
        dm->state = PDS_DLD_STATE_IDLE;
        // The owner still gets the install result kept for it, not a cancellation.
        ownerKept(dm);
        break;
    case PDS_DLD_STATE_USR_CONFIRMATION_WAIT:
    case PDS_DLD_STATE_DL_INPROGRESS:
        dm->respType = PDS_DLD_RESP_TYPE_DLD_FAIL;
        dm->failReason = PDS_DLD_FAIL_USER_CANCEL;
        PDS_DldMgr_deleteFile();
        // For the package a pending close leads to closed(), and a finished one to a posted
        // report. The state becomes idle when that report runs.
        if (dm->state == PDS_DLD_STATE_DL_INPROGRESS && closeConnection(dm) == 11) {
            dm->savedState = dm->state;
            dm->state = PDS_DLD_STATE_CLOSE_WAIT;
        } else {
            sendStatusReport(dm);
        }
        break;
    case PDS_DLD_STATE_QUERY_CONTENTTYPE:
        dm->respType = PDS_DLD_RESP_TYPE_DLD_FAIL;
        dm->failReason = PDS_DLD_FAIL_USER_CANCEL;
        PDS_DldMgr_deleteFile();
        if (closeConnection(dm) == 11) {
            dm->savedState = dm->state;
            dm->state = PDS_DLD_STATE_CLOSE_WAIT;
        } else {
            dm->state = PDS_DLD_STATE_IDLE;
            ownerSimple(dm, PDS_DLD_RESP_TYPE_DLD_FAIL, PDS_DLD_FAIL_USER_CANCEL);
        }
        break;
    // Idle or already closing: nothing to cancel, and the call still succeeds.
    default:
        break;
    }
    return PLANG_OK;
}

DM_Status PDS_DldMgr_sendUpdateStatustoSvr(PDS_DldMgr *dm, uint32_t reason)
{
    if (dm == nullptr)
        return 1;
    // Kept for two readers: sendRequest makes the report's text from it (reason 0 gives "900
    // Success", others "953 Non-Acceptable Content"), and the owner gets the same pair when the
    // report is over.
    dm->respType = PDS_DLD_RESP_TYPE_DLD_COMPLETE;
    dm->failReason = reason;
    // Without the stored descriptor no notify address is known, so no report is sent.
    if (parseInto(dm, kBackupDD, nullptr) != OMADL_OK)
        return PLANG_OK;
    UString url;
    uint32_t size = 0;
    // This manager may never have started the download itself, so the origin is worked out again
    // from the URL in the resume record.
    if (readUrlFile(&url, &size) == PLANG_OK)
        dm->secureOrigin = startsNoCase(toUtf8(url), "https://") ? 1 : 0;
    const char *notify = dm->dd->dd.entries[OMADL_DD_INSTALLNOTIFYURI].value;
    // Starts as a failure, so a missing or unacceptable notify URI takes the same way out as a
    // connection that fails.
    DM_Status st = 1;
    if (acceptableUri(notify, dm->secureOrigin) && setUrl(dm, toU(notify))) {
        dm->kind = PDS_DLD_REQ_REPORT;
        dm->state = PDS_DLD_STATE_REPORT;
        dm->resume = 0;
        st = createHttpConnection(dm);
        if (st == PLANG_OK)
            st = PDS_Http_Dld_connectReq(dm->connection, dm->url, dm->options != nullptr ? dm->options->accessPoint : 0,
                                         dm->options != nullptr ? dm->options->proxyProfile : 0);
    }
    // An undelivered report does not hold up the owner: the connection is taken down and the kept
    // result is delivered at once.
    if (st != PLANG_OK) {
        DM_LOG(MHA_MODULE_FOTA, 1, "PDS_DldMgr_sendInstallReporttoServer(): Download Mgr PDS_Http_Dld_connectReq failed");
        destroyHttpConnection(dm);
        dm->state = PDS_DLD_STATE_IDLE;
        ownerKept(dm);
    }
    return PLANG_OK;
}

// Feeds a result from another source into the owner's callback in the manager's own terms. It
// touches neither the state nor the connection.
DM_Status PDS_DldMgr_mapOMADLDownloadStatus(PDS_DldMgr *dm, uint32_t status, uint32_t errorType,
                                            const PLang_UChar *filePath)
{
    if (dm == nullptr || filePath == nullptr)
        return 1;
    PDS_DldRespRecord rec = {};
    switch (status) {
    case 0:
        DM_LOG(MHA_MODULE_FOTA, 4, "PDS_DldMgr_mapOMADLDownloadStatus recived PDS_OMADL_USR_RESP_ACCEPT");
        // The owner gets a heap copy of its own, so the caller's path need not outlive this call.
        rec.filePath = newU(ofU(filePath));
        callOwner(dm, PDS_DLD_RESP_TYPE_DLD_COMPLETE, &rec);
        break;
    case 2:
        rec.failReason = PDS_DLD_FAIL_USER_CANCEL;
        callOwner(dm, PDS_DLD_RESP_TYPE_DLD_FAIL, &rec);
        break;
    case 3:
        // For example error type 3 becomes a loss of service and 5 an invalid descriptor; types
        // not listed become unknown.
        rec.failReason = errorType == 1   ? PDS_DLD_FAIL_NO_SPACE
                         : errorType == 3 ? PDS_DLD_FAIL_LOSS_OF_SERVICE
                         : errorType == 4 ? PDS_DLD_FAIL_ATTR_MISMATCH
                         : errorType == 5 || errorType == 6 || errorType == 9 ? PDS_DLD_FAIL_INVALID_DD
                                                                              : PDS_DLD_FAIL_UNKNOWN;
        callOwner(dm, PDS_DLD_RESP_TYPE_DLD_FAIL, &rec);
        break;
    default:
        callOwner(dm, PDS_DLD_RESP_TYPE_NONE, &rec);
        break;
    }
    return PLANG_OK;
}

// Removes the package, the resume record and the descriptor together, so hasBrokenInfo finds
// nothing to resume. It has no manager at hand, so callers must reset counts such as
// uiDldedContentLen themselves.
DM_Status PDS_DldMgr_deleteFile(void)
{
    PDS_FOTAAdaptor_clearDownloadContent();
    for (const char *name : {kUrlFile, kBackupDD}) {
        std::string path = dataPath(name);
        if (exists(path))
            TIO_fremove(path.c_str());
    }
    return PLANG_OK;
}

DM_Status PDS_DldMgr_getContentType(PDS_DldMgr *dm, const PLang_UChar *url)
{
    if (dm == nullptr || url == nullptr || !setUrl(dm, ofU(url)))
        return 1;
    // Uses the same state as the descriptor fetch, so the reply takes the same way through
    // handleReply. Options are optional here and 0 is passed in their place.
    dm->kind = PDS_DLD_REQ_CONTENTTYPE;
    dm->state = PDS_DLD_STATE_QUERY_CONTENTTYPE;
    DM_Status st = createHttpConnection(dm);
    if (st == PLANG_OK)
        st = PDS_Http_Dld_connectReq(dm->connection, dm->url, dm->options != nullptr ? dm->options->accessPoint : 0,
                                     dm->options != nullptr ? dm->options->proxyProfile : 0);
    return st;
}

// The HTTP service's callback for every status, block and reply. It takes over r and its message
// and frees both on each path, so the service must not use them afterwards.
DM_Status PDS_DldMgr_handleResponse(void *context, PComm_HTTPSvcRes *r)
{
    auto *dm = static_cast<PDS_DldMgr *>(context);
    if (r == nullptr)
        return 1;
    if (dm == nullptr || dm->destroyPending) {
        if (r->message != nullptr)
            PComm_HTTPMsg_release(&r->message->msg);
        free(r);
        return 1;
    }
    // While this is above 0, destroy, suspend and abort called from the owner's callback are
    // posted instead of run. That keeps dm and the connection valid until the end of this
    // function.
    ++dm->busy;
    uint32_t type = PDS_DLD_RESP_TYPE_NONE;
    PDS_DldRespRecord rec = {};
    if (r->status == PCOMM_HTTP_RESPONSE || r->status == PCOMM_HTTP_PROGRESS)
        handleReply(dm, r, &rec, &type);
    else
        handleStatus(dm, r, &rec, &type);
    // NONE means the reply was dealt with on the spot and there is nothing to tell.
    if (type != PDS_DLD_RESP_TYPE_NONE)
        route(dm, type, &rec);
    // Released only after routing, because the handlers read the message and r->data until then.
    if (r->message != nullptr)
        PComm_HTTPMsg_release(&r->message->msg);
    free(r);
    --dm->busy;
    return PLANG_OK;
}

} // extern "C"
