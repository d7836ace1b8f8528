/*
 * Works through a list of management commands, starting them in turn, dispatching to plug-ins and
 * merging their answers into the request trees. PDS_IME_doOperation stores the list and enters
 * runLoop, which steps through it or hands over to the loop of an open Atomic or Sequence group.
 * When work cannot finish at once, suspended is set and the loops return; continueAfterPlugin
 * later resumes from current, curIndex, group and groupNext, so these fields must stay correct
 * across every return. finishList ends a run by dropping the plug-in records and passing the list
 * to the callback, and giveUpList brings a broken run to the same end.
 */
#include "PDS_IME.h"
#include "PDS_IMEInternal.hpp"

#include <atomic>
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

namespace pds_me {


// Null becomes the empty string. The cast needs PLang_UChar to have the size and layout of
// char16_t.
std::u16string str(const PLang_UChar *s)
{
    return s == nullptr ? std::u16string() : std::u16string(reinterpret_cast<const char16_t *>(s));
}

// Null equals nothing, not even another null, so a node without a name is never matched through
// here.
bool same(const PLang_UChar *a, const PLang_UChar *b)
{
    if (a == nullptr || b == nullptr)
        return false;
    // Two units a step: each is read only once the one before it matched and
    // was not the end, and the test for the end follows the comparison.
    for (size_t i = 0;; i += 2) {
        PLang_UChar u = a[i];
        if (u != b[i])
            return false;
        if (u == 0)
            return true;
        u = a[i + 1];
        if (u != b[i + 1])
            return false;
        if (u == 0)
            return true;
    }
}

// Borrows the characters: the view is good only while s stays alive and unchanged.
std::u16string_view view(const PLang_UChar *s)
{
    return s == nullptr ? std::u16string_view() : std::u16string_view(reinterpret_cast<const char16_t *>(s));
}

// The children pointer of a description may hold a plug-in binding in place of an array of
// children, and the mark tells the two apart. Code that walks children has to test this first.
bool isBinding(PDS_VP_DMDFNode *d)
{
    return d != nullptr && d->children != nullptr &&
           reinterpret_cast<PDS_ME_PluginBinding *>(d->children)->mark == PDS_ME_BINDING_MARK;
}

// Call only when isBinding holds for d; otherwise an array of pointers would be read as a binding.
uint32_t bindingId(PDS_VP_DMDFNode *d) { return reinterpret_cast<PDS_ME_PluginBinding *>(d->children)->classId; }

namespace {

// Up to this many children are scanned in place; a ninth makes the description wide and gets it an
// index.
constexpr size_t kNarrow = 8;

// Units and hash of a name in one pass.
inline uint32_t measure(const PLang_UChar *s, uint32_t *hash)
{
    // FNV-1a with its usual 32-bit start value and prime, fed whole units instead of bytes. Null
    // gives length 0 and the bare start value, the same as an empty name.
    uint32_t h = 2166136261u, n = 0;
    if (s != nullptr)
        for (; s[n] != 0; ++n)
            h = (h ^ s[n]) * 16777619u;
    *hash = h;
    return n;
}

inline bool sameUnits(const PLang_UChar *a, const PLang_UChar *b, uint32_t n)
{
    // The test for zero keeps a null name, which measures as length 0, away from memcmp.
    return n == 0 || memcmp(a, b, n * sizeof(PLang_UChar)) == 0;
}

void build(DescIndex &index, PDS_VP_DMDFNode *d, size_t count)
{
    // The size is a power of two, so size minus one works as a mask, and at least twice the count,
    // so probing always meets a free slot and ends. For 9 children 16 is below 18, so 32 slots are
    // made.
    size_t room = 16;
    while (room < count * 2)
        room *= 2;
    index.slots.assign(room, 0);
    index.entries.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        PDS_VP_DMDFNode *c = d->children[i];
        // Done before the name is looked at, so an unnamed Dynamic child counts too. A later one
        // replaces an earlier one, as in the narrow scan.
        if (c->scope == PDS_ME_SCOPE_DYNAMIC)
            index.dynamic = c;
        if (c->name == nullptr)
            continue;
        DescIndex::Entry e = {c->name, 0, 0, c};
        e.length = measure(c->name, &e.hash);
        // A repeated name keeps its first child.
        size_t at = e.hash & (room - 1);
        bool repeated = false;
        for (; index.slots[at] != 0; at = (at + 1) & (room - 1)) {
            const DescIndex::Entry &o = index.entries[index.slots[at] - 1];
            if (o.hash == e.hash && o.length == e.length && sameUnits(o.name, e.name, e.length)) {
                repeated = true;
                break;
            }
        }
        if (repeated)
            continue;
        // Slots hold the entry number plus one, because 0 marks a free slot: the first entry is
        // stored as 1 and read back as entries[0].
        index.slots[at] = static_cast<uint32_t>(index.entries.size() + 1);
        index.entries.push_back(e);
    }
}

} // namespace

// By name, else the last Dynamic child; null when neither exists. Wide
// descriptions are indexed once per command list; narrow ones are read as
// they stand, which costs less than a lookup in the map of indexes.
PDS_VP_DMDFNode *childDescription(PDS_IME *me, PDS_VP_DMDFNode *d, const PLang_UChar *name)
{
    if (d == nullptr || d->children == nullptr || isBinding(d))
        return nullptr;
    // One-entry cache for repeated lookups under the same parent. lastIndex points into descIndex,
    // so both last fields must be reset whenever that map is cleared, as finishList does.
    DescIndex *index = me->lastDesc == d ? me->lastIndex : nullptr;
    if (index == nullptr) {
        size_t count = 0;
        // Counting stops at nine, which is enough to know the description is wide. The count is
        // completed only if the index has to be built.
        while (count <= kNarrow && d->children[count] != nullptr)
            ++count;
        if (count <= kNarrow) {
            // Only a fallback: a match by name further along the array still wins over a Dynamic
            // child seen earlier.
            PDS_VP_DMDFNode *dynamic = nullptr;
            for (PDS_VP_DMDFNode **c = d->children; *c != nullptr; ++c) {
                if (same((*c)->name, name))
                    return *c;
                if ((*c)->scope == PDS_ME_SCOPE_DYNAMIC)
                    dynamic = *c;
            }
            return dynamic;
        }
        auto it = me->descIndex.find(d);
        if (it == me->descIndex.end()) {
            while (d->children[count] != nullptr)
                ++count;
            it = me->descIndex.emplace(d, DescIndex()).first;
            build(it->second, d, count);
        }
        index = &it->second;
        me->lastDesc = d;
        me->lastIndex = index;
    }
    // An absent name asks for the empty one, as a view of it would.
    uint32_t hash = 0;
    const uint32_t length = measure(name, &hash);
    const size_t mask = index->slots.size() - 1;
    for (size_t at = hash & mask; index->slots[at] != 0; at = (at + 1) & mask) {
        const DescIndex::Entry &e = index->entries[index->slots[at] - 1];
        if (e.hash == hash && e.length == length && sameUnits(e.name, name, length))
            return e.node;
    }
    return index->dynamic;
}

PDS_VP_DMDFNode *childDescriptionOf(PDS_IME *me, PDS_VP_DMDFNode *d, PDS_IMENode *c)
{
    if (PDS_VP_DMDFNode *known = keptDescription(c, d, me->descEpoch))
        return known;
    PDS_VP_DMDFNode *cd = childDescription(me, d, c->name);
    // Only Get commands keep the result, and a miss is not kept, so it is looked up again next
    // time.
    if (cd != nullptr && me->cmdType == PDS_ME_CMD_GET)
        keepDescription(c, d, me->descEpoch, cd);
    return cd;
}

void newDescEpoch(PDS_IME *me)
{
    // One counter serves all engine instances, so two of them do not get the same epoch, and
    // counting starts at 1. Relaxed order is enough because only the uniqueness of the number
    // matters.
    static std::atomic<uint64_t> last{0};
    me->descEpoch = last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The binding test must come before *d->children is read, since a binding is not an array of
// children.
bool hasChildDescriptions(PDS_VP_DMDFNode *d) { return d != nullptr && d->children != nullptr && !isBinding(d) && *d->children != nullptr; }

const char *formatName(uint32_t code) { return PDS_DMPluginBase_formatName(code); }

std::u16string ascii(const char *s) { return std::u16string(s, s + strlen(s)); }


// Fills out with a snapshot, list children first and attached ones after them, so the caller can
// recurse or change the lists while walking it.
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

// Unlike children(), this needs a non-null n. A list child wins over an attached one of the same
// name.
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
    // A single bit of the slots' range is its slot; anything else slot 0.
    static_assert(PDS_ME_STATUS_SLOTS < 32, "slots are bits of a word");
    // Bit 8 gives slot 3. For 6, 6 & 5 is 4, so more than one bit is set and the answer is slot 0,
    // which is also the proper slot of bit 1.
    if (bit == 0 || (bit & (bit - 1)) != 0 || bit >= (1u << PDS_ME_STATUS_SLOTS))
        return 0;
    return static_cast<uint32_t>(__builtin_ctz(bit));
}

DM_Status ensureStatuses(PDS_IMENode *n)
{
    // The call sets no status, since its mask is empty; it is there so that the status array
    // exists before mergeAnswers indexes it. The flags are put back in case the call changes them.
    uint32_t flags = n->propertyFlags;
    DM_Status st = PDS_IMENode_setCommandStatus(n, 0, 0, 0);
    n->propertyFlags = flags;
    return st;
}

void moveValue(PDS_IMENode *to, PDS_IMENode *from)
{
    // A borrowed buffer belongs to someone else and must not be freed. The borrowed flag travels
    // with the pointer, and clearing the source leaves one node in charge of the buffer.
    if (!to->valueBorrowed)
        free(to->value);
    to->value = from->value;
    to->valueSize = from->valueSize;
    to->valueBorrowed = from->valueBorrowed;
    from->value = nullptr;
    from->valueSize = 0;
}


void setAll(PDS_IMENode *n, uint32_t status) { PDS_IMENode_setCommandStatus(n, kAllSlots, status, 1); }

// Has an effect only inside an Atomic group; elsewhere one failure does not count against the
// other commands.
void failGroup(PDS_IME *me)
{
    if (me->inAtomic)
        me->groupFailed = 1;
}

// Null for a missing list as well as for an index past the end; both group loops read it as the
// end of the group.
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

// Plug-ins are destroyed at the end of each command list.
void dropRecords(PDS_IME *me)
{
    // The epoch changes first, because descriptions kept on nodes may belong to plug-ins that are
    // about to be destroyed. The map is only emptied, so the next list can fill it again.
    newDescEpoch(me);
    for (PluginRecord *r : records(me)) {
        destroyPlugin(r->plugin);
        PLang_UString_destoryUString(r->key);
        delete r;
    }
    if (me->pluginMap != nullptr)
        PUtil_HashMap_removeAll(me->pluginMap);
}

// Only pointers are dropped; no node is freed here.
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
    // The group gets a status of its own and each unhandled subcommand tree gets 215. Alerts go
    // through the recursion because their payload is not a node tree. The other subcommands are
    // not marked handled themselves, only the group is.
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
    // UINT32_MAX means that no command was reached yet. Without that test i <= curIndex would hold
    // for the whole list and mark all of it.
    for (uint32_t i = 0; me->curIndex != UINT32_MAX && i <= me->curIndex && i < me->commands->size; ++i) {
        PDS_MECommand *c = listAt(me->commands, i);
        if (!c->handled)
            markNotExecuted(me, c);
    }
}

void setAlertResult(PDS_IME *me, PDS_MECommand *c, uint32_t kind, uint32_t alertType)
{
    (void)me;
    // The handled flag tells the type of the payload: an event before the alert is handled, a
    // result afterwards. It picks the matching free function, so it must not be set before this
    // point.
    if (c->payload != nullptr && !c->handled)
        PDS_ME_freeUserAlertEvent(static_cast<PPMS_SvrSvcEvent *>(c->payload));
    else if (c->payload != nullptr)
        PDS_ME_freeAlertResult(static_cast<PDS_MEAlertResult *>(c->payload));
    auto *r = static_cast<PDS_MEAlertResult *>(calloc(1, sizeof(PDS_MEAlertResult)));
    // If calloc fails, payload becomes null while the command still counts as handled, so readers
    // of the result have to allow for null.
    if (r != nullptr) {
        r->alertCode = alertType;
        r->kind = kind;
    }
    c->payload = r;
    c->handled = 1;
}

} // namespace pds_me

namespace {

// ---- the loops ----

DM_Status atomicLoop(PDS_IME *me)
{
    // Runs the open Atomic group until it ends, fails or is suspended. groupNext is already one
    // past the current subcommand, so a resumed run does not take the same one twice.
    PDS_MECommand *g = me->group;
    while (!me->checkRunning) {
        PDS_MECommand *cur = nullptr;
        // An open check tree means the current subcommand was interrupted by a check, so it is
        // taken up again and the next one waits.
        if (me->checkRoot != nullptr && me->current != nullptr) {
            cur = me->current;
        } else {
            cur = listAt(g->subCommands, me->groupNext);
            if (cur == nullptr)
                return endAtomic(me);
            me->groupNext++;
            me->current = cur;
        }
        // Cleared so that the command starts without the decision made for the one before. It is
        // set again below, once the following command is known.
        me->batching = 0;
        if (!cur->handled) {
            DM_Status st = startCommand(me, cur);
            if (st != 0)
                return st;
            if (me->suspended)
                return 0;
            // The first failure ends the group at once, without starting the remaining
            // subcommands.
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
        // Right after the group is opened, current can still be the group itself, which must not
        // be expanded; null makes expandCurrent do nothing.
        bool expanded = expandCurrent(me, me->current != g ? me->current : nullptr);
        alertAbortCheck(me);
        PDS_MECommand *cur = me->current;
        // The next subcommand is taken only when nothing is left to do for this one. Expansion
        // clears its handled flag, so it is started again for the children it gained.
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
        // The loop keeps going after an abort or failure so that each remaining subcommand gets
        // its answer; the end of the list then closes the group.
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
        // While a check tree is open the command is not done, and it stays unhandled so that the
        // resumed loop starts it again.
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

} // namespace

namespace pds_me {

void finishList(PDS_IME *me)
{
    dropRecords(me);
    me->descIndex.clear(); // plug-in descriptors went with their plug-ins
    me->lastDesc = nullptr;
    me->lastIndex = nullptr;
    me->nodeIndex.clear(); // the request trees go with the list
    me->userAbort = 0;
    me->served = nullptr;
    me->verifiedUris.clear();
    // The list and the reboot flag are read before the fields are cleared, so the engine no longer
    // points at the list when the callback receives it.
    PUtil_ArrayList *list = me->commands;
    uint32_t reboot = me->reboot;
    me->commands = nullptr;
    me->current = nullptr;
    if (me->callback != nullptr)
        me->callback(me->callbackArg, list, reboot);
    me->reboot = 0;
}

} // namespace pds_me

namespace pds_me {

// Takes one step per turn until the list ends, is suspended or fails. An open group takes
// precedence, so a group opened by startCommand is run by its own loop from the next turn on.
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
            // The user aborted while a check was running: the half-built check tree is thrown away
            // and everything up to the current command is answered as not executed.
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
                    // An abort takes two turns. This one marks the commands and clears current;
                    // the next finds current null and moves on, and the commands after it are
                    // marked as they are reached.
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
                    // A command with an open check, or one that has just opened a group, is not
                    // finished yet and stays unhandled.
                    if (st == 0 && me->checkRoot == nullptr && !me->inAtomic && !me->inSequence)
                        cur->handled = 1;
                }
            }
            // Once a group is open, batching and dispatching are left to the loop of that group.
            if (st == 0 && !me->inAtomic && !me->inSequence) {
                me->batching = batchable(me, cur, listAt(me->commands, me->curIndex + 1), false) ? 1 : 0;
                if (me->pluginMap != nullptr && me->pluginMap->count > 0)
                    st = dispatch(me);
            }
        }
        // With wholeNode set a failing status does not stop the list; st starts at 0 again on the
        // next turn.
        if (st != 0 && !me->wholeNode)
            return st;
    }
    return 0;
}

DM_Status runSequenceOn(PDS_IME *me) { return me->inSequence ? sequenceLoop(me) : 0; }

DM_Status continueAfterPlugin(PDS_IME *me)
{
    me->suspended = 0;
    // The pause came from a check, not from a plug-in's answer, so there is nothing to merge. The
    // check tree is still there and leads the loop back to the same command.
    if (me->checkRunning) {
        me->checkRunning = 0;
        return runLoop(me);
    }
    PluginRecord *r = me->served;
    DM_Status st = 0;
    if (r != nullptr) {
        if (r->subTree != nullptr)
            st = mergeAnswers(me, r, r->subTree, r->descriptor->root);
        // Merging can itself start a check. The record then keeps its tree and stays the served
        // one.
        if (me->checkRunning)
            return 0;
        r->subTree = nullptr;
        if (me->groupFailed && me->inAtomic) {
            DM_Status e = endAtomic(me);
            if (st == 0)
                st = e;
        } else {
            // The waiting tree moves up together with its merged and twins tables, since those
            // describe that tree and would not fit the old one. If an Atomic has failed, the
            // waiting tree is dropped instead.
            r->subTree = r->waiting;
            r->merged.swap(r->waitingMerged);
            r->twins.swap(r->waitingTwins);
            r->waitingMerged.clear();
            r->waitingTwins.clear();
        }
        r->waiting = nullptr;
        me->served = nullptr;
        // The tree that has just moved up is dispatched before the loop may start another command.
        if (!me->groupFailed && st == 0)
            st = dispatch(me);
    }
    if (st != 0)
        return st;
    if (me->suspended)
        return 0;
    return runLoop(me);
}

// What was done stays done (the plug-ins' own stores); an open Atomic is
// rolled back, the command that ran out of memory answers 500, the ones
// after it are not executed, and the list goes back to its owner as a
// finished one would, so that the server still gets its answers.
void giveUpList(PDS_IME *me) noexcept
{
    if (me == nullptr)
        return;
    if (me->inAtomic) {
        for (PluginRecord *r : records(me)) {
            if (!r->atomicStarted)
                continue;
            r->atomicStarted = 0;
            newDescEpoch(me);
            auto ea = DM_PBASE_SLOT(r->plugin, PDS_DMPLUGIN_SLOT_END_ATOMIC, PDS_DMPlugin_EndAtomicFn);
            if (ea != nullptr)
                ea(r->plugin, 0, 1);
        }
        PDS_ISecMgr_endAtomic(me->secMgr, 0);
    }
    if (me->checkRecord != nullptr)
        me->checkRecord->parked = nullptr;
    PDS_IMENode_destroyNode(me->checkRoot);
    me->checkRoot = me->checkLeaf = me->checkNode = nullptr;
    me->checkRecord = nullptr;
    for (PluginRecord *r : records(me))
        clearRecordTrees(r);
    PDS_MECommand *failed = me->current;
    // An alert's payload is not a node tree, and a group gets its status below, so both are left
    // out here.
    if (failed != nullptr && !failed->handled && failed->type != PDS_ME_CMD_ALERT && failed->payload != nullptr &&
        failed->subCommands == nullptr) {
        setAll(static_cast<PDS_IMENode *>(failed->payload), 500);
        failed->handled = 1;
    }
    // Marked handled first, or the sweep over the whole list below would reach the group through
    // markNotExecuted and overwrite its status.
    if (me->group != nullptr && !me->group->handled)
        me->group->handled = 1;
    if (me->group != nullptr) {
        // Depends on inAtomic, so it must run before the flags are cleared below.
        me->group->status = me->inAtomic ? 507 : 500;
        for (uint32_t i = 0; me->group->subCommands != nullptr && i < me->group->subCommands->size; ++i) {
            PDS_MECommand *s = listAt(me->group->subCommands, i);
            if (!s->handled)
                markNotExecuted(me, s);
        }
    }
    // Covers the whole list, unlike markUpToCurrent, because no loop will come round to the later
    // commands.
    for (uint32_t i = 0; me->commands != nullptr && i < me->commands->size; ++i) {
        PDS_MECommand *c = listAt(me->commands, i);
        if (!c->handled)
            markNotExecuted(me, c);
    }
    me->group = nullptr;
    me->groupNext = 0;
    me->inSequence = me->inAtomic = me->groupFailed = me->suspended = me->checkRunning = me->wholeNode = 0;
    me->batching = me->seqSpans = me->expanding = me->alertSent = me->waitingForUser = 0;
    me->seqFirstRecord = nullptr;
    me->uriStack.clear();
    me->uriDepth = 0;
    me->checkUri.clear();
    // finishList drops the records itself. Without a list there is nothing to give back, so only
    // the records go and no callback is made.
    if (me->commands != nullptr)
        finishList(me);
    else
        dropRecords(me);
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
    // If either step fails, the instance and the security manager are released again and *out is
    // left untouched.
    if (me == nullptr || PLang_UString_copy(serverId, len, &me->serverId) != 0) {
        delete me;
        PDS_ISecMgr_destroySecurityManager(sm);
        return 1;
    }
    me->secMgr = sm;
    me->dmService = dmService;
    // A missing tree is not an error yet; PDS_IME_doOperation refuses to run while the tree or its
    // root is null.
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
    // dropRecords only empties the map, so the map itself is released here, after the records.
    if (me->pluginMap != nullptr)
        PUtil_HashMap_destroyHashMap(me->pluginMap);
    PDS_IMENode_destroyNode(me->checkRoot);
    delete me;
    return 0;
}

// One callback is held at a time and a new one replaces it. Null is allowed, since finishList
// tests for it.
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
    // An empty list succeeds at once without being stored, and the callback is not called for it.
    if (commands->size == 0)
        return 0;
    if (me->tree == nullptr || me->tree->root == nullptr)
        return 1;
    me->commands = commands;
    me->current = nullptr;
    // Means before the first command: runLoop adds one, which wraps round to 0.
    me->curIndex = UINT32_MAX;
    newDescEpoch(me);
    return guarded(me, [&] { return runLoop(me); });
}

// Asks for the resumption through an event instead of calling continueAfterPlugin. The instance is
// only tested for null and is not put into the event.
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

// The flag lasts for one list: finishList passes it to the callback and then clears it.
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
    // In an Atomic anything but 200 fails the group, even 0 for no answer, and the status stays as
    // it was. Elsewhere only a missing answer changes, to 406. So 404 fails an Atomic but is
    // simply kept outside one.
    if (me->inAtomic) {
        if (s != 200)
            me->groupFailed = 1;
    } else if (s == 0) {
        s = 406;
    }
    return 0;
}

} // extern "C"
