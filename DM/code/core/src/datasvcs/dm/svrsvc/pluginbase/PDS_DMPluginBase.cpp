// The plug-in base: the default handleRequest, continuing the engine with
// the run-time property answers from the DDF, and the helpers the
// management objects share.
#include "PDS_DMPluginBase.h"
#include "DM_NoMemory.h"

#include <cstdlib>
#include <cstring>

#include "PDS_PluginTree.hpp"
#include "PDS_VP.h"
#include "PLang_Charset.h"
#include "PLang_UString.h"
#include "PPMS_Framework.h"

namespace {

using pds_plugin::AsciiUnits;
using pds_plugin::decimalUnits;

// Selects the column of the refusal table. Get goes on to fill in values after the refusals,
// Replace stops there, since this code never changes these properties on request.
enum class Mode { Get, Replace };

// One property's answer: a status, or 0 when the answer is a value the
// routine stores itself.
void answerProperties(PDS_DMPluginBase *b, PDS_IMENode *n, PDS_VP_DMDFNode *ddf, Mode mode)
{
    // Only the low eight request bits concern this routine; a node with none of them set is left
    // as it is.
    if (b == nullptr || n == nullptr || ddf == nullptr || (n->propertyFlags & 0xFFu) == 0)
        return;
    // Without a descriptor nothing counts as supported, so neither refusals nor answers are given.
    const uint32_t supported = b->descriptor != nullptr ? b->descriptor->supportedProperties : 0;
    PDS_IMEProp *props = nullptr;
    const bool haveProps = PDS_IMENode_getRTProperties(n, &props) == 0;
    // The descriptor's bits sit one place below the request bits: a request bit of 0x04 is checked
    // against 0x02 in supportedProperties. Properties that are asked for but not supported get no
    // status here.
    auto asked = [&](uint32_t bit) { return (n->propertyFlags & bit) != 0 && (supported & (bit >> 1)) != 0; };
    auto refuse = [&](uint32_t bit, uint32_t status) {
        PDS_IMENode_setCommandStatus(n, bit, status, 0);
        // Remembered on the plug-in, not the node: replaceWalk() reads it to stop early inside an
        // atomic command.
        b->propertyRefused = 1;
    };
    // The refusals of each mode, by request bit.
    struct Refusal {
        uint32_t bit, get, replace;
    };
    // A 0 means the mode does not refuse the property. Title, for example, is refused with 406 in
    // both modes, while Name is refused with 406 on Replace but answered on Get.
    static const Refusal kRefusals[] = {
        {PDS_ME_PROP_FORMAT, 0, 405}, {PDS_ME_PROP_NAME, 0, 406},   {PDS_ME_PROP_SIZE, 0, 405},
        {PDS_ME_PROP_TITLE, 406, 406}, {PDS_ME_PROP_TSTAMP, 406, 405}, {PDS_ME_PROP_TYPE, 0, 405},
        {PDS_ME_PROP_VERNO, 406, 405},
    };
    for (const Refusal &r : kRefusals) {
        uint32_t status = mode == Mode::Get ? r.get : r.replace;
        if (asked(r.bit) && status != 0)
            refuse(r.bit, status);
    }
    if (mode == Mode::Replace)
        return;
    // 200 is set only if the value was really stored; otherwise the status stays as it was. The
    // later properties follow the same pattern except Type.
    if (asked(PDS_ME_PROP_FORMAT) && haveProps &&
        PDS_IMEProp_setFormatProperty(props, AsciiUnits(PDS_DMPluginBase_formatName(ddf->format)).get()) == 0)
        PDS_IMENode_setCommandStatus(n, PDS_ME_PROP_FORMAT, 200, 0);
    // A DDF node without a name of its own, as for dynamic children, falls back on the name of the
    // actual node.
    if (asked(PDS_ME_PROP_NAME) && haveProps &&
        PDS_IMEProp_setNameProperty(props, ddf->name != nullptr ? ddf->name : n->name) == 0)
        PDS_IMENode_setCommandStatus(n, PDS_ME_PROP_NAME, 200, 0);
    if (asked(PDS_ME_PROP_SIZE)) {
        // An interior node has no size; that is no refusal of the request.
        if (ddf->format == PDS_VP_FORMAT_NODE)
            PDS_IMENode_setCommandStatus(n, PDS_ME_PROP_SIZE, 406, 0);
        else if (haveProps &&
                 PDS_IMEProp_setSizeProperty(props, decimalUnits(n->value != nullptr ? n->valueSize : 0).get()) == 0)
            PDS_IMENode_setCommandStatus(n, PDS_ME_PROP_SIZE, 200, 0);
    }
    if (asked(PDS_ME_PROP_TYPE)) {
        // Type is answered with 200 even if the DDF gives none; the property is then just not
        // filled in.
        if (haveProps && ddf->type != nullptr)
            PDS_IMEProp_setTypeProperty(props, ddf->type);
        PDS_IMENode_setCommandStatus(n, PDS_ME_PROP_TYPE, 200, 0);
    }
}

DM_Status replaceWalk(PDS_DMPluginBase *b, PDS_IMENode *n, PDS_VP_DMDFNode *ddf)
{
    // Inside an atomic command the first refusal is enough to fail it, so nodes visited afterwards
    // are skipped. Outside one, each node gets its own answers.
    if (b->inAtomic && b->propertyRefused)
        return 0;
    if (n->propertyFlags != 0)
        answerProperties(b, n, ddf, Mode::Replace);
    // Goes down the request tree and the DDF tree together; found is the description that belongs
    // to child.
    return pds_plugin::eachDescribedChild(n, ddf, [&](PDS_IMENode *child, PDS_VP_DMDFNode *found) {
        return replaceWalk(b, child, found);
    });
}

// The bytes of a UTF-16 text as UTF-8, owned by the node with status 256.
DM_Status storeWide(PDS_IMENode *n, uint32_t status, const PLang_UChar *text, uint32_t length)
{
    PLang_Char *bytes = nullptr;
    uint32_t len = 0;
    // An empty text skips the conversion and gets a one-byte buffer with length 0, so the node
    // holds a non-null but empty value.
    if (length == 0) {
        bytes = static_cast<PLang_Char *>(calloc(1, 1));
        if (bytes == nullptr)
            return 1;
    } else if (PLang_UString_getBytes(text, length, PLANG_CHARSET_UTF8, &bytes, &len) != 0) {
        return 1;
    }
    // len is in UTF-8 bytes and can exceed length: one unit for "é" becomes two bytes. On the
    // failures above neither value nor status has been touched.
    PDS_IMENode_setNodeValue(n, reinterpret_cast<uint8_t *>(bytes), len, 0);
    return PDS_IMENode_setCommandStatus(n, PDS_ME_PROP_VALUE, status, 0);
}

DM_Status baseClass(DM_PBase_ObjectClass *block, DM_PBase_ClassInfo *)
{
    // Only handleRequest gets a default. The descriptor slot is left to the derived plug-in, and
    // handleRequest fails with 1 if it is empty.
    DM_PBASE_SET_SLOT(block, PDS_DMPLUGIN_SLOT_HANDLE_REQUEST, PDS_DMPluginBase_handleRequestimpl);
    return 0;
}
DM_Status nothing(void *) { return 0; }
// Serves as both queryIns and queryInterface: the instance is its own interface, whichever class
// is asked for.
DM_Status self(void *instance, DM_PBase_ClassInfo *, void **out)
{
    if (out != nullptr)
        *out = instance;
    return 0;
}

DM_Status fetchRegistry(PDS_DMPluginBase *p)
{
    // Fetched once and kept, so later requests skip the lookup.
    if (p->registry != nullptr)
        return 0;
    PPMS_IPluginContext *ctx = nullptr;
    DM_Status st = DM_PPMS_IPluginContext_getContext(&ctx);
    if (st == 0)
        st = PPMS_IPluginContext_getRegistrySvc(ctx, &p->registry);
    // A call that succeeds but yields no registry is turned into an error, so callers may use
    // p->registry after a 0 without checking it.
    if (st == 0 && p->registry == nullptr)
        st = 1;
    return st;
}

// Keys at the path itself, or folders below it.
bool holdsAnything(PPMS_IRegFolder *base, PPMS_IRegFolder *folder, const PLang_UChar *path)
{
    // The cheaper question comes first; the folders are listed only if the path itself is not
    // found. A listing that fails counts as nothing there.
    if (PPMS_IRegFolder_folderExists(base, path))
        return true;
    PLang_UChar **names = nullptr;
    uint32_t count = 0;
    if (PPMS_IRegFolder_getFolders(folder, &names, &count) != 0)
        return false;
    // Only the count matters, but the names and their array are ours to free.
    for (uint32_t i = 0; i < count; ++i)
        PLang_UString_destoryUString(names[i]);
    free(names);
    return count > 0;
}

} // namespace

extern "C" {

DM_PBASE_DEFINE_CLASS(PDS_DMPluginBaseClass, .slotCount = PDS_DMPLUGIN_SLOTS, .instanceSize = sizeof(PDS_DMPluginBase),
                      .parent = nullptr, .initClass = baseClass, .uninitClass = nullptr, .queryIns = self,
                      .queryInterface = self, .constructor = nothing, .destructor = nothing)

const char *PDS_DMPluginBase_formatName(uint32_t code)
{
    // Indexed by the DDF format code, so the order is fixed: 0 gives "b64", 3 gives "chr". Float
    // has a code outside this run and is tested apart. The strings end up in the Format property,
    // where the TNDS encoder compares against "node".
    static const char *const names[] = {"b64", "bin", "bool", "chr", "int", "node", "null", "xml", "date", "time"};
    if (code < 10)
        return names[code];
    return code == PDS_VP_FORMAT_FLOAT ? "float" : "invalid";
}

DM_Status PDS_DMPluginBase_destroyimpl(PDS_DMPluginBase *p)
{
    // Only forgets the pointer; neither the registry nor the plug-in itself is released here.
    if (p != nullptr)
        p->registry = nullptr;
    return 0;
}

// Prepares the plug-in for a request and keeps command and node, which continueImpl() needs later.
// A null plug-in or node is answered with 0 and nothing is stored.
DM_Status PDS_DMPluginBase_handleRequestimpl(PDS_DMPluginBase *p, uint32_t command, PDS_IMENode *node)
{
    if (p == nullptr || node == nullptr)
        return 0;
    DM_Status st = fetchRegistry(p);
    if (st != 0)
        return st;
    if (p->descriptor == nullptr) {
        // The descriptor comes from the derived class through its slot and is cached. If that
        // fails, command and node are still recorded, but the error is returned.
        auto get = DM_PBASE_SLOT(p, PDS_DMPLUGIN_SLOT_GET_DESCRIPTOR, PDS_DMPlugin_GetDescriptorFn);
        st = get == nullptr ? 1 : get(p, &p->descriptor);
    }
    p->command = command;
    p->node = node;
    p->propertyAnswerMode = 0;
    return st;
}

DM_Status PDS_DMPluginBase_continueImpl(PDS_DMPluginBase *p, PDS_IME *engine)
{
    if (p == nullptr)
        return 1;
    // Stays 1 until the next handleRequest resets it, unlike in handleNodeProperties, which clears
    // it before returning.
    p->propertyAnswerMode = 1;
    // Only Replace needs this walk; the answers for Get are filled in node by node through
    // handleNodeProperties().
    if (p->command == PDS_ME_CMD_REPLACE && p->node != nullptr && p->descriptor != nullptr)
        // Out of memory leaves refusals unanswered: the node's commands fail.
        if (dmCatchNoMemory(1u, [&]() { return replaceWalk(p, p->node, p->descriptor->root); }) == 1u)
            PDS_IMENode_setCommandStatus(p->node, 0x3FFu, 500, 1);
    // Runs after the statuses are set, and also when the walk failed, so that the engine is not
    // left waiting.
    PDS_IDMSession_continue(engine);
    return 0;
}

DM_Status PDS_DMPluginBase_handleNodeProperties(PDS_DMPluginBase *p, PDS_IMENode *node, PDS_VP_DMDFNode *ddf)
{
    if (p == nullptr)
        return 0;
    p->propertyAnswerMode = 1;
    answerProperties(p, node, ddf, Mode::Get);
    p->propertyAnswerMode = 0;
    return 0;
}

// *result is read as well as written: a node already in it serves as the fallback when no name
// matches. Callers that want a plain lookup must set it to null first.
DM_Status PDS_DMPluginBase_getDDFNode(const PLang_UChar *childName, PDS_VP_DMDFNode *ddf, PDS_VP_DMDFNode **result)
{
    if (result == nullptr)
        return 404;
    if (ddf == nullptr || ddf->children == nullptr)
        return *result != nullptr ? 0 : 404;
    PDS_VP_DMDFNode *dynamic = nullptr;
    for (PDS_VP_DMDFNode **c = ddf->children; *c != nullptr; ++c) {
        // Only remembered, as a later child may match by name and takes precedence. With children
        // "Ext" and a dynamic one, "Ext" finds the first and "Foo" the dynamic one, provided
        // *result came in null.
        if ((*c)->scope == PDS_VP_SCOPE_DYNAMIC)
            dynamic = *c;
        if ((*c)->name != nullptr && pds_plugin::sameText((*c)->name, childName)) {
            *result = *c;
            return 0;
        }
    }
    if (*result == nullptr)
        *result = dynamic;
    return *result != nullptr ? 0 : 404;
}

DM_Status PDS_DMPluginBase_getNodeURI(PDS_IMENode *node, PLang_UString *out) { return PDS_IMENode_getNodeURI(node, out); }

DM_Status PDS_DMPluginBase_setStatus(PDS_IMENode *node, uint32_t bits, uint32_t status, uint32_t recursive)
{
    return PDS_IDMEngineNode_setStatus(node, bits, status, recursive);
}

DM_Status PDS_DMPluginBase_setCharValue(PDS_IMENode *node, uint32_t status, const uint8_t *bytes, uint32_t length)
{
    // A null pointer is fine for an empty value, but not together with a length.
    if (node == nullptr || (bytes == nullptr && length != 0))
        return 1;
    auto *copy = static_cast<uint8_t *>(malloc(length + 1));
    if (copy == nullptr)
        return 1;
    if (length != 0)
        memcpy(copy, bytes, length);
    // The copy is terminated so it can also be read as a C string; the terminator is not counted,
    // so "abc" takes four bytes and is stored with length 3.
    copy[length] = 0;
    PDS_IDMEngineNode_setValue(node, copy, length, 0);
    return PDS_IDMEngineNode_setStatus(node, PDS_ME_PROP_VALUE, status, 0);
}

DM_Status PDS_DMPluginBase_setWideCharValue(PDS_IMENode *node, uint32_t status, const PLang_UChar *text,
                                            uint32_t length)
{
    if (node == nullptr || (text == nullptr && length != 0))
        return 1;
    return storeWide(node, status, text, length);
}

// length counts bytes for narrow values and character units for wide ones; PLANG_TO_END means to
// measure up to the terminator in both cases.
DM_Status PDS_DMPluginBase_setConstValueStatus(PDS_IMENode *node, uint32_t status, const void *value, uint32_t length,
                                               uint32_t wide)
{
    if (node == nullptr || value == nullptr)
        return 1;
    if (wide == 0) {
        auto *bytes = static_cast<uint8_t *>(const_cast<void *>(value));
        uint32_t len = length == PLANG_TO_END ? static_cast<uint32_t>(strlen(reinterpret_cast<char *>(bytes))) : length;
        // No copy is made here, and the last argument is 1 where heap buffers are passed with 0.
        // The bytes must therefore stay valid as long as the node uses them. A wide value is
        // converted into a new buffer instead.
        PDS_IDMEngineNode_setValue(node, bytes, len, 1);
        return PDS_IDMEngineNode_setStatus(node, PDS_ME_PROP_VALUE, status, 0);
    }
    const auto *text = static_cast<const PLang_UChar *>(value);
    uint32_t units = length;
    if (units == PLANG_TO_END)
        PLang_UString_length(text, &units);
    return storeWide(node, status, text, units);
}

DM_Status PDS_DMPluginBase_setBooleanStatus(PDS_IMENode *node, uint32_t status, uint32_t value)
{
    // Static, because setConstValueStatus() passes on the pointer itself and the text has to
    // outlive this call.
    static const char kTrue[] = "true";
    static const char kFalse[] = "false";
    // Only exactly 1 is true; any other non-zero value, 2 for example, gives "false".
    const char *text = value == 1 ? kTrue : kFalse;
    return PDS_DMPluginBase_setConstValueStatus(node, status, text, static_cast<uint32_t>(strlen(text)), 0);
}

DM_Status PDS_DMPluginBase_checkIsBootstrapServer(PDS_DMPluginBase *p, const PLang_UChar *serverId, uint8_t *flag)
{
    if (p == nullptr)
        return 1;
    return PDS_IME_checkIsBootstrapServer(p->engine, serverId, flag);
}

DM_Status PDS_DMPluginBase_getCurrentServerIdentifier(PDS_DMPluginBase *p, const PLang_UChar **serverId,
                                                      uint8_t *flag)
{
    if (p == nullptr)
        return 1;
    return PDS_IME_getCurrentServerIdentifier(p->engine, serverId, flag);
}

DM_Status PDS_DMPluginBase_renameNode(PDS_DMPluginBase *p, const PLang_UChar *path, const PLang_Char *newName)
{
    // No new name means nothing to do and counts as success, even with a null plug-in or path,
    // hence the test before the others.
    if (newName == nullptr)
        return 0;
    if (p == nullptr || path == nullptr)
        return 1;
    DM_Status st = fetchRegistry(p);
    PPMS_IRegFolder *base = nullptr, *folder = nullptr;
    PLang_UChar *name = nullptr;
    uint32_t len = 0;
    // Each step runs only if the ones before it succeeded, so st keeps the first error and the
    // code always reaches the cleanup.
    if (st == 0)
        st = PPMS_IRegistrySvc_getRegFolder(p->registry, nullptr, PPMS_REG_AREA_1, PPMS_REG_AREA_2, &base);
    if (st == 0)
        st = PLang_UString_createUStringFromCharset(newName, PLANG_TO_END, PLANG_CHARSET_UTF8, &name, &len);
    if (st == 0)
        st = PPMS_IRegFolder_getFolderByPath(base, path, &folder);
    // An entry with neither keys at the path nor folders below it is not renamed but reported as
    // 1.
    if (st == 0)
        st = holdsAnything(base, folder, path) ? PPMS_IRegFolder_folderRename(folder, name) : 1;
    // Reached on success and failure alike; whatever was not obtained is still null from its
    // initialisation.
    PPMS_IRegFolder_destroyIns(folder);
    PPMS_IRegFolder_destroyIns(base);
    PLang_UString_destoryUString(name);
    return st;
}

DM_Status PDS_DMPluginBase_getStringIndex(void) { return 0; }
DM_Status PDS_DMPluginBase_handleDelete(void) { return 0; }

} // extern "C"
