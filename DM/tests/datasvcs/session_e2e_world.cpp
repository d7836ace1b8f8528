// The world of a whole DM session, shared by the end-to-end tests: a test
// plug-in on the plug-in base serving ./DevInfo from its DDF and the static
// tree that mounts it (the neighbours' stand-ins are
// session_e2e_standins.cpp).
#include "session_e2e_world.hpp"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "PDS_DMPluginBase.h"
#include "PDS_IME.h"
#include "PDS_VP.h"
#include "PLang_UString.h"

namespace {

// Keeps replaced leaf values in one mutex-guarded map that the test and the plug-in both reach
// through e2e::setLeaf and e2e::leaf. A request enters at moRequest, which lets the plug-in base
// split it into node commands, fills in each item and hands the list back for completion.
// PDS_IME_getMgmtTree binds DevInfo to the plug-in id that makePlugin accepts, so the two must
// agree. World::SetUp empties the map, installs the factory and copies into the data directory the
// DDF that moDescriptor asks for by name.
std::u16string u16(const std::string &s) { return std::u16string(s.begin(), s.end()); }
// The result borrows the string's own buffer, so the string must outlive every use of the pointer.
const PLang_UChar *units(const std::u16string &s) { return reinterpret_cast<const PLang_UChar *>(s.c_str()); }
// Null gives an empty string. Each unit is cut to one byte, so only ASCII text comes through
// unchanged.
std::string narrow(const PLang_UChar *s)
{
    std::string out;
    for (; s != nullptr && *s != 0; ++s)
        out += static_cast<char>(*s);
    return out;
}
using e2e::kDevId;

// The leaves' values the test set or the server replaced; the DM thread
// reads and writes them while the test thread waits.
std::mutex gLeafLock;
std::map<std::string, std::string> gLeaves;

// ---- the test plug-in: ./DevInfo from its DDF on the plug-in base ----

struct DevInfoMO {
    PDS_DMPluginBase base;
};

// Declared ahead because moClass needs its address, while its body needs the class info that the
// macro defines after moClass.
DM_Status moDestroy(PDS_IDMPlugin *p);
DM_Status moDescriptor(PDS_IDMPlugin *p, PDS_VP_PluginDescriptor **out)
{
    auto *mo = static_cast<DevInfoMO *>(p);
    DM_Status st = 0;
    // The first successful call loads the descriptor and later ones return the same pointer. The
    // plug-in keeps ownership until moDestroy, so callers only borrow it.
    if (mo->base.descriptor == nullptr) {
        std::u16string file = u16("DevInfoPlugin.ddf");
        st = PDS_VP_GetPluginDescriptor(units(file), &mo->base.descriptor);
    }
    *out = mo->base.descriptor;
    return st;
}
DM_Status moStart(PDS_IDMPlugin *p, PDS_IME *me)
{
    static_cast<DevInfoMO *>(p)->base.engine = me;
    return 0;
}
DM_Status moRequest(PDS_IDMPlugin *p, uint32_t type, PDS_IDMEngineNode *tree)
{
    PDS_VP_PluginCommands *list = nullptr;
    DM_Status st = PDS_VP_HandleCommand(p, type, tree, &list);
    // The list is read only after this one status; with any other, the base's answer is the whole
    // result.
    if (st != PDS_VP_SERVE_ITEMS)
        return st;
    for (uint16_t i = 0; i < list->count; ++i) {
        PDS_VP_NodeCommand *item = list->items[i];
        std::string name = narrow(item->node->name);
        // Set before the command is looked at, so a Replace without data, or a command of another
        // kind, also reports 200.
        item->status = 200;
        if (list->commandType == PDS_VP_CMD_GET) {
            std::string set = e2e::leaf(name);
            // A stored value wins over the built-in ones, and a leaf such as "Mod" falls through
            // to "v:Mod". Storing "" brings the default back, since leaf() returns "" for a
            // missing entry too.
            std::u16string value = u16(!set.empty() ? set : name == "DevId" ? kDevId : name == "Man" ? "Quenor" : "v:" + name);
            PLang_UString_copy(units(value), PLANG_TO_END, &item->result);
        } else if (list->commandType == PDS_VP_CMD_REPLACE && item->data != nullptr) {
            // The length comes from the node's valueSize; no terminator is looked for.
            e2e::setLeaf(name, std::string(reinterpret_cast<const char *>(item->data), item->node->valueSize));
        }
    }
    return PDS_VP_HandleCommandComplete(p, list);
}
DM_Status moClass(DM_PBase_ObjectClass *block, DM_PBase_ClassInfo *)
{
    DM_PBASE_SET_SLOT(block, PDS_DMPLUGIN_SLOT_DESTROY, moDestroy);
    DM_PBASE_SET_SLOT(block, PDS_DMPLUGIN_SLOT_GET_DESCRIPTOR, moDescriptor);
    DM_PBASE_SET_SLOT(block, PDS_DMPLUGIN_SLOT_START_MGMT_OP, moStart);
    DM_PBASE_SET_SLOT(block, PDS_DMPLUGIN_SLOT_HANDLE_REQUEST, moRequest);
    return 0;
}

} // namespace

extern "C" {
DM_PBASE_DEFINE_CLASS(E2EDevInfoMO, .slotCount = PDS_DMPLUGIN_SLOTS, .instanceSize = sizeof(DevInfoMO),
                      .parent = PDS_DMPluginBaseClass_getClassInfo, .initClass = moClass)
}

namespace {

DM_Status moDestroy(PDS_IDMPlugin *p)
{
    auto *mo = static_cast<DevInfoMO *>(p);
    // The descriptor pointer lives inside the instance, so it is released before the base and the
    // instance memory.
    PDS_VP_DestroyPluginDescriptor(mo->base.descriptor);
    PDS_DMPluginBase_destroyimpl(&mo->base);
    return DM_PBase_Object_destoryIns(E2EDevInfoMO_getClassInfo, p);
}

DM_Status makePlugin(uint32_t id, PPMS_IPlugin **out)
{
    if (id != 0x5010001)
        return PPMS_E_NOT_SUPPORTED;
    return DM_PBase_Object_createIns(E2EDevInfoMO_getClassInfo, out);
}

// The static tree: ./DevInfo mounted on the test plug-in.
PDS_VP_DMDFNode gDevInfo, gRoot;
PDS_VP_DMDFNode *gRootKids[2] = {&gDevInfo, nullptr};
PDS_ME_PluginBinding gBinding = {PDS_ME_BINDING_MARK, 0x5010001};
const std::u16string gDot = u".", gDevInfoName = u"DevInfo";
PDS_IME_MgmtTree gTree;

} // namespace

// The static tree of the world.
extern "C" {
DM_Status PDS_IME_getMgmtTree(PDS_IME_MgmtTree **out)
{
    gDevInfo.name = const_cast<PLang_UChar *>(units(gDevInfoName));
    gDevInfo.accessType = PDS_ME_CMD_GET;
    gDevInfo.format = PDS_ME_FORMAT_NODE;
    // The binding takes the place of a child list, hence the cast; its first field carries
    // PDS_ME_BINDING_MARK.
    gDevInfo.children = reinterpret_cast<PDS_VP_DMDFNode **>(&gBinding);
    gRoot.name = const_cast<PLang_UChar *>(units(gDot));
    gRoot.accessType = PDS_ME_CMD_GET;
    gRoot.format = PDS_ME_FORMAT_NODE;
    gRoot.children = gRootKids;
    gTree.root = &gRoot;
    *out = &gTree;
    return 0;
}
} // extern "C"

void e2e::setLeaf(const std::string &name, const std::string &value)
{
    std::lock_guard<std::mutex> g(gLeafLock);
    gLeaves[name] = value;
}

std::string e2e::leaf(const std::string &name)
{
    std::lock_guard<std::mutex> g(gLeafLock);
    auto at = gLeaves.find(name);
    return at != gLeaves.end() ? at->second : std::string();
}

void e2e::World::SetUp()
{
    {
        // The inner scope drops the lock before the session set-up, as a leaf call made under it
        // would deadlock.
        std::lock_guard<std::mutex> g(gLeafLock);
        gLeaves.clear();
    }
    e2e::Session::SetUp();
    dmtest::setCustomPluginFactory(makePlugin);
    std::ifstream in(std::string(DM_DDF_FIXTURES) + "/DevInfoPlugin.ddf", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    PLang_Char *dir = nullptr;
    ASSERT_EQ(0u, PIO_DataDir_getPath("ddf/", &dir));
    dmtest::commandOutput(std::string("mkdir -p '") + reinterpret_cast<char *>(dir) + "'");
    std::ofstream(std::string(reinterpret_cast<char *>(dir)) + "DevInfoPlugin.ddf", std::ios::binary) << all.str();
    free(dir);
}

void e2e::World::TearDown()
{
    // Whatever a case did, refused or not, no secret of its account may have
    // reached a log line.
    std::string log = logText();
    // Empty secrets are skipped because find("") matches at position 0 and would fail every case.
    for (const std::string &secret : secrets())
        if (!secret.empty()) {
            EXPECT_EQ(std::string::npos, log.find(secret)) << "in the log: " << secret;
        }
    e2e::Session::TearDown();
    dmtest::setCustomPluginFactory(nullptr);
}
