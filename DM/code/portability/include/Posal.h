/* Start and end of the portability layer, the platform error mapping, the
 * system services (time, version) and the locale. */
#ifndef POSAL_H
#define POSAL_H

#include "DM_Types.h"

DM_BEGIN_DECLS

/* 150 when already started; otherwise starts the language, file and service
 * layers (all three are tried) and on any failure stops them again and
 * answers the OR of their statuses. */
DM_Status Posal_initPosal(void);
DM_Status Posal_uninitPosal(void);
/* Linux error number (or -1) to a status code; also kept as the last file
 * error. */
DM_Status Posal_mapPlatformErrToPosal(int32_t platformError);
/* The same mapping without recording it as the last file error. */
DM_Status Posal_platformErrToStatus(int32_t platformError);
DM_Status Posal_getLastFileError(void);

/* Counted: the first start brings up charsets, boolean texts, integer and
 * long scratch areas and the locale; a failing step undoes the earlier. */
DM_Status PLang_initPLang(void);
DM_Status PLang_uninitPLang(void);
DM_Status PIO_initPIO(void);
DM_Status PIO_uninitPIO(void);
DM_Status PSvc_initPSvc(void);
DM_Status PSvc_uninitPSvc(void);

typedef struct PLang_LocalTime {
    uint16_t year;    /* since 1900 */
    uint16_t month;   /* 0-11 */
    uint16_t day;     /* of the month */
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t weekday; /* 0 Sunday */
} PLang_LocalTime;

/* Of the first seven fields only the low 16 bits are used. */
typedef struct PLang_TimeRecord {
    int32_t weekday;
    int32_t second;
    int32_t minute;
    int32_t hour;
    int32_t day;
    int32_t month;  /* 0-11 */
    int32_t year;   /* since 1900 */
    int32_t offset; /* from UTC, minutes */
} PLang_TimeRecord;

DM_Status PLang_System_getCurrentTime(int64_t *seconds);
DM_Status PLang_System_localTime(int64_t seconds, PLang_LocalTime *fields);
DM_Status PLang_System_localTimeDifference(const PLang_TimeRecord *a, const PLang_TimeRecord *b, int64_t *seconds);
DM_Status PLang_System_getVersion(const PLang_Char **text);
DM_Status PLang_System_getFullVersion(const PLang_Char **text);
DM_Status PLang_System_getUptime(uint32_t *value);
DM_Status PLang_System_getLocalTimeOffset(int32_t *hours, int32_t *minutes);
DM_Status PLang_System_getDeviceInfo(void);
DM_Status PLang_System_uninitDeviceInfo(void);

typedef struct PLang_Locale {
    const PLang_Char *language;
    const PLang_Char *country;
    const PLang_Char *variant;
} PLang_Locale;

DM_Status PLang_Locale_initLocale(void);
DM_Status PLang_Locale_uninitLocale(void);
DM_Status PLang_Locale_getCurrentLocale(PLang_Locale **locale);
/* Fills *locale (allocated when null) with the three texts as given. */
DM_Status PLang_Locale_createLocale(const PLang_Char *language, const PLang_Char *country, const PLang_Char *variant,
                                    PLang_Locale **locale);
DM_Status PLang_Locale_changeCurrentLocale(const PLang_Char *language, const PLang_Char *country,
                                           const PLang_Char *variant);
DM_Status PLang_Locale_getLanguage(const PLang_Locale *locale, const PLang_Char **text);
DM_Status PLang_Locale_getCountry(const PLang_Locale *locale, const PLang_Char **text);
DM_Status PLang_Locale_getVariant(const PLang_Locale *locale, const PLang_Char **text);
DM_Status PLang_Locale_destroyLocale(PLang_Locale *locale);

/* No platform shell or heap manager exists here: these do nothing. */
DM_Status POS_setIShell(void *shell);
void *POS_getIShell(void);
void *POS_createInstance(uint32_t classId);
DM_Status PLang_PluignContextReturnOK(void);
DM_Status PLang_HeapMalloc_initHeapMalloc(void);
DM_Status PLang_HeapMalloc_uninitHeapMalloc(void);
int signalHandler(int signal);

DM_END_DECLS

#endif
