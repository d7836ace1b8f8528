/* The management objects of the client: the static management tree the
 * engine walks, the factory that creates a plug-in for a bound class id,
 * and the classes of DevInfo, DevDetail, DMAcc, the settings objects, LAWMO
 * and the test object with its file store. DM thread only. */
#ifndef PDS_CUSTOMPLUGINMODULE_H
#define PDS_CUSTOMPLUGINMODULE_H

#include "DM_PBase_Object.h"
#include "PDS_IME.h"
#include "PPMS_Framework.h"

DM_BEGIN_DECLS

/* Management-object class ids (family 0x5010000). */
#define PDS_MO_FAMILY 0x5010000u
#define PDS_MO_DEVINFO 0x5010001u
#define PDS_MO_DEVDETAIL 0x5010002u
#define PDS_MO_DMACC 0x5010003u
#define PDS_MO_FUMO 0x5010005u
#define PDS_MO_GPRS 0x5010010u
#define PDS_MO_PIM 0x5010011u
#define PDS_MO_WAP 0x5010012u
#define PDS_MO_MMS 0x5010013u
#define PDS_MO_AGPS 0x5010014u
#define PDS_MO_PUSHMAIL 0x5010015u
#define PDS_MO_STREAMING 0x5010016u
#define PDS_MO_DMCONNREF 0x5010018u

/* A family id the module has no class for. */
#define PDS_MO_E_NO_CLASS 0x10002u

/* A static node is laid out as a DDF node; a binding as the engine's. */
typedef PDS_VP_DMDFNode PDS_MgmtTreeNode;
typedef struct PDS_MgmtTreeBinding {
    uint32_t mark; /* PDS_ME_BINDING_MARK */
    uint32_t classId;
    uint32_t reserved;
} PDS_MgmtTreeBinding;
typedef PDS_IME_MgmtTree PDS_MgmtTree;

/* 1 for an id outside the family, else PDS_CustomFunGroup_createPlugin. */
DM_Status PDS_CustomPluginModule_createPlugin(uint32_t id, PPMS_IPlugin **out);
/* The instance of the id's class; PDS_MO_E_NO_CLASS for any other id (and
 * for the classes of the table this build does not carry yet). */
DM_Status PDS_CustomFunGroup_createPlugin(uint32_t id, PPMS_IPlugin **out);

DM_Status PDS_DevInfoPlugin_getClassInfo(DM_PBase_ClassInfo **out);
DM_Status PDS_DevDetailPlugin_getClassInfo(DM_PBase_ClassInfo **out);
DM_Status PDS_DMAccPlugin_getClassInfo(DM_PBase_ClassInfo **out);
/* ./FwUpdate: the firmware packages of the FOTA setting service. */
DM_Status PDS_FUMOPlugin_getClassInfo(DM_PBase_ClassInfo **out);
/* The settings objects under ./Settings (their values are Java's). */
DM_Status PDS_GPRSPlugin_getClassInfo(DM_PBase_ClassInfo **out);
DM_Status PDS_PIMPlugin_getClassInfo(DM_PBase_ClassInfo **out);
DM_Status PDS_WAPPlugin_getClassInfo(DM_PBase_ClassInfo **out);
DM_Status PDS_MMSPlugin_getClassInfo(DM_PBase_ClassInfo **out);
DM_Status PDS_AGPSPlugin_getClassInfo(DM_PBase_ClassInfo **out);
DM_Status PDS_PushMailPlugin_getClassInfo(DM_PBase_ClassInfo **out);
DM_Status PDS_StreamingPlugin_getClassInfo(DM_PBase_ClassInfo **out);
DM_Status PDS_DMPlugin_getClassInfo(DM_PBase_ClassInfo **out);
/* The lock-and-wipe object: a class no table row creates; a build that
 * binds it gives it a class id of its own. */
DM_Status PDS_LawmoPlugin_getClassInfo(DM_PBase_ClassInfo **out);
/* The test object: a class no table row creates. */
DM_Status PDS_TestPlugin_getTestClassInfo(DM_PBase_ClassInfo **out);

/* The test object's record in "testmo.txt" of the data directory. */
typedef struct PDS_TestMORecord {
    PLang_UString name;     /* the object's node name */
    PLang_UString testNode; /* "Test" when the Test node exists, else null */
    PLang_UString leaf;     /* TestLeafNode's value, or null */
} PDS_TestMORecord;
#define PDS_TESTMO_RECORD_BYTES 2000u

/* 0 and the record; 1 (out null) when there is no file or nothing in it;
 * 0x10005 without memory. */
DM_Status PDS_TestDMSettingsvc_GetProfile(PDS_TestMORecord **out);
DM_Status PDS_TestDMSettingsvc_AddProfile(const PDS_TestMORecord *record);
DM_Status PDS_TestDMSettingsvc_UpdateProfile(const PDS_TestMORecord *record);
DM_Status PDS_TestDMSettingsvc_DeleteProfile(const PDS_TestMORecord *record);
void PDS_TestDMSettingsvc_DestroyProfile(PDS_TestMORecord *record);

DM_END_DECLS
#endif
