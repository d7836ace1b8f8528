/* The OMA Download descriptor ("application/vnd.oma.dd+xml"): its record,
 * the parser that fills it from a descriptor file, and the summary shown to
 * the user. Runs on the DM thread. */
#ifndef PDS_OMADL_H
#define PDS_OMADL_H
#include "DM_Types.h"

DM_BEGIN_DECLS

/* Results of the parser. */
#define OMADL_OK 0u
#define OMADL_E_MALFORMED 5u   /* XML error, a size that is not all digits, a bad objectURI or element */
#define OMADL_E_DDVERSION 6u   /* DDVersion not 1.0, 1.1 or 1.2 */
#define OMADL_E_INTERNAL 7u    /* null argument, file or parser unusable, memory short */
#define OMADL_E_INVALID 9u     /* a value too long, a size beyond 32 bits, a mandatory element missing */
#define OMADL_E_MEDIATYPE 12u  /* a media type that is not accepted */

/* Entries of the record, in record order. */
enum {
    OMADL_DD_TYPE = 0,
    OMADL_DD_SIZE,
    OMADL_DD_OBJECTURI,
    OMADL_DD_INSTALLNOTIFYURI,
    OMADL_DD_NEXTURL,
    OMADL_DD_DDVERSION,
    OMADL_DD_NAME,
    OMADL_DD_DESCRIPTION,
    OMADL_DD_VENDOR,
    OMADL_DD_INFOURL,
    OMADL_DD_ICONURI,
    OMADL_DD_INSTALLPARAM,
    OMADL_DD_PROGRESSIVEFLAG,
    OMADL_DD_ENTRIES
};

/* Element numbers: positions in the element table (media first). */
enum {
    OMADL_EL_MEDIA = 1,
    OMADL_EL_OBJECTURI,
    OMADL_EL_SIZE,
    OMADL_EL_TYPE,
    OMADL_EL_NAME,
    OMADL_EL_DDVERSION,
    OMADL_EL_VENDOR,
    OMADL_EL_DESCRIPTION,
    OMADL_EL_INSTALLNOTIFYURI,
    OMADL_EL_NEXTURL,
    OMADL_EL_INFOURL,
    OMADL_EL_ICONURI,
    OMADL_EL_INSTALLPARAM,
    OMADL_EL_PROGRESSIVEFLAG
};

#define OMADL_MAX_MEDIA_TYPES 5u
#define OMADL_MEDIA_TYPE_LENGTH 40u

typedef struct OMADL_DDEntry {
    char *value;        /* maxLength + 1 bytes, owned */
    uint32_t maxLength; /* 0: the element's default */
    uint8_t spare;
    uint8_t taken;      /* the first occurrence wins */
} OMADL_DDEntry;

typedef struct OMADL_DD {
    OMADL_DDEntry entries[OMADL_DD_ENTRIES];
    uint32_t mediaTypeCount;
    char mediaTypes[OMADL_MAX_MEDIA_TYPES][OMADL_MEDIA_TYPE_LENGTH];
    uint32_t size;
    uint8_t progressive;
} OMADL_DD;

/* The download manager's descriptor buffer: the record with what the
 * download adds to it. */
typedef struct OMADL_DDBuffer {
    uint8_t parsed;
    const char *path; /* the caller's */
    OMADL_DD dd;
    uint32_t downloadedLength;
    uint8_t resume;
} OMADL_DDBuffer;

/* What the user is shown; the texts point into the record. */
typedef struct OMADL_DDSummary {
    const char *name;
    const char *vendor;
    uint32_t size;
    const char *type;
    const char *description;
    uint32_t downloadTime; /* seconds */
    uint32_t installTime;  /* seconds */
} OMADL_DDSummary;

DM_Status DM_OMA_OTA_xmlDd_parse(const char *path, OMADL_DD *dd);
DM_Status OMADL_ParseDD(OMADL_DDBuffer *buffer, const char *path, OMADL_DDSummary *summary);
void DM_OMADL_DD_DestroyParser(OMADL_DD *dd);
void OMADL_getDLandUpdateTimeinSecs(const char *installParam, uint32_t *downloadTime, uint32_t *installTime);
DM_Status OMADL_DD_HandleElement(uint32_t element, char *value, OMADL_DD *dd);

DM_END_DECLS
#endif
