/*
 * Reads the name of the node one, two or three parents above a given node, for C callers. The
 * exported functions share one walk that climbs a level at a time and returns the first failing
 * status unchanged.
 */
#include "PDS_DMUtilNode.h"

namespace {

DM_Status ancestorName(PDS_IDMEngineNode *node, int levels, PLang_UString *name)
{
    PDS_IDMEngineNode *at = node;
    for (int i = 0; i < levels; ++i) {
        DM_Status st = PDS_IDMEngineNode_getParent(at, &at);
        if (st != 0)
            return st;
    }
    return PDS_IDMEngineNode_getName(at, name);
}

} // namespace

extern "C" {

DM_Status PDS_DMUtil_getParentNodeName(PDS_IDMEngineNode *node, PLang_UString *name)
{
    return ancestorName(node, 1, name);
}

DM_Status PDS_DMUtil_getPParentNodeName(PDS_IDMEngineNode *node, PLang_UString *name)
{
    return ancestorName(node, 2, name);
}

DM_Status PDS_DMUtil_getPPParentNodeName(PDS_IDMEngineNode *node, PLang_UString *name)
{
    return ancestorName(node, 3, name);
}

} // extern "C"
