// Starting each command, batching the like ones that follow, dispatching
// the queued sub-trees to their plug-ins, and the end of Atomic and Sequence.
#include "PDS_IME.h"
#include "PDS_IMEInternal.hpp"

#include "PDS_DMPluginBase.h"

using namespace pds_me;

namespace pds_me {

// ---- starting, batching and dispatch ----

DM_Status startCommand(PDS_IME *me, PDS_MECommand *c)
{
    me->cmdType = c->type;
    // A Get leaves descriptions as they are, so what was found for a node stays usable. The other
    // types start a new epoch first, and keptDescription then no longer matches.
    if (c->type != PDS_ME_CMD_GET)
        newDescEpoch(me);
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
    // A request for another root is answered through node statuses, so the return is still 0
    // although the open group is marked failed.
    if (!same(root->name, rd->name)) {
        setAll(root, 404);
        failGroup(me);
        return 0;
    }
    // No plug-in is involved for properties asked of the root itself: they are answered from its
    // description. If that fails inside an Atomic, the children are not walked.
    if (root->propertyFlags != 0) {
        takeHandled(me, root);
        DM_Status st = answerFromDescription(me, root, rd);
        if (me->inAtomic && me->groupFailed)
            return st;
    }
    return walk(me, root, rd);
}

// Tells whether next may join cur's batch. Two plain Gets in a row may, a Get and a Replace may
// not. Inside an Atomic, Exec and commands with sub-commands are let through as well.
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

// Hands out one record's sub-tree per call and returns that plug-in's result, leaving the engine
// suspended. A return of 0 from the end of the loop means no record was ready.
DM_Status dispatch(PDS_IME *me)
{
    for (PluginRecord *r : records(me)) {
        if (r->subTree == nullptr)
            continue;
        // While batching, a sub-tree is held back so that following commands can join it. A
        // waiting tree, serving mode 4 or a spanning Sequence each end the holding.
        bool batchingHolds = me->batching && r->waiting == nullptr && r->descriptor->servingMode != 4 && !me->seqSpans;
        if (batchingHolds)
            continue;
        if (r->cmdType != PDS_ME_CMD_GET || (me->inAtomic && !r->atomicStarted))
            newDescEpoch(me);
        if (me->inAtomic && !r->atomicStarted) {
            auto sa = DM_PBASE_SLOT(r->plugin, PDS_DMPLUGIN_SLOT_START_ATOMIC, PDS_DMPlugin_StartAtomicFn);
            DM_Status st = sa == nullptr ? 0 : sa(r->plugin);
            // Both 0 and 1 let the Atomic go on. Other results return before atomicStarted is set,
            // so endAtomic skips this plug-in.
            if (st != 0 && st != 1)
                return st;
            r->atomicStarted = 1;
        }
        // Set before the call, because handlePluginResponse finds the plug-in through served.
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
        // Cleared before the call, so that running endAtomic again after an early return does not
        // end the same plug-in twice.
        r->atomicStarted = 0;
        r->subTree = nullptr;
        newDescEpoch(me);
        auto ea = DM_PBASE_SLOT(r->plugin, PDS_DMPLUGIN_SLOT_END_ATOMIC, PDS_DMPlugin_EndAtomicFn);
        DM_Status st = ea == nullptr ? 0 : ea(r->plugin, commit, me->groupFailed);
        if (st != 0 && st != 1)
            return st;
    }
    PDS_ISecMgr_endAtomic(me->secMgr, commit);
    finishGroup(me);
    return 0;
}

// Turns pending and answered bits into final statuses. In an Atomic, bits 0x3 with statuses 200
// and 0 become 216 and 215; in a Sequence the 200 stays. Other statuses are kept.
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
            // A failed Atomic answers 507, while an interrupted Sequence still answers 200 and its
            // sub-commands tell what was not run.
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
            // Drops the queued trees, since a later dispatch would otherwise send work of the
            // ended group.
            for (PluginRecord *r : records(me))
                clearRecordTrees(r);
        }
    }
    me->groupFailed = 0;
    me->inAtomic = 0;
    me->inSequence = 0;
    me->wholeNode = 0;
    // From here current is the group command, not the sub-command that ended it; callers needing
    // the latter must read it beforehand.
    me->current = g;
    me->group = nullptr;
}

} // namespace pds_me
