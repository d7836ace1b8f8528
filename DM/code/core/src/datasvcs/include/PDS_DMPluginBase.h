/* The base of the management-object plug-ins: holds the plug-in's DDF
 * descriptor, answers the run-time property requests of its nodes from the
 * DDF, continues the engine, and offers small helpers. DM thread only. */
#ifndef PDS_DMPLUGINBASE_H
#define PDS_DMPLUGINBASE_H

#include "PDS_IME.h"
#include "PDS_DMPluginValidate.h"
#include "PPMS_IRegistrySvc.h"

DM_BEGIN_DECLS

/* Derived classes append their own fields. */
typedef struct PDS_DMPluginBase {
    DM_PBase_Object head;
    uint32_t command;
    PDS_VP_PluginDescriptor *descriptor;
    PDS_IMENode *node;
    PPMS_IRegistrySvc *registry;
    PDS_IME *engine;
    uint8_t inAtomic;
    uint8_t propertyAnswerMode;
    uint8_t propertyRefused;
} PDS_DMPluginBase;

/* Supported-property bits of a descriptor. */
#define PDS_DMPB_SUPPORT_FORMAT 0x01u
#define PDS_DMPB_SUPPORT_NAME 0x02u
#define PDS_DMPB_SUPPORT_SIZE 0x04u
#define PDS_DMPB_SUPPORT_TITLE 0x08u
#define PDS_DMPB_SUPPORT_TSTAMP 0x10u
#define PDS_DMPB_SUPPORT_TYPE 0x20u
#define PDS_DMPB_SUPPORT_VERNO 0x40u

DM_Status PDS_DMPluginBaseClass_getClassInfo(DM_PBase_ClassInfo **out);
DM_Status PDS_DMPluginBase_destroyimpl(PDS_DMPluginBase *p);
DM_Status PDS_DMPluginBase_handleRequestimpl(PDS_DMPluginBase *p, uint32_t command, PDS_IMENode *node);
DM_Status PDS_DMPluginBase_continueImpl(PDS_DMPluginBase *p, PDS_IME *engine);
DM_Status PDS_DMPluginBase_handleNodeProperties(PDS_DMPluginBase *p, PDS_IMENode *node, PDS_VP_DMDFNode *ddf);
/* The DDF child of ddf for a tree child's name; 0 or 404. Each child is
 * looked up on its own: pass *result null. */
DM_Status PDS_DMPluginBase_getDDFNode(const PLang_UChar *childName, PDS_VP_DMDFNode *ddf, PDS_VP_DMDFNode **result);
DM_Status PDS_DMPluginBase_getNodeURI(PDS_IMENode *node, PLang_UString *out);
DM_Status PDS_DMPluginBase_setStatus(PDS_IMENode *node, uint32_t bits, uint32_t status, uint32_t recursive);
DM_Status PDS_DMPluginBase_setCharValue(PDS_IMENode *node, uint32_t status, const uint8_t *bytes, uint32_t length);
DM_Status PDS_DMPluginBase_setWideCharValue(PDS_IMENode *node, uint32_t status, const PLang_UChar *text,
                                            uint32_t length);
/* length PLANG_TO_END (-1): up to the terminator. */
DM_Status PDS_DMPluginBase_setConstValueStatus(PDS_IMENode *node, uint32_t status, const void *value, uint32_t length,
                                               uint32_t wide);
DM_Status PDS_DMPluginBase_setBooleanStatus(PDS_IMENode *node, uint32_t status, uint32_t value);
DM_Status PDS_DMPluginBase_checkIsBootstrapServer(PDS_DMPluginBase *p, const PLang_UChar *serverId, uint8_t *flag);
DM_Status PDS_DMPluginBase_getCurrentServerIdentifier(PDS_DMPluginBase *p, const PLang_UChar **serverId,
                                                      uint8_t *flag);
DM_Status PDS_DMPluginBase_renameNode(PDS_DMPluginBase *p, const PLang_UChar *path, const PLang_Char *newName);
DM_Status PDS_DMPluginBase_getStringIndex(void);
DM_Status PDS_DMPluginBase_handleDelete(void);

/* The name of a DDF format code ("invalid" for an unknown one). */
const char *PDS_DMPluginBase_formatName(uint32_t code);

DM_END_DECLS

#endif
