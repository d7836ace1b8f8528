// The engine record, and the steps and helpers its pieces share: the loops,
// the plug-in records, dispatch, the answers and the event side.
#pragma once

#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "PDS_IME.h"
#include "PUtil_HashMap.h"

namespace pds_me {

constexpr uint32_t kAllSlots = 0x3ffu;
constexpr uint32_t kWholeNodeBits = PDS_ME_PROP_VALUE | PDS_ME_PROP_FORMAT;

// A snapshot of a node's children; most nodes have a few, so those need no
// allocation.
class Kids {
public:
    void clear()
    {
        count_ = 0;
        more_.clear();
    }
    void push_back(PDS_IMENode *n)
    {
        if (count_ < kInline && more_.empty()) {
            inline_[count_++] = n;
            return;
        }
        if (more_.empty())
            more_.assign(inline_, inline_ + count_);
        more_.push_back(n);
        ++count_;
    }
    // Room for n at once, so that a wide node's list grows no step at a time.
    void reserve(size_t n)
    {
        if (n > kInline)
            more_.reserve(n);
    }
    bool empty() const { return count_ == 0; }
    PDS_IMENode *operator[](size_t i) const { return begin()[i]; }
    PDS_IMENode *const *begin() const { return more_.empty() ? inline_ : more_.data(); }
    PDS_IMENode *const *end() const { return begin() + count_; }

private:
    static constexpr size_t kInline = 8;
    PDS_IMENode *inline_[kInline];
    size_t count_ = 0;
    std::vector<PDS_IMENode *> more_;
};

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

// A wide description's children by name, each name measured and hashed
// once per command list, so that a lookup reads the asked name once and
// compares only a name of its length and hash.
struct DescIndex {
    struct Entry {
        const PLang_UChar *name;
        uint32_t length, hash;
        PDS_VP_DMDFNode *node;
    };
    std::vector<Entry> entries;  // named children, the first of each name
    std::vector<uint32_t> slots; // entry + 1 by hash, 0 empty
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
    // The wide description last looked in, and its index (nodes of the map
    // keep their place): its children are asked one after the other.
    PDS_VP_DMDFNode *lastDesc = nullptr;
    pds_me::DescIndex *lastIndex = nullptr;
    // Descriptions change only when a plug-in is bound or asked for anything
    // but a Get; between such calls the description found for a request node
    // of a Get is kept with the node. A new epoch, unique among engines, at
    // each of them.
    uint64_t descEpoch = 0;
    std::unordered_map<PDS_IMENode *, std::unordered_map<std::u16string_view, PDS_IMENode *>> nodeIndex;
};

namespace pds_me {

std::u16string str(const PLang_UChar *s);
bool same(const PLang_UChar *a, const PLang_UChar *b);
std::u16string_view view(const PLang_UChar *s);
bool isBinding(PDS_VP_DMDFNode *d);
uint32_t bindingId(PDS_VP_DMDFNode *d);
// By name, else the last Dynamic child; null when neither exists. Wide
// descriptions are indexed once per command list.
PDS_VP_DMDFNode *childDescription(PDS_IME *me, PDS_VP_DMDFNode *d, const PLang_UChar *name);
// The same for the child c of a request node described by d: what a Get
// found is kept with c for the rest of the epoch.
PDS_VP_DMDFNode *childDescriptionOf(PDS_IME *me, PDS_VP_DMDFNode *d, PDS_IMENode *c);
PDS_VP_DMDFNode *keptDescription(PDS_IMENode *n, const PDS_VP_DMDFNode *parent, uint64_t epoch);
void keepDescription(PDS_IMENode *n, const PDS_VP_DMDFNode *parent, uint64_t epoch, PDS_VP_DMDFNode *found);
// Before anything that may change descriptions.
void newDescEpoch(PDS_IME *me);
bool hasChildDescriptions(PDS_VP_DMDFNode *d);
const char *formatName(uint32_t code);
std::u16string ascii(const char *s);
void children(PDS_IMENode *n, Kids &out, bool attachedToo);
PDS_IMENode *namedChild(PDS_IMENode *n, const PLang_UChar *name, bool attachedToo);
uint32_t slotOf(uint32_t bit);
DM_Status ensureStatuses(PDS_IMENode *n);
void moveValue(PDS_IMENode *to, PDS_IMENode *from);
void setAll(PDS_IMENode *n, uint32_t status);
void failGroup(PDS_IME *me);
PDS_MECommand *listAt(PUtil_ArrayList *l, uint32_t i);
void destroyPlugin(PDS_IDMPlugin *p);
// The plug-in records, walked in the map's own links: nothing is allocated,
// so ending a list or giving one up cannot run out of memory.
class Records {
public:
    explicit Records(PUtil_HashMap *map) : map_(map) {}
    class It {
    public:
        It(PUtil_HashMap *map, uint32_t bucket, PUtil_HashMapEntry *e) : map_(map), bucket_(bucket), e_(e) { settle(); }
        PluginRecord *operator*() const { return static_cast<PluginRecord *>(e_->value); }
        It &operator++()
        {
            e_ = e_->next;
            if (e_ == nullptr)
                ++bucket_;
            settle();
            return *this;
        }
        bool operator!=(const It &o) const { return e_ != o.e_; }

    private:
        void settle()
        {
            while (e_ == nullptr && map_ != nullptr && bucket_ < map_->bucketCount)
                if ((e_ = map_->buckets[bucket_]) == nullptr)
                    ++bucket_;
        }
        PUtil_HashMap *map_;
        uint32_t bucket_;
        PUtil_HashMapEntry *e_;
    };
    It begin() const { return It(map_, 0, nullptr); }
    It end() const { return It(nullptr, 0, nullptr); }

private:
    PUtil_HashMap *map_;
};
inline Records records(PDS_IME *me) { return Records(me->pluginMap); }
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
// Plug-in records.
DM_Status answerFromDescription(PDS_IME *me, PDS_IMENode *n, PDS_VP_DMDFNode *d);
void takeHandled(PDS_IME *me, PDS_IMENode *n);
DM_Status walk(PDS_IME *me, PDS_IMENode *req, PDS_VP_DMDFNode *d);
// Dispatch.
DM_Status startCommand(PDS_IME *me, PDS_MECommand *c);
bool batchable(PDS_IME *me, PDS_MECommand *cur, PDS_MECommand *next, bool inAtomicLoop);
// Expansion and merge of the answers.
bool expandCurrent(PDS_IME *me, PDS_MECommand *c);
DM_Status mergeAnswers(PDS_IME *me, PluginRecord *r, PDS_IMENode *served, PDS_VP_DMDFNode *d);
// Event side.
DM_Status sendAlert(PDS_IME *me, PDS_MECommand *c);
void alertAbortCheck(PDS_IME *me);
// Out of memory in the middle of a command list: the list is given up and
// handed back answered (see PDS_IME.cpp); the engine takes the next one.
void giveUpList(PDS_IME *me) noexcept;
void finishList(PDS_IME *me);
// The boundary of an entry that runs the command list.
template <typename Body> DM_Status guarded(PDS_IME *me, Body &&body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        giveUpList(me);
        return 1;
    }
}

} // namespace pds_me
