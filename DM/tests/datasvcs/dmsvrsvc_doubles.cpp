/*
 * Stands in for the management engine and the security manager, and holds the one Record that the
 * service's tests share. The doubles write what they were called with into it and read from it the
 * status to return; a test sets it up through rec() and clears it with reset(). The handles are
 * addresses of plain ints, good for comparing and nothing else.
 */
#include "dmsvrsvc_doubles.hpp"

#include <cstdlib>
#include <initializer_list>

#include "PDS_IME.h"
#include "PDS_ISessionMgr.h"
#include "PLang_UString.h"
#include "PPMS_Event.h"

namespace svrdbl {

namespace {
Record g_rec;
int g_sessionMgr, g_syncStack, g_engine, g_secMgr;

// Copies a 16-bit string out of a payload word by dropping the high bytes, which suits ASCII ids;
// a zero word gives an empty string.
std::string text(uintptr_t word)
{
    std::string out;
    for (auto *s = reinterpret_cast<const PLang_UChar *>(word); s != nullptr && *s != 0; ++s)
        out.push_back(static_cast<char>(*s));
    return out;
}

DM_Status secMgrCall(const char *what, PPMS_SvrSvcEvent *event)
{
    rec().calls.push_back(what);
    rec().aclServerIds.push_back(text(event->payload[0]));
    return rec().aclStatus;
}

void freeWithStrings(PPMS_SvrSvcEvent *event, std::initializer_list<int> words)
{
    for (int w : words)
        free(reinterpret_cast<void *>(event->payload[w]));
    PPMS_SvrSvcEvent_destroy(event);
}
} // namespace

Record &rec() { return g_rec; }
void reset() { g_rec = Record(); }
void *sessionMgrHandle() { return &g_sessionMgr; }
void *syncStackHandle() { return &g_syncStack; }
void *engineHandle() { return &g_engine; }

} // namespace svrdbl

extern "C" {

DM_Status PDS_IME_handleEvent(PDS_IME *me, PPMS_SvrSvcEvent *event)
{
    svrdbl::rec().calls.push_back((me == svrdbl::engineHandle() ? "me " : "me other ") +
                                  std::to_string(event->eventId));
    PPMS_SvrSvcEvent_destroy(event);
    return 0;
}

DM_Status PDS_SecMgr_createSecurityManager(PDS_ISecMgr **out)
{
    *out = &svrdbl::g_secMgr;
    return 0;
}

DM_Status PDS_ISecMgr_destroySecurityManager(PDS_ISecMgr *) { return 0; }

// Leaves the event and its strings alone, unlike the two calls below. An unknown manager gets 99
// and no record.
DM_Status PDS_ISecMgr_updateServerinACL(PDS_ISecMgr *sm, PPMS_SvrSvcEvent *event)
{
    return sm == &svrdbl::g_secMgr ? svrdbl::secMgrCall("acl rename", event) : 99;
}

DM_Status PDS_ISecMgr_updateDMAccACLInfo(void *, PPMS_SvrSvcEvent *event)
{
    // The server id is copied into the record before the strings are freed.
    DM_Status st = svrdbl::secMgrCall("acl info", event);
    svrdbl::freeWithStrings(event, {0, 3});
    return st;
}

DM_Status PDS_ISecMgr_AddSvrIDinACLInfo(PPMS_SvrSvcEvent *event)
{
    DM_Status st = svrdbl::secMgrCall("acl add", event);
    svrdbl::freeWithStrings(event, {0, 1});
    return st;
}

} // extern "C"
