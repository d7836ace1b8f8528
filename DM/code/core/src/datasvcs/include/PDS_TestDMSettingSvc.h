/* A stand-alone store of one opaque test record under "./DM/TESTNONE":
 * key 1 (type 9) holds the 72 stored bytes with the string word zero, key 2
 * (type 5) the record's 8-bit string. Every operation answers 114 for a
 * null service or record. */
#ifndef PDS_TESTDMSETTINGSVC_H
#define PDS_TESTDMSETTINGSVC_H
#include "DM_Types.h"

DM_BEGIN_DECLS

#define PDS_TESTDMSETTING_E_NULL 114u
#define PDS_TESTDMSETTING_SIZE 72u

typedef struct PDS_TestDMSettingSvc {
    int32_t unused;
} PDS_TestDMSettingSvc;

/* Sixteen opaque words, the string (the seventeenth word where pointers
 * are 32 bits wide), and a last opaque word. */
typedef struct PDS_TestDMProfile {
    uint8_t head[64];
    PLang_Char *string; /* owned */
    uint8_t tail[4];
} PDS_TestDMProfile;

DM_Status PDS_TestDMSettingSvc_create(PDS_TestDMSettingSvc **svc);
DM_Status PDS_TestDMSettingSvc_destroy(PDS_TestDMSettingSvc *svc);
/* Stores the record and frees it. */
DM_Status PDS_TestDMSettingSvc_setProfileInfo(PDS_TestDMSettingSvc *svc, PDS_TestDMProfile *record);
/* As set, unless a record is stored already (0x4010013, the record stays
 * the caller's). */
DM_Status PDS_TestDMSettingSvc_addProfileInfo(PDS_TestDMSettingSvc *svc, PDS_TestDMProfile *record);
DM_Status PDS_TestDMSettingSvc_getProfileInfo(PDS_TestDMSettingSvc *svc, PDS_TestDMProfile **record);
DM_Status PDS_TestDMSettingSvc_deleteProfileInfo(void);
DM_Status PDS_TestDMSettingSvc_destroyProfileInfo(PDS_TestDMProfile *record);

DM_END_DECLS
#endif
