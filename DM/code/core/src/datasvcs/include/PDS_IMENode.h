/* Management-tree nodes of the protocol engine: name, URI, value, run-time
 * properties, the properties the current command addresses, one status per
 * property, owned children and attached (borrowed) children; and the
 * plug-ins' view of the same node, PDS_IDMEngineNode. DM thread only. */
#ifndef PDS_IMENODE_H
#define PDS_IMENODE_H

#include "DM_Types.h"
#include "PUtil_ArrayList.h"
#include "PUtil_LinkList.h"

DM_BEGIN_DECLS

#define PDS_ME_E_NULL 0x10003u

/* Property bits; each selects one status slot, in this order. */
#define PDS_ME_PROP_ACL 0x001u
#define PDS_ME_PROP_FORMAT 0x002u
#define PDS_ME_PROP_NAME 0x004u
#define PDS_ME_PROP_SIZE 0x008u
#define PDS_ME_PROP_TITLE 0x010u
#define PDS_ME_PROP_TSTAMP 0x020u
#define PDS_ME_PROP_TYPE 0x040u
#define PDS_ME_PROP_VERNO 0x080u
#define PDS_ME_PROP_VALUE 0x100u
#define PDS_ME_PROP_EXISTS 0x200u
#define PDS_ME_STATUS_SLOTS 10

typedef struct PDS_IMEProp {
    PLang_UString Format;
    PLang_UString Name;
    PLang_UString Title;
    PLang_UString TStamp;
    PLang_UString Type;
    PLang_UString Size;
    PLang_UString VerNo;
    PLang_UString ACL;
} PDS_IMEProp;

typedef struct PDS_IMENode {
    PLang_UString name;
    uint8_t *value;
    PLang_UString uri;
    PUtil_LinkList *children;
    PUtil_ArrayList *attached;
    struct PDS_IMENode *parent;
    PDS_IMEProp *props;
    uint32_t *statuses;
    uint32_t propertyFlags;
    uint32_t handledProperties;
    uint32_t appData;
    uint8_t valueBorrowed;
    uint8_t iterationPhase;
    uint8_t mergeMark;
    uint32_t valueSize;
} PDS_IMENode;

typedef PDS_IMENode PDS_IDMEngineNode;

/* Node life */
DM_Status PDS_MENode_createNode(PLang_UString name, PDS_IMENode **out);
/* The name is always consumed: an existing child of that name is returned
 * and the name freed. */
DM_Status PDS_IMENode_addChildNode(PDS_IMENode *parent, PLang_UString name, PDS_IMENode **child);
/* For a builder that knows the parent has no child of that name and knows
 * the lengths (in units) of the parent's URI and of the name: the same node
 * as addChildNode makes, without the sibling scan or measuring. The name is
 * always consumed. */
DM_Status PDS_IMENode_addNewChildNode(PDS_IMENode *parent, uint32_t parentUriLength, PLang_UString name,
                                      uint32_t nameLength, PDS_IMENode **child);
DM_Status PDS_IMENode_getTree(const PLang_UChar *uri, PDS_IMENode **root, PDS_IMENode **leaf);
/* Frees the node and its children-list descendants without recursion;
 * attached nodes are not freed. */
DM_Status PDS_IMENode_destroyNode(PDS_IMENode *node);

/* Accessors */
DM_Status PDS_IMENode_getNodeName(PDS_IMENode *n, PLang_UString *out);
DM_Status PDS_IMENode_getNodeURI(PDS_IMENode *n, PLang_UString *out);
DM_Status PDS_IMENode_getParent(PDS_IMENode *n, PDS_IMENode **out);
DM_Status PDS_IMENode_setNodeURI(PDS_IMENode *n, const PLang_UChar *uri);
DM_Status PDS_IMENode_getNodeValue(PDS_IMENode *n, uint8_t **value, uint32_t *size);
void PDS_IMENode_setNodeValue(PDS_IMENode *n, uint8_t *value, uint32_t size, uint8_t borrowed);
DM_Status PDS_IMENode_getAppData(PDS_IMENode *n, uint32_t *out);
DM_Status PDS_IMENode_setAppData(PDS_IMENode *n, uint32_t word);
DM_Status PDS_IMENode_getPropertyFlags(PDS_IMENode *n, uint32_t *out);
DM_Status PDS_IMENode_setPropertyFlags(PDS_IMENode *n, uint32_t bits);
void PDS_IMENode_setTempCmd(PDS_IMENode *n, uint32_t bits);
DM_Status PDS_IMENode_removeTempCmd(PDS_IMENode *n, uint32_t bits);
int32_t PDS_IMENode_isTempCmdSet(uint32_t word);
DM_Status PDS_IMENode_getRTProperties(PDS_IMENode *n, PDS_IMEProp **out);
void PDS_IMENode_getAllStatus(PDS_IMENode *n, uint32_t **out);
DM_Status PDS_IMENode_getCommandStatus(PDS_IMENode *n, uint32_t bit, uint32_t *status);
int32_t PDS_IMENode_hasChild(PDS_IMENode *n);
DM_Status PDS_IMENode_getChildCount(PDS_IMENode *n, uint32_t *out);
DM_Status PDS_IMENode_getChildByIndex(PDS_IMENode *n, uint32_t index, PDS_IMENode **out);
DM_Status PDS_IMENode_iteratorInit(PDS_IMENode *n);
DM_Status PDS_IMENode_iteratorCurrent(PDS_IMENode *n, PDS_IMENode **out);
DM_Status PDS_IMENode_iteratorNext(PDS_IMENode *n, PDS_IMENode **out);
int32_t PDS_IMENode_iteratorHasNext(PDS_IMENode *n);

/* Statuses */
DM_Status PDS_IMENode_setCommandStatus(PDS_IMENode *n, uint32_t bits, uint32_t status, uint32_t recurse);
DM_Status PDS_IMENode_checkCommandStatus(PDS_IMENode *n, uint32_t *found);

/* Run-time properties */
#define PDS_IMEPROP_ACCESSORS(P)                                                                                      \
    DM_Status PDS_IMEProp_get##P##Property(PDS_IMEProp *p, PLang_UString *out);                                       \
    DM_Status PDS_IMEProp_set##P##Property(PDS_IMEProp *p, const PLang_UChar *value);
PDS_IMEPROP_ACCESSORS(ACL)
PDS_IMEPROP_ACCESSORS(Format)
PDS_IMEPROP_ACCESSORS(Name)
PDS_IMEPROP_ACCESSORS(Size)
PDS_IMEPROP_ACCESSORS(Title)
PDS_IMEPROP_ACCESSORS(Tstamp)
PDS_IMEPROP_ACCESSORS(Type)
PDS_IMEPROP_ACCESSORS(VerNo)
#undef PDS_IMEPROP_ACCESSORS
DM_Status PDS_IMEProp_destroyProperty(PDS_IMEProp *p);

/* The plug-ins' view */
DM_Status PDS_IDMEngineNode_getName(PDS_IDMEngineNode *n, PLang_UString *out);
DM_Status PDS_IDMEngineNode_getParent(PDS_IDMEngineNode *n, PDS_IDMEngineNode **out);
void PDS_IDMEngineNode_getValue(PDS_IDMEngineNode *n, uint8_t **value, uint32_t *size);
DM_Status PDS_IDMEngineNode_getValueType(PDS_IDMEngineNode *n, uint32_t *flags);
void PDS_IDMEngineNode_setValue(PDS_IDMEngineNode *n, uint8_t *value, uint32_t size, uint8_t borrowed);
DM_Status PDS_IDMEngineNode_setStatus(PDS_IDMEngineNode *n, uint32_t bits, uint32_t status, uint32_t recurse);
DM_Status PDS_IDMEngineNode_checkCommandStatus(PDS_IDMEngineNode *n, uint32_t *found);
DM_Status PDS_IDMEngineNode_getRTProps(PDS_IDMEngineNode *n, PDS_IMEProp **out);
DM_Status PDS_IDMEngineNode_getChildCount(PDS_IDMEngineNode *n, uint32_t *out);
int32_t PDS_IDMEngineNode_hasChild(PDS_IDMEngineNode *n);
/* Children with work left (any bit but ACL pending, here or below), first
 * from the children list, then from the attached list; null at the end. */
DM_Status PDS_IDMEngineNode_iterateChildInit(PDS_IDMEngineNode *n);
DM_Status PDS_IDMEngineNode_iterateChildCurrent(PDS_IDMEngineNode *n, PDS_IDMEngineNode **out);
DM_Status PDS_IDMEngineNode_iterateChildNext(PDS_IDMEngineNode *n, PDS_IDMEngineNode **out);

DM_END_DECLS

#endif
