// The FOTA settings server's requests: each reads or writes the stored
// records and answers on the server session that carried the request.
#include "PDS_FOTASettingSvrSvcHandler.h"

#include <cstdlib>
#include <cstring>

#include "MHA_ILogger.h"
#include "PDS_DMSettingsUtil.hpp"
#include "PDS_FOTASettingStore.hpp"
#include "PLang_Status.h"
#include "PPMS_Framework.h"
#include "PPMS_IRegistrySvc.h"

using namespace dmsettings;
using namespace fotasettings;

namespace {

// A stored record released on every path.
struct Stored {
    PDS_FOTACompletePkgInfo r;
    // The record has to start zeroed: both the read functions and the destructor free its string
    // pointers, whatever they contain.
    Stored() { memset(&r, 0, sizeof r); }
    // A copy would hold the same string pointers and free them a second time.
    Stored(const Stored &) = delete;
    Stored &operator=(const Stored &) = delete;
    ~Stored() { PDS_FOTACompletePkgInfo_clear(&r); }
};

// The result of a request: its status and, for a read, the data it hands out.
struct Result {
    // The data is an address carried as an integer, because it travels in a payload word. It is
    // non-zero only beside PLANG_OK.
    DM_Status status = PLANG_OK;
    uintptr_t data = 0;
};

Result statusOnly(DM_Status st)
{
    Result r;
    r.status = st;
    return r;
}

// The stored strings move into the client's record.
void toPkgInfo(PDS_FOTACompletePkgInfo *s, PDS_FOTAPkgInfo *p)
{
    // The retry count, the counter, the last attempt and the pending flag have no place in the
    // client's record. PDS_FOTASettingSvrSvc_setPkgInfo() therefore takes them from the store when
    // a package is updated.
    p->timeStamp = s->timeStamp;
    p->askCountBeforeDownload = s->askCountBeforeDownload;
    p->askIntervalBeforeDownload = s->askIntervalBeforeDownload;
    p->askTimeoutBeforeDownload = s->askTimeoutBeforeDownload;
    p->askCountBeforeInstall = s->askCountBeforeInstall;
    p->askIntervalBeforeInstall = s->askIntervalBeforeInstall;
    p->askTimeoutBeforeInstall = s->askTimeoutBeforeInstall;
    p->deferralTime = s->deferralTime;
    p->postponementTime = s->postponementTime;
    p->ePkgState = s->ePkgState;
    p->severity = s->severity;
    p->mandatory = s->mandatory;
    p->execType = s->execType;
    p->fwType = s->fwType;
    p->usPkgID = s->usPkgID;
    p->dmProfileId = s->dmProfileId;
    p->eDldType = s->eDldType;
    p->estimatedDownloadTime = s->estimatedDownloadTime;
    p->estimatedInstallTime = s->estimatedInstallTime;
    p->pkgName = s->pkgName;
    p->nodeName = s->nodeName;
    p->pkgVersion = s->pkgVersion;
    p->downloadUrl = s->downloadUrl;
    p->downloadAndUpdateUrl = s->downloadAndUpdateUrl;
    p->pkgPath = s->pkgPath;
    p->promptBeforeDownload = s->promptBeforeDownload;
    p->promptBeforeInstall = s->promptBeforeInstall;
    p->correlator = s->correlator;
    // The client's record owns the strings now. Without these nulls the destructor of Stored would
    // free them while the receiver still uses them.
    s->pkgName = s->nodeName = s->pkgVersion = s->downloadUrl = s->downloadAndUpdateUrl = nullptr;
    s->pkgPath = s->promptBeforeDownload = s->promptBeforeInstall = s->correlator = nullptr;
}

void toPendingReq(PDS_FOTACompletePkgInfo *s, PDS_FOTAPendingReq *q)
{
    // The request time and the package's time stamp are one stored field, so setting a pending
    // request also changes the time stamp that the package shows.
    q->requestTime = s->timeStamp;
    q->lastAttemptTime = s->lastAttemptTime;
    q->retryCount = s->retryCount;
    q->reservedCounter = s->reservedCounter;
    q->deferralTime = s->deferralTime;
    q->execType = s->execType;
    q->mandatory = s->mandatory;
    q->ePkgState = s->ePkgState;
    q->usPkgID = s->usPkgID;
    q->postponementTime = s->postponementTime;
    q->eDldType = s->eDldType;
    // Only the name moves. The other eight strings stay with the stored record and are freed with
    // it.
    q->pkgName = s->pkgName;
    s->pkgName = nullptr;
}

// Copies of the caller's strings replace the stored ones (the caller keeps
// its own); false when memory ran out.
bool replace(PLang_UChar **to, const PLang_UChar *from)
{
    // The old string goes first, so the source must not be the stored string itself. After a
    // failed copy the field is empty, which is why callers give up without writing the record.
    free(*to);
    *to = copyOf(from);
    // A null source clears the field and counts as success; only a source that could not be copied
    // is a failure.
    return from == nullptr || *to != nullptr;
}

bool takeOver(PDS_FOTACompletePkgInfo *s, const PDS_FOTAPkgInfo *p)
{
    // Each call stands before "&& ok", so it still runs after an earlier failure. With the
    // operands swapped, the first failure would skip the remaining strings.
    bool ok = replace(&s->pkgName, p->pkgName);
    ok = replace(&s->pkgPath, p->pkgPath) && ok;
    ok = replace(&s->downloadUrl, p->downloadUrl) && ok;
    ok = replace(&s->promptBeforeDownload, p->promptBeforeDownload) && ok;
    ok = replace(&s->promptBeforeInstall, p->promptBeforeInstall) && ok;
    ok = replace(&s->nodeName, p->nodeName) && ok;
    ok = replace(&s->downloadAndUpdateUrl, p->downloadAndUpdateUrl) && ok;
    ok = replace(&s->pkgVersion, p->pkgVersion) && ok;
    ok = replace(&s->correlator, p->correlator) && ok;
    // Zero for a new package; the store replaces it with the id it allocates. The fields of the
    // pending request that the client's record lacks are not touched here.
    s->usPkgID = p->usPkgID;
    s->dmProfileId = p->dmProfileId;
    s->askCountBeforeDownload = p->askCountBeforeDownload;
    s->askIntervalBeforeDownload = p->askIntervalBeforeDownload;
    s->askTimeoutBeforeDownload = p->askTimeoutBeforeDownload;
    s->askCountBeforeInstall = p->askCountBeforeInstall;
    s->askIntervalBeforeInstall = p->askIntervalBeforeInstall;
    s->askTimeoutBeforeInstall = p->askTimeoutBeforeInstall;
    s->deferralTime = p->deferralTime;
    s->estimatedDownloadTime = p->estimatedDownloadTime;
    s->estimatedInstallTime = p->estimatedInstallTime;
    s->ePkgState = p->ePkgState;
    s->severity = p->severity;
    s->mandatory = p->mandatory;
    s->execType = p->execType;
    s->fwType = p->fwType;
    s->postponementTime = p->postponementTime;
    s->timeStamp = p->timeStamp;
    s->eDldType = p->eDldType;
    return ok;
}

// A memory shortage for the data handed out still gets an error answer, so
// that a waiting caller never takes an empty answer for success.
Result noMemory(const char *where)
{
    DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "Memory allocation failure while creating%s", where);
    return statusOnly(PLANG_E_NO_MEMORY);
}

// The records of a list in one block, the array and the list itself.
template <typename List, typename Record>
bool makeList(uint32_t count, List **out)
{
    // The count has to be at least 1, since calloc() may return null for an empty block. Both
    // callers get here only after packageIds() succeeded, which it does not for an empty store.
    auto *list = static_cast<List *>(calloc(1, sizeof(List)));
    auto **array = static_cast<Record **>(calloc(count, sizeof(Record *)));
    auto *block = static_cast<Record *>(calloc(count, sizeof(Record)));
    if (list == nullptr || array == nullptr || block == nullptr) {
        // Some of the three may have succeeded; free() accepts null for the others.
        free(list);
        free(array);
        free(block);
        return false;
    }
    // The first pointer has to stay the start of the block, because the list's destroy function
    // frees the block through records[0]. Reordering the array would break that.
    for (uint32_t i = 0; i < count; ++i)
        array[i] = &block[i];
    // The list's count is still 0; the caller raises it as it fills records.
    list->records = array;
    *out = list;
    return true;
}

// A list that will not be handed out: the records not filled yet are
// zeroed, so releasing them all frees the block whatever was filled.
template <typename List, typename Destroy>
void discard(List *list, uint32_t made, Destroy destroy)
{
    // The count has to cover at least one record, because the destroy function frees the block
    // only for a count above 0. A failure at the very first package would otherwise leave the
    // block allocated.
    list->count = made;
    destroy(list);
}

Result PDS_FOTASettingSvrSvc_getAllPkgInfo()
{
    Keys keys;
    DM_Status st = packageIds(&keys);
    if (st != PLANG_OK) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "Get keys has returned error PDS_FOTASettingSvrSvc_getAllPkgInfo");
        // The registry's "no key" status becomes the settings server's own "no package stored";
        // other errors pass unchanged.
        return statusOnly(st == PPMS_REG_E_NO_KEY ? PDS_FOTASETTING_E_NONE : st);
    }
    PDS_FOTAPkgInfoList *list = nullptr;
    if (!makeList<PDS_FOTAPkgInfoList, PDS_FOTAPkgInfo>(keys.count, &list))
        return noMemory("PDS_FOTASettingSvrSvc_getAllPkgInfo");
    // All or nothing: one package that cannot be read discards the list and fails the request, so
    // the receiver does not get a partial list without knowing it.
    for (uint32_t i = 0; i < keys.count; ++i) {
        // Declared inside the loop so that what was not moved out is released before the next
        // package is read.
        Stored s;
        st = PDS_FOTASettingSvrSvc_getCompletePkgInfo(&s.r, static_cast<uint16_t>(keys.ids[i]));
        if (st != PLANG_OK) {
            DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR,
                   "error returned while getting the packege information PDS_FOTASettingSvrSvc_getAllPkgInfo");
            discard(list, keys.count, PDS_FotaSettingSvc_DestroyAllPkgInfo);
            return statusOnly(st);
        }
        // The count goes up with each filled record, so it also gives the next free place.
        toPkgInfo(&s.r, list->records[list->count++]);
    }
    Result r;
    // From here the list belongs to whoever receives the answer. If the answer cannot be sent, the
    // event handler frees it through release().
    r.data = reinterpret_cast<uintptr_t>(list);
    return r;
}

Result PDS_FOTASettingSvrSvc_getPkgInfo(uint16_t id)
{
    Stored s;
    DM_Status st = PDS_FOTASettingSvrSvc_getCompletePkgInfo(&s.r, id);
    if (st != PLANG_OK)
        return statusOnly(st);
    // Allocated with calloc() because PDS_FotaSettingSvc_DestroyPkgInfo() releases the record with
    // free().
    auto *p = static_cast<PDS_FOTAPkgInfo *>(calloc(1, sizeof(PDS_FOTAPkgInfo)));
    if (p == nullptr)
        return noMemory("PDS_FOTASettingSvrSvc_getPkgInfo");
    toPkgInfo(&s.r, p);
    Result r;
    r.data = reinterpret_cast<uintptr_t>(p);
    return r;
}

Result PDS_FOTASettingSvrSvc_setPkgInfo(PDS_FOTAPkgInfo *p)
{
    if (p == nullptr)
        return statusOnly(PLANG_E_NULL);
    DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PDS_FOTASettingSvrSvc_setPkgInfo Pkg type %d", static_cast<int>(p->execType));
    Stored s;
    // Id 0 asks for a new package; any other id has to exist already.
    int32_t add = p->usPkgID == 0 ? 1 : 0;
    if (add) {
        s.r.deferralTime = PDS_FOTASETTING_NEW_DEFERRAL;
        // The client's record has no such field, so takeOver() leaves this 1 and a new package
        // starts without a pending request.
        s.r.noPendingReq = 1;
    } else {
        // The stored record is loaded first so that an update keeps a pending request: its flag,
        // retry count and last attempt are written back as they were.
        DM_Status st = PDS_FOTASettingSvrSvc_getCompletePkgInfo(&s.r, p->usPkgID);
        if (st != PLANG_OK) {
            DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "The package does not exists for the given package ID");
            return statusOnly(st);
        }
    }
    if (!takeOver(&s.r, p))
        return statusOnly(PLANG_E_NO_MEMORY);
    DM_Status st = PDS_FOTASettingSvrSvc_setCompletePkgInfo(&s.r, add);
    // The id is written into the sender's own record, and only once the package is stored. After a
    // failed add it is still 0, so a repeated request adds again.
    if (st == PLANG_OK)
        p->usPkgID = s.r.usPkgID;
    return statusOnly(st);
}

Result PDS_FOTASettingSvrSvc_getAllPendinReq()
{
    DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "Enter Into PDS_FOTASettingSvrSvc_getAllPendinReq");
    Keys keys;
    DM_Status st = packageIds(&keys);
    // An empty store is answered with the registry's own status here, while a store whose packages
    // have no request gives PDS_FOTASETTING_E_NO_PENDING further down.
    if (st != PLANG_OK)
        return statusOnly(st);
    PDS_FOTAPendingReqList *list = nullptr;
    // Sized for every package, since how many have a request is known only after reading them.
    if (!makeList<PDS_FOTAPendingReqList, PDS_FOTAPendingReq>(keys.count, &list))
        return noMemory("PDS_FOTASettingSvrSvc_getAllPendinReq");
    // Records are filled without gaps: with three packages of which only the last has a request,
    // records[0] holds it and the count is 1. The first read error ends the loop and fails the
    // request.
    for (uint32_t i = 0; i < keys.count && st == PLANG_OK; ++i) {
        Stored s;
        st = PDS_FOTASettingSvrSvc_getCompletePkgInfo(&s.r, static_cast<uint16_t>(keys.ids[i]));
        if (st == PLANG_OK && s.r.noPendingReq == 0)
            toPendingReq(&s.r, list->records[list->count++]);
    }
    if (st == PLANG_OK && list->count == 0)
        st = PDS_FOTASETTING_E_NO_PENDING;
    if (st != PLANG_OK) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "PDS_FOTASettingSvrSvc_getAllPendinReq: ErrCode = %d",
               static_cast<int>(st));
        // Also the way out when no request was found. The count is then 0, and passing the number
        // of keys makes the destroy function free the block.
        discard(list, keys.count, PDS_FotaSettingSvc_DestroyAllPendingReq);
        return statusOnly(st);
    }
    Result r;
    r.data = reinterpret_cast<uintptr_t>(list);
    return r;
}

Result PDS_FOTASettingSvrSvc_getPendinReqData(uint16_t id)
{
    Stored s;
    DM_Status st = PDS_FOTASettingSvrSvc_getCompletePkgInfo(&s.r, id);
    // The package exists but has no request, which the caller can tell from an unknown id by the
    // status.
    if (st == PLANG_OK && s.r.noPendingReq != 0)
        st = PDS_FOTASETTING_E_NO_PENDING;
    if (st != PLANG_OK)
        return statusOnly(st);
    auto *q = static_cast<PDS_FOTAPendingReq *>(calloc(1, sizeof(PDS_FOTAPendingReq)));
    if (q == nullptr)
        return noMemory("PDS_FOTASettingSvrSvc_getPendinReqData");
    toPendingReq(&s.r, q);
    Result r;
    r.data = reinterpret_cast<uintptr_t>(q);
    return r;
}

Result PDS_FOTASettingSvrSvc_setPendinReqData(uint16_t id, const PDS_FOTAPendingReq *q)
{
    if (q == nullptr)
        return statusOnly(PLANG_E_NULL);
    Stored s;
    // The request is stored inside the package's record, so the package has to exist and is read,
    // changed and written back whole. The id comes from the caller's argument; the id and package
    // state inside the request are not used.
    DM_Status st = PDS_FOTASettingSvrSvc_getCompletePkgInfo(&s.r, id);
    if (st != PLANG_OK)
        return statusOnly(st);
    s.r.noPendingReq = 0;
    s.r.execType = q->execType;
    s.r.mandatory = q->mandatory;
    // The request's name replaces the package's name, as both share one stored field. A failed
    // copy returns before anything is written, so the store keeps the old name.
    if (!replace(&s.r.pkgName, q->pkgName))
        return statusOnly(PLANG_E_NO_MEMORY);
    s.r.retryCount = q->retryCount;
    s.r.timeStamp = q->requestTime;
    s.r.lastAttemptTime = q->lastAttemptTime;
    s.r.reservedCounter = q->reservedCounter;
    s.r.deferralTime = q->deferralTime;
    s.r.postponementTime = q->postponementTime;
    s.r.eDldType = q->eDldType;
    // With 0 for add, the record goes back under the id that was just read, and no new key is
    // made.
    st = PDS_FOTASettingSvrSvc_setCompletePkgInfo(&s.r, 0);
    if (st != PLANG_OK)
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "error returned while updating the profilePDS_FOTASettingSvrSvc_setPendinReqData");
    return statusOnly(st);
}

Result PDS_FOTASettingSvrSvc_deletePendinReqData(uint16_t id)
{
    Stored s;
    DM_Status st = PDS_FOTASettingSvrSvc_getCompletePkgInfo(&s.r, id);
    if (st != PLANG_OK)
        return statusOnly(st);
    // The flag alone decides whether a request exists. The retry count and last attempt stay
    // stored, but the read functions do not hand them out while the flag is 1.
    s.r.noPendingReq = 1;
    s.r.deferralTime = PDS_FOTASETTING_NEW_DEFERRAL;
    s.r.postponementTime = 0;
    return statusOnly(PDS_FOTASettingSvrSvc_setCompletePkgInfo(&s.r, 0));
}

Result PDS_FOTASettingSvrSvc_deletePkgInfo(uint16_t id) { return statusOnly(PDS_FOTASettingSvrSvc_deleteCompletePkgInfo(id)); }

// What a read hands out, freed when its answer cannot go out.
void release(uint32_t eventId, uintptr_t data)
{
    // Each case has to name the type that the matching read handed out. The writes and deletions
    // carry no data and fall to the default.
    switch (eventId) {
    case PDS_FOTASettingSvc_GET_ALL_PKGINFO_REQ:
        PDS_FotaSettingSvc_DestroyAllPkgInfo(reinterpret_cast<PDS_FOTAPkgInfoList *>(data));
        break;
    case PDS_FOTASettingSvc_GET_PKGINFO_REQ:
        PDS_FotaSettingSvc_DestroyPkgInfo(reinterpret_cast<PDS_FOTAPkgInfo *>(data));
        break;
    case PDS_FOTASettingSvc_GET_ALL_PENDINGREQ_REQ:
        PDS_FotaSettingSvc_DestroyAllPendingReq(reinterpret_cast<PDS_FOTAPendingReqList *>(data));
        break;
    case PDS_FOTASettingSvc_GET_PENDINGREQ_REQ:
        PDS_FotaSettingSvc_DestroyPendingReq(reinterpret_cast<PDS_FOTAPendingReq *>(data));
        break;
    default:
        break;
    }
}

// Sends the answer on the current server session; its status.
DM_Status answer(const PPMS_SvrSvcEvent *request, const Result &r)
{
    bool ok = r.status == PLANG_OK;
    PPMS_SvrSvcEvent *a = PPMS_SvrSvcEvent_create(ok ? PPMS_EVT_ANSWER : PPMS_EVT_ERROR_ANSWER, request->eventId,
                                                  PDS_FOTASETTING_ANSWER_WORDS);
    if (a == nullptr) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "Memory allocation failure for the answer to %u",
               static_cast<unsigned>(request->eventId));
        return PLANG_E_NO_MEMORY;
    }
    a->sequence = request->sequence;
    a->payload[0] = r.status;
    // An error answer carries 0 here, so the receiver has nothing to free.
    a->payload[1] = ok ? r.data : 0;
    PPMS_ISvrSession *session = nullptr;
    PPMS_ISvrSession_getSession(&session);
    // Only the answer event is destroyed on this path. The data it points to is left to the event
    // handler, which sees the error and calls release().
    if (session == nullptr) {
        PPMS_SvrSvcEvent_destroy(a);
        return PPMS_E_NULL;
    }
    return PPMS_ISvrSession_sendReq(session, a, PPMS_ISvrSvc_serializeSvrSvcEvent, PPMS_ISvrSvc_destorySvrSvcEvent,
                                    nullptr);
}

uint16_t idOf(uintptr_t word) { return static_cast<uint16_t>(word); }

} // namespace

DM_Status PDS_FOTASettingSvrSvcHandler_handleEvent(void *, PPMS_SvrSvcEvent *event)
{
    if (event == nullptr)
        return PLANG_FAILURE;
    // Read for every request, including those that take no argument, so the event needs at least
    // one payload word.
    uintptr_t word0 = event->payload[0];
    Result r;
    switch (event->eventId) {
    case PDS_FOTASettingSvc_GET_ALL_PKGINFO_REQ:
        r = PDS_FOTASettingSvrSvc_getAllPkgInfo();
        break;
    case PDS_FOTASettingSvc_GET_PKGINFO_REQ:
        r = PDS_FOTASettingSvrSvc_getPkgInfo(idOf(word0));
        break;
    case PDS_FOTASettingSvc_SET_PKGINFO_REQ:
        // The word is the address of the sender's record, not a copy of it. The record has to stay
        // valid until the handler returns, since the new id is written into it.
        r = PDS_FOTASettingSvrSvc_setPkgInfo(reinterpret_cast<PDS_FOTAPkgInfo *>(word0));
        break;
    case PDS_FOTASettingSvc_GET_ALL_PENDINGREQ_REQ:
        r = PDS_FOTASettingSvrSvc_getAllPendinReq();
        break;
    case PDS_FOTASettingSvc_GET_PENDINGREQ_REQ:
        r = PDS_FOTASettingSvrSvc_getPendinReqData(idOf(word0));
        break;
    case PDS_FOTASettingSvc_SET_PENDINGREQ_REQ:
        r = PDS_FOTASettingSvrSvc_setPendinReqData(idOf(word0),
                                                   reinterpret_cast<const PDS_FOTAPendingReq *>(event->payload[1]));
        break;
    case PDS_FOTASettingSvc_DELETE_PENDINGREQ_REQ:
        r = PDS_FOTASettingSvrSvc_deletePendinReqData(idOf(word0));
        break;
    case PDS_FOTASettingSvc_DELETE_PKGINFO_REQ:
        r = PDS_FOTASettingSvrSvc_deletePkgInfo(idOf(word0));
        break;
    default:
        return PLANG_OK;
    }
    DM_Status sent = answer(event, r);
    // Data that did not go out has no other owner. A failed request is left out because its result
    // holds no data.
    if (sent != PLANG_OK && r.status == PLANG_OK)
        release(event->eventId, r.data);
    // The error of the request itself comes before an error in sending the answer.
    return r.status != PLANG_OK ? r.status : sent;
}
