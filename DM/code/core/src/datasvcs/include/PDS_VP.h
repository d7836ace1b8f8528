/* The virtual plug-in: reads a management object's DDF file from the data
 * directory's "ddf/" folder into a descriptor tree, and turns each command a
 * plug-in receives into the list of tree nodes the plug-in itself must
 * serve. Everything it need not serve is answered here or in the plug-in
 * base. DM thread only. */
#ifndef PDS_VP_H
#define PDS_VP_H

#include "PDS_IME.h"

DM_BEGIN_DECLS

#define PDS_VP_SERVE_ITEMS 1801u /* the plug-in must serve the items of the list */
#define PDS_VP_E_NO_DDF 1802u    /* the DDF file does not exist */

/* Format, occurrence, scope and case-sense codes of a DDF node. */
#define PDS_VP_FORMAT_B64 0u
#define PDS_VP_FORMAT_BIN 1u
#define PDS_VP_FORMAT_BOOL 2u
#define PDS_VP_FORMAT_CHR 3u
#define PDS_VP_FORMAT_INT 4u
#define PDS_VP_FORMAT_NODE 5u
#define PDS_VP_FORMAT_NULL 6u
#define PDS_VP_FORMAT_XML 7u
#define PDS_VP_FORMAT_DATE 8u
#define PDS_VP_FORMAT_TIME 9u
#define PDS_VP_FORMAT_FLOAT 255u
#define PDS_VP_OCC_ONE 0u
#define PDS_VP_OCC_ZERO_OR_ONE 1u
#define PDS_VP_OCC_ZERO_OR_MORE 2u
#define PDS_VP_OCC_ONE_OR_MORE 3u
#define PDS_VP_OCC_ZERO_OR_N 4u
#define PDS_VP_OCC_ONE_OR_N 255u
#define PDS_VP_SCOPE_PERMANENT 0u
#define PDS_VP_SCOPE_DYNAMIC 255u
#define PDS_VP_CASE_SENSE 0u
#define PDS_VP_CASE_INSENSE 255u

/* Command types of an item list. */
#define PDS_VP_CMD_COPY 0u
#define PDS_VP_CMD_EXISTS 1u
#define PDS_VP_CMD_GET 2u
#define PDS_VP_CMD_REPLACE 3u
#define PDS_VP_CMD_ADD 4u
#define PDS_VP_CMD_DELETE 5u
#define PDS_VP_CMD_EXEC 6u

/* One tree node the plug-in serves. */
typedef struct PDS_VP_NodeCommand {
    PLang_UString uri;   /* the node's, shared */
    uint8_t *data;       /* the node's value (shared), or a new name (owned, see dataOwned) */
    PDS_IMENode *node;
    uint32_t scope;      /* of the matching DDF node */
    uint32_t status;     /* filled by the plug-in */
    PLang_UString result; /* a Get's value, filled by the plug-in, owned by the list */
    uint16_t nodeIndex;  /* the plug-in's own */
    uint8_t dataOwned;   /* 1 when data is the list's UTF-8 copy of a new name */
} PDS_VP_NodeCommand;

typedef struct PDS_VP_PluginCommands {
    uint16_t count;
    uint32_t commandType;
    PDS_VP_NodeCommand **items;
} PDS_VP_PluginCommands;

/* 0 and the descriptor; 1 for a null argument or no memory; 1802 when the
 * file is missing; the parser's code when it cannot be read. */
DM_Status PDS_VP_GetPluginDescriptor(const PLang_UChar *fileName, PDS_VP_PluginDescriptor **out);
void PDS_VP_DestroyPluginDescriptor(PDS_VP_PluginDescriptor *descriptor);
void PDS_VP_DestroyDMDFNode(PDS_VP_DMDFNode *node);

/* plugin is a PDS_DMPluginBase (or a class starting with its fields).
 * 1801 with *out when items must be served; 0 when nothing is left (the
 * engine has been continued); else a failure. */
DM_Status PDS_VP_HandleCommand(void *plugin, uint32_t command, PDS_IMENode *node, PDS_VP_PluginCommands **out);
/* Writes the items' results into the tree, frees the list and continues
 * the engine. */
DM_Status PDS_VP_HandleCommandComplete(void *plugin, PDS_VP_PluginCommands *list);

/* The element-name table's bucket of a name (for its test). */
uint32_t PDS_VP_elementBucket(const PLang_UChar *name);

DM_END_DECLS

#endif
