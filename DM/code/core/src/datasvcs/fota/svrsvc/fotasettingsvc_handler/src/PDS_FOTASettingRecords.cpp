// Releasing the package records and pending requests that the settings
// server hands out: one record, or a list whose records share one block.
#include <cstdint>
#include <cstdlib>

#include "PDS_FOTASettingSvc.h"
#include "PLang_Status.h"

// The target's records: 128 and 64 bytes with 32-bit pointers.
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(PDS_FOTAPkgInfo) == 128, "package record layout");
static_assert(sizeof(PDS_FOTAPendingReq) == 64, "pending request layout");
#endif

namespace {

void clearPkgInfo(PDS_FOTAPkgInfo *r)
{
    PLang_UChar *all[] = {r->pkgName, r->nodeName, r->pkgVersion, r->downloadUrl, r->downloadAndUpdateUrl,
                          r->pkgPath, r->promptBeforeDownload, r->promptBeforeInstall, r->correlator};
    for (PLang_UChar *s : all)
        free(s);
}

template <typename List, typename Clear>
DM_Status destroyList(List *list, Clear clear)
{
    if (list == nullptr)
        return PLANG_OK;
    for (uint32_t i = 0; i < list->count; ++i)
        clear(list->records[i]);
    if (list->count > 0)
        free(list->records[0]);
    free(list->records);
    free(list);
    return PLANG_OK;
}

} // namespace

DM_Status PDS_FotaSettingSvc_DestroyPkgInfo(PDS_FOTAPkgInfo *record)
{
    if (record != nullptr)
        clearPkgInfo(record);
    free(record);
    return PLANG_OK;
}

DM_Status PDS_FotaSettingSvc_DestroyAllPkgInfo(PDS_FOTAPkgInfoList *list)
{
    return destroyList(list, clearPkgInfo);
}

DM_Status PDS_FotaSettingSvc_DestroyPendingReq(PDS_FOTAPendingReq *record)
{
    if (record != nullptr)
        free(record->pkgName);
    free(record);
    return PLANG_OK;
}

DM_Status PDS_FotaSettingSvc_DestroyAllPendingReq(PDS_FOTAPendingReqList *list)
{
    return destroyList(list, [](PDS_FOTAPendingReq *r) { free(r->pkgName); });
}
