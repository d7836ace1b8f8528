// The sync stack's notification entry: a raw notification is parsed and
// its digest checked against the stored accounts before the session
// manager may queue it.
#include "MHA_ILogger.h"
#include "PDS_DMProfile.h"
#include "PDS_ISyncSAN.h"
#include "PDS_ISyncSession.h"
#include "PLang_Status.h"
#include "PPMS_IRegistrySvc.h"

#include <stdlib.h>

#include <new>
#include <vector>

namespace {

// Every stored account with its nonces; an account that cannot be read
// takes part in no check.
struct Accounts {
    // Owns the profiles, which the destructor releases; list is only a view of this array.
    std::vector<PDS_DMProfile *> all;
    PDS_DMProfileList list = {};
    ~Accounts()
    {
        for (PDS_DMProfile *p : all)
            PDS_DMProfile_destroy(p);
    }
    // Unreadable accounts are skipped, but failing to open the settings, list the keys or get
    // memory fails the whole load. Profiles read before the failure stay in all for the
    // destructor.
    DM_Status load()
    {
        PPMS_IRegFolder *settings = nullptr;
        DM_Status st = PDS_DMSettingSvrSvc_openSettings(&settings);
        if (st != PLANG_OK)
            return st;
        uint32_t *ids = nullptr, count = 0;
        st = PPMS_IRegFolder_getKeys(settings, &ids, &count);
        for (uint32_t i = 0; st == PLANG_OK && i < count; ++i) {
            auto *p = static_cast<PDS_DMProfile *>(calloc(1, sizeof(PDS_DMProfile)));
            if (p == nullptr) {
                st = 1;
                break;
            }
            if (PDS_DMSettingSvrSvc_readProfile(settings, ids[i], 1, p) == PLANG_OK) {
                // Out of memory is a failed load (1), as for the record.
                try {
                    all.push_back(p);
                } catch (const std::bad_alloc &) {
                    // The profile did not get into all, so the destructor would not reach it.
                    PDS_DMProfile_destroy(p);
                    st = 1;
                }
            } else {
                PDS_DMProfile_destroy(p);
            }
        }
        free(ids);
        PPMS_IRegFolder_destroyIns(settings);
        // The view is taken after the last push_back, because a growing vector moves its array.
        list.count = static_cast<uint32_t>(all.size());
        list.profiles = all.data();
        return st;
    }
};

} // namespace

DM_Status PDS_SyncStk_createSyncStk(PDS_ISessionMgr *sessionMgr, PDS_ISyncStk **out)
{
    if (out == nullptr)
        return 1;
    auto *stk = static_cast<PDS_SyncStk *>(calloc(1, sizeof(PDS_SyncStk)));
    if (stk == nullptr)
        return 1;
    // The session manager is borrowed: destroying the stack frees only the stack's own struct.
    stk->sessionMgr = sessionMgr;
    *out = stk;
    return PLANG_OK;
}

void PDS_ISyncStk_destroySyncStack(PDS_ISyncStk *stk)
{
    free(stk);
}

// Takes the buffer and its message out of the request and releases both whatever the outcome. The
// session manager sees the notification only after parsing, loading the accounts and verifying
// have all succeeded.
DM_Status PDS_ISyncStk_handleSAN(PDS_ISyncStk *stk, PDS_ISyncStk_SANRequest *request)
{
    if (request == nullptr || request->buffer == nullptr)
        return 1;
    PDS_ISyncStk_SANBuffer *buffer = request->buffer;
    // Cleared before the buffer is freed, so the request keeps no pointer to it.
    request->buffer = nullptr;
    uint8_t *raw = buffer->message;
    uint32_t length = buffer->length;
    free(buffer);
    auto *san = static_cast<PDS_ISyncSAN *>(calloc(1, sizeof(PDS_ISyncSAN)));
    if (san == nullptr) {
        free(raw);
        return 1;
    }
    // From here san owns raw, even if parsing fails, so raw must not be freed separately.
    DM_Status st = PDS_ISyncSAN_processSAN(raw, length, san);
    if (st == PLANG_OK) {
        Accounts accounts;
        // Only the verdict is needed, so no matching account is asked for; the profiles are
        // released when this block ends.
        st = accounts.load() == PLANG_OK ? PDS_ISyncSAN_verify(san, &accounts.list, nullptr) : 1;
        if (st != PLANG_OK)
            DM_LOG(MHA_MODULE_DM, 1, "notification not queued: unknown server or wrong digest");
    }
    auto *owner = static_cast<PDS_SyncStk *>(stk);
    if (st == PLANG_OK)
        st = PDS_ISessionMgr_handleSAN(owner != nullptr ? owner->sessionMgr : nullptr, san);
    // Runs after success as well, so whatever the session manager keeps beyond its call must be
    // its own copy.
    PDS_ISyncSAN_destroySANContent(san);
    return st;
}
