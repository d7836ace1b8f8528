// ./DevInfo: the device's identity as the integration layer cached it from
// Java, served for Get only; each Get takes a fresh copy of the cache.
#include "PDS_CustomPluginModule.h"

#include "MHA_ILogger.h"
#include "common/PDS_MOCommon.hpp"

namespace {

using namespace pds_mo;

// Holds no device values, so requests share nothing but the base part, which must stay first for
// the helpers' casts.
struct DevInfoPlugin {
    PDS_DMPluginBase base;
};

// The node names the object serves and the cache slot of each leaf
// (record order: DevId, Man, Mod, DmV, Lang); -1 for the interior node.
struct Leaf {
    const char *name;
    // Index into the five-entry record array of serveGet; a new leaf needs that array,
    // destroyDevInfo's loop and the DevInfo child list extended together.
    int slot;
};
const Leaf kLeaves[] = {{"DevInfo", -1}, {"DevId", 0}, {"Man", 1}, {"Mod", 2}, {"DmV", 3}, {"Lang", 4}};

// Compares with case, so "devid" is not found and gives null.
const Leaf *lookup(const U16 &name)
{
    for (const Leaf &l : kLeaves)
        if (name == u16(l.name))
            return &l;
    return nullptr;
}

// Frees the strings and clears the slots; the array itself belongs to the caller.
void destroyDevInfo(PLang_UString record[5])
{
    for (int i = 0; i < 5; ++i) {
        PLang_UString_destoryUString(record[i]);
        record[i] = nullptr;
    }
}

DM_Status serveGet(PDS_VP_PluginCommands *list)
{
    PLang_UString record[5] = {};
    // The strings become this function's to free. A slot that is still null makes setResult answer
    // 1, and its item gets 500.
    PDS_DMIVLayer_GetDevInfo(record);
    // Holds the outcome of the latest item only: if the second of three items fails and the third
    // succeeds, the second has status 500 but the function answers 0.
    DM_Status answer = 0;
    for (uint16_t i = 0; i < list->count; ++i) {
        PDS_VP_NodeCommand *item = list->items[i];
        U16 name;
        if (!lastSegment(item->uri, name)) {
            answer = 1;
            DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "PDS_DevInfoPlugin_HandleGetNodeValue Error Code %d ", 1);
            // Leaves the loop instead of returning, so that the record is still freed below.
            break;
        }
        const Leaf *leaf = lookup(name);
        if (leaf == nullptr) {
            DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "PDS_DevInfoPlugin_HandleGetNodeValue Default Hit for Node Resolving");
            item->status = 404;
            // An unknown name is reported through the item's 404, not through the return value;
            // the loop stops here and later items are not visited.
            answer = 0;
            break;
        }
        answer = leaf->slot < 0 ? setResult(item, "DevId/Man/Mod/DmV/Lang") : setResult(item, record[leaf->slot]);
        item->status = answer == 0 ? 200 : 500;
    }
    destroyDevInfo(record);
    return answer;
}

DM_Status handleRequest(PDS_IDMPlugin *p, uint32_t type, PDS_IDMEngineNode *tree)
{
    // No capture is needed because serveGet works from the list alone. Another command kind is
    // only logged and answers 0, with the item statuses left as they were.
    return serveItems(p, type, tree, [](PDS_VP_PluginCommands *list) {
        DM_Status st = 0;
        if (list->commandType == PDS_VP_CMD_GET)
            st = serveGet(list);
        else
            DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "PDS_DevInfoPlugin_handleRequest Hit in Default Command Type");
        if (st != 0)
            DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "PDS_DevInfoPlugin_handleRequest Error %d", static_cast<int>(st));
        return Served{st};
    });
}

DM_Status getDescriptor(PDS_IDMPlugin *p, PDS_VP_PluginDescriptor **out)
{
    return pds_mo::getDescriptor(p, "DevInfoPlugin.ddf", out);
}

DM_Status destroy(PDS_IDMPlugin *p);

DM_Status initClass(DM_PBase_ObjectClass *block, DM_PBase_ClassInfo *)
{
    // The optional entries stay null, so setSlots leaves their slots unfilled.
    return setSlots(block, PluginSlots{destroy, getDescriptor, handleRequest});
}

// Only the base part, with its cached descriptor, needs releasing, since each Get frees its own
// record.
DM_Status destruct(void *self)
{
    releaseBase(&static_cast<DevInfoPlugin *>(self)->base);
    return 0;
}

} // namespace

extern "C" {
DM_PBASE_DEFINE_CLASS(PDS_DevInfoPlugin, .slotCount = PDS_DMPLUGIN_SLOTS, .instanceSize = sizeof(DevInfoPlugin),
                      .parent = PDS_DMPluginBaseClass_getClassInfo, .initClass = initClass, .destructor = destruct)
}

namespace {
DM_Status destroy(PDS_IDMPlugin *p) { return DM_PBase_Object_destoryIns(PDS_DevInfoPlugin_getClassInfo, p); }
} // namespace
