// The test object TestMO/<x>/Test/TestLeafNode, kept in its file store:
// exercises the plug-in machinery with at most one object. No row of the
// module's table creates it; a build that binds it gives it a class id.
#include "PDS_CustomPluginModule.h"

#include "MHA_ILogger.h"
#include "common/PDS_MOCommon.hpp"

namespace {

using namespace pds_mo;

// The one object is cached in record, which is null while nothing is stored; a record held here
// has a name. Handlers set changed after a successful write command, and the next handleRequest
// then drops the cache and reads the file again.
struct TestPlugin {
    PDS_DMPluginBase base;
    PDS_TestMORecord *record;
    uint8_t changed;
};

enum NodeIndex : uint32_t { kTestMO = 1, kObject = 2, kLeaf = 3, kTest = 4, kNone = 255 };
constexpr size_t kLastNodeUnits = 50; // the longest segment the object has room for

// Classifies a URI by its last segment alone, with exact case, and leaves that segment in name. A
// segment that is none of the three fixed names counts as an object name, so callers still have to
// compare it, or the matching ancestor, with the record.
uint32_t nodeIndex(const PLang_UChar *uri, U16 &name)
{
    // 49 units still pass, leaving room for a terminator in 50; a longer segment becomes kNone,
    // which the handlers do not serve as a node.
    if (!lastSegment(uri, name) || name.size() >= kLastNodeUnits)
        return kNone;
    if (name == u"TestMO")
        return kTestMO;
    if (name == u"TestLeafNode")
        return kLeaf;
    if (name == u"Test")
        return kTest;
    return kObject;
}

// False without a record or name, so callers that test this first may use r without a null check
// of their own. Names match regardless of case.
bool sameName(const PDS_TestMORecord *r, const U16 &name)
{
    if (r == nullptr || r->name == nullptr)
        return false;
    return sameIgnoringCase(u16(r->name), toUtf8(units(name)).c_str());
}

// Returns a new string that the caller owns, or null when the copy fails.
PLang_UChar *copyOf(const U16 &s)
{
    PLang_UString out = nullptr;
    return newUString(s, &out) == 0 ? out : nullptr;
}

// Takes ownership of value, and null clears the field. value must not be the string already held
// there, since that one is freed first.
void replaceText(PLang_UString *field, PLang_UChar *value)
{
    PLang_UString_destoryUString(*field);
    *field = value;
}

// The object's name sits one level above Test and two above the leaf: in
// TestMO/x/Test/TestLeafNode, ancestor 1 of the leaf is "Test" and ancestor 2 is "x". Without a
// record even TestMO itself answers 404.
DM_Status handleExist(TestPlugin *self, PDS_VP_PluginCommands *list)
{
    for (uint16_t i = 0; i < list->count; ++i) {
        PDS_VP_NodeCommand *item = list->items[i];
        U16 name;
        uint32_t index = nodeIndex(item->uri, name);
        const PDS_TestMORecord *r = self->record;
        bool exists = false;
        if (r != nullptr) {
            if (index == kObject)
                exists = sameName(r, name);
            else if (index == kTest)
                exists = sameName(r, ancestor(item->uri, 1)) && r->testNode != nullptr;
            else if (index == kLeaf)
                exists = sameName(r, ancestor(item->uri, 2)) && r->leaf != nullptr;
            else if (index == kTestMO)
                exists = true;
        }
        setStatus(item, exists ? 0 : 404);
    }
    return 0;
}

DM_Status handleGet(TestPlugin *self, PDS_VP_PluginCommands *list)
{
    for (uint16_t i = 0; i < list->count; ++i) {
        PDS_VP_NodeCommand *item = list->items[i];
        U16 name;
        const PDS_TestMORecord *r = self->record;
        DM_Status st = 404;
        // nodeIndex also fills name, which the kObject case compares with the record.
        switch (nodeIndex(item->uri, name)) {
        case kObject:
            // Interior nodes answer with the name of their child, the leaf with its stored text.
            if (sameName(r, name))
                st = setResult(item, "Test");
            break;
        case kTestMO:
            // Without an object TestMO still succeeds, just with no result set, unlike in
            // handleExist.
            st = r != nullptr ? setResult(item, r->name) : 0;
            break;
        case kTest:
            if (r != nullptr && r->testNode != nullptr && sameName(r, ancestor(item->uri, 1)))
                st = setResult(item, "TestLeafNode");
            break;
        case kLeaf:
            if (r != nullptr && r->leaf != nullptr && sameName(r, ancestor(item->uri, 2)))
                st = setResult(item, r->leaf);
            break;
        default: break;
        }
        setStatus(item, st);
    }
    return 0;
}

// Writes the leaf's text or renames the object, storing the record after each item. A rename takes
// effect at once, so later items of the same list must use the new name in their URIs.
DM_Status handleReplace(TestPlugin *self, PDS_VP_PluginCommands *list)
{
    // Items that are neither leaf nor rename repeat the status of the item before them, and 200
    // when they come first. After a rename answered 404, a following Test item also gets 404.
    uint32_t before = 200;
    for (uint16_t i = 0; i < list->count; ++i) {
        PDS_VP_NodeCommand *item = list->items[i];
        U16 name;
        uint32_t index = nodeIndex(item->uri, name);
        PDS_TestMORecord *r = self->record;
        const bool leaf = index == kLeaf, rename = item->scope == PDS_VP_SCOPE_DYNAMIC && index == kObject;
        if (!leaf && !rename) {
            item->status = before;
        } else if (r == nullptr || (leaf && !sameName(r, ancestor(item->uri, 2))) || (rename && !sameName(r, name))) {
            setStatus(item, 404);
        } else {
            PLang_UChar *value = utf8ToNew(dataText(item));
            // Stays 1 when the new text could not be allocated; the old value is then kept.
            DM_Status st = 1;
            if (value != nullptr) {
                replaceText(leaf ? &r->leaf : &r->name, value);
                st = PDS_TestDMSettingsvc_UpdateProfile(r);
                if (st == 0)
                    self->changed = 1;
            }
            setStatus(item, st);
        }
        before = item->status;
    }
    return 0;
}

// Builds the object in memory over the whole list and writes the file once at the end. The object
// has to exist before its Test node or leaf, whether from the store or from an earlier item.
DM_Status handleAdd(TestPlugin *self, PDS_VP_PluginCommands *list)
{
    for (uint16_t i = 0; i < list->count; ++i) {
        PDS_VP_NodeCommand *item = list->items[i];
        U16 name;
        uint32_t index = nodeIndex(item->uri, name);
        PDS_TestMORecord *r = self->record;
        DM_Status st = 404;
        if (index == kObject && item->scope == PDS_VP_SCOPE_DYNAMIC) {
            if (r == nullptr) {
                r = static_cast<PDS_TestMORecord *>(calloc(1, sizeof(PDS_TestMORecord)));
                // The record is published in self->record only once it has a name, which keeps
                // unnamed records out of the cache. On failure r may be null or nameless;
                // DestroyProfile takes both.
                if (r != nullptr && (r->name = copyOf(name)) != nullptr) {
                    self->record = r;
                    st = 0;
                } else {
                    PDS_TestDMSettingsvc_DestroyProfile(r);
                    st = 500;
                }
            } else {
                // There is room for one object: the same name answers 418, already exists, and
                // another name 420, no space.
                st = sameName(r, name) ? 418 : 420;
            }
        } else if (index == kTest && sameName(r, ancestor(item->uri, 1))) {
            if (r->testNode != nullptr)
                st = 418;
            else
                st = (r->testNode = copyOf(u"Test")) != nullptr ? 0 : 500;
        } else if (index == kLeaf && sameName(r, ancestor(item->uri, 2))) {
            if (r->leaf != nullptr) {
                st = 418;
            } else if (ancestor(item->uri, 1) != u"Test") {
                // A leaf is accepted only directly under a segment spelled exactly "Test".
                st = 500;
            } else {
                // A leaf may arrive without its parent, so the Test node is created along with it.
                if (r->testNode == nullptr)
                    r->testNode = copyOf(u"Test");
                r->leaf = utf8ToNew(dataText(item));
                st = r->testNode != nullptr && r->leaf != nullptr ? 0 : 500;
            }
        }
        if (st == 0)
            self->changed = 1;
        setStatus(item, st);
    }
    // If the single write fails, the items that had succeeded are turned from 200 to 500; items
    // refused earlier keep their own status.
    if (self->changed && self->record != nullptr && PDS_TestDMSettingsvc_AddProfile(self->record) != 0)
        for (uint16_t i = 0; i < list->count; ++i)
            if (list->items[i]->status == 200)
                list->items[i]->status = 500;
    return 0;
}

DM_Status handleDelete(TestPlugin *self, PDS_VP_PluginCommands *list)
{
    for (uint16_t i = 0; i < list->count; ++i) {
        PDS_VP_NodeCommand *item = list->items[i];
        U16 name;
        uint32_t index = nodeIndex(item->uri, name);
        PDS_TestMORecord *r = self->record;
        DM_Status st = 404;
        if (index == kLeaf && r != nullptr && r->leaf != nullptr && sameName(r, ancestor(item->uri, 2))) {
            // Clearing the field and rewriting the file is the delete; the object stays stored
            // with an empty leaf part.
            replaceText(&r->leaf, nullptr);
            st = PDS_TestDMSettingsvc_UpdateProfile(r);
        } else if (index == kTest && r != nullptr && r->testNode != nullptr && sameName(r, ancestor(item->uri, 1))) {
            // The leaf lives below the Test node and goes with it.
            replaceText(&r->testNode, nullptr);
            replaceText(&r->leaf, nullptr);
            st = PDS_TestDMSettingsvc_UpdateProfile(r);
        } else if (index == kObject && sameName(r, name)) {
            // Removes the file. The cached record remains until the next request, where changed
            // forces a reload.
            st = PDS_TestDMSettingsvc_DeleteProfile(r);
        }
        if (st == 0)
            self->changed = 1;
        setStatus(item, st);
    }
    return 0;
}

DM_Status handleRequest(PDS_IDMPlugin *p, uint32_t type, PDS_IDMEngineNode *tree)
{
    if (p == nullptr || tree == nullptr)
        return 1;
    auto *self = static_cast<TestPlugin *>(p);
    // Loads once, before serving, so the handlers share one record. An empty cache is read again
    // on each request, which picks up an object stored since.
    if (self->record == nullptr || self->changed) {
        PDS_TestDMSettingsvc_DestroyProfile(self->record);
        self->record = nullptr;
        self->changed = 0;
        // The status is not needed: on failure the record stays null, which the handlers treat as
        // "no object".
        PDS_TestDMSettingsvc_GetProfile(&self->record);
    }
    return serveItems(p, type, tree, [self](PDS_VP_PluginCommands *list) {
        switch (list->commandType) {
        case PDS_VP_CMD_EXISTS: handleExist(self, list); break;
        case PDS_VP_CMD_GET: handleGet(self, list); break;
        case PDS_VP_CMD_REPLACE: handleReplace(self, list); break;
        case PDS_VP_CMD_ADD: handleAdd(self, list); break;
        case PDS_VP_CMD_DELETE: handleDelete(self, list); break;
        default: break;
        }
        // Handler results are dropped here because the outcome of a command is carried by the
        // status of its items.
        return Served{0};
    }, 0);
}

DM_Status getDescriptor(PDS_IDMPlugin *p, PDS_VP_PluginDescriptor **out)
{
    // The qualification is needed: the function being defined hides the pds_mo one of the same
    // name.
    return pds_mo::getDescriptor(p, "TestMO.ddf", out);
}

// Declared early because initClass puts it in a slot, while its body needs the class defined
// further down.
DM_Status destroy(PDS_IDMPlugin *p);

DM_Status initClass(DM_PBase_ObjectClass *block, DM_PBase_ClassInfo *)
{
    return setSlots(block, PluginSlots{destroy, getDescriptor, handleRequest});
}

// The record goes before the base part, and the pointer is cleared so that it does not dangle.
DM_Status destruct(void *instance)
{
    auto *self = static_cast<TestPlugin *>(instance);
    PDS_TestDMSettingsvc_DestroyProfile(self->record);
    self->record = nullptr;
    releaseBase(&self->base);
    return 0;
}

} // namespace

extern "C" {
DM_PBASE_DEFINE_CLASS(PDS_TestPlugin_getTest, .slotCount = PDS_DMPLUGIN_SLOTS, .instanceSize = sizeof(TestPlugin),
                      .parent = PDS_DMPluginBaseClass_getClassInfo, .initClass = initClass, .destructor = destruct)
DM_Status PDS_TestPlugin_getTestClassInfo(DM_PBase_ClassInfo **out) { return PDS_TestPlugin_getTest_getClassInfo(out); }
}

namespace {
DM_Status destroy(PDS_IDMPlugin *p) { return DM_PBase_Object_destoryIns(PDS_TestPlugin_getTestClassInfo, p); }
} // namespace
