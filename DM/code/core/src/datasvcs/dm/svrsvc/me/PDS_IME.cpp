#include "PDS_IME.h"
#include "PDS_IMEInternal.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

#include "MHA_ILogger.h"
#include "PDS_DMPluginBase.h"
#include "PLang_Charset.h"
#include "PLang_UString.h"
#include "PPMS_Framework.h"
#include "PUtil_HashMap.h"

using namespace pds_me;

namespace {

constexpr uint32_t kAllSlots = 0x3ffu;
constexpr uint32_t kWholeNodeBits = PDS_ME_PROP_VALUE | PDS_ME_PROP_FORMAT;

std::u16string str(const PLang_UChar *s)
{
    return s == nullptr ? std::u16string() : std::u16string(reinterpret_cast<const char16_t *>(s));
}

bool same(const PLang_UChar *a, const PLang_UChar *b)
{
    if (a == nullptr || b == nullptr)
        return false;
    while (*a != 0 && *a == *b)
        ++a, ++b;
    return *a == *b;
}

std::u16string_view view(const PLang_UChar *s)
{
    return s == nullptr ? std::u16string_view() : std::u16string_view(reinterpret_cast<const char16_t *>(s));
}

bool isBinding(PDS_VP_DMDFNode *d)
{
    return d != nullptr && d->children != nullptr &&
           reinterpret_cast<PDS_ME_PluginBinding *>(d->children)->mark == PDS_ME_BINDING_MARK;
}

uint32_t bindingId(PDS_VP_DMDFNode *d) { return reinterpret_cast<PDS_ME_PluginBinding *>(d->children)->classId; }

// By name, else the last Dynamic child; null when neither exists. Wide
// descriptions are indexed once per command list.
PDS_VP_DMDFNode *childDescription(PDS_IME *me, PDS_VP_DMDFNode *d, const PLang_UChar *name)
{
    if (d == nullptr || d->children == nullptr || isBinding(d))
        return nullptr;
    auto it = me->descIndex.find(d);
    if (it == me->descIndex.end()) {
        size_t count = 0;
        while (d->children[count] != nullptr)
            ++count;
        if (count > 8) {
            DescIndex index;
            for (size_t i = 0; i < count; ++i) {
                PDS_VP_DMDFNode *c = d->children[i];
                if (c->name != nullptr)
                    index.byName.emplace(view(c->name), c);
                if (c->scope == PDS_ME_SCOPE_DYNAMIC)
                    index.dynamic = c;
            }
            it = me->descIndex.emplace(d, std::move(index)).first;
        }
    }
    if (it != me->descIndex.end()) {
        auto found = it->second.byName.find(view(name));
        return found != it->second.byName.end() ? found->second : it->second.dynamic;
    }
    PDS_VP_DMDFNode *dynamic = nullptr;
    for (PDS_VP_DMDFNode **c = d->children; *c != nullptr; ++c) {
        if (same((*c)->name, name))
            return *c;
        if ((*c)->scope == PDS_ME_SCOPE_DYNAMIC)
            dynamic = *c;
    }
    return dynamic;
}

bool hasChildDescriptions(PDS_VP_DMDFNode *d) { return d != nullptr && d->children != nullptr && !isBinding(d) && *d->children != nullptr; }

const char *formatName(uint32_t code) { return PDS_DMPluginBase_formatName(code); }

std::u16string ascii(const char *s) { return std::u16string(s, s + strlen(s)); }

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

void children(PDS_IMENode *n, Kids &out, bool attachedToo)
{
    out.clear();
    if (n == nullptr)
        return;
    out.reserve((n->children != nullptr ? n->children->size : 0) +
                (attachedToo && n->attached != nullptr ? n->attached->size : 0));
    // Straight through the list's links: its cursor may be in use.
    for (PUtil_LinkNode *l = n->children != nullptr ? n->children->head : nullptr; l != nullptr; l = l->next)
        if (l->element != nullptr)
            out.push_back(static_cast<PDS_IMENode *>(l->element));
    if (attachedToo && n->attached != nullptr)
        for (uint32_t i = 0; i < n->attached->size; ++i)
            out.push_back(static_cast<PDS_IMENode *>(n->attached->items[i]));
}

PDS_IMENode *namedChild(PDS_IMENode *n, const PLang_UChar *name, bool attachedToo)
{
    for (PUtil_LinkNode *l = n->children != nullptr ? n->children->head : nullptr; l != nullptr; l = l->next)
        if (l->element != nullptr && same(static_cast<PDS_IMENode *>(l->element)->name, name))
            return static_cast<PDS_IMENode *>(l->element);
    for (uint32_t i = 0; attachedToo && n->attached != nullptr && i < n->attached->size; ++i)
        if (same(static_cast<PDS_IMENode *>(n->attached->items[i])->name, name))
            return static_cast<PDS_IMENode *>(n->attached->items[i]);
    return nullptr;
}

uint32_t slotOf(uint32_t bit)
{
    for (uint32_t i = 0; i < PDS_ME_STATUS_SLOTS; ++i)
        if (bit == (1u << i))
            return i;
    return 0;
}

DM_Status ensureStatuses(PDS_IMENode *n)
{
    uint32_t flags = n->propertyFlags;
    DM_Status st = PDS_IMENode_setCommandStatus(n, 0, 0, 0);
    n->propertyFlags = flags;
    return st;
}

void moveValue(PDS_IMENode *to, PDS_IMENode *from)
{
    if (!to->valueBorrowed)
        free(to->value);
    to->value = from->value;
    to->valueSize = from->valueSize;
    to->valueBorrowed = from->valueBorrowed;
    from->value = nullptr;
    from->valueSize = 0;
}

} // namespace

namespace pds_me {

void setAll(PDS_IMENode *n, uint32_t status) { PDS_IMENode_setCommandStatus(n, kAllSlots, status, 1); }

void failGroup(PDS_IME *me)
{
    if (me->inAtomic)
        me->groupFailed = 1;
}

PDS_MECommand *listAt(PUtil_ArrayList *l, uint32_t i)
{
    return l != nullptr && i < l->size ? static_cast<PDS_MECommand *>(l->items[i]) : nullptr;
}

void destroyPlugin(PDS_IDMPlugin *p)
{
    auto destroy = DM_PBASE_SLOT(p, PDS_DMPLUGIN_SLOT_DESTROY, PDS_DMPlugin_DestroyFn);
    if (destroy != nullptr)
        destroy(p);
    else
        DM_PBase_Object_destoryInsSelf(p);
}

std::vector<PluginRecord *> records(PDS_IME *me)
{
    std::vector<PluginRecord *> out;
    if (me->pluginMap == nullptr)
        return out;
    for (uint32_t b = 0; b < me->pluginMap->bucketCount; ++b)
        for (PUtil_HashMapEntry *e = me->pluginMap->buckets[b]; e != nullptr; e = e->next)
            out.push_back(static_cast<PluginRecord *>(e->value));
    return out;
}

// Plug-ins are destroyed at the end of each command list.
void dropRecords(PDS_IME *me)
{
    for (PluginRecord *r : records(me)) {
        destroyPlugin(r->plugin);
        PLang_UString_destoryUString(r->key);
        delete r;
    }
    if (me->pluginMap != nullptr)
        PUtil_HashMap_removeAll(me->pluginMap);
}

void clearRecordTrees(PluginRecord *r)
{
    r->subTree = nullptr;
    r->waiting = nullptr;
    r->merged.clear();
    r->twins.clear();
    r->waitingMerged.clear();
    r->waitingTwins.clear();
}

// Every command up to the current one, or the whole group, not executed.
void markNotExecuted(PDS_IME *me, PDS_MECommand *c)
{
    if (c == nullptr)
        return;
    if (c->type == PDS_ME_CMD_ATOMIC || c->type == PDS_ME_CMD_SEQUENCE) {
        c->status = c->type == PDS_ME_CMD_ATOMIC ? 215 : 500;
        for (uint32_t i = 0; c->subCommands != nullptr && i < c->subCommands->size; ++i) {
            PDS_MECommand *s = listAt(c->subCommands, i);
            if (s->type == PDS_ME_CMD_ALERT)
                markNotExecuted(me, s);
            else if (s->payload != nullptr && !s->handled)
                setAll(static_cast<PDS_IMENode *>(s->payload), 215);
        }
    } else if (c->type == PDS_ME_CMD_ALERT) {
        if (!c->handled)
            setAlertResult(me, c, PDS_ME_ANSWER_NOT_EXECUTED, me->lastAlertType);
    } else if (c->payload != nullptr) {
        PDS_DMAdaptor_kickDog();
        setAll(static_cast<PDS_IMENode *>(c->payload), 215);
    }
    c->handled = 1;
}

void markUpToCurrent(PDS_IME *me)
{
    for (uint32_t i = 0; me->curIndex != UINT32_MAX && i <= me->curIndex && i < me->commands->size; ++i) {
        PDS_MECommand *c = listAt(me->commands, i);
        if (!c->handled)
            markNotExecuted(me, c);
    }
}

void setAlertResult(PDS_IME *me, PDS_MECommand *c, uint32_t kind, uint32_t alertType)
{
    (void)me;
    if (c->payload != nullptr && !c->handled)
        PDS_ME_freeUserAlertEvent(static_cast<PPMS_SvrSvcEvent *>(c->payload));
    else if (c->payload != nullptr)
        PDS_ME_freeAlertResult(static_cast<PDS_MEAlertResult *>(c->payload));
    auto *r = static_cast<PDS_MEAlertResult *>(calloc(1, sizeof(PDS_MEAlertResult)));
    if (r != nullptr) {
        r->alertCode = alertType;
        r->kind = kind;
    }
    c->payload = r;
    c->handled = 1;
}

} // namespace pds_me

namespace {

// ---- answering interior nodes from their descriptions ----

DM_Status answerFromDescription(PDS_IME *me, PDS_IMENode *n, PDS_VP_DMDFNode *d)
{
    if ((d->accessType & me->cmdType) == 0) {
        setAll(n, 405);
        failGroup(me);
        return 0;
    }
    DM_Status acl = PDS_ISecMgr_validateACL(me->secMgr, me->serverId, me->cmdType, n, d);
    if (acl != 0) {
        PDS_IMENode_setCommandStatus(n, kAllSlots, acl, 0);
        failGroup(me);
        return 0;
    }
    auto answer = [&](uint32_t bit, bool ok, uint32_t good) {
        if ((n->propertyFlags & bit) == 0)
            return;
        PDS_IMENode_setCommandStatus(n, bit, ok ? good : 403, 0);
        if (!ok || good == 403)
            failGroup(me);
    };
    PDS_IMEProp *props = nullptr;
    bool havePropsRecord = PDS_IMENode_getRTProperties(n, &props) == 0;
    if (n->propertyFlags & PDS_ME_PROP_VALUE) {
        std::string joined;
        for (PDS_VP_DMDFNode **c = isBinding(d) ? nullptr : d->children; c != nullptr && *c != nullptr; ++c) {
            if (!joined.empty())
                joined += '/';
            PLang_Char *bytes = nullptr;
            uint32_t len = 0;
            uint32_t nameLen = 0;
            PLang_UString_length((*c)->name, &nameLen);
            if (PLang_UString_getBytes((*c)->name, nameLen, PLANG_CHARSET_UTF8, &bytes, &len) == 0 && bytes != nullptr) {
                joined.append(reinterpret_cast<char *>(bytes), len);
                free(bytes);
            }
        }
        auto *value = static_cast<uint8_t *>(malloc(joined.size() + 1));
        if (value != nullptr) {
            memcpy(value, joined.c_str(), joined.size() + 1);
            if (!n->valueBorrowed)
                free(n->value);
            PDS_IMENode_setNodeValue(n, value, static_cast<uint32_t>(joined.size()), 0);
        }
        answer(PDS_ME_PROP_VALUE, value != nullptr, 200);
    }
    if (n->propertyFlags & PDS_ME_PROP_FORMAT) {
        std::u16string f = ascii(formatName(d->format));
        answer(PDS_ME_PROP_FORMAT,
               havePropsRecord && PDS_IMEProp_setFormatProperty(props, reinterpret_cast<const PLang_UChar *>(f.c_str())) == 0,
               200);
    }
    answer(PDS_ME_PROP_SIZE, true, 406);
    if (n->propertyFlags & PDS_ME_PROP_NAME)
        answer(PDS_ME_PROP_NAME, havePropsRecord && PDS_IMEProp_setNameProperty(props, n->name) == 0, 200);
    if (n->propertyFlags & PDS_ME_PROP_TYPE) {
        if (havePropsRecord && d->type != nullptr)
            PDS_IMEProp_setTypeProperty(props, d->type);
        answer(PDS_ME_PROP_TYPE, true, 200);
    }
    answer(PDS_ME_PROP_TITLE, true, 406);
    answer(PDS_ME_PROP_TSTAMP, true, 406);
    answer(PDS_ME_PROP_VERNO, true, 406);
    if (n->propertyFlags & PDS_ME_PROP_ACL)
        answer(PDS_ME_PROP_ACL, PDS_ISecMgr_getACLValue(me->secMgr, n) == 0, 200);
    return 0;
}

void takeHandled(PDS_IME *me, PDS_IMENode *n)
{
    n->handledProperties = n->propertyFlags;
    if (me->wholeNode)
        n->handledProperties = (n->handledProperties | kWholeNodeBits) & ~PDS_ME_PROP_SIZE;
    if (me->wholeNode)
        n->propertyFlags = n->handledProperties;
}

// ---- plug-in records ----

DM_Status hashName(const void *key, uint32_t *hash)
{
    uint32_t h = 0;
    for (auto *p = static_cast<const PLang_UChar *>(key); p != nullptr && *p != 0; ++p)
        h = h * 31u + *p;
    *hash = h;
    return 0;
}
int32_t equalNames(const void *a, const void *b)
{
    return same(static_cast<const PLang_UChar *>(a), static_cast<const PLang_UChar *>(b)) ? 1 : 0;
}

// The record of the mount point child: found in the map, or made (query,
// descriptor, start) and put there. Null with the failing status.
PluginRecord *recordFor(PDS_IME *me, PDS_IMENode *child, PDS_VP_DMDFNode *d, DM_Status *status)
{
    *status = 0;
    if (me->pluginMap != nullptr) {
        void *found = nullptr;
        if (PUtil_HashMap_get(me->pluginMap, child->name, &found) == 0 && found != nullptr)
            return static_cast<PluginRecord *>(found);
    }
    if (!me->pluginMgrLooked) {
        PPMS_IPluginContext *ctx = nullptr;
        if (DM_PPMS_IPluginContext_getContext(&ctx) == 0 && ctx != nullptr)
            DM_PPMS_IPluginContext_getManager(ctx, 1, &me->pluginMgr);
        me->pluginMgrLooked = 1;
    }
    PPMS_IPlugin *plugin = nullptr;
    *status = PPMS_IPluginMgr_queryPlugin(me->pluginMgr, bindingId(d), &plugin);
    if (*status != 0 || plugin == nullptr) {
        if (*status == 0)
            *status = 1;
        return nullptr;
    }
    auto getDesc = DM_PBASE_SLOT(plugin, PDS_DMPLUGIN_SLOT_GET_DESCRIPTOR, PDS_DMPlugin_GetDescriptorFn);
    auto start = DM_PBASE_SLOT(plugin, PDS_DMPLUGIN_SLOT_START_MGMT_OP, PDS_DMPlugin_StartMgmtOpFn);
    PDS_VP_PluginDescriptor *desc = nullptr;
    *status = getDesc == nullptr ? 1 : getDesc(plugin, &desc);
    if (*status == 0 && (desc == nullptr || desc->root == nullptr))
        *status = 1;
    if (*status == 0)
        *status = start == nullptr ? 1 : start(plugin, me);
    if (*status == 0 && me->pluginMap == nullptr)
        *status = PUtil_HashMap_createHashMap(5, 80, equalNames, hashName, nullptr, &me->pluginMap);
    PluginRecord *r = nullptr;
    PLang_UString key = nullptr;
    if (*status == 0) {
        r = new (std::nothrow) PluginRecord();
        uint32_t len = 0;
        PLang_UString_length(child->name, &len);
        if (r == nullptr || PLang_UString_copy(child->name, len, &key) != 0)
            *status = 1;
    }
    if (*status == 0) {
        r->plugin = plugin;
        r->descriptor = desc;
        r->key = key;
        *status = PUtil_HashMap_put(me->pluginMap, key, r);
    }
    if (*status != 0) {
        delete r;
        PLang_UString_destoryUString(key);
        destroyPlugin(plugin);
        return nullptr;
    }
    return r;
}

bool answeredAny(PDS_IMENode *n, uint32_t bits)
{
    for (uint32_t i = 0; n->statuses != nullptr && i < PDS_ME_STATUS_SLOTS; ++i)
        if ((bits & (1u << i)) && n->statuses[i] != 0)
            return true;
    return false;
}

bool pendingBelow(PDS_IMENode *n)
{
    if (n->propertyFlags != 0)
        return true;
    Kids cs;
    children(n, cs, false);
    for (PDS_IMENode *c : cs)
        if (pendingBelow(c))
            return true;
    return false;
}

// A node that holds an answer already must not take another command's bits.
// A child of a queued node by name: wide nodes through an index kept while
// requests are merged into them.
PDS_IMENode *queuedChild(PDS_IME *me, PDS_IMENode *q, const PLang_UChar *name)
{
    size_t wide = (q->children != nullptr ? q->children->size : 0) + (q->attached != nullptr ? q->attached->size : 0);
    if (wide <= 8)
        return namedChild(q, name, true);
    auto it = me->nodeIndex.find(q);
    if (it == me->nodeIndex.end()) {
        std::unordered_map<std::u16string_view, PDS_IMENode *> index;
        Kids cs;
        children(q, cs, true);
        for (PDS_IMENode *c : cs)
            index.emplace(view(c->name), c);
        it = me->nodeIndex.emplace(q, std::move(index)).first;
    }
    auto found = it->second.find(view(name));
    return found == it->second.end() ? nullptr : found->second;
}

bool overlaps(PDS_IME *me, PDS_IMENode *queued, PDS_IMENode *fresh)
{
    if (((queued->propertyFlags | queued->handledProperties) & fresh->propertyFlags) ||
        answeredAny(queued, fresh->propertyFlags))
        return true;
    Kids cs;
    children(fresh, cs, false);
    for (PDS_IMENode *c : cs) {
        PDS_IMENode *q = queuedChild(me, queued, c->name);
        if (q != nullptr && overlaps(me, q, c))
            return true;
    }
    return false;
}

using Twins = std::unordered_map<PDS_IMENode *, std::vector<PDS_IMENode *>>;

void mergeInto(PDS_IME *me, Twins &twins, PDS_IMENode *queued, PDS_IMENode *fresh)
{
    twins[queued].push_back(fresh);
    if (fresh->propertyFlags != 0) {
        if (me->cmdType == PDS_ME_CMD_REPLACE) {
            PDS_IMEProp *fp = nullptr, *qp = nullptr;
            if (PDS_IMENode_getRTProperties(fresh, &fp) == 0 && PDS_IMENode_getRTProperties(queued, &qp) == 0 &&
                fp->ACL != nullptr) {
                PLang_UString_destoryUString(qp->ACL);
                qp->ACL = fp->ACL;
                fp->ACL = nullptr;
            }
            if (fresh->propertyFlags & PDS_ME_PROP_VALUE)
                moveValue(queued, fresh);
            PDS_IMENode_setCommandStatus(fresh, PDS_ME_PROP_NAME | PDS_ME_PROP_TITLE, 406, 0);
            PDS_IMENode_setCommandStatus(fresh,
                                         PDS_ME_PROP_FORMAT | PDS_ME_PROP_SIZE | PDS_ME_PROP_TSTAMP | PDS_ME_PROP_TYPE |
                                             PDS_ME_PROP_VERNO,
                                         405, 0);
        }
        if (me->cmdType != PDS_ME_CMD_COPY)
            queued->propertyFlags |= fresh->propertyFlags;
        if (queued->handledProperties == 0)
            queued->mergeMark = 1;
    }
    Kids cs;
    children(fresh, cs, false);
    for (PDS_IMENode *c : cs) {
        PDS_IMENode *q = queuedChild(me, queued, c->name);
        if (q != nullptr) {
            mergeInto(me, twins, q, c);
        } else {
            if (queued->attached == nullptr)
                PUtil_ArrayList_createArrayList(2, nullptr, nullptr, &queued->attached);
            if (queued->attached != nullptr && PUtil_ArrayList_add(queued->attached, c) == 0) {
                auto it = me->nodeIndex.find(queued);
                if (it != me->nodeIndex.end())
                    it->second.emplace(view(c->name), c);
            }
        }
    }
}

void queueChild(PDS_IME *me, PluginRecord *r, PDS_IMENode *child)
{
    for (PDS_IMENode *m : r->merged)
        if (m == child)
            return;
    if (child == r->waiting)
        return;
    for (PDS_IMENode *m : r->waitingMerged)
        if (m == child)
            return;
    if (r->subTree == nullptr) {
        r->subTree = child;
    } else if (r->waiting == nullptr && !overlaps(me, r->subTree, child)) {
        mergeInto(me, r->twins, r->subTree, child);
    } else {
        // Answered with the next dispatch, when it becomes the sub-tree.
        if (r->waiting == nullptr)
            r->waiting = child;
        else
            mergeInto(me, r->waitingTwins, r->waiting, child);
        r->waitingMerged.push_back(child);
        return;
    }
    r->merged.push_back(child);
}

DM_Status validate(PDS_IME *me, PluginRecord *r, PDS_IMENode *n, PDS_VP_DMDFNode *d);
DM_Status walk(PDS_IME *me, PDS_IMENode *req, PDS_VP_DMDFNode *d);

bool verified(PDS_IME *me, const std::u16string &uri)
{
    for (const auto &u : me->verifiedUris)
        if (u == uri)
            return true;
    return false;
}

// Parks the record's work and asks its plug-in whether the innermost pushed
// node exists.
DM_Status startCheck(PDS_IME *me, PDS_IMENode *n)
{
    const std::u16string &uri = me->uriStack.back();
    PDS_IMENode *root = nullptr, *leaf = nullptr;
    DM_Status st = PDS_IMENode_getTree(reinterpret_cast<const PLang_UChar *>(uri.c_str()), &root, &leaf);
    if (st != 0)
        return st;
    PDS_IMENode_setPropertyFlags(leaf, PDS_ME_PROP_EXISTS);
    me->checkRoot = root;
    me->checkLeaf = leaf;
    me->checkNode = n;
    me->checkUri = uri;
    me->checkRunning = 1;
    // Down the static tree to the mount point of the check chain.
    PDS_VP_DMDFNode *d = me->tree->root;
    PDS_IMENode *at = root;
    while (at != nullptr && d != nullptr && !isBinding(d)) {
        Kids cs;
        children(at, cs, false);
        if (cs.empty())
            break;
        at = cs[0];
        d = childDescription(me, d, at->name);
    }
    if (!isBinding(d)) {
        me->checkRunning = 0;
        return 1;
    }
    PluginRecord *rec = recordFor(me, at, d, &st);
    if (rec == nullptr)
        return st;
    rec->parked = rec->subTree;
    rec->subTree = at;
    me->checkRecord = rec;
    me->suspended = 1;
    auto handle = DM_PBASE_SLOT(rec->plugin, PDS_DMPLUGIN_SLOT_HANDLE_REQUEST, PDS_DMPlugin_HandleRequestFn);
    return handle == nullptr ? 1 : handle(rec->plugin, PDS_ME_CMD_GET, at);
}

// True when the answered check found the node.
bool consumeCheck(PDS_IME *me)
{
    uint32_t exists = 0;
    if (me->checkLeaf != nullptr && me->checkLeaf->statuses != nullptr)
        exists = me->checkLeaf->statuses[9];
    if (me->checkRecord != nullptr) {
        me->checkRecord->subTree = me->checkRecord->parked;
        me->checkRecord->parked = nullptr;
    }
    PDS_IMENode_destroyNode(me->checkRoot);
    me->checkRoot = me->checkLeaf = nullptr;
    me->checkNode = nullptr;
    me->checkRecord = nullptr;
    if (exists == 200)
        me->verifiedUris.push_back(me->checkUri);
    return exists == 200;
}

bool mismatch(PDS_IME *me, PDS_IMENode *n, PDS_VP_DMDFNode *d)
{
    if ((n->propertyFlags & PDS_ME_PROP_VALUE) == 0 ||
        (me->cmdType != PDS_ME_CMD_REPLACE && me->cmdType != PDS_ME_CMD_ADD))
        return false;
    std::u16string format = n->props != nullptr && n->props->Format != nullptr ? str(n->props->Format) : u"chr";
    std::u16string type = n->props != nullptr && n->props->Type != nullptr ? str(n->props->Type) : u"";
    if ((n->props == nullptr || n->props->Type == nullptr) && !hasChildDescriptions(d))
        type = u"text/plain";
    bool differs = format != ascii(formatName(d->format)) || type != str(d->type);
    if (!differs)
        return false;
    if (me->cmdType == PDS_ME_CMD_REPLACE)
        return type != u"application/vnd.oma.dd+xml";
    return type != u"text/plain";
}

DM_Status validate(PDS_IME *me, PluginRecord *r, PDS_IMENode *n, PDS_VP_DMDFNode *d)
{
    bool pushed = false;
    if (me->cmdType != PDS_ME_CMD_ADD && !me->checkRunning && !me->expanding &&
        (d->scope == PDS_ME_SCOPE_DYNAMIC || d->occurrence != PDS_ME_OCC_ONE)) {
        me->uriDepth++;
        if (me->uriStack.size() < 20) {
            me->uriStack.push_back(str(n->uri));
            pushed = true;
        }
    }
    auto pop = [&]() {
        if (pushed)
            me->uriStack.pop_back();
        if (me->uriDepth > 0 && (pushed || me->uriDepth > 20))
            me->uriDepth--;
    };
    bool failed = false;
    if (n->propertyFlags != 0 && (me->checkNode == nullptr || me->checkNode == n)) {
        if (me->checkRoot == nullptr && !me->uriStack.empty() && !verified(me, me->uriStack.back())) {
            DM_Status st = startCheck(me, n);
            pop();
            return st;
        }
        if (me->checkRoot != nullptr && !me->checkRunning && me->checkNode == n && !consumeCheck(me)) {
            setAll(n, 404);
            failGroup(me);
            pop();
            return 0;
        }
    }
    if (n->propertyFlags == 0) {
        // Only the addressed nodes answer to the AccessType, formats and ACLs.
    } else if ((d->accessType & me->cmdType) == 0) {
        setAll(n, 405);
        failGroup(me);
        failed = true;
    } else if (mismatch(me, n, d)) {
        setAll(n, 415);
        failGroup(me);
        failed = true;
    }
    if (!failed && n->propertyFlags != 0) {
        DM_Status acl = PDS_ISecMgr_validateACL(me->secMgr, me->serverId, me->cmdType, n, d);
        if (acl != 0) {
            setAll(n, acl);
            failGroup(me);
            failed = true;
        }
    }
    n->handledProperties |= n->propertyFlags;
    if (me->wholeNode && !failed) {
        n->handledProperties |= kWholeNodeBits;
        if (d->format == PDS_ME_FORMAT_NODE)
            n->handledProperties &= ~PDS_ME_PROP_SIZE;
        n->propertyFlags = n->handledProperties;
    }
    DM_Status st = 0;
    Kids cs;
    children(n, cs, false);
    for (PDS_IMENode *c : cs) {
        if (me->groupFailed || me->suspended)
            break;
        PDS_VP_DMDFNode *cd = childDescription(me, d, c->name);
        if (cd == nullptr) {
            setAll(c, 404);
            failGroup(me);
            continue;
        }
        st = validate(me, r, c, cd);
        if (st != 0)
            break;
    }
    pop();
    return st;
}

DM_Status walk(PDS_IME *me, PDS_IMENode *req, PDS_VP_DMDFNode *d)
{
    DM_Status st = 0;
    Kids cs;
    children(req, cs, false);
    for (PDS_IMENode *child : cs) {
        if (me->suspended)
            break;
        PDS_VP_DMDFNode *cd = childDescription(me, d, child->name);
        if (cd == nullptr) {
            setAll(child, 404);
            failGroup(me);
            continue;
        }
        if (isBinding(cd)) {
            PluginRecord *r = recordFor(me, child, cd, &st);
            if (r == nullptr) {
                // Every pending slot answered, so the command gets its Status.
                setAll(child, 500);
                failGroup(me);
                continue;
            }
            if (me->inSequence) {
                if (me->seqFirstRecord == nullptr)
                    me->seqFirstRecord = r;
                else if (!same(me->seqFirstRecord->descriptor->root->name, r->descriptor->root->name))
                    me->seqSpans = 1;
            }
            r->cmdType = me->cmdType;
            me->uriStack.clear();
            me->uriDepth = 0;
            st = validate(me, r, child, r->descriptor->root);
            if (st == 0 && !me->groupFailed && !me->suspended && me->checkRoot == nullptr && pendingBelow(child))
                queueChild(me, r, child);
            if (st != 0 || me->suspended)
                return st;
            continue;
        }
        if (child->propertyFlags != 0) {
            takeHandled(me, child);
            st = answerFromDescription(me, child, cd);
            if (me->inAtomic && me->groupFailed)
                return st;
        }
        st = walk(me, child, cd);
        if (st != 0)
            return st;
    }
    return st;
}

// ---- starting, batching and dispatch ----

DM_Status startCommand(PDS_IME *me, PDS_MECommand *c)
{
    me->cmdType = c->type;
    switch (c->type) {
    case PDS_ME_CMD_ALERT:
        return sendAlert(me, c);
    case PDS_ME_CMD_COPY:
        if (c->payload != nullptr)
            setAll(static_cast<PDS_IMENode *>(c->payload), 406);
        c->handled = 1;
        return 0;
    case PDS_ME_CMD_ATOMIC:
        me->inAtomic = 1;
        me->group = c;
        me->groupNext = 0;
        c->handled = 1;
        return PDS_ISecMgr_beginAtomic(me->secMgr);
    case PDS_ME_CMD_SEQUENCE:
        me->inSequence = 1;
        me->group = c;
        me->groupNext = 0;
        c->handled = 1;
        return 0;
    default:
        break;
    }
    me->wholeNode = c->wholeNode;
    auto *root = static_cast<PDS_IMENode *>(c->payload);
    PDS_VP_DMDFNode *rd = me->tree->root;
    if (root == nullptr)
        return 0;
    if (!same(root->name, rd->name)) {
        setAll(root, 404);
        failGroup(me);
        return 0;
    }
    if (root->propertyFlags != 0) {
        takeHandled(me, root);
        DM_Status st = answerFromDescription(me, root, rd);
        if (me->inAtomic && me->groupFailed)
            return st;
    }
    return walk(me, root, rd);
}

bool batchable(PDS_IME *me, PDS_MECommand *cur, PDS_MECommand *next, bool inAtomicLoop)
{
    if (cur == nullptr || next == nullptr || next->type != cur->type || cur->wholeNode || next->handled ||
        next->wholeNode || next->type == PDS_ME_CMD_ALERT)
        return false;
    if (!inAtomicLoop && (next->type == PDS_ME_CMD_EXEC || cur->subCommands != nullptr || next->subCommands != nullptr))
        return false;
    (void)me;
    return true;
}

} // namespace

namespace pds_me {

DM_Status dispatch(PDS_IME *me)
{
    for (PluginRecord *r : records(me)) {
        if (r->subTree == nullptr)
            continue;
        bool batchingHolds = me->batching && r->waiting == nullptr && r->descriptor->servingMode != 4 && !me->seqSpans;
        if (batchingHolds)
            continue;
        if (me->inAtomic && !r->atomicStarted) {
            auto sa = DM_PBASE_SLOT(r->plugin, PDS_DMPLUGIN_SLOT_START_ATOMIC, PDS_DMPlugin_StartAtomicFn);
            DM_Status st = sa == nullptr ? 0 : sa(r->plugin);
            if (st != 0 && st != 1)
                return st;
            r->atomicStarted = 1;
        }
        me->served = r;
        me->suspended = 1;
        PDS_MECommand *cur = me->current;
        if (r->cmdType == PDS_ME_CMD_EXEC && cur != nullptr && cur->correlator != nullptr) {
            auto sc = DM_PBASE_SLOT(r->plugin, PDS_DMPLUGIN_SLOT_SET_CORRELATOR, PDS_DMPlugin_SetCorrelatorFn);
            if (sc != nullptr)
                sc(r->plugin, cur->correlator);
        }
        auto handle = DM_PBASE_SLOT(r->plugin, PDS_DMPLUGIN_SLOT_HANDLE_REQUEST, PDS_DMPlugin_HandleRequestFn);
        return handle == nullptr ? 1 : handle(r->plugin, r->cmdType, r->subTree);
    }
    return 0;
}

DM_Status endAtomic(PDS_IME *me)
{
    me->served = nullptr;
    uint32_t commit = me->groupFailed || me->userAbort ? 0 : 1;
    for (PluginRecord *r : records(me)) {
        if (!r->atomicStarted)
            continue;
        r->atomicStarted = 0;
        r->subTree = nullptr;
        auto ea = DM_PBASE_SLOT(r->plugin, PDS_DMPLUGIN_SLOT_END_ATOMIC, PDS_DMPlugin_EndAtomicFn);
        DM_Status st = ea == nullptr ? 0 : ea(r->plugin, commit, me->groupFailed);
        if (st != 0 && st != 1)
            return st;
    }
    PDS_ISecMgr_endAtomic(me->secMgr, commit);
    finishGroup(me);
    return 0;
}

void fixRolledBack(PDS_IMENode *n, bool atomic)
{
    if (n == nullptr)
        return;
    uint32_t bits = n->handledProperties | n->propertyFlags;
    if (bits != 0 && ensureStatuses(n) == 0) {
        for (uint32_t i = 0; i < PDS_ME_STATUS_SLOTS - 1; ++i) {
            if ((bits & (1u << i)) == 0)
                continue;
            if (n->statuses[i] == 200 && atomic)
                n->statuses[i] = 216;
            else if (n->statuses[i] == 0)
                n->statuses[i] = 215;
        }
        n->propertyFlags = 0;
    }
    Kids cs;
    children(n, cs, false);
    for (PDS_IMENode *c : cs)
        fixRolledBack(c, atomic);
}

void finishGroup(PDS_IME *me)
{
    PDS_MECommand *g = me->group;
    bool atomic = me->inAtomic != 0;
    if (g != nullptr) {
        if (!me->groupFailed && !me->userAbort) {
            g->status = 200;
        } else {
            g->status = atomic ? 507 : 200;
            for (uint32_t i = 0; g->subCommands != nullptr && i < g->subCommands->size; ++i) {
                PDS_MECommand *s = listAt(g->subCommands, i);
                if (s->type == PDS_ME_CMD_ALERT) {
                    auto *res = static_cast<PDS_MEAlertResult *>(s->payload);
                    if (!s->handled)
                        setAlertResult(me, s, PDS_ME_ANSWER_NOT_EXECUTED, me->lastAlertType);
                    else if (atomic && res != nullptr && res->kind == PDS_ME_ANSWER_ANSWERED)
                        res->kind = PDS_ME_ANSWER_ROLLED_BACK;
                } else {
                    fixRolledBack(static_cast<PDS_IMENode *>(s->payload), atomic);
                    s->handled = 1;
                }
            }
            for (PluginRecord *r : records(me))
                clearRecordTrees(r);
        }
    }
    me->groupFailed = 0;
    me->inAtomic = 0;
    me->inSequence = 0;
    me->wholeNode = 0;
    me->current = g;
    me->group = nullptr;
}

} // namespace pds_me

namespace {

// ---- expansion of whole-node answers ----

bool expand(PDS_IME *me, PDS_IMENode *n)
{
    if (n == nullptr)
        return false;
    uint32_t fmtStatus = 0;
    PDS_IMENode_getCommandStatus(n, PDS_ME_PROP_FORMAT, &fmtStatus);
    if (n->handledProperties != 0 && fmtStatus == 200 && n->props != nullptr && n->props->Format != nullptr &&
        str(n->props->Format) == u"node" && n->children == nullptr && n->value != nullptr) {
        std::string value(reinterpret_cast<char *>(n->value), n->valueSize);
        bool added = false;
        size_t from = 0;
        while (from <= value.size()) {
            size_t cut = value.find('/', from);
            std::string name = value.substr(from, cut == std::string::npos ? std::string::npos : cut - from);
            if (!name.empty()) {
                PLang_UString uname = nullptr;
                uint32_t len = 0;
                PDS_IMENode *c = nullptr;
                if (PLang_UString_createUStringFromCharset(reinterpret_cast<const PLang_Char *>(name.c_str()),
                                                           static_cast<uint32_t>(name.size()), PLANG_CHARSET_UTF8,
                                                           &uname, &len) == 0 &&
                    PDS_IMENode_addChildNode(n, uname, &c) == 0) {
                    c->propertyFlags = n->handledProperties;
                    c->handledProperties = n->handledProperties;
                    added = true;
                }
            }
            if (cut == std::string::npos)
                break;
            from = cut + 1;
        }
        if (!n->valueBorrowed)
            free(n->value);
        n->value = nullptr;
        n->valueSize = 0;
        if ((n->handledProperties & PDS_ME_PROP_VALUE) == 0 && n->statuses != nullptr)
            n->statuses[slotOf(PDS_ME_PROP_VALUE)] = 0;
        return added;
    }
    Kids cs;
    children(n, cs, false);
    bool any = false;
    for (PDS_IMENode *c : cs)
        any = expand(me, c) || any;
    return any;
}

bool expandCurrent(PDS_IME *me, PDS_MECommand *c)
{
    if (c == nullptr || !c->wholeNode || me->checkRoot != nullptr || c->type != PDS_ME_CMD_GET)
        return false;
    me->expanding = 1;
    bool added = expand(me, static_cast<PDS_IMENode *>(c->payload));
    me->expanding = 0;
    if (added)
        me->nodeIndex.clear(); // nodes gained children
    if (added)
        c->handled = 0;
    return added;
}

// ---- merging plug-in answers back ----

void moveString(PLang_UString &to, PLang_UString &from, bool copy)
{
    if (from == nullptr)
        return;
    PLang_UString_destoryUString(to);
    if (copy) {
        uint32_t len = 0;
        PLang_UString_length(from, &len);
        to = nullptr;
        PLang_UString_copy(from, len, &to);
        PLang_UString_destoryUString(from);
    } else {
        to = from;
    }
    from = nullptr;
}

void moveAnswer(PDS_IMENode *to, PDS_IMENode *from, uint32_t bit)
{
    PDS_IMEProp *tp = nullptr, *fp = nullptr;
    if (PDS_IMENode_getRTProperties(to, &tp) != 0 || PDS_IMENode_getRTProperties(from, &fp) != 0)
        return;
    switch (bit) {
    case PDS_ME_PROP_VALUE:
        if (from->value == nullptr)
            break;
        moveValue(to, from);
        // The whole-node answer keeps its Format with its value.
        moveString(tp->Format, fp->Format, true);
        moveString(tp->Type, fp->Type, true);
        break;
    case PDS_ME_PROP_ACL: moveString(tp->ACL, fp->ACL, false); break;
    case PDS_ME_PROP_FORMAT: moveString(tp->Format, fp->Format, true); break;
    case PDS_ME_PROP_NAME: moveString(tp->Name, fp->Name, false); break;
    case PDS_ME_PROP_SIZE: moveString(tp->Size, fp->Size, false); break;
    case PDS_ME_PROP_TITLE: moveString(tp->Title, fp->Title, false); break;
    case PDS_ME_PROP_TSTAMP: moveString(tp->TStamp, fp->TStamp, false); break;
    case PDS_ME_PROP_TYPE: moveString(tp->Type, fp->Type, true); break;
    case PDS_ME_PROP_VERNO: moveString(tp->VerNo, fp->VerNo, false); break;
    default: break;
    }
}

const uint32_t kMergeOrder[] = {PDS_ME_PROP_VALUE, PDS_ME_PROP_ACL,   PDS_ME_PROP_FORMAT,
                                PDS_ME_PROP_NAME,  PDS_ME_PROP_SIZE,  PDS_ME_PROP_TITLE,
                                PDS_ME_PROP_TSTAMP, PDS_ME_PROP_TYPE, PDS_ME_PROP_VERNO};

DM_Status mergeAnswers(PDS_IME *me, PluginRecord *r, PDS_IMENode *served, PDS_VP_DMDFNode *d)
{
    if (served->propertyFlags & PDS_ME_PROP_ACL) {
        DM_Status st = 0;
        if (r->cmdType == PDS_ME_CMD_GET)
            st = PDS_ISecMgr_getACLValue(me->secMgr, served);
        else if (r->cmdType == PDS_ME_CMD_REPLACE)
            st = PDS_ISecMgr_updateAcl(me->secMgr, served, me->serverId, d, PDS_ME_CMD_REPLACE);
        PDS_IMENode_setCommandStatus(served, PDS_ME_PROP_ACL, st == 0 ? 200 : 415, 0);
    }
    Kids targets;
    targets.push_back(served);
    auto twin = r->twins.find(served);
    if (twin != r->twins.end())
        for (PDS_IMENode *t : twin->second)
            targets.push_back(t);
    for (PDS_IMENode *found : targets) {
        if (found->handledProperties == 0)
            continue;
        if (ensureStatuses(found) != 0 || ensureStatuses(served) != 0)
            return 1;
        for (uint32_t bit : kMergeOrder) {
            if ((found->handledProperties & bit) == 0)
                continue;
            uint32_t slot = slotOf(bit);
            if (bit == PDS_ME_PROP_SIZE) {
                if (!me->inAtomic && served->statuses[slot] == 0 &&
                    !(me->wholeNode && (found->propertyFlags & PDS_ME_PROP_SIZE) == 0))
                    served->statuses[slot] = 406;
                else if (me->inAtomic && served->statuses[slot] != 200)
                    me->groupFailed = 1;
            } else if (!me->groupFailed) {
                PDS_ME_checkStatusList(me, served, slot);
            }
            found->statuses[slot] = served->statuses[slot];
            found->propertyFlags &= ~bit;
            if (r->cmdType == PDS_ME_CMD_GET && found != served)
                moveAnswer(found, served, bit);
            if (found != served)
                served->statuses[slot] = 0;
        }
        if (found == served && (r->cmdType == PDS_ME_CMD_ADD || r->cmdType == PDS_ME_CMD_DELETE) &&
            served->statuses[slotOf(PDS_ME_PROP_VALUE)] == 200) {
            DM_Status st = PDS_ISecMgr_updateAcl(me->secMgr, served, me->serverId, d, r->cmdType);
            if (st != 0)
                return st;
        }
    }
    if (me->suspended)
        return 0;
    Kids cs;
    children(served, cs, true);
    for (PDS_IMENode *c : cs) {
        PDS_VP_DMDFNode *cd = childDescription(me, d, c->name);
        if (cd == nullptr)
            continue;
        DM_Status st = mergeAnswers(me, r, c, cd);
        if (st != 0)
            return st;
    }
    return 0;
}

// ---- the loops ----

DM_Status atomicLoop(PDS_IME *me)
{
    PDS_MECommand *g = me->group;
    while (!me->checkRunning) {
        PDS_MECommand *cur = nullptr;
        if (me->checkRoot != nullptr && me->current != nullptr) {
            cur = me->current;
        } else {
            cur = listAt(g->subCommands, me->groupNext);
            if (cur == nullptr)
                return endAtomic(me);
            me->groupNext++;
            me->current = cur;
        }
        me->batching = 0;
        if (!cur->handled) {
            DM_Status st = startCommand(me, cur);
            if (st != 0)
                return st;
            if (me->suspended)
                return 0;
            if (me->groupFailed)
                return endAtomic(me);
            cur->handled = 1;
        }
        PDS_MECommand *next = listAt(g->subCommands, me->groupNext);
        me->batching = batchable(me, cur, next, true) ? 1 : 0;
        if (me->pluginMap != nullptr && me->pluginMap->count > 0) {
            DM_Status st = dispatch(me);
            if (st != 0 || me->suspended)
                return st;
        }
    }
    return 0;
}

DM_Status sequenceLoop(PDS_IME *me)
{
    PDS_MECommand *g = me->group;
    for (;;) {
        me->seqFirstRecord = nullptr;
        me->seqSpans = 0;
        bool expanded = expandCurrent(me, me->current != g ? me->current : nullptr);
        alertAbortCheck(me);
        PDS_MECommand *cur = me->current;
        if (!expanded && !me->checkRunning && me->checkRoot == nullptr) {
            cur = listAt(g->subCommands, me->groupNext);
            if (cur == nullptr) {
                finishGroup(me);
                return 0;
            }
            me->groupNext++;
            me->current = cur;
        }
        me->batching = 0;
        if (cur->handled)
            continue;
        if (me->userAbort || me->groupFailed) {
            markNotExecuted(me, cur);
            continue;
        }
        DM_Status st = startCommand(me, cur);
        if (st != 0)
            return st;
        if (me->suspended)
            return 0;
        if (me->groupFailed) {
            finishGroup(me);
            return 0;
        }
        if (me->checkRoot == nullptr)
            cur->handled = 1;
        PDS_MECommand *next = listAt(g->subCommands, me->groupNext);
        me->batching = batchable(me, cur, next, false) && cur->subCommands == nullptr ? 1 : 0;
        if (me->pluginMap != nullptr && me->pluginMap->count > 0) {
            st = dispatch(me);
            if (st != 0 || me->suspended)
                return st;
        }
    }
}

void finishList(PDS_IME *me)
{
    dropRecords(me);
    me->descIndex.clear(); // plug-in descriptors went with their plug-ins
    me->nodeIndex.clear(); // the request trees go with the list
    me->userAbort = 0;
    me->served = nullptr;
    me->verifiedUris.clear();
    PUtil_ArrayList *list = me->commands;
    uint32_t reboot = me->reboot;
    me->commands = nullptr;
    me->current = nullptr;
    if (me->callback != nullptr)
        me->callback(me->callbackArg, list, reboot);
    me->reboot = 0;
}

} // namespace

namespace pds_me {

DM_Status runLoop(PDS_IME *me)
{
    me->suspended = 0;
    while (!me->suspended && me->commands != nullptr) {
        DM_Status st = 0;
        if (me->inAtomic) {
            st = atomicLoop(me);
        } else if (me->inSequence) {
            st = sequenceLoop(me);
        } else {
            bool expanded = expandCurrent(me, me->current);
            alertAbortCheck(me);
            if (me->checkRunning && me->userAbort) {
                PDS_IMENode_destroyNode(me->checkRoot);
                me->checkRoot = me->checkLeaf = nullptr;
                me->checkRunning = 0;
                me->checkNode = nullptr;
                markUpToCurrent(me);
                continue;
            }
            if (!expanded && !me->checkRunning && me->checkRoot == nullptr) {
                if (!me->userAbort || me->current == nullptr) {
                    uint32_t next = me->curIndex + 1; // from "before the first" too
                    me->batching = 0;
                    me->wholeNode = 0;
                    if (next >= me->commands->size) {
                        finishList(me);
                        return 0;
                    }
                    me->curIndex = next;
                    me->current = listAt(me->commands, next);
                } else {
                    markUpToCurrent(me);
                    me->current = nullptr;
                    continue;
                }
            }
            PDS_MECommand *cur = me->current;
            if (!cur->handled) {
                if (me->userAbort) {
                    markNotExecuted(me, cur);
                } else {
                    st = startCommand(me, cur);
                    if (st == 0 && me->suspended)
                        return 0;
                    if (st == 0 && me->checkRoot == nullptr && !me->inAtomic && !me->inSequence)
                        cur->handled = 1;
                }
            }
            if (st == 0 && !me->inAtomic && !me->inSequence) {
                me->batching = batchable(me, cur, listAt(me->commands, me->curIndex + 1), false) ? 1 : 0;
                if (me->pluginMap != nullptr && me->pluginMap->count > 0)
                    st = dispatch(me);
            }
        }
        if (st != 0 && !me->wholeNode)
            return st;
    }
    return 0;
}

DM_Status runSequenceOn(PDS_IME *me) { return me->inSequence ? sequenceLoop(me) : 0; }

DM_Status continueAfterPlugin(PDS_IME *me)
{
    me->suspended = 0;
    if (me->checkRunning) {
        me->checkRunning = 0;
        return runLoop(me);
    }
    PluginRecord *r = me->served;
    DM_Status st = 0;
    if (r != nullptr) {
        if (r->subTree != nullptr)
            st = mergeAnswers(me, r, r->subTree, r->descriptor->root);
        if (me->checkRunning)
            return 0;
        r->subTree = nullptr;
        if (me->groupFailed && me->inAtomic) {
            DM_Status e = endAtomic(me);
            if (st == 0)
                st = e;
        } else {
            r->subTree = r->waiting;
            r->merged.swap(r->waitingMerged);
            r->twins.swap(r->waitingTwins);
            r->waitingMerged.clear();
            r->waitingTwins.clear();
        }
        r->waiting = nullptr;
        me->served = nullptr;
        if (!me->groupFailed && st == 0)
            st = dispatch(me);
    }
    if (st != 0)
        return st;
    if (me->suspended)
        return 0;
    return runLoop(me);
}

} // namespace pds_me

extern "C" {

DM_Status PDS_ME_createMEInstance(void *dmService, const PLang_UChar *serverId, PDS_IME **out)
{
    if (dmService == nullptr || serverId == nullptr || out == nullptr)
        return PDS_ME_E_NULL;
    PDS_ISecMgr *sm = nullptr;
    DM_Status st = PDS_SecMgr_createSecurityManager(&sm);
    if (st != 0)
        return st;
    auto *me = new (std::nothrow) PDS_IME();
    uint32_t len = 0;
    PLang_UString_length(serverId, &len);
    if (me == nullptr || PLang_UString_copy(serverId, len, &me->serverId) != 0) {
        delete me;
        PDS_ISecMgr_destroySecurityManager(sm);
        return 1;
    }
    me->secMgr = sm;
    me->dmService = dmService;
    PDS_IME_getMgmtTree(&me->tree);
    *out = me;
    return 0;
}

DM_Status PDS_IME_destroyMEInstance(PDS_IME *me)
{
    if (me == nullptr)
        return 0;
    PDS_ISecMgr_destroySecurityManager(me->secMgr);
    PLang_UString_destoryUString(me->serverId);
    dropRecords(me);
    if (me->pluginMap != nullptr)
        PUtil_HashMap_destroyHashMap(me->pluginMap);
    PDS_IMENode_destroyNode(me->checkRoot);
    delete me;
    return 0;
}

DM_Status PDS_IME_registerCallback(PDS_IME *me, PDS_IME_Callback callback, void *argument)
{
    if (me == nullptr)
        return PDS_ME_E_NULL;
    me->callback = callback;
    me->callbackArg = argument;
    return 0;
}

DM_Status PDS_IME_doOperation(PDS_IME *me, PUtil_ArrayList *commands)
{
    if (me == nullptr || commands == nullptr)
        return 1;
    if (commands->size == 0)
        return 0;
    if (me->tree == nullptr || me->tree->root == nullptr)
        return 1;
    me->commands = commands;
    me->current = nullptr;
    me->curIndex = UINT32_MAX;
    return runLoop(me);
}

DM_Status PDS_IDMSession_continue(PDS_IME *me)
{
    if (me == nullptr)
        return 1;
    PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_SERVICE_REQUEST, PDS_ME_EVT_CONTINUE, 0);
    if (ev == nullptr)
        return 1;
    // The framework takes the event whether or not a server receives it.
    return PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_DMSVRSVC, ev);
}

DM_Status PDS_IDMSession_setRebootFlag(PDS_IME *me)
{
    if (me != nullptr)
        me->reboot = 1;
    return 1;
}

DM_Status PDS_IME_resetME(PDS_IME *me)
{
    if (me != nullptr)
        me->current = nullptr;
    return 0;
}

DM_Status PDS_ME_checkStatusList(PDS_IME *me, PDS_IMENode *node, uint32_t slot)
{
    if (me == nullptr || node == nullptr || node->statuses == nullptr || slot >= PDS_ME_STATUS_SLOTS)
        return PDS_ME_E_NULL;
    uint32_t &s = node->statuses[slot];
    if (me->inAtomic) {
        if (s != 200)
            me->groupFailed = 1;
    } else if (s == 0) {
        s = 406;
    }
    return 0;
}

} // extern "C"
