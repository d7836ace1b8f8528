/* A SyncML DM message in memory: SyncHdr, SyncBody, commands with their
 * items, and the small elements Meta, Cred, Chal, Source and Target.
 *
 * Records are allocated zeroed; every text is a UTF-16 string owned by the
 * record holding it. Setters take ownership of what they are given and free
 * what they replace; destroy functions accept null and free everything
 * below them. Getters hand out the stored pointer. Status 0 is success, 1 a
 * null argument or no memory. */
#ifndef PDS_ISYNCMSG_H
#define PDS_ISYNCMSG_H

#include "DM_Types.h"
#include "PUtil_LinkList.h"

DM_BEGIN_DECLS

enum {
    PDS_CMD_ADD = 34,
    PDS_CMD_ALERT = 35,
    PDS_CMD_ATOMIC = 36,
    PDS_CMD_COPY = 37,
    PDS_CMD_DELETE = 38,
    PDS_CMD_EXEC = 39,
    PDS_CMD_GET = 40,
    PDS_CMD_MAP = 41,
    PDS_CMD_MAPITEM = 42,
    PDS_CMD_PUT = 43,
    PDS_CMD_REPLACE = 44,
    PDS_CMD_RESULTS = 45,
    PDS_CMD_SEARCH = 46,
    PDS_CMD_SEQUENCE = 47,
    PDS_CMD_STATUS = 48,
    PDS_CMD_SYNC = 49
};

#define PDS_SYNCML_E_FAILED 1u
/* A message without MsgID, or an element below a parent that may not hold it. */
#define PDS_SYNCML_E_INVALID 0x4010032u
/* Map, MapItem, Put, Search and Sync: read but not served. */
#define PDS_SYNCML_E_UNSUPPORTED 0x4010035u

typedef struct PDS_ISource {
    PLang_UString LocURI;
    PLang_UString LocName;
} PDS_ISource;
typedef PDS_ISource PDS_ITarget;

typedef struct PDS_IMeta {
    PLang_UString Type;
    PLang_UString Format;
    PLang_UString Size;
    PLang_UString NextNonce;
    PLang_UString MaxMsgSize;
    PLang_UString MaxObjSize;
} PDS_IMeta;

typedef struct PDS_ICred {
    PDS_IMeta *Meta;
    PLang_UString Data;
} PDS_ICred;

typedef struct PDS_IChal {
    PDS_IMeta *Meta;
} PDS_IChal;

typedef struct PDS_IItem {
    PDS_ITarget *Target;
    PDS_ISource *Source;
    PDS_IMeta *Meta;
    PLang_UString Data;
    uint8_t *binaryData;
    uint32_t binaryLength;
    uint8_t emptyData;
    uint8_t binary;
    uint8_t MoreData;
} PDS_IItem;

typedef struct PDS_ICommand {
    uint32_t type;
    uint8_t received;
    uint8_t largeObj;
    PLang_UString CmdID;
    PLang_UString MsgRef;
    PLang_UString CmdRef;
    PLang_UString Cmd;
    PDS_ICred *Cred;
    PDS_IChal *Chal;
    PDS_IMeta *Meta;
    PUtil_LinkList *items;
    PUtil_LinkList *commands;
    PLang_UString SourceRef;
    PLang_UString TargetRef;
    PLang_UString Correlator;
    PLang_UString Data;
    struct PDS_ICommand *parent;
} PDS_ICommand;

typedef struct PDS_ISyncHdr {
    PLang_UString VerDTD;
    PLang_UString VerProto;
    PLang_UString SessionID;
    PLang_UString MsgID;
    PDS_ITarget *Target;
    PDS_ISource *Source;
    PLang_UString RespURI;
    PDS_ICred *Cred;
    PDS_IMeta *Meta;
} PDS_ISyncHdr;

typedef struct PDS_ISyncBody {
    PUtil_LinkList *statusList;
    PUtil_LinkList *commandList;
    uint8_t Final;
} PDS_ISyncBody;

typedef struct PDS_ISyncMsg {
    PDS_ISyncHdr *SyncHdr;
    PDS_ISyncBody *SyncBody;
} PDS_ISyncMsg;

/* Creation */
DM_Status PDS_ISyncMsg_createMessage(PDS_ISyncMsg **out);
DM_Status PDS_ISyncMsg_createCommand(uint32_t type, PDS_ICommand **out);
DM_Status PDS_ISyncMsg_createItem(PDS_IItem **out);
DM_Status PDS_ISyncMsg_createSource(PDS_ISource **out);
DM_Status PDS_ISyncMsg_createTarget(PDS_ITarget **out);
DM_Status PDS_ISyncMsg_createMeta(PDS_IMeta **out);
DM_Status PDS_ISyncMsg_createCred(PDS_ICred **out);
DM_Status PDS_ISyncMsg_createChal(PDS_IChal **out);
DM_Status PDS_ISyncHdr_create(PDS_ISyncHdr **out);
DM_Status PDS_ISyncBody_create(PDS_ISyncBody **out);

/* Destruction */
void PDS_ISyncMsg_destroyMsg(PDS_ISyncMsg *msg);
void PDS_ISyncHdr_destroy(PDS_ISyncHdr *hdr);
void PDS_ISyncBody_destroy(PDS_ISyncBody *body);
void PDS_ICommand_destroyCommand(PDS_ICommand *cmd);
void PDS_IItem_destroyItem(PDS_IItem *item);
void PDS_IMeta_destroyMeta(PDS_IMeta *meta);
void PDS_ICred_destroyCred(PDS_ICred *cred);
void PDS_IChal_destroyChal(PDS_IChal *chal);
void PDS_ISource_destroySource(PDS_ISource *src);
void PDS_ITarget_destroyTarget(PDS_ITarget *tgt);
DM_Status PDS_ICommand_destroyCommandEx(void *cmd, void *unused);
DM_Status PDS_IItem_destroyItemEx(void *item, void *unused);

/* Message */
void PDS_ISyncMsg_getSyncHdr(PDS_ISyncMsg *msg, PDS_ISyncHdr **out);
void PDS_ISyncMsg_getSyncBody(PDS_ISyncMsg *msg, PDS_ISyncBody **out);

/* SyncHdr */
void PDS_ISyncHdr_getTarget(PDS_ISyncHdr *hdr, PDS_ITarget **out);
void PDS_ISyncHdr_getSource(PDS_ISyncHdr *hdr, PDS_ISource **out);
void PDS_ISyncHdr_getRespURI(PDS_ISyncHdr *hdr, PLang_UString *out);
void PDS_ISyncHdr_getCred(PDS_ISyncHdr *hdr, PDS_ICred **out);
void PDS_ISyncHdr_getMeta(PDS_ISyncHdr *hdr, PDS_IMeta **out);
void PDS_ISyncHdr_setTarget(PDS_ISyncHdr *hdr, PDS_ITarget *v);
void PDS_ISyncHdr_setSource(PDS_ISyncHdr *hdr, PDS_ISource *v);
void PDS_ISyncHdr_setRespURI(PDS_ISyncHdr *hdr, PLang_UString v);
void PDS_ISyncHdr_setCred(PDS_ISyncHdr *hdr, PDS_ICred *v);
void PDS_ISyncHdr_setMeta(PDS_ISyncHdr *hdr, PDS_IMeta *v);

/* SyncBody */
void PDS_ISyncBody_getFinal(PDS_ISyncBody *body, uint8_t *out);
void PDS_ISyncBody_setFinal(PDS_ISyncBody *body, uint8_t v);
/* A Status, or a command marked received, goes to the status list; any
 * other command to the command list. */
DM_Status PDS_ISyncBody_addCommand(PDS_ISyncBody *body, PDS_ICommand *cmd);
DM_Status PDS_ISyncBody_addSyncHdrStatus(PDS_ISyncBody *body, PDS_ICommand *status);
/* Iteration over the status list, with the list's statuses (0 while a next
 * element exists for hasCommandNext). */
DM_Status PDS_ISyncBody_iterateCommandInit(PDS_ISyncBody *body);
DM_Status PDS_ISyncBody_hasCommandNext(PDS_ISyncBody *body);
DM_Status PDS_ISyncBody_getNextCommand(PDS_ISyncBody *body, PDS_ICommand **out);
DM_Status PDS_ISyncBody_getCurrentCommand(PDS_ISyncBody *body, PDS_ICommand **out);
/* Takes the command out of both lists; it stays the caller's. */
DM_Status PDS_ISyncBody_removeCommand(PDS_ISyncBody *body, PDS_ICommand *cmd);

/* Command */
void PDS_ICommand_getCommandType(PDS_ICommand *c, uint32_t *out);
void PDS_ICommand_getCmdID(PDS_ICommand *c, PLang_UString *out);
void PDS_ICommand_getMsgRef(PDS_ICommand *c, PLang_UString *out);
void PDS_ICommand_getCmdRef(PDS_ICommand *c, PLang_UString *out);
void PDS_ICommand_getCmd(PDS_ICommand *c, PLang_UString *out);
void PDS_ICommand_getCred(PDS_ICommand *c, PDS_ICred **out);
void PDS_ICommand_getChal(PDS_ICommand *c, PDS_IChal **out);
void PDS_ICommand_getMeta(PDS_ICommand *c, PDS_IMeta **out);
void PDS_ICommand_getData(PDS_ICommand *c, PLang_UString *out);
void PDS_ICommand_getParent(PDS_ICommand *c, PDS_ICommand **out);
void PDS_ICommand_getSourceRef(PDS_ICommand *c, PLang_UString *out);
void PDS_ICommand_getTargetRef(PDS_ICommand *c, PLang_UString *out);
void PDS_ICommand_getCorrelator(PDS_ICommand *c, PLang_UString *out);
void PDS_ICommand_getLargeObj(PDS_ICommand *c, uint8_t *out);
void PDS_ICommand_getItemList(PDS_ICommand *c, PUtil_LinkList **out);
void PDS_ICommand_getCommandList(PDS_ICommand *c, PUtil_LinkList **out);
void PDS_ICommand_setCmdID(PDS_ICommand *c, PLang_UString v);
void PDS_ICommand_setMsgRef(PDS_ICommand *c, PLang_UString v);
void PDS_ICommand_setCmdRef(PDS_ICommand *c, PLang_UString v);
void PDS_ICommand_setCmd(PDS_ICommand *c, PLang_UString v);
void PDS_ICommand_setCred(PDS_ICommand *c, PDS_ICred *v);
void PDS_ICommand_setChal(PDS_ICommand *c, PDS_IChal *v);
void PDS_ICommand_setMeta(PDS_ICommand *c, PDS_IMeta *v);
void PDS_ICommand_setData(PDS_ICommand *c, PLang_UString v);
/* The parent is a reference, not owned. */
void PDS_ICommand_setParent(PDS_ICommand *c, PDS_ICommand *parent);
void PDS_ICommand_setSourceRef(PDS_ICommand *c, PLang_UString v);
void PDS_ICommand_setTargetRef(PDS_ICommand *c, PLang_UString v);
void PDS_ICommand_setCorrelator(PDS_ICommand *c, PLang_UString v);
void PDS_ICommand_setLargeObj(PDS_ICommand *c, uint8_t v);
DM_Status PDS_ICommand_addCommand(PDS_ICommand *c, PDS_ICommand *child);
DM_Status PDS_ICommand_addItem(PDS_ICommand *c, PDS_IItem *item);
DM_Status PDS_ICommand_iterateCommandInit(PDS_ICommand *c);
DM_Status PDS_ICommand_hasCommandNext(PDS_ICommand *c);
DM_Status PDS_ICommand_getNextCommand(PDS_ICommand *c, PDS_ICommand **out);
DM_Status PDS_ICommand_getCurrentCommand(PDS_ICommand *c, PDS_ICommand **out);
DM_Status PDS_ICommand_iterateItemInit(PDS_ICommand *c);
DM_Status PDS_ICommand_hasItemNext(PDS_ICommand *c);
DM_Status PDS_ICommand_getNextItem(PDS_ICommand *c, PDS_IItem **out);
DM_Status PDS_ICommand_getCurrentItem(PDS_ICommand *c, PDS_IItem **out);
/* Takes out the child with the given child's CmdID; it stays the caller's. */
DM_Status PDS_ICommand_removeCommand(PDS_ICommand *c, PDS_ICommand *child);
/* Takes out this very item; it stays the caller's. */
DM_Status PDS_ICommand_removeItem(PDS_ICommand *c, PDS_IItem *item);
DM_Status PDS_ICommand_getItemCount(PDS_ICommand *c, uint32_t *out);
DM_Status PDS_ICommand_getFirstItemLocURI(PDS_ICommand *c, PLang_UString *out);

/* Item */
void PDS_IItem_getTarget(PDS_IItem *i, PDS_ITarget **out);
void PDS_IItem_getSource(PDS_IItem *i, PDS_ISource **out);
void PDS_IItem_getMeta(PDS_IItem *i, PDS_IMeta **out);
void PDS_IItem_getData(PDS_IItem *i, PLang_UString *out);
void PDS_IItem_getDataBytes(PDS_IItem *i, uint8_t **out, uint32_t *length);
void PDS_IItem_getMoreData(PDS_IItem *i, uint8_t *out);
void PDS_IItem_setTarget(PDS_IItem *i, PDS_ITarget *v);
void PDS_IItem_setSource(PDS_IItem *i, PDS_ISource *v);
void PDS_IItem_setMeta(PDS_IItem *i, PDS_IMeta *v);
/* An empty text (first unit 0) is not stored and stays the caller's. */
void PDS_IItem_setData(PDS_IItem *i, PLang_UString v);
void PDS_IItem_setDataBytes(PDS_IItem *i, uint8_t *bytes, uint32_t length);
void PDS_IItem_setCDataFlag(PDS_IItem *i, uint8_t v);
void PDS_IItem_setMoreData(PDS_IItem *i, uint8_t v);

/* Meta, Cred, Chal, Source, Target */
void PDS_IMeta_getType(PDS_IMeta *m, PLang_UString *out);
void PDS_IMeta_getFormat(PDS_IMeta *m, PLang_UString *out);
void PDS_IMeta_getSize(PDS_IMeta *m, PLang_UString *out);
void PDS_IMeta_getNextNonce(PDS_IMeta *m, PLang_UString *out);
void PDS_IMeta_getMaxMsgSize(PDS_IMeta *m, PLang_UString *out);
void PDS_IMeta_getMaxObjSize(PDS_IMeta *m, PLang_UString *out);
void PDS_IMeta_setType(PDS_IMeta *m, PLang_UString v);
void PDS_IMeta_setFormat(PDS_IMeta *m, PLang_UString v);
void PDS_IMeta_setSize(PDS_IMeta *m, PLang_UString v);
void PDS_IMeta_setNextNonce(PDS_IMeta *m, PLang_UString v);
void PDS_IMeta_setMaxMsgSize(PDS_IMeta *m, PLang_UString v);
void PDS_IMeta_setMaxObjSize(PDS_IMeta *m, PLang_UString v);
void PDS_ICred_getMeta(PDS_ICred *c, PDS_IMeta **out);
void PDS_ICred_getData(PDS_ICred *c, PLang_UString *out);
void PDS_ICred_setMeta(PDS_ICred *c, PDS_IMeta *v);
void PDS_ICred_setData(PDS_ICred *c, PLang_UString v);
void PDS_IChal_getMeta(PDS_IChal *c, PDS_IMeta **out);
void PDS_IChal_setMeta(PDS_IChal *c, PDS_IMeta *v);
void PDS_ISource_getLocURI(PDS_ISource *s, PLang_UString *out);
void PDS_ISource_getLocName(PDS_ISource *s, PLang_UString *out);
void PDS_ISource_setLocURI(PDS_ISource *s, PLang_UString v);
void PDS_ISource_setLocName(PDS_ISource *s, PLang_UString v);
void PDS_ITarget_getLocURI(PDS_ITarget *t, PLang_UString *out);
void PDS_ITarget_getLocName(PDS_ITarget *t, PLang_UString *out);
void PDS_ITarget_setLocURI(PDS_ITarget *t, PLang_UString v);
void PDS_ITarget_setLocName(PDS_ITarget *t, PLang_UString v);

/* Lists */
typedef DM_Status (*PDS_LinkList_Fn)(void *element, void *argument);
/* 1 for a null or empty list; else the first non-zero result of the
 * function over the elements in order, or 0. */
DM_Status PDS_LinkList_iterateList(PUtil_LinkList *list, PDS_LinkList_Fn fn, void *argument);
/* Non-zero when the two commands' CmdID texts are equal. */
int32_t PDS_LinkList_compareNodes(const void *a, const void *b);

/* Builders */
DM_Status PDS_ISyncMsg_createSyncHdrStatus(PDS_ISyncHdr *serverHdr, PDS_ICommand **out);
DM_Status PDS_ISyncMsg_createResultCommand(PDS_ICommand *cmd, PDS_ICommand **out);
DM_Status PDS_ISyncMsg_createStatusCommand(PDS_ISyncMsg *serverMsg, PDS_ICommand *cmd, PDS_ICommand **out);
DM_Status PDS_ISyncMsg_copyCommand(PDS_ICommand *cmd, PDS_ICommand **out);
DM_Status PDS_ISyncMsg_copyItem(PDS_IItem *item, PDS_IItem *into);

/* Element names of the reader's table. */
void PDS_ISyncReader_getTagName(uint32_t type, const PLang_UChar **out);
uint32_t ISyncReader_getTagType(const PLang_UChar *name);

DM_END_DECLS

#endif
