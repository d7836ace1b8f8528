// The recording security manager of the engine tests that force its
// answers; linked instead of the real one (dm_secmgr).
#include "PLang_UString.h"
#include "me_doubles.hpp"

namespace {
// Answers the engine's security-manager calls with statuses that a test sets in sec(), and
// journals the calls so that a test can check their order as well. No rule is evaluated: a status
// is looked up, or it is zero. All state lives in metest rather than in the instance, which is
// merely the address of token. Each function opens a DoubleScope before it touches that state.
int token = 0;
} // namespace

extern "C" {

DM_Status PDS_SecMgr_createSecurityManager(PDS_ISecMgr **out)
{
    metest::DoubleScope scope;
    // A forced failure returns before out is written and before "sec create" is journalled.
    if (metest::sec().create != 0)
        return metest::sec().create;
    *out = &token;
    metest::journal().push_back("sec create");
    return 0;
}
DM_Status PDS_ISecMgr_destroySecurityManager(PDS_ISecMgr *)
{
    metest::DoubleScope scope;
    metest::journal().push_back("sec destroy");
    return 0;
}
DM_Status PDS_ISecMgr_validateACL(PDS_ISecMgr *, const PLang_UChar *, uint32_t type, PDS_IMENode *node,
                                  PDS_VP_DMDFNode *)
{
    metest::DoubleScope scope;
    // Quiet with no forced answers ends here, before a string is built. Quiet with entries still
    // looks the URI up and returns its status, just without a journal line.
    if (metest::sec().quiet && metest::sec().validate.empty())
        return 0;
    std::string uri = metest::text(node->uri);
    if (!metest::sec().quiet)
        metest::journal().push_back("acl validate " + std::to_string(type) + " " + uri);
    auto it = metest::sec().validate.find(uri);
    return it == metest::sec().validate.end() ? 0 : it->second;
}
DM_Status PDS_ISecMgr_getACLValue(PDS_ISecMgr *, PDS_IMENode *node)
{
    metest::DoubleScope scope;
    metest::journal().push_back("acl get " + metest::text(node->uri));
    PDS_IMEProp *props = nullptr;
    if (metest::sec().getAcl == 0 && PDS_IMENode_getRTProperties(node, &props) == 0)
        PDS_IMEProp_setACLProperty(props, reinterpret_cast<const PLang_UChar *>(u"Get=*"));
    return metest::sec().getAcl;
}
DM_Status PDS_ISecMgr_updateAcl(PDS_ISecMgr *, PDS_IMENode *node, const PLang_UChar *, PDS_VP_DMDFNode *, uint32_t type)
{
    metest::DoubleScope scope;
    metest::journal().push_back("acl update " + std::to_string(type) + " " + metest::text(node->uri));
    return metest::sec().updateAcl;
}
DM_Status PDS_ISecMgr_beginAtomic(PDS_ISecMgr *)
{
    metest::DoubleScope scope;
    metest::journal().push_back("begin atomic");
    return 0;
}
DM_Status PDS_ISecMgr_endAtomic(PDS_ISecMgr *, uint32_t commit)
{
    metest::DoubleScope scope;
    metest::journal().push_back("end atomic " + std::to_string(commit));
    return 0;
}
DM_Status PDS_ISecMgr_deleteServerFromACL(PDS_ISecMgr *, struct PPMS_IRegFolder *, PPMS_SvrSvcEvent *event)
{
    metest::DoubleScope scope;
    metest::journal().push_back("acl delete server " + metest::text(reinterpret_cast<PLang_UChar *>(event->payload[0])));
    return 0;
}
DM_Status PDS_ISecMgr_updateServerinACL(PDS_ISecMgr *, PPMS_SvrSvcEvent *event)
{
    metest::DoubleScope scope;
    metest::journal().push_back("acl rename server " + metest::text(reinterpret_cast<PLang_UChar *>(event->payload[0])));
    return 0;
}
DM_Status PDS_ISecMgr_updateDMAccACLInfo(void *, PPMS_SvrSvcEvent *event)
{
    metest::DoubleScope scope;
    metest::journal().push_back("acl account info " + metest::text(reinterpret_cast<PLang_UChar *>(event->payload[0])));
    // This handler takes the event over: payload[0], payload[3] and the record are freed, after
    // payload[0] has been read for the journal. The delete and rename handlers above leave theirs
    // to the caller.
    PLang_UString_destoryUString(reinterpret_cast<PLang_UChar *>(event->payload[0]));
    PLang_UString_destoryUString(reinterpret_cast<PLang_UChar *>(event->payload[3]));
    PPMS_SvrSvcEvent_destroy(event);
    return 0;
}

} // extern "C"
