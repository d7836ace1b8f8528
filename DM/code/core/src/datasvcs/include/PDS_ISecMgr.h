/* The security manager: the management tree's access-control lists in the
 * registry, the engine's permission checks, the ACL property, and the ACLs
 * kept in step with the DM accounts. The engine's calls are declared in
 * PDS_IME.h; this header adds the list record and the account helpers.
 * DM thread only. */
#ifndef PDS_ISECMGR_H
#define PDS_ISECMGR_H

#include "PDS_IME.h"

DM_BEGIN_DECLS

/* The key of a node folder that holds its ACL value, and the key types the
 * account bookkeeping and the servers' commands store it with. */
#define PDS_SECMGR_ACL_KEY 8u
#define PDS_SECMGR_KEYTYPE_ACCOUNT 1u
#define PDS_SECMGR_KEYTYPE_COMMAND 5u
#define PDS_SECMGR_KEYTYPE_BOOTSTRAP 8u

/* Statuses of their own. */
#define PDS_SECMGR_NOT_ALLOWED 425u
#define PDS_SECMGR_UNREADABLE 403u /* an ACL value that cannot be read */
#define PDS_SECMGR_BAD_TEXT 415u   /* an ACL text that does not parse */
#define PDS_SECMGR_BAD_SERVER_ID 115u

typedef struct PDS_ACLInfo {
    PLang_UChar *serverId; /* owned; "*" stands for every server */
    uint32_t mask;         /* PDS_ME_CMD_ADD .. PDS_ME_CMD_REPLACE */
    struct PDS_ACLInfo *next;
} PDS_ACLInfo;

void PDS_ACLInfo_destroy(PDS_ACLInfo *list);

/* The root ACL without its first "*" entry; *out is untouched on failure. */
DM_Status PDS_ISecMgr_getMasterBootstrapSvrIDAclInfo(PDS_ACLInfo **out);

/* 1 when `serverId` may be handed rights: not empty, not "*", and free of
 * "=", "&", "+", "/", "." and blanks, which would change what an ACL text
 * or a tree path means. */
int32_t PDS_ISecMgr_isAcceptableServerID(const PLang_UChar *serverId);

DM_END_DECLS
#endif
