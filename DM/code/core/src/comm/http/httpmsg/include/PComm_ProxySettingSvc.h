/* The store of HTTP proxy profiles (IDs 1 to 5) in the registry folders
 * "dm/proxy" and "dm/proxyRef". No cache: every operation reads or writes
 * the registry. Proxy passwords are stored as given (the database file is
 * the owner's only). */
#ifndef PCOMM_PROXYSETTINGSVC_H
#define PCOMM_PROXYSETTINGSVC_H

#include "DM_Types.h"

DM_BEGIN_DECLS

struct PPMS_IRegistrySvc;

#define PCOMM_PROXY_E_FULL 5012u
#define PCOMM_PROXY_E_DUPLICATE 5014u
#define PCOMM_PROXY_E_MISSING 5015u
#define PCOMM_PROXY_E_NONE 5016u
#define PCOMM_PROXY_E_NO_ID 5017u

#define PCOMM_PROXY_MAX_TEXT 255u
#define PCOMM_PROXY_BLOB_SIZE 2000u

typedef struct PComm_ProxySettingSvc {
    struct PPMS_IRegistrySvc *registry; /* borrowed */
} PComm_ProxySettingSvc;

typedef struct PComm_ProxyInfo {
    PLang_UChar *port;
    PLang_UChar *name;
    PLang_UChar *address;
    PLang_UChar *userName;
    PLang_UChar *password;
    uint16_t id;          /* little-endian in the blob */
    uint8_t reserved[3];
    uint8_t flag;         /* 1: port, name and address may be absent */
} PComm_ProxyInfo;

typedef struct PComm_ProxyInfoEntry {
    uint16_t id;
    PLang_UChar *name;
} PComm_ProxyInfoEntry;

typedef struct PComm_ProxyInfoList {
    uint32_t count;
    PComm_ProxyInfoEntry **entries;
} PComm_ProxyInfoList;

DM_Status PComm_ProxySettingSvc_createIns(PComm_ProxySettingSvc **out);
void PComm_ProxySettingSvc_destroy(PComm_ProxySettingSvc *svc);
/* A text over 255 units, or a blob over 2000 bytes, is refused with 1
 * before anything is written. */
DM_Status PComm_ProxySettingSvc_addProfile(PComm_ProxySettingSvc *svc, PComm_ProxyInfo *record);
DM_Status PComm_ProxySettingSvc_getProfilebyID(PComm_ProxySettingSvc *svc, uint16_t id, PComm_ProxyInfo **out);
DM_Status PComm_ProxySettingSvc_updateProfilebyID(PComm_ProxySettingSvc *svc, PComm_ProxyInfo *record);
DM_Status PComm_ProxySettingSvc_deleteProfileByID(PComm_ProxySettingSvc *svc, uint16_t id);
DM_Status PComm_ProxySettingSvc_getAllProfiles(PComm_ProxySettingSvc *svc, PComm_ProxyInfoList **out);
DM_Status PDS_ProxySettingSvc_getProfileIdFromName(PComm_ProxySettingSvc *svc, const PLang_UChar *name,
                                                   uint16_t *id);
DM_Status PDS_ProxySettingSvc_getProfileNameFromId(PComm_ProxySettingSvc *svc, uint16_t id, PLang_UChar **name);
void PComm_ProxySettingSvc_destroyProxyInfo(PComm_ProxyInfo *record);
void PComm_ProxySettingSvc_freeUnusedInfo(PComm_ProxyInfo *record);
void PComm_ProxySettingSvc_freeProfileStrings(PComm_ProxyInfo *record);
void PComm_ProxySettingSvc_destroyProxyInfoList(PComm_ProxyInfoList *list);
/* The blob and its length in 16-bit units; 1 when it would not fit. */
DM_Status PComm_ProxySettingSvc_encodeProfile(const PComm_ProxyInfo *record, uint8_t **blob, uint32_t *units);
/* Decodes `length` bytes; 1 (and a cleared record) when a text runs past
 * the end. */
DM_Status PComm_ProxySettingSvc_decodeProfile(const uint8_t *blob, uint32_t length, PComm_ProxyInfo *record);

DM_END_DECLS

#endif
