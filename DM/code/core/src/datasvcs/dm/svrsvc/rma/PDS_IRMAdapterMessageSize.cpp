// Message size: a reply longer than the server's MaxMsgSize goes out in
// parts, each asked for by the server, a long Results split across them.
#include "PDS_IRMAdapter.h"
#include "PDS_IRMAdapterInternal.hpp"

#include <new>
#include <string>
#include <vector>

#include "MHA_ILogger.h"
#include "PDS_DMUtil.h"
#include "PDS_ISyncSession.h"
#include "PLang_UString.h"

using namespace pds_rma;

namespace {

constexpr uint32_t kMinPart = 256; // units of a split Results part at the least

uint32_t dataLength(PDS_ICommand *c)
{
    auto n = static_cast<uint32_t>(view(c->Data).size());
    for (PDS_IItem *item : each<PDS_IItem>(c->items))
        n += static_cast<uint32_t>(view(item->Data).size()) + item->binaryLength;
    return n;
}

uint32_t cost(PDS_ICommand *c) { return 140 + dataLength(c); }

void takeLists(PDS_IRMAdapter *rma, std::vector<PDS_ICommand *> &statuses, std::vector<PDS_ICommand *> &others)
{
    PDS_ISyncBody *body = rma->reply->SyncBody;
    statuses.clear();
    others.clear();
    // Room for all first: nothing changes hands until it is there.
    statuses.reserve((body->statusList != nullptr ? body->statusList->size : 0) + rma->outStatus.size());
    others.reserve((body->commandList != nullptr ? body->commandList->size : 0) + rma->outOther.size());
    for (PDS_ICommand *c : each<PDS_ICommand>(body->statusList))
        statuses.push_back(c);
    for (PDS_ICommand *c : each<PDS_ICommand>(body->commandList))
        others.push_back(c);
    for (PDS_ICommand *c : statuses)
        PDS_ISyncBody_removeCommand(body, c);
    for (PDS_ICommand *c : others)
        PDS_ISyncBody_removeCommand(body, c);
    statuses.insert(statuses.end(), rma->outStatus.begin(), rma->outStatus.end());
    others.insert(others.end(), rma->outOther.begin(), rma->outOther.end());
    rma->outStatus.clear();
    rma->outOther.clear();
}

// A Results whose single item is too long for the room left keeps its first
// part; the rest goes out in a copy of the command. Null when it cannot split
// (also for want of memory: the command then goes whole).
PDS_ICommand *splitResults(PDS_ICommand *c, uint32_t room) noexcept
{
    if (c->type != PDS_CMD_RESULTS || c->items == nullptr || c->items->head == nullptr ||
        c->items->head->next != nullptr)
        return nullptr;
    auto *item = static_cast<PDS_IItem *>(c->items->head->element);
    if (item->Data == nullptr)
        return nullptr;
    std::u16string_view data = view(item->Data);
    if (data.size() <= room)
        return nullptr;
    std::u16string size;
    try {
        size = ascii(std::to_string(data.size()));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    PLang_UString head = dup(data.substr(0, room)), tail = dup(data.substr(room)), total = dup(size);
    if (head == nullptr || tail == nullptr || total == nullptr) {
        for (PLang_UString t : {head, tail, total})
            PLang_UString_destoryUString(t);
        return nullptr;
    }
    PDS_ICommand *rest = nullptr;
    PDS_IItem *restItem = nullptr;
    if (PDS_ISyncMsg_copyCommand(c, &rest) != 0 || PDS_ISyncMsg_createItem(&restItem) != 0 ||
        PDS_ISyncMsg_copyItem(item, restItem) != 0 || PDS_ICommand_addItem(rest, restItem) != 0) {
        PDS_IItem_destroyItem(restItem);
        PDS_ICommand_destroyCommand(rest);
        for (PLang_UString t : {head, tail, total})
            PLang_UString_destoryUString(t);
        return nullptr;
    }
    if (!item->MoreData) {
        // Only the first part declares the whole length.
        PDS_IMeta *meta = item->Meta;
        if (meta == nullptr && PDS_ISyncMsg_createMeta(&meta) == 0)
            PDS_IItem_setMeta(item, meta);
        if (meta != nullptr)
            PDS_IMeta_setSize(meta, total);
        else
            PLang_UString_destoryUString(total);
    } else {
        PLang_UString_destoryUString(total);
    }
    PDS_IItem_setData(item, head);
    PDS_IItem_setMoreData(item, 1);
    PDS_IMeta_destroyMeta(restItem->Meta);
    restItem->Meta = nullptr;
    PDS_IItem_setData(restItem, tail);
    PDS_IItem_setMoreData(restItem, 0);
    return rest;
}

// Fits the given commands into this message; what does not fit waits.
void cut(PDS_IRMAdapter *rma, const std::vector<PDS_ICommand *> &statuses, const std::vector<PDS_ICommand *> &others)
{
    PDS_ISyncBody *body = rma->reply->SyncBody;
    uint32_t used = 1200, placed = 0;
    bool full = false;
    // The queues are made whole before the old ones go, so that running out
    // of memory here leaves every command where it was.
    std::vector<PDS_ICommand *> queuedStatus, queuedOther;
    // One more for the rest of a split Results: a cut splits one at most.
    queuedStatus.reserve(statuses.size() + 1);
    queuedOther.reserve(others.size() + 1);
    auto place = [&](PDS_ICommand *c, std::vector<PDS_ICommand *> &queue) {
        if (full) {
            queue.push_back(c);
            return;
        }
        uint32_t weight = cost(c);
        if (used + weight <= rma->maxMsgSize) {
            used += weight;
            placed++;
            giveBody(body, c);
            return;
        }
        // Room for the split part; a small server limit must still let each
        // part carry data, and the budget never runs below zero.
        uint32_t reserve = 1890 + used;
        uint32_t room = rma->maxMsgSize > reserve ? rma->maxMsgSize - reserve : 0;
        if (room < kMinPart)
            room = kMinPart;
        PDS_ICommand *rest = splitResults(c, room);
        if (rest != nullptr || (c->type == PDS_CMD_RESULTS && dataLength(c) <= room)) {
            // A part (or the last one) goes out in this message.
            giveBody(body, c);
            if (rest != nullptr)
                queue.push_back(rest);
            full = true;
            return;
        }
        if (placed == 0) {
            // Every message carries something, or the reply would never end.
            used += cost(c);
            placed++;
            giveBody(body, c);
            return;
        }
        full = true;
        queue.push_back(c);
    };
    for (PDS_ICommand *c : statuses)
        place(c, queuedStatus);
    for (PDS_ICommand *c : others)
        place(c, queuedOther);
    rma->queuedStatus.swap(queuedStatus);
    rma->queuedOther.swap(queuedOther);
    PDS_DMAdaptor_kickDog();
}

// The commands of the part just cut numbered as the sync session will send
// them: the context is the sync session's SyncML context, which holds the
// message only while it is written, so the part is attached for the call.
void numberPart(PDS_IRMAdapter *rma)
{
    auto *ctx = static_cast<PDS_ISyncMLContext *>(rma->context);
    PDS_ISyncMsg *was = ctx != nullptr ? ctx->message : nullptr;
    if (ctx != nullptr)
        ctx->message = rma->reply;
    DM_Status st = PDS_ISyncSession_processLargeRequest(ctx, "LargeObject.wbxml", 0);
    if (ctx != nullptr)
        ctx->message = was;
    if (st != 0)
        DM_LOG(MHA_MODULE_DM, 2, "reply part not numbered: %u", static_cast<unsigned>(st));
}

DM_Status complete(PDS_IRMAdapter *rma, uint32_t auth, uint32_t abort)
{
    PDS_ISyncMsg *received = rma->received, *reply = rma->reply;
    rma->received = rma->reply = nullptr;
    return PDS_ISession_messageComplete(rma->session, received, reply, auth, abort);
}

// After a part went out: the next state, the held-back abort and Final.
void closePart(PDS_IRMAdapter *rma)
{
    if (rma->queuedStatus.empty() && rma->queuedOther.empty()) {
        rma->state = rma->abortAlertPending ? PDS_RMA_USER_ABORT : PDS_RMA_READY;
        if (rma->abortAlertPending)
            addAlert(rma, u"1223");
        PDS_ISyncBody_setFinal(rma->reply->SyncBody, 1);
    } else {
        rma->state = PDS_RMA_NEXT_MESSAGE;
        PDS_ISyncBody_setFinal(rma->reply->SyncBody, 0);
    }
}

void dropQueued(PDS_IRMAdapter *rma)
{
    for (PDS_ICommand *q : rma->queuedStatus)
        PDS_ICommand_destroyCommand(q);
    for (PDS_ICommand *q : rma->queuedOther)
        PDS_ICommand_destroyCommand(q);
    rma->queuedStatus.clear();
    rma->queuedOther.clear();
}

// The cut, or when memory runs out for it, the commands it was given
// destroyed (none of them is anywhere else yet); false then.
bool cutOrDrop(PDS_IRMAdapter *rma, std::vector<PDS_ICommand *> &statuses, std::vector<PDS_ICommand *> &others)
{
    try {
        cut(rma, statuses, others);
        return true;
    } catch (const std::bad_alloc &) {
        for (PDS_ICommand *c : statuses)
            PDS_ICommand_destroyCommand(c);
        for (PDS_ICommand *c : others)
            PDS_ICommand_destroyCommand(c);
        statuses.clear();
        others.clear();
        // The queues held the same commands when a later part was cut.
        rma->queuedStatus.clear();
        rma->queuedOther.clear();
        return false;
    }
}

} // namespace

namespace pds_rma {

DM_Status completed(void *arg, PUtil_ArrayList *, uint32_t reboot)
{
    auto *rma = static_cast<PDS_IRMAdapter *>(arg);
    DM_LOG(MHA_MODULE_DM, 3, "ME completed package processing");
    if (rma->state != PDS_RMA_ENGINE_RUNNING && rma->state != PDS_RMA_USER_ABORT)
        return 2000;
    if (reboot)
        PDS_ISession_setRebootFlag(rma->session);
    if (!answerAll(rma))
        return failReply(rma);
    freeCommandList(rma);
    rma->abortAlertPending = rma->state == PDS_RMA_USER_ABORT;
    std::vector<PDS_ICommand *> &statuses = rma->partStatus, &others = rma->partOther;
    try {
        takeLists(rma, statuses, others);
    } catch (const std::bad_alloc &) {
        statuses.clear();
        others.clear();
        return failReply(rma);
    }
    // Weighed only until the reply is known to need more than one message:
    // the cut weighs each command again anyway.
    uint32_t estimate = 1200;
    for (PDS_ICommand *c : statuses) {
        if (estimate > rma->maxMsgSize)
            break;
        estimate += cost(c);
    }
    for (PDS_ICommand *c : others) {
        if (estimate > rma->maxMsgSize)
            break;
        estimate += cost(c);
    }
    bool more = estimate > rma->maxMsgSize || (rma->abortAlertPending && estimate + 140 > rma->maxMsgSize);
    if (!more) {
        for (PDS_ICommand *c : statuses)
            giveBody(rma->reply->SyncBody, c);
        for (PDS_ICommand *c : others)
            giveBody(rma->reply->SyncBody, c);
        rma->queuedStatus.clear();
        rma->queuedOther.clear();
        closePart(rma);
        return complete(rma, rma->authFailed ? 1 : 0, rma->abortAlertPending ? 1 : 0);
    }
    if (!cutOrDrop(rma, statuses, others))
        return failReply(rma);
    numberPart(rma);
    closePart(rma);
    return complete(rma, rma->authFailed ? 1 : 0, rma->state == PDS_RMA_USER_ABORT ? 1 : 0);
}

// The server's next message while the reply continues.
DM_Status continueReply(PDS_IRMAdapter *rma)
{
    std::vector<PDS_ICommand *> acks;
    auto dropAcks = [&] {
        for (PDS_ICommand *a : acks)
            PDS_ICommand_destroyCommand(a);
        acks.clear();
    };
    for (PDS_ICommand *cmd : each<PDS_ICommand>(rma->received->SyncBody->statusList)) {
        if (cmd->type == PDS_CMD_ALERT && number(cmd->Data, 0) == 1222) {
            PDS_ICommand *s = makeStatus(rma, cmd, 200);
            try {
                if (s != nullptr)
                    acks.push_back(s);
            } catch (const std::bad_alloc &) {
                PDS_ICommand_destroyCommand(s);
                dropAcks();
                return failReply(rma);
            }
        } else if (cmd->type == PDS_CMD_ALERT && number(cmd->Data, 0) == 1225) {
            PDS_ISyncBody_setFinal(rma->reply->SyncBody, 1);
        } else if (cmd->type == PDS_CMD_STATUS && view(cmd->CmdRef) != u"0" && number(cmd->Data, 0) == 414) {
            PDS_ISyncBody_setFinal(rma->reply->SyncBody, 1);
            dropAcks();
            for (PDS_ICommand *q : rma->queuedStatus)
                PDS_ICommand_destroyCommand(q);
            for (PDS_ICommand *q : rma->queuedOther)
                PDS_ICommand_destroyCommand(q);
            rma->queuedStatus.clear();
            rma->queuedOther.clear();
            rma->state = PDS_RMA_READY;
            return complete(rma, 0, 0);
        }
    }
    std::vector<PDS_ICommand *> &statuses = rma->partStatus, &others = rma->partOther;
    try {
        statuses.assign(acks.begin(), acks.end());
        statuses.insert(statuses.end(), rma->queuedStatus.begin(), rma->queuedStatus.end());
        others.assign(rma->queuedOther.begin(), rma->queuedOther.end());
    } catch (const std::bad_alloc &) {
        // The queued commands are still the queues' own.
        statuses.clear();
        others.clear();
        dropAcks();
        dropQueued(rma);
        return failReply(rma);
    }
    // From here the acknowledgements are among the commands the cut places.
    acks.clear();
    if (!cutOrDrop(rma, statuses, others))
        return failReply(rma);
    numberPart(rma);
    closePart(rma);
    return complete(rma, 0, rma->state == PDS_RMA_USER_ABORT ? 1 : 0);
}

} // namespace pds_rma
