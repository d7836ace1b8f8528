// Dispatch: each received command into engine commands, or an immediate
// status; Atomic and Sequence with their commands.
#include "PDS_IRMAdapter.h"
#include "PDS_IRMAdapterInternal.hpp"

#include <new>
#include <vector>

#include "MHA_ILogger.h"
#include "PLang_UString.h"

using namespace pds_rma;

namespace pds_rma {

// Frees the record with its nested records, its trees and the immediate Status it still holds. The
// received command in cmd is not freed, nor are the nodes named in items, apart from those in
// trees.
void freeRecord(StatusRecord *r)
{
    if (r == nullptr)
        return;
    for (StatusRecord *s : r->sub)
        freeRecord(s);
    for (PDS_IMENode *t : r->trees)
        PDS_IMENode_destroyNode(t);
    PDS_ICommand_destroyCommand(r->immediate);
    delete r;
}

} // namespace pds_rma

namespace {

// A command's record until the list of records holds it: freed with what it
// made when the command fails or memory runs out before.
class HeldRecord {
public:
    // Remembers the list's length, so the destructor searches only the entries added since.
    HeldRecord(StatusRecord *r, std::vector<StatusRecord *> *into) : r_(r), into_(into), before_(into->size()) {}
    // A copy would free the same record a second time.
    HeldRecord(const HeldRecord &) = delete;
    HeldRecord &operator=(const HeldRecord &) = delete;
    ~HeldRecord()
    {
        if (r_ == nullptr)
            return;
        // Finding the record in the list means the list owns it now, so it is left alone.
        for (size_t i = before_; i < into_->size(); ++i)
            if ((*into_)[i] == r_)
                return;
        freeRecord(r_);
    }

private:
    StatusRecord *r_;
    std::vector<StatusRecord *> *into_;
    size_t before_;
};

// Makes the group's own engine command, then dispatches its members into g->subCommands and
// rec->sub, which grow side by side. With refuse set, the group gets 500 and its members are still
// walked, so that each can be given its own answer.
DM_Status dispatchGroup(PDS_IRMAdapter *rma, PDS_ICommand *cmd, uint32_t type, StatusRecord *rec,
                        PUtil_ArrayList *into, std::vector<StatusRecord *> *recInto, bool refuse)
{
    PDS_MECommand *g = engineCommand(rma, type, nullptr, into, rec, recInto);
    if (g == nullptr || PUtil_ArrayList_createArrayList(5, nullptr, nullptr, &g->subCommands) != 0)
        return 1;
    if (refuse) {
        rec->immediate = makeStatus(rma, cmd, 500);
        g->handled = 1;
    }
    bool &flag = type == PDS_ME_CMD_ATOMIC ? rma->inAtomic : rma->inSequence;
    // The former value is put back at the end, also after a failure, so an inner group does not
    // clear the flag of the group around it.
    bool was = flag;
    flag = true;
    DM_Status st = 0;
    for (PDS_ICommand *sub : each<PDS_ICommand>(cmd->commands)) {
        // refuse may turn true during the walk; members after that point get rec as refusedParent
        // and are answered without being carried out.
        st = dispatch(rma, sub, g->subCommands, &rec->sub, refuse ? rec : nullptr);
        if (st != 0)
            break;
        // The first immediate refusal inside an Atomic fails all of it at once.
        StatusRecord *last = rec->sub.empty() ? nullptr : rec->sub.back();
        if (type == PDS_ME_CMD_ATOMIC && !refuse && last != nullptr && last->immediate != nullptr) {
            bool getOrExec = sub->type == PDS_CMD_GET || sub->type == PDS_CMD_EXEC;
            // With Add then Get, the Get is refused, so the Atomic and the Add both get 500. With
            // Add then Copy, the Copy gets 406, the Atomic 507, and the Add 215 unless
            // rma->refused was already set.
            rec->immediate = makeStatus(rma, cmd, getOrExec ? 500 : 507);
            g->handled = 1;
            for (size_t i = 0; i < g->subCommands->size; ++i) {
                auto *ec = static_cast<PDS_MECommand *>(g->subCommands->items[i]);
                StatusRecord *sr = rec->sub[i];
                // Members that already have an answer keep it; the index is shared because both
                // lists are parallel.
                if (sr->immediate == nullptr)
                    sr->immediate = makeStatus(rma, sr->cmd, rma->refused ? 500 : 215);
                ec->handled = 1;
            }
            // Also keeps this block from running again for a later member.
            refuse = true;
        }
    }
    flag = was;
    return st;
}

} // namespace

namespace pds_rma {

// Adds the command's engine commands to into and their records to recInto at matching positions. A
// record either carries an immediate Status, with its engine command marked handled, or waits for
// the engine's result. Returns nonzero when the command could not be taken in.
DM_Status dispatch(PDS_IRMAdapter *rma, PDS_ICommand *cmd, PUtil_ArrayList *into,
                   std::vector<StatusRecord *> *recInto, StatusRecord *refusedParent)
{
    // A Status needs no answer, and leaving before the next line keeps onlyStatus as it was.
    if (cmd->type == PDS_CMD_STATUS)
        return 0;
    rma->onlyStatus = false;
    PDS_ISession_setMgmtCmdRecd(rma->session);
    auto *rec = new (std::nothrow) StatusRecord();
    if (rec == nullptr)
        return 1;
    // Must exist before the first return below, since several of them leave before a list holds
    // rec.
    HeldRecord held(rec, recInto);
    rec->cmd = cmd;
    static const struct {
        uint32_t element, type;
    } kTypes[] = {{PDS_CMD_ADD, PDS_ME_CMD_ADD},     {PDS_CMD_REPLACE, PDS_ME_CMD_REPLACE}, {PDS_CMD_ALERT, PDS_ME_CMD_ALERT},
                  {PDS_CMD_ATOMIC, PDS_ME_CMD_ATOMIC}, {PDS_CMD_COPY, PDS_ME_CMD_COPY},     {PDS_CMD_DELETE, PDS_ME_CMD_DELETE},
                  {PDS_CMD_EXEC, PDS_ME_CMD_EXEC},   {PDS_CMD_GET, PDS_ME_CMD_GET},         {PDS_CMD_SEQUENCE, PDS_ME_CMD_SEQUENCE}};
    uint32_t type = 0;
    for (const auto &t : kTypes)
        if (t.element == cmd->type)
            type = t.type;
    rec->type = type;
    // A command of unknown type gets no answer; held frees its record.
    if (type == 0)
        return 0;
    bool group = type == PDS_ME_CMD_ATOMIC || type == PDS_ME_CMD_SEQUENCE;
    // Inside a refused group nothing is read from the items: an inner group gets 500 and other
    // commands get 215.
    if (refusedParent != nullptr) {
        if (group)
            return dispatchGroup(rma, cmd, type, rec, into, recInto, true);
        rec->immediate = makeStatus(rma, cmd, 215);
        PDS_MECommand *ec = engineCommand(rma, type, nullptr, into, rec, recInto);
        if (ec != nullptr)
            ec->handled = 1;
        return ec == nullptr ? 1 : 0;
    }
    uint32_t immediate = 0;
    DM_Status st = 0;
    if (group) {
        // Taken together, a group inside any other group is refused, and only an outermost Atomic
        // or Sequence is carried out.
        bool nested = rma->inAtomic || (type == PDS_ME_CMD_ATOMIC && rma->inSequence) ||
                      (type == PDS_ME_CMD_SEQUENCE && rma->inSequence);
        return dispatchGroup(rma, cmd, type, rec, into, recInto, nested);
    }
    if ((type == PDS_ME_CMD_GET || type == PDS_ME_CMD_EXEC) && rma->inAtomic) {
        // Makes Add, Replace and Alert commands dispatched later get 500 through the next branch;
        // the flag is not cleared here, even when the Atomic ends.
        rma->refused = true;
        immediate = 500;
    } else if ((type == PDS_ME_CMD_ADD || type == PDS_ME_CMD_REPLACE || type == PDS_ME_CMD_ALERT) && rma->refused) {
        immediate = 500;
    } else if (type == PDS_ME_CMD_COPY) {
        immediate = 406;
    } else if (type == PDS_ME_CMD_ALERT) {
        // A fallback of 0 lies outside the known codes and so ends in 406.
        uint32_t code = number(cmd->Data, 0);
        if (code == 1223) {
            rma->state = PDS_RMA_SERVER_ABORT;
            DM_LOG(MHA_MODULE_DM, 3, "Server Abort Recived");
            // The unfinished large object is given up before the session handles the abort. No
            // engine command is made, so held frees the record and no Status is made here.
            dropChunk(rma, true);
            return PDS_ISession_handleABORT(rma->session, 1);
        }
        // Made before userAlert, which stores its event in this command.
        PDS_MECommand *ec = engineCommand(rma, type, nullptr, into, rec, recInto);
        if (ec == nullptr)
            return 1;
        if (code >= 1100 && code <= 1104) {
            st = userAlert(cmd, code, ec, &immediate);
        } else {
            // 1222 out of turn is refused; any other code has no answer the
            // engine could wait for, so it is answered here.
            immediate = code == 1222 ? 500 : 406;
            ec->handled = 1;
        }
        // With immediate still 0, the alert waits for the user's answer and no Status is made yet.
        if (immediate != 0)
            rec->immediate = makeStatus(rma, cmd, immediate);
        return st;
    } else {
        // One command may yield several engine commands, one for each record added from this
        // position on.
        size_t before = recInto->size();
        st = handleItems(rma, cmd, type, rec, into, recInto, &immediate);
        if (st != 0)
            return st;
        if (immediate == 0 && rma->state == PDS_RMA_LARGE_OBJECT) {
            // The object is still arriving in chunks, so this part is only acknowledged.
            immediate = 213;
        }
        // The engine has work to do, and the answer is made from its results.
        if (recInto->size() > before && immediate == 0)
            return 0;
        if (recInto->size() > before) {
            rec->immediate = makeStatus(rma, cmd, immediate);
            // The answer is settled, so none of the commands just added may reach the engine as
            // open work; into shares its positions with recInto.
            for (size_t i = before; i < recInto->size(); ++i)
                static_cast<PDS_MECommand *>(into->items[i])->handled = 1;
            return 0;
        }
    }
    if (immediate == 0)
        immediate = 200;
    rec->immediate = makeStatus(rma, cmd, immediate);
    // Nothing was added for this command, so a handled engine command is made to carry the record
    // and its Status into the lists.
    PDS_MECommand *ec = engineCommand(rma, type, nullptr, into, rec, recInto);
    if (ec == nullptr)
        return 1;
    ec->handled = 1;
    // The alert asks the server for the next message, with the rest of the object.
    if (immediate == 213)
        addAlert(rma, u"1222");
    return 0;
}

} // namespace pds_rma
