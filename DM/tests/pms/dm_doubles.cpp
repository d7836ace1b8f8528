/*
 * Records what the DM server framework asks of its surroundings and lets a test choose the
 * answers. The factories here build a TestService for a service id, and its class slots route
 * init, start, stop, session and event calls to functions that write a journal line; a handler or
 * start status registered per id changes what they do. The adaptor functions own the one server
 * manager, so adaptorInit has to run before a server is started. The journal and the registered
 * answers are shared between threads under one mutex. Shell and temporary-folder helpers complete
 * the set.
 */
#include "dm_doubles.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <map>
#include <mutex>
#include <unistd.h>

#include "DMClientAdaptor.h"
#include "MHA_ILogger.h"
#include "PLang_Status.h"
#include "Posal.h"

namespace {

// Not recursive: note takes it too, so journal writes and calls into a test's handler or factory
// happen outside a locked scope.
std::mutex gMutex;
std::vector<std::string> gJournal;
std::map<uint32_t, dmtest::Handler> gHandlers;
std::map<uint32_t, DM_Status> gStartStatus;
PPMS_ISvrMgr *gSvrMgr = nullptr;
bool gAdaptorSet = false;
dmtest::PluginFactory gPluginFactory;

// head comes first so that a pointer to the instance is also a pointer to its object header. id is
// filled in by standInServicePlugin before the plug-in is handed out.
struct TestService {
    DM_PBase_Object head;
    uint32_t id;
};

DM_Status svcInit(PPMS_IPlugin *p, PPMS_IPluginContext *) { return dmtest::note("init " + dmtest::hex(dmtest::serviceId(p))), 0; }
// The line is written even when the start is set to fail; an id without a registered status starts
// with 0.
DM_Status svcStart(PPMS_IPlugin *p)
{
    uint32_t id = dmtest::serviceId(p);
    dmtest::note("start " + dmtest::hex(id));
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = gStartStatus.find(id);
    return it == gStartStatus.end() ? 0 : it->second;
}
DM_Status svcStop(PPMS_IPlugin *p) { return dmtest::note("stop " + dmtest::hex(dmtest::serviceId(p))), 0; }
DM_Status svcCreated(PPMS_IPlugin *p, PPMS_ISvrSession *) { return dmtest::note("created " + dmtest::hex(dmtest::serviceId(p))), 0; }
DM_Status svcDestroyed(PPMS_IPlugin *p, PPMS_ISvrSession *) { return dmtest::note("destroyed " + dmtest::hex(dmtest::serviceId(p))), 0; }
DM_Status svcEvent(PPMS_IPlugin *p, PPMS_SvrSvcEvent *ev)
{
    uint32_t id = dmtest::serviceId(p);
    // A copy is taken under the lock and called after it, since the handler may itself write to
    // the journal. It takes over the event; without a handler the event is freed below.
    dmtest::Handler h;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        auto it = gHandlers.find(id);
        if (it != gHandlers.end())
            h = it->second;
    }
    if (h)
        return h(p, ev);
    dmtest::note("event " + dmtest::hex(id) + " " + std::to_string(ev->eventId));
    free(ev);
    return 0;
}

DM_Status svcClass(DM_PBase_ObjectClass *block, DM_PBase_ClassInfo *)
{
    DM_PBASE_SET_SLOT(block, PPMS_PLUGIN_SLOT_INIT, svcInit);
    DM_PBASE_SET_SLOT(block, PPMS_PLUGIN_SLOT_START, svcStart);
    DM_PBASE_SET_SLOT(block, PPMS_PLUGIN_SLOT_STOP, svcStop);
    DM_PBASE_SET_SLOT(block, PPMS_PLUGIN_SLOT_SESSION_CREATED, svcCreated);
    DM_PBASE_SET_SLOT(block, PPMS_PLUGIN_SLOT_SESSION_DESTROYED, svcDestroyed);
    DM_PBASE_SET_SLOT(block, PPMS_PLUGIN_SLOT_HANDLE_EVENT, svcEvent);
    return 0;
}

} // namespace

extern "C" {
DM_PBASE_DEFINE_CLASS(TestService, .slotCount = PPMS_PLUGIN_SLOTS, .instanceSize = sizeof(TestService),
                      .parent = nullptr, .initClass = svcClass)

// The module factories stand in only where the real ones (dm_dmapp) are not
// linked: a test that links them runs the real services.
__attribute__((weak)) DM_Status PDS_DataSvcsPluginModule_createPlugin(uint32_t id, PPMS_IPlugin **out)
{
    return dmtest::standInServicePlugin(id, out);
}

__attribute__((weak)) DM_Status PDS_SecurityPluginModule_createPlugin(uint32_t, PPMS_IPlugin **)
{
    return PPMS_E_NOT_SUPPORTED;
}
// The management objects' module (dm_mos) replaces this one where a test
// links it.
__attribute__((weak)) DM_Status PDS_CustomPluginModule_createPlugin(uint32_t id, PPMS_IPlugin **out)
{
    dmtest::PluginFactory factory;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        factory = gPluginFactory;
    }
    if (factory)
        return factory(id, out);
    // Without a factory, an id such as 0x5010001 masks to 0x5010000 and is not supported, while
    // 0x5020001 gives the plain error 1.
    return (id & 0xFFFF000u) == 0x5010000u ? PPMS_E_NOT_SUPPORTED : 1;
}

DM_Status DMClientAdaptor_init(void)
{
    dmtest::note("adaptor init");
    // Posal comes up first and goes down last in DMClientAdaptor_uninit; the loggers are created
    // before the log line below. The status returned is that of the server manager.
    Posal_initPosal();
    DM_Status st = PPMS_ISvrMgr_createIns(&gSvrMgr);
    gAdaptorSet = true;
    MHA_ILogger_createClientLoggers();
    DM_LOG(MHA_MODULE_DM, 4, "Adaptor Inited");
    return st;
}

DM_Status DMClientAdaptor_uninit(void)
{
    dmtest::note("adaptor uninit");
    PPMS_ISvrMgr_destoryIns(gSvrMgr);
    gSvrMgr = nullptr;
    gAdaptorSet = false;
    MHA_ILogger_destroyClientLoggers();
    return Posal_uninitPosal();
}

DM_Status DMClientAdaptor_startSvr(uint32_t id)
{
    dmtest::note("startSvr " + dmtest::hex(id));
    // The framework's status is dropped and 0 returned; a test that needs it calls
    // PPMS_ISvrMgr_startSvr itself.
    PPMS_ISvrMgr_startSvr(gSvrMgr, id);
    return 0;
}

DM_Status DMClientAdaptor_stopSvr(uint32_t id)
{
    dmtest::note("stopSvr " + dmtest::hex(id));
    PPMS_ISvrMgr_stopSvr(gSvrMgr, id);
    return 0;
}

DM_Status DMClientAdaptor_getSvrMgr(PPMS_ISvrMgr **out)
{
    *out = gSvrMgr;
    return 0;
}

DM_Status DMClientAdaptor_getCurrentSvr(PPMS_ISvrContext **out)
{
    // Without an adaptor *out is left as it was and 0 is still returned, so the caller has to set
    // it to null beforehand.
    if (gAdaptorSet && gSvrMgr != nullptr)
        PPMS_ISvrMgr_getCurrentSvrContext(gSvrMgr, out);
    return 0;
}

DM_Status DMClientAdaptor_delete_database(const char *path)
{
    int rc = remove(path);
    dmtest::note(std::string("delete ") + (rc == 0 ? "ok" : "failed"));
    return rc == 0 ? 0 : 1;
}

DM_Status jniappadaptorHandleAppResp(void *, uint32_t id, void *)
{
    dmtest::note("event " + std::to_string(id));
    return 0;
}
} // extern "C"

namespace dmtest {

DM_Status standInServicePlugin(uint32_t id, PPMS_IPlugin **out)
{
    if (id == PPMS_PLUGIN_DMSVR)
        return PDS_DMSvr_createPlugin(out);
    void *inst = nullptr;
    DM_Status st = DM_PBase_Object_createIns(TestService_getClassInfo, &inst);
    if (st != 0)
        return st;
    static_cast<TestService *>(inst)->id = id;
    *out = inst;
    return 0;
}

void note(const std::string &line)
{
    std::lock_guard<std::mutex> lock(gMutex);
    gJournal.push_back(line);
}

std::vector<std::string> journal()
{
    std::lock_guard<std::mutex> lock(gMutex);
    return gJournal;
}

void clearJournal()
{
    std::lock_guard<std::mutex> lock(gMutex);
    gJournal.clear();
}

std::string hex(uint32_t v)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

void setHandler(uint32_t id, Handler handler)
{
    std::lock_guard<std::mutex> lock(gMutex);
    gHandlers[id] = std::move(handler);
}

void setCustomPluginFactory(PluginFactory factory)
{
    std::lock_guard<std::mutex> lock(gMutex);
    gPluginFactory = std::move(factory);
}

void setStartStatus(uint32_t id, DM_Status status)
{
    std::lock_guard<std::mutex> lock(gMutex);
    gStartStatus[id] = status;
}

// The journal and the custom plug-in factory are kept.
void resetServices()
{
    std::lock_guard<std::mutex> lock(gMutex);
    gHandlers.clear();
    gStartStatus.clear();
}

// The cast holds just for plug-ins that standInServicePlugin made as a TestService; the DM server
// plug-in is not one.
uint32_t serviceId(PPMS_IPlugin *plugin) { return static_cast<TestService *>(plugin)->id; }

void adaptorInit() { DMClientAdaptor_init(); }
void adaptorUninit() { DMClientAdaptor_uninit(); }

std::string commandOutput(const std::string &cmd)
{
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    // fgets reads at most 511 characters, so a longer line arrives in pieces that are joined here.
    // A failed popen gives an empty string.
    while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr)
        out += buf;
    if (p != nullptr)
        pclose(p);
    return out;
}

namespace {

// Roots made by this process, removed when it exits normally (a failed
// assertion included), so that a test that stops early leaves nothing in
// /tmp. Forked children inherit the list; only the maker removes.
struct MadeRoots {
    pid_t owner = getpid();
    std::vector<std::string> dirs;
};

MadeRoots &madeRoots()
{
    // Allocated once and not destroyed, so the list is still valid when the exit handler,
    // registered in the same step, walks it.
    static MadeRoots *roots = [] {
        auto *made = new MadeRoots;
        std::atexit([] {
            MadeRoots &r = madeRoots();
            if (getpid() != r.owner)
                return;
            for (const std::string &d : r.dirs)
                removeTree(d);
        });
        return made;
    }();
    return *roots;
}

} // namespace

std::string makeRoot(const char *base)
{
    std::string tmpl = std::string(base) + "/dm-pms-XXXXXX";
    char *dir = mkdtemp(&tmpl[0]);
    if (dir == nullptr)
        std::abort();
    std::string root = dir;
    madeRoots().dirs.push_back(root);
    setenv("ANDROIDHOST_ROOT", root.c_str(), 1);
    return root;
}

// FTW_DEPTH visits a folder after its contents, so that remove finds it empty; FTW_PHYS keeps the
// walk from following links out of the tree.
void removeTree(const std::string &path)
{
    nftw(
        path.c_str(),
        [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::string sqliteCli(const std::string &db, const std::string &args)
{
    // Single quotes keep the shell from reading the path; a quote inside closes, escapes and
    // reopens, so a'b becomes 'a'\''b'. args goes in unquoted.
    std::string quoted = "'";
    for (char c : db)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    std::string cmd = "sqlite3 " + quoted + "' " + args + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr)
        out += buf;
    if (p != nullptr)
        pclose(p);
    return out;
}

} // namespace dmtest
