/* DM profiles: the record the sessions, proxies and management objects
 * share, the application's form of it, and their stored form under
 * "DMSettings" in the registry (one blob per profile, nonces apart).
 * Everything here runs on the DM thread. Passwords and nonces are never
 * handed to a log site. */
#ifndef PDS_DMPROFILE_H
#define PDS_DMPROFILE_H
#include "DM_Types.h"

DM_BEGIN_DECLS

struct PPMS_IRegFolder;

#define PDS_DMPROFILE_E_LOCKED 0x401000Fu
#define PDS_DMPROFILE_E_DUP_SERVERID 0x4010010u
#define PDS_DMPROFILE_E_NO_FREE_ID 0x4010011u
#define PDS_DMPROFILE_E_DUP_NAME 0x4010013u
#define PDS_DMPROFILE_E_NOT_FOUND 0x4010014u
#define PDS_DMPROFILE_E_TOO_LONG 0x4010016u
#define PDS_DMPROFILE_E_BAD_CHAR 0x4010017u
#define PDS_DMPROFILE_E_NONE 0x4010018u
#define PDS_DMPROFILE_E_MISSING 0x4010019u

#define PDS_DMPROFILE_MAX 5u
#define PDS_DMPROFILE_BLOCK_SIZE 80u
/* The writer's buffer: a blob that would not fit is refused. */
#define PDS_DMPROFILE_BUFFER_SIZE 2000u
#define PDS_DMPROFILE_KEY_BLOB 34u
#define PDS_DMPROFILE_KEY_SERVER_NONCE 3u
#define PDS_DMPROFILE_KEY_CLIENT_NONCE 7u
#define PDS_DMPROFILE_SELECT_ALL 2u

typedef struct PDS_DMProfile {
    PLang_UChar *pwcServerAuthName;
    PLang_UChar *pwcServerAuthSecret;
    PLang_UChar *pwcServerNonce;
    PLang_UChar *pwcClientAuthName;
    PLang_UChar *pwcClientAuthSecret;
    PLang_UChar *pwcClientNonce;
    PLang_UChar *pwcServerID;
    PLang_UChar *pwcProfileName;
    PLang_UChar *pwcServerAddress;
    PLang_UChar *pwcServerPort;
    PLang_UChar *pwcAccountNodeName;
    PLang_UChar *pwcAddrNodeName;
    PLang_UChar *pwcPortNodeName;
    /* The 80-byte block, stored and restored unchanged. */
    int64_t lastSessionStartTime;
    int64_t lastSessionEndTime;
    uint32_t sessionId;
    uint32_t profileIdWords[2];
    uint32_t serverAuthType;
    uint32_t clientAuthType;
    uint32_t reserved1;
    uint32_t authPref;
    uint32_t lastSessionResultDetail;
    uint32_t lastSessionStatus;
    uint32_t allowBackgroundUIMode;
    uint32_t allowInformativeUIMode;
    uint16_t profileId;
    uint16_t proxyId;
    uint8_t reserved2[2];
    uint8_t allowServerAlerts;
    uint8_t enabled;
    uint8_t locked;
    uint8_t readOnly;
    uint8_t trustedServer;
    uint8_t invisible;
    uint8_t reserved3[2];
    uint8_t masterProfile;
    uint8_t napId;
    uint8_t reserved4[4];
} PDS_DMProfile;

typedef struct PDS_DMProfileInfo {
    int64_t lastSessionStartTime;
    int64_t lastSessionEndTime;
    uint32_t lastSessionStatus;
    uint32_t allowInformativeUIMode;
    uint32_t allowBackgroundUIMode;
    uint32_t lastSessionResultDetail;
    uint16_t profileId;
    uint16_t proxyId;
    PLang_UChar *pwcProfileName;
    PLang_UChar *pwcServerID;
    PLang_UChar *pwcServerPort;
    PLang_UChar *pwcServerAddress;
    PLang_UChar *pwcServerAuthName;
    PLang_UChar *pwcServerAuthSecret;
    PLang_UChar *pwcClientAuthName;
    PLang_UChar *pwcClientAuthSecret;
    uint8_t locked;
    uint8_t allowServerAlerts;
    uint8_t enabled;
    uint8_t readOnly;
    uint8_t invisible;
    uint8_t napId;
} PDS_DMProfileInfo;

typedef struct PDS_DMProfileList {
    uint32_t count;
    PDS_DMProfile **profiles;
} PDS_DMProfileList;

/* The records lie in one block of count records that profiles[0] addresses. */
typedef struct PDS_DMProfileInfoList {
    uint32_t count;
    PDS_DMProfileInfo **profiles;
} PDS_DMProfileInfoList;

/* Frees the strings of a record (not the record) and zeroes it. */
void PDS_DMProfile_clear(PDS_DMProfile *profile);
void PDS_DMProfile_destroy(PDS_DMProfile *profile);
void PDS_DMProfileInfo_clear(PDS_DMProfileInfo *info);
DM_Status PDS_DMSettingSvc_DestroyAllProfiles(PDS_DMProfileList *list);
DM_Status PDS_DMSettingSvc_DestroyAllProfileInfo(PDS_DMProfileInfoList *list);

/* The blob of key 34: 2P + 162 bytes. Strings longer than 255 units, a
 * blob past the writer's buffer, or a missing string (other than the
 * passwords) are refused. */
DM_Status PDS_DMSettingSvrSvc_encodeProfile(const PDS_DMProfile *profile, uint8_t **blob, uint32_t *size);
/* Fills a cleared record; a blob too short for what it announces gives
 * 0x4010018. */
DM_Status PDS_DMSettingSvrSvc_decodeProfile(const uint8_t *blob, uint32_t size, PDS_DMProfile *profile);

/* The folder "DMSettings" of the DM module's registry folder, from the
 * plug-in context's registry. */
DM_Status PDS_DMSettingSvrSvc_openSettings(struct PPMS_IRegFolder **settings);
/* Reads profile `id` into a cleared record; with `nonces`, also keys 3
 * (required) and 7 (optional) of the nonce folder. A missing folder-name
 * key gives 0x4010014, a missing blob 0x4010018. */
DM_Status PDS_DMSettingSvrSvc_readProfile(struct PPMS_IRegFolder *settings, uint32_t id, int32_t nonces,
                                          PDS_DMProfile *profile);
/* A new profile's id after the duplicate checks. */
DM_Status PDS_DMSettingSvrSvc_allocateId(struct PPMS_IRegFolder *settings, const PDS_DMProfile *profile,
                                         uint16_t *id);
/* Duplicate checks against every other stored profile. */
DM_Status PDS_DMSettingSvrSvc_checkReplacement(struct PPMS_IRegFolder *settings, const PDS_DMProfile *profile);
/* Request 2015: stores the caller's record (id 0 = new) in one registry
 * transaction; *isNew tells which. The record stays the caller's. */
DM_Status PDS_DMSettingSvrSvc_setProfile(PDS_DMProfile *profile, int32_t *isNew);
/* Used by request 2053: stores a complete record without a transaction. */
DM_Status PDS_DMSettingSvrSvc_setCompleteProfileInfo(PDS_DMProfile *profile, int32_t isNew);
/* Request 2016: a locked profile stays (0x401000f); otherwise the server id
 * and profile name are handed back (caller frees) and the profile removed. */
DM_Status PDS_DMSettingSvrSvc_deleteProfile(uint32_t id, PLang_UChar **serverId, PLang_UChar **name);
/* Requests 2036 and 2013: the profiles whose enabled flag equals the
 * selector (2: all). */
DM_Status PDS_DMSettingSvrSvc_getAllProfiles(uint32_t selector, PDS_DMProfileList **list);
DM_Status PDS_DMSettingSvrSvc_getAllProfileInfo(uint32_t selector, PDS_DMProfileInfoList **list);

DM_END_DECLS
#endif
