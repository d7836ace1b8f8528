// The engine record and the steps its event side shares with the loops.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "PDS_IME.h"
#include "PUtil_HashMap.h"

namespace pds_me {

struct PluginRecord {
    PDS_IDMPlugin *plugin = nullptr;
    uint32_t cmdType = 0;
    uint8_t atomicStarted = 0;
    PDS_VP_PluginDescriptor *descriptor = nullptr;
    PDS_IMENode *subTree = nullptr;
    std::vector<PDS_IMENode *> merged;
    // Nodes of other requests merged into a node of the sub-tree: they take
    // its answers.
    std::unordered_map<PDS_IMENode *, std::vector<PDS_IMENode *>> twins;
    PDS_IMENode *waiting = nullptr;
    std::vector<PDS_IMENode *> waitingMerged;
    std::unordered_map<PDS_IMENode *, std::vector<PDS_IMENode *>> waitingTwins;
    PDS_IMENode *parked = nullptr; // the sub-tree while an existence check runs
    PLang_UString key = nullptr;
    uint32_t handle = 0; // given out on request; 0 none yet
};

struct DescIndex {
    std::unordered_map<std::u16string_view, PDS_VP_DMDFNode *> byName; // views of the descriptions' names
    PDS_VP_DMDFNode *dynamic = nullptr;
};

} // namespace pds_me

struct PDS_IME {
    PLang_UString serverId = nullptr;
    PDS_ISecMgr *secMgr = nullptr;
    PDS_IME_Callback callback = nullptr;
    PDS_IME_MgmtTree *tree = nullptr;
    PUtil_HashMap *pluginMap = nullptr;
    PUtil_ArrayList *commands = nullptr;
    PDS_MECommand *current = nullptr;
    uint32_t curIndex = 0;
    PDS_MECommand *group = nullptr;
    uint32_t groupNext = 0;
    PDS_IMENode *checkNode = nullptr;
    PDS_IMENode *checkRoot = nullptr;
    PDS_IMENode *checkLeaf = nullptr;
    pds_me::PluginRecord *checkRecord = nullptr;
    std::vector<std::u16string> uriStack;
    uint16_t uriDepth = 0;
    void *dmService = nullptr;
    void *callbackArg = nullptr;
    pds_me::PluginRecord *served = nullptr;
    pds_me::PluginRecord *seqFirstRecord = nullptr;
    void *pluginMgr = nullptr;
    uint32_t lastAlertType = 0;
    uint32_t cmdType = 0;
    uint8_t inSequence = 0, inAtomic = 0, groupFailed = 0, suspended = 0, checkRunning = 0, wholeNode = 0,
            batching = 0, userAbort = 0, seqSpans = 0, expanding = 0, stopRequested = 0, alertSent = 0,
            waitingForUser = 0, reboot = 0, pluginMgrLooked = 0;
    // Nodes whose existence a plug-in confirmed during this command list, so
    // that processing a command again does not ask once more.
    std::vector<std::u16string> verifiedUris;
    std::u16string checkUri;
    std::unordered_map<PDS_VP_DMDFNode *, pds_me::DescIndex> descIndex;
    std::unordered_map<PDS_IMENode *, std::unordered_map<std::u16string_view, PDS_IMENode *>> nodeIndex;
};

namespace pds_me {

void setAll(PDS_IMENode *n, uint32_t status);
void failGroup(PDS_IME *me);
PDS_MECommand *listAt(PUtil_ArrayList *l, uint32_t i);
void destroyPlugin(PDS_IDMPlugin *p);
std::vector<PluginRecord *> records(PDS_IME *me);
void dropRecords(PDS_IME *me);
void clearRecordTrees(PluginRecord *r);
void markNotExecuted(PDS_IME *me, PDS_MECommand *c);
void markUpToCurrent(PDS_IME *me);
void setAlertResult(PDS_IME *me, PDS_MECommand *c, uint32_t kind, uint32_t alertType);
DM_Status dispatch(PDS_IME *me);
DM_Status endAtomic(PDS_IME *me);
void finishGroup(PDS_IME *me);
DM_Status runLoop(PDS_IME *me);
DM_Status continueAfterPlugin(PDS_IME *me);
DM_Status runSequenceOn(PDS_IME *me);
// Event side.
DM_Status sendAlert(PDS_IME *me, PDS_MECommand *c);
void alertAbortCheck(PDS_IME *me);

} // namespace pds_me
