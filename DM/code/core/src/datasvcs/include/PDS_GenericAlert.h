/* Generic alerts (reports of an outcome to a DM server) kept in the
 * registry until a session has delivered them: two slots under
 * "./Fota/GenericAlert", a 24-byte index (key 6) and five string keys per
 * slot's sub-folder. DM thread only. */
#ifndef PDS_GENERICALERT_H
#define PDS_GENERICALERT_H
#include "DM_Types.h"

DM_BEGIN_DECLS

struct PPMS_IRegFolder;

#define PDS_GENALERT_SLOTS 2u
#define PDS_GENALERT_SLOT_SIZE 12u
#define PDS_GENALERT_INDEX_SIZE 24u
#define PDS_GENALERT_KEY_INDEX 6u
#define PDS_GENALERT_E_FULL 0x4010042u

/* The record the writer takes, strings in stored order (keys 1 to 5). */
typedef struct PDS_GenericAlert {
    PLang_UChar *pwcSourceURI;
    PLang_UChar *pwcAlertType;
    PLang_UChar *pwcCorrelator;
    PLang_UChar *pwcData;
    PLang_UChar *pwcFormat;
    uint16_t uiProfileID;
} PDS_GenericAlert;

/* A stored alert as read back; the strings are the record's. */
typedef struct PDS_GenericAlertInfo {
    PLang_UChar *pwcFormat;
    PLang_UChar *pwcAlertType;
    PLang_UChar *pwcData;
    PLang_UChar *pwcSourceURI;
    PLang_UChar *pwcCorrelator;
    uint16_t uiProfileID;
    uint32_t uiRetryCount;
} PDS_GenericAlertInfo;

typedef struct PDS_GenericAlertList {
    PDS_GenericAlertInfo **alerts; /* room for two; null when empty */
    uint32_t count;
} PDS_GenericAlertList;

DM_Status PDS_GenericAlert_writeGenericAlert(const PDS_GenericAlert *alert);
DM_Status PDS_GenericAlert_getAllGenericAlert(PDS_GenericAlertList *list, uint16_t profileId);
DM_Status PDS_GenericAlert_getAllGenericAlertClearAllocations(DM_Status status, struct PPMS_IRegFolder *index,
                                                              struct PPMS_IRegFolder *slot);
void PDS_GenericAlert_freeAllGenericAlert(PDS_GenericAlertList *list);
DM_Status PDS_GenericAlert_updateGenericAlertInfo(uint16_t profileId, int32_t deleteInfo, uint32_t *count);
DM_Status PDS_GenericAlert_destroyGenericAlert(uint16_t profileId);
DM_Status PDS_GenericAlert_getGenericAlertRetryCnt(uint16_t profileId, uint32_t *count);
DM_Status PDS_GenericAlert_getGenericAlertStatusCode(uint16_t profileId, uint32_t *code);

DM_END_DECLS
#endif
