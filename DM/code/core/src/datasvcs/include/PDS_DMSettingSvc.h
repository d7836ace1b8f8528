/* The DM setting-service side of a profile: the checks and completions a
 * profile gets before it is stored. */
#ifndef PDS_DMSETTINGSVC_H
#define PDS_DMSETTINGSVC_H
#include "PDS_DMProfile.h"

DM_BEGIN_DECLS

#define PDS_DMPROFILE_MAX_NAME 31u
#define PDS_DMPROFILE_MAX_ADDRESS 255u

struct PPMS_IAppSession;

#define PDS_DMSETTINGSVC_E_NULL 0x10003u
#define PDS_DMSETTINGSVC_E_NO_MEMORY 0x10005u
#define PDS_DMSETTING_ACL_BOOTSTRAP 2028u /* w0 server id, w2 id, w3 name, w4 0 add / 1 remove */
#define PDS_DMSETTING_ACL_ADD 2055u       /* w0 server id, w1 name */
#define PDS_DMSETTING_ACL_RENAME 2054u    /* w0 old server id, w1 server id, w2 id, w3 name */

/* A client of the profile store: an app session from the DM server to the
 * DM server service; every request is synchronous. */
typedef struct PDS_DMSettingSvc {
    struct PPMS_IAppSession *session;
} PDS_DMSettingSvc;

DM_Status PDS_DMSettingSvc_createIns(PDS_DMSettingSvc **proxy);
DM_Status PDS_DMSettingSvc_destroy(PDS_DMSettingSvc *proxy);
DM_Status PDS_DMSettingSvc_getProfilebyID(PDS_DMSettingSvc *proxy, uint32_t id, PDS_DMProfile **profile);
DM_Status PDS_DMSettingSvc_getAllProfiles(PDS_DMSettingSvc *proxy, uint32_t selector, PDS_DMProfileList **list);
DM_Status PDS_DMSettingSvc_getAllProfileInfo(PDS_DMSettingSvc *proxy, uint32_t selector,
                                             PDS_DMProfileInfoList **list);
/* Checks and completes the caller's record, stores it and, for a new
 * profile, grants the server its rights, all in one registry transaction
 * that is rolled back when the store or the rights fail. A new profile's
 * server id and name move into the rights request (null afterwards). */
DM_Status PDS_DMSettingSvc_setProfilebyID(PDS_DMSettingSvc *proxy, PDS_DMProfile *profile);
DM_Status PDS_DMSettingSvc_setProfileInfoFromApp(PDS_DMSettingSvc *proxy, PDS_DMProfileInfo *info);
/* Deletes the profile and its queued notifications and withdraws its
 * rights, in a registry transaction closed on every path. */
DM_Status PDS_DMSettingSvc_deleteProfilebyID(PDS_DMSettingSvc *proxy, uint32_t id);
/* Replaces the old server id by the profile's in the ACLs; answers the
 * status the management side gives, or the failure of a request left
 * without an answer. */
DM_Status PDS_DMSettingSvc_updateAclServerID(PDS_DMSettingSvc *proxy, const PDS_DMProfile *profile,
                                            const PLang_UChar *oldServerId);
DM_Status PDS_DMSettingSvc_beginTransaction(void);
DM_Status PDS_DMSettingSvc_commitTransaction(int32_t commit);
DM_Status PDS_DMSettingSvc_DestroyProfileInfo(PDS_DMProfile *profile);
DM_Status PDS_DMSettingSvc_DestroyProfile(PDS_DMProfile *profile);
DM_Status PDS_DMSettingSvc_DestroyPfInfo(PDS_DMProfileInfo *info);

/* Validates and completes the record in place: 0x4010019 for a missing
 * server id, name or address, 0x4010016 for a value too long, 0x4010017
 * for a forbidden character in the server id or credential name. */
DM_Status PDS_DMSettingSvc_Checkprofile(PDS_DMProfile *profile);

DM_END_DECLS
#endif
