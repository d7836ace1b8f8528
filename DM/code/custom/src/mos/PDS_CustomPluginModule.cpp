// The custom plug-in module: the static management tree the engine takes
// once, and the factory that creates a management object for a class id
// bound in it. Everything here is constant data but the tree record's root.
#include "PDS_CustomPluginModule.h"

namespace {

// The classes by id, in the order of the framework's info table. A row
// whose class is not in this build yet answers "no class".
struct ClassRow {
    uint32_t id;
    DM_PBase_GetClassInfo getter;
};
// Searched from the top by id, so with duplicate ids only the first row would ever be used.
// PDS_MO_PIM has a row here but no binding record below, so the tree does not lead to it, though
// it can still be created by id.
const ClassRow kClasses[] = {
    {PDS_MO_DEVINFO, PDS_DevInfoPlugin_getClassInfo},
    {PDS_MO_DEVDETAIL, PDS_DevDetailPlugin_getClassInfo},
    {PDS_MO_DMACC, PDS_DMAccPlugin_getClassInfo},
    {PDS_MO_FUMO, PDS_FUMOPlugin_getClassInfo},
    {PDS_MO_GPRS, PDS_GPRSPlugin_getClassInfo},
    {PDS_MO_PIM, PDS_PIMPlugin_getClassInfo},
    {PDS_MO_WAP, PDS_WAPPlugin_getClassInfo},
    {PDS_MO_MMS, PDS_MMSPlugin_getClassInfo},
    {PDS_MO_AGPS, PDS_AGPSPlugin_getClassInfo},
    {PDS_MO_PUSHMAIL, PDS_PushMailPlugin_getClassInfo},
    {PDS_MO_STREAMING, PDS_StreamingPlugin_getClassInfo},
    {PDS_MO_DMCONNREF, PDS_DMPlugin_getClassInfo},
};

// ---- the skeleton: every node Get only, a permanent interior node ----

PLang_UChar kDot[] = {'.', 0};
// The names are spelled out as zero-terminated PLang_UChar arrays and left non-const, because
// node() takes a plain PLang_UChar pointer and keeps it without copying.
PLang_UChar kDevInfo[] = {'D', 'e', 'v', 'I', 'n', 'f', 'o', 0};
PLang_UChar kDevDetail[] = {'D', 'e', 'v', 'D', 'e', 't', 'a', 'i', 'l', 0};
PLang_UChar kDMAcc[] = {'D', 'M', 'A', 'c', 'c', 0};
PLang_UChar kFwUpdate[] = {'F', 'w', 'U', 'p', 'd', 'a', 't', 'e', 0};
PLang_UChar kSettings[] = {'S', 'e', 't', 't', 'i', 'n', 'g', 's', 0};
PLang_UChar kMMS[] = {'M', 'M', 'S', 0};
PLang_UChar kWAP[] = {'W', 'A', 'P', 0};
PLang_UChar kGPRS[] = {'G', 'P', 'R', 'S', 0};
PLang_UChar kAGPS[] = {'A', 'G', 'P', 'S', 0};
PLang_UChar kPushMail[] = {'P', 'u', 's', 'h', 'M', 'a', 'i', 'l', 0};
PLang_UChar kStreaming[] = {'S', 't', 'r', 'e', 'a', 'm', 'i', 'n', 'g', 0};
PLang_UChar kDM[] = {'D', 'M', 0};

// A binding record stands where a node would otherwise have its child array. The mark comes first
// so that a reader of the children field can tell the two apart; it has to be tested before the
// first entry is followed as a node pointer.
PDS_MgmtTreeBinding bDevInfo = {PDS_ME_BINDING_MARK, PDS_MO_DEVINFO, 0};
PDS_MgmtTreeBinding bDevDetail = {PDS_ME_BINDING_MARK, PDS_MO_DEVDETAIL, 0};
PDS_MgmtTreeBinding bDMAcc = {PDS_ME_BINDING_MARK, PDS_MO_DMACC, 0};
PDS_MgmtTreeBinding bFwUpdate = {PDS_ME_BINDING_MARK, PDS_MO_FUMO, 0};
PDS_MgmtTreeBinding bMMS = {PDS_ME_BINDING_MARK, PDS_MO_MMS, 0};
PDS_MgmtTreeBinding bWAP = {PDS_ME_BINDING_MARK, PDS_MO_WAP, 0};
PDS_MgmtTreeBinding bGPRS = {PDS_ME_BINDING_MARK, PDS_MO_GPRS, 0};
PDS_MgmtTreeBinding bAGPS = {PDS_ME_BINDING_MARK, PDS_MO_AGPS, 0};
PDS_MgmtTreeBinding bPushMail = {PDS_ME_BINDING_MARK, PDS_MO_PUSHMAIL, 0};
PDS_MgmtTreeBinding bStreaming = {PDS_ME_BINDING_MARK, PDS_MO_STREAMING, 0};
PDS_MgmtTreeBinding bDM = {PDS_ME_BINDING_MARK, PDS_MO_DMCONNREF, 0};

// Only the address is passed on under another type, so the record must live as long as the node
// that holds it.
PDS_MgmtTreeNode **bound(PDS_MgmtTreeBinding &b) { return reinterpret_cast<PDS_MgmtTreeNode **>(&b); }

PDS_MgmtTreeNode node(PLang_UChar *name, PDS_MgmtTreeNode **children)
{
    // Value-initialisation zeroes every field that is not set below.
    PDS_MgmtTreeNode n{};
    n.name = name;
    n.accessType = PDS_ME_CMD_GET;
    n.format = PDS_ME_FORMAT_NODE;
    n.children = children;
    return n;
}

PDS_MgmtTreeNode nMMS = node(kMMS, bound(bMMS));
PDS_MgmtTreeNode nWAP = node(kWAP, bound(bWAP));
PDS_MgmtTreeNode nGPRS = node(kGPRS, bound(bGPRS));
PDS_MgmtTreeNode nAGPS = node(kAGPS, bound(bAGPS));
PDS_MgmtTreeNode nPushMail = node(kPushMail, bound(bPushMail));
PDS_MgmtTreeNode nStreaming = node(kStreaming, bound(bStreaming));
PDS_MgmtTreeNode nDM = node(kDM, bound(bDM));
// The closing nullptr is the only end mark, as no count is stored; a new child goes before it.
PDS_MgmtTreeNode *settingsKids[] = {&nMMS, &nWAP, &nGPRS, &nAGPS, &nPushMail, &nStreaming, &nDM, nullptr};

PDS_MgmtTreeNode nDevInfo = node(kDevInfo, bound(bDevInfo));
PDS_MgmtTreeNode nDevDetail = node(kDevDetail, bound(bDevDetail));
PDS_MgmtTreeNode nDMAcc = node(kDMAcc, bound(bDMAcc));
PDS_MgmtTreeNode nFwUpdate = node(kFwUpdate, bound(bFwUpdate));
// Settings has a real child array instead of a binding, so no class id is attached to the node
// itself.
PDS_MgmtTreeNode nSettings = node(kSettings, settingsKids);
PDS_MgmtTreeNode *rootKids[] = {&nDevInfo, &nDevDetail, &nDMAcc, &nSettings, &nFwUpdate, nullptr};
PDS_MgmtTreeNode nRoot = node(kDot, rootKids);

PDS_MgmtTree gTree = {nullptr, nullptr, nullptr};

} // namespace

extern "C" {

// Each caller gets the same static record, which must not be freed; repeated calls just store the
// same root again.
DM_Status PDS_IME_getMgmtTree(PDS_IME_MgmtTree **out)
{
    if (out == nullptr)
        return 1;
    gTree.root = &nRoot;
    *out = &gTree;
    return 0;
}

DM_Status PDS_CustomPluginModule_createPlugin(uint32_t id, PPMS_IPlugin **out)
{
    // All family bits must be set, while other bits are ignored: with a family of 0x30, 0x31 would
    // pass and 0x21 would fail.
    if ((id & PDS_MO_FAMILY) != PDS_MO_FAMILY)
        return 1;
    return PDS_CustomFunGroup_createPlugin(id, out);
}

DM_Status PDS_CustomFunGroup_createPlugin(uint32_t id, PPMS_IPlugin **out)
{
    if (out == nullptr)
        return 1;
    for (const ClassRow &row : kClasses)
        if (row.id == id) {
            // Leaving the loop here gives a known id with a null getter the same answer as an
            // unknown id, with *out untouched.
            if (row.getter == nullptr)
                break;
            return DM_PBase_Object_createIns(row.getter, reinterpret_cast<void **>(out));
        }
    return PDS_MO_E_NO_CLASS;
}

} // extern "C"
