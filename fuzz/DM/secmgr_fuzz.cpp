// ACL values and ACL texts as a server or a damaged registry could hold
// them. The first byte chooses: even, the rest is a stored ACL value, which
// is checked, rendered, inherited by an Add below it and walked by a server
// removal; odd, the rest is an ACL text (little-endian UTF-16) given in a
// Replace of the ACL property, and whatever it stores must read back. The
// registry lies in memory (tmpfs) behind a running DM server.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "DMClientAdaptor.h"
#include "FuzzScratch.h"
#include "PDS_IMENode.h"
#include "PDS_ISecMgr.h"
#include "PPMS_Framework.h"
#include "PPMS_IRegistrySvc.h"
#include "dm_doubles.hpp"

namespace {

using U = std::basic_string<PLang_UChar>;

U u(const char *s)
{
    U out;
    while (*s != 0)
        out.push_back(static_cast<unsigned char>(*s++));
    return out;
}

struct World {
    PPMS_IRegFolder *base = nullptr;
    PPMS_IRegFolder *node = nullptr;
    PDS_ISecMgr *sm = nullptr;
    World()
    {
        setenv("ANDROIDHOST_ROOT", fuzz::scratchDir().c_str(), 1);
        dmtest::adaptorInit();
        PPMS_ISvrMgr *mgr = nullptr;
        DMClientAdaptor_getSvrMgr(&mgr);
        PPMS_IPluginContext *ctx = nullptr;
        PPMS_IRegistrySvc *reg = nullptr;
        if (PPMS_ISvrMgr_startSvr(mgr, PPMS_PLUGIN_DMSVR) != 0 || DM_PPMS_IPluginContext_getContext(&ctx) != 0 ||
            PPMS_IPluginContext_getRegistrySvc(ctx, &reg) != 0 ||
            PPMS_IRegistrySvc_getRegFolder(reg, nullptr, PPMS_REG_AREA_1, PPMS_REG_AREA_2, &base) != 0 ||
            PPMS_IRegFolder_getFolderByPath(base, u("./F").c_str(), &node) != 0 ||
            PDS_SecMgr_createSecurityManager(&sm) != 0)
            abort();
    }
};

World &world()
{
    static World w;
    return w;
}

PDS_VP_DMDFNode gLeaf{};
PDS_VP_DMDFNode *gKids[] = {&gLeaf, nullptr};
PDS_VP_DMDFNode gInterior{nullptr, 0, nullptr, 5, 0, 0, nullptr, nullptr, 0, gKids};

PDS_IMENode *nodeAt(const char *uri)
{
    PDS_IMENode *top = nullptr, *leaf = nullptr;
    if (PDS_IMENode_getTree(u(uri).c_str(), &top, &leaf) != 0)
        abort();
    return leaf;
}

void storedValue(const uint8_t *data, size_t size)
{
    World &w = world();
    PPMS_IRegFolder_setValue(w.node, 8, 1, data, static_cast<uint32_t>(size));
    const U server = u("srv");
    PDS_IMENode *n = nodeAt("./F/G");
    PDS_IMENode *own = n->parent;
    for (uint32_t type : {1u, 16u, 32u})
        PDS_ISecMgr_validateACL(w.sm, server.c_str(), type, own, &gLeaf);
    PDS_ISecMgr_getACLValue(w.sm, own);
    if (PDS_ISecMgr_updateAcl(w.sm, n, server.c_str(), &gInterior, 1) == 403 &&
        PDS_ISecMgr_validateACL(w.sm, server.c_str(), 16, own, &gLeaf) != 403)
        abort(); // an Add below refused only what is unreadable
    PPMS_SvrSvcEvent *e = PPMS_SvrSvcEvent_create(0x700A, 2028, 5);
    U account = u("acc");
    e->payload[0] = reinterpret_cast<uintptr_t>(server.c_str());
    e->payload[2] = 9;
    e->payload[3] = reinterpret_cast<uintptr_t>(account.c_str());
    PDS_ISecMgr_deleteServerFromACL(w.sm, nullptr, e);
    PPMS_SvrSvcEvent_destroy(e);
    PDS_ISecMgr_updateAcl(w.sm, n, server.c_str(), &gInterior, 4);
    PDS_IMENode *top = own->parent;
    PDS_IMENode_destroyNode(top);
}

void replacedText(const uint8_t *data, size_t size)
{
    World &w = world();
    U text;
    for (size_t i = 0; i + 1 < size && text.size() < 512; i += 2) {
        auto unit = static_cast<PLang_UChar>(data[i] | data[i + 1] << 8);
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    PDS_IMENode *n = nodeAt("./F/G");
    PDS_IMEProp *props = nullptr;
    PDS_IMENode_getRTProperties(n, &props);
    PDS_IMEProp_setACLProperty(props, text.c_str());
    const U server = u("srv");
    if (PDS_ISecMgr_updateAcl(w.sm, n, server.c_str(), &gLeaf, 32) == 0) {
        if (PDS_ISecMgr_validateACL(w.sm, server.c_str(), 16, n, &gLeaf) == 403)
            abort(); // a stored text must read back
        PDS_ISecMgr_getACLValue(w.sm, n);
    }
    PDS_ISecMgr_updateAcl(w.sm, n, server.c_str(), &gInterior, 4);
    PDS_IMENode_destroyNode(n->parent->parent);
}

} // namespace

extern "C" DM_Status PDS_DMSvrSvc_sendSvcData(void *, PPMS_SvrSvcEvent *event)
{
    PPMS_SvrSvcEvent_destroy(event);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    if (data[0] % 2 == 0)
        storedValue(data + 1, size - 1);
    else
        replacedText(data + 1, size - 1);
    return 0;
}
