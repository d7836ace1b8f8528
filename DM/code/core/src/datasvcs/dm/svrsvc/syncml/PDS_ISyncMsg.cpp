// SyncML message records, their accessors, lists and builders.
#include "PDS_ISyncMsg.h"

#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "PLang_Status.h"
#include "PLang_UString.h"
#include "PDS_ISyncRecords.hpp"
#include "PUtil_SpareBlocks.hpp"

namespace {

using pds_syncml::replaceRecord;

// Builds, reads, edits and frees the tree of records that makes up a SyncML message. A message
// owns a header and a body, the body owns two command lists, and a command owns its items and
// nested commands. Setters and add calls move ownership into the tree, getters lend pointers that
// still belong to it, and destroying a record frees everything below it. Remove calls only detach,
// so the caller then owns what was removed. Each list carries its own iteration cursor, so two
// walks over one list through the iterate calls disturb each other.
constexpr DM_Status kOk = 0;
constexpr DM_Status kFail = PDS_SYNCML_E_FAILED;

// The create calls all come down to this. On failure *out is left as it was. Builders further down
// destroy half-filled records, so they count on newRecord giving records whose pointers are null.
template <class T> DM_Status make(T **out)
{
    if (out == nullptr)
        return kFail;
    // Records come from the thread's spares: a message makes and frees
    // them by the hundred.
    T *p = pds_syncml::newRecord<T>();
    if (p == nullptr)
        return kFail;
    *out = p;
    return kOk;
}

// A text is one malloc block (the string module frees it with free), and a
// message frees thousands, so they go to free without a call each.
inline void freeText(PLang_UString s)
{
    if (s != nullptr)
        free(s);
}

// A setter takes the new value and frees the one it replaces, unless the
// caller hands the stored value back in.
void replaceText(PLang_UString &slot, PLang_UString v)
{
    if (slot != v)
        freeText(slot);
    slot = v;
}

// The field is chosen by a member pointer, so one body serves each generated getter. With a null
// record *out keeps its old value, so callers should set it before the call.
template <class O, class V> void get(O *o, V O::*field, V *out)
{
    if (o != nullptr && out != nullptr)
        *out = o->*field;
}

// A null source is not an error: it gives a null copy and kOk, which lets optional fields be
// copied without a test. The caller must pass a slot that owns nothing, since its old value is
// overwritten without being freed.
DM_Status copyText(PLang_UString s, PLang_UString *out)
{
    *out = nullptr;
    if (s == nullptr)
        return kOk;
    return PLang_UString_copy(s, PLANG_TO_END, out) == 0 ? kOk : kFail;
}

using pds_syncml::appendTo;
using pds_syncml::kIterationChanged;

// The elements and the nodes go in one walk; the records' lists carry no
// element destructor of their own.
template <class E, void (*destroy)(E *)> void destroyList(PUtil_LinkList *list)
{
    if (list == nullptr)
        return;
    for (PUtil_LinkNode *n = list->head; n != nullptr;) {
        // Read before the node is given back, because its memory may be reused from then on.
        PUtil_LinkNode *next = n->next;
        destroy(static_cast<E *>(n->element));
        putil::giveSpare(n);
        n = next;
    }
    putil::giveSpare(list);
}

// The teardown of a message: its parts go in one walk of inlined steps
// rather than a call for every record, item and location of it.
inline void dropSource(PDS_ISource *s)
{
    if (s == nullptr)
        return;
    freeText(s->LocURI);
    freeText(s->LocName);
    putil::giveSpare(s);
}

inline void dropMeta(PDS_IMeta *m)
{
    if (m == nullptr)
        return;
    // A text field added to the record has to be added to this list too, or it leaks with every
    // message.
    for (PLang_UString s : {m->Type, m->Format, m->Size, m->NextNonce, m->MaxMsgSize, m->MaxObjSize})
        freeText(s);
    putil::giveSpare(m);
}

inline void dropCred(PDS_ICred *c)
{
    if (c == nullptr)
        return;
    dropMeta(c->Meta);
    freeText(c->Data);
    putil::giveSpare(c);
}

inline void dropChal(PDS_IChal *c)
{
    if (c == nullptr)
        return;
    dropMeta(c->Meta);
    putil::giveSpare(c);
}

inline void dropItem(PDS_IItem *i)
{
    if (i == nullptr)
        return;
    freeText(i->Data);
    // The bytes come from the caller of setDataBytes and go back to free, so they have to be a
    // malloc block and not a record from the spares.
    free(i->binaryData);
    dropMeta(i->Meta);
    dropSource(i->Source);
    dropSource(i->Target);
    putil::giveSpare(i);
}

// Recurses through nested commands, so the stack depth follows the nesting of the message, not the
// number of commands in a list. The parent pointer is left alone: it refers upwards to a command
// that this one does not own.
void dropCommand(PDS_ICommand *c)
{
    if (c == nullptr)
        return;
    for (PLang_UString s : {c->CmdID, c->MsgRef, c->CmdRef, c->Cmd, c->SourceRef, c->TargetRef, c->Correlator, c->Data})
        freeText(s);
    dropCred(c->Cred);
    dropChal(c->Chal);
    dropMeta(c->Meta);
    destroyList<PDS_IItem, dropItem>(c->items);
    destroyList<PDS_ICommand, dropCommand>(c->commands);
    putil::giveSpare(c);
}

// A list pointer can still be null when nothing was added, and these wrappers then return kFail.
// Callers therefore see an absent list and a failed call as the same result.
DM_Status iterInit(PUtil_LinkList *l) { return l == nullptr ? kFail : PUtil_LinkList_iteratorInit(l); }
DM_Status iterHas(PUtil_LinkList *l) { return l == nullptr ? kFail : PUtil_LinkList_iteratorHasNext(l); }
template <class E> DM_Status iterNext(PUtil_LinkList *l, E **out)
{
    if (l == nullptr || out == nullptr)
        return kFail;
    // The list stores untyped elements, so E is taken on trust from the caller's out pointer. It
    // has to match what was added to that list.
    return PUtil_LinkList_iteratorNext(l, reinterpret_cast<void **>(out));
}
template <class E> DM_Status iterCurrent(PUtil_LinkList *l, E **out)
{
    if (l == nullptr || out == nullptr)
        return kFail;
    return PUtil_LinkList_iteratorCurrent(l, reinterpret_cast<void **>(out));
}

// Takes out the node holding exactly this element.
DM_Status unlink(PUtil_LinkList *list, const void *element)
{
    if (list == nullptr)
        return PUTIL_E_NOT_FOUND;
    PUtil_LinkNode *prev = nullptr;
    // prev trails one node behind, because the list is singly linked here and the node before must
    // be joined to the one after.
    for (PUtil_LinkNode *n = list->head; n != nullptr; prev = n, n = n->next) {
        if (n->element != element)
            continue;
        (prev != nullptr ? prev->next : list->head) = n->next;
        // With A, B, C and C removed, prev is B and becomes the tail. With a single element prev
        // is null, so head and tail both end up null.
        if (list->tail == n)
            list->tail = prev;
        list->size--;
        // Marks the list as changed, so that a cursor which may stand on the removed node is not
        // taken as still valid.
        list->iterationState = kIterationChanged;
        putil::giveSpare(n);
        return kOk;
    }
    return PUTIL_E_NOT_FOUND;
}

// A missing location copies as null with kOk. If either text fails, the half-made copy is
// destroyed and *to is null again, so the caller has nothing to clean up.
DM_Status copyLocation(PDS_ISource *from, PDS_ISource **to)
{
    *to = nullptr;
    if (from == nullptr)
        return kOk;
    if (make(to) != kOk)
        return kFail;
    if (copyText(from->LocURI, &(*to)->LocURI) != kOk || copyText(from->LocName, &(*to)->LocName) != kOk) {
        PDS_ISource_destroySource(*to);
        *to = nullptr;
        return kFail;
    }
    return kOk;
}

// A literal cannot be stored in a record directly, because destroying the record would pass it to
// free. This makes a heap copy, and the cast relies on PLang_UChar being a 16-bit unit like
// char16_t.
DM_Status newText(const char16_t *text, PLang_UString *out)
{
    return PLang_UString_copy(reinterpret_cast<const PLang_UChar *>(text), PLANG_TO_END, out) == 0 ? kOk : kFail;
}

} // namespace

extern "C" {

DM_Status PDS_ISyncMsg_createCommand(uint32_t type, PDS_ICommand **out)
{
    DM_Status st = make(out);
    if (st == kOk)
        (*out)->type = type;
    return st;
}
DM_Status PDS_ISyncMsg_createItem(PDS_IItem **out) { return make(out); }
DM_Status PDS_ISyncMsg_createSource(PDS_ISource **out) { return make(out); }
DM_Status PDS_ISyncMsg_createTarget(PDS_ITarget **out) { return make(out); }
DM_Status PDS_ISyncMsg_createMeta(PDS_IMeta **out) { return make(out); }
DM_Status PDS_ISyncMsg_createCred(PDS_ICred **out) { return make(out); }
DM_Status PDS_ISyncMsg_createChal(PDS_IChal **out) { return make(out); }
DM_Status PDS_ISyncHdr_create(PDS_ISyncHdr **out) { return make(out); }
DM_Status PDS_ISyncBody_create(PDS_ISyncBody **out) { return make(out); }

// Header and body are made together, so a message that was created successfully has both. If
// either fails, destroyMsg takes the incomplete message, since each destroy step accepts a null
// part.
DM_Status PDS_ISyncMsg_createMessage(PDS_ISyncMsg **out)
{
    if (make(out) != kOk)
        return kFail;
    if (PDS_ISyncHdr_create(&(*out)->SyncHdr) != kOk || PDS_ISyncBody_create(&(*out)->SyncBody) != kOk) {
        PDS_ISyncMsg_destroyMsg(*out);
        *out = nullptr;
        return kFail;
    }
    return kOk;
}

void PDS_ISource_destroySource(PDS_ISource *s) { dropSource(s); }
void PDS_ITarget_destroyTarget(PDS_ITarget *t) { dropSource(t); }
void PDS_IMeta_destroyMeta(PDS_IMeta *m) { dropMeta(m); }
void PDS_ICred_destroyCred(PDS_ICred *c) { dropCred(c); }
void PDS_IChal_destroyChal(PDS_IChal *c) { dropChal(c); }
void PDS_IItem_destroyItem(PDS_IItem *i) { dropItem(i); }
void PDS_ICommand_destroyCommand(PDS_ICommand *c) { dropCommand(c); }

// The untyped form, with an unused second argument, fits the callback of PDS_LinkList_iterateList.
// It frees the element only; the list's node still holds the old address afterwards.
DM_Status PDS_ICommand_destroyCommandEx(void *cmd, void *)
{
    PDS_ICommand_destroyCommand(static_cast<PDS_ICommand *>(cmd));
    return kOk;
}
DM_Status PDS_IItem_destroyItemEx(void *item, void *)
{
    PDS_IItem_destroyItem(static_cast<PDS_IItem *>(item));
    return kOk;
}

void PDS_ISyncHdr_destroy(PDS_ISyncHdr *h)
{
    if (h == nullptr)
        return;
    for (PLang_UString s : {h->VerDTD, h->VerProto, h->SessionID, h->MsgID, h->RespURI})
        freeText(s);
    dropCred(h->Cred);
    dropMeta(h->Meta);
    dropSource(h->Source);
    dropSource(h->Target);
    putil::giveSpare(h);
}

// Both lists are freed with their commands, so a command must not sit in two lists at once. One
// that should outlive the body has to be taken out with removeCommand first.
void PDS_ISyncBody_destroy(PDS_ISyncBody *b)
{
    if (b == nullptr)
        return;
    destroyList<PDS_ICommand, dropCommand>(b->statusList);
    destroyList<PDS_ICommand, dropCommand>(b->commandList);
    putil::giveSpare(b);
}

void PDS_ISyncMsg_destroyMsg(PDS_ISyncMsg *m)
{
    if (m == nullptr)
        return;
    PDS_ISyncHdr_destroy(m->SyncHdr);
    PDS_ISyncBody_destroy(m->SyncBody);
    putil::giveSpare(m);
}

void PDS_ISyncMsg_getSyncHdr(PDS_ISyncMsg *m, PDS_ISyncHdr **out) { get(m, &PDS_ISyncMsg::SyncHdr, out); }
void PDS_ISyncMsg_getSyncBody(PDS_ISyncMsg *m, PDS_ISyncBody **out) { get(m, &PDS_ISyncMsg::SyncBody, out); }

// The generated setter takes over v, which must be a malloc block, and a null v clears the field.
// With a null record nothing happens and v still belongs to the caller.
#define DM_TEXT_SETTER(fn, T, field)                                                                                  \
    void fn(T *o, PLang_UString v)                                                                                   \
    {                                                                                                                \
        if (o != nullptr)                                                                                            \
            replaceText(o->field, v);                                                                                \
    }
// Works like the text setter but for owned records: the destroy argument names the function that
// releases a record of this type when it is replaced.
#define DM_RECORD_SETTER(fn, T, field, R, destroy)                                                                    \
    void fn(T *o, R *v)                                                                                              \
    {                                                                                                                \
        if (o != nullptr)                                                                                            \
            replaceRecord<R>(o->field, v, destroy);                                                                  \
    }
// The pointer handed out is the stored one, not a copy. It stays good only until the field is set
// again or the record is destroyed, and the caller must not free it.
#define DM_GETTER(fn, T, field, V)                                                                                    \
    void fn(T *o, V *out) { get(o, &T::field, out); }

DM_GETTER(PDS_ISyncHdr_getTarget, PDS_ISyncHdr, Target, PDS_ITarget *)
DM_GETTER(PDS_ISyncHdr_getSource, PDS_ISyncHdr, Source, PDS_ISource *)
DM_GETTER(PDS_ISyncHdr_getRespURI, PDS_ISyncHdr, RespURI, PLang_UString)
DM_GETTER(PDS_ISyncHdr_getCred, PDS_ISyncHdr, Cred, PDS_ICred *)
DM_GETTER(PDS_ISyncHdr_getMeta, PDS_ISyncHdr, Meta, PDS_IMeta *)
DM_RECORD_SETTER(PDS_ISyncHdr_setTarget, PDS_ISyncHdr, Target, PDS_ITarget, PDS_ITarget_destroyTarget)
DM_RECORD_SETTER(PDS_ISyncHdr_setSource, PDS_ISyncHdr, Source, PDS_ISource, PDS_ISource_destroySource)
DM_TEXT_SETTER(PDS_ISyncHdr_setRespURI, PDS_ISyncHdr, RespURI)
DM_RECORD_SETTER(PDS_ISyncHdr_setCred, PDS_ISyncHdr, Cred, PDS_ICred, PDS_ICred_destroyCred)
DM_RECORD_SETTER(PDS_ISyncHdr_setMeta, PDS_ISyncHdr, Meta, PDS_IMeta, PDS_IMeta_destroyMeta)

DM_GETTER(PDS_ISyncBody_getFinal, PDS_ISyncBody, Final, uint8_t)
void PDS_ISyncBody_setFinal(PDS_ISyncBody *b, uint8_t v)
{
    if (b != nullptr)
        b->Final = v;
}

// Status commands and received commands share statusList, and the rest go to commandList. A
// received Get lands in the first, a Results command built here in the second. The choice yields
// the list slot itself, not a copy of its pointer, so appendTo works on the body's own field.
DM_Status PDS_ISyncBody_addCommand(PDS_ISyncBody *b, PDS_ICommand *c)
{
    if (b == nullptr || c == nullptr)
        return kFail;
    return appendTo(c->type == PDS_CMD_STATUS || c->received ? b->statusList : b->commandList, c);
}

// Inserts at position 0, so the header's status comes before statuses that were added earlier. The
// list may not exist yet, in which case it is created with compareNodes as its matching rule.
DM_Status PDS_ISyncBody_addSyncHdrStatus(PDS_ISyncBody *b, PDS_ICommand *s)
{
    if (b == nullptr || s == nullptr)
        return kFail;
    if (b->statusList == nullptr && PUtil_LinkList_createLinkList(nullptr, PDS_LinkList_compareNodes, &b->statusList) != 0)
        return kFail;
    return PUtil_LinkList_insert(b->statusList, 0, s);
}

// This and the three calls below walk statusList only. Commands that addCommand put into
// commandList do not show up here.
DM_Status PDS_ISyncBody_iterateCommandInit(PDS_ISyncBody *b) { return b == nullptr ? kFail : iterInit(b->statusList); }
DM_Status PDS_ISyncBody_hasCommandNext(PDS_ISyncBody *b) { return b == nullptr ? kFail : iterHas(b->statusList); }
DM_Status PDS_ISyncBody_getNextCommand(PDS_ISyncBody *b, PDS_ICommand **out)
{
    return b == nullptr ? kFail : iterNext(b->statusList, out);
}
DM_Status PDS_ISyncBody_getCurrentCommand(PDS_ISyncBody *b, PDS_ICommand **out)
{
    return b == nullptr ? kFail : iterCurrent(b->statusList, out);
}

// The caller need not know which list holds the command, so both are tried and one hit is enough.
// The command itself is not freed and belongs to the caller afterwards.
DM_Status PDS_ISyncBody_removeCommand(PDS_ISyncBody *b, PDS_ICommand *c)
{
    if (b == nullptr || c == nullptr)
        return kFail;
    DM_Status a = unlink(b->statusList, c);
    DM_Status d = unlink(b->commandList, c);
    return a == kOk || d == kOk ? kOk : PUTIL_E_NOT_FOUND;
}

DM_GETTER(PDS_ICommand_getCommandType, PDS_ICommand, type, uint32_t)
DM_GETTER(PDS_ICommand_getCmdID, PDS_ICommand, CmdID, PLang_UString)
DM_GETTER(PDS_ICommand_getMsgRef, PDS_ICommand, MsgRef, PLang_UString)
DM_GETTER(PDS_ICommand_getCmdRef, PDS_ICommand, CmdRef, PLang_UString)
DM_GETTER(PDS_ICommand_getCmd, PDS_ICommand, Cmd, PLang_UString)
DM_GETTER(PDS_ICommand_getCred, PDS_ICommand, Cred, PDS_ICred *)
DM_GETTER(PDS_ICommand_getChal, PDS_ICommand, Chal, PDS_IChal *)
DM_GETTER(PDS_ICommand_getMeta, PDS_ICommand, Meta, PDS_IMeta *)
DM_GETTER(PDS_ICommand_getData, PDS_ICommand, Data, PLang_UString)
DM_GETTER(PDS_ICommand_getParent, PDS_ICommand, parent, PDS_ICommand *)
DM_GETTER(PDS_ICommand_getSourceRef, PDS_ICommand, SourceRef, PLang_UString)
DM_GETTER(PDS_ICommand_getTargetRef, PDS_ICommand, TargetRef, PLang_UString)
DM_GETTER(PDS_ICommand_getCorrelator, PDS_ICommand, Correlator, PLang_UString)
DM_GETTER(PDS_ICommand_getLargeObj, PDS_ICommand, largeObj, uint8_t)
DM_GETTER(PDS_ICommand_getItemList, PDS_ICommand, items, PUtil_LinkList *)
DM_GETTER(PDS_ICommand_getCommandList, PDS_ICommand, commands, PUtil_LinkList *)
DM_TEXT_SETTER(PDS_ICommand_setCmdID, PDS_ICommand, CmdID)
DM_TEXT_SETTER(PDS_ICommand_setMsgRef, PDS_ICommand, MsgRef)
DM_TEXT_SETTER(PDS_ICommand_setCmdRef, PDS_ICommand, CmdRef)
DM_TEXT_SETTER(PDS_ICommand_setCmd, PDS_ICommand, Cmd)
DM_RECORD_SETTER(PDS_ICommand_setCred, PDS_ICommand, Cred, PDS_ICred, PDS_ICred_destroyCred)
DM_RECORD_SETTER(PDS_ICommand_setChal, PDS_ICommand, Chal, PDS_IChal, PDS_IChal_destroyChal)
DM_RECORD_SETTER(PDS_ICommand_setMeta, PDS_ICommand, Meta, PDS_IMeta, PDS_IMeta_destroyMeta)
DM_TEXT_SETTER(PDS_ICommand_setData, PDS_ICommand, Data)
DM_TEXT_SETTER(PDS_ICommand_setSourceRef, PDS_ICommand, SourceRef)
DM_TEXT_SETTER(PDS_ICommand_setTargetRef, PDS_ICommand, TargetRef)
DM_TEXT_SETTER(PDS_ICommand_setCorrelator, PDS_ICommand, Correlator)
void PDS_ICommand_setParent(PDS_ICommand *c, PDS_ICommand *p)
{
    if (c != nullptr)
        c->parent = p;
}
void PDS_ICommand_setLargeObj(PDS_ICommand *c, uint8_t v)
{
    if (c != nullptr)
        c->largeObj = v;
}

// On success the child belongs to c and is freed with it, so the caller must not destroy it
// separately.
DM_Status PDS_ICommand_addCommand(PDS_ICommand *c, PDS_ICommand *child)
{
    return c == nullptr || child == nullptr ? kFail : appendTo(c->commands, child);
}
DM_Status PDS_ICommand_addItem(PDS_ICommand *c, PDS_IItem *item)
{
    return c == nullptr || item == nullptr ? kFail : appendTo(c->items, item);
}
DM_Status PDS_ICommand_iterateCommandInit(PDS_ICommand *c) { return c == nullptr ? kFail : iterInit(c->commands); }
DM_Status PDS_ICommand_hasCommandNext(PDS_ICommand *c) { return c == nullptr ? kFail : iterHas(c->commands); }
DM_Status PDS_ICommand_getNextCommand(PDS_ICommand *c, PDS_ICommand **out)
{
    return c == nullptr ? kFail : iterNext(c->commands, out);
}
DM_Status PDS_ICommand_getCurrentCommand(PDS_ICommand *c, PDS_ICommand **out)
{
    return c == nullptr ? kFail : iterCurrent(c->commands, out);
}
DM_Status PDS_ICommand_iterateItemInit(PDS_ICommand *c) { return c == nullptr ? kFail : iterInit(c->items); }
DM_Status PDS_ICommand_hasItemNext(PDS_ICommand *c) { return c == nullptr ? kFail : iterHas(c->items); }
DM_Status PDS_ICommand_getNextItem(PDS_ICommand *c, PDS_IItem **out) { return c == nullptr ? kFail : iterNext(c->items, out); }
DM_Status PDS_ICommand_getCurrentItem(PDS_ICommand *c, PDS_IItem **out)
{
    return c == nullptr ? kFail : iterCurrent(c->items, out);
}

// Unlike removeItem, this leaves the matching to the list module instead of comparing addresses
// here. A command with no nested list gives kFail rather than not found.
DM_Status PDS_ICommand_removeCommand(PDS_ICommand *c, PDS_ICommand *child)
{
    if (c == nullptr || child == nullptr || c->commands == nullptr)
        return kFail;
    return PUtil_LinkList_remove(c->commands, child);
}

DM_Status PDS_ICommand_removeItem(PDS_ICommand *c, PDS_IItem *item)
{
    // Items carry no CmdID, so they are matched by identity.
    if (c == nullptr || item == nullptr)
        return kFail;
    return unlink(c->items, item);
}

// A command without an item list leaves *out as it was and still returns kOk, so the caller has to
// start it at 0.
DM_Status PDS_ICommand_getItemCount(PDS_ICommand *c, uint32_t *out)
{
    if (c == nullptr || out == nullptr)
        return kFail;
    if (c->items != nullptr)
        *out = c->items->size;
    return kOk;
}

// Reads the head node directly, so a running item iteration is not disturbed. The text is lent,
// not copied, and may be null even with kOk when the target has no LocURI.
DM_Status PDS_ICommand_getFirstItemLocURI(PDS_ICommand *c, PLang_UString *out)
{
    if (c == nullptr || out == nullptr || c->items == nullptr || c->items->head == nullptr)
        return kFail;
    PDS_IItem *first = static_cast<PDS_IItem *>(c->items->head->element);
    if (first->Target == nullptr)
        return kFail;
    *out = first->Target->LocURI;
    return kOk;
}

DM_GETTER(PDS_IItem_getTarget, PDS_IItem, Target, PDS_ITarget *)
DM_GETTER(PDS_IItem_getSource, PDS_IItem, Source, PDS_ISource *)
DM_GETTER(PDS_IItem_getMeta, PDS_IItem, Meta, PDS_IMeta *)
DM_GETTER(PDS_IItem_getData, PDS_IItem, Data, PLang_UString)
DM_GETTER(PDS_IItem_getMoreData, PDS_IItem, MoreData, uint8_t)
DM_RECORD_SETTER(PDS_IItem_setTarget, PDS_IItem, Target, PDS_ITarget, PDS_ITarget_destroyTarget)
DM_RECORD_SETTER(PDS_IItem_setSource, PDS_IItem, Source, PDS_ISource, PDS_ISource_destroySource)
DM_RECORD_SETTER(PDS_IItem_setMeta, PDS_IItem, Meta, PDS_IMeta, PDS_IMeta_destroyMeta)

void PDS_IItem_getDataBytes(PDS_IItem *i, uint8_t **out, uint32_t *length)
{
    if (i == nullptr)
        return;
    if (out != nullptr)
        *out = i->binaryData;
    if (length != nullptr)
        *length = i->binaryLength;
}

// Differs from the generated text setters: a null or empty v changes nothing, so this call cannot
// clear the text, and an empty v stays with the caller to free.
void PDS_IItem_setData(PDS_IItem *i, PLang_UString v)
{
    if (i == nullptr || v == nullptr || v[0] == 0)
        return;
    replaceText(i->Data, v);
}

// Takes ownership of the bytes. Handing back the stored pointer is allowed and changes only the
// length; without the comparison the item would be left holding freed memory. A null pointer with
// length 0 clears the data.
void PDS_IItem_setDataBytes(PDS_IItem *i, uint8_t *bytes, uint32_t length)
{
    if (i == nullptr)
        return;
    if (i->binaryData != bytes)
        free(i->binaryData);
    i->binaryData = bytes;
    i->binaryLength = length;
}

// The flag is kept in the field named binary and is independent of whether binaryData is set.
void PDS_IItem_setCDataFlag(PDS_IItem *i, uint8_t v)
{
    if (i != nullptr)
        i->binary = v;
}
void PDS_IItem_setMoreData(PDS_IItem *i, uint8_t v)
{
    if (i != nullptr)
        i->MoreData = v;
}

DM_GETTER(PDS_IMeta_getType, PDS_IMeta, Type, PLang_UString)
DM_GETTER(PDS_IMeta_getFormat, PDS_IMeta, Format, PLang_UString)
DM_GETTER(PDS_IMeta_getSize, PDS_IMeta, Size, PLang_UString)
DM_GETTER(PDS_IMeta_getNextNonce, PDS_IMeta, NextNonce, PLang_UString)
DM_GETTER(PDS_IMeta_getMaxMsgSize, PDS_IMeta, MaxMsgSize, PLang_UString)
DM_GETTER(PDS_IMeta_getMaxObjSize, PDS_IMeta, MaxObjSize, PLang_UString)
DM_TEXT_SETTER(PDS_IMeta_setType, PDS_IMeta, Type)
DM_TEXT_SETTER(PDS_IMeta_setFormat, PDS_IMeta, Format)
DM_TEXT_SETTER(PDS_IMeta_setSize, PDS_IMeta, Size)
DM_TEXT_SETTER(PDS_IMeta_setNextNonce, PDS_IMeta, NextNonce)
DM_TEXT_SETTER(PDS_IMeta_setMaxMsgSize, PDS_IMeta, MaxMsgSize)
DM_TEXT_SETTER(PDS_IMeta_setMaxObjSize, PDS_IMeta, MaxObjSize)
DM_GETTER(PDS_ICred_getMeta, PDS_ICred, Meta, PDS_IMeta *)
DM_GETTER(PDS_ICred_getData, PDS_ICred, Data, PLang_UString)
DM_RECORD_SETTER(PDS_ICred_setMeta, PDS_ICred, Meta, PDS_IMeta, PDS_IMeta_destroyMeta)
DM_TEXT_SETTER(PDS_ICred_setData, PDS_ICred, Data)
DM_GETTER(PDS_IChal_getMeta, PDS_IChal, Meta, PDS_IMeta *)
DM_RECORD_SETTER(PDS_IChal_setMeta, PDS_IChal, Meta, PDS_IMeta, PDS_IMeta_destroyMeta)
DM_GETTER(PDS_ISource_getLocURI, PDS_ISource, LocURI, PLang_UString)
DM_GETTER(PDS_ISource_getLocName, PDS_ISource, LocName, PLang_UString)
DM_TEXT_SETTER(PDS_ISource_setLocURI, PDS_ISource, LocURI)
DM_TEXT_SETTER(PDS_ISource_setLocName, PDS_ISource, LocName)
void PDS_ITarget_getLocURI(PDS_ITarget *t, PLang_UString *out) { PDS_ISource_getLocURI(t, out); }
// Targets share the layout of sources, so these calls just forward and follow the same rules on
// null and ownership.
void PDS_ITarget_getLocName(PDS_ITarget *t, PLang_UString *out) { PDS_ISource_getLocName(t, out); }
void PDS_ITarget_setLocURI(PDS_ITarget *t, PLang_UString v) { PDS_ISource_setLocURI(t, v); }
void PDS_ITarget_setLocName(PDS_ITarget *t, PLang_UString v) { PDS_ISource_setLocName(t, v); }

// Stops at the first result other than kOk and returns it, so a callback can use an error code to
// end the walk early. An empty list gives kFail, just like a null one.
DM_Status PDS_LinkList_iterateList(PUtil_LinkList *list, PDS_LinkList_Fn fn, void *argument)
{
    if (list == nullptr || list->head == nullptr || fn == nullptr)
        return kFail;
    // The next node is read after the callback returns, so fn may change or free the element but
    // must not remove the current node from the list.
    for (PUtil_LinkNode *n = list->head; n != nullptr; n = n->next) {
        DM_Status st = fn(n->element, argument);
        if (st != kOk)
            return st;
    }
    return kOk;
}

// Returns 1 for a match and 0 otherwise, the opposite of the strcmp habit. Both elements are read
// as commands, so it must not be used on a list of items.
int32_t PDS_LinkList_compareNodes(const void *a, const void *b)
{
    if (a == b)
        return 1;
    if (a == nullptr || b == nullptr)
        return 0;
    PLang_UString x = static_cast<const PDS_ICommand *>(a)->CmdID;
    PLang_UString y = static_cast<const PDS_ICommand *>(b)->CmdID;
    // Two different commands without a CmdID do not match. Only the address test above can match a
    // command that has not been given its id yet.
    if (x == nullptr || y == nullptr)
        return 0;
    return PLang_UString_equals(x, PLANG_TO_END, y, PLANG_TO_END) != 0 ? 1 : 0;
}

// Builds the status that answers a header. A header has no CmdID, so the status refers to it with
// CmdRef "0" and the name "SyncHdr". CmdID and Data are not filled in, and a missing MsgID, source
// or target just leaves its reference null.
DM_Status PDS_ISyncMsg_createSyncHdrStatus(PDS_ISyncHdr *hdr, PDS_ICommand **out)
{
    if (hdr == nullptr || out == nullptr)
        return kFail;
    PDS_ICommand *s = nullptr;
    if (PDS_ISyncMsg_createCommand(PDS_CMD_STATUS, &s) != kOk)
        return kFail;
    // The chain stops at the first failure. The texts made so far already hang on s, so destroying
    // s frees them all.
    bool ok = newText(u"0", &s->CmdRef) == kOk && copyText(hdr->MsgID, &s->MsgRef) == kOk &&
              newText(u"SyncHdr", &s->Cmd) == kOk &&
              copyText(hdr->Source != nullptr ? hdr->Source->LocURI : nullptr, &s->SourceRef) == kOk &&
              copyText(hdr->Target != nullptr ? hdr->Target->LocURI : nullptr, &s->TargetRef) == kOk;
    if (!ok) {
        PDS_ICommand_destroyCommand(s);
        return kFail;
    }
    *out = s;
    return kOk;
}

// Sets only the reference to the command being answered. Its items and its own CmdID are for the
// caller to add, and the new command is not yet in any body.
DM_Status PDS_ISyncMsg_createResultCommand(PDS_ICommand *cmd, PDS_ICommand **out)
{
    if (cmd == nullptr || out == nullptr)
        return kFail;
    PDS_ICommand *r = nullptr;
    if (PDS_ISyncMsg_createCommand(PDS_CMD_RESULTS, &r) != kOk)
        return kFail;
    if (copyText(cmd->CmdID, &r->CmdRef) != kOk) {
        PDS_ICommand_destroyCommand(r);
        return kFail;
    }
    *out = r;
    return kOk;
}

DM_Status PDS_ISyncMsg_createStatusCommand(PDS_ISyncMsg *msg, PDS_ICommand *cmd, PDS_ICommand **out)
{
    if (msg == nullptr || cmd == nullptr || out == nullptr)
        return kFail;
    // A status must name the message it answers, so a message without a MsgID is refused before
    // anything is allocated.
    if (msg->SyncHdr == nullptr || msg->SyncHdr->MsgID == nullptr)
        return PDS_SYNCML_E_INVALID;
    const PLang_UChar *name = nullptr;
    // The result is not checked; name starts as null, and a type without a tag name simply gives a
    // status with no Cmd text.
    PDS_ISyncReader_getTagName(cmd->type, &name);
    PDS_ICommand *s = nullptr;
    if (PDS_ISyncMsg_createCommand(PDS_CMD_STATUS, &s) != kOk)
        return kFail;
    bool ok = copyText(cmd->CmdID, &s->CmdRef) == kOk && copyText(msg->SyncHdr->MsgID, &s->MsgRef) == kOk &&
              (name == nullptr || PLang_UString_copy(name, PLANG_TO_END, &s->Cmd) == 0);
    if (!ok) {
        PDS_ICommand_destroyCommand(s);
        return kFail;
    }
    *out = s;
    return kOk;
}

// Copies the type, two flags and the texts listed below, each into its own block, so either
// command can be destroyed first. Items, nested commands, Cmd, Meta, Cred, Chal and parent are not
// carried over.
DM_Status PDS_ISyncMsg_copyCommand(PDS_ICommand *cmd, PDS_ICommand **out)
{
    if (cmd == nullptr || out == nullptr)
        return kFail;
    PDS_ICommand *c = nullptr;
    if (PDS_ISyncMsg_createCommand(cmd->type, &c) != kOk)
        return kFail;
    c->received = cmd->received;
    c->largeObj = cmd->largeObj;
    bool ok = copyText(cmd->CmdID, &c->CmdID) == kOk && copyText(cmd->MsgRef, &c->MsgRef) == kOk &&
              copyText(cmd->CmdRef, &c->CmdRef) == kOk && copyText(cmd->SourceRef, &c->SourceRef) == kOk &&
              copyText(cmd->TargetRef, &c->TargetRef) == kOk && copyText(cmd->Correlator, &c->Correlator) == kOk &&
              copyText(cmd->Data, &c->Data) == kOk;
    if (!ok) {
        PDS_ICommand_destroyCommand(c);
        return kFail;
    }
    *out = c;
    return kOk;
}

// Fills an existing item instead of creating one. The target and source are deep copies, while
// Data, Meta and the binary bytes are not brought along.
DM_Status PDS_ISyncMsg_copyItem(PDS_IItem *item, PDS_IItem *into)
{
    if (item == nullptr || into == nullptr)
        return kFail;
    PDS_ITarget *t = nullptr;
    PDS_ISource *s = nullptr;
    // Both locations are copied before into is touched, so a failure leaves it as it was. If the
    // second copy fails, the first has no owner yet and must be destroyed here.
    if (copyLocation(item->Target, &t) != kOk)
        return kFail;
    if (copyLocation(item->Source, &s) != kOk) {
        PDS_ITarget_destroyTarget(t);
        return kFail;
    }
    // From here on nothing can fail. The setters hand the copies over to into and release the
    // locations it held before.
    PDS_IItem_setTarget(into, t);
    PDS_IItem_setSource(into, s);
    into->binaryLength = item->binaryLength;
    into->emptyData = item->emptyData;
    into->binary = item->binary;
    return kOk;
}

} // extern "C"
