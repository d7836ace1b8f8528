// The release of a service event by its id: what each event carries in its
// payload words, freed with the event. DM thread.
#include <cstdlib>
#include <initializer_list>

#include "PDS_AppRequests.h"
#include "PDS_DMAppToolsAgent.h"
#include "PDS_DMProfile.h"
#include "PDS_DMSettingSvc.h"
#include "PDS_FOTASettingSvc.h"

namespace {

void freeWord(uintptr_t w) { free(reinterpret_cast<void *>(w)); }

// A record of pointer-sized words: frees the words named, then the record.
void freeRecord(uintptr_t record, std::initializer_list<size_t> words)
{
    auto *r = reinterpret_cast<uintptr_t *>(record);
    if (r == nullptr)
        return;
    for (size_t i : words)
        freeWord(r[i]);
    free(r);
}

} // namespace

extern "C" void PDS_DMMemory_destroyBaseEvent(PPMS_SvrSvcEvent *ev)
{
    if (ev == nullptr)
        return;
    uintptr_t *p = ev->payload;
    switch (ev->eventId) {
    case 1001: case 1002: case 2001: case 2005: case 2010: case 2011: case 2024: case 2032: case 2060:
    case 2063: case 2067: case 3010: case 3012: case 3016: case 3017: case 3027: case 3032: case 3046:
    case 3051: case 3052:
        break;
    case 34: case 3019:
        for (int i = 0; i < 4; ++i)
            freeWord(p[i]);
        break;
    case 2002:
        freeWord(p[2]);
        break;
    case 2009:
        PDS_DMAppTA_destroyGenericAlertReqEvt(ev);
        return;
    case 2012:
        freeRecord(p[1], {1, 2});
        break;
    case 2013:
        PDS_DMSettingSvc_DestroyAllProfileInfo(reinterpret_cast<PDS_DMProfileInfoList *>(p[1]));
        break;
    case 2014:
        PDS_DMSettingSvc_DestroyProfile(reinterpret_cast<PDS_DMProfile *>(p[1]));
        break;
    case 2017:
        freeWord(p[3]);
        break;
    case 2019:
        freeWord(p[0]);
        break;
    case 3011:
        freeRecord(p[0], {0, 1, 2, 3});
        break;
    case 3015:
        freeWord(p[2]);
        freeWord(p[3]);
        break;
    case 3034:
        freeRecord(p[1], {0, 4});
        break;
    case 3040:
        PDS_FotaSettingSvc_DestroyAllPendingReq(reinterpret_cast<PDS_FOTAPendingReqList *>(p[1]));
        break;
    default:
        // Not ours to release.
        return;
    }
    PPMS_SvrSvcEvent_destroy(ev);
}
