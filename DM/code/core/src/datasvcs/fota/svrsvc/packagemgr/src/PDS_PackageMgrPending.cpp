// The package manager's stored work: the resume of a pending request, its
// deletion with the generic alert that reports the outcome, the update log
// "pkgmgr.log" and the removal of work files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PDS_FOTASvrSvc.h"
#include "PDS_PortingAdaptor.h"
#include "PDS_UpdateMgr.h"
#include "PIO_File.h"
#include "PLang_Charset.h"
#include "PLang_String.h"
#include "PLang_UString.h"
#include "PkgMgrUtil.hpp"

// Picks up a package's stored work from the state in its record and closes requests with a report.
// PDS_PackageMgr_executePendingRequest notes the package in the manager and dispatches an event;
// PDS_PackageMgr_execPendingReq reads the record named by reqPkgId and goes on with its download
// or update. Requests end in PDS_PackageMgr_deletePendingPkg or its variant that keeps files,
// where the pending request is removed before an alert is built from the record. readPkg also
// obtains the settings service that later calls reach through the manager's settings field, so it
// has to run before them.
extern "C" int64_t DMClientAdaptor_GetCurrentSystemTime(void);

using namespace pkgmgr;

namespace {

const char kLogFile[] = "pkgmgr.log";
// Each text of the update log is read into a buffer of this many bytes,
// its terminator included.
const uint32_t kLogTextBuffer = 48;
// Work files of the download manager that a package path may name; the
// packages themselves go with the download manager and the porting
// adaptor.
const char *const kOwnWorkFiles[] = {"dlmgrurl.txt", "omahttppost.bin"};

// Gives the path of a file in the data folder, or an empty string when the lookup fails. The text
// from PIO is copied and released here, so callers have nothing to free.
std::string dataPath(const char *name)
{
    PLang_Char *p = nullptr;
    if (PIO_DataDir_getPath(name, &p) != PLANG_OK || p == nullptr)
        return std::string();
    std::string out(p);
    PLang_String_destoryString(p);
    return out;
}

// Appends the value low byte first whatever the host's byte order, so 300 is stored as the bytes
// 2C 01 00 00 and readU32 can rebuild it.
void putU32(std::string &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void putU64(std::string &out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Replaces the log with a single entry: name length, name, 8-byte time, version length, version
// and one closing byte. Name AB with version 1 makes 4 + 2 + 8 + 4 + 1 + 1 = 20 bytes.
// PDS_PackageMgr_getUpdateLogInfo reads the same order, so the two must change together.
DM_Status writeLogToFile(const PDS_FOTAPkgInfo *rec)
{
    DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "Entering PDS_PackageMgr_writeLogToFile()");
    const std::string name = utf8(rec->pkgName), version = utf8(rec->pkgVersion);
    std::string entry;
    putU32(entry, static_cast<uint32_t>(name.size()));
    entry += name;
    putU64(entry, rec->timeStamp);
    putU32(entry, static_cast<uint32_t>(version.size()));
    entry += version;
    // Not a terminator for the version, whose length is stored in front of it: the reader takes
    // this byte as the log's flag.
    entry.push_back('\0');
    const std::string path = dataPath(kLogFile);
    FILE *f = path.empty() ? nullptr : fopen(path.c_str(), "wb");
    if (f == nullptr)
        return PLANG_E_FILE;
    bool ok = fwrite(entry.data(), 1, entry.size(), f) == entry.size();
    // fclose stands left of the && so that the file is closed even after a short write. Its result
    // counts too, since buffered data may fail to reach the file only at this point.
    ok = fclose(f) == 0 && ok;
    return ok ? PLANG_OK : PLANG_E_FILE;
}

bool readBytes(FILE *f, void *to, size_t n) { return fread(to, 1, n, f) == n; }

bool readU32(FILE *f, uint32_t *v)
{
    uint8_t b[4];
    if (!readBytes(f, b, sizeof b))
        return false;
    *v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
    return true;
}

bool readU64(FILE *f, uint64_t *v)
{
    uint8_t b[8];
    if (!readBytes(f, b, sizeof b))
        return false;
    *v = 0;
    // Begins with the highest byte and shifts it up as the lower ones follow, so b[0], which
    // putU64 wrote first, ends in the lowest eight bits.
    for (int i = 7; i >= 0; --i)
        *v = *v << 8 | b[i];
    return true;
}

// A text of the log; one that would not fit the read buffer with its
// terminator is refused.
DM_Status readText(FILE *f, PLang_UChar **out)
{
    uint32_t n = 0;
    if (!readU32(f, &n))
        return PLANG_E_END_OF_STREAM;
    if (n >= kLogTextBuffer)
        return PLANG_E_TOO_LARGE;
    char buffer[kLogTextBuffer] = {};
    if (!readBytes(f, buffer, n))
        return PLANG_E_END_OF_STREAM;
    *out = ofUtf8(std::string(buffer, n));
    return *out != nullptr ? PLANG_OK : PLANG_E_NO_MEMORY;
}

struct UpdateOutcome {
    uint32_t pkgState, alertCode;
    uint8_t success;
};

UpdateOutcome outcomeOf(uint32_t status)
{
    switch (status) {
    case PDS_UPDATEMGR_UPDATE_SUCCESS:
        return {PDS_FOTA_SETTINGSVC_UPDATESUCCESS_ST, 200, 1};
    case PDS_UPDATEMGR_UPDATE_FAILED_402:
    case PDS_UPDATEMGR_UPDATE_FAILED_403:
    case PDS_UPDATEMGR_UPDATE_FAILED_404:
    case PDS_UPDATEMGR_UPDATE_FAILED_405:
        // Statuses 2 to 5 are the last digit of their alert codes, so 3 gives 400 + 3 = 403. A new
        // status needs its own case here, or it is reported as 410.
        return {PDS_FOTA_SETTINGSVC_UPDATEFAILED_ST, 400 + status, 0};
    default:
        return {PDS_FOTA_SETTINGSVC_UPDATEFAILED_ST, 410, 0};
    }
}

// Reports the update to the application side. Name and version are copied because the record is
// released with the caller's Pkg, while the event carries its pointers onwards.
DM_Status sendUpdateResult(PDS_PackageMgr *m, const PDS_FOTAPkgInfo *rec, uint32_t status, uint8_t success)
{
    PPMS_SvrSvcEvent *ev = event(PPMS_EVT_INDICATION, PDS_FOTASVRSVC_UPDATE_RESULT_IND, PDS_FOTASVRSVC_RESULT_WORDS);
    PLang_UChar *name = newU(ofU(rec->pkgName));
    PLang_UChar *version = newU(ofU(rec->pkgVersion));
    if (ev == nullptr || name == nullptr || version == nullptr) {
        free(ev);
        free(name);
        free(version);
        return 1;
    }
    // The 64-bit time travels as two 32-bit words, low word first: 0x100000002 becomes 2 and then
    // 1.
    ev->payload[0] = static_cast<uint32_t>(rec->timeStamp);
    ev->payload[1] = static_cast<uint32_t>(rec->timeStamp >> 32);
    ev->payload[2] = reinterpret_cast<uintptr_t>(name);
    ev->payload[3] = reinterpret_cast<uintptr_t>(version);
    ev->payload[4] = status;
    ev->payload[5] = success;
    return PDS_PackageMgr_send(m, ev);
}

// The phone came back from an update: its result is reported and the
// request ends; without a result yet the update is asked for again.
DM_Status resumeAfterUpdate(PDS_PackageMgr *m, Pkg &rec)
{
    DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW,
           "PKGMGR: Received Device StartUP event in Package Mgr, Pkg state is Update Progress");
    // The call frees the path string, so the pointer is cleared at once; otherwise the record
    // would be stored and later released with a dangling path.
    PDS_PackageMgr_deleteFile(rec->pkgPath);
    rec->pkgPath = nullptr;
    PDS_UPDATEMGR_UPDATESTATUS_E status = PDS_UPDATEMGR_NO_RESULT;
    PDS_UpdateMgr_getUpdateStatus(&status);
    rec->timeStamp = static_cast<uint64_t>(DMClientAdaptor_GetCurrentSystemTime());
    const uint16_t id = rec->usPkgID;
    if (status == PDS_UPDATEMGR_NO_RESULT) {
        rec->ePkgState = PDS_FOTA_SETTINGSVC_READYTOUPDATE_ST;
        PDS_PackageMgr_initDldUpdate(m, PDS_FOTA_SETTINGSVC_EXECTYPE_UPDATE, id);
        return PDS_FOTASettingSvc_setPkgInfo(m->settings, rec.p);
    }
    const UpdateOutcome o = outcomeOf(status);
    rec->ePkgState = o.pkgState;
    // Log and record are both written before either result is checked. If one fails, the adaptor's
    // status is not reset and neither the result nor the alert goes out; the log's error is
    // returned first.
    DM_Status st = writeLogToFile(rec.p);
    DM_Status stored = PDS_FOTASettingSvc_setPkgInfo(m->settings, rec.p);
    if (st != PLANG_OK || stored != PLANG_OK)
        return st != PLANG_OK ? st : stored;
    PDS_UpdateMgr_resetUpdateStatus();
    PDS_FOTAAdaptor_clearDownloadContent();
    sendUpdateResult(m, rec.p, status, o.success);
    return PDS_PackageMgr_deletePendingPkg(m, id, o.alertCode);
}

DM_Status resumeDownload(PDS_PackageMgr *m, Pkg &rec)
{
    // Only the package's own pending request is resumed.
    Pending req;
    // A pending request that cannot be read counts as nothing to resume, so the caller gets
    // PLANG_OK and no download starts.
    if (readPending(m, rec->usPkgID, req) != PLANG_OK)
        return PLANG_OK;
    m->reqPkgId = rec->usPkgID;
    return PDS_PackageMgr_startDownloadProcess(m, rec.p);
}

// Tells the application side which package lost its pending request. Both callers ignore the
// result, so a lack of memory here does not hold back the generic alert that follows.
DM_Status sendPendingDeleted(PDS_PackageMgr *m, uint16_t id)
{
    PPMS_SvrSvcEvent *ev = event(PPMS_EVT_ANSWER, PDS_FOTASVRSVC_DELETEPENDING_RES, 2);
    if (ev == nullptr)
        return 1;
    ev->payload[0] = id;
    ev->payload[1] = 0;
    DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PKGMGR :Generic Alert event Posted to DM SVRSVC");
    return PDS_PackageMgr_send(m, ev);
}

} // namespace

extern "C" {

// Chooses the next step from the stored state of the package in reqPkgId. States without a case,
// such as UPDATESUCCESS, are left alone and give PLANG_OK.
DM_Status PDS_PackageMgr_execPendingReq(PDS_PackageMgr *mgr)
{
    if (mgr == nullptr)
        return 1;
    DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "Entering PDS_PackageMgr_execPendingReq()");
    Pkg rec;
    DM_Status st = readPkg(mgr, mgr->reqPkgId, rec);
    if (st != PLANG_OK) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "PKGMGR: Error in getting package details in PDS_PackageMgr_execPendingReq");
        return st;
    }
    const uint16_t id = rec->usPkgID;
    switch (rec->ePkgState) {
    case PDS_FOTA_SETTINGSVC_NOWORK_ST:
    case PDS_FOTA_SETTINGSVC_DOWNLOADFAILED_ST:
        st = resumeDownload(mgr, rec);
        break;
    case PDS_FOTA_SETTINGSVC_DOWNLOADSTARTED_ST:
        // A record still marked as started is first stored as failed and then resumed like any
        // failed download; if the store fails, no download is started.
        rec->ePkgState = PDS_FOTA_SETTINGSVC_DOWNLOADFAILED_ST;
        st = PDS_FOTASettingSvc_setPkgInfo(mgr->settings, rec.p);
        if (st == PLANG_OK)
            st = resumeDownload(mgr, rec);
        break;
    case PDS_FOTA_SETTINGSVC_DOWNLOADCOMPLETE_ST:
        // The new state is stored before the application is told and the update begins, so a
        // restart in between comes back through the READYTOUPDATE case and does not announce the
        // finished download again.
        rec->ePkgState = PDS_FOTA_SETTINGSVC_READYTOUPDATE_ST;
        st = PDS_FOTASettingSvc_setPkgInfo(mgr->settings, rec.p);
        mgr->workPkgId = mgr->reqPkgId = id;
        if (st == PLANG_OK) {
            PDS_PackageMgr_SendExecutionStatusToAPP(mgr, PDS_PKGMGR_STATUS_DLD_COMPLETE, 0);
            st = PDS_PackageMgr_initDldUpdate(mgr, PDS_FOTA_SETTINGSVC_EXECTYPE_UPDATE, id);
        }
        break;
    case PDS_FOTA_SETTINGSVC_READYTOUPDATE_ST:
        mgr->workPkgId = mgr->reqPkgId = id;
        mgr->eState = PACKAGEMGR_INITIATEUPDATE_ST;
        st = PDS_PackageMgr_initDldUpdate(mgr, PDS_FOTA_SETTINGSVC_EXECTYPE_UPDATE, id);
        break;
    case PDS_FOTA_SETTINGSVC_UPDATESTARTED_ST:
        mgr->workPkgId = mgr->reqPkgId = id;
        st = resumeAfterUpdate(mgr, rec);
        break;
    default:
        break;
    }
    if (st != PLANG_OK)
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, " PKGMGR: error in file Operarion");
    return st;
}

// Accepts ids 1 to 10, so 0 and 11 are refused with 1. The id goes into reqPkgId before the
// dispatch because PDS_PackageMgr_execPendingReq takes its package from there.
DM_Status PDS_PackageMgr_executePendingRequest(PDS_PackageMgr *mgr, uint16_t pkgId)
{
    if (mgr == nullptr || !validId(pkgId)) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "PKGMGR: Invalid Argument error in  PDS_PackageMgr_executePendingRequest");
        return 1;
    }
    Pkg rec;
    DM_Status st = readPkg(mgr, pkgId, rec);
    if (st != PLANG_OK) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "PDS_FOTASettingSvc_getPkgInfo() fialed with PackageID = %d",
               static_cast<int>(pkgId));
        return st;
    }
    mgr->dmProfileId = rec->dmProfileId;
    mgr->reqPkgId = pkgId;
    PDS_PkgMgrEvent e = {};
    e.id = PDS_PACKAGEMGR_PENDINGREQ_EXEC_EVT;
    return PDS_PackageMgr_dispatch(mgr, &e);
}

DM_Status PDS_PackageMgr_deletePendingPkg(PDS_PackageMgr *mgr, uint16_t pkgId, uint32_t alertCode)
{
    if (mgr == nullptr)
        return 1;
    DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PDS_PackageMgr_deletePendingPkg() :Delete Pending request, uGenAlertCode %u",
           alertCode);
    Pkg rec;
    // Read before anything is deleted: a bad id stops here with the request untouched, and the
    // alert at the end needs the record's node name, correlator and profile.
    DM_Status st = readPkg(mgr, pkgId, rec);
    if (st != PLANG_OK) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "PKGMGR: Error in getting package details in PDS_PackageMgr_deletePendingPkg");
        return st;
    }
    if (PDS_FOTASettingSvc_deletePendingReq(mgr->settings, pkgId) != PLANG_OK) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "PKGMGR: Error in deleting the pending request in PDS_PackageMgr_deletePendingPkg");
        return PDS_PKGMGR_E_DELETE;
    }
    DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PKGMGR: Delete partially Downlaoded file,Called DldMgrAPI API");
    PDS_DldMgr_deleteFile();
    if (alertCode == PDS_PKGMGR_NO_ALERT)
        return PLANG_OK;
    sendPendingDeleted(mgr, pkgId);
    st = PDS_PackageMgr_fillGenericAlertData(alertCode, PDS_PKGMGR_ALERT_RESULT, rec.p, mgr);
    if (st != PLANG_OK)
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "PKGMGR: Error in sending Generic Alert  in PDS_PackageMgr_deletePendingPkg");
    return st;
}

// Ends the request of the package in work with alert code 401 and puts its record back to NOWORK.
// Unlike PDS_PackageMgr_deletePendingPkg it does not call the download manager to delete its file.
DM_Status PDS_PackageMgr_deletePRequestWOBackupFiles(PDS_PackageMgr *mgr)
{
    if (mgr == nullptr)
        return 1;
    Pkg rec;
    DM_Status st = readPkg(mgr, mgr->workPkgId, rec);
    if (st != PLANG_OK)
        return st;
    rec->ePkgState = PDS_FOTA_SETTINGSVC_NOWORK_ST;
    DM_Status stored = PDS_FOTASettingSvc_setPkgInfo(mgr->settings, rec.p);
    DM_Status deleted = PDS_FOTASettingSvc_deletePendingReq(mgr->settings, mgr->workPkgId);
    // Both settings calls have run by now, so a failed store does not keep the deletion from being
    // tried; a failure of either stops the event and the alert.
    if (stored != PLANG_OK || deleted != PLANG_OK)
        return PDS_PKGMGR_E_DELETE;
    sendPendingDeleted(mgr, mgr->workPkgId);
    return PDS_PackageMgr_fillGenericAlertData(401, PDS_PKGMGR_ALERT_RESULT, rec.p, mgr);
}

// Builds and sends the event for an alert. A user request carries no texts and its result code is
// only logged; any other kind carries source, alert type, correlator and result code as text, then
// the profile id.
DM_Status PDS_PackageMgr_fillGenericAlertData(uint32_t resultCode, uint32_t alertKind, const PDS_FOTAPkgInfo *record,
                                              PDS_PackageMgr *mgr)
{
    if (mgr == nullptr || record == nullptr)
        return 1;
    DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PKGMGR :PDS_PackageMgr_fillGenericAlertData ->uResultCode= %d",
           static_cast<int>(resultCode));
    if (alertKind == PDS_PKGMGR_ALERT_USER_REQUEST) {
        PPMS_SvrSvcEvent *ev = event(PPMS_EVT_REQUEST, PDS_FOTASVRSVC_USERGENERICALERT_REQ, 1);
        if (ev == nullptr) {
            DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "PDS_PackageMgr_initDldUpdate(): Memory allocation error");
            return 1;
        }
        return PDS_PackageMgr_send(mgr, ev);
    }
    static const char *const kSegments[] = {"Download", "Update", "DownloadAndUpdate"};
    static const char *const kAlertTypes[] = {"org.openmobilealliance.dm.firmwareupdate.download",
                                              "org.openmobilealliance.dm.firmwareupdate.update",
                                              "org.openmobilealliance.dm.firmwareupdate.downloadandupdate"};
    UString source, alertType;
    // execType indexes both tables, so their order must follow its values. Type 1 with node Pkg1
    // gives ./FwUpdate/Pkg1/Update, 22 units, or 23 with the terminator that the limit below
    // counts. A type beyond the last leaves both texts empty and the alert still goes out.
    if (record->execType <= PDS_FOTA_SETTINGSVC_EXECTYPE_DOWNLOADANDUPDATE) {
        source = ascii("./FwUpdate/") + ofU(record->nodeName) + ascii("/") + ascii(kSegments[record->execType]);
        alertType = ascii(kAlertTypes[record->execType]);
        if (source.size() + 1 > PDS_PKGMGR_SOURCE_URI_UNITS) {
            DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "PKGMGR: node name too long for the alert's source URI");
            return PLANG_E_TOO_LARGE;
        }
    }
    PPMS_SvrSvcEvent *ev = event(PPMS_EVT_REQUEST, PDS_FOTASVRSVC_GENERICALERT_REQ, PDS_FOTASVRSVC_ALERT_WORDS);
    PLang_UChar *texts[4] = {newU(source), newU(alertType), newU(ofU(record->correlator)),
                             newU(ascii(std::to_string(resultCode).c_str()))};
    bool ok = ev != nullptr;
    for (PLang_UChar *t : texts)
        ok = ok && t != nullptr;
    // The event goes out with all four texts or not at all. free accepts null, so one path clears
    // up whichever allocation failed.
    if (!ok) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "PDS_PackageMgr_initDldUpdate(): Memory allocation error");
        free(ev);
        for (PLang_UChar *t : texts)
            free(t);
        return 1;
    }
    for (int i = 0; i < 4; ++i)
        ev->payload[i] = reinterpret_cast<uintptr_t>(texts[i]);
    ev->payload[4] = record->dmProfileId;
    return PDS_PackageMgr_send(mgr, ev);
}

uint32_t PDS_PackageMgr_failureAlertCode(uint32_t reason)
{
    // The failure reason is the index: 0 gives 999, 8 gives 401 and 15, the last, gives 450. From
    // 16 upwards the answer is 503.
    static const uint32_t kCodes[] = {999, 412, 407, 412, 501, 503, 409, 409, 401, 409, 403, 409, 503, 411, 409, 450};
    return reason < sizeof kCodes / sizeof kCodes[0] ? kCodes[reason] : 503u;
}

DM_Status PDS_PackageMgr_downloadFail(PDS_PackageMgr *mgr, uint32_t reason)
{
    if (mgr == nullptr)
        return 1;
    const uint32_t code = PDS_PackageMgr_failureAlertCode(reason);
    // Set before the early returns, so the manager is idle even when no package is in work or the
    // settings service cannot be obtained.
    mgr->eState = PACKAGEMGR_IDLE_ST;
    // A failure report without a package in work names nothing to delete.
    if (mgr->workPkgId == 0) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "PKGMGR: download failure %u with no package in work: nothing done",
               reason);
        return PLANG_OK;
    }
    DM_Status st = PDS_PackageMgr_getFotaSettingSvcInstance(mgr);
    if (st != PLANG_OK)
        return st;
    // The result is not checked, so the record is marked DOWNLOADFAILED even if the deletion
    // failed; a pending request that survived can then be resumed from that state.
    PDS_PackageMgr_deletePendingPkg(mgr, mgr->workPkgId, code);
    Pkg rec;
    st = readPkg(mgr, mgr->workPkgId, rec);
    if (st == PLANG_OK) {
        rec->ePkgState = PDS_FOTA_SETTINGSVC_DOWNLOADFAILED_ST;
        st = PDS_FOTASettingSvc_setPkgInfo(mgr->settings, rec.p);
    }
    mgr->eState = PACKAGEMGR_IDLE_ST;
    return st;
}

// Reads the log field by field, each step running only while st is PLANG_OK. The caller must pass
// a zeroed struct, because a failure frees both text pointers whether or not they were read. On
// success the caller owns both texts.
DM_Status PDS_PackageMgr_getUpdateLogInfo(PDS_PackageMgr *mgr, PDS_PkgMgrUpdateLog *out)
{
    if (mgr == nullptr || out == nullptr)
        return 1;
    DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PKGMGR: Entering getUpdateLogInfo ");
    const std::string path = dataPath(kLogFile);
    FILE *f = path.empty() ? nullptr : fopen(path.c_str(), "rb");
    DM_Status st = f == nullptr ? PLANG_E_FILE_NOT_FOUND : PLANG_OK;
    if (st == PLANG_OK)
        st = readText(f, &out->pkgName);
    if (st == PLANG_OK && !readU64(f, &out->time))
        st = PLANG_E_END_OF_STREAM;
    if (st == PLANG_OK)
        st = readText(f, &out->pkgVersion);
    uint8_t flag = 0;
    if (st == PLANG_OK && !readBytes(f, &flag, 1))
        st = PLANG_E_END_OF_STREAM;
    // The file is closed whenever it was opened, but a close error never replaces an earlier read
    // error.
    if (f != nullptr && fclose(f) != 0 && st == PLANG_OK)
        st = PLANG_E_FILE;
    if (st != PLANG_OK) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "PKGMGR: File Reading failed in PDS_PackageMgr_getUpdateLogInfo ");
        free(out->pkgName);
        free(out->pkgVersion);
        memset(out, 0, sizeof *out);
        return st;
    }
    out->flag = flag != 0;
    DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PKGMGR: PIO_IStream_readBoolean =%d", static_cast<int>(out->flag));
    return PLANG_OK;
}

// Frees the struct as well as its texts, so it must come from the heap and must not be used
// afterwards.
void PDS_PackageMgr_destroyUpdateLog(PDS_PkgMgrUpdateLog *log)
{
    if (log == nullptr)
        return;
    free(log->pkgName);
    free(log->pkgVersion);
    free(log);
}

// Takes over the path and frees it in every case, so the caller must drop its pointer. A null or
// empty path means the download manager's own file.
DM_Status PDS_PackageMgr_deleteFile(PLang_UChar *path)
{
    if (path == nullptr || path[0] == 0) {
        free(path);
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PKGMGR: PDS_DldMgr_deleteFile Called");
        PDS_DldMgr_deleteFile();
        return PLANG_OK;
    }
    // A package path may come from the server (PkgData): only a work file
    // of this client's own, in its data folder, is removed.
    const std::string named = utf8(path);
    free(path);
    for (const char *own : kOwnWorkFiles) {
        // The whole path has to match, so a file of the same name in another folder is kept and
        // still gives PLANG_OK.
        if (named != dataPath(own))
            continue;
        if (remove(named.c_str()) != 0) {
            DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "PKGMGR: Delete File error  PDS_PackageMgr_deleteFile");
            return PLANG_E_FILE;
        }
        return PLANG_OK;
    }
    DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PKGMGR: package path is not a work file of the client: kept");
    return PLANG_OK;
}

} // extern "C"
