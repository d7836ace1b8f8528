// ./DevDetail: URI limits, device type, OEM and versions as the integration
// layer cached them from Java, served for Get only. An instance copies the
// cache once, at its first request.
#include "PDS_CustomPluginModule.h"

#include "MHA_ILogger.h"
#include "PDS_DMIVLayer.h"
#include "PDS_PortingAdaptor.h"
#include "common/PDS_MOCommon.hpp"

namespace {

using namespace pds_mo;

// The base must stay the first member: the shared helpers cast the same instance pointer to
// PDS_DMPluginBase.
struct DevDetailPlugin {
    PDS_DMPluginBase base;
    // Owned by the instance, and null until loadRecord succeeds. The class names no constructor,
    // so a fresh instance must already hold null here.
    PDS_DMDevDetailRecord *record;
};

// What a name answers: a fixed text, or a field of the record.
enum Field { kText, kMaxDepth, kMaxTotLen, kMaxSegLen, kDevTyp, kOEM, kFwV, kSwV, kHwV, kLrgObj };
struct Leaf {
    const char *name;
    Field field;
    const char *text;
};
// Rows are found by the last URI segment alone, compared with case, so a name may appear only
// once. The text of DevDetail and URI lists their children and has to be kept in step with the
// leaf rows.
const Leaf kLeaves[] = {
    {"DevDetail", kText, "URI/DevTyp/OEM/FwV/SwV/HwV/LrgObj"},
    {"URI", kText, "MaxDepth/MaxTotLen/MaxSegLen"},
    {"MaxDepth", kMaxDepth, nullptr},
    {"MaxTotLen", kMaxTotLen, nullptr},
    {"MaxSegLen", kMaxSegLen, nullptr},
    {"DevTyp", kDevTyp, nullptr},
    {"OEM", kOEM, nullptr},
    {"FwV", kFwV, nullptr},
    {"SwV", kSwV, nullptr},
    {"HwV", kHwV, nullptr},
    {"LrgObj", kLrgObj, nullptr},
};

// Covers only the fields stored as strings; kText and kLrgObj are handled in serveGet before this
// is reached.
const PLang_UChar *fieldOf(const PDS_DMDevDetailRecord *r, Field f)
{
    switch (f) {
    case kMaxDepth: return r->uriMaxDepth;
    case kMaxTotLen: return r->uriMaxTotalLength;
    case kMaxSegLen: return r->uriMaxSegmentLength;
    case kDevTyp: return r->deviceType;
    case kOEM: return r->oem;
    case kFwV: return r->fwVersion;
    case kSwV: return r->swVersion;
    case kHwV: return r->hwVersion;
    default: return nullptr;
    }
}

// Fills result and status item by item: "./DevDetail/URI/MaxDepth" is looked up as "MaxDepth" and
// answers uriMaxDepth. A URI without a last segment ends the loop with 1; items before it keep
// their answers and later ones are not touched.
DM_Status serveGet(DevDetailPlugin *self, PDS_VP_PluginCommands *list)
{
    for (uint16_t i = 0; i < list->count; ++i) {
        PDS_VP_NodeCommand *item = list->items[i];
        U16 name;
        if (!lastSegment(item->uri, name))
            return 1;
        const Leaf *leaf = nullptr;
        for (const Leaf &l : kLeaves)
            if (name == u16(l.name))
                leaf = &l;
        DM_Status copied = 0;
        if (leaf != nullptr) {
            if (leaf->field == kText)
                copied = setResult(item, leaf->text);
            else if (leaf->field == kLrgObj)
                copied = setResult(item, self->record->largeObjectSupport == 1 ? "TRUE" : "FALSE");
            else
                copied = setResult(item, fieldOf(self->record, leaf->field));
        }
        // setResult answers 1 for a null record field as well as for a failed copy, so both become
        // 500. A status that is already set stays.
        if (item->status == 0)
            item->status = copied != 0 ? 500 : 200;
    }
    return 0;
}

// The cache as Java gave it; false when it cannot be had.
bool loadRecord(DevDetailPlugin *self)
{
    if (self->record != nullptr)
        return true;
    // Zeroed memory matters on the failure path below, where DestroyDevDetail runs on a record
    // that may be only partly filled.
    self->record = static_cast<PDS_DMDevDetailRecord *>(calloc(1, sizeof(PDS_DMDevDetailRecord)));
    if (self->record != nullptr && PDS_DMIVLayer_GetDevDetail(self->record) == 0)
        return true;
    // Dropping the record and clearing the pointer lets the next request try again, and keeps
    // destruct from freeing it a second time.
    if (self->record != nullptr) {
        PDS_DMIVLayer_DestroyDevDetail(self->record);
        free(self->record);
        self->record = nullptr;
    }
    return false;
}

DM_Status handleRequest(PDS_IDMPlugin *p, uint32_t type, PDS_IDMEngineNode *tree)
{
    auto *self = static_cast<DevDetailPlugin *>(p);
    // The lambda runs only after serveItems has checked p and received an item list. If memory
    // runs out inside it, the answer is 1 and the list is still completed.
    return serveItems(p, type, tree, [self](PDS_VP_PluginCommands *list) {
        if (!loadRecord(self)) {
            DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "PDS_DevDetailPlugin_handleRequest Error Occurs");
            // Without the cache every item fails; the engine goes on.
            for (uint16_t i = 0; i < list->count; ++i)
                setStatus(list->items[i], 500);
            // Answer 0 with pending left false: serveItems completes the list at once, and the
            // failure shows only in the item statuses.
            return Served{0};
        }
        if (list->commandType != PDS_VP_CMD_GET) {
            DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "PDS_DevDetailPlugin_handleRequest Error Occurs");
            // The record is loaded before the command kind is checked, so this point is reached
            // with the cache present and the items unchanged.
            return Served{PDS_VP_SERVE_ITEMS};
        }
        DM_Status st = serveGet(self, list);
        if (st != 0)
            DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "PDS_DevDetailPlugin_handleRequest Error Occurs");
        return Served{st};
    });
}

DM_Status getDescriptor(PDS_IDMPlugin *p, PDS_VP_PluginDescriptor **out)
{
    return pds_mo::getDescriptor(p, "DevDetail.ddf", out);
}

// Declared ahead because initClass puts it in the class table, while its body follows the class
// definition.
DM_Status destroy(PDS_IDMPlugin *p);

DM_Status initClass(DM_PBase_ObjectClass *block, DM_PBase_ClassInfo *)
{
    PluginSlots slots{destroy, getDescriptor, handleRequest};
    slots.spare = nothingToDo;
    return setSlots(block, slots);
}

// Frees what this class added first, then the base part with its descriptor.
DM_Status destruct(void *instance)
{
    auto *self = static_cast<DevDetailPlugin *>(instance);
    if (self->record != nullptr) {
        PDS_DMIVLayer_DestroyDevDetail(self->record);
        free(self->record);
        self->record = nullptr;
    }
    releaseBase(&self->base);
    return 0;
}

} // namespace

extern "C" {
DM_PBASE_DEFINE_CLASS(PDS_DevDetailPlugin, .slotCount = PDS_DMPLUGIN_SLOTS, .instanceSize = sizeof(DevDetailPlugin),
                      .parent = PDS_DMPluginBaseClass_getClassInfo, .initClass = initClass, .destructor = destruct)
}

namespace {
DM_Status destroy(PDS_IDMPlugin *p) { return DM_PBase_Object_destoryIns(PDS_DevDetailPlugin_getClassInfo, p); }
} // namespace
