/*
 * Stands in for what surrounds the management engine in tests: plug-ins, the session, the
 * management tree and the device data. Scripts given to setPlugin() drive the plug-in double,
 * which records and answers requests and can ask the engine to continue; the other doubles write
 * journal lines or hand out fixed data. Builders and readers for descriptions, request trees and
 * messages complete the set. They share the file-level variables, many of which reset() clears
 * before it builds the tree again, so reset() has to run before desc() and setPlugin().
 */
#include "me_doubles.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "PDS_IRMAdapter.h"
#include "PDS_ISyncReader.h"
#include "PXML_WBXML_PullParser.h"
#include "PLang_UString.h"
#include "dm_doubles.hpp"

namespace {

std::vector<std::string> gJournal;
metest::SecAnswers gSec;
std::vector<metest::SentEvent> gSent;
std::map<uint32_t, metest::PluginScript> gScripts;
std::vector<std::string> gRequests;
// Held by pointer so that a growing vector moves no node: descriptions refer to each other by raw
// address until reset().
std::vector<std::unique_ptr<PDS_VP_DMDFNode>> gDescs;
std::vector<std::unique_ptr<PDS_VP_DMDFNode *[]>> gKids;
// A short string may keep its characters inside the object, so the strings themselves are on the
// heap; otherwise growth of the vector could leave the pointers from keep() dangling.
std::vector<std::unique_ptr<std::u16string>> gTexts;
std::vector<std::unique_ptr<PDS_ME_PluginBinding>> gBindings;
int gLive = 0;
// The last reply, owned here until takeReply() hands it over or the next completed message
// replaces it.
PDS_ISyncMsg *gReply = nullptr;

PLang_UString keep(const char *s)
{
    gTexts.push_back(std::make_unique<std::u16string>(s, s + strlen(s)));
    const std::u16string *t = gTexts.back().get();
    return reinterpret_cast<PLang_UString>(const_cast<char16_t *>(t->c_str()));
}

// Unlike keep(), this makes a malloc'd copy that is not tracked here and passes to the receiver.
PLang_UString owned(const std::string &s)
{
    auto *out = static_cast<PLang_UChar *>(malloc((s.size() + 1) * sizeof(PLang_UChar)));
    // Runs up to and including s.size(), where a std::string has its terminating zero. The cast
    // stops bytes from 0x80 up from being sign-extended into the wider unit.
    for (size_t i = 0; i <= s.size(); ++i)
        out[i] = static_cast<unsigned char>(s[i]);
    return out;
}

// ---- test plug-ins ----

struct TestMO {
    DM_PBase_Object head;
    uint32_t id;
    PDS_VP_PluginDescriptor descriptor;
    uint32_t lastType;
    PDS_IMENode *lastTree;
    PDS_IME *engine;
};

// Both child lists: the engine attaches merged requests to the second.
std::vector<PDS_IMENode *> allChildren(PDS_IMENode *n)
{
    std::vector<PDS_IMENode *> kids;
    uint32_t count = 0;
    if (n->children != nullptr)
        PDS_IMENode_getChildCount(n, &count);
    for (uint32_t i = 0; i < count; ++i) {
        PDS_IMENode *k = nullptr;
        PDS_IMENode_getChildByIndex(n, i, &k);
        kids.push_back(k);
    }
    if (n->attached != nullptr)
        for (uint32_t i = 0; i < n->attached->size; ++i)
            kids.push_back(static_cast<PDS_IMENode *>(n->attached->items[i]));
    return kids;
}

// The "v:<name>" answer, in one allocation: metest::text's bytes.
uint8_t *defaultValue(const PLang_UChar *name, uint32_t *size)
{
    size_t n = 0;
    while (name != nullptr && name[n] != 0)
        ++n;
    // Two bytes for "v:", n for the name and one for the zero: "DevId" takes 8 bytes and reports a
    // size of 7.
    auto *value = static_cast<uint8_t *>(malloc(n + 3));
    value[0] = 'v';
    value[1] = ':';
    for (size_t i = 0; i < n; ++i)
        value[2 + i] = static_cast<uint8_t>(name[i]);
    value[n + 2] = 0;
    *size = static_cast<uint32_t>(n + 2);
    return value;
}

// Answers a node and everything below it as a plug-in does: a status for
// each bit asked, a value for a Get. The script's tables are looked at only
// when a test filled them, so that a benchmark measures the engine and not
// this double's look-ups.
void answer(const metest::PluginScript &script, uint32_t type, PDS_IMENode *n)
{
    const bool scripted = !script.gone.empty() || !script.fail.empty() || !script.values.empty() ||
                          !script.formats.empty();
    std::string name = scripted ? metest::text(n->name) : std::string();
    uint32_t bits = n->propertyFlags;
    // Existence is answered by itself and its bit taken out, so a scripted failure or the closing
    // 200 is set for the other bits only.
    if (bits & PDS_ME_PROP_EXISTS)
        PDS_IDMEngineNode_setStatus(n, PDS_ME_PROP_EXISTS, scripted && script.gone.count(name) ? 404 : 200, 0);
    bits &= ~PDS_ME_PROP_EXISTS;
    if (script.leaveAcl)
        bits &= ~PDS_ME_PROP_ACL;
    auto f = scripted ? script.fail.find(name) : script.fail.end();
    if (bits != 0 && f != script.fail.end()) {
        PDS_IDMEngineNode_setStatus(n, bits, f->second, 0);
    } else if (bits != 0) {
        if (type == PDS_ME_CMD_GET && (bits & PDS_ME_PROP_VALUE)) {
            auto given = scripted ? script.values.find(name) : script.values.end();
            uint8_t *value = nullptr;
            uint32_t size = 0;
            if (given != script.values.end()) {
                size = static_cast<uint32_t>(given->second.size());
                value = static_cast<uint8_t *>(malloc(size + 1));
                memcpy(value, given->second.c_str(), size + 1);
            } else {
                value = defaultValue(n->name, &size);
            }
            // The old value is freed before the new one takes its place, except when it is
            // borrowed and so not the node's to free.
            if (!n->valueBorrowed)
                free(n->value);
            PDS_IDMEngineNode_setValue(n, value, size, 0);
        }
        auto format = scripted ? script.formats.find(name) : script.formats.end();
        PDS_IMEProp *props = nullptr;
        if (type == PDS_ME_CMD_GET && (bits & PDS_ME_PROP_FORMAT) && format != script.formats.end() &&
            PDS_IMENode_getRTProperties(n, &props) == 0) {
            std::u16string fmt(format->second.begin(), format->second.end());
            PDS_IMEProp_setFormatProperty(props, reinterpret_cast<const PLang_UChar *>(fmt.c_str()));
        }
        PDS_IDMEngineNode_setStatus(n, bits, 200, 0);
    }
    // Both child lists, in allChildren's order; answering changes neither.
    for (PUtil_LinkNode *l = n->children != nullptr ? n->children->head : nullptr; l != nullptr; l = l->next)
        answer(script, type, static_cast<PDS_IMENode *>(l->element));
    if (n->attached != nullptr)
        for (uint32_t i = 0; i < n->attached->size; ++i)
            answer(script, type, static_cast<PDS_IMENode *>(n->attached->items[i]));
}

// Goes through the tree from the top and lists the nodes with property bits, which are written in
// hex: 0x18 on DevId and 8 on Mod give "./DevInfo/DevId=18,./DevInfo/Mod=8".
void describe(PDS_IMENode *n, std::string &out)
{
    uint32_t bits = n->propertyFlags;
    if (bits != 0) {
        char buf[16];
        snprintf(buf, sizeof buf, "%x", bits);
        out += (out.empty() ? "" : ",") + metest::text(n->uri) + "=" + buf;
    }
    std::vector<PDS_IMENode *> kids = allChildren(n);
    for (PDS_IMENode *k : kids)
        describe(k, out);
}

// Declared ahead because moClass needs it, while its body needs TestMO_getClassInfo, which comes
// from the class definition after moClass.
DM_Status moDestroy(PDS_IDMPlugin *p);
DM_Status moDescriptor(PDS_IDMPlugin *p, PDS_VP_PluginDescriptor **out)
{
    metest::DoubleScope scope;
    auto *mo = static_cast<TestMO *>(p);
    // The script is looked up by id on each call, so a later setPlugin() also reaches plug-ins
    // that already exist.
    mo->descriptor.root = gScripts[mo->id].root;
    mo->descriptor.supportedProperties = 0xFF;
    mo->descriptor.servingMode = 2;
    *out = &mo->descriptor;
    return 0;
}
DM_Status moStart(PDS_IDMPlugin *p, PDS_IME *me)
{
    metest::DoubleScope scope;
    auto *mo = static_cast<TestMO *>(p);
    mo->engine = me;
    metest::journal().push_back("start " + dmtest::hex(mo->id));
    return gScripts[mo->id].startStatus;
}
// The request is written down before the hook and the answer can change the tree. The hook then
// runs before the answer, so it sees the nodes without the statuses of this call. A quiet script
// skips the text altogether.
DM_Status moRequest(PDS_IDMPlugin *p, uint32_t type, PDS_IDMEngineNode *tree)
{
    metest::DoubleScope scope;
    auto *mo = static_cast<TestMO *>(p);
    std::string asked;
    if (!gScripts[mo->id].quiet)
        describe(tree, asked);
    if (!gScripts[mo->id].quiet)
        gRequests.push_back(dmtest::hex(mo->id) + " " + std::to_string(type) + " " + metest::text(tree->uri) + ": " +
                        asked);
    mo->lastType = type;
    mo->lastTree = tree;
    if (gScripts[mo->id].onRequest)
        gScripts[mo->id].onRequest(type, tree);
    // While the request is served, the engine's current handle has to lead back to this very
    // object; the handle and the outcome are stored for the test to check.
    if (gScripts[mo->id].takeHandle) {
        uint32_t h = 0;
        PDS_IDMPlugin *found = nullptr;
        PDS_IME_getServedPluginHandle(mo->engine, &h);
        PDS_IME_getPluginByHandle(mo->engine, h, &found);
        metest::handles().push_back({h, found == p});
    }
    answer(gScripts[mo->id], type, tree);
    return gScripts[mo->id].continues ? PDS_IDMSession_continue(mo->engine) : 0;
}
DM_Status moStartAtomic(PDS_IDMPlugin *p)
{
    metest::DoubleScope scope;
    metest::journal().push_back("plugin atomic " + dmtest::hex(static_cast<TestMO *>(p)->id));
    return 0;
}
DM_Status moEndAtomic(PDS_IDMPlugin *p, uint32_t commit, uint8_t failed)
{
    metest::DoubleScope scope;
    // to_string() widens the uint8_t to int, so failed appears as a number and not as a character.
    metest::journal().push_back("plugin end atomic " + dmtest::hex(static_cast<TestMO *>(p)->id) + " " +
                                std::to_string(commit) + " " + std::to_string(failed));
    return 0;
}
DM_Status moResponse(PDS_IDMPlugin *p, PPMS_SvrSvcEvent *ev)
{
    metest::DoubleScope scope;
    metest::journal().push_back("plugin response " + dmtest::hex(static_cast<TestMO *>(p)->id));
    PPMS_SvrSvcEvent_destroy(ev);
    return 0;
}

// The class has no parent to inherit from, so the slots the double supports are filled here.
DM_Status moClass(DM_PBase_ObjectClass *block, DM_PBase_ClassInfo *)
{
    DM_PBASE_SET_SLOT(block, PDS_DMPLUGIN_SLOT_DESTROY, moDestroy);
    DM_PBASE_SET_SLOT(block, PDS_DMPLUGIN_SLOT_GET_DESCRIPTOR, moDescriptor);
    DM_PBASE_SET_SLOT(block, PDS_DMPLUGIN_SLOT_START_MGMT_OP, moStart);
    DM_PBASE_SET_SLOT(block, PDS_DMPLUGIN_SLOT_HANDLE_REQUEST, moRequest);
    DM_PBASE_SET_SLOT(block, PDS_DMPLUGIN_SLOT_START_ATOMIC, moStartAtomic);
    DM_PBASE_SET_SLOT(block, PDS_DMPLUGIN_SLOT_END_ATOMIC, moEndAtomic);
    DM_PBASE_SET_SLOT(block, PDS_DMPLUGIN_SLOT_HANDLE_RESPONSE, moResponse);
    return 0;
}

} // namespace

extern "C" {
DM_PBASE_DEFINE_CLASS(TestMO, .slotCount = PDS_DMPLUGIN_SLOTS, .instanceSize = sizeof(TestMO), .parent = nullptr,
                      .initClass = moClass)
}

namespace {
DM_Status moDestroy(PDS_IDMPlugin *p)
{
    metest::DoubleScope scope;
    // The id is read while the instance still exists; the destoryIns call below ends it.
    metest::journal().push_back("destroy " + dmtest::hex(static_cast<TestMO *>(p)->id));
    --gLive;
    return DM_PBase_Object_destoryIns(TestMO_getClassInfo, p);
}

// Only ids with a script get an instance. For the other mounted ids the factory answers not
// supported, and gLive counts just the objects really made.
DM_Status makePlugin(uint32_t id, PPMS_IPlugin **out)
{
    metest::DoubleScope scope;
    if (gScripts.count(id) == 0)
        return PPMS_E_NOT_SUPPORTED;
    void *inst = nullptr;
    DM_Status st = DM_PBase_Object_createIns(TestMO_getClassInfo, &inst);
    if (st != 0)
        return st;
    static_cast<TestMO *>(inst)->id = id;
    ++gLive;
    *out = inst;
    return 0;
}

PDS_IME_MgmtTree gTree;

PDS_VP_DMDFNode *mount(const char *name, uint32_t id)
{
    PDS_VP_DMDFNode *d = metest::desc(name, PDS_ME_CMD_GET, PDS_ME_FORMAT_NODE);
    // The mark lets a reader tell this record from a real child array; without that check it would
    // take the record's contents for child pointers.
    gBindings.push_back(std::make_unique<PDS_ME_PluginBinding>(PDS_ME_PluginBinding{PDS_ME_BINDING_MARK, id}));
    // The binding record itself stands where the children array would.
    d->children = reinterpret_cast<PDS_VP_DMDFNode **>(gBindings.back().get());
    return d;
}

} // namespace

extern "C" {

DM_Status PDS_ISession_messageComplete(PDS_ISession *, PDS_ISyncMsg *received, PDS_ISyncMsg *reply,
                                       uint32_t authenticationFailed, uint32_t abort)
{
    metest::DoubleScope scope;
    metest::journal().push_back("session complete " + std::to_string(authenticationFailed) + " " +
                                std::to_string(abort));
    PDS_ISyncMsg_destroyMsg(received);
    PDS_ISyncMsg_destroyMsg(gReply);
    gReply = reply;
    return 0;
}
DM_Status PDS_ISyncSession_processLargeRequest(void *, const char *fileName, uint8_t write)
{
    metest::DoubleScope scope;
    metest::journal().push_back(std::string("large request ") + fileName + " " + std::to_string(write));
    return 0;
}
DM_Status PDS_ISession_handleABORT(PDS_ISession *, uint32_t reason)
{
    metest::DoubleScope scope;
    metest::journal().push_back("session abort " + std::to_string(reason));
    return 0;
}
DM_Status PDS_ISession_setSessionState(PDS_ISession *, uint32_t state, DM_Status status)
{
    metest::DoubleScope scope;
    metest::journal().push_back("session state " + std::to_string(state) + " " + std::to_string(status));
    return 0;
}
DM_Status PDS_ISession_setMgmtCmdRecd(PDS_ISession *)
{
    metest::DoubleScope scope;
    metest::journal().push_back("session mgmt");
    return 0;
}
DM_Status PDS_ISession_setRebootFlag(PDS_ISession *)
{
    metest::DoubleScope scope;
    metest::journal().push_back("session reboot");
    return 0;
}

DM_Status PDS_IME_getMgmtTree(PDS_IME_MgmtTree **out)
{
    metest::DoubleScope scope;
    *out = &gTree;
    return 0;
}

DM_Status PDS_DMIVLayer_GetDevInfo(PLang_UString record[5])
{
    metest::DoubleScope scope;
    const char *values[5] = {"IMEI:004999010640000", "Quenor", "Q7", "1.2", "en-US"};
    for (int i = 0; i < 5; ++i)
        record[i] = owned(values[i]);
    return 0;
}

void PDS_DMAdaptor_kickDog(void)
{
    metest::DoubleScope scope;
    metest::journal().push_back("kick");
}

} // extern "C"

namespace metest {

std::vector<std::string> &journal() { return gJournal; }
DoubleHooks &doubleHooks()
{
    static DoubleHooks hooks;
    return hooks;
}
// What enter() returns is kept in the scope and given to leave(), so nested scopes do not mix
// their states; with no enter hook it is 0.
DoubleScope::DoubleScope() : state_(doubleHooks().enter != nullptr ? doubleHooks().enter() : 0) {}
DoubleScope::~DoubleScope()
{
    if (doubleHooks().leave != nullptr)
        doubleHooks().leave(state_);
}
// Returns a message that the caller owns, or null when the parser cannot be made, parsing fails or
// the message has no SyncBody. Parser and stack are released before the result is judged, so both
// outcomes of a parse free them.
PDS_ISyncMsg *parseXml(const uint8_t *bytes, size_t size)
{
    PXML_PullParser *p = nullptr;
    if (PXML_XML_PullParser_createPullParser(0, nullptr, &p) != 0)
        return nullptr;
    p->ops->setInputSourceBuffer(p, bytes, static_cast<uint32_t>(size), 1);
    PDS_ISyncReaderContext ctx = {};
    ctx.parser = p;
    PUtil_LLStack_createLLStack(nullptr, nullptr, &ctx.stack);
    DM_Status st = PDS_ISyncReader_parseMessage(&ctx);
    PUtil_LLStack_destroyLLStack(ctx.stack);
    p->ops->destroyPullParser(p);
    if (st != 0 || ctx.message == nullptr || ctx.message->SyncBody == nullptr) {
        PDS_ISyncMsg_destroyMsg(ctx.message);
        return nullptr;
    }
    return ctx.message;
}

// The caller owns the result; a second call gives null until another message completes.
PDS_ISyncMsg *takeReply()
{
    PDS_ISyncMsg *r = gReply;
    gReply = nullptr;
    return r;
}
bool journalHas(const std::string &line)
{
    for (const auto &l : gJournal)
        if (l == line)
            return true;
    return false;
}
SecAnswers &sec() { return gSec; }
std::vector<SentEvent> &sent() { return gSent; }
bool &sendFails()
{
    static bool fails = false;
    return fails;
}
std::vector<std::string> &requests() { return gRequests; }
std::vector<HandleSeen> &handles()
{
    static std::vector<HandleSeen> seen;
    return seen;
}
int livePlugins() { return gLive; }

void setPlugin(uint32_t classId, const PluginScript &script)
{
    // This is a copy: later changes to the caller's script have no effect without another call.
    gScripts[classId] = script;
    dmtest::setCustomPluginFactory(makePlugin);
}

// The kids are stored as a null-terminated array, and an empty list leaves children null. The
// node, the array and the texts live until reset(), so callers free nothing and must not keep the
// pointer beyond it.
PDS_VP_DMDFNode *desc(const char *name, uint32_t access, uint32_t format, std::vector<PDS_VP_DMDFNode *> kids,
                      uint32_t scope, const char *type, uint32_t occurrence)
{
    auto d = std::make_unique<PDS_VP_DMDFNode>();
    memset(d.get(), 0, sizeof(PDS_VP_DMDFNode));
    d->name = name != nullptr ? keep(name) : nullptr;
    d->accessType = access;
    d->format = format;
    d->scope = scope;
    d->occurrence = occurrence;
    d->type = type != nullptr ? keep(type) : nullptr;
    if (!kids.empty()) {
        auto arr = std::make_unique<PDS_VP_DMDFNode *[]>(kids.size() + 1);
        for (size_t i = 0; i < kids.size(); ++i)
            arr[i] = kids[i];
        arr[kids.size()] = nullptr;
        d->children = arr.get();
        gKids.push_back(std::move(arr));
    }
    gDescs.push_back(std::move(d));
    return gDescs.back().get();
}

void reset()
{
    gJournal.clear();
    gSec = SecAnswers();
    gSent.clear();
    gScripts.clear();
    gRequests.clear();
    handles().clear();
    gDescs.clear();
    gKids.clear();
    gBindings.clear();
    gTexts.clear();
    dmtest::setCustomPluginFactory(nullptr);
    // Built only now, since desc() and mount() store into the vectors cleared above. Until root is
    // set below, gTree still points at the tree that was just freed.
    PDS_VP_DMDFNode *settings =
        desc("Settings", PDS_ME_CMD_GET, PDS_ME_FORMAT_NODE,
             {mount("MMS", 0x5010013), mount("WAP", 0x5010012), mount("GPRS", 0x5010010), mount("AGPS", 0x5010014),
              mount("PushMail", 0x5010015), mount("Streaming", 0x5010016), mount("DM", 0x5010018)},
             0, nullptr);
    gTree.deviceDetails = nullptr;
    gTree.root = desc(".", PDS_ME_CMD_GET, PDS_ME_FORMAT_NODE,
                      {mount("DevInfo", 0x5010001), mount("DevDetail", 0x5010002), mount("DMAcc", 0x5010003), settings},
                      0, nullptr);
}

PDS_IMENode *requestTree(const std::vector<std::pair<std::string, uint32_t>> &leaves)
{
    PDS_IMENode *root = nullptr;
    PDS_MENode_createNode(owned("."), &root);
    for (const auto &leaf : leaves) {
        PDS_IMENode *at = root;
        // URIs begin with "./", so the walk starts at index 2. For "./DevInfo/Mod" the slash at 9
        // gives "DevInfo", and the next search from 10 finds none, so "Mod" is the last segment.
        // The URI "." adds no node and puts its flags on the root.
        size_t from = 2;
        while (from <= leaf.first.size() && leaf.first.size() > 1) {
            size_t cut = leaf.first.find('/', from);
            std::string seg = leaf.first.substr(from, cut == std::string::npos ? std::string::npos : cut - from);
            // The old value of at is passed as the parent before the call overwrites it with the
            // child, which moves the walk one level down.
            PDS_IMENode_addChildNode(at, owned(seg), &at);
            if (cut == std::string::npos)
                break;
            from = cut + 1;
        }
        PDS_IMENode_setPropertyFlags(at, leaf.second);
    }
    return root;
}

// Searches the node and then its ordinary children depth first; nodes in the attached list are not
// visited, unlike in allChildren().
PDS_IMENode *find(PDS_IMENode *n, const std::string &uri)
{
    if (n == nullptr)
        return nullptr;
    if (text(n->uri) == uri)
        return n;
    uint32_t count = 0;
    if (n->children != nullptr)
        PDS_IMENode_getChildCount(n, &count);
    for (uint32_t i = 0; i < count; ++i) {
        PDS_IMENode *c = nullptr;
        PDS_IMENode_getChildByIndex(n, i, &c);
        if (PDS_IMENode *f = find(c, uri))
            return f;
    }
    return nullptr;
}

uint32_t status(PDS_IMENode *root, const std::string &uri, uint32_t bit)
{
    PDS_IMENode *n = find(root, uri);
    uint32_t s = 0;
    if (n != nullptr)
        PDS_IMENode_getCommandStatus(n, bit, &s);
    // All ones means that no node has the URI, which keeps a mistyped path apart from a node whose
    // status is 0.
    return n == nullptr ? 0xFFFFFFFFu : s;
}

// Keeps the low byte of each unit, so it fits ASCII text: 0x0141 would come out as "A". Null gives
// an empty string.
std::string text(const PLang_UChar *s)
{
    std::string out;
    for (; s != nullptr && *s != 0; ++s)
        out += static_cast<char>(*s);
    return out;
}

} // namespace metest
