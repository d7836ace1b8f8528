// Plug-in records: the request trees walked down the static tree, interior
// nodes answered from their descriptions, and the parts below a mount point
// queued for its plug-in.
#include "PDS_IME.h"
#include "PDS_IMEInternal.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

#include "PDS_DMPluginBase.h"
#include "PLang_Charset.h"
#include "PLang_UString.h"
#include "PPMS_Framework.h"
#include "PUtil_HashMap.h"

using namespace pds_me;

namespace pds_me {

// ---- answering interior nodes from their descriptions ----

DM_Status answerFromDescription(PDS_IME *me, PDS_IMENode *n, PDS_VP_DMDFNode *d)
{
    // Refusals in here are written into the node's statuses and still return 0, because walk
    // treats a nonzero result as a reason to stop. The AccessType is tested before the ACL, so a
    // command the description does not permit gets 405 whatever the ACL says.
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
    // Does nothing for a property that was not requested, so the unconditional calls further down
    // answer just the bits set in propertyFlags. A failed step becomes 403 and fails the group.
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
        // The value of an interior node is the list of its described children's names in UTF-8,
        // joined with slashes. Children A and B give "A/B"; a node without children, or a binding,
        // gives an empty string.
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
        // The extra byte holds the terminator and keeps the request above zero bytes for an empty
        // list, so a null result means that memory ran out. The length stored with the value
        // leaves the terminator out: "A/B" takes 4 bytes and is recorded as 3.
        auto *value = static_cast<uint8_t *>(malloc(joined.size() + 1));
        if (value != nullptr) {
            memcpy(value, joined.c_str(), joined.size() + 1);
            // A borrowed value belongs to someone else and must not be freed when it is replaced
            // here.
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
    // The 406 is passed as the good status: an interior node has no such property to give, and
    // that alone does not fail the group. The title, time stamp and version answers below work the
    // same way.
    answer(PDS_ME_PROP_SIZE, true, 406);
    if (n->propertyFlags & PDS_ME_PROP_NAME)
        answer(PDS_ME_PROP_NAME, havePropsRecord && PDS_IMEProp_setNameProperty(props, n->name) == 0, 200);
    if (n->propertyFlags & PDS_ME_PROP_TYPE) {
        // A description without a type leaves the property unset, yet the request is still
        // answered with 200.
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

// Must run before answerFromDescription, which answers whatever propertyFlags holds. For a
// whole-node command the flags are widened here to the full set without the size, so the size is
// not answered with 406 for a property nobody named.
void takeHandled(PDS_IME *me, PDS_IMENode *n)
{
    n->handledProperties = n->propertyFlags;
    if (me->wholeNode)
        n->handledProperties = (n->handledProperties | kWholeNodeBits) & ~PDS_ME_PROP_SIZE;
    if (me->wholeNode)
        n->propertyFlags = n->handledProperties;
}

} // namespace pds_me

namespace {

// ---- plug-in records ----

DM_Status hashName(const void *key, uint32_t *hash)
{
    // Each step multiplies by 31 and adds the next character, wrapping on overflow. The name "AB"
    // gives 65, then 65 * 31 + 66 = 2081. A null or empty name hashes to 0.
    uint32_t h = 0;
    for (auto *p = static_cast<const PLang_UChar *>(key); p != nullptr && *p != 0; ++p)
        h = h * 31u + *p;
    *hash = h;
    return 0;
}
int32_t equalNames(const void *a, const void *b)
{
    // The map wants nonzero for equal keys, the reverse of a strcmp-style comparison.
    return same(static_cast<const PLang_UChar *>(a), static_cast<const PLang_UChar *>(b)) ? 1 : 0;
}

// The record of the mount point child: found in the map, or made (query,
// descriptor, start) and put there. Null with the failing status.
PluginRecord *recordFor(PDS_IME *me, PDS_IMENode *child, PDS_VP_DMDFNode *d, DM_Status *status)
{
    *status = 0;
    // Records are keyed by the mount point's name, so later requests below the same mount point
    // reuse the plug-in already started and do not start it again.
    if (me->pluginMap != nullptr) {
        void *found = nullptr;
        if (PUtil_HashMap_get(me->pluginMap, child->name, &found) == 0 && found != nullptr)
            return static_cast<PluginRecord *>(found);
    }
    // The manager is looked up once; the flag is set even when the lookup fails, so a failure is
    // not retried for each mount point.
    if (!me->pluginMgrLooked) {
        PPMS_IPluginContext *ctx = nullptr;
        if (DM_PPMS_IPluginContext_getContext(&ctx) == 0 && ctx != nullptr)
            DM_PPMS_IPluginContext_getManager(ctx, 1, &me->pluginMgr);
        me->pluginMgrLooked = 1;
    }
    PPMS_IPlugin *plugin = nullptr;
    *status = PPMS_IPluginMgr_queryPlugin(me->pluginMgr, bindingId(d), &plugin);
    if (*status != 0 || plugin == nullptr) {
        // A query that succeeds without yielding a plug-in is turned into a failure, since callers
        // expect a null record to come with a nonzero status.
        if (*status == 0)
            *status = 1;
        return nullptr;
    }
    newDescEpoch(me);
    auto getDesc = DM_PBASE_SLOT(plugin, PDS_DMPLUGIN_SLOT_GET_DESCRIPTOR, PDS_DMPlugin_GetDescriptorFn);
    auto start = DM_PBASE_SLOT(plugin, PDS_DMPLUGIN_SLOT_START_MGMT_OP, PDS_DMPlugin_StartMgmtOpFn);
    PDS_VP_PluginDescriptor *desc = nullptr;
    *status = getDesc == nullptr ? 1 : getDesc(plugin, &desc);
    if (*status == 0 && (desc == nullptr || desc->root == nullptr))
        *status = 1;
    // From here each step runs only while the status is 0, so the first failure skips the rest and
    // reaches the single clean-up block at the end.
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
        // The record gets its own copy of the name, because the key stays in the map while child
        // belongs to a request tree.
        if (r == nullptr || PLang_UString_copy(child->name, len, &key) != 0)
            *status = 1;
    }
    if (*status == 0) {
        r->plugin = plugin;
        r->descriptor = desc;
        r->key = key;
        *status = PUtil_HashMap_put(me->pluginMap, key, r);
    }
    // No failing path has left the record in use, so the record, the key and the plug-in are all
    // released here, and the next request for this mount point starts over with a new query.
    if (*status != 0) {
        delete r;
        PLang_UString_destoryUString(key);
        destroyPlugin(plugin);
        return nullptr;
    }
    return r;
}

// Bit i of the mask stands for status slot i, and a slot holding 0 is unanswered. A mask of 0x5
// therefore looks at slots 0 and 2.
bool answeredAny(PDS_IMENode *n, uint32_t bits)
{
    for (uint32_t i = 0; n->statuses != nullptr && i < PDS_ME_STATUS_SLOTS; ++i)
        if ((bits & (1u << i)) && n->statuses[i] != 0)
            return true;
    return false;
}

// Tests the node itself and then its descendants, stopping at the first one with property bits. A
// tree without such bits gives the plug-in nothing to do and is not queued.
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
    // Up to 8 children are searched directly; from the ninth on, the index is built at the first
    // lookup and kept in nodeIndex.
    if (wide <= 8)
        return namedChild(q, name, true);
    auto it = me->nodeIndex.find(q);
    if (it == me->nodeIndex.end()) {
        // The keys are views into the nodes' own names, not copies, so an indexed node's name must
        // stay alive and unchanged as long as the index is used. With duplicate names, emplace
        // keeps the first.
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

// Two requests overlap when a node of the same path has a property bit in both, or the queued one
// already holds an answer for a bit the fresh one asks for. One status slot cannot serve two
// commands, so such requests must not be merged. Children of fresh without a queued counterpart
// cannot collide and are passed over.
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

// Folds the fresh request tree into the queued one so that a single dispatch covers both. Nodes
// present in both are combined and recorded as twins, which links each fresh node to the queued
// node now carrying its request.
void mergeInto(PDS_IME *me, Twins &twins, PDS_IMENode *queued, PDS_IMENode *fresh)
{
    twins[queued].push_back(fresh);
    if (fresh->propertyFlags != 0) {
        if (me->cmdType == PDS_ME_CMD_REPLACE) {
            PDS_IMEProp *fp = nullptr, *qp = nullptr;
            if (PDS_IMENode_getRTProperties(fresh, &fp) == 0 && PDS_IMENode_getRTProperties(queued, &qp) == 0 &&
                fp->ACL != nullptr) {
                // Ownership of the ACL string moves: the old one is destroyed, the pointer is
                // taken over, and the source is cleared so that the two nodes never share one
                // string.
                PLang_UString_destoryUString(qp->ACL);
                qp->ACL = fp->ACL;
                fp->ACL = nullptr;
            }
            if (fresh->propertyFlags & PDS_ME_PROP_VALUE)
                moveValue(queued, fresh);
            // These properties cannot be replaced, so their statuses are set on the fresh node at
            // once instead of waiting for the plug-in.
            PDS_IMENode_setCommandStatus(fresh, PDS_ME_PROP_NAME | PDS_ME_PROP_TITLE, 406, 0);
            PDS_IMENode_setCommandStatus(fresh,
                                         PDS_ME_PROP_FORMAT | PDS_ME_PROP_SIZE | PDS_ME_PROP_TSTAMP | PDS_ME_PROP_TYPE |
                                             PDS_ME_PROP_VERNO,
                                         405, 0);
        }
        if (me->cmdType != PDS_ME_CMD_COPY)
            queued->propertyFlags |= fresh->propertyFlags;
        // Marks a queued node that no command had addressed itself, and that carries bits now only
        // because of the merge.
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
            // A child with no counterpart is hung under the queued node with its whole subtree. It
            // goes into the separate attached list, leaving the request's own children list as it
            // was.
            if (queued->attached == nullptr)
                PUtil_ArrayList_createArrayList(2, nullptr, nullptr, &queued->attached);
            if (queued->attached != nullptr && PUtil_ArrayList_add(queued->attached, c) == 0) {
                // An index that already exists must learn of the new child, or the next lookup
                // would miss it and attach a second node of the same name.
                auto it = me->nodeIndex.find(queued);
                if (it != me->nodeIndex.end())
                    it->second.emplace(view(c->name), c);
            }
        }
    }
}

void queueChild(PDS_IME *me, PluginRecord *r, PDS_IMENode *child)
{
    // The same child can be offered more than once, and merging it again would make it its own
    // twin or repeat its bits.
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
    // The innermost pushed URI is the one checked, which may be an ancestor of n rather than n
    // itself. checkNode remembers n so that validate can pick up the result at the same node.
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
    // The chain is built from one URI, so following the first child at each level reaches the
    // mount point.
    PDS_IMENode *at = root;
    while (at != nullptr && d != nullptr && !isBinding(d)) {
        Kids cs;
        children(at, cs, false);
        if (cs.empty())
            break;
        at = cs[0];
        d = childDescriptionOf(me, d, at);
    }
    if (!isBinding(d)) {
        me->checkRunning = 0;
        return 1;
    }
    PluginRecord *rec = recordFor(me, at, d, &st);
    if (rec == nullptr)
        return st;
    // The record's queued sub-tree is set aside while the check takes its place; consumeCheck puts
    // it back.
    rec->parked = rec->subTree;
    rec->subTree = at;
    me->checkRecord = rec;
    me->suspended = 1;
    auto handle = DM_PBASE_SLOT(rec->plugin, PDS_DMPLUGIN_SLOT_HANDLE_REQUEST, PDS_DMPlugin_HandleRequestFn);
    // The check is sent as a GET, whatever command is being validated.
    return handle == nullptr ? 1 : handle(rec->plugin, PDS_ME_CMD_GET, at);
}

// True when the answered check found the node.
bool consumeCheck(PDS_IME *me)
{
    // Starts at 0, so a leaf that received no statuses counts as not found.
    uint32_t exists = 0;
    if (me->checkLeaf != nullptr && me->checkLeaf->statuses != nullptr)
        exists = me->checkLeaf->statuses[9];
    // The queued sub-tree is restored before the check tree is destroyed, since subTree points
    // into that tree until then.
    if (me->checkRecord != nullptr) {
        me->checkRecord->subTree = me->checkRecord->parked;
        me->checkRecord->parked = nullptr;
    }
    PDS_IMENode_destroyNode(me->checkRoot);
    me->checkRoot = me->checkLeaf = nullptr;
    me->checkNode = nullptr;
    me->checkRecord = nullptr;
    // Remembering the URI spares further nodes below it another round trip to the plug-in. A
    // negative result is not remembered.
    if (exists == 200)
        me->verifiedUris.push_back(me->checkUri);
    return exists == 200;
}

bool mismatch(PDS_IME *me, PDS_IMENode *n, PDS_VP_DMDFNode *d)
{
    if ((n->propertyFlags & PDS_ME_PROP_VALUE) == 0 ||
        (me->cmdType != PDS_ME_CMD_REPLACE && me->cmdType != PDS_ME_CMD_ADD))
        return false;
    // Missing metadata falls back to format chr, and to text/plain for a leaf without a type. A
    // REPLACE sending neither to a leaf described with another format therefore differs and is
    // refused, while the same ADD is let through by its text/plain type.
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

// Checks a request tree against the plug-in's description, parents before children. Refusals
// become statuses on the nodes and still return 0; a nonzero result means the check itself could
// not be carried out. It may also return 0 with me->suspended set, so callers must test that too.
DM_Status validate(PDS_IME *me, PluginRecord *r, PDS_IMENode *n, PDS_VP_DMDFNode *d)
{
    bool pushed = false;
    // The description alone cannot tell whether a dynamic or repeatable node exists, so its URI is
    // pushed for a check with the plug-in. ADD is left out because its target is not expected to
    // exist yet.
    if (me->cmdType != PDS_ME_CMD_ADD && !me->checkRunning && !me->expanding &&
        (d->scope == PDS_ME_SCOPE_DYNAMIC || d->occurrence != PDS_ME_OCC_ONE)) {
        me->uriDepth++;
        // The stack holds at most 20 URIs while uriDepth goes on counting: the 21st such level
        // makes the depth 21 and leaves the stack at 20.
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
    // While a check is outstanding for one node, the other nodes pass by this block, so its result
    // is consumed only at the node that asked for it.
    if (n->propertyFlags != 0 && (me->checkNode == nullptr || me->checkNode == n)) {
        if (me->checkRoot == nullptr && !me->uriStack.empty() && !verified(me, me->uriStack.back())) {
            DM_Status st = startCheck(me, n);
            pop();
            return st;
        }
        if (me->checkRoot != nullptr && !me->checkRunning && me->checkNode == n && !consumeCheck(me)) {
            // A missing node ends the descent here, so nothing below it is validated.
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
    // The ACL is consulted only if nothing has refused the node yet, so an earlier 405 or 415 is
    // not overwritten.
    if (!failed && n->propertyFlags != 0) {
        DM_Status acl = PDS_ISecMgr_validateACL(me->secMgr, me->serverId, me->cmdType, n, d);
        if (acl != 0) {
            setAll(n, acl);
            failGroup(me);
            failed = true;
        }
    }
    n->handledProperties |= n->propertyFlags;
    // A whole-node command asks the plug-in for the full property set, less the size on interior
    // nodes. A refused node keeps the bits it came with.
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
        PDS_VP_DMDFNode *cd = childDescriptionOf(me, d, c);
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

} // namespace

namespace pds_me {

// Descends the request and the static descriptions in step. Interior nodes are answered on the
// spot, and the part from a mount point down is validated and queued on its plug-in's record.
DM_Status walk(PDS_IME *me, PDS_IMENode *req, PDS_VP_DMDFNode *d)
{
    DM_Status st = 0;
    Kids cs;
    children(req, cs, false);
    for (PDS_IMENode *child : cs) {
        if (me->suspended)
            break;
        PDS_VP_DMDFNode *cd = childDescriptionOf(me, d, child);
        if (cd == nullptr) {
            setAll(child, 404);
            failGroup(me);
            // An unknown name costs only that child its answer; its siblings are still walked.
            continue;
        }
        if (isBinding(cd)) {
            PluginRecord *r = recordFor(me, child, cd, &st);
            if (r == nullptr) {
                // Every pending slot answered, so the command gets its Status.
                // The failure ends here: handed up, it would stop the list
                // with no answer ever going back to the session.
                setAll(child, 500);
                failGroup(me);
                st = 0;
                continue;
            }
            // Notes whether a sequence reaches more than one plug-in, by comparing each record's
            // root name with that of the first one met.
            if (me->inSequence) {
                if (me->seqFirstRecord == nullptr)
                    me->seqFirstRecord = r;
                else if (!same(me->seqFirstRecord->descriptor->root->name, r->descriptor->root->name))
                    me->seqSpans = 1;
            }
            r->cmdType = me->cmdType;
            // The URIs pushed during validation belong to one mount point's subtree, so each
            // starts with an empty stack.
            me->uriStack.clear();
            me->uriDepth = 0;
            // Validation continues with the plug-in's own description, as the static tree ends at
            // the mount point.
            st = validate(me, r, child, r->descriptor->root);
            // A request is queued only when it came through whole: no failed group, no check still
            // open, and at least one property left to ask for.
            if (st == 0 && !me->groupFailed && !me->suspended && me->checkRoot == nullptr && pendingBelow(child))
                queueChild(me, r, child);
            // A suspended walk also returns here, possibly with status 0, so the caller has to
            // look at me->suspended to know that the work is unfinished.
            if (st != 0 || me->suspended)
                return st;
            continue;
        }
        if (child->propertyFlags != 0) {
            takeHandled(me, child);
            st = answerFromDescription(me, child, cd);
            // Inside an atomic group one failure settles the outcome, so the remaining nodes are
            // not visited.
            if (me->inAtomic && me->groupFailed)
                return st;
        }
        // The descent goes on below a node that was just answered, since its descendants may carry
        // requests of their own.
        st = walk(me, child, cd);
        if (st != 0)
            return st;
    }
    return st;
}

} // namespace pds_me
