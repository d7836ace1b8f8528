// The package manager's states and transitions: the exec request, the wait
// for the end of the DM session, the network details, the descriptor and
// the package download, the user's confirmations and the start of the
// update.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "PDS_FOTASvrSvc.h"
#include "PDS_UpdateMgr.h"
#include "PIO_File.h"
#include "PLang_Charset.h"
#include "PLang_String.h"
#include "PLang_UString.h"
#include "PkgMgrUtil.hpp"
#include "Posal.h"

extern "C" {
// The DM session's profile, from the session manager; the system time from
// the DM client adaptor.
uint32_t PDS_SessionMgr_getCurrentSessionProfileId(void);
int64_t DMClientAdaptor_GetCurrentSystemTime(void);
}

using namespace pkgmgr;

namespace {

// An event with no case in the current state is logged and answered with PLANG_OK, so the sender
// sees no failure and the state stays as it was.
DM_Status defaultHit(const char *handler, uint32_t id)
{
    DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PKGMGR: Default hit in %s (%u)", handler, id);
    return PLANG_OK;
}

// Each pointer is cleared after its free, so this can run again without harm: on destroy, when new
// details replace old ones, and after the strings have been converted for a download.
void freeNetworkDetails(PDS_PackageMgr *m)
{
    for (PLang_UChar *&s : m->proxyAddress) {
        free(s);
        s = nullptr;
    }
}

// The result is a strdup copy that the caller must free. Empty text gives a null pointer, so an
// empty address is treated like an absent one.
char *toUtf8(const PLang_UChar *u)
{
    const std::string s = utf8(u);
    return s.empty() ? nullptr : strdup(s.c_str());
}

// A missing text is converted as an empty one, so fillAlertReq can read a null result as a failure
// instead of as an absent field.
PLang_UChar *fromUtf8(const char *text) { return ofUtf8(text != nullptr ? text : ""); }

DM_Status send(PDS_PackageMgr *m, PPMS_SvrSvcEvent *ev) { return PDS_PackageMgr_send(m, ev); }

// 3016: the application side calls back once the DM session has ended.
DM_Status registerFotaSsn(PDS_PackageMgr *m, uint16_t profileId, uint16_t pkgId)
{
    PPMS_SvrSvcEvent *ev = event(PPMS_EVT_INDICATION, PDS_FOTASVRSVC_REGISTER_IND, 5);
    if (ev == nullptr) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "PKGMGR: memory allocation error in PDS_PackageMgr_registerFotaSsn ");
        return 1;
    }
    ev->payload[0] = reinterpret_cast<uintptr_t>(m);
    ev->payload[1] = profileId;
    // This callback takes no arguments, so it cannot say which request to run. That is why
    // addToPendingQueue fills reqPkgId and reqExecType before it registers.
    ev->payload[2] = reinterpret_cast<uintptr_t>(&PDS_PACKAGEMGR_S_FotaRegCallbackHandler);
    ev->payload[3] = pkgId;
    ev->payload[4] = 2;
    DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PKGMGR:Waiting for the DM Session Completion  ");
    return send(m, ev);
}

// 3017: the application side answers with the network details.
DM_Status getNwParameters(PDS_PackageMgr *m, uint16_t profileId)
{
    PPMS_SvrSvcEvent *ev = event(PPMS_EVT_INDICATION, PDS_FOTASVRSVC_NWDETAILS_IND, 3);
    if (ev == nullptr) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "PKGMGR: memory allocation error in PDS_PackageMgr_getNwParameters ");
        return 1;
    }
    ev->payload[0] = reinterpret_cast<uintptr_t>(m);
    ev->payload[1] = profileId;
    // The callback stores the details in the manager and, with a non-zero flag, posts the event
    // that makes the idle state announce the execution.
    ev->payload[2] = reinterpret_cast<uintptr_t>(&PDS_PACKAGEMGR_S_ExecCallbackHandler);
    return send(m, ev);
}

// An exec request is stored first and run later: the package record, then the pending request,
// then the registration for the end of the DM session. Each step returns on failure, so nothing is
// registered for a request that could not be stored.
DM_Status addToPendingQueue(PDS_PackageMgr *m, uint32_t execType, uint16_t pkgId)
{
    Pkg rec;
    DM_Status st = readPkg(m, pkgId, rec);
    if (st != PLANG_OK) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "PKGMGR: getPkgInfo error in PDS_PackageMgr_AddToPendingQueue");
        return 1;
    }
    // An older pending request for the same package is dropped first. The result is not checked,
    // so having none to delete does not stop the new request.
    PDS_FOTASettingSvc_deletePendingReq(m->settings, pkgId);
    rec->execType = execType;
    // idleHandler later compares this state with the download-complete state to decide whether to
    // execute directly or to ask for network details first.
    rec->ePkgState = execType == PDS_FOTA_SETTINGSVC_EXECTYPE_UPDATE ? PDS_FOTA_SETTINGSVC_READYTOUPDATE_ST
                                                                      : PDS_FOTA_SETTINGSVC_NOWORK_ST;
    m->workPkgId = pkgId;
    rec->usPkgID = pkgId;
    // The profile is taken now and kept in the record, because getNwParameters needs it only after
    // this session has ended.
    rec->dmProfileId = static_cast<uint16_t>(PDS_SessionMgr_getCurrentSessionProfileId());
    st = PDS_FOTASettingSvc_setPkgInfo(m->settings, rec.p);
    if (st != PLANG_OK) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "PKGMGR: setPkgInfo  failure in PDS_PackageMgr_headerDownloadHandler");
        return st;
    }
    // Zeroing the whole request makes the retry count and the reserved counter start at 0.
    PDS_FOTAPendingReq req = {};
    int64_t now = DMClientAdaptor_GetCurrentSystemTime();
    req.requestTime = static_cast<uint64_t>(now);
    req.lastAttemptTime = static_cast<uint64_t>(now);
    req.execType = rec->execType;
    req.mandatory = rec->mandatory;
    req.deferralTime = rec->deferralTime;
    req.eDldType = rec->eDldType;
    req.usPkgID = pkgId;
    req.pkgName = newU(ofU(rec->pkgName));
    if (req.pkgName == nullptr)
        return PLANG_E_NO_MEMORY;
    st = PDS_FOTASettingSvc_setPendingReq(m->settings, pkgId, &req);
    // The name copy is released before the result is checked, so both the success and the failure
    // path free it.
    free(req.pkgName);
    if (st != PLANG_OK) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "PKGMGR: setPendingReq  failure in PDS_PackageMgr_headerDownloadHandler");
        return st;
    }
    // The request becomes the current one only when both records are stored. After an earlier
    // failure reqPkgId and reqExecType still name the previous request.
    m->reqPkgId = pkgId;
    m->reqExecType = execType;
    return registerFotaSsn(m, rec->dmProfileId, pkgId);
}

// An execution status reports the pending request's counter as its total;
// a download status the lengths of the download report.
DM_Status sendStatus(PDS_PackageMgr *m, uint32_t status, uint32_t reason, const uint32_t *total, uint32_t downloaded)
{
    Pending req;
    // The status is built from the pending request, so it must be sent before that request is
    // deleted; downloadDone keeps this order.
    if (readPending(m, m->workPkgId, req) != PLANG_OK) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "PKGMGR: Get Package Info Error  in PDS_PackageMgr_SendExecutionStatusToAPP");
        return 1;
    }
    PPMS_SvrSvcEvent *ev = event(PPMS_EVT_ANSWER, PDS_FOTASVRSVC_EXEC_STATUS_RES, 8);
    if (ev == nullptr)
        return 1;
    ev->payload[0] = status;
    ev->payload[1] = req->execType;
    ev->payload[2] = reason;
    ev->payload[3] = 0;
    // A null total selects the request's counter. A progress report with total 1000 and 250
    // downloaded puts 1000 here and 250 in the next slot, while an execution status puts
    // reservedCounter here and 0 there.
    ev->payload[4] = total != nullptr ? *total : req->reservedCounter;
    ev->payload[5] = downloaded;
    // Only the low eight bits of the retry count are sent, so a count of 257 would arrive as 1.
    ev->payload[6] = static_cast<uint8_t>(req->retryCount);
    ev->payload[7] = req->eDldType;
    return send(m, ev);
}

// The total goes by address so that a length of 0 is still reported as 0 and is not replaced by
// the request's counter.
DM_Status sendDownloadStatus(PDS_PackageMgr *m, uint32_t status, uint32_t total, uint32_t downloaded)
{
    return sendStatus(m, status, 0, &total, downloaded);
}

// 3011, the confirmation request; `summary` only for the download prompt.
DM_Status fillAlertReq(PDS_PackageMgr *m, uint32_t which, const OMADL_DDSummary *summary)
{
    Pkg rec;
    Pending req;
    if (readPkg(m, m->workPkgId, rec) != PLANG_OK || readPending(m, m->workPkgId, req) != PLANG_OK) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "PKGMGR: getPkgInfo error in PDS_PackageMgr_fillAlertReq");
        return 1;
    }
    auto *info = static_cast<PDS_PkgMgrConfirmInfo *>(calloc(1, sizeof(PDS_PkgMgrConfirmInfo)));
    PPMS_SvrSvcEvent *ev = event(PPMS_EVT_REQUEST, PDS_FOTASVRSVC_CONFIRM_REQ, 6);
    // Both allocations are tested together. Freeing a null pointer does nothing, so this one exit
    // covers either of them failing.
    if (info == nullptr || ev == nullptr) {
        free(info);
        free(ev);
        return 1;
    }
    bool ok = true;
    // The download prompt takes its texts from the descriptor's summary. The update prompt has no
    // summary and shows the description kept in the package record, with empty strings, not null
    // pointers, for the other three.
    if (summary != nullptr) {
        info->name = fromUtf8(summary->name);
        info->vendor = fromUtf8(summary->vendor);
        info->type = fromUtf8(summary->type);
        info->description = fromUtf8(summary->description);
        info->size = summary->size;
        ok = info->name != nullptr && info->vendor != nullptr && info->type != nullptr && info->description != nullptr;
        // A non-empty description from the descriptor replaces the stored prompt text, so the
        // later update confirmation shows the same text. An empty one leaves the stored text
        // alone.
        if (ok && summary->description != nullptr && summary->description[0] != '\0') {
            free(rec->promptBeforeDownload);
            rec->promptBeforeDownload = newU(ofU(info->description));
        }
        // The times go into the record first, because both kinds of prompt read them from there
        // below.
        rec->estimatedDownloadTime = summary->downloadTime;
        rec->estimatedInstallTime = summary->installTime;
    } else {
        info->name = newU(UString());
        info->vendor = newU(UString());
        info->type = newU(UString());
        info->description = newU(ofU(rec->promptBeforeDownload));
        ok = info->name != nullptr && info->vendor != nullptr && info->type != nullptr && info->description != nullptr;
    }
    // The stored timeout is scaled by 1000 for timeoutMs, so 30 becomes 30000.
    info->timeoutMs = rec->askTimeoutBeforeDownload * 1000u;
    info->downloadTime = rec->estimatedDownloadTime;
    info->installTime = rec->estimatedInstallTime;
    // The check waits until all the fields are set, so destroyConfirmInfo can release whichever
    // texts were allocated.
    if (!ok) {
        PDS_PackageMgr_destroyConfirmInfo(info);
        free(ev);
        return PLANG_E_NO_MEMORY;
    }
    // Only the download prompt changes the record, and it is saved after the last allocation
    // check, so running out of memory leaves the stored record as it was.
    if (summary != nullptr)
        PDS_FOTASettingSvc_setPkgInfo(m->settings, rec.p);
    // The receiver gets the structure itself and not a copy, so it must not be freed here once it
    // is sent. PDS_PackageMgr_destroyConfirmInfo is the matching release.
    ev->payload[0] = reinterpret_cast<uintptr_t>(info);
    // The value is 0 for the download prompt and 1 for the update prompt, as passed by
    // headerDownloadHandler and updateConfirmHandler.
    ev->payload[1] = which;
    ev->payload[2] = rec->severity;
    ev->payload[3] = m->workPkgId;
    ev->payload[4] = req->retryCount;
    ev->payload[5] = rec->eDldType;
    DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PKGMGR:Sending Update Confirmation to Application with RetryCount[%d]",
           static_cast<int>(req->retryCount));
    return send(m, ev);
}

// Only an acceptance changes the state here. After a postponement or a rejection the manager stays
// in the user-response state until the download manager reports the suspension or the failure, and
// that report brings it back to idle.
DM_Status downloadAnswer(PDS_PackageMgr *m, uint32_t answer)
{
    Pending req;
    if (readPending(m, m->workPkgId, req) != PLANG_OK) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "PKGMGR: getPendingReq error in PDS_PackageMgr_downloadConfirmHandler");
        return PLANG_OK;
    }
    // The answer is kept because downloadComplete looks at it when the download later fails, to
    // tell a user's cancellation from other failures.
    m->lastUserAnswer = answer;
    switch (answer) {
    case PDS_PKGMGR_USER_ACCEPT:
        // What the download manager reports at once belongs to the download.
        m->eState = PACKAGEMGR_DOWNLOAD_ST;
        PDS_DldMgr_HandleUserResponse(m->dldMgr, PDS_DLD_USER_ACCEPT);
        break;
    case PDS_PKGMGR_USER_LATER0:
    case PDS_PKGMGR_USER_LATER1:
        PDS_DldMgr_HandleUserResponse(m->dldMgr, PDS_DLD_USER_SUSPEND);
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PKGMGR: download postponed with RetryCount[%d]",
               static_cast<int>(req->retryCount));
        break;
    case PDS_PKGMGR_USER_REJECT:
        PDS_DldMgr_HandleUserResponse(m->dldMgr, PDS_DLD_USER_ABORT);
        break;
    default:
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PKGMGR: Default hit in PDS_PackageMgr_downloadConfirmHandler");
        break;
    }
    return PLANG_OK;
}

// The confirmation state is left before the answer is examined, so a read error or an unknown
// answer also ends the prompt and returns the manager to idle.
DM_Status updateAnswer(PDS_PackageMgr *m, uint32_t answer, uint32_t deferral)
{
    Pkg rec;
    DM_Status st = readPkg(m, m->workPkgId, rec);
    m->eState = PACKAGEMGR_IDLE_ST;
    if (st != PLANG_OK) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "PKGMGR: getPkgInfo error in PDS_PackageMgr_updateConfirmHandler");
        return st;
    }
    switch (answer) {
    case PDS_PKGMGR_USER_ACCEPT: {
        // The started state must be stored before the update begins; if the write fails, the
        // function returns without starting anything.
        rec->ePkgState = PDS_FOTA_SETTINGSVC_UPDATESTARTED_ST;
        st = PDS_FOTASettingSvc_setPkgInfo(m->settings, rec.p);
        if (st != PLANG_OK) {
            DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "PKGMGR: SetPkgInfo error in PDS_PackageMgr_updateConfirmHandler");
            return st;
        }
        // Whatever path the server gave, the update takes only the client's
        // own package.
        PLang_UChar *own = PDS_PackageMgr_ownPackagePath();
        st = PDS_UpdateMgr_startFirmwareUpdate(own);
        free(own);
        return st;
    }
    case PDS_PKGMGR_USER_LATER0:
    case PDS_PKGMGR_USER_LATER1: {
        // Starting from 0 gives the postponement time a defined value even if the clock call does
        // not set it.
        int64_t now = 0;
        PLang_System_getCurrentTime(&now);
        // The deferral and the moment it was granted are stored together, since a duration alone
        // does not say when it runs out.
        rec->deferralTime = deferral;
        rec->postponementTime = static_cast<uint64_t>(now);
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PKGMGR: user Resp Handler, with Differ Duration[%d] and Current Time[%u]",
               static_cast<int>(deferral), static_cast<unsigned>(now));
        PDS_FOTASettingSvc_setPkgInfo(m->settings, rec.p);
        // The two kinds of postponement differ only in the reason: 8 for LATER1 and 2 for LATER0.
        // A rejection also uses reason 8, so a receiver must look at the status as well.
        return PDS_PackageMgr_SendExecutionStatusToAPP(m, PDS_PKGMGR_STATUS_UPDATE_POSTPONED,
                                                       answer == PDS_PKGMGR_USER_LATER1 ? 8u : 2u);
    }
    case PDS_PKGMGR_USER_REJECT:
        return PDS_PackageMgr_SendExecutionStatusToAPP(m, PDS_PKGMGR_STATUS_UPDATE_REJECTED, 8);
    default:
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PKGMGR: Default hit in PDS_PackageMgr_updateConfirmHandler");
        return PLANG_OK;
    }
}

// The end of a download (complete or already complete).
DM_Status downloadDone(PDS_PackageMgr *m, Pending &req, uint32_t type)
{
    Pkg rec;
    DM_Status st = readPkg(m, m->workPkgId, rec);
    // Idle is set at the beginning because PDS_PackageMgr_initDldUpdate below may move on to the
    // update confirmation; setting idle at the end would overwrite that.
    m->eState = PACKAGEMGR_IDLE_ST;
    if (st != PLANG_OK) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "PKGMGR: getPkgInfo error in PDS_PackageMgr_downloadComplete");
        PDS_PackageMgr_destroyDownLoadMgr(m);
        return st;
    }
    // A finished download clears the retry count. The change takes effect in storage only through
    // the setPendingReq calls further down.
    req->retryCount = 0;
    // The record owns its path string, so the old one is freed before the client's own package
    // path takes its place.
    free(rec->pkgPath);
    rec->pkgPath = PDS_PackageMgr_ownPackagePath();
    // The id is copied so that the storage calls below keep using the same package even if a call
    // in between changes workPkgId.
    const uint16_t id = m->workPkgId;
    bool keepPending = true;
    switch (rec->execType) {
    case PDS_FOTA_SETTINGSVC_EXECTYPE_DOWNLOAD:
        rec->ePkgState = PDS_FOTA_SETTINGSVC_DOWNLOADCOMPLETE_ST;
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PKGMGR :PDS_FOTA_SETTINGSVC_DOWNLOADCOMPLETE_ST ePkgState %d",
               static_cast<int>(rec->ePkgState));
        PDS_FOTASettingSvc_setPkgInfo(m->settings, rec.p);
        // A package that was already complete brings no new completion status. For a fresh
        // download the status has to go out before the pending request is deleted below, since
        // sendStatus reads that request.
        if (type != PDS_DLD_RESP_TYPE_DLD_ALREADY_COMPLETE)
            PDS_PackageMgr_SendExecutionStatusToAPP(m, PDS_PKGMGR_STATUS_DLD_COMPLETE, 0);
        PDS_PackageMgr_destroyDownLoadMgr(m);
        PDS_PackageMgr_deletePendingPkg(m, id, 200);
        // The request is done and reported: storing it again would prompt
        // for an update at the next start that nobody ordered.
        keepPending = false;
        break;
    // For an update-only request the package record is not written here; just the pending request
    // with its cleared retry count is stored after the switch.
    case PDS_FOTA_SETTINGSVC_EXECTYPE_UPDATE:
        break;
    case PDS_FOTA_SETTINGSVC_EXECTYPE_DOWNLOADANDUPDATE: {
        rec->ePkgState = PDS_FOTA_SETTINGSVC_READYTOUPDATE_ST;
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PKGMGR :PDS_FOTA_SETTINGSVC_READYTOUPDATE_ST ePkgState %d",
               static_cast<int>(rec->ePkgState));
        // The ready state must be in storage before initDldUpdate runs, because that function
        // reads the package record again by its id.
        PDS_FOTASettingSvc_setPkgInfo(m->settings, rec.p);
        req->requestTime = static_cast<uint64_t>(DMClientAdaptor_GetCurrentSystemTime());
        PDS_FOTASettingSvc_setPendingReq(m->settings, id, req.p);
        // The user's abort can come too late to stop the download. The flag is then consumed here:
        // the package stays stored as ready to update, a suspended status is sent, and no
        // confirmation is started.
        if (m->abort) {
            m->abort = 0;
            PDS_PackageMgr_SendExecutionStatusToAPP(m, PDS_PKGMGR_STATUS_SUSPENDED, 0);
        } else {
            if (type != PDS_DLD_RESP_TYPE_DLD_ALREADY_COMPLETE)
                PDS_PackageMgr_SendExecutionStatusToAPP(m, PDS_PKGMGR_STATUS_DLD_COMPLETE, 0);
            // This moves the manager to the update confirmation and announces the update; the user
            // is asked when the start-execution event comes back.
            PDS_PackageMgr_initDldUpdate(m, PDS_FOTA_SETTINGSVC_EXECTYPE_UPDATE, id);
        }
        break;
    }
    default:
        break;
    }
    if (keepPending)
        PDS_FOTASettingSvc_setPendingReq(m->settings, id, req.p);
    // The download-only case has already destroyed the download manager. Calling this twice does
    // no harm, because the pointer is cleared the first time.
    PDS_PackageMgr_destroyDownLoadMgr(m);
    return PLANG_OK;
}

// The fields are in the order in which PDS_PackageMgr_dlMgrCallbackHandler posts them: downloaded
// length, total length, path, failure reason, report type. The path in field 2 is not read here.
// If the pending request cannot be read, the report is given up and the state does not change.
DM_Status downloadComplete(PDS_PackageMgr *m, const PDS_PkgMgrEvent *e)
{
    Pending req;
    DM_Status st = readPending(m, m->workPkgId, req);
    if (st != PLANG_OK)
        return st;
    const auto downloaded = static_cast<uint32_t>(e->field[0]);
    const auto total = static_cast<uint32_t>(e->field[1]);
    const auto reason = static_cast<uint32_t>(e->field[3]);
    const auto type = static_cast<uint32_t>(e->field[4]);
    switch (type) {
    case PDS_DLD_RESP_TYPE_DLD_INPROGRESS:
        m->downloadedLength = downloaded;
        return sendDownloadStatus(m, PDS_PKGMGR_STATUS_DLD_PROGRESS, total, downloaded);
    case PDS_DLD_RESP_TYPE_DLD_COMPLETE:
    case PDS_DLD_RESP_TYPE_DLD_ALREADY_COMPLETE:
        return downloadDone(m, req, type);
    case PDS_DLD_RESP_TYPE_DLD_FAIL: {
        // A failure also ends any abort that was asked for, so the flag must not carry over into
        // the next download.
        m->abort = 0;
        // The answer is set to another value after the cancellation is handled, so a later failure
        // without a new answer is not counted as the user's doing.
        if (m->lastUserAnswer == 3 || m->lastUserAnswer == 4) {
            PDS_PackageMgr_downloadFail(m, PDS_DLD_FAIL_USER_CANCEL);
            m->lastUserAnswer = 2;
        }
        PDS_PackageMgr_SendExecutionStatusToAPP(m, PDS_PKGMGR_STATUS_DLD_FAILED, reason);
        // Only this reason is written to the package record as a failed download; the other
        // reasons are reported but leave the record's state alone.
        if (reason == PDS_DLD_FAIL_LOSS_OF_SERVICE) {
            Pkg rec;
            st = readPkg(m, m->reqPkgId, rec);
            if (st == PLANG_OK) {
                rec->ePkgState = PDS_FOTA_SETTINGSVC_DOWNLOADFAILED_ST;
                DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PKGMGR :PDS_FOTA_SETTINGSVC_DOWNLOADFAILED_ST ePkgState %d",
                       static_cast<int>(rec->ePkgState));
                st = PDS_FOTASettingSvc_setPkgInfo(m->settings, rec.p);
            }
            if (st != PLANG_OK)
                return st;
        }
        m->eState = PACKAGEMGR_IDLE_ST;
        PDS_PackageMgr_destroyDownLoadMgr(m);
        return PLANG_OK;
    }
    // A sent report is only passed on; the state and the download manager stay as they are, since
    // the download itself may still end in another report.
    case PDS_DLD_RESP_TYPE_REPORT_SEND:
        return PDS_PackageMgr_SendExecutionStatusToAPP(m, PDS_PKGMGR_STATUS_REPORT_SENT, reason);
    default:
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PKGMGR: Default hit in PDS_PackageMgr_downloadHandler");
        return PLANG_OK;
    }
}

// This only asks for the abort. The state changes when the download manager reports back, and the
// flag is raised before the call so that a report arriving during it already finds the abort
// noted.
DM_Status userAbort(PDS_PackageMgr *m)
{
    if (m->dldMgr == nullptr)
        return 1;
    m->abort = 1;
    DM_Status st = PDS_DldMgr_abortDownload(m->dldMgr);
    DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PKGMGR: PDS_DldMgr_abortDownload errCode=%d", static_cast<int>(st));
    return st;
}

// The state is left alone here; downloadSuspended finishes the work when the download manager
// confirms the suspension.
DM_Status suspendDownload(PDS_PackageMgr *m)
{
    if (m->dldMgr == nullptr)
        return 1;
    return PDS_DldMgr_suspendDownload(m->dldMgr);
}

// The pending request is kept, in contrast to a completed download, so the package can be taken up
// again later.
DM_Status downloadSuspended(PDS_PackageMgr *m)
{
    PDS_PackageMgr_SendExecutionStatusToAPP(m, PDS_PKGMGR_STATUS_SUSPENDED, 0);
    PDS_PackageMgr_destroyDownLoadMgr(m);
    m->eState = PACKAGEMGR_IDLE_ST;
    return PLANG_OK;
}

// The manager starts waiting for the update to be initiated only if the alert could be prepared;
// after an error it stays in its present state.
DM_Status userRequestAlert(PDS_PackageMgr *m)
{
    Pkg rec;
    DM_Status st = readPkg(m, m->reqPkgId, rec);
    if (st != PLANG_OK)
        return st;
    st = PDS_PackageMgr_fillGenericAlertData(0, PDS_PKGMGR_ALERT_USER_REQUEST, rec.p, m);
    if (st == PLANG_OK)
        m->eState = PACKAGEMGR_INITIATEUPDATE_ST;
    return st;
}

// Idle 4012: a report that arrives after its download ended.
DM_Status idleDownloadReport(PDS_PackageMgr *m)
{
    Pkg rec;
    DM_Status st = readPkg(m, m->reqPkgId, rec);
    if (st != PLANG_OK)
        return st;
    // The downloaded file is removed and the path cleared before the record is saved, so the
    // stored record does not point to a file that is gone.
    PDS_PackageMgr_deleteFile(rec->pkgPath);
    rec->pkgPath = nullptr;
    PDS_PackageMgr_destroyDownLoadMgr(m);
    PDS_PackageMgr_deletePendingPkg(m, m->workPkgId, m->lastResult);
    return PDS_FOTASettingSvc_setPkgInfo(m->settings, rec.p);
}

// The proxy strings are converted to UTF-8 and the manager's own copies are then released, so they
// serve one call only; new ones come through PDS_PACKAGEMGR_S_ExecCallbackHandler. The access
// point, profile and port are copied and remain in the manager.
PDS_DldOptions *downloadOptions(PDS_PackageMgr *m)
{
    auto *o = static_cast<PDS_DldOptions *>(calloc(1, sizeof(PDS_DldOptions)));
    if (o == nullptr)
        return nullptr;
    for (int i = 0; i < 3; ++i)
        o->proxyAddress[i] = toUtf8(m->proxyAddress[i]);
    o->accessPoint = m->accessPoint;
    o->proxyProfile = m->proxyProfile;
    o->proxyPort = m->proxyPort;
    freeNetworkDetails(m);
    return o;
}

// The download manager must exist before this call, so both callers obtain the instance first. The
// options are handed to it and are not freed here.
DM_Status setDldOptions(PDS_PackageMgr *m)
{
    PDS_DldOptions *o = downloadOptions(m);
    if (o == nullptr)
        return PLANG_E_NO_MEMORY;
    return PDS_DldMgr_setDownloadOptions(m->dldMgr, o);
}

// Idle 4124: the result of the update to the download server.
DM_Status reportUpdateResult(PDS_PackageMgr *m)
{
    // The download manager is destroyed when a download ends, so reporting the result usually
    // needs a new instance and fresh network options.
    DM_Status st = PDS_PackageMgr_getDownLoadMgrInstance(m);
    if (st != PLANG_OK)
        return st;
    Pkg rec;
    st = readPkg(m, m->reqPkgId, rec);
    if (st != PLANG_OK)
        return st;
    st = setDldOptions(m);
    if (st != PLANG_OK)
        return st;
    // Only a stored update success is sent as 0. Any other package state, including an update that
    // is not finished, is sent as 7.
    return PDS_DldMgr_sendUpdateStatustoSvr(m->dldMgr,
                                            rec->ePkgState == PDS_FOTA_SETTINGSVC_UPDATESUCCESS_ST ? 0u : 7u);
}

// The settings service is created here on demand. The other handlers do not create it themselves:
// a new manager is zeroed and so begins with this handler, the first in the table.
DM_Status idleHandler(PDS_PackageMgr *m, PDS_PkgMgrEvent *e)
{
    DM_Status st = PDS_PackageMgr_getFotaSettingSvcInstance(m);
    if (st != PLANG_OK)
        return st;
    m->lastIdleEvent = e->id;
    switch (e->id) {
    case PDS_PACKAGEMGR_EXECREQ_EVT:
        return addToPendingQueue(m, static_cast<uint32_t>(e->field[0]), static_cast<uint16_t>(e->field[1]));
    case PDS_PACKAGEMGR_PENDINGREQ_EXEC_EVT: {
        Pkg rec;
        st = readPkg(m, m->reqPkgId, rec);
        if (st != PLANG_OK)
            return st;
        // A package past the download-complete state needs no network and is executed at once. Any
        // other, download-complete itself included, first asks for the network details.
        if (rec->ePkgState > PDS_FOTA_SETTINGSVC_DOWNLOADCOMPLETE_ST)
            return PDS_PackageMgr_execPendingReq(m);
        return getNwParameters(m, rec->dmProfileId);
    }
    case PDS_PACKAGEMGR_DELETEPENDINGREQ_EVT:
        return PDS_PackageMgr_deletePendingPkg(m, m->reqPkgId, 401);
    case PDS_PACKAGEMGR_CHECKUPDATE_EVT:
        return userRequestAlert(m);
    case PDS_PACKAGEMGR_DOWNLOADPROGRESS_EVT:
        return idleDownloadReport(m);
    case PDS_PACKAGEMGR_STARTEXEC_EVT:
        // The same event means different things by state: here it runs the pending request, while
        // in the update confirmation it prompts the user.
        return PDS_PackageMgr_execPendingReq(m);
    case PDS_PACKAGEMGR_SUSPENDEXEC_EVT:
        return PDS_PackageMgr_SendExecutionStatusToAPP(m, PDS_PKGMGR_STATUS_SUSPENDED, 0);
    case PDS_PACKAGEMGR_NWDETAILS_EVT:
        // The arrival of the details only announces a download, and the manager stays idle. The
        // download itself begins when the start-execution event follows.
        return PDS_PackageMgr_initDldUpdate(m, PDS_FOTA_SETTINGSVC_EXECTYPE_DOWNLOAD, m->reqPkgId);
    case PDS_PACKAGEMGR_HANDLENETWORK_DETAILS_EVT:
        return reportUpdateResult(m);
    case PDS_PACKAGEMGR_SEND_GENERICALERT:
        return PDS_PackageMgr_deletePRequestWOBackupFiles(m);
    default:
        return defaultHit("PDS_PackageMgr_idleHandler", e->id);
    }
}

// This state lasts from the start of the descriptor's download to the user prompt. A download can
// also end here, by completion, failure or suspension, without the user being asked.
DM_Status headerDownloadHandler(PDS_PackageMgr *m, PDS_PkgMgrEvent *e)
{
    switch (e->id) {
    case PDS_PACKAGEMGR_DOWNLOADPROGRESS_EVT:
        return downloadComplete(m, e);
    case PDS_PACKAGEMGR_DELETEPENDINGREQ_EVT:
        return PDS_PackageMgr_deletePendingPkg(m, m->reqPkgId, 401);
    case PDS_PACKAGEMGR_USERABORT_EVT:
        return userAbort(m);
    case PDS_PACKAGEMGR_DOWNLOADSUSPENDED_EVT:
        return downloadSuspended(m);
    case PDS_PACKAGEMGR_USERPROMPT_EVT: {
        // The summary is valid only while this event is being handled, because the callback that
        // posted it frees it right afterwards; fillAlertReq therefore copies what it needs.
        DM_Status st = fillAlertReq(m, 0, reinterpret_cast<const OMADL_DDSummary *>(e->field[0]));
        if (st == PLANG_OK)
            m->eState = PACKAGEMGR_DOWNLOADUSERRES_ST;
        return st;
    }
    case PDS_PACKAGEMGR_SUSPENDEXEC_EVT:
        // Without a download manager nobody would report the suspension, so the manager returns to
        // idle directly instead of waiting.
        if (m->dldMgr == nullptr) {
            m->eState = PACKAGEMGR_IDLE_ST;
            return PLANG_OK;
        }
        return suspendDownload(m);
    default:
        return defaultHit("PDS_PackageMgr_headerDownloadHandler", e->id);
    }
}

// Download reports are accepted here as well, since a postponed or rejected download ends through
// them while the manager is still in this state.
DM_Status downloadUserResHandler(PDS_PackageMgr *m, PDS_PkgMgrEvent *e)
{
    switch (e->id) {
    case PDS_PACKAGEMGR_USERRES_EVT:
        return downloadAnswer(m, static_cast<uint32_t>(e->field[0]));
    case PDS_PACKAGEMGR_USERABORT_EVT:
        return userAbort(m);
    case PDS_PACKAGEMGR_DOWNLOADPROGRESS_EVT:
        return downloadComplete(m, e);
    case PDS_PACKAGEMGR_SUSPENDEXEC_EVT:
        return suspendDownload(m);
    case PDS_PACKAGEMGR_DOWNLOADSUSPENDED_EVT:
        return downloadSuspended(m);
    default:
        return defaultHit("PDS_PackageMgr_downloadUserResHandler", e->id);
    }
}

DM_Status downloadHandler(PDS_PackageMgr *m, PDS_PkgMgrEvent *e)
{
    switch (e->id) {
    case PDS_PACKAGEMGR_PENDINGREQ_EXEC_EVT:
        // Idle is set before the call and not after it, so that a state chosen while the request
        // is executed is kept.
        m->eState = PACKAGEMGR_IDLE_ST;
        return PDS_PackageMgr_execPendingReq(m);
    case PDS_PACKAGEMGR_USERABORT_EVT:
        return userAbort(m);
    case PDS_PACKAGEMGR_DOWNLOADPROGRESS_EVT:
        return downloadComplete(m, e);
    case PDS_PACKAGEMGR_SUSPENDEXEC_EVT:
        return suspendDownload(m);
    case PDS_PACKAGEMGR_DOWNLOADSUSPENDED_EVT:
        return downloadSuspended(m);
    default:
        return defaultHit("PDS_PackageMgr_downloadHandler", e->id);
    }
}

DM_Status updateConfirmHandler(PDS_PackageMgr *m, PDS_PkgMgrEvent *e)
{
    switch (e->id) {
    case PDS_PACKAGEMGR_STARTEXEC_EVT:
        // The state does not change while the user is asked, so a repeated start event prompts
        // again. The answer or a suspension ends the confirmation.
        return fillAlertReq(m, 1, nullptr);
    case PDS_PACKAGEMGR_SUSPENDEXEC_EVT:
        m->eState = PACKAGEMGR_IDLE_ST;
        return PDS_PackageMgr_SendExecutionStatusToAPP(m, PDS_PKGMGR_STATUS_UPDATE_WITHDRAWN, 0);
    case PDS_PACKAGEMGR_USERRES_EVT:
        return updateAnswer(m, static_cast<uint32_t>(e->field[0]), static_cast<uint32_t>(e->field[1]));
    default:
        return defaultHit("PDS_PackageMgr_updateConfirmHandler", e->id);
    }
}

// The manager enters this state from idle once the alert for a user-requested update is prepared.
DM_Status initiateUpdateHandler(PDS_PackageMgr *m, PDS_PkgMgrEvent *e)
{
    switch (e->id) {
    case PDS_PACKAGEMGR_PENDINGREQ_EXEC_EVT:
        return PDS_PackageMgr_execPendingReq(m);
    case PDS_PACKAGEMGR_DELETEPENDINGREQ_EVT:
        return PDS_PackageMgr_deletePendingPkg(m, m->reqPkgId, 401);
    case PDS_PACKAGEMGR_USERRES_EVT: {
        // The answer is not evaluated in this state; its arrival is only announced with a request
        // of its own.
        PPMS_SvrSvcEvent *ev = event(PPMS_EVT_REQUEST, PDS_FOTASVRSVC_USERRES_REQ, 1);
        return ev == nullptr ? 1 : send(m, ev);
    }
    case PDS_PACKAGEMGR_CHECKUPDATE_EVT: {
        Pkg rec;
        DM_Status st = readPkg(m, m->reqPkgId, rec);
        // A repeated check prepares the alert again and keeps the state.
        return st != PLANG_OK ? st : PDS_PackageMgr_fillGenericAlertData(0, PDS_PKGMGR_ALERT_USER_REQUEST, rec.p, m);
    }
    case PDS_PACKAGEMGR_SUSPENDEXEC_EVT:
        m->eState = PACKAGEMGR_IDLE_ST;
        return PDS_PackageMgr_SendExecutionStatusToAPP(m, PDS_PKGMGR_STATUS_SUSPENDED, 0);
    default:
        return defaultHit("PDS_PackageMgr_initiateUpdateHandler", e->id);
    }
}

typedef DM_Status (*Handler)(PDS_PackageMgr *, PDS_PkgMgrEvent *);
// The position in this table is the value of eState, so the order must match the state constants,
// and a new state needs its handler at exactly its own value.
const Handler kHandlers[] = {idleHandler,         headerDownloadHandler, downloadUserResHandler,
                             downloadHandler,     updateConfirmHandler,  initiateUpdateHandler};

// The event lives on the stack and is handled completely before this returns, so pointers in the
// fields need to stay valid only that long. Fields fill in list order and the rest are 0; the list
// must fit the field array, as its length is not checked.
DM_Status post(PDS_PackageMgr *m, uint32_t id, std::initializer_list<uintptr_t> fields = {})
{
    PDS_PkgMgrEvent e = {};
    e.id = id;
    size_t i = 0;
    for (uintptr_t f : fields)
        e.field[i++] = f;
    return PDS_PackageMgr_dispatch(m, &e);
}

} // namespace

extern "C" {

DM_Status PDS_PackageMgr_dispatch(PDS_PackageMgr *mgr, PDS_PkgMgrEvent *event)
{
    if (mgr == nullptr || event == nullptr)
        return 1;
    // Content-type results are dropped before the state is looked at, so no handler needs a case
    // for them.
    if (event->id == PDS_PACKAGEMGR_CONTENTTYPE_EVT) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PKGMGR: content-type result ignored");
        return PLANG_OK;
    }
    // The table has six entries, so a state value of 6 or more is refused here instead of reading
    // past its end.
    if (mgr->eState >= sizeof kHandlers / sizeof kHandlers[0])
        return 1;
    // A handler may be entered again before it returns, when the download manager reports from
    // within a call. State that such a report depends on has to be set before the call.
    return kHandlers[mgr->eState](mgr, event);
}

DM_Status PDS_PackageMgr_create(PDS_PackageMgr **out, void *owner)
{
    if (out == nullptr || owner == nullptr) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "PKGMGR: Invalid Arguments Error in PDS_PackageMgr_create");
        return 1;
    }
    auto *m = static_cast<PDS_PackageMgr *>(calloc(1, sizeof(PDS_PackageMgr)));
    if (m == nullptr) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR,
               "PKGMGR: Memory Error occured in creating Timer instance in PDS_PackageMgr_create");
        return 1;
    }
    // The owner must be a PDS_FOTASvrSvc, because PDS_PackageMgr_send casts it back to that type
    // to find the session. It is only referred to and is not released by destroy.
    m->owner = owner;
    PPMS_IPluginContext_getTimerSvc(nullptr, &m->timerSvc);
    *out = m;
    return PLANG_OK;
}

DM_Status PDS_PackageMgr_destroy(PDS_PackageMgr *mgr)
{
    if (mgr == nullptr)
        return 1;
    PDS_FOTASettingSvc_destroy(mgr->settings);
    // The download manager holds this manager as its callback argument, so it has to go before the
    // memory is freed.
    if (mgr->dldMgr != nullptr)
        PDS_DldMgr_destroyIns(mgr->dldMgr);
    freeNetworkDetails(mgr);
    free(mgr);
    return PLANG_OK;
}

DM_Status PDS_PackageMgr_getFotaSettingSvcInstance(PDS_PackageMgr *mgr)
{
    if (mgr == nullptr)
        return 1;
    // An existing instance is kept, so this may be called on every idle event.
    if (mgr->settings != nullptr)
        return PLANG_OK;
    return PDS_FOTASettingSvc_createIns(&mgr->settings);
}

DM_Status PDS_PackageMgr_getDownLoadMgrInstance(PDS_PackageMgr *mgr)
{
    if (mgr == nullptr)
        return 1;
    if (mgr->dldMgr != nullptr)
        return PLANG_OK;
    // The manager itself is passed as the callback's first argument, which is how the download
    // reports find their way back to the right state.
    return PDS_DldMgr_createIns(PDS_PackageMgr_dlMgrCallbackHandler, mgr, &mgr->dldMgr);
}

// Clearing the pointer makes repeated calls harmless, lets the next request create a new instance,
// and tells userAbort and suspendDownload that no download is there.
void PDS_PackageMgr_destroyDownLoadMgr(PDS_PackageMgr *mgr)
{
    if (mgr != nullptr && mgr->dldMgr != nullptr) {
        PDS_DldMgr_destroyIns(mgr->dldMgr);
        mgr->dldMgr = nullptr;
    }
}

// The session is looked up from the owner at each send and not stored, so a change of session
// takes effect at once. Without a manager or an owner a null session is passed.
DM_Status PDS_PackageMgr_send(PDS_PackageMgr *mgr, PPMS_SvrSvcEvent *event)
{
    auto *owner = mgr != nullptr ? static_cast<PDS_FOTASvrSvc *>(mgr->owner) : nullptr;
    return PDS_FOTASvrSvc_sendSvcData(event, owner != nullptr ? owner->svrSession : nullptr);
}

// The caller owns the returned string: updateAnswer frees it, and downloadDone gives it to the
// package record. The result is null if the path cannot be built.
PLang_UChar *PDS_PackageMgr_ownPackagePath(void)
{
    PLang_UChar *u = nullptr;
    if (PIO_DataDir_getUPath("package_temp.app", &u) != PLANG_OK)
        return nullptr;
    return u;
}

// Only the idle state takes this event. In any other state the request is logged as a default hit
// and answered with PLANG_OK, so a success result does not prove that it was queued.
DM_Status PDS_PackageMgr_handleExecRequest(PDS_PackageMgr *mgr, uint32_t execType, uint16_t pkgId)
{
    if (mgr == nullptr || !validId(pkgId)) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "PKGMGR: Invalid Argument error in  PDS_PackageMgr_handleExecRequest");
        return 1;
    }
    return post(mgr, PDS_PACKAGEMGR_EXECREQ_EVT, {execType, pkgId});
}

DM_Status PDS_PackageMgr_handleUserResponse(PDS_PackageMgr *mgr, const PPMS_SvrSvcEvent *event)
{
    if (mgr == nullptr || event == nullptr) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "PKGMGR: Invalid Argument error in  PDS_PackageMgr_handleUserResponse");
        return 1;
    }
    // Payload slot 1 is the answer and slot 2 the deferral. Only the update confirmation uses the
    // deferral; the download prompt reads just the answer.
    return post(mgr, PDS_PACKAGEMGR_USERRES_EVT, {event->payload[1], event->payload[2]});
}

// The abort takes effect in the three download states; elsewhere it is logged and has no effect.
DM_Status PDS_PackageMgr_handleUserAbort(PDS_PackageMgr *mgr)
{
    return mgr == nullptr ? 1 : post(mgr, PDS_PACKAGEMGR_USERABORT_EVT);
}

DM_Status PDS_PackageMgr_initiateFirmwareUpdate(PDS_PackageMgr *mgr)
{
    return mgr == nullptr ? 1 : post(mgr, PDS_PACKAGEMGR_CHECKUPDATE_EVT);
}

DM_Status PDS_PackageMgr_deletePendingRequest(PDS_PackageMgr *mgr, uint16_t pkgId)
{
    if (mgr == nullptr || !validId(pkgId)) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "PKGMGR: Invalid Argument error in  PDS_PackageMgr_prepareAndPostGenEvent");
        return 1;
    }
    // The event carries no fields, and the handlers read the package from reqPkgId, so the id must
    // be set before posting. It stays set afterwards, replacing that of the previous request.
    mgr->reqPkgId = pkgId;
    return post(mgr, PDS_PACKAGEMGR_DELETEPENDINGREQ_EVT);
}

DM_Status PDS_PackageMgr_handleStartExecution(PDS_PackageMgr *mgr)
{
    return mgr == nullptr ? 1 : post(mgr, PDS_PACKAGEMGR_STARTEXEC_EVT);
}

// Every state handles this event: the download states pass it to the download manager, while the
// others send a status to the application right away.
DM_Status PDS_PackageMgr_handleSuspendExecution(PDS_PackageMgr *mgr)
{
    return mgr == nullptr ? 1 : post(mgr, PDS_PACKAGEMGR_SUSPENDEXEC_EVT);
}

DM_Status PDS_PackageMgr_handlePendingReqExec(PDS_PackageMgr *mgr)
{
    return mgr == nullptr ? 1 : post(mgr, PDS_PACKAGEMGR_PENDINGREQ_EXEC_EVT);
}

DM_Status PDS_PackageMgr_sendGenericAlert(PDS_PackageMgr *mgr)
{
    return mgr == nullptr ? 1 : post(mgr, PDS_PACKAGEMGR_SEND_GENERICALERT);
}

DM_Status PDS_PackageMgr_dlMgrCallbackHandler(void *mgr, uint32_t type, PDS_DldRespRecord *record)
{
    auto *m = static_cast<PDS_PackageMgr *>(mgr);
    if (record == nullptr)
        return 1;
    // What the record carries is the receiver's: released here whatever the
    // state does with the event.
    PLang_UChar *path = record->filePath;
    OMADL_DDSummary *summary = record->summary;
    // The pointers are taken out of the record so that whoever cleans it up cannot free them a
    // second time.
    record->filePath = nullptr;
    record->summary = nullptr;
    DM_Status st = PLANG_OK;
    // Even without a manager the path and the summary have been taken over, so this case goes on
    // to the release at the end instead of returning.
    if (m == nullptr) {
        st = 1;
    } else {
        switch (type) {
        case PDS_DLD_RESP_TYPE_DLD_INPROGRESS:
        case PDS_DLD_RESP_TYPE_DLD_COMPLETE:
        case PDS_DLD_RESP_TYPE_DLD_FAIL:
        case PDS_DLD_RESP_TYPE_REPORT_SEND:
        case PDS_DLD_RESP_TYPE_DLD_ALREADY_COMPLETE:
            // downloadComplete reads these fields by position, so their order must change in both
            // places together.
            st = post(m, PDS_PACKAGEMGR_DOWNLOADPROGRESS_EVT,
                      {record->downloadedLength, record->totalLength, reinterpret_cast<uintptr_t>(path),
                       record->failReason, type});
            break;
        case PDS_DLD_RESP_TYPE_USER_PROMPT:
            st = post(m, PDS_PACKAGEMGR_USERPROMPT_EVT, {reinterpret_cast<uintptr_t>(summary)});
            break;
        case PDS_DLD_RESP_TYPE_DLD_SUSPEND:
            st = post(m, PDS_PACKAGEMGR_DOWNLOADSUSPENDED_EVT, {record->failReason});
            break;
        case PDS_DLD_RESP_TYPE_GET_CONTENTTYPE:
        case PDS_DLD_RESP_TYPE_GET_CONTENTTYPE_FAIL:
            st = post(m, PDS_PACKAGEMGR_CONTENTTYPE_EVT,
                      {record->contentType[0], record->contentType[1],
                       type == PDS_DLD_RESP_TYPE_GET_CONTENTTYPE_FAIL ? 1u : 0u, record->failReason});
            break;
        default:
            DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PKGMGR: download report %u ignored", type);
            break;
        }
    }
    // This is the right moment to release them because post has run the handler to its end.
    free(path);
    free(summary);
    return st;
}

DM_Status PDS_PACKAGEMGR_S_ExecCallbackHandler(void *mgr, PDS_PkgMgrNwDetails *details, uint32_t flag)
{
    auto *m = static_cast<PDS_PackageMgr *>(mgr);
    // The details belong to this function even when it fails, so the strings and the structure are
    // released before the error is returned.
    if (m == nullptr || details == nullptr) {
        if (details != nullptr) {
            for (PLang_UChar *s : details->proxyAddress)
                free(s);
            free(details);
        }
        return 1;
    }
    // The strings are moved and not copied: the old ones are freed, the new pointers taken over,
    // and then only the structure itself is released below.
    freeNetworkDetails(m);
    for (int i = 0; i < 3; ++i)
        m->proxyAddress[i] = details->proxyAddress[i];
    m->proxyPort = details->proxyPort;
    m->proxyProfile = details->proxyProfile;
    m->accessPoint = details->accessPoint;
    // A profile of 0 counts as not given and leaves the earlier one in place.
    if (details->dmProfileId != 0)
        m->dmProfileId = details->dmProfileId;
    free(details);
    // With a flag of 0 the details are only stored and no execution is announced.
    return flag != 0 ? post(m, PDS_PACKAGEMGR_NWDETAILS_EVT) : PLANG_OK;
}

DM_Status PDS_PACKAGEMGR_S_FotaRegCallbackHandler(void)
{
    PPMS_SvrSvcEvent *ev = event(PPMS_EVT_REQUEST, PDS_FOTASVRSVC_PENDINGREQ_EXEC_EVT, 1);
    if (ev == nullptr)
        return 1;
    // With no manager pointer at hand, the request is addressed by plugin identifiers and reaches
    // the FOTA service through the server service manager.
    return PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_FOTASVRSVC, ev);
}

// This only announces the work to the application side; the actual start comes back later as a
// start-execution event. The package record is read first, so an unreadable one changes neither
// the state nor workPkgId.
DM_Status PDS_PackageMgr_initDldUpdate(PDS_PackageMgr *mgr, uint32_t execType, uint16_t pkgId)
{
    Pkg rec;
    DM_Status st = readPkg(mgr, pkgId, rec);
    if (st != PLANG_OK)
        return st;
    PPMS_SvrSvcEvent *ev = event(PPMS_EVT_INDICATION, PDS_FOTASVRSVC_EXEC_IND_EVT, 4);
    if (ev == nullptr) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "PDS_PackageMgr_initDldUpdate(): Memory allocation error");
        return 1;
    }
    ev->payload[0] = execType;
    ev->payload[1] = rec->severity;
    ev->payload[2] = 0;
    ev->payload[3] = pkgId;
    // Only an update changes the state, and it does so before the send, so that the start event
    // that follows meets the update confirmation. For a download the state is left as it is.
    if (execType == PDS_FOTA_SETTINGSVC_EXECTYPE_UPDATE)
        mgr->eState = PACKAGEMGR_UPDATECONFIRM_ST;
    mgr->workPkgId = pkgId;
    return send(mgr, ev);
}

DM_Status PDS_PackageMgr_startDownloadProcess(PDS_PackageMgr *mgr, PDS_FOTAPkgInfo *record)
{
    if (mgr == nullptr || record == nullptr)
        return 1;
    DM_Status st = PDS_PackageMgr_getDownLoadMgrInstance(mgr);
    if (st != PLANG_OK)
        return st;
    st = setDldOptions(mgr);
    // The id is set even if the options failed, because the failure status sent at the end looks
    // up the pending request by it.
    mgr->workPkgId = record->usPkgID;
    // A download-only request uses its own URL and any other type the download-and-update one. An
    // earlier failure skips the start and goes on to the common error path.
    if (st == PLANG_OK)
        st = PDS_DldMgr_startDownload(mgr->dldMgr, record->execType == PDS_FOTA_SETTINGSVC_EXECTYPE_DOWNLOAD
                                                       ? record->downloadUrl
                                                       : record->downloadAndUpdateUrl);
    if (mgr->dmProfileId != 0)
        record->dmProfileId = mgr->dmProfileId;
    if (st == PLANG_OK) {
        mgr->eState = PACKAGEMGR_HEADERDOWNLOAD_ST;
        record->ePkgState = PDS_FOTA_SETTINGSVC_DOWNLOADSTARTED_ST;
        // The download is already running at this point, so a failed write is only logged and the
        // function still reports success.
        if (PDS_FOTASettingSvc_setPkgInfo(mgr->settings, record) != PLANG_OK)
            DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "PKGMGR: SetPkgInfo error in PDS_PackageMgr_downloadUserResHandler");
        return PLANG_OK;
    }
    DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "PKGMGR: PDS_PackageMgr_startPendingDownLoad failed %u", st);
    // A failed start puts the manager back to idle without a download manager and stores the
    // record, whose profile may have changed. The application is told of a connection failure
    // whatever the cause; the real code goes only to the caller.
    mgr->eState = PACKAGEMGR_IDLE_ST;
    PDS_PackageMgr_destroyDownLoadMgr(mgr);
    PDS_FOTASettingSvc_setPkgInfo(mgr->settings, record);
    PDS_PackageMgr_SendExecutionStatusToAPP(mgr, PDS_PKGMGR_STATUS_DLD_FAILED, PDS_DLD_FAIL_CONNECT_IN_DOWNLOAD);
    return st;
}

// The status concerns the package in workPkgId, whose pending request must still exist or nothing
// is sent.
DM_Status PDS_PackageMgr_SendExecutionStatusToAPP(PDS_PackageMgr *mgr, uint32_t status, uint32_t reason)
{
    if (mgr == nullptr)
        return 1;
    return sendStatus(mgr, status, reason, nullptr, 0);
}

// This also takes a partly filled structure, as fillAlertReq passes after a failed allocation: the
// fields start as null, and freeing null does nothing.
void PDS_PackageMgr_destroyConfirmInfo(PDS_PkgMgrConfirmInfo *info)
{
    if (info == nullptr)
        return;
    free(info->name);
    free(info->vendor);
    free(info->type);
    free(info->description);
    free(info);
}

} // extern "C"
