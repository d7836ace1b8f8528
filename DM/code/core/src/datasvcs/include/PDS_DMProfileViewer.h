/* The DM profile viewer: DM profile 1 and its proxy profile shown to the
 * application as one OMA DM account record of UTF-8 strings, and such a
 * record validated and written back. DM thread only. */
#ifndef PDS_DMPROFILEVIEWER_H
#define PDS_DMPROFILEVIEWER_H

#include "PComm_ProxySettingSvc.h"
#include "PDS_DMPluginValidate.h"
#include "PDS_DMProfile.h"
#include "PDS_DMSettingSvc.h"

DM_BEGIN_DECLS

/* A record that fails validation; nothing is stored. */
#define PDS_DMPROFILEVIEWER_E_INVALID 0x4010020u

/* Strings are NUL-terminated UTF-8, owned by the record. */
typedef struct PDS_PSTProfileInfo {
    char *pcServerAuthName;
    char *pcServerAuthSecret;
    char *pcServerAuthData;
    char *pcServerCredLevel; /* "SRVCRED" */
    uint32_t serverAuthType; /* 1 Basic, 2 digest, 3 HMAC */
    char *pcClientAuthName;
    char *pcClientAuthSecret;
    char *pcClientAuthData;
    char *pcClientCredLevel; /* "CLCRED" */
    uint32_t clientAuthType;
    char *pcAppID; /* "w7" */
    char *pcName;
    char *pcServerID;
    char *pcPrefConRef; /* "profile" and the reference number */
    char *pcConRef;
    uint32_t authPref;
    char *pcAddrType; /* "URI" */
    char *pcServerAddr;
    char *pcServerPort;
    char *pcProxyAddr;
    char *pcProxyPort;
    uint32_t backgroundUIMode; /* 0 no, 1 yes, 2 prompt */
    uint32_t informativeUIMode;
    uint8_t serverAlertsAllowed;
    uint8_t locked;
    uint8_t writable;
    uint8_t visible;
} PDS_PSTProfileInfo;

/* Which reference the last read used: 1 the proxy id, 0 the NAP id. */
extern uint8_t bIsUsedProxy;

DM_Status PDS_DMProfileViewer_getProfile(PDS_DMSettingSvc *settings, PDS_PSTProfileInfo **out);
DM_Status PDS_DMProfileViewer_getAppDMProfileInfo(const PDS_DMProfile *profile, const PComm_ProxyInfo *proxy,
                                                  PDS_PSTProfileInfo **out);
/* The caller keeps and frees the record. */
DM_Status PDS_DMProfileViewer_updateProfile(PDS_DMSettingSvc *settings, const PDS_PSTProfileInfo *record);
DM_Status PDS_DMProfileViewer_setAppDMProfileInfo(const PDS_PSTProfileInfo *record, PDS_DMProfile **out);
int32_t PDS_DMProfileViewer_isValidatePSTProfileInfo(const PDS_PSTProfileInfo *record);
int32_t PDS_DMProfileViewer_isPSTUpdatedAnyProxySettings(const PDS_PSTProfileInfo *record, PComm_ProxyInfo *proxy);
void PDS_DMProfileViewer_destroyPSTProfileInfo(PDS_PSTProfileInfo *record);
int32_t PDS_DMProfileViewer_isValidAuthType(uint32_t value);
int32_t PDS_DMProfileViewer_isValidBoolData(uint32_t value);
int32_t PDS_DMProfileViewer_isValidllowSANMode(uint32_t value);
int32_t PDS_DMProfileViewer_isValidLength(const char *s, uint32_t max);
int32_t PDS_DMProfileViewer_isValidConRef(const char *s);

/* The adaptor's network access point lookup, which the viewer calls. */
DM_Status PDS_DMAdaptor_getNAPID(const PLang_UChar *profile, uint16_t *out);

DM_END_DECLS
#endif
