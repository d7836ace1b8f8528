// The adapter record, the records that tie a received command to its engine
// commands and answers, and the helpers the adapter's pieces share.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "PDS_IRMAdapter.h"

namespace pds_rma {

enum Query { kNone = 0, kStruct = 1, kStructData = 2, kTnds = 3, kProp = 4 };

struct ItemRecord {
    uint32_t bits = 0;
    PDS_IMENode *leaf = nullptr;
    PDS_IMENode *root = nullptr;
    uint8_t wholeNode = 0;
    uint32_t query = kNone;
    // As received, for TargetRef: a view of the item's target, which the
    // received message keeps until the answers are made; a large object's
    // target is kept here, since the adapter drops its own copy.
    std::u16string_view uri;
    std::u16string ownUri;
    bool ownsUri = false;
    std::u16string_view target() const { return ownsUri ? std::u16string_view(ownUri) : uri; }
};

struct StatusRecord {
    PDS_IMENode *root = nullptr;
    PDS_ICommand *cmd = nullptr;
    uint32_t type = 0;
    std::vector<StatusRecord *> sub;
    std::vector<ItemRecord> items;
    PDS_ICommand *immediate = nullptr;
    std::vector<PDS_IMENode *> trees; // every tree made for the command
};

std::u16string str(const PLang_UChar *s);
// The text without a copy; empty for null.
std::u16string_view view(const PLang_UChar *s);
// The units of a terminated text before its terminator.
size_t unitsOf(const char16_t *s);
PLang_UString dup(std::u16string_view s);
// A node's value as the text of its Results data; null where it does not
// decode as UTF-8 or memory runs out.
PLang_UString decodedValue(const uint8_t *bytes, uint32_t n);
std::u16string ascii(const std::string &s);
PLang_UString codeText(uint32_t code);
std::string utf8(const std::u16string &s);
bool decode(const uint8_t *bytes, uint32_t n, uint32_t charset, std::u16string &out);
uint32_t number(const PLang_UChar *s, uint32_t fallback);

// The body takes the command, or it is destroyed: nothing is left owned by
// no one when a list node cannot be had.
inline void giveBody(PDS_ISyncBody *body, PDS_ICommand *c)
{
    if (PDS_ISyncBody_addCommand(body, c) != 0)
        PDS_ICommand_destroyCommand(c);
}
inline void giveItem(PDS_ICommand *c, PDS_IItem *item)
{
    if (PDS_ICommand_addItem(c, item) != 0)
        PDS_IItem_destroyItem(item);
}

template <typename T> std::vector<T *> elements(PUtil_LinkList *list)
{
    std::vector<T *> out;
    for (PUtil_LinkNode *l = list != nullptr ? list->head : nullptr; l != nullptr; l = l->next)
        out.push_back(static_cast<T *>(l->element));
    return out;
}

// The elements of a list that is not changed while it is walked, without a copy.
template <typename T> struct Each {
    PUtil_LinkNode *at;
    struct It {
        PUtil_LinkNode *l;
        T *operator*() const { return static_cast<T *>(l->element); }
        It &operator++()
        {
            l = l->next;
            return *this;
        }
        bool operator!=(const It &o) const { return l != o.l; }
    };
    It begin() const { return {at}; }
    It end() const { return {nullptr}; }
};
template <typename T> Each<T> each(PUtil_LinkList *list) { return {list != nullptr ? list->head : nullptr}; }

} // namespace pds_rma

struct PDS_IRMAdapter {
    PDS_IME *engine = nullptr;
    PDS_ISession *session = nullptr;
    void *context = nullptr;
    PDS_ISyncMsg *received = nullptr;
    PDS_ISyncMsg *reply = nullptr;
    PUtil_ArrayList *engineCommands = nullptr;
    std::vector<pds_rma::StatusRecord *> statusRecords; // parallel to engineCommands
    uint32_t maxSegments = 16, maxPath = 255, maxSegment = 31;
    uint32_t maxMsgSize = PDS_RMA_MAX_MSG_SIZE, maxObjSize = PDS_RMA_MAX_OBJ_SIZE;
    uint32_t state = PDS_RMA_READY;
    // Large object.
    uint32_t declared = 0, receivedBytes = 0;
    std::u16string loUri;
    std::string chunkPath;
    FILE *chunk = nullptr;
    bool justCompleted = false;
    bool refused = false, inAtomic = false, inSequence = false;
    bool onlyStatus = false, authFailed = false, abortAlertPending = false;
    std::vector<PDS_MECommand *> owned;
    // Commands waiting for the server's request for the next message.
    std::vector<PDS_ICommand *> queuedStatus, queuedOther;
    // The answers of this message, before they are fitted into the reply.
    std::vector<PDS_ICommand *> outStatus, outOther;
    // The commands being fitted into a part; kept, so that a reply of many
    // parts sizes them once.
    std::vector<PDS_ICommand *> partStatus, partOther;
};

namespace pds_rma {

void dropChunk(PDS_IRMAdapter *rma, bool removeFile);
PDS_ICommand *makeStatus(PDS_IRMAdapter *rma, PDS_ICommand *cmd, uint32_t code);
PDS_MECommand *engineCommand(PDS_IRMAdapter *rma, uint32_t type, void *payload, PUtil_ArrayList *into,
                             StatusRecord *rec, std::vector<StatusRecord *> *recInto);
// An Alert with the given code added to the reply.
void addAlert(PDS_IRMAdapter *rma, const char16_t *code);
// Command intake.
DM_Status handleItems(PDS_IRMAdapter *rma, PDS_ICommand *cmd, uint32_t type, StatusRecord *rec,
                      PUtil_ArrayList *into, std::vector<StatusRecord *> *recInto, uint32_t *immediate);
// Alerts.
DM_Status userAlert(PDS_ICommand *cmd, uint32_t code, PDS_MECommand *ec, uint32_t *immediate);
// Dispatch.
DM_Status dispatch(PDS_IRMAdapter *rma, PDS_ICommand *cmd, PUtil_ArrayList *into,
                   std::vector<StatusRecord *> *recInto, StatusRecord *refusedParent);
void freeRecord(StatusRecord *r);
// The reply.
void flushOut(PDS_IRMAdapter *rma);
void answerCommands(PDS_IRMAdapter *rma, PUtil_ArrayList *cmds, const std::vector<StatusRecord *> &recs);
void freeCommandList(PDS_IRMAdapter *rma);
// The answers of the list made into the adapter's outgoing commands; false,
// with none of them kept, when memory runs out.
bool answerAll(PDS_IRMAdapter *rma) noexcept;
// The outgoing commands not yet in the reply destroyed.
void dropOut(PDS_IRMAdapter *rma) noexcept;
// Out of memory making the reply: the session fails (1) as it does when a
// message cannot be taken in, and the adapter is ready again.
DM_Status failReply(PDS_IRMAdapter *rma) noexcept;
// Message size and multi-message replies.
DM_Status completed(void *arg, PUtil_ArrayList *, uint32_t reboot);
DM_Status continueReply(PDS_IRMAdapter *rma);

} // namespace pds_rma
