/* The Tree and Description Serialization codec: a management subtree of
 * PDS_IMENode nodes to a TNDS document and back, in XML (encoding 1) or
 * WBXML (encoding 2, version 1, the TNDS code pages). Values and property
 * texts are always escaped in XML. Runs on the caller's thread and keeps
 * no state. */
#ifndef PDS_ITNDS_H
#define PDS_ITNDS_H

#include "PDS_IMENode.h"

DM_BEGIN_DECLS

#define PDS_TNDS_XML 1u
#define PDS_TNDS_WBXML 2u
#define PDS_TNDS_E_ARGUMENT 1u

/* *buffer is a new buffer for the caller to free. */
DM_Status PDS_ITNDS_encodeTNDSData(PDS_IMENode *root, uint32_t encoding, uint8_t **buffer, uint32_t *length);
/* *root is a new tree (free it with PDS_IMENode_destroyNode); on failure it
 * holds the nodes made so far, or null. */
DM_Status PDS_ITNDS_decodeTNDSData(const uint8_t *buffer, uint32_t length, uint32_t encoding, PDS_IMENode **root);

DM_END_DECLS

#endif
