/* The DM utilities that read management-tree nodes. They live with the
 * nodes rather than with the other DM utilities, which stand on the
 * portability layer alone. The names handed out are the nodes' own. */
#ifndef PDS_DMUTILNODE_H
#define PDS_DMUTILNODE_H

#include "PDS_IMENode.h"

DM_BEGIN_DECLS

/* The tree's null status when the node lacks the ancestor asked. */
DM_Status PDS_DMUtil_getParentNodeName(PDS_IDMEngineNode *node, PLang_UString *name);
DM_Status PDS_DMUtil_getPParentNodeName(PDS_IDMEngineNode *node, PLang_UString *name);
DM_Status PDS_DMUtil_getPPParentNodeName(PDS_IDMEngineNode *node, PLang_UString *name);

DM_END_DECLS

#endif
