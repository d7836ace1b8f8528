// Recording stand-ins for the management engine's later neighbours: the
// security manager (answers set per test, in me_secmgr_double.cpp, which
// tests of the real one leave out), the static tree with its mount
// points, the device information, the watchdog, the DM server service's
// sendSvcData, and test management-object plug-ins made by the test Custom
// module. Each is replaced when its component lands.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "PDS_IME.h"
#include "PDS_ISyncMsg.h"

namespace metest {

// One line per call, e.g. "acl validate 16 ./DevInfo/Mod", "begin atomic",
// "end atomic 0", "kick", "svc 2028 0x700b 7 0".
std::vector<std::string> &journal();
bool journalHas(const std::string &line);

// Security manager answers by node URI (validateACL) and a few switches.
struct SecAnswers {
    std::map<std::string, uint32_t> validate; // URI -> status
    uint32_t getAcl = 0;
    uint32_t updateAcl = 0;
    uint32_t create = 0;
    bool quiet = false; // no journal lines for ACL checks
};
SecAnswers &sec();

// Application events sent through sendSvcData: id and the alert code of a
// user-interaction event (0 otherwise).
struct SentEvent {
    uint32_t type;
    uint32_t id;
    uint32_t sequence;
    uintptr_t word0;
    uint32_t alertCode;
    std::string defaultResponse; // "-" when none
    std::u16string displayText;
};
std::vector<SentEvent> &sent();
// Makes PDS_DMSvrSvc_sendSvcData fail the way the framework does.
bool &sendFails();

// A test plug-in: its descriptor tree is given by the test; it answers
// every pending bit 200 and a Get value "v:<name>", unless the node's name is
// listed in fail (status per name); existence checks answer 200 unless the
// name is in gone.
struct PluginScript {
    PDS_VP_DMDFNode *root = nullptr;
    DM_Status startStatus = 0;
    std::map<std::string, uint32_t> fail;
    std::set<std::string> gone;
    std::map<std::string, std::string> values; // Get answers other than "v:<name>"
    std::map<std::string, std::string> formats; // Format answers, by node name
    bool quiet = false;                          // requests() not kept
    bool leaveAcl = false; // the ACL bit left to the engine, as a plug-in on the base does
    // Called with each request before it is answered.
    std::function<void(uint32_t type, PDS_IMENode *tree)> onRequest;
    bool continues = false; // answers through PDS_IDMSession_continue, as a real plug-in
    bool takeHandle = false; // asks the engine for its handle in each request
};
// What plug-ins with takeHandle saw: the handle, and whether the engine then
// gave the plug-in itself back for it.
struct HandleSeen {
    uint32_t handle;
    bool foundItself;
};
std::vector<HandleSeen> &handles();
void setPlugin(uint32_t classId, const PluginScript &script);
// The requests plug-ins received: "<id> <type> <uri>: <leaf uri>=<bits>,..".
std::vector<std::string> &requests();
int livePlugins();

// Descriptions built for a test, freed by reset().
PDS_VP_DMDFNode *desc(const char *name, uint32_t access, uint32_t format, std::vector<PDS_VP_DMDFNode *> kids = {},
                      uint32_t scope = 0, const char *type = "text/plain", uint32_t occurrence = 0);

void reset();

// Called around each stand-in's body when set: an allocation-failure test
// leaves the stand-ins' own bookkeeping out of its count, as they stand for
// other components.
struct DoubleHooks {
    int (*enter)() = nullptr;
    void (*leave)(int) = nullptr;
};
DoubleHooks &doubleHooks();
class DoubleScope {
public:
    DoubleScope();
    ~DoubleScope();
    DoubleScope(const DoubleScope &) = delete;
    DoubleScope &operator=(const DoubleScope &) = delete;

private:
    int state_;
};

// A request tree "." with the given leaves (URIs from "./") and bits.
PDS_IMENode *requestTree(const std::vector<std::pair<std::string, uint32_t>> &leaves);
PDS_IMENode *find(PDS_IMENode *root, const std::string &uri);
uint32_t status(PDS_IMENode *root, const std::string &uri, uint32_t bit);
std::string text(const PLang_UChar *s);

} // namespace metest

namespace metest {

// The session: each call is journalled ("session complete <auth> <abort>",
// "session abort <reason>", "session state <state> <status>", "session mgmt",
// "session reboot"); a completed reply is kept, the received message freed.
PDS_ISyncMsg *takeReply();
// A server message read from XML by the SyncML reader; null when it does not read.
PDS_ISyncMsg *parseXml(const uint8_t *bytes, size_t size);

} // namespace metest
