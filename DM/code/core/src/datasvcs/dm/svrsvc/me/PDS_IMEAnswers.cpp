// Whole-node answers expanded into their children, and the plug-ins'
// answers merged back into the request trees.
#include "PDS_IME.h"
#include "PDS_IMEInternal.hpp"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "PLang_Charset.h"
#include "PLang_UString.h"

using namespace pds_me;

namespace {

// ---- expansion of whole-node answers ----

bool expand(PDS_IME *me, PDS_IMENode *n)
{
    if (n == nullptr)
        return false;
    uint32_t fmtStatus = 0;
    PDS_IMENode_getCommandStatus(n, PDS_ME_PROP_FORMAT, &fmtStatus);
    // Splits a node whose Format was answered with 200 as "node" and whose value still holds the
    // list of child names. It must have no children yet, so a second pass goes down into the
    // children made by the first.
    if (n->handledProperties != 0 && fmtStatus == 200 && n->props != nullptr && n->props->Format != nullptr &&
        str(n->props->Format) == u"node" && n->children == nullptr && n->value != nullptr) {
        // The names first: running out of memory then adds no child at all.
        std::vector<std::string_view> names;
        std::string_view value(reinterpret_cast<char *>(n->value), n->valueSize);
        size_t from = 0;
        // The value "A//B/" gives A and B: the empty pieces between the slashes and after the last
        // one are skipped. The names are views into the value, which must therefore live until the
        // children are made.
        while (from <= value.size()) {
            size_t cut = value.find('/', from);
            std::string_view name = value.substr(from, cut == std::string_view::npos ? cut : cut - from);
            if (!name.empty())
                names.push_back(name);
            if (cut == std::string_view::npos)
                break;
            from = cut + 1;
        }
        bool added = false;
        for (std::string_view name : names) {
            PLang_UString uname = nullptr;
            uint32_t len = 0;
            PDS_IMENode *c = nullptr;
            // A name that cannot be converted or added is skipped, and the others still become
            // children.
            if (PLang_UString_createUStringFromCharset(reinterpret_cast<const PLang_Char *>(name.data()),
                                                       static_cast<uint32_t>(name.size()), PLANG_CHARSET_UTF8, &uname,
                                                       &len) == 0 &&
                PDS_IMENode_addChildNode(n, uname, &c) == 0) {
                // Each child is asked for the same properties that were handled for its parent.
                c->propertyFlags = n->handledProperties;
                c->handledProperties = n->handledProperties;
                added = true;
            }
        }
        if (!n->valueBorrowed)
            free(n->value);
        n->value = nullptr;
        n->valueSize = 0;
        // The value was not among the handled properties and served only to list the names, so its
        // status must not stay behind as an answer.
        if ((n->handledProperties & PDS_ME_PROP_VALUE) == 0 && n->statuses != nullptr)
            n->statuses[slotOf(PDS_ME_PROP_VALUE)] = 0;
        return added;
    }
    Kids cs;
    children(n, cs, false);
    bool any = false;
    // The call stands before "|| any" on purpose: the other way round, the first child that grew
    // would keep the rest from being expanded.
    for (PDS_IMENode *c : cs)
        any = expand(me, c) || any;
    return any;
}

} // namespace

namespace pds_me {

bool expandCurrent(PDS_IME *me, PDS_MECommand *c)
{
    // Nothing is expanded while a check tree is open, because the current command is not finished
    // then.
    if (c == nullptr || !c->wholeNode || me->checkRoot != nullptr || c->type != PDS_ME_CMD_GET)
        return false;
    me->expanding = 1;
    bool added = expand(me, static_cast<PDS_IMENode *>(c->payload));
    me->expanding = 0;
    if (added)
        me->nodeIndex.clear(); // nodes gained children
    // Makes the loops start the command again, this time for the new children.
    if (added)
        c->handled = 0;
    return added;
}

} // namespace pds_me

namespace {

// ---- merging plug-in answers back ----

void moveString(PLang_UString &to, PLang_UString &from, bool copy)
{
    // Without a new string the target keeps the one it has.
    if (from == nullptr)
        return;
    PLang_UString_destoryUString(to);
    if (copy) {
        uint32_t len = 0;
        PLang_UString_length(from, &len);
        // Set to null before copying, so that a failed copy does not leave the target pointing at
        // the string just destroyed.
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
        // Without a value, Format and Type are not taken along either; they move only on their own
        // bits.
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

// Value comes first and takes Format and Type along. When their own turns come, the source strings
// are null and moveString leaves the target alone.
const uint32_t kMergeOrder[] = {PDS_ME_PROP_VALUE, PDS_ME_PROP_ACL,   PDS_ME_PROP_FORMAT,
                                PDS_ME_PROP_NAME,  PDS_ME_PROP_SIZE,  PDS_ME_PROP_TITLE,
                                PDS_ME_PROP_TSTAMP, PDS_ME_PROP_TYPE, PDS_ME_PROP_VERNO};

} // namespace

namespace pds_me {

DM_Status mergeAnswers(PDS_IME *me, PluginRecord *r, PDS_IMENode *served, PDS_VP_DMDFNode *d)
{
    // The ACL is read or replaced through the security manager, and its status must be set before
    // the statuses are handed to the targets below.
    if (served->propertyFlags & PDS_ME_PROP_ACL) {
        DM_Status st = 0;
        if (r->cmdType == PDS_ME_CMD_GET)
            st = PDS_ISecMgr_getACLValue(me->secMgr, served);
        else if (r->cmdType == PDS_ME_CMD_REPLACE)
            st = PDS_ISecMgr_updateAcl(me->secMgr, served, me->serverId, d, PDS_ME_CMD_REPLACE);
        PDS_IMENode_setCommandStatus(served, PDS_ME_PROP_ACL, st == 0 ? 200 : 415, 0);
    }
    // The served node comes first, followed by its twins, the other nodes that are answered from
    // the same served node.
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
            // A missing Size becomes 406, except in a whole-node answer that did not ask for it,
            // where it stays 0. This reads the request bit of Size, so it must come before the bit
            // is cleared below.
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
            // The answer now belongs to the twin, so the served node no longer reports a status
            // for it.
            if (found != served)
                served->statuses[slot] = 0;
        }
        // Access rights follow an Add or Delete only once its Value status is 200, and only for
        // the served node itself, so twins do not repeat the update.
        if (found == served && (r->cmdType == PDS_ME_CMD_ADD || r->cmdType == PDS_ME_CMD_DELETE) &&
            served->statuses[slotOf(PDS_ME_PROP_VALUE)] == 200) {
            DM_Status st = PDS_ISecMgr_updateAcl(me->secMgr, served, me->serverId, d, r->cmdType);
            if (st != 0)
                return st;
        }
    }
    // Something above has paused the engine, so the children are not merged in this pass.
    if (me->suspended)
        return 0;
    Kids cs;
    children(served, cs, true);
    for (PDS_IMENode *c : cs) {
        PDS_VP_DMDFNode *cd = childDescriptionOf(me, d, c);
        // A child without a description is skipped together with everything below it.
        if (cd == nullptr)
            continue;
        DM_Status st = mergeAnswers(me, r, c, cd);
        if (st != 0)
            return st;
    }
    return 0;
}

} // namespace pds_me
